#include "platform/db/LocalFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/db/LocalTable.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

#if defined(__SANITIZE_ADDRESS__)
#define LOCAL_FILES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOCAL_FILES_ASAN 1
#endif
#endif
#ifdef LOCAL_FILES_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace db {

namespace fs = std::filesystem;

bool MatchNoCase(const std::string& pattern, const std::string& text) {
  if (pattern.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '?') continue;
    if (std::toupper(static_cast<unsigned char>(pattern[i])) != std::toupper(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

namespace {

#ifdef LOCAL_FILES_ASAN
// The bytes of the last page past a mapped file's end: reads of them are
// reported by AddressSanitizer instead of finding zeros.
size_t MappedTail(size_t size) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size % page ? page - size % page : 0;
}
#endif

void WriteSynced(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) LocalTableError(path, std::string("cannot be created: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      LocalTableError(path, std::string("cannot be written: ") + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  const int synced = ::fsync(fd) == 0 ? 0 : errno;
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (synced || closed) LocalTableError(path, std::string("cannot be flushed to disk: ") + std::strerror(synced ? synced : closed));
}

}  // namespace

std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
  std::error_code ec;
  if (fs::is_regular_file(dir / name, ec)) return (dir / name).string();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string f = it->path().filename().string();
    if (rtl::AnsiSameText(f, name) && it->is_regular_file(ec)) return it->path().string();
  }
  return "";
}

std::string SiblingFile(const std::string& path, const std::string& ext) {
  fs::path p(path);
  std::string name = p.stem().string() + ext;
  std::string found = FindFileNoCase(p.parent_path().string(), name);
  return found.empty() ? (p.parent_path() / name).string() : found;
}

std::vector<std::string> SiblingFilesLike(const std::string& path, const std::vector<std::string>& patterns) {
  fs::path p(path);
  fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
  std::string stem = p.stem().string();
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path f = it->path().filename();
    if (!rtl::AnsiSameText(f.stem().string(), stem)) continue;
    std::string ext = f.extension().string();
    for (const std::string& pat : patterns)
      if (MatchNoCase(pat, ext)) {
        out.push_back(it->path().string());
        break;
      }
  }
  return out;
}

std::string ReadLocalFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) LocalTableError(path, "cannot be opened");
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) LocalTableError(path, "cannot be read");
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) LocalTableError(path, "cannot be read");
  return bytes;
}

TMappedFile::TMappedFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) LocalTableError(path, "cannot be opened");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    LocalTableError(path, "cannot be read");
  }
  size_ = static_cast<size_t>(st.st_size);
  if (size_ > 0) {
    map_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (map_ == MAP_FAILED) {
      map_ = nullptr;
      ::close(fd);
      LocalTableError(path, "cannot be read");
    }
    data_ = static_cast<const char*>(map_);
#ifdef LOCAL_FILES_ASAN
    ASAN_POISON_MEMORY_REGION(data_ + size_, MappedTail(size_));
#endif
  }
  ::close(fd);
}

TMappedFile::~TMappedFile() {
  if (!map_) return;
#ifdef LOCAL_FILES_ASAN
  ASAN_UNPOISON_MEMORY_REGION(data_ + size_, MappedTail(size_));
#endif
  ::munmap(map_, size_);
}

namespace {

constexpr const char* kTempSuffix = ".tmp~";
constexpr const char* kIntentSuffix = ".commit~";
constexpr const char* kIntentMagic = "localtable commit 3\n";
// The earlier forms, still carried out: the second without the size and
// checksum of the file in place; the first without any, "R name" and
// "D name" lines, the end line's checksum a 32-bit FNV-1a of what precedes.
constexpr const char* kIntentMagicV2 = "localtable commit 2\n";
constexpr const char* kIntentMagicV1 = "localtable commit 1\n";
// Attempts at a step of a decided commit before it is left pending.
constexpr int kAttempts = 4;

// Serialises the commits and recoveries of this process.
rtl::TMutex gCommitLock;
std::atomic<std::uint64_t> commitCount{0};

// FNV-1a, 64 bits, a step per 8-byte little-endian word (the last one
// padded with zeros): a file's checksum at a fraction of a byte-wise pass.
std::uint64_t Checksum(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  const auto step = [&h](const char* p, size_t n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    h = (h ^ v) * 1099511628211ull;
  };
  size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) step(s.data() + at, 8);
  step(s.data() + at, s.size() - at);
  return h;
}

