#include "platform/os/IniFiles.h"

#include <vector>

#include "platform/os/FileIO.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

// Longest line taken from the file; the rest of a longer line is ignored.
constexpr std::size_t kMaxLinea = 4096;
// Largest INI file read.
constexpr std::size_t kMaxArchivo = 16u << 20;

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

// The file's bytes; false when it does not exist.
bool ReadIfExists(const std::string& fileName, std::string& bytes) {
  try {
    bytes = ReadFileBytes(fileName, kMaxArchivo);
    return true;
  } catch (const rtl::EFOpenError&) {
    return false;
  }
}

// The file as lines without their ends, remembering the line end it uses.
struct TLineas {
  std::vector<std::string> Lineas;
  std::string Fin = "\r\n";
  std::string Bom;  // a UTF-8 byte-order mark the file began with, kept on rewrite

  explicit TLineas(const std::string& bytes) {
    std::size_t at = 0;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      at = 3;
      Bom = bytes.substr(0, 3);
    }
    std::size_t first = bytes.find('\n');
    if (first != std::string::npos && (first == 0 || bytes[first - 1] != '\r')) Fin = "\n";
    while (at < bytes.size()) {
      std::size_t nl = bytes.find('\n', at);
      std::size_t end = nl == std::string::npos ? bytes.size() : nl;
      std::size_t stop = end > at && bytes[end - 1] == '\r' ? end - 1 : end;
      Lineas.push_back(bytes.substr(at, stop - at));
      at = nl == std::string::npos ? bytes.size() : nl + 1;
    }
  }

  std::string Bytes() const {
    std::string out = Bom;
    for (const std::string& l : Lineas) out += l + Fin;
    return out;
  }
};

// What one line of an INI file is.
struct TLinea {
  enum { Otra, Seccion, Clave } Tipo = Otra;
  std::string Nombre;  // section or key name, trimmed
  std::string Valor;   // a key's value, trimmed and unquoted
};

TLinea Analizar(std::string_view line) {
  TLinea r;
  if (line.size() > kMaxLinea) line = line.substr(0, kMaxLinea);
  std::string t = rtl::Trim(line);
  if (t.empty() || t[0] == ';') return r;
  if (t[0] == '[') {
    std::size_t close = t.find(']');
    r.Tipo = TLinea::Seccion;
    r.Nombre = rtl::Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return r;
  }
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return r;
  r.Tipo = TLinea::Clave;
  r.Nombre = rtl::Trim(t.substr(0, eq));
  r.Valor = Unquote(rtl::Trim(t.substr(eq + 1)));
  return r;
}

void CheckName(const std::string& name, bool isSection) {
  const std::string t = rtl::Trim(name);
  bool bad = t.empty() || t.find_first_of("\r\n") != std::string::npos ||
             (isSection ? t.find(']') != std::string::npos : t.find('=') != std::string::npos || t[0] == ';' || t[0] == '[');
  if (bad) throw rtl::EArgumentException("Nombre no v\xE1lido en un archivo INI: \"" + name + "\"");
}

// The value as a line holds it: quoted when the read would otherwise trim
// blanks or take a pair of quotes away.
std::string QuoteValue(const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos)
    throw rtl::EArgumentException("Un valor de un archivo INI no puede tener saltos de l\xEDnea");
  bool quote = value != rtl::Trim(value) ||
               (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front());
  return quote ? "\"" + value + "\"" : value;
}

}  // namespace

