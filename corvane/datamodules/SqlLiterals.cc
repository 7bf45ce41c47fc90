/*
 * Checks the names configured text may use and turns configured value lists into typed variants.
 * ParseInsertLists splits both lists at commas outside quotes and checks each column with
 * IsIdentifier. Each value is tried as NULL, a quoted text, an N-prefixed text, a number and then
 * an ODBC date escape, in that order, and the first form that matches decides the variant's type.
 * Any failure throws EDataModuleError naming the offending item.
 */
#include "corvane/datamodules/SqlLiterals.h"

#include <cctype>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The cast to unsigned char keeps bytes above 0x7F from reaching isalpha/isalnum as negative
// values.
bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// Splits at commas outside single-quoted texts. A quote left open is kept in
// the last item, which then fails as a literal.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  std::string cur;
  bool quoted = false;
  for (char c : text) {
    // Every quote flips the state, so a doubled quote inside a text flips twice and the text stays
    // quoted: "'it''s', 3" splits into "'it''s'" and "3".
    if (c == '\'') quoted = !quoted;
    if (c == ',' && !quoted) {
      items.push_back(rtl::Trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last item is always pushed, so "" yields one empty item and "a," ends in an empty item;
  // either then fails as a name or literal.
  items.push_back(rtl::Trim(cur));
  return items;
}

// The text of a quoted literal starting at text[0] == '\'' and running to the
// end of `text`; false when it is not exactly one such literal.
bool UnquoteWhole(std::string_view text, std::string& out) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return false;
  out.clear();
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == '\'') {
      // The i + 2 bound keeps the closing quote from pairing with the one before it: "'''" fails,
      // while "''''" gives one quote.
      if (i + 2 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      return false;  // a lone quote ends the literal before the end
    }
    out += text[i];
  }
  return true;
}

// Accepts an optional sign, digits, an optional fraction and an optional exponent, and the scan
// must consume the whole text. "5." and ".5" pass; ".", "-" and "1e" fail.
bool ParseNumber(std::string_view t, rtl::Variant& v) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  size_t intStart = i;
  while (i < t.size() && Digit(t[i])) ++i;
  bool hasInt = i > intStart;
  bool integral = true;
  if (i < t.size() && t[i] == '.') {
    integral = false;
    ++i;
    size_t fracStart = i;
    while (i < t.size() && Digit(t[i])) ++i;
    if (!hasInt && i == fracStart) return false;
  } else if (!hasInt) {
    return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    integral = false;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    size_t expStart = i;
    while (i < t.size() && Digit(t[i])) ++i;
    if (i == expStart) return false;
  }
  if (i != t.size()) return false;
  std::string s(t[0] == '+' ? t.substr(1) : t);
  // An integral text that TryStrToInt64 rejects falls through and is retried as a double.
  if (integral) {
    int64_t n = 0;
    if (rtl::TryStrToInt64(s, n)) {
      v = rtl::Variant(static_cast<long long>(n));
      return true;
    }
  }
  double d = 0;
  rtl::TFormatSettings fs;
  // The separator is set to '.' to agree with the scan above, which accepts only '.'.
  fs.DecimalSeparator = '.';
  if (!rtl::TryStrToFloat(s, d, fs)) return false;
  v = rtl::Variant(d);
  return true;
}

// Fixed-width decimal digits at text[at..at+n).
bool Digits(std::string_view t, size_t at, size_t n, int& value) {
  // Checking the bound first rejects a short text before any character is read.
  if (at + n > t.size()) return false;
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!Digit(t[i])) return false;
    value = value * 10 + (t[i] - '0');
  }
  return true;
}

bool ParseDate(std::string_view t, rtl::TDateTime& d) {
  int y, m, dd;
  // Only the exact shape yyyy-mm-dd passes here; whether the date exists on the calendar is left
  // to TryEncodeDate.
  return t.size() == 10 && Digits(t, 0, 4, y) && t[4] == '-' && Digits(t, 5, 2, m) && t[7] == '-' &&
         Digits(t, 8, 2, dd) && rtl::TryEncodeDate(y, m, dd, d);
}

bool ParseTime(std::string_view t, rtl::TDateTime& d) {
  int h, n, s, ms = 0;
  if (t.size() < 8 || !Digits(t, 0, 2, h) || t[2] != ':' || !Digits(t, 3, 2, n) || t[5] != ':' ||
      !Digits(t, 6, 2, s))
    return false;
  // A fraction of one to three digits is padded on the right to milliseconds: ".5" gives 500 and
  // ".05" gives 50. A bare "." or four or more digits fail.
  if (t.size() > 8) {
    if (t[8] != '.' || t.size() == 9 || t.size() > 12) return false;
    std::string frac(t.substr(9));
    frac.resize(3, '0');
    if (!Digits(frac, 0, 3, ms)) return false;
  }
  return rtl::TryEncodeTime(h, n, s, ms, d);
}

