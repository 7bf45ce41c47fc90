/*
 * Converts between numbers and text, maps case and collates Windows-1252 bytes, offers 1-based
 * string helpers, splits file names at either '/' or '\', checks files and directories, and
 * returns system error texts. Every integer conversion goes through a single ParseInt; float
 * parsing rewrites the input, with the format settings' decimal separator, into a plain text for
 * strtod. The upper and lower case tables are computed at compile time from UpperOf and LowerOf.
 * The collation keys are built once, on first use, and AnsiCompareText/AnsiCompareStr compare them
 * in passes from coarse to fine.
 */
#include "platform/rtl/SysUtils.h"

#include <locale.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

namespace rtl {

// ---- Integers ------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }

// Digits are prepended from the lowest nibble; the do-while yields "0" for zero. `digits` only
// pads and never truncates: IntToHex(255, 4) gives "00FF".
std::string IntToHex(uint64_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < digits) out.insert(0, digits - out.size(), '0');
  return out;
}

namespace {

// Parses a signed integer of `bits` bits (32 or 64). Hexadecimal texts may
// spell the two's complement of a negative value ("$FFFFFFFF" is -1).
bool ParseInt(std::string_view s, int bits, int64_t& out) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
    neg = s[i] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  // Bounds for 32 bits: umax 0xFFFFFFFF and smax 0x7FFFFFFF.
  const uint64_t umax = bits == 32 ? 0xFFFFFFFFull : std::numeric_limits<uint64_t>::max();
  const uint64_t smax = umax >> 1;
  uint64_t mag = 0;
  for (; i < s.size(); ++i) {
    unsigned char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // This is mag * base + d > umax rearranged so that nothing overflows. For 32 bits,
    // "4294967296" fails on its last digit, while "4294967295" passes here.
    if (mag > (umax - d) / base) return false;
    mag = mag * base + d;
  }
  if (neg) {
    // A negative value may reach smax + 1, so "-2147483648" fits 32 bits. Writing it as -(mag - 1)
    // - 1 avoids negating a magnitude that has no positive int64_t.
    if (mag > smax + 1) return false;
    out = mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
  } else if (mag <= smax) {
    out = static_cast<int64_t>(mag);
  } else if (base == 16) {
    // Only hexadecimal may exceed smax; "$FFFFFFFF" wraps to -1 in 32 bits, whereas decimal
    // 4294967295 is rejected.
    out = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(mag)))
                     : static_cast<int64_t>(mag);
  } else {
    return false;
  }
  return true;
}

[[noreturn]] void InvalidInteger(std::string_view s) {
  throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
}

}  // namespace

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!ParseInt(s, 32, v)) return false;
  // ParseInt has already limited the value to the 32-bit range, so this narrowing loses nothing.
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view s, int64_t& value) {
  return ParseInt(s, 64, value);
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) InvalidInteger(s);
  return v;
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) InvalidInteger(s);
  return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

// ---- Floating point ------------------------------------------------------

std::string FloatToStr(double value) { return FloatToStr(value, FormatSettings()); }

std::string FloatToStr(double value, const TFormatSettings& fs) { return FloatToGeneral(value, 15, fs); }

bool TryStrToFloat(std::string_view s, double& value) { return TryStrToFloat(s, value, FormatSettings()); }

bool TryStrToFloat(std::string_view s, double& value, const TFormatSettings& fs) {
  // Surrounding blanks are dropped first; an all-blank text fails.
  std::string t = Trim(s);
  if (t.empty()) return false;
  // Build a "C" text: sign, digits, '.', exponent; reject anything else.
  std::string c;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') c += t[i++];
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++digits;
  // Example: with ',' as DecimalSeparator, "1,5" becomes "1.5"; a '.' in the input then fails as
  // trailing text.
  if (i < t.size() && t[i] == fs.DecimalSeparator) {
    c += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) c += t[i++];
    size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++ed;
    // An 'e' must be followed by at least one digit, so "1e" and "1e+" fail.
    if (ed == 0) return false;
  }
  // Anything left over (a second separator, letters, "inf") fails; hexadecimal and named values
  // never reach strtod.
  if (i != t.size()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(c.c_str(), &end);
  if (end != c.c_str() + c.size()) return false;
  // Overflow to infinity fails; an underflow with ERANGE still returns strtod's tiny or zero
  // result.
  if (errno == ERANGE && std::isinf(v)) return false;
  value = v;
  return true;
}