bool TIniFile::Find(const std::string& Section, const std::string& Ident, std::string& Value) const {
  std::string bytes;
  if (!ReadIfExists(FFileName, bytes)) return false;
  const std::string section = rtl::Trim(Section);
  const std::string ident = rtl::Trim(Ident);
  bool inSection = false;
  for (const std::string& line : TLineas(bytes).Lineas) {
    TLinea l = Analizar(line);
    if (l.Tipo == TLinea::Seccion) {
      inSection = rtl::SameText(l.Nombre, section);
    } else if (inSection && l.Tipo == TLinea::Clave && rtl::SameText(l.Nombre, ident)) {
      Value = l.Valor;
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
  if (!Find(Section, Ident, v) || v.empty()) return Default;
  return rtl::StrToIntDef(v, Default);
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  std::string v;
  return Find(Section, Ident, v);
}

namespace {

// The lines of every section named `section`: [header, end) pairs in file order.
std::vector<std::pair<std::size_t, std::size_t>> Sections(const TLineas& f, const std::string& section) {
  std::vector<std::pair<std::size_t, std::size_t>> r;
  bool in = false;
  for (std::size_t i = 0; i < f.Lineas.size(); ++i) {
    TLinea l = Analizar(f.Lineas[i]);
    if (l.Tipo != TLinea::Seccion) continue;
    if (in) r.back().second = i;
    in = rtl::SameText(l.Nombre, section);
    if (in) r.push_back({i, f.Lineas.size()});
  }
  return r;
}

// The line of the first key `ident` in those sections; npos when none.
std::size_t KeyLine(const TLineas& f, const std::vector<std::pair<std::size_t, std::size_t>>& sections,
                    const std::string& ident) {
  for (const auto& [head, end] : sections)
    for (std::size_t i = head + 1; i < end; ++i) {
      TLinea l = Analizar(f.Lineas[i]);
      if (l.Tipo == TLinea::Clave && rtl::SameText(l.Nombre, ident)) return i;
    }
  return std::string::npos;
}

TLineas Load(const std::string& fileName) {
  std::string bytes;
  ReadIfExists(fileName, bytes);
  return TLineas(bytes);
}

}  // namespace

void TIniFile::WriteString(const std::string& Section, const std::string& Ident, const std::string& Value) {
  CheckName(Section, true);
  CheckName(Ident, false);
  const std::string line = rtl::Trim(Ident) + "=" + QuoteValue(Value);
  if (line.size() > kMaxLinea) throw rtl::EArgumentException("L\xEDnea demasiado larga para un archivo INI");
  TLineas f = Load(FFileName);
  const auto sections = Sections(f, rtl::Trim(Section));
  std::size_t at = KeyLine(f, sections, rtl::Trim(Ident));
  if (at != std::string::npos) {
    // The key keeps its spelling; only the value changes.
    const std::string& old = f.Lineas[at];
    f.Lineas[at] = rtl::Trim(old.substr(0, old.find('='))) + "=" + QuoteValue(Value);
  } else if (!sections.empty()) {
    // After the section's last line that is not blank.
    auto [head, end] = sections.front();
    std::size_t pos = head + 1;
    for (std::size_t i = head + 1; i < end; ++i)
      if (!rtl::Trim(f.Lineas[i]).empty()) pos = i + 1;
    f.Lineas.insert(f.Lineas.begin() + static_cast<std::ptrdiff_t>(pos), line);
  } else {
    if (!f.Lineas.empty() && !rtl::Trim(f.Lineas.back()).empty()) f.Lineas.emplace_back();
    f.Lineas.push_back("[" + rtl::Trim(Section) + "]");
    f.Lineas.push_back(line);
  }
  ReplaceFileBytes(FFileName, f.Bytes());
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  WriteString(Section, Ident, rtl::IntToStr(Value));
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  TLineas f = Load(FFileName);
  std::size_t at = KeyLine(f, Sections(f, rtl::Trim(Section)), rtl::Trim(Ident));
  if (at == std::string::npos) return;
  f.Lineas.erase(f.Lineas.begin() + static_cast<std::ptrdiff_t>(at));
  ReplaceFileBytes(FFileName, f.Bytes());
}

void TIniFile::EraseSection(const std::string& Section) {
  TLineas f = Load(FFileName);
  const auto sections = Sections(f, rtl::Trim(Section));
  if (sections.empty()) return;
  for (auto it = sections.rbegin(); it != sections.rend(); ++it)
    f.Lineas.erase(f.Lineas.begin() + static_cast<std::ptrdiff_t>(it->first),
                   f.Lineas.begin() + static_cast<std::ptrdiff_t>(it->second));
  ReplaceFileBytes(FFileName, f.Bytes());
}

}  // namespace os