// {d '...'}, {ts '...'}, {t '...'}.
bool ParseEscape(std::string_view t, rtl::Variant& v) {
  if (t.size() < 4 || t.front() != '{' || t.back() != '}') return false;
  // The braces and the blanks just inside them are dropped. The kind is the word before the first
  // blank or tab, compared in lower case, and the rest must be exactly one quoted literal.
  std::string inner = rtl::Trim(t.substr(1, t.size() - 2));
  size_t sp = inner.find_first_of(" \t");
  if (sp == std::string::npos) return false;
  std::string kind = rtl::LowerCase(inner.substr(0, sp));
  std::string text;
  if (!UnquoteWhole(rtl::Trim(std::string_view(inner).substr(sp)), text)) return false;
  rtl::TDateTime d, tm;
  if (kind == "d") {
    if (!ParseDate(text, d)) return false;
  } else if (kind == "t") {
    if (!ParseTime(text, d)) return false;
  } else if (kind == "ts") {
    // A timestamp needs the date in its first ten characters, one space at index 10, and a time
    // from index 11 on.
    if (text.size() < 19 || text[10] != ' ' || !ParseDate(std::string_view(text).substr(0, 10), d) ||
        !ParseTime(std::string_view(text).substr(11), tm))
      return false;
    // The date's and the time's encoded values are summed into one date-time.
    d = d.Value + tm.Value;
  } else {
    return false;
  }
  v = rtl::Variant(d);
  return true;
}

bool ParseLiteral(const std::string& item, rtl::Variant& v) {
  std::string text;
  // NULL is tested first and in any case, so a quoted 'NULL' still reaches the text branch as
  // text.
  if (rtl::SameText(item, "NULL")) {
    v = rtl::Variant::Null();
    return true;
  }
  if (UnquoteWhole(item, text)) {
    v = rtl::Variant(text);
    return true;
  }
  // An N or n prefix is dropped, and the value becomes the same text variant as an unprefixed
  // literal.
  if (item.size() > 1 && (item[0] == 'N' || item[0] == 'n') && UnquoteWhole(std::string_view(item).substr(1), text)) {
    v = rtl::Variant(text);
    return true;
  }
  return ParseNumber(item, v) || ParseEscape(item, v);
}

}  // namespace

bool IsIdentifier(std::string_view Text) {
  if (Text.empty() || !IdentStart(Text[0])) return false;
  for (char c : Text)
    if (!IdentChar(c)) return false;
  return true;
}

// The name splits only at its first dot, so "a.b.c" fails because "b.c" is no identifier, and ".t"
// or "s." fail on their empty part.
bool IsQualifiedName(std::string_view Text) {
  size_t dot = Text.find('.');
  if (dot == std::string_view::npos) return IsIdentifier(Text);
  return IsIdentifier(Text.substr(0, dot)) && IsIdentifier(Text.substr(dot + 1));
}

bool IsLocalTableName(std::string_view Text) {
  const size_t dot = Text.find('.');
  if (dot == std::string_view::npos) return IsIdentifier(Text);
  const std::string ext(Text.substr(dot));
  // The extension runs from the first dot to the end, so "t.db.x" fails.
  return IsIdentifier(Text.substr(0, dot)) && (rtl::SameText(ext, ".db") || rtl::SameText(ext, ".dbf"));
}

TInsertValues ParseInsertLists(const std::string& Fields, const std::string& Values) {
  TInsertValues r;
  // Fields is checked for emptiness on its own; an empty Values text instead splits into one empty
  // item that fails as a literal.
  if (rtl::Trim(Fields).empty()) throw EDataModuleError("cargarRegistros: the list of campos is empty");
  for (const std::string& f : SplitList(Fields)) {
    if (!IsIdentifier(f)) throw EDataModuleError("cargarRegistros: campos item \"" + f + "\" is not a column name");
    r.Fields.push_back(f);
  }
  for (const std::string& item : SplitList(Values)) {
    rtl::Variant v;
    if (!ParseLiteral(item, v)) throw EDataModuleError("cargarRegistros: value \"" + item + "\" is not an SQL literal");
    r.Values.push_back(std::move(v));
  }
  // Counts are compared only after every item has parsed, so a bad item is reported before any
  // length mismatch.
  if (r.Values.size() != r.Fields.size())
    throw EDataModuleError("cargarRegistros: " + std::to_string(r.Fields.size()) + " campos but " +
                           std::to_string(r.Values.size()) + " values");
  return r;
}

}  // namespace corvane