// 0, or the error a test injects into the call.
int Injected(const char* call, const std::string& path) {
  return TFileSetReplace::FaultHook ? TFileSetReplace::FaultHook(call, path) : 0;
}

// 0 or the errno of each file call.
int RenameFile(const std::string& from, const std::string& to) {
  if (int e = Injected("rename", to)) return e;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}
int RemoveFile(const std::string& path) {
  if (int e = Injected("unlink", path)) return e;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}
int SyncFolder(const fs::path& dir) {
  if (int e = Injected("fsync", dir.string())) return e;
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return errno;
  int e = ::fsync(dfd) == 0 ? 0 : errno;
  ::close(dfd);
  return e;
}

// A step of a decided commit, tried a few times with a short pause between.
int Retried(const std::function<int()>& step) {
  int e = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
    if ((e = step()) == 0) break;
  }
  return e;
}

fs::path FolderOf(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// One line of an intent: a file renamed in from its temporary ('R', with
// the temporary's size and checksum and those of the file it replaces) or
// removed ('D').
struct TIntentLine {
  char op = 'R';
  std::uint64_t size = 0;
  std::uint64_t sum = 0;
  std::string name;
  bool checked = true;  // size and sum known (not an intent of the first form)
  bool before = false;  // oldSize and oldSum known (an intent of the third form)
  bool oldMissing = false;  // no file was in place
  std::uint64_t oldSize = 0;
  std::uint64_t oldSum = 0;
};

// "R <size> <checksum> <old size> <old checksum> name" ("- -" when no file
// was in place) and "D name" lines, names in the intent's folder, then
// "E <lines> <checksum of what precedes>".
std::string IntentText(const std::vector<TIntentLine>& lines) {
  std::string body = kIntentMagic;
  for (const TIntentLine& l : lines) {
    char head[96];
    if (l.op == 'R' && l.oldMissing)
      std::snprintf(head, sizeof head, "R %llu %016llx - - ", static_cast<unsigned long long>(l.size),
                    static_cast<unsigned long long>(l.sum));
    else if (l.op == 'R')
      std::snprintf(head, sizeof head, "R %llu %016llx %llu %016llx ", static_cast<unsigned long long>(l.size),
                    static_cast<unsigned long long>(l.sum), static_cast<unsigned long long>(l.oldSize),
                    static_cast<unsigned long long>(l.oldSum));
    else
      std::snprintf(head, sizeof head, "D ");
    body += head + l.name + "\n";
  }
  char end[48];
  std::snprintf(end, sizeof end, "E %zu %016llx\n", lines.size(), static_cast<unsigned long long>(Checksum(body)));
  return body + end;
}

std::uint32_t Fnv32(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Takes "<old size> <old checksum> " (or "- - ") off the front of the name
// of a line of the third form.
bool ParseBefore(TIntentLine& l) {
  int used = 0;
  unsigned long long size = 0, sum = 0;
  if (l.name.rfind("- - ", 0) == 0) {
    l.oldMissing = true;
    used = 4;
  } else if (std::sscanf(l.name.c_str(), "%llu %16llx %n", &size, &sum, &used) != 2 || used == 0) {
    return false;
  }
  l.before = true;
  l.oldSize = size;
  l.oldSum = sum;
  l.name.erase(0, static_cast<size_t>(used));
  return true;
}

// The lines of a whole intent, of any form (the earlier ones, left by an
// older build, name less of each file); false when the text is cut short or
// damaged.
bool ParseIntent(const std::string& text, std::vector<TIntentLine>& lines) {
  const bool first = text.compare(0, std::strlen(kIntentMagicV1), kIntentMagicV1) == 0;
  const bool second = text.compare(0, std::strlen(kIntentMagicV2), kIntentMagicV2) == 0;
  const char* head = first ? kIntentMagicV1 : second ? kIntentMagicV2 : kIntentMagic;
  const size_t magic = std::strlen(head);
  if (text.compare(0, magic, head) != 0 || text.back() != '\n') return false;
  const size_t endAt = text.rfind("\nE ", text.size() - 1);
  if (endAt == std::string::npos || endAt + 1 < magic) return false;
  size_t count = 0;
  unsigned long long sum = 0;
  if (std::sscanf(text.c_str() + endAt + 1, first ? "E %zu %8llx" : "E %zu %16llx", &count, &sum) != 2) return false;
  const std::string body = text.substr(0, endAt + 1);
  if ((first ? Fnv32(body) : Checksum(body)) != sum) return false;
  lines.clear();
  for (size_t at = magic; at < body.size();) {
    const size_t nl = body.find('\n', at);
    const std::string line = body.substr(at, nl - at);
    at = nl + 1;
    TIntentLine l;
    l.op = line.empty() ? '?' : line[0];
    int used = 0;
    unsigned long long size = 0;
    unsigned long long lineSum = 0;
    if (first && (l.op == 'R' || l.op == 'D') && line.size() > 2 && line[1] == ' ') {
      l.name = line.substr(2);
      l.checked = false;
    } else if (!first && l.op == 'R' &&
               std::sscanf(line.c_str(), "R %llu %16llx %n", &size, &lineSum, &used) == 2 && used > 0) {
      l.size = size;
      l.sum = lineSum;
      l.name = line.substr(static_cast<size_t>(used));
      if (!second && !ParseBefore(l)) return false;
    } else if (!first && l.op == 'D' && line.size() > 2 && line[1] == ' ') {
      l.name = line.substr(2);
    } else {
      return false;
    }
    if (l.name.empty() || l.name.find('/') != std::string::npos) return false;
    lines.push_back(std::move(l));
  }
  return lines.size() == count;
}

// The extensions of the files of a table whose main file is `path`; a
// folder may hold X.DB and X.DBF, each with its own set.
std::vector<std::string> SetPatterns(const std::string& path) {
  if (rtl::AnsiSameText(fs::path(path).extension().string(), ".DBF")) return {".DBF", ".MDX"};
  return {".DB", ".PX", ".MB", ".X??", ".Y??"};
}

bool InSet(const std::vector<std::string>& patterns, const std::string& ext) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return MatchNoCase(p, ext); });
}

