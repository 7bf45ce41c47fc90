// Starting outside programs: an argument vector handed to the program as it
// stands (no shell, so no text of it is ever interpreted), in a new session
// (setsid), so that a stop of the caller's process group or service leaves
// the child running. The child starts with every signal unblocked and at its
// default action, whatever the caller blocks or ignores.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace os {

struct TStartOptions {
  // Folder the child starts in; the caller's when empty.
  std::string WorkingDirectory;
  // A thread of this process waits for the child's end so that it leaves no
  // zombie. Clear it to wait with WaitForProcess instead.
  bool Reap = true;
};

// Starts Argv[0] (a path; not searched in PATH) with Argv as its arguments.
// Texts are Windows-1252 and reach the child in UTF-8. Answers the child's
// process id. Raises rtl::EOSError with the system's reason when the program
// cannot be started (missing, not executable, bad folder) and
// rtl::EArgumentException for an empty vector.
pid_t StartProcess(const std::vector<std::string>& Argv, const TStartOptions& Options = {});

// Waits for a child started with Reap cleared; answers its exit status, or
// 128 + the signal that ended it. Raises rtl::EOSError when pid is not a
// child of this process.
int WaitForProcess(pid_t pid);

// Runs Argv (as StartProcess, in the caller's session) with standard input
// from /dev/null, waits for its end and answers its standard output (at most
// MaxBytes; the rest is read and dropped). ExitStatus as WaitForProcess
// answers it. Raises what StartProcess raises.
std::string RunProcessOutput(const std::vector<std::string>& Argv, int& ExitStatus,
                             std::size_t MaxBytes = 1u << 20);

}  // namespace os
