// Reading zip and cabinet archives (libarchive) into a folder. An archive is
// read from its table of members (a zip's central directory, a cabinet's file
// list), which must be whole: otherwise nothing is written. Members are
// written flat into the folder under their own file name, each through a
// temporary file (made new, under a name no member can have) renamed once it
// arrived whole, with the member's permission
// bits less set-id and sticky (0644 when it carries none; the umask applies
// as to any file created); only regular files are
// written, and a member whose stored path is absolute or holds "..", or whose
// file name is not plain (IsPlainFileName), is refused. Member names are read
// as Unicode (a zip's UTF-8 flag, else code page 437; a cabinet's as its
// records say) and given in Windows-1252.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ostrand {

struct TExtractEvents {
  // A wanted member starts: its name and size.
  std::function<void(const std::string& name, std::int64_t size)> OnFileBegin;
  // A block of `length` bytes of it was written.
  std::function<void(std::int64_t length)> OnBlock;
  // The member is complete (written and renamed into place).
  std::function<void(const std::string& name)> OnFileEnd;
  // A member was refused or could not be written, with the reason.
  std::function<void(const std::string& name, const std::string& reason)> OnError;
};

// How wanted names are compared with member names.
enum class TMatchRule {
  IgnoreCase,  // the member's path or its file name, letter case ignored
  UpperCase,   // the member's upper-cased path or file name equals a wanted name as given
};

struct TExtractResult {
  bool Opened = false;  // the archive could be opened
  int Entries = 0;      // members seen
  int Written = 0;      // members written whole
  int Failed = 0;       // wanted members that could not be read or written whole
  std::string Error;    // the first failure, empty when none
  bool Fatal = false;   // reading stopped at an error the archive cannot go on from
};

// Extracts the members of `archive` whose names are in `wanted` (every
// regular file when `wanted` is empty) into `folder` (ending in "/"). Stops
// between blocks when `cancel` becomes non-zero, and at the first fatal
// error (the reader's state is then unusable): members written before it
// stay in the folder, and the caller decides what to do with them.
TExtractResult ExtractArchive(const std::string& archive, const std::string& folder,
                              const std::vector<std::string>& wanted, TMatchRule rule, const TExtractEvents& events,
                              const std::atomic<std::int32_t>* cancel);

// Reading blocks of this size report progress.
inline constexpr std::int64_t kExtractBlock = 32768;

}  // namespace ostrand