// Temporaries of the set of the table whose main file is `path`.
std::vector<fs::path> TableTemporaries(const std::string& path) {
  const std::vector<std::string> patterns = SetPatterns(path);
  const std::string stem = fs::path(path).stem().string();
  const size_t n = std::strlen(kTempSuffix);
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.size() <= n || f.compare(f.size() - n, n, kTempSuffix) != 0) continue;
    const fs::path file(f.substr(0, f.size() - n));
    if (rtl::AnsiSameText(file.stem().string(), stem) && InSet(patterns, file.extension().string()))
      out.push_back(it->path());
  }
  return out;
}

// True when the renames of a damaged intent had begun: its first line,
// when whole, names the first file renamed, whose temporary is gone once
// they have; else a file of the table's set changed after the intent did.
bool RenamesBegan(const std::string& path, const std::string& intent, const std::string& text) {
  const size_t magic = std::strlen(kIntentMagic);
  const size_t nl = text.find('\n', magic);
  std::vector<TIntentLine> first;
  const bool checked = text.compare(0, magic, kIntentMagic) == 0 || text.compare(0, magic, kIntentMagicV2) == 0;
  if (checked && nl != std::string::npos) {
    const std::string head = text.substr(0, nl + 1);
    char end[48];
    std::snprintf(end, sizeof end, "E 1 %016llx\n", static_cast<unsigned long long>(Checksum(head)));
    if (ParseIntent(head + end, first) && first[0].op == 'R') {
      std::error_code ec;
      return !fs::exists((FolderOf(path) / first[0].name).string() + kTempSuffix, ec);
    }
  }
  struct stat is {};
  if (::stat(intent.c_str(), &is) != 0) return false;
  const auto newer = [&](const struct stat& st) {
    return st.st_ctim.tv_sec > is.st_mtim.tv_sec ||
           (st.st_ctim.tv_sec == is.st_mtim.tv_sec && st.st_ctim.tv_nsec >= is.st_mtim.tv_nsec);
  };
  for (const std::string& f : SiblingFilesLike(path, SetPatterns(path))) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0 && newer(st)) return true;
  }
  return false;
}

