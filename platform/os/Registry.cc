#include "platform/os/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Mutex.h"

namespace os {

namespace {

// A store file larger than this is not a registry this program wrote.
constexpr size_t kMaxStoreSize = 16 << 20;

rtl::TMutex gFoldersLock;
std::map<HKEY, std::string> gFolders GUARDED_BY(gFoldersLock);

const char* RootName(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER:
      return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS:
      return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG:
      return "HKEY_CURRENT_CONFIG";
    default:
      return nullptr;
  }
}

std::string DefaultFolder(HKEY root) {
  const std::string program = program_invocation_short_name;
  if (root != HKEY_CURRENT_USER) return rtl::Utf8ToCp1252("/etc/" + program);
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return rtl::Utf8ToCp1252(base + "/" + program);
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// "\A\\B\" -> "A\B". Empty when the path names the root.
std::string NormalizePath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string::npos) j = path.size();
    std::string part = rtl::Trim(std::string_view(path).substr(i, j - i));
    if (!part.empty()) {
      if (!out.empty()) out += '\\';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

bool ValidValueName(const std::string& name) {
  return !name.empty() && !HasLineBreak(name) && name.find('=') == std::string::npos &&
         rtl::Trim(name) == name && name[0] != ';' && name[0] != '#' && name[0] != '[';
}

// Text of a value as written after "=".
std::string QuoteValue(const std::string& value) {
  if (!value.empty() && (rtl::Trim(value) != value || value[0] == '"')) return "\"" + value + "\"";
  return value;
}

std::string UnquoteValue(std::string value) {
  value = rtl::Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

// One root key's file as its lines (UTF-8 as read, comments and blank lines
// included); changes keep every line they do not touch byte for byte.
class Store {
 public:
  explicit Store(HKEY root) {
    const char* name = RootName(root);
    if (name == nullptr) throw ERegistryException("Invalid root key " + rtl::IntToHex(root, 8));
    folder_ = RegistryFolder(root);
    file_ = folder_ + "/" + name + ".ini";
  }

  // Reads the file; a missing file is an empty store.
  void Load() {
    lines_.clear();
    std::string bytes;
    try {
      bytes = ReadFileBytes(file_, kMaxStoreSize);
    } catch (const rtl::EFOpenError&) {
      return;
    }
    const std::string& text = bytes;
    size_t i = 0;
    while (i < text.size()) {
      size_t j = text.find('\n', i);
      if (j == std::string::npos) j = text.size();
      std::string line = text.substr(i, j - i);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
      i = j + 1;
    }
  }

  // Takes the store's lock, creating the folder when needed, and reads the
  // file afresh. False when the folder or the lock cannot be had.
  bool LockAndLoad() {
    if (!MakeFolder()) return false;
    const std::string lock = rtl::Cp1252ToUtf8(file_ + ".lock");
    lockFd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd_ < 0) return false;
    while (::flock(lockFd_, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    Load();
    return true;
  }

  ~Store() {
    if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
  }

  // REQUIRES: LockAndLoad succeeded.
  void Save() {
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    ReplaceFileBytes(file_, text);
  }

  bool KeyExists(const std::string& path) const {
    if (path.empty()) return true;
    for (const std::string& line : lines_) {
      std::string name;
      if (!IsSection(line, name)) continue;
      if (rtl::AnsiSameText(name, path)) return true;
      if (name.size() > path.size() && name[path.size()] == '\\' &&
          rtl::AnsiSameText(std::string_view(name).substr(0, path.size()), path))
        return true;
    }
    return false;
  }

  // Index of the section's header line, or npos.
  size_t FindSection(const std::string& path) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      std::string name;
      if (IsSection(lines_[i], name) && rtl::AnsiSameText(name, path)) return i;
    }
    return std::string::npos;
  }

  size_t AddSection(const std::string& path) {
    if (!lines_.empty() && !rtl::Trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back(rtl::Cp1252ToUtf8("[" + path + "]"));
    return lines_.size() - 1;
  }

  // Index of the value's line in the section, or npos.
  size_t FindValue(size_t section, const std::string& name, std::string* value = nullptr) const {
    for (size_t i = section + 1; i < SectionEnd(section); ++i) {
      std::string n, v;
      if (IsValue(lines_[i], n, v) && rtl::AnsiSameText(n, name)) {
        if (value != nullptr) *value = v;
        return i;
      }
    }
    return std::string::npos;
  }

  void SetValue(const std::string& path, const std::string& name, const std::string& value) {
    size_t section = FindSection(path);
    if (section == std::string::npos) section = AddSection(path);
    const std::string line = rtl::Cp1252ToUtf8(name + "=" + QuoteValue(value));
    size_t at = FindValue(section, name);
    if (at != std::string::npos) {
      lines_[at] = line;
      return;
    }
    // After the section's last line that is not blank.
    size_t end = SectionEnd(section);
    while (end > section + 1 && rtl::Trim(lines_[end - 1]).empty()) --end;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(end), line);
  }

  bool RemoveLine(size_t at) {
    if (at == std::string::npos) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  // Removes the key's section and those of its sub-keys.
  bool DeleteKey(const std::string& path) {
    bool found = false;
    for (size_t i = 0; i < lines_.size();) {
      std::string name;
      bool match = IsSection(lines_[i], name) &&
                   (rtl::AnsiSameText(name, path) ||
                    (name.size() > path.size() && name[path.size()] == '\\' &&
                     rtl::AnsiSameText(std::string_view(name).substr(0, path.size()), path)));
      if (!match) {
        ++i;
        continue;
      }
      found = true;
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i),
                   lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(i)));
    }
    return found;
  }

