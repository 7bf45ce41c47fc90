// The updater's own file routines (the common FileTools serve the rest).
#pragma once

#include <cstdint>
#include <string>

namespace ostrand {

// The system's temporary folder ($TMPDIR, else /tmp) with a trailing "/".
std::string GetTempFolder();
// A new folder private to the user (mode 0700) inside `parent`, named
// `prefix` + six random characters, with a trailing "/"; empty on failure.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix);
// The size of an open file (64-bit); -1 when it cannot be read.
std::int64_t FileSizeOfHandle(int fd);
// The size of a file opened read-only; -1 when it cannot be opened.
std::int64_t FileSizeByName(const std::string& fileName);
// The folder (with a trailing "/") in which the PATH search finds the file,
// or empty.
std::string SearchFileDir(const std::string& fileName);

// True for a plain file name: not empty, not "." or "..", no "/", "\" or
// wildcard.
bool IsPlainFileName(const std::string& name);
// A sub-folder from the list as a relative "/"-separated path ending in "/"
// (empty stays empty); false for an absolute path, a drive or a ".." part.
bool NormalizeSubFolder(const std::string& folder, std::string& result);
// True when `path` (which must exist) resolves, links followed, to `root`
// or a folder below it.
bool IsInsideFolder(const std::string& path, const std::string& root);
// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it
// cannot be read.
std::string FileSha256(const std::string& fileName);

}  // namespace ostrand