// The part of a whole intent still to do: renames of the temporaries left,
// removals, the intent itself. Answers "" when it is done, else the file
// and the reason of the step that still fails.
// `stepDone` follows each rename, the removals and the intent's removal.
std::string CarryOut(const fs::path& dir, const std::string& intent, const std::vector<TIntentLine>& lines,
                     const std::function<void()>& stepDone = [] {}) {
  auto failed = [](const std::string& file, const char* what, int e) {
    return file + ": " + what + ": " + std::strerror(e);
  };
  std::error_code ec;
  for (const TIntentLine& l : lines) {
    const std::string target = (dir / l.name).string();
    if (l.op == 'R') {
      const std::string tmp = target + kTempSuffix;
      if (!fs::exists(tmp, ec)) continue;  // renamed before
      if (int e = Retried([&] { return RenameFile(tmp, target); })) return failed(target, "cannot be replaced", e);
      stepDone();
    } else if (int e = Retried([&] { return RemoveFile(target); })) {
      return failed(target, "cannot be removed", e);
    }
  }
  if (int e = Retried([&] { return SyncFolder(dir); })) return failed(dir.string(), "cannot be flushed to disk", e);
  stepDone();
  if (int e = Retried([&] { return RemoveFile(intent); })) return failed(intent, "cannot be removed", e);
  if (int e = Retried([&] { return SyncFolder(dir); })) return failed(dir.string(), "cannot be flushed to disk", e);
  stepDone();
  return "";
}

// True when the file's length and checksum are these.
bool Holds(const std::string& path, std::uint64_t size, std::uint64_t sum) {
  std::error_code ec;
  if (fs::file_size(path, ec) != size || ec) return false;
  const TMappedFile file(path);
  return Checksum(file.Bytes()) == sum;
}

// Removes the temporaries of the table's set and its intent: a commit cut
// before its intent was whole.
void Undo(const std::string& path, const std::string& intent) {
  bool changed = false;
  for (const fs::path& tmp : TableTemporaries(path)) changed |= RemoveFile(tmp.string()) == 0;
  std::error_code ec;
  if (fs::exists(intent, ec)) changed |= RemoveFile(intent) == 0;
  // the old set is whole either way: a removal lost to a failed flush is
  // done again by the next open
  if (changed) (void)SyncFolder(FolderOf(path));
}

void FinishLocked(const std::string& path) REQUIRES(gCommitLock) {
  gCommitLock.AssertHeld();
  const fs::path dir = FolderOf(path);
  const std::string intent = path + kIntentSuffix;
  std::error_code ec;
  if (!fs::exists(intent, ec)) return Undo(path, intent);
  std::vector<TIntentLine> lines;
  const std::string text = ReadLocalFile(intent);
  if (!ParseIntent(text, lines)) {
    if (RenamesBegan(path, intent, text))
      LocalTableError(intent, "damaged after the table's files began to be replaced; the table is refused, its "
                              "temporary files are kept");
    return Undo(path, intent);
  }
  // Every temporary left, and every file in place, is checked before any
  // is renamed in: a file the intent does not account for is never
  // replaced nor taken for one of the write.
  const char* kept = "; the table is refused, its temporary files are kept";
  for (const TIntentLine& l : lines) {
    if (l.op != 'R' || !l.checked) continue;
    const std::string target = (dir / l.name).string();
    const std::string tmp = target + kTempSuffix;
    const bool renamed = !fs::exists(tmp, ec);
    if (!renamed && !Holds(tmp, l.size, l.sum))
      LocalTableError(tmp, std::string("does not match its commit intent (size or checksum)") + kept);
    const bool present = fs::exists(target, ec);
    if (renamed && !(present && Holds(target, l.size, l.sum)))
      LocalTableError(target, std::string("its temporary file is missing and it does not hold the bytes its commit "
                                          "intent names") + kept);
    if (!renamed && l.before &&
        !(present ? (!l.oldMissing && Holds(target, l.oldSize, l.oldSum)) || Holds(target, l.size, l.sum)
                  : l.oldMissing))
      LocalTableError(target, std::string("is neither the file its commit intent replaces nor the new one") + kept);
  }
  const std::string failure = CarryOut(dir, intent, lines);
  if (!failure.empty()) LocalTableError(path, "an earlier write cannot be completed: " + failure);
  Undo(path, intent);  // temporaries of the set the intent does not name
}

}  // namespace

void ReplaceFileSynced(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + kTempSuffix;
  WriteSynced(tmp, bytes);
  if (int e = RenameFile(tmp, path)) {
    ::unlink(tmp.c_str());
    LocalTableError(path, std::string("cannot be replaced: ") + std::strerror(e));
  }
  if (int e = SyncFolder(FolderOf(path))) LocalTableError(path, std::string("cannot be flushed to disk: ") + std::strerror(e));
}

