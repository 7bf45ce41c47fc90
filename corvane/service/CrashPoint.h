// A test hook for the journal's steps: CORVANE_CRASH_AT="step" or
// "step:n" in the environment makes the process kill itself (SIGKILL, as
// `kill -9` would) the n-th time (1 when not given) it reaches that step.
// Steps: "apply" (an apply reached the journal), "journal" (a flush wrote
// its record), "flush" (on disk), "reply" (its reply handed on), "save" (a
// save took a cache's changes), "commit" (the database committed them),
// "retire" (their journal entries retired). The variable is read once; without
// it a step costs one comparison.
#pragma once

namespace corvane {

void CrashPoint(const char* Step);

// A test hook for a failing disk: CORVANE_FAIL_SYNC="n" in the environment
// makes the n-th journal sync of the process fail (true: fail it).
bool SyncFault();

// A test hook for a failing database disk: with CORVANE_FAIL_DB_SYNC="file"
// in the environment, the next sync of an SQLite file once that file exists
// fails with an I/O error, and the file is removed (one failure per file
// made). Installs a VFS over SQLite's default; nothing without the variable.
// Call before the first database is opened.
void InstallDatabaseSyncFault();

}  // namespace corvane
