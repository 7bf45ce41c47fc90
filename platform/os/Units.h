// Service unit files of the service manager (systemd): written, removed and
// listed in a unit folder. The folder is a setting, so that tests and
// installs without root use a folder of their own; after a change in the
// manager's folder the manager must reload its units (systemctl daemon-reload).
//
// Texts are Windows-1252 in the program and UTF-8 in the files. ExecStart is
// written with systemd's quoting and escaping, so paths and arguments with
// blanks, quotes, "%" or "$" reach the program as they are.
#pragma once

#include <string>
#include <vector>

namespace os {

// The unit folder; "/etc/systemd/system" until set. Safe from any thread.
std::string UnitFolder();
void SetUnitFolder(const std::string& Folder);

struct TUnitFile {
  std::string Name;         // file name, e.g. "srvComun0.service"
  std::string Description;  // the display name
  std::vector<std::string> ExecStart;  // program (absolute path) and arguments
  std::string WorkingDirectory;
  std::string Type;      // "notify", "simple", ...; not written when empty
  std::string KillMode;  // "process", ...; not written when empty
  std::string Restart;   // "on-failure", ...; not written when empty
  std::string User;      // account the service runs as; the manager's default when empty
  std::vector<std::string> Dependencies;  // units started first (Requires= and After=)
  // Units whose start starts this one ([Install] WantedBy=): empty for a
  // unit that starts only when asked.
  std::vector<std::string> WantedBy;
};

// True for a name the manager accepts as a service unit: letters, digits and
// ":-_.@\" ending in ".service", no folder part.
bool IsServiceUnitName(const std::string& Name);

// The file's text. Raises rtl::EArgumentException for a bad name, an empty
// ExecStart, a program path that is not absolute, or a line break in a value.
std::string FormatUnitFile(const TUnitFile& Unit);
// Reads a unit file's text (the [Unit], [Service] and [Install] keys above;
// others are skipped). ExecStart takes the last non-empty assignment, without
// the manager's "-@:+!" prefixes. Never raises: what cannot be read stays empty.
TUnitFile ParseUnitFile(const std::string& Name, const std::string& Text);

// Writes Folder/Name through os::ReplaceFileBytes (mode 0644). Raises what
// FormatUnitFile and ReplaceFileBytes raise.
void WriteUnitFile(const std::string& Folder, const TUnitFile& Unit);
// Removes Folder/Name; false when it did not exist. Raises rtl::EOSError for
// another failure and rtl::EArgumentException for a bad name.
bool RemoveUnitFile(const std::string& Folder, const std::string& Name);
// Every service unit file of Folder, by name; a missing folder gives none.
// Files that cannot be read are skipped.
std::vector<TUnitFile> ListUnitFiles(const std::string& Folder);

}  // namespace os