double StrToFloat(std::string_view s) { return StrToFloat(s, FormatSettings()); }

double StrToFloat(std::string_view s, const TFormatSettings& fs) {
  double v;
  if (!TryStrToFloat(s, v, fs)) throw EConvertError("'" + std::string(s) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view s, double def, const TFormatSettings& fs) {
  double v;
  return TryStrToFloat(s, v, fs) ? v : def;
}

// ---- Text ----------------------------------------------------------------

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  // Only ASCII letters change; AnsiUpperCase also maps Windows-1252 letters.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

namespace {

constexpr unsigned char UpperOf(unsigned c) {
  // The only byte in this range left unmapped is 0xF7; four further pairs are listed below.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // š
    case 0x9C: return 0x8C;  // œ
    case 0x9E: return 0x8E;  // ž
    case 0xFF: return 0x9F;  // ÿ
    default: return static_cast<unsigned char>(c);
  }
}

constexpr unsigned char LowerOf(unsigned c) {
  // The mirror of UpperOf, leaving 0xD7 unmapped.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return static_cast<unsigned char>(c);
  }
}

template <unsigned char (*F)(unsigned)>
constexpr std::array<unsigned char, 256> MakeTable() {
  std::array<unsigned char, 256> t{};
  // Runs at compile time, so with constinit both tables exist before any static initialisation.
  for (unsigned c = 0; c < 256; ++c) t[c] = F(c);
  return t;
}

}  // namespace

constinit const std::array<unsigned char, 256> AnsiUpperTable = MakeTable<UpperOf>();
constinit const std::array<unsigned char, 256> AnsiLowerTable = MakeTable<LowerOf>();

std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiUpperChar(c);
  return r;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AnsiLowerChar(c);
  return r;
}

