#include "common/FileTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <vector>

#include "common/AppTools.h"
#include "platform/rtl/AppHooks.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"
#include "XarBuildNumber.h"

namespace common {

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const std::string& name) {
  return fs::path(rtl::Cp1252ToUtf8(rtl::ToUnixPath(name)));
}

std::string FromPath(const fs::path& path) {
  return rtl::Utf8ToCp1252(path.string());
}

char FoldCase(char c) {
  return rtl::AnsiUpperChar(c);
}

// One entry of a folder search.
struct TEntry {
  std::string Name;  // Windows-1252
  int Attr = 0;
  bool IsFolder() const { return (Attr & faDirectory) != 0; }
};

int AttributesOfStatus(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return faDirectory | ((st.st_mode & S_IWUSR) ? 0 : faReadOnly);
  return faArchive | ((st.st_mode & S_IWUSR) ? 0 : faReadOnly);
}

// Every entry of the folder (files, folders, links as what they point to;
// a dangling link as a file), sorted by name ignoring case. "." and ".."
// lead the list, as a Windows search gives them. ERROR_PATH_NOT_FOUND when
// the folder cannot be read.
std::uint32_t ReadFolder(const fs::path& folder, std::vector<TEntry>& entries) {
  entries.clear();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return ec.value() == ENOENT || ec.value() == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : WinErrorFromErrno(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return WinErrorFromErrno(ec.value());
    TEntry e;
    e.Name = FromPath(it->path().filename());
    struct stat st;
    if (::stat(it->path().c_str(), &st) == 0)
      e.Attr = AttributesOfStatus(st);
    else
      e.Attr = faArchive;
    entries.push_back(std::move(e));
  }
  if (ec) return WinErrorFromErrno(ec.value());
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    int c = rtl::AnsiCompareText(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  entries.insert(entries.begin(), {TEntry{".", faDirectory}, TEntry{"..", faDirectory}});
  return ERROR_SUCCESS;
}

// The subfolders that a recursive walk enters: real folders (not links)
// whose names do not start with ".".
std::vector<std::string> SubFolders(const std::string& folder) {
  std::vector<std::string> result;
  std::vector<TEntry> entries;
  if (ReadFolder(ToPath(folder), entries) != ERROR_SUCCESS) return result;
  for (const auto& e : entries) {
    if (!e.IsFolder() || e.Name.empty() || e.Name[0] == '.') continue;
    std::error_code ec;
    if (fs::is_symlink(ToPath(folder + e.Name), ec)) continue;
    result.push_back(folder + e.Name + "/");
  }
  return result;
}

// Splits a mask into its absolute folder (ending in "/") and its name part.
void SplitMask(const std::string& mask, std::string& folder, std::string& name) {
  std::string m = rtl::ToUnixPath(mask);
  auto slash = m.rfind('/');
  name = slash == std::string::npos ? m : m.substr(slash + 1);
  folder = ExpandDirectory(slash == std::string::npos ? std::string(".") : m.substr(0, slash + 1));
}

// The entries of one folder that match the name mask. ERROR_FILE_NOT_FOUND
// when none does, ERROR_PATH_NOT_FOUND when the folder is missing.
std::uint32_t FindMatches(const std::string& folder, std::string_view nameMask, bool withFolders,
                          std::vector<TEntry>& matches) {
  matches.clear();
  std::vector<TEntry> entries;
  if (std::uint32_t err = ReadFolder(ToPath(folder), entries)) return err;
  for (auto& e : entries)
    if ((withFolders || !e.IsFolder()) && MatchesMask(e.Name, nameMask)) matches.push_back(std::move(e));
  return matches.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

std::vector<std::string> SplitMasks(const std::string& masks) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (;;) {
    auto semi = masks.find(';', start);
    result.push_back(masks.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return result;
}

std::uint32_t DeleteInFolder(const std::string& folder, const std::string& nameMask, int options) {
  std::vector<TEntry> matches;
  std::uint32_t err = FindMatches(folder, nameMask, false, matches);
  for (const auto& e : matches) {
    if (::unlink(ToPath(folder + e.Name).c_str()) != 0) return WinErrorFromErrno(errno);
    rtl::ProcessMessages();
  }
  if (!(options & fmRecursive)) return err;
  // A recursive walk goes on below a folder without a match.
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return err;
  for (const auto& sub : SubFolders(folder)) {
    if (std::uint32_t e = DeleteInFolder(sub, nameMask, options)) return e;
    if (options & fmRemoveFolders) ::rmdir(ToPath(sub).c_str());
  }
  return ERROR_SUCCESS;
}

std::uint32_t ListInFolder(const std::string& folder, const std::string& nameMask, int options,
                           rtl::TStrings& list) {
  std::vector<TEntry> matches;
  std::uint32_t err = FindMatches(folder, nameMask, (options & fmWithFolders) != 0, matches);
  for (const auto& e : matches) {
    if ((options & fmOnlyFolders) && !e.IsFolder()) continue;
    if ((options & fmSkipDots) && (e.Name == "." || e.Name == "..")) continue;
    list.AddObject((options & fmFullPaths) ? folder + e.Name : e.Name,
                   reinterpret_cast<rtl::TObject*>(static_cast<std::intptr_t>(e.Attr)));
  }
  if (!(options & fmRecursive)) return err;
  if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return err;
  for (const auto& sub : SubFolders(folder))
    if (std::uint32_t e = ListInFolder(sub, nameMask, options, list)) return e;
  return ERROR_SUCCESS;
}

// Runs `one` for every mask; the first error wins, later masks still run.
template <class F>
std::uint32_t ForEachMask(const std::string& masks, F one) {
  std::uint32_t result = ERROR_SUCCESS;
  for (const auto& mask : SplitMasks(masks)) {
    std::string folder, name;
    SplitMask(mask, folder, name);
    std::uint32_t err = one(folder, name);
    if (result == ERROR_SUCCESS) result = err;
  }
  return result;
}

bool MatchFrom(std::string_view name, std::string_view mask) {
  // Iterative glob with backtracking to the last "*".
  std::size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || FoldCase(mask[m]) == FoldCase(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

TVSFixedFileInfo CompiledVersion() {
  TVSFixedFileInfo v{};
  v.dwSignature = 0xFEEF04BD;
  v.dwStrucVersion = 0x00010000;
  v.dwFileVersionMS = (XAR_VERSION_MAJOR << 16) | XAR_VERSION_MINOR;
  v.dwFileVersionLS = (XAR_VERSION_PATCH << 16) | XAR_VERSION_BUILD;
  v.dwProductVersionMS = v.dwFileVersionMS;
  v.dwProductVersionLS = v.dwFileVersionLS;
  v.dwFileFlagsMask = 0x3F;
  v.dwFileType = 1;  // an application
  return v;
}

}  // namespace

std::uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (MatchFrom(name, mask)) return true;
  // "name.*" also matches "name".
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         MatchFrom(name, mask.substr(0, mask.size() - 2));
}

std::string ExpandDirectory(const std::string& folder) {
  std::error_code ec;
  fs::path p = fs::absolute(ToPath(folder.empty() ? std::string(".") : folder), ec).lexically_normal();
  return rtl::IncludeTrailingPathDelimiter(rtl::ExcludeTrailingPathDelimiter(FromPath(p)));
}

bool FileOrDirExists(const std::string& path) {
  std::string p = rtl::ToUnixPath(path);
  if (p.size() > 1 && p.back() == '/') {
    std::error_code ec;
    return fs::is_directory(ToPath(p), ec);
  }
  std::string folder, name;
  SplitMask(p, folder, name);
  std::vector<TEntry> matches;
  return FindMatches(folder, name, true, matches) == ERROR_SUCCESS;
}

void SplitRootDir(std::string& path, std::string& root) {
  std::string p = rtl::ToUnixPath(path);
  if (p.size() > 2 && p[0] == '/' && p[1] == '/') {
    auto slash = p.find('/', 2);
    if (slash == std::string::npos) {
      root = p;
      path = p;
    } else {
      root = p.substr(0, slash);
      path = p.substr(slash + 1);
    }
    return;
  }
  auto slash = p.find('/');
  root = p.substr(0, slash);
  path = slash == std::string::npos ? std::string() : p.substr(slash + 1);
}

std::uint32_t ForceDirs(const std::string& folder) {
  fs::path target = ToPath(ExpandDirectory(folder));
  fs::path current;
  for (const auto& part : target) {
    if (part.empty()) continue;
    current /= part;
    std::error_code ec;
    if (fs::is_directory(current, ec)) continue;
    if (::mkdir(current.c_str(), 0777) != 0) return WinErrorFromErrno(errno);
  }
  return ERROR_SUCCESS;
}

std::uint32_t DeleteFilesByMask(const std::string& masks, int options) {
  return ForEachMask(masks, [options](const std::string& folder, const std::string& name) {
    return DeleteInFolder(folder, name, options);
  });
}

std::uint32_t ListFilesByMask(const std::string& masks, int options, rtl::TStrings& list) {
  return ForEachMask(masks, [options, &list](const std::string& folder, const std::string& name) {
    return ListInFolder(folder, name, options, list);
  });
}

int AttributesOf(const rtl::TObject* object) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(object));
}

bool GetFileDateTime(const std::string& path, rtl::TDateTime& dateTime) {
  std::string folder, name;
  SplitMask(path, folder, name);
  std::vector<TEntry> matches;
  if (FindMatches(folder, name, true, matches) != ERROR_SUCCESS) return false;
  struct stat st;
  if (::stat(ToPath(folder + matches.front().Name).c_str(), &st) != 0) return false;
  std::tm local{};
  if (!::localtime_r(&st.st_mtime, &local)) return false;
  dateTime = rtl::EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                 local.tm_min, std::min(local.tm_sec, 59), 0);
  return true;
}

