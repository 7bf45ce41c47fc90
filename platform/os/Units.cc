#include "platform/os/Units.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

rtl::TMutex gFolderLock;
std::string gFolder GUARDED_BY(gFolderLock) = "/etc/systemd/system";

constexpr std::size_t kMaxUnitFile = 1u << 20;

std::string Path(const std::string& folder, const std::string& name) {
  std::string f = folder;
  if (!f.empty() && f.back() != '/') f += '/';
  return f + name;
}

void CheckName(const std::string& name) {
  if (!IsServiceUnitName(name)) throw rtl::EArgumentException("Nombre de unidad no v\xE1lido: \"" + name + "\"");
}

void CheckLine(const std::string& key, const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 && c != '\t') throw rtl::EArgumentException("Valor no v\xE1lido para " + key);
}

// Specifiers ("%x") are the manager's: a literal "%" is written twice.
std::string EscapePercent(const std::string& s) {
  std::string r;
  for (char c : s) {
    r += c;
    if (c == '%') r += '%';
  }
  return r;
}

std::string UnescapePercent(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    r += s[i];
    if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
  }
  return r;
}

// One ExecStart word: "%" and "$" doubled, quoted when it holds what would
// split or change it.
std::string ExecWord(const std::string& w) {
  std::string body;
  bool quote = w.empty();
  for (char c : w) {
    switch (c) {
      case '%':
        body += "%%";
        break;
      case '$':
        body += "$$";
        break;
      case '\\':
        body += "\\\\";
        quote = true;
        break;
      case '"':
        body += "\\\"";
        quote = true;
        break;
      case ' ':
      case '\t':
      case '\'':
      case ';':
        body += c;
        quote = true;
        break;
      default:
        body += c;
    }
  }
  return quote ? "\"" + body + "\"" : body;
}

// Splits an ExecStart value into words with the manager's quoting rules.
std::vector<std::string> SplitExec(const std::string& v) {
  std::vector<std::string> words;
  std::size_t i = 0;
  auto escape = [&](std::string& w) {
    if (i + 1 >= v.size()) return;
    char e = v[++i];
    switch (e) {
      case 'n':
        w += '\n';
        break;
      case 't':
        w += '\t';
        break;
      case 's':
        w += ' ';
        break;
      default:
        w += e;
    }
  };
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    if (i >= v.size()) break;
    std::string w;
    if (v[i] == '"' || v[i] == '\'') {
      char q = v[i++];
      for (; i < v.size() && v[i] != q; ++i) {
        if (v[i] == '\\')
          escape(w);
        else
          w += v[i];
      }
      ++i;
    } else {
      for (; i < v.size() && v[i] != ' ' && v[i] != '\t'; ++i) {
        if (v[i] == '\\')
          escape(w);
        else
          w += v[i];
      }
    }
    std::string u;
    for (std::size_t k = 0; k < w.size(); ++k) {
      u += w[k];
      if ((w[k] == '%' || w[k] == '$') && k + 1 < w.size() && w[k + 1] == w[k]) ++k;
    }
    words.push_back(u);
  }
  if (!words.empty()) {
    std::string& first = words.front();
    std::size_t p = first.find_first_not_of("-@:+!");
    first.erase(0, p == std::string::npos ? first.size() : p);
  }
  return words;
}

std::vector<std::string> SplitList(const std::string& v) {
  std::vector<std::string> r;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = v.find_first_of(" \t", i);
    if (j == std::string::npos) j = v.size();
    if (j > i) r.push_back(v.substr(i, j - i));
    i = j + 1;
  }
  return r;
}

std::string JoinList(const std::vector<std::string>& l) {
  std::string r;
  for (const std::string& s : l) {
    if (!IsServiceUnitName(s) && s.find_first_of(" \t\r\n") != std::string::npos)
      throw rtl::EArgumentException("Nombre de unidad no v\xE1lido: \"" + s + "\"");
    r += (r.empty() ? "" : " ") + s;
  }
  return r;
}

}  // namespace

std::string UnitFolder() {
  rtl::TMutexLock g(gFolderLock);
  return gFolder;
}

void SetUnitFolder(const std::string& Folder) {
  rtl::TMutexLock g(gFolderLock);
  gFolder = Folder;
}