int CompareStr(std::string_view a, std::string_view b) {
  // Bytewise order, reduced to -1, 0 or 1.
  int r = a.compare(b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i], y = b[i];
    // Only ASCII letters are folded. When one text is a prefix of the other, the shorter sorts
    // first.
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A length mismatch answers without scanning.
bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

namespace {

// Collation keys per byte: primary (base letter), secondary (accent), tertiary (case).
struct Collation {
  std::array<uint16_t, 256> primary{};
  std::array<uint8_t, 256> secondary{};
  std::array<uint8_t, 256> tertiary{};
  Collation() {
    // Base letter of each Windows-1252 upper-case letter.
    auto base = [](unsigned char u) -> unsigned char {
      if (u >= 0xC0 && u <= 0xC5) return 'A';
      if (u == 0xC7) return 'C';
      if (u >= 0xC8 && u <= 0xCB) return 'E';
      if (u >= 0xCC && u <= 0xCF) return 'I';
      if (u == 0xD0) return 'D';
      if (u >= 0xD2 && u <= 0xD6) return 'O';
      if (u == 0xD8) return 'O';
      if (u >= 0xD9 && u <= 0xDC) return 'U';
      if (u == 0xDD || u == 0x9F) return 'Y';
      if (u == 0x8A) return 'S';
      if (u == 0x8E) return 'Z';
      return u;
    };
    for (int c = 0; c < 256; ++c) {
      // Keys are derived from the upper-case form, so both cases of a letter share the primary and
      // secondary keys.
      unsigned char u = static_cast<unsigned char>(AnsiUpperChar(static_cast<char>(c)));
      unsigned char b = base(u);
      if (u == 0xD1) {
        // 'N' * 4 is 312 and 'O' * 4 is 316, so 314 places Ñ after every N and before O.
        // Multiplying by 4 leaves room for such in-between keys.
        primary[c] = 'N' * 4 + 2;  // Ñ sorts after N
      } else if (u == 0x8C) {
        // 317 lies between O (316) and P (320).
        primary[c] = 'O' * 4 + 1;  // Œ after O
      } else {
        primary[c] = static_cast<uint16_t>(b * 4);
      }
      // The upper-case byte tells accented letters apart once the base letters tie, so A sorts
      // before À.
      secondary[c] = u;
      // A lower-case byte gets 0 and anything else 1, so "a" comes before "A".
      tertiary[c] = static_cast<unsigned char>(c) == u ? 1 : 0;  // lower case first
    }
  }
};

const Collation& Coll() {
  // Built once on the first call; C++ guarantees that a function-local static is initialised only
  // once.
  static const Collation c;
  return c;
}

template <class Table>
int ComparePass(std::string_view a, std::string_view b, const Table& t) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The key width comes from the table: 16 bits for primary keys, 8 for the others.
    auto x = t[static_cast<unsigned char>(a[i])], y = t[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

int AnsiCompareText(std::string_view a, std::string_view b) {
  const Collation& c = Coll();
  int r = ComparePass(a, b, c.primary);
  // Case is ignored: "a" and "A" tie on both passes.
  return r != 0 ? r : ComparePass(a, b, c.secondary);
}

int AnsiCompareStr(std::string_view a, std::string_view b) {
  int r = AnsiCompareText(a, b);
  if (r != 0) return r;
  r = ComparePass(a, b, Coll().tertiary);
  // The raw byte comparison last breaks any tie the three passes leave, so only identical texts
  // give 0.
  return r != 0 ? r : CompareStr(a, b);
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  // the passes weigh byte by byte and tell lengths apart: equal texts are of one length
  if (a.size() != b.size()) return false;
  return a == b || AnsiCompareText(a, b) == 0;
}
bool AnsiSameStr(std::string_view a, std::string_view b) { return a == b; }

std::string QuotedStr(std::string_view s) { return AnsiQuotedStr(s, '\''); }

std::string AnsiQuotedStr(std::string_view s, char quote) {
  std::string r;
  r.reserve(s.size() + 2);
  r += quote;
  for (char c : s) {
    r += c;
    // Each embedded quote is doubled: with '\'', the text it's gives 'it''s'.
    if (c == quote) r += quote;
  }
  r += quote;
  return r;
}

// Reads up to the closing quote, or to the end when it is missing, and advances s past what was
// read. A text that does not begin with the quote gives "" and leaves s unchanged.
std::string AnsiExtractQuotedStr(std::string_view& s, char quote) {
  if (s.empty() || s[0] != quote) return std::string();
  std::string r;
  size_t i = 1;
  while (i < s.size()) {
    if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        r += quote;
        i += 2;
        continue;
      }
      ++i;
      break;
    }
    r += s[i++];
  }
  s.remove_prefix(i);
  return r;
}

std::string AnsiDequotedStr(std::string_view s, char quote) {
  if (s.empty() || s[0] != quote) return std::string(s);
  std::string_view rest = s;
  return AnsiExtractQuotedStr(rest, quote);
}

std::string StringReplace(std::string_view s, std::string_view oldPattern, std::string_view newPattern,
                          TReplaceFlags flags) {
  // An empty pattern would match at every position, so the text comes back unchanged.
  if (oldPattern.empty()) return std::string(s);
  std::string hay, pat;
  std::string_view h = s, p = oldPattern;
  if (flags & rfIgnoreCase) {
    // AnsiUpperCase maps one byte to one byte, so positions in the upper-case copies are valid in
    // s and the original casing is kept outside the matches.
    hay = AnsiUpperCase(s);
    pat = AnsiUpperCase(oldPattern);
    h = hay;
    p = pat;
  }
  std::string out;
  size_t from = 0;
  while (true) {
    size_t at = h.find(p, from);
    if (at == std::string_view::npos) break;
    out.append(s.substr(from, at - from));
    out.append(newPattern);
    // The search restarts after the replaced part, so replacements never overlap: "aaa" with "aa"
    // replaced once gives one hit.
    from = at + p.size();
    if (!(flags & rfReplaceAll)) break;
  }
  out.append(s.substr(from));
  return out;
}

int Pos(std::string_view sub, std::string_view s) { return PosFrom(sub, s, 1); }

int PosFrom(std::string_view sub, std::string_view s, int offset) {
  // Positions are 1-based and 0 means not found; an offset past the end gives 0.
  if (sub.empty() || offset < 1 || static_cast<size_t>(offset) > s.size()) return 0;
  size_t at = s.find(sub, offset - 1);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string Copy(std::string_view s, int index, int count) {
  if (index < 1) index = 1;
  // An index below 1 is treated as 1; substr trims a count that runs past the end: Copy("abcdef",
  // 3, 2) is "cd", and Copy("abc", 2, 99) is "bc".
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return std::string();
  return std::string(s.substr(index - 1, count));
}

std::string Copy(std::string_view s, int index) { return Copy(s, index, std::numeric_limits<int>::max()); }

void Delete(std::string& s, int index, int count) {
  if (index < 1 || count <= 0 || static_cast<size_t>(index) > s.size()) return;
  // erase trims a count that runs past the end.
  s.erase(index - 1, count);
}

void Insert(std::string_view sub, std::string& s, int index) {
  if (index < 1) index = 1;
  // An index past the end appends.
  size_t at = std::min(static_cast<size_t>(index - 1), s.size());
  s.insert(at, sub);
}

std::string StringOfChar(char c, int count) { return count > 0 ? std::string(count, c) : std::string(); }

// ---- File names ----------------------------------------------------------

namespace {
bool IsDelim(char c) { return c == '/' || c == '\\'; }
// Both '/' and '\' count as delimiters, whatever the platform.
size_t LastDelim(std::string_view s) {
  for (size_t i = s.size(); i > 0; --i)
    if (IsDelim(s[i - 1])) return i - 1;
  return std::string_view::npos;
}
}  // namespace

std::string IncludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  // An empty path becomes a bare PathDelim.
  if (r.empty() || !IsDelim(r.back())) r += PathDelim;
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  if (!r.empty() && IsDelim(r.back())) r.pop_back();
  return r;
}

std::string ExtractFilePath(std::string_view fileName) {
  size_t p = LastDelim(fileName);
  // The delimiter is kept: "/a/b.txt" gives "/a/".
  return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t p = LastDelim(fileName);
  if (p == std::string_view::npos) return std::string();
  // A name directly under the root keeps the root: "/a" gives "/", and "/a/b" gives "/a".
  if (p == 0) return std::string(fileName.substr(0, 1));
  return std::string(fileName.substr(0, p));
}

std::string ExtractFileName(std::string_view fileName) {
  size_t p = LastDelim(fileName);
  return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
  for (size_t i = fileName.size(); i > 0; --i) {
    char c = fileName[i - 1];
    // The scan stops at a delimiter, so a dot in a directory name is ignored: "d.x/f" has no
    // extension.
    if (IsDelim(c)) break;
    if (c == '.') return std::string(fileName.substr(i - 1));
  }
  return std::string();
}

std::string ChangeFileExt(std::string_view fileName, std::string_view ext) {
  std::string old = ExtractFileExt(fileName);
  // "a.txt" with ".bak" gives "a.bak"; a name without an extension just gets ext appended.
  return std::string(fileName.substr(0, fileName.size() - old.size())) + std::string(ext);
}

std::string ToUnixPath(std::string_view path) {
  std::string r(path);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

bool FileExists(const std::string& fileName) {
  struct stat st;
  // Any existing non-directory counts, special files included.
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
  struct stat st;
  return ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string SysErrorMessage(int errorCode) {
  std::string text;
  // The texts' language and character set from the environment's locale.
  if (locale_t user = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
    // Error texts follow the language and character set of the user's locale; the locale is freed
    // right after the text is copied.
    text = ::strerror_l(errorCode, user);
    ::freelocale(user);
  } else {
    char buffer[256];
    // The GNU strerror_r returns a pointer to the text, which may be a static string instead of
    // buffer.
    text = ::strerror_r(errorCode, buffer, sizeof buffer);  // the GNU form
  }
  // A UTF-8 text is converted to Windows-1252, matching the character set the rest of this code
  // uses.
  return IsUtf8(text) ? Utf8ToCp1252(text) : text;
}

}  // namespace rtl
