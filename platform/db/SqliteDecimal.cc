/*
 * Parses, rounds and orders decimal numbers written as text, and finds which column each "?"
 * marker of an INSERT, REPLACE or UPDATE statement writes. ParseDecimal turns text into a
 * TDecimal. RoundedDecimalText rounds that value, CompareValues orders it, and
 * CompareDecimalTexts, the collation's comparison, builds on both. ExactDecimalScale recognises
 * the exact column form by its declared type. WrittenColumns tokenizes a statement with Tokenize
 * and passes the tokens to TWriteReader, which fills a TWrittenColumns with one entry per marker
 * in writing order.
 */
#include "platform/db/SqliteDecimal.h"

#include <algorithm>
#include <cstring>

namespace db {

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case-insensitive for ASCII letters only; bytes from 0x80 up must match exactly.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A decimal number as 0.Digits x 10^Exp: Digits without leading or trailing
// zeros, empty for zero (which is never negative). Places: the decimals the
// text showed, its exponent applied.
struct TDecimal {
  // For "-12.340e1": Neg true, Digits "1234", Exp 3 (0.1234 x 10^3 = 123.4), Places 2.
  bool Neg = false;
  std::string Digits;
  long Exp = 0;
  long Places = 0;
};

// Exponents of up to nine digits are read, so the exponent stays below 10^9; a longer one makes
// the text no number.
constexpr long kMaxExponentDigits = 9;

// Accepts blanks around the number, an optional sign, digits with at most one point (".5" and "5."
// both count) and an optional exponent with at least one digit; anything left over gives false. d
// is replaced only when the result is true.
bool ParseDecimal(std::string_view t, TDecimal& d) {
  size_t i = 0, n = t.size();
  while (i < n && IsBlank(t[i])) ++i;
  while (n > i && IsBlank(t[n - 1])) --n;
  bool neg = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  std::string all;
  long pointAt = -1;
  for (; i < n && (IsDigit(t[i]) || t[i] == '.'); ++i) {
    if (t[i] != '.') {
      all += t[i];
    } else if (pointAt >= 0) {
      return false;
    } else {
      pointAt = static_cast<long>(all.size());
    }
  }
  if (all.empty()) return false;
  // Without a point, every digit stands before it.
  if (pointAt < 0) pointAt = static_cast<long>(all.size());
  long exp10 = 0;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool expNeg = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) expNeg = t[i++] == '-';
    const size_t from = i;
    for (; i < n && IsDigit(t[i]); ++i) {
      if (i - from >= kMaxExponentDigits) return false;
      exp10 = exp10 * 10 + (t[i] - '0');
    }
    if (i == from) return false;
    if (expNeg) exp10 = -exp10;
  }
  if (i != n) return false;
  const size_t lead = all.find_first_not_of('0');
  d = TDecimal{};
  // Places is the digits after the point less the exponent, never below 0: "1.50" gives 2, "1.5e1"
  // gives 0, "150e-3" gives 3.
  d.Places = std::max(0L, static_cast<long>(all.size()) - pointAt - exp10);
  // All zeros: Digits stays empty and Neg false, so "-0.00" is zero, not negative, though Places
  // is kept.
  if (lead == std::string::npos) return true;
  const size_t trail = all.find_last_not_of('0');
  d.Neg = neg;
  d.Digits = all.substr(lead, trail - lead + 1);
  // Exp puts the point before the first significant digit: "0.05" has all "005", pointAt 1 and
  // lead 2, so Exp is -1 (0.5 x 10^-1).
  d.Exp = pointAt - static_cast<long>(lead) + exp10;
  return true;
}

int Sign(const TDecimal& d) {
  return d.Digits.empty() ? 0 : d.Neg ? -1 : 1;
}

int CompareValues(const TDecimal& x, const TDecimal& y) {
  const int sx = Sign(x), sy = Sign(y);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  // With equal signs, the larger exponent is the larger magnitude because Digits never starts with
  // 0. With equal exponents a string compare works because Digits has no trailing zeros: "12"
  // (0.12) sorts before "123" (0.123).
  int magnitude = x.Exp != y.Exp ? (x.Exp < y.Exp ? -1 : 1) : x.Digits.compare(y.Digits);
  magnitude = magnitude < 0 ? -1 : magnitude > 0 ? 1 : 0;
  return sx < 0 ? -magnitude : magnitude;
}