 private:
  static bool IsSection(const std::string& line, std::string& name) {
    std::string t = rtl::Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    name = NormalizePath(rtl::Utf8ToCp1252(t.substr(1, t.size() - 2)));
    return true;
  }

  static bool IsValue(const std::string& line, std::string& name, std::string& value) {
    std::string t = rtl::Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    name = rtl::Utf8ToCp1252(rtl::Trim(std::string_view(t).substr(0, eq)));
    value = UnquoteValue(rtl::Utf8ToCp1252(t.substr(eq + 1)));
    return true;
  }

  size_t SectionEnd(size_t section) const {
    std::string name;
    size_t i = section + 1;
    while (i < lines_.size() && !IsSection(lines_[i], name)) ++i;
    return i;
  }

  bool MakeFolder() const {
    const std::string path = rtl::Cp1252ToUtf8(folder_);
    for (size_t i = 1; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      const std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::string folder_;
  std::string file_;
  std::vector<std::string> lines_;
  int lockFd_ = -1;
};

}  // namespace

std::string RegistryFolder(HKEY rootKey) {
  if (RootName(rootKey) == nullptr) throw ERegistryException("Invalid root key " + rtl::IntToHex(rootKey, 8));
  {
    rtl::TMutexLock lock(gFoldersLock);
    auto it = gFolders.find(rootKey);
    if (it != gFolders.end()) return it->second;
  }
  return DefaultFolder(rootKey);
}

void SetRegistryFolder(HKEY rootKey, const std::string& folder) {
  rtl::TMutexLock lock(gFoldersLock);
  if (folder.empty())
    gFolders.erase(rootKey);
  else
    gFolders[rootKey] = rtl::ExcludeTrailingPathDelimiter(folder);
}

std::string TRegistry::Resolve(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return NormalizePath(key);
  return NormalizePath(currentPath_ + "\\" + key);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  if (HasLineBreak(key)) return false;
  const std::string path = Resolve(key);
  Store store(RootKey);
  store.Load();
  if (!store.KeyExists(path)) {
    if (!canCreate) return false;
    try {
      if (!store.LockAndLoad()) return false;
      if (store.FindSection(path) == std::string::npos) {
        store.AddSection(path);
        store.Save();
      }
    } catch (const rtl::Exception&) {
      return false;
    }
  }
  currentPath_ = path;
  return true;
}

bool TRegistry::KeyExists(const std::string& key) const {
  if (HasLineBreak(key)) return false;
  Store store(RootKey);
  store.Load();
  return store.KeyExists(Resolve(key));
}

bool TRegistry::DeleteKey(const std::string& key) {
  if (HasLineBreak(key)) return false;
  const std::string path = Resolve(key);
  if (path.empty()) return false;
  Store store(RootKey);
  try {
    if (!store.LockAndLoad() || !store.DeleteKey(path)) return false;
    store.Save();
  } catch (const rtl::Exception&) {
    return false;
  }
  return true;
}

bool TRegistry::ValueExists(const std::string& name) const {
  if (!ValidValueName(name)) return false;
  Store store(RootKey);
  store.Load();
  size_t section = store.FindSection(currentPath_);
  return section != std::string::npos && store.FindValue(section, name) != std::string::npos;
}

std::string TRegistry::ReadString(const std::string& name) const {
  if (!ValidValueName(name)) return std::string();
  Store store(RootKey);
  store.Load();
  std::string value;
  size_t section = store.FindSection(currentPath_);
  if (section != std::string::npos) store.FindValue(section, name, &value);
  return value;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::string failed = "Failed to set data for '" + name + "'";
  if (!ValidValueName(name) || HasLineBreak(value)) throw ERegistryException(failed);
  Store store(RootKey);
  try {
    if (!store.LockAndLoad()) throw ERegistryException(failed);
    store.SetValue(currentPath_, name, value);
    store.Save();
  } catch (const ERegistryException&) {
    throw;
  } catch (const rtl::Exception&) {
    throw ERegistryException(failed);
  }
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (!ValidValueName(name)) return false;
  Store store(RootKey);
  try {
    if (!store.LockAndLoad()) return false;
    size_t section = store.FindSection(currentPath_);
    if (section == std::string::npos || !store.RemoveLine(store.FindValue(section, name))) return false;
    store.Save();
  } catch (const rtl::Exception&) {
    return false;
  }
  return true;
}

}  // namespace os