bool IsServiceUnitName(const std::string& Name) {
  static constexpr std::string_view kSuffix = ".service";
  if (Name.size() <= kSuffix.size() || Name.size() > 255) return false;
  if (Name.compare(Name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  if (Name[0] == '.') return false;
  return std::all_of(Name.begin(), Name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr(":-_.@\\", c) != nullptr;
  });
}

std::string FormatUnitFile(const TUnitFile& Unit) {
  CheckName(Unit.Name);
  if (Unit.ExecStart.empty() || Unit.ExecStart[0].empty() || Unit.ExecStart[0][0] != '/')
    throw rtl::EArgumentException("El programa de la unidad debe ser una ruta absoluta");
  CheckLine("Description", Unit.Description);
  CheckLine("WorkingDirectory", Unit.WorkingDirectory);
  CheckLine("Type", Unit.Type);
  CheckLine("KillMode", Unit.KillMode);
  CheckLine("Restart", Unit.Restart);
  CheckLine("User", Unit.User);
  std::string exec;
  for (const std::string& w : Unit.ExecStart) {
    CheckLine("ExecStart", w);
    exec += (exec.empty() ? "" : " ") + ExecWord(w);
  }
  std::string t = "[Unit]\n";
  if (!Unit.Description.empty()) t += "Description=" + EscapePercent(Unit.Description) + "\n";
  if (!Unit.Dependencies.empty()) {
    const std::string deps = JoinList(Unit.Dependencies);
    t += "Requires=" + deps + "\nAfter=" + deps + "\n";
  }
  t += "\n[Service]\n";
  if (!Unit.Type.empty()) t += "Type=" + Unit.Type + "\n";
  t += "ExecStart=" + exec + "\n";
  if (!Unit.WorkingDirectory.empty()) t += "WorkingDirectory=" + EscapePercent(Unit.WorkingDirectory) + "\n";
  if (!Unit.User.empty()) t += "User=" + EscapePercent(Unit.User) + "\n";
  if (!Unit.KillMode.empty()) t += "KillMode=" + Unit.KillMode + "\n";
  if (!Unit.Restart.empty()) t += "Restart=" + Unit.Restart + "\n";
  if (!Unit.WantedBy.empty()) t += "\n[Install]\nWantedBy=" + JoinList(Unit.WantedBy) + "\n";
  return rtl::Cp1252ToUtf8(t);
}

TUnitFile ParseUnitFile(const std::string& Name, const std::string& Text) {
  TUnitFile u;
  u.Name = Name;
  const std::string text = rtl::Utf8ToCp1252(Text);
  std::string section;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    // A trailing backslash joins the next line.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\\') && at < text.size()) {
      if (line.back() == '\r') {
        line.pop_back();
        continue;
      }
      line.back() = ' ';
      nl = text.find('\n', at);
      line += text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    std::string t = rtl::Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      section = t;
      continue;
    }
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = rtl::Trim(t.substr(0, eq));
    const std::string value = rtl::Trim(t.substr(eq + 1));
    if (section == "[Unit]") {
      if (key == "Description") u.Description = UnescapePercent(value);
      if (key == "Requires") {
        if (value.empty()) u.Dependencies.clear();
        for (const std::string& d : SplitList(value))
          if (std::find(u.Dependencies.begin(), u.Dependencies.end(), d) == u.Dependencies.end())
            u.Dependencies.push_back(d);
      }
    } else if (section == "[Service]") {
      if (key == "ExecStart") {
        if (value.empty())
          u.ExecStart.clear();
        else
          u.ExecStart = SplitExec(value);
      } else if (key == "WorkingDirectory") {
        u.WorkingDirectory = UnescapePercent(value);
      } else if (key == "Type") {
        u.Type = value;
      } else if (key == "KillMode") {
        u.KillMode = value;
      } else if (key == "Restart") {
        u.Restart = value;
      } else if (key == "User") {
        u.User = UnescapePercent(value);
      }
    } else if (section == "[Install]" && key == "WantedBy") {
      for (const std::string& d : SplitList(value)) u.WantedBy.push_back(d);
    }
  }
  return u;
}

void WriteUnitFile(const std::string& Folder, const TUnitFile& Unit) {
  ReplaceFileBytes(Path(Folder, Unit.Name), FormatUnitFile(Unit), 0644);
}

bool RemoveUnitFile(const std::string& Folder, const std::string& Name) {
  CheckName(Name);
  const std::string path = rtl::Cp1252ToUtf8(Path(Folder, Name));
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  int err = errno;
  throw rtl::EOSError("No se pudo eliminar \"" + Path(Folder, Name) + "\": " + std::strerror(err),
                      static_cast<unsigned>(err));
}

std::vector<TUnitFile> ListUnitFiles(const std::string& Folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(rtl::Cp1252ToUtf8(Folder).c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = rtl::Utf8ToCp1252(e->d_name);
      if (IsServiceUnitName(n)) names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<TUnitFile> units;
  for (const std::string& n : names) {
    try {
      units.push_back(ParseUnitFile(n, ReadFileBytes(Path(Folder, n), kMaxUnitFile)));
    } catch (const rtl::Exception&) {
      // unreadable or not a regular file: skipped
    }
  }
  return units;
}

}  // namespace os