// RoundedDecimalText refuses a value whose kept digits, counted in units of 10^-scale, would
// exceed this.
constexpr long kMaxRoundedDigits = 1000;

// ---------------------------------------------------------------- statements

enum class TTok { Word, Quoted, Str, Num, Param, Other };
struct TToken {
  TTok Kind;
  std::string Text;  // a quoted name without its quotes
};

// The tokens of `s`; false when it holds a numbered or named marker, whose
// order of binding is not the order of writing.
bool Tokenize(std::string_view s, std::vector<TToken>& out) {
  // Letters, digits, "_", "$" and every byte from 0x80 up make words.
  auto wordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // An unclosed block comment runs to the end of the text.
      const size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // Brackets close with "]" and have no doubling; the other quotes read a doubled quote as one
      // quote character. Only single quotes give a string; the others give a quoted name.
      const char close = c == '[' ? ']' : c;
      std::string text;
      size_t j = i + 1;
      for (; j < s.size(); ++j) {
        if (s[j] != close) {
          text += s[j];
        } else if (close != ']' && j + 1 < s.size() && s[j + 1] == close) {
          text += s[j++];
        } else {
          break;
        }
      }
      out.push_back({c == '\'' ? TTok::Str : TTok::Quoted, std::move(text)});
      // An unclosed quote takes the rest of the text, and i then passes the size, ending the loop.
      i = j + 1;
    } else if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]))) {
      // A number runs over word characters and points, and over a sign right after "e" or "E", so
      // "1.5e-3" and "0x1F" are each one token.
      size_t j = i;
      while (j < s.size() && (wordChar(s[j]) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      out.push_back({TTok::Num, std::string(s.substr(i, j - i))});
      i = j;
    } else if (c == '?') {
      // "?NNN" is a numbered marker, so the whole statement is given up.
      if (i + 1 < s.size() && IsDigit(s[i + 1])) return false;
      out.push_back({TTok::Param, "?"});
      ++i;
    } else if ((c == ':' || c == '@' || c == '$') && i + 1 < s.size() && wordChar(s[i + 1])) {
      // ":name", "@name" and "$name" are named markers.
      return false;
    } else if (wordChar(c)) {
      size_t j = i;
      while (j < s.size() && wordChar(s[j])) ++j;
      out.push_back({TTok::Word, std::string(s.substr(i, j - i))});
      i = j;
    } else {
      // Two-character operators stay whole, so "<=" never reads as "<" then "="; anything else is
      // one character.
      static const char* const kPairs[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>"};
      size_t len = 1;
      for (const char* p : kPairs)
        if (s.compare(i, 2, p) == 0) len = 2;
      out.push_back({TTok::Other, std::string(s.substr(i, len))});
      i += len;
    }
  }
  return true;
}

// Reads from a token list which table an INSERT, REPLACE or UPDATE writes and which column each
// marker feeds, writing into the TWrittenColumns it is given. Both references must outlive it, and
// Read is the entry point.
class TWriteReader {
 public:
  TWriteReader(const std::vector<TToken>& t, TWrittenColumns& out) : t_(t), out_(out) {
    // For each token, markerAt_ holds how many markers come before it, so a Param token's entry is
    // its zero-based marker number.
    size_t marker = 0;
    for (const auto& tok : t_) {
      markerAt_.push_back(marker);
      if (tok.Kind == TTok::Param) ++marker;
    }
    markers_ = marker;
  }

  void Read() {
    if (Word(0, "insert") || Word(0, "replace")) {
      ReadInsert();
    } else if (Word(0, "update")) {
      ReadUpdate();
    }
    // A statement that is not understood leaves Table empty, and then all of out_ is cleared,
    // Columns included.
    if (out_.Table.empty()) out_ = TWrittenColumns{};
  }

 private:
  bool Word(size_t i, const char* w) const {
    return i < t_.size() && t_[i].Kind == TTok::Word && SameWord(t_[i].Text, w);
  }
  bool Punct(size_t i, const char* p) const {
    return i < t_.size() && t_[i].Kind == TTok::Other && t_[i].Text == p;
  }
  bool Name(size_t i) const {
    return i < t_.size() && (t_[i].Kind == TTok::Word || t_[i].Kind == TTok::Quoted);
  }

  // "[schema.]table [as alias]" from i; false when there is none.
  bool ReadTable(size_t& i) {
    if (!Name(i)) return false;
    std::string first = t_[i++].Text;
    if (Punct(i, ".") && Name(i + 1)) {
      out_.Schema = std::move(first);
      out_.Table = t_[i + 1].Text;
      i += 2;
    } else {
      out_.Table = std::move(first);
    }
    // An alias is skipped as "as" plus one name. An alias without "as" stays in place, and the
    // following check for "(" or "set" then fails.
    if (Word(i, "as")) i += 2;
    return true;
  }

  // Every marker of the statement starts with no column, including markers after the part read,
  // such as those in a WHERE.
  void Start() { out_.Columns.assign(markers_, ""); }

  // The marker that is the whole of tokens [b, e) gets `column`.
  void Assign(size_t b, size_t e, const std::string& column) {
    // Only a marker that is the whole item counts: in "(?, ? + 1)" the second stays "".
    if (e == b + 1 && t_[b].Kind == TTok::Param) out_.Columns[markerAt_[b]] = column;
  }

  // Items separated by "," from i, ending at a ")" that closes the list (i
  // then after it), at one of `stops` outside parentheses, or at ";" or the
  // end. Each item's token range goes to `item` with its position.
  template <class F>
  void Items(size_t& i, bool closedByParen, std::initializer_list<const char*> stops, F item) {
    // depth counts open parentheses, so commas inside "coalesce(?, 0)" do not split items; k is
    // the item's position.
    size_t depth = 0, begin = i, k = 0;
    for (; i < t_.size(); ++i) {
      if (Punct(i, "(")) {
        ++depth;
      } else if (Punct(i, ")")) {
        if (depth == 0) {
          if (closedByParen) item(begin, i, k), ++i;
          return;
        }
        --depth;
      } else if (depth == 0 && Punct(i, ",")) {
        item(begin, i, k++);
        begin = i + 1;
      } else if (depth == 0 && Punct(i, ";")) {
        break;
      } else if (depth == 0 && !closedByParen) {
        bool stop = false;
        for (const char* w : stops) stop = stop || Word(i, w);
        if (stop) break;
      }
    }
    // An open list cut off by ";", a stop word or the end still reports its last item; a
    // parenthesized list that never closes reports none.
    if (!closedByParen) item(begin, i, k);
  }

  void ReadInsert() {
    size_t i = 1;
    // Skips "or" and the conflict word after it, as in "insert or replace into".
    if (Word(i, "or")) i += 2;
    if (!Word(i, "into")) return;
    ++i;
    if (!ReadTable(i) || !Punct(i, "(")) return Clear();
    ++i;
    std::vector<std::string> columns;
    bool plain = true;
    Items(i, true, {}, [&](size_t b, size_t e, size_t) {
      // The column list must hold plain names only; any expression there makes the statement not
      // understood.
      plain = plain && e == b + 1 && Name(b);
      if (plain) columns.push_back(t_[b].Text);
    });
    if (!plain) return Clear();
    Start();
    auto toColumn = [&](size_t b, size_t e, size_t k) {
      // Items beyond the column list get no column.
      if (k < columns.size()) Assign(b, e, columns[k]);
    };
    if (Word(i, "values")) {
      ++i;
      // Each VALUES row maps its k-th item to the k-th column, so the markers of "(?, ?), (?, ?)"
      // get a, b, a, b.
      while (Punct(i, "(")) {
        ++i;
        Items(i, true, {}, toColumn);
        if (!Punct(i, ",")) break;
        ++i;
      }
    } else if (Word(i, "select")) {
      ++i;
      // After select, the items end at the first of these words outside parentheses.
      if (Word(i, "distinct") || Word(i, "all")) ++i;
      Items(i, false,
            {"from", "where", "group", "having", "order", "limit", "union", "except", "intersect", "window"},
            toColumn);
    }
  }

  void ReadUpdate() {
    size_t i = 1;
    if (Word(i, "or")) i += 2;
    if (!ReadTable(i) || !Word(i, "set")) return Clear();
    ++i;
    Start();
    Items(i, false, {"from", "where", "returning"}, [&](size_t b, size_t e, size_t) {
      // Only an item that is exactly the three tokens "name = ?" assigns: in "set a = ?, b = ? + 1
      // where c = ?" the markers get a, "" and "".
      if (e == b + 3 && Name(b) && Punct(b + 1, "=")) Assign(b + 2, e, t_[b].Text);
    });
  }

  void Clear() { out_ = TWrittenColumns{}; }

  const std::vector<TToken>& t_;
  TWrittenColumns& out_;
  std::vector<size_t> markerAt_;  // per token: the markers before it
  size_t markers_ = 0;
};

}  // namespace

