/*
 * File and path helpers that keep names in Windows-1252: a name is converted to UTF-8 only where
 * it meets the file system, and any name handed back is converted again. They cover the temporary
 * folder and private folders, file sizes, a lookup along PATH, checks on file names and
 * sub-folders, text conversion with escapes, a file's date and its SHA-256. The functions share no
 * state, and every folder they return ends in "/".
 */
#include "ostrand/FileTools.h"

#include <algorithm>

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/rtl/Cp1252.h"

namespace ostrand {

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const std::string& name) { return fs::path(rtl::Cp1252ToUtf8(name)); }

std::string WithSlash(std::string folder) {
  // Appends "/" only when it is missing, so an empty folder becomes "/".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

std::string GetTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to "/tmp"; TMPDIR "/var/tmp" gives "/var/tmp/".
  return WithSlash(tmp && *tmp ? rtl::Utf8ToCp1252(tmp) : std::string("/tmp"));
}

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix) {
  // mkdtemp replaces the six trailing X's in place, so the pattern is copied into a writable
  // NUL-terminated buffer; an empty string means it failed.
  std::string pattern = rtl::Cp1252ToUtf8(WithSlash(parent) + prefix) + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return {};  // mkdtemp makes it 0700
  return WithSlash(rtl::Utf8ToCp1252(buffer.data()));
}

std::int64_t FileSizeOfHandle(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t FileSizeByName(const std::string& fileName) {
  int fd = ::open(ToPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // -1 when the file cannot be opened or stat'ed.
  std::int64_t size = FileSizeOfHandle(fd);
  ::close(fd);
  return size;
}

std::string SearchFileDir(const std::string& fileName) {
  const char* path = std::getenv("PATH");
  if (!path || fileName.empty()) return {};
  std::string list = path;
  std::size_t start = 0;
  // "<=" lets a trailing colon yield one last empty element, which, like an empty one in the
  // middle, means the current folder: "/bin::/usr/bin" tries "." second.
  while (start <= list.size()) {
    std::size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::error_code ec;
    // Returns the folder that holds the file, not the file's full path.
    if (fs::is_regular_file(fs::path(dir) / ToPath(fileName), ec)) return WithSlash(rtl::Utf8ToCp1252(dir));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

bool HasControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F;
  });
}

std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    // Besides C0 controls and DEL, escapes the five bytes Windows-1252 leaves undefined, so byte
    // 0x0A is logged as "\x0a".
    const bool control = b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (!control) {
      out += ch;
      continue;
    }
    out += "\\x";
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string Utf8ToCp1252Escaped(std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  auto unit = [](std::string& out, std::uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0x0F];
  };
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The length comes from the lead byte alone: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, else four.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string_view one = utf8.substr(at, length);
    at += length;
    const std::string converted = rtl::Utf8ToCp1252(one);
    if (converted != "?" || one == "?") {
      out += converted;
      continue;
    }
    std::uint32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < one.size(); ++i) code = code << 6 | (static_cast<unsigned char>(one[i]) & 0x3F);
    if (code >= 0x10000) {
      code -= 0x10000;
      unit(out, 0xD800 + (code >> 10));
      unit(out, 0xDC00 + (code & 0x3FF));
    } else {
      unit(out, code);
    }
  }
  return out;
}

// Without UTF-8 the bytes are Windows-1252 as they stand; with it, false when the round trip back
// differs, that is, when some character has no Windows-1252 form.
bool FileTextToCp1252(const std::string& bytes, bool utf8, std::string& text) {
  if (!utf8) {
    text = bytes;
    return true;
  }
  text = rtl::Utf8ToCp1252(bytes);
  return rtl::Cp1252ToUtf8(text) == bytes;
}

bool IsPlainFileName(const std::string& name) {
  // Refusing "*" and "?" besides separators means neither a "?" left by a failed conversion nor
  // the extractor's "*part" suffix can ever pass as a plain name.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\*?") == std::string::npos &&
         !HasControlCharacter(name);
}

bool NormalizeSubFolder(const std::string& folder, std::string& result) {
  result.clear();
  if (HasControlCharacter(folder)) return false;
  std::string f = folder;
  for (char& ch : f)
    if (ch == '\\') ch = '/';
  if (f.empty()) return true;
  // Refuses absolute paths and drive prefixes such as "C:"; empty and "." parts are dropped, so
  // "a\\.\\b//" gives "a/b/".
  if (f.front() == '/' || (f.size() >= 2 && f[1] == ':')) return false;
  std::size_t start = 0;
  while (start < f.size()) {
    std::size_t slash = f.find('/', start);
    std::string part = f.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") result += part + "/";
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

bool IsInsideFolder(const std::string& path, const std::string& root) {
  std::error_code ec;
  // canonical resolves symbolic links and needs the path to exist, so a missing path counts as
  // outside; the root itself counts as inside, its components being a prefix of its own.
  fs::path p = fs::canonical(ToPath(path), ec);
  if (ec) return false;
  fs::path r = fs::canonical(ToPath(root), ec);
  if (ec) return false;
  auto [rootEnd, pathAt] = std::mismatch(r.begin(), r.end(), p.begin(), p.end());
  return rootEnd == r.end();
}

bool SetFileDateTime(const std::string& fileName, rtl::TDateTime dateTime) {
  int year, month, day, hour, min, sec, msec;
  rtl::DecodeDateTime(dateTime, year, month, day, hour, min, sec, msec);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = min;
  local.tm_sec = sec;
  // mktime reads the decoded fields as local time; the milliseconds are dropped, and access and
  // modification times both get the result.
  local.tm_isdst = -1;  // the system decides whether summer time held then
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  const struct timespec times[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, rtl::Cp1252ToUtf8(fileName).c_str(), times, 0) == 0;
}

std::string FileSha256(const std::string& fileName) {
  int fd = ::open(ToPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  sha256_ctx ctx;
  sha256_init(&ctx);
  std::vector<unsigned char> block(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    sha256_update(&ctx, static_cast<size_t>(n), block.data());
  }
  ::close(fd);
  unsigned char digest[SHA256_DIGEST_SIZE];
  // The digest comes out as 64 lower-case hexadecimal characters; empty when the file cannot be
  // opened or read.
  sha256_digest(&ctx, sizeof digest, digest);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace ostrand
