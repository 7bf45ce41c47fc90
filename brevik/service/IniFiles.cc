/*
 * Looks up one key by scanning the file line by line on every call. ReadString, ReadInteger and
 * ValueExists all go through Find, which opens the file afresh, tracks whether the current line
 * lies inside the wanted section and stops at the first matching key. Nothing is cached between
 * calls; the only state is the file name.
 */
#include "brevik/service/IniFiles.h"

#include <fstream>

#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// Longest line taken from the file; the rest of a longer line is ignored.
constexpr std::size_t kMaxLinea = 4096;

// Strips one matching pair only: "abc" and 'abc' give abc, while "abc' and a lone quote (size 1)
// come back unchanged.
std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// Ends at the first matching key, or when the file is over. A section that appears twice is
// searched in both places, because inSection is set again at every header.
bool TIniFile::Find(const std::string& Section, const std::string& Ident, std::string& Value) const {
  std::ifstream in(FFileName, std::ios::binary);
  if (!in) return false;
  const std::string section = rtl::Trim(Section);
  const std::string ident = rtl::Trim(Ident);
  bool inSection = false;
  bool first = true;
  std::string line;
  while (std::getline(in, line)) {
    // A line cut here can still match on its first part.
    if (line.size() > kMaxLinea) line.resize(kMaxLinea);
    // A UTF-8 byte order mark is dropped from the first line only, so the first header or key
    // still matches.
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    std::string t = rtl::Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t[0] == '[') {
      std::size_t close = t.find(']');
      // A header with no closing bracket takes the rest of the line as its name.
      std::string name = rtl::Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = rtl::SameText(name, section);
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (rtl::SameText(rtl::Trim(t.substr(0, eq)), ident)) {
      Value = Unquote(rtl::Trim(t.substr(eq + 1)));
      return true;
    }
  }
  return false;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  std::string v;
  return Find(Section, Ident, v) ? v : Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, int32_t Default) const {
  std::string v;
  // An empty value counts as missing, so "Key=" gives Default without trying a conversion.
  if (!Find(Section, Ident, v) || v.empty()) return Default;
  return rtl::StrToIntDef(v, Default);
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  std::string v;
  return Find(Section, Ident, v);
}

}  // namespace brevik
