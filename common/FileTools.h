// File and folder routines: folder names, creating a folder path, deleting
// and listing files by Windows-style masks, file dates, version blocks and a
// copy with progress.
//
// Names are Windows-1252 texts; the file system sees them as UTF-8. "/" is
// the separator inside the program, and "\" is accepted in every path given
// to these routines (paths read from configuration). None of the routines
// raises for a missing file or folder: they answer a Windows error number,
// false, or an empty text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/StringList.h"

namespace common {

// Windows error numbers of the results.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr std::uint32_t ERROR_WRITE_PROTECT = 19;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_DIR_NOT_EMPTY = 145;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_REQUEST_ABORTED = 1235;

// The Windows error number for an errno value.
std::uint32_t WinErrorFromErrno(int err);

// Attribute bits of a search result: read-only when the owner may not
// write, directory, archive for every other entry.
inline constexpr int faReadOnly = 0x01;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;

// Option bits of DeleteFilesByMask and ListFilesByMask.
inline constexpr int fmRecursive = 1;      // also in every subfolder, at any depth
inline constexpr int fmRemoveFolders = 2;  // delete: remove each subfolder after it (failure ignored)
inline constexpr int fmFullPaths = 2;      // list: folder + name instead of the bare name
inline constexpr int fmWithFolders = 4;    // list: folders match too
inline constexpr int fmOnlyFolders = 8;    // list: only folders
inline constexpr int fmSkipDots = 16;      // list: leave out "." and ".."

// Windows mask matching, letter case ignored (Windows-1252 letters too):
// "*" any run of characters, "?" one character; a mask ending in ".*" also
// matches the name without that ending, so "*.*" matches every name.
bool MatchesMask(std::string_view name, std::string_view mask);

// The absolute form of the folder ("." and ".." resolved against the
// current folder), ending in exactly one "/".
std::string ExpandDirectory(const std::string& folder);

// True when a search finds the path, a mask, or a folder (a trailing "/"
// names the folder itself).
bool FileOrDirExists(const std::string& path);

// Cuts the root off the path. "//server/rest": the root is "//server" and
// the path keeps "rest" ("//server" alone is all root, the path unchanged).
// Otherwise the root is everything before the first "/" (empty for an
// absolute path), cut off with that "/"; without a "/" the whole path is
// the root and the path becomes empty.
void SplitRootDir(std::string& path, std::string& root);

// Creates every missing folder of the path from the root down. 0 when done
// (also when it existed), otherwise the error of the first creation that
// failed (ERROR_ALREADY_EXISTS when a file stands in the way).
std::uint32_t ForceDirs(const std::string& folder);

// Deletes the files (never folders) that match the masks, separated by ";".
// Without fmRecursive a mask that matches nothing gives ERROR_FILE_NOT_FOUND
// and a missing folder ERROR_PATH_NOT_FOUND. With fmRecursive the mask's
// name part is applied in every subfolder (names starting with "." and
// symbolic links are not entered); a folder without a match is no error.
// Within a mask the walk stops at the first failure; later masks are still
// handled, and the result is the first error of all (0 when none).
std::uint32_t DeleteFilesByMask(const std::string& masks, int options);

// Adds the matches of the masks to the list, in mask order, each with its
// attribute bits as the list object (read them with AttributesOf). Within
// a folder the matches come sorted by name, then the subfolders in turn
// (fmRecursive). Errors as for DeleteFilesByMask.
// REQUIRES: the list does not own its objects.
std::uint32_t ListFilesByMask(const std::string& masks, int options, rtl::TStrings& list);
// The attribute bits that ListFilesByMask stored as a list object.
int AttributesOf(const rtl::TObject* object);

// The local date and time of the last change of the first match of the path
// (whole seconds); false when nothing matches.
bool GetFileDateTime(const std::string& path, rtl::TDateTime& dateTime);

// The fixed version block (52 bytes).
struct TVSFixedFileInfo {
  std::uint32_t dwSignature;  // 0xFEEF04BD
  std::uint32_t dwStrucVersion;
  std::uint32_t dwFileVersionMS;  // major << 16 | minor
  std::uint32_t dwFileVersionLS;  // release << 16 | build
  std::uint32_t dwProductVersionMS;
  std::uint32_t dwProductVersionLS;
  std::uint32_t dwFileFlagsMask;
  std::uint32_t dwFileFlags;
  std::uint32_t dwFileOS;
  std::uint32_t dwFileType;
  std::uint32_t dwFileSubtype;
  std::uint32_t dwFileDateMS;
  std::uint32_t dwFileDateLS;
};
static_assert(sizeof(TVSFixedFileInfo) == 52);

// The version block of a file. Only the running program carries one: the
// version compiled into it. Any other file gives false and leaves `info`
// untouched.
bool GetFileFixedVersion(const std::string& fileName, TVSFixedFileInfo& info);
// The running program's file name without folder and extension.
std::string ExeBaseName();
// GetFileFixedVersion of the running program.
bool GetExeVersion(TVSFixedFileInfo& info);

// Copy progress: the file's size and the bytes copied so far, reported before
// the first block and after each one. Returning false stops the copy.
using TCopyProgress = std::function<bool(std::int64_t totalSize, std::int64_t copied)>;
// Copies a file over another (replacing it), keeping its date and
// permissions. The new file appears whole or not at all: a failure or a stop
// leaves an existing destination as it was. Stops with ERROR_REQUEST_ABORTED
// when `cancel` (may be null) becomes non-zero or the progress returns false.
using TCopyFileExFunc = std::uint32_t (*)(const std::string& existingFileName, const std::string& newFileName,
                                          const TCopyProgress& progress,
                                          const std::atomic<std::int32_t>* cancel);
std::uint32_t CopyFileWithProgress(const std::string& existingFileName, const std::string& newFileName,
                                   const TCopyProgress& progress, const std::atomic<std::int32_t>* cancel);

// The copy routine with progress, and whether there is one; set at start-up
// (InitCopyFileProc sets them again).
extern TCopyFileExFunc CopyFileExProc;
extern bool CopyFileExSoported;
void InitCopyFileProc();

}  // namespace common