// Matching is done in lower case, and the type must start with "decimal" or "numeric".
int ExactDecimalScale(std::string_view declType) {
  std::string t;
  for (char c : declType) t += LowerAscii(c);
  if (t.rfind("decimal", 0) != 0 && t.rfind("numeric", 0) != 0) return -1;
  // SQLite's affinity rules: "int" first, then the text names
  if (t.find("int") != std::string::npos) return -1;
  if (t.find("char") == std::string::npos && t.find("clob") == std::string::npos &&
      t.find("text") == std::string::npos)
    return -1;
  // The comma is searched for only after "(": "decimal text(19,4)" gives 4 and "decimal text"
  // gives 0.
  const size_t comma = t.find(',', t.find('('));
  if (t.find('(') == std::string::npos || comma == std::string::npos) return 0;
  int scale = 0;
  size_t p = comma + 1;
  while (p < t.size() && t[p] == ' ') ++p;
  // Digits stop being read once the scale reaches 1000, so the result stays below 10000.
  for (; p < t.size() && IsDigit(t[p]) && scale < 1000; ++p) scale = scale * 10 + (t[p] - '0');
  return scale;
}

std::string ExactDecimalType(int precision, int scale) {
  return "decimal text(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
}

std::optional<std::string> RoundedDecimalText(std::string_view text, int scale) {
  TDecimal d;
  if (scale < 0 || !ParseDecimal(text, d)) return std::nullopt;
  // the digits kept count units of 10^-scale
  const long keep = d.Exp + scale;
  if (keep > kMaxRoundedDigits) return std::nullopt;
  std::string k;
  bool up = false;
  // For "1.23456" at 4: Digits "123456", Exp 1, keep 5, so k is "12345", and the next digit, 6,
  // rounds it up. k is padded with zeros when Digits is shorter: "7e-1" at 2 gives "70". A
  // negative keep leaves k empty, since the value is below a tenth of a unit and rounds to zero.
  if (keep >= 0) {
    const size_t kept = static_cast<size_t>(keep);
    k = d.Digits.substr(0, std::min(kept, d.Digits.size()));
    k.append(kept - k.size(), '0');
    up = kept < d.Digits.size() && d.Digits[kept] >= '5';
  }
  // The carry runs over trailing 9s, and all 9s grow one digit: "9.995" at 2 gives "1000", later
  // written "10.00".
  if (up) {
    size_t i = k.size();
    while (i > 0 && k[i - 1] == '9') k[--i] = '0';
    if (i == 0) {
      k.insert(k.begin(), '1');
    } else {
      ++k[i - 1];
    }
  }
  // no more decimals than the text showed: those dropped are zeros
  const size_t s = static_cast<size_t>(std::min<long>(scale, d.Places));
  // Drops the scale - s lowest digits, which are zero padding because the text showed only s
  // decimals: "7e-1" at 2 has Places 1, so "70" becomes "7".
  k.erase(k.size() - std::min(k.size(), static_cast<size_t>(scale) - s));
  k.erase(0, std::min(k.find_first_not_of('0'), k.size()));
  const bool zero = k.empty();
  // Pads so at least one digit stands before the point: "7" with s 1 becomes "07", written "0.7".
  if (k.size() < s + 1) k.insert(0, s + 1 - k.size(), '0');
  // A value that rounds to zero is written without a sign.
  std::string out = d.Neg && !zero ? "-" : "";
  out += k.substr(0, k.size() - s);
  if (s > 0) out += "." + k.substr(k.size() - s);
  return out;
}

int CompareDecimalTexts(std::string_view a, std::string_view b) {
  TDecimal x, y;
  const bool nx = ParseDecimal(a, x), ny = ParseDecimal(b, y);
  if (nx && ny) return CompareValues(x, y);
  // A number sorts before any text that is no number; two non-numbers compare by bytes, with a
  // shorter prefix first.
  if (nx != ny) return nx ? -1 : 1;
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

TWrittenColumns WrittenColumns(std::string_view sql) {
  TWrittenColumns out;
  std::vector<TToken> tokens;
  // Numbered or named markers give an empty result.
  if (!Tokenize(sql, tokens)) return out;
  TWriteReader(tokens, out).Read();
  return out;
}

}  // namespace db
