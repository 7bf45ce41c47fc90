#include "platform/db/LocalFiles.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

void TFileSetReplace::Commit() {
  std::vector<std::string> temps;
  try {
    for (auto& [path, bytes] : files_) {
      std::string tmp = path + ".tmp~";
      temps.push_back(tmp);
      WriteSynced(tmp, bytes);
    }
  } catch (...) {
    for (const std::string& t : temps) ::unlink(t.c_str());
    throw;
  }
  for (size_t i = 0; i < files_.size(); ++i)
    if (::rename(temps[i].c_str(), files_[i].first.c_str()) != 0)
      LocalTableError(files_[i].first, std::string("cannot be replaced: ") + std::strerror(errno));
  for (const std::string& r : removals_) ::unlink(r.c_str());
  fs::path dir = files_.empty() ? fs::path(".") : fs::path(files_[0].first).parent_path();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace db
