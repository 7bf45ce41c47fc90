#include "platform/db/LocalFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/db/LocalTable.h"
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

namespace {

bool MatchNoCase(const std::string& pattern, const std::string& text) {
  if (pattern.size() != text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == '?') continue;
    if (std::toupper(static_cast<unsigned char>(pattern[i])) != std::toupper(static_cast<unsigned char>(text[i])))
      return false;
  }
  return true;
}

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
  if (::fsync(fd) != 0 || ::close(fd) != 0) LocalTableError(path, "cannot be flushed to disk");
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
constexpr const char* kIntentMagic = "localtable commit 1\n";

// Serialises the commits and recoveries of this process.
std::mutex& CommitLock() {
  static std::mutex m;
  return m;
}
std::atomic<std::uint64_t> commitCount{0};

std::uint32_t Fnv32(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

void SyncFolder(const fs::path& dir) {
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

fs::path FolderOf(const std::string& path) {
  fs::path dir = fs::path(path).parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// The intent's text: one line per file renamed ("R name") and removed
// ("D name"), names in the intent's folder, then "E <lines> <checksum>".
std::string IntentText(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::vector<std::string>& removals) {
  std::string body = kIntentMagic;
  for (const auto& f : files) body += "R " + fs::path(f.first).filename().string() + "\n";
  for (const std::string& r : removals) body += "D " + fs::path(r).filename().string() + "\n";
  char end[48];
  std::snprintf(end, sizeof end, "E %zu %08x\n", files.size() + removals.size(), Fnv32(body));
  return body + end;
}

// The lines of a whole intent; false when the text is cut short or damaged.
bool ParseIntent(const std::string& text, std::vector<std::string>& lines) {
  const size_t magic = std::strlen(kIntentMagic);
  if (text.compare(0, magic, kIntentMagic) != 0 || text.empty() || text.back() != '\n') return false;
  size_t endAt = text.rfind("\nE ", text.size() - 1);
  if (endAt == std::string::npos || endAt + 1 < magic) return false;
  size_t count = 0;
  unsigned sum = 0;
  if (std::sscanf(text.c_str() + endAt + 1, "E %zu %8x", &count, &sum) != 2) return false;
  const std::string body = text.substr(0, endAt + 1);
  if (Fnv32(body) != sum) return false;
  lines.clear();
  for (size_t at = magic; at < body.size();) {
    size_t nl = body.find('\n', at);
    std::string line = body.substr(at, nl - at);
    if (line.size() < 3 || (line[0] != 'R' && line[0] != 'D') || line[1] != ' ') return false;
    lines.push_back(std::move(line));
    at = nl + 1;
  }
  return lines.size() == count;
}

// Temporaries of the table whose main file is `path`: "<stem>.<ext>.tmp~".
std::vector<fs::path> TableTemporaries(const std::string& path) {
  const std::string stem = fs::path(path).stem().string() + ".";
  const std::string suffix = kTempSuffix;
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(FolderOf(path), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string f = it->path().filename().string();
    if (f.size() <= stem.size() + suffix.size() || f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    if (!rtl::AnsiSameText(f.substr(0, stem.size()), stem)) continue;
    const std::string ext = f.substr(stem.size(), f.size() - stem.size() - suffix.size());
    if (ext.find('.') == std::string::npos) out.push_back(it->path());
  }
  return out;
}

void FinishLocked(const std::string& path) {
  const fs::path dir = FolderOf(path);
  const std::string intent = path + kIntentSuffix;
  std::error_code ec;
  std::vector<std::string> lines;
  const bool present = fs::exists(intent, ec);
  if (present && ParseIntent(ReadLocalFile(intent), lines)) {
    for (const std::string& line : lines) {
      const fs::path target = dir / line.substr(2);
      if (line[0] == 'R') {
        const fs::path tmp = target.string() + kTempSuffix;
        if (fs::exists(tmp, ec) && ::rename(tmp.c_str(), target.c_str()) != 0)
          LocalTableError(target.string(), std::string("cannot be replaced: ") + std::strerror(errno));
      } else {
        ::unlink(target.c_str());
      }
    }
    SyncFolder(dir);
  }
  bool changed = false;
  for (const fs::path& tmp : TableTemporaries(path)) changed |= ::unlink(tmp.c_str()) == 0;
  if (present) changed |= ::unlink(intent.c_str()) == 0;
  if (changed) SyncFolder(dir);
}

}  // namespace

void (*TFileSetReplace::StepHook)(int step) = nullptr;

std::uint64_t TFileSetReplace::CommitCount() { return commitCount.load(); }

void TFileSetReplace::Commit() {
  if (files_.empty() && removals_.empty()) return;
  std::lock_guard<std::mutex> lock(CommitLock());
  const std::string anchor = files_.empty() ? removals_.back() : files_.back().first;
  FinishLocked(anchor);
  const fs::path dir = FolderOf(anchor);
  const std::string intent = anchor + kIntentSuffix;
  int step = 0;
  auto stepDone = [&] {
    if (StepHook) StepHook(step++);
  };
  std::vector<std::string> temps;
  try {
    for (auto& [path, bytes] : files_) {
      temps.push_back(path + kTempSuffix);
      WriteSynced(temps.back(), bytes);
      stepDone();
    }
    WriteSynced(intent, IntentText(files_, removals_));
    SyncFolder(dir);
    stepDone();
  } catch (...) {
    for (const std::string& t : temps) ::unlink(t.c_str());
    ::unlink(intent.c_str());
    throw;
  }
  // From here on the intent is whole: an open completes what a crash cuts.
  for (size_t i = 0; i < files_.size(); ++i) {
    if (::rename(temps[i].c_str(), files_[i].first.c_str()) != 0)
      LocalTableError(files_[i].first, std::string("cannot be replaced: ") + std::strerror(errno));
    stepDone();
  }
  for (const std::string& r : removals_) ::unlink(r.c_str());
  SyncFolder(dir);
  stepDone();
  ::unlink(intent.c_str());
  SyncFolder(dir);
  stepDone();
  ++commitCount;
}

void FinishInterruptedReplace(const std::string& path) {
  std::lock_guard<std::mutex> lock(CommitLock());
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