bool GetFileFixedVersion(const std::string& fileName, TVSFixedFileInfo& info) {
  std::string exe = ExeName();
  std::error_code ec;
  if (exe.empty() || !fs::equivalent(ToPath(fileName), ToPath(exe), ec) || ec) return false;
  info = CompiledVersion();
  return true;
}

std::string ExeBaseName() {
  return rtl::ChangeFileExt(rtl::ExtractFileName(ExeName()), "");
}

bool GetExeVersion(TVSFixedFileInfo& info) {
  return GetFileFixedVersion(ExeName(), info);
}

std::uint32_t CopyFileWithProgress(const std::string& existingFileName, const std::string& newFileName,
                                   const TCopyProgress& progress, const std::atomic<std::int32_t>* cancel) {
  const fs::path source = ToPath(existingFileName);
  const fs::path target = ToPath(newFileName);
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return WinErrorFromErrno(errno);
  struct stat st;
  if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(in);
    return ERROR_ACCESS_DENIED;
  }
  // Written beside the target and renamed over it at the end.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int out = ::mkstemp(temp.data());
  if (out < 0) {
    std::uint32_t err = errno == ENOENT ? ERROR_PATH_NOT_FOUND : WinErrorFromErrno(errno);
    ::close(in);
    return err;
  }
  auto stopped = [&](std::int64_t copied) {
    return (cancel && cancel->load() != 0) || (progress && !progress(st.st_size, copied));
  };
  std::uint32_t result = ERROR_SUCCESS;
  std::int64_t copied = 0;
  std::vector<char> buffer(64 * 1024);
  if (stopped(0)) result = ERROR_REQUEST_ABORTED;
  while (result == ERROR_SUCCESS) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = WinErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n && result == ERROR_SUCCESS;) {
      ssize_t w = ::write(out, buffer.data() + done, std::size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0)
        result = WinErrorFromErrno(errno);
      else
        done += w;
    }
    copied += n;
    if (result == ERROR_SUCCESS && stopped(copied)) result = ERROR_REQUEST_ABORTED;
  }
  ::close(in);
  if (result == ERROR_SUCCESS) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)
      result = WinErrorFromErrno(errno);
  }
  if (::close(out) != 0 && result == ERROR_SUCCESS) result = WinErrorFromErrno(errno);
  if (result == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0)
    result = WinErrorFromErrno(errno);
  if (result != ERROR_SUCCESS) ::unlink(temp.c_str());
  return result;
}

TCopyFileExFunc CopyFileExProc = &CopyFileWithProgress;
bool CopyFileExSoported = true;

void InitCopyFileProc() {
  CopyFileExProc = &CopyFileWithProgress;
  CopyFileExSoported = true;
}

}  // namespace common