std::string RenameFileSynced(const std::string& from, const std::string& to) {
  if (int e = RenameFile(from, to)) return std::strerror(e);
  const fs::path target = FolderOf(to), source = FolderOf(from);
  if (int e = SyncFolder(target)) return target.string() + ": cannot be flushed to disk: " + std::strerror(e);
  if (source != target)
    if (int e = SyncFolder(source)) return source.string() + ": cannot be flushed to disk: " + std::strerror(e);
  return "";
}

void RemoveFileSynced(const std::string& path) {
  if (int e = RemoveFile(path)) LocalTableError(path, std::string("cannot be removed: ") + std::strerror(e));
  if (int e = SyncFolder(FolderOf(path))) LocalTableError(path, std::string("cannot be flushed to disk: ") + std::strerror(e));
}

void (*TFileSetReplace::StepHook)(int step) = nullptr;
int (*TFileSetReplace::FaultHook)(const char* call, const std::string& path) = nullptr;

std::uint64_t TFileSetReplace::CommitCount() { return commitCount.load(); }

void TFileSetReplace::Commit() {
  if (files_.empty() && removals_.empty()) return;
  const std::string anchor = files_.empty() ? removals_.back() : files_.back().first;
  const fs::path dir = FolderOf(anchor);
  assert(InSet({".DB", ".DBF"}, fs::path(anchor).extension().string()) &&
         "main file added last: its name anchors the intent");
  assert(std::all_of(files_.begin(), files_.end(), [&](const auto& f) { return FolderOf(f.first) == dir; }) &&
         std::all_of(removals_.begin(), removals_.end(), [&](const auto& r) { return FolderOf(r) == dir; }) &&
         "all files share the anchor's folder");
  rtl::TMutexLock lock(gCommitLock);
  FinishLocked(anchor);
  const std::string intent = anchor + kIntentSuffix;
  int step = 0;
  auto stepDone = [&] {
    if (StepHook) StepHook(step++);
  };
  std::vector<TIntentLine> lines;
  try {
    for (auto& [path, bytes] : files_) {
      WriteSynced(path + kTempSuffix, bytes);
      TIntentLine l{'R', bytes.size(), Checksum(bytes), fs::path(path).filename().string()};
      l.before = true;
      l.oldMissing = !fs::exists(path);
      if (!l.oldMissing) {
        const TMappedFile old(path);
        l.oldSize = old.Bytes().size();
        l.oldSum = Checksum(old.Bytes());
      }
      lines.push_back(std::move(l));
      stepDone();
    }
    for (const std::string& r : removals_) lines.push_back({'D', 0, 0, fs::path(r).filename().string()});
    WriteSynced(intent, IntentText(lines));
    if (int e = SyncFolder(dir)) LocalTableError(dir.string(), std::string("cannot be flushed to disk: ") + std::strerror(e));
    stepDone();
  } catch (...) {
    // The intent goes first, even one whose own flush failed (it may be
    // whole); one that cannot be removed decides the write all the same.
    std::error_code ec;
    if (!fs::exists(intent, ec) || RemoveFile(intent) == 0) {
      for (const auto& f : files_) ::unlink((f.first + kTempSuffix).c_str());
      (void)SyncFolder(dir);  // best effort: the old set is whole either way
      throw;
    }
  }
  // From here on the write is decided: a step that still fails after a few
  // attempts is left to the next reader or writer of the table.
  const std::string failure = CarryOut(dir, intent, lines, stepDone);
  if (!failure.empty()) rtl::ReportCleanupFailure("write of " + anchor + " left pending", failure);
  ++commitCount;
}

void FinishInterruptedReplace(const std::string& path) {
  rtl::TMutexLock lock(gCommitLock);
  FinishLocked(path);
}

void FinishInterruptedReplaces(const std::string& folder) {
  const std::vector<std::string> mains = {".DB", ".DBF"};
  std::vector<std::string> tables;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path p = it->path();
    for (const char* suffix : {kIntentSuffix, kTempSuffix}) {
      const std::string f = p.filename().string();
      const size_t n = std::strlen(suffix);
      if (f.size() > n && f.compare(f.size() - n, n, suffix) == 0) p = p.parent_path() / f.substr(0, f.size() - n);
    }
    for (const std::string& ext : mains)
      if (rtl::AnsiSameText(p.extension().string(), ext)) tables.push_back(p.string());
  }
  std::sort(tables.begin(), tables.end());
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  for (const std::string& t : tables) FinishInterruptedReplace(t);
}

}  // namespace db
