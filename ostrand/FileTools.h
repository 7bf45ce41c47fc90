// The updater's own file routines (the common FileTools serve the rest).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"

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

// True when `name` holds a zero byte or another control character (below
// 0x20, or 0x7F): names from outside holding one are refused.
bool HasControlCharacter(const std::string& name);
// `text` (Windows-1252) with every control character, and every byte that
// Windows-1252 leaves undefined (those map to control characters), written as
// "\x" and two lower-case hexadecimal digits ("\x01", ESC as "\x1b"): what
// came from outside can be logged and shown. Printable text is unchanged, so
// applying it twice gives the same text.
std::string Printable(const std::string& text);
// Valid UTF-8 `utf8` in Windows-1252, each character Windows-1252 lacks
// written as "\u" and four lower-case hexadecimal digits (a UTF-16 unit, so
// a character beyond U+FFFF takes two): a name can be logged whole.
std::string Utf8ToCp1252Escaped(std::string_view utf8);
// Text of a file read as UTF-8 when its bytes are valid UTF-8, else as
// Windows-1252, in Windows-1252; false when it holds a character that
// Windows-1252 lacks.
bool FileTextToCp1252(const std::string& bytes, bool utf8, std::string& text);

// True for a plain file name: not empty, not "." or "..", no "/", "\",
// wildcard or control character.
bool IsPlainFileName(const std::string& name);
// A sub-folder from the list as a relative "/"-separated path ending in "/"
// (empty stays empty); false for an absolute path, a drive, a ".." part or
// a control character.
bool NormalizeSubFolder(const std::string& folder, std::string& result);
// True when `path` (which must exist) resolves, links followed, to `root`
// or a folder below it.
bool IsInsideFolder(const std::string& path, const std::string& root);
// Sets the modification (and access) time of `fileName` to `dateTime`, read
// as local time to the whole second; false when it cannot be set.
bool SetFileDateTime(const std::string& fileName, rtl::TDateTime dateTime);
// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it
// cannot be read.
std::string FileSha256(const std::string& fileName);

}  // namespace ostrand
