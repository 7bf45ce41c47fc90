// Files of the local tables: names found in any letter case, and a table's
// files replaced together through temporary files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {

// The path of `name` in `folder` whatever its letter case (an exact match
// first); "" when there is none. `name` has no folder part.
std::string FindFileNoCase(const std::string& folder, const std::string& name);

// `path` with its extension replaced by `ext` (".PX"), the existing file in
// any letter case when there is one.
std::string SiblingFile(const std::string& path, const std::string& ext);

// True when `text` matches `pattern` ('?' stands for any character, letter
// case ignored).
bool MatchNoCase(const std::string& pattern, const std::string& text);

// Files of the same base name as `path` (any case) whose extension matches
// one of `patterns` ('?' stands for any character, letter case ignored).
std::vector<std::string> SiblingFilesLike(const std::string& path, const std::vector<std::string>& patterns);

// Little-endian numbers in a file's bytes (the caller checks the bounds).
inline std::uint32_t GetLe16(std::string_view s, size_t o) {
  return static_cast<unsigned char>(s[o]) | (static_cast<unsigned char>(s[o + 1]) << 8);
}
inline std::uint32_t GetLe32(std::string_view s, size_t o) { return GetLe16(s, o) | (GetLe16(s, o + 2) << 16); }
inline void PutLe16(std::string& s, size_t o, std::uint32_t v) {
  s[o] = static_cast<char>(v & 0xFF);
  s[o + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& s, size_t o, std::uint32_t v) {
  PutLe16(s, o, v & 0xFFFF);
  PutLe16(s, o + 2, v >> 16);
}

// `s` without leading and trailing blanks.
inline std::string TrimBlanks(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Reads a whole file; raises rtl::EDatabaseError naming the file when it
// cannot be read.
std::string ReadLocalFile(const std::string& path);

// A whole file mapped read-only, its pages loaded in one call rather than
// fault by fault. Under AddressSanitizer a read past the file's end is
// reported. Files are replaced by rename, never rewritten in place, so
// the mapping keeps the bytes it was opened with. Raises rtl::EDatabaseError
// naming the file when it cannot be read.
class TMappedFile {
 public:
  explicit TMappedFile(const std::string& path);
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  std::string_view Bytes() const { return {data_, size_}; }

 private:
  const char* data_ = "";
  size_t size_ = 0;
  void* map_ = nullptr;
};

// Replaces the file with `bytes` whole (a flushed temporary renamed over it,
// the folder flushed). Raises rtl::EDatabaseError naming the file.
void ReplaceFileSynced(const std::string& path, const std::string& bytes);

// Renames a file and flushes the folders it left and reached; answers ""
// or the reason it failed. The rename is asked of TFileSetReplace's
// FaultHook as a commit's are.
std::string RenameFileSynced(const std::string& from, const std::string& to);

// Removes the file, the folder flushed; a missing file is no fault. Raises
// rtl::EDatabaseError naming the file.
void RemoveFileSynced(const std::string& path);

// Replaces a table's files as one commit: every added file is written to a
// temporary file beside it ("<file>.tmp~") and flushed, then an intent file
// ("<last file added>.commit~") naming them with each temporary's size and
// checksum is written and flushed, the temporaries are renamed over the old
// files, the files marked for removal go, and the intent is removed. Until
// the intent is whole nothing visible changes and a failure fails the write;
// once it is whole the write is decided: a step that still fails after a
// few attempts is logged and left pending, and the next reader or writer of
// the table completes it. The table's main file (.DB, .DBF) is added last:
// its name anchors the intent. All files are in its folder.
//
// Commits and recoveries of one process are serialised by a lock of the
// process; other processes rely on the platform's maintenance lock.
class TFileSetReplace {
 public:
  void Add(std::string path, std::string bytes) { files_.emplace_back(std::move(path), std::move(bytes)); }
  void Remove(std::string path) { removals_.push_back(std::move(path)); }
  // Raises rtl::EDatabaseError naming the file that failed before the write
  // was decided.
  void Commit();

  // Called after each step of a commit with the step's number (0, 1, ...);
  // for tests that cut a commit short. Unset in programs.
  static void (*StepHook)(int step);
  // Asked before each rename, removal ("unlink") and folder flush ("fsync")
  // of a commit or recovery: an errno to fail the call with, or 0. For
  // tests; unset in programs.
  static int (*FaultHook)(const char* call, const std::string& path);
  // Number of commits decided in this process.
  static std::uint64_t CommitCount();

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  std::vector<std::string> removals_;
};

// Before a table whose main file is `path` is read or written: a commit of
// it that a crash cut short, or that was left pending, is completed when its
// intent is whole, else the temporaries of the table's own set (a folder may
// hold X.DB and X.DBF) and the intent are removed. Raises
// rtl::EDatabaseError naming the file when a whole intent cannot be carried
// out, when a temporary does not match the intent, and when the intent was
// damaged after its renames began (the files are then kept as they are).
void FinishInterruptedReplace(const std::string& path);

// The same for every table of a folder (at a program's start).
void FinishInterruptedReplaces(const std::string& folder);

}  // namespace db
