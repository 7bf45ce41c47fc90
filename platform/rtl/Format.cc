/*
 * Turns doubles into decimal text and expands format strings. ToDecimal takes the value's 18
 * significant digits from printf's "%.17e" output. RoundTo cuts them to a digit count, rounding
 * half away from zero. FloatToFixed, FloatToGeneral and FloatToExponent lay the digits out with
 * the separators from the settings they are given. FormatArgs walks the format string, takes
 * arguments from the list in order or by index, and sends floating-point specifiers to those three
 * routines or to Currency.
 */
#include "platform/rtl/Format.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace rtl {

namespace {

// A value as decimal digits: value = 0.digits x 10^exp10. Digits are the
// value's 18 significant digits, or "" for zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exp10 = 0;
};

// Reads the digits from "d.ddd…e±XX": the leading digit, then the 17 after the point. exp10 is the
// printed exponent plus one, so 123.45 gives digits starting "12345" with exp10 = 3. Zero of
// either sign keeps empty digits, though negative still records the sign bit.
Decimal ToDecimal(double v) {
  Decimal d;
  d.negative = std::signbit(v);
  v = std::fabs(v);
  if (v == 0) return d;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17e", v);
  // "d.ddddddddddddddddde+XX"
  const char* e = std::strchr(buf, 'e');
  d.digits += buf[0];
  d.digits.append(buf + 2, static_cast<size_t>(e - (buf + 2)));
  d.exp10 = std::atoi(e + 1) + 1;
  return d;
}

// Keeps `keep` digits, rounding half away from zero; may shift exp10.
void RoundTo(Decimal& d, int keep) {
  // A negative count means the value rounds to nothing, so it becomes zero.
  if (keep < 0) {
    d.digits.clear();
    d.exp10 = 0;
    return;
  }
  // With enough digits already the value is returned as is, trailing zeros included.
  if (static_cast<size_t>(keep) >= d.digits.size()) return;
  bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      // The carry ran through every digit, so the number gains a place. Keeping 3 digits of "9996"
      // becomes "000", then "1000" cut back to "100", and exp10 rises by one. Zero-stripping then
      // leaves "1".
      d.digits.insert(d.digits.begin(), '1');
      d.digits.pop_back();
      ++d.exp10;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.exp10 = 0;
}

// Puts a separator before each group of three digits counted from the right. "1234567" becomes
// "1,234,567".
std::string Group(const std::string& intPart, char sep) {
  std::string out;
  int n = static_cast<int>(intPart.size());
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += sep;
    out += intPart[i];
  }
  return out;
}

std::string SpecialValue(double v) {
  if (std::isnan(v)) return "NAN";
  return v > 0 ? "INF" : "-INF";
}

}  // namespace

// keep is how many significant digits reach the requested decimal place. 0.05 (digits "5", exp10 =
// -1) with 1 decimal gives keep = 0.
std::string FloatToFixed(double value, int decimals, bool thousands, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (decimals > 18) decimals = 18;
  Decimal d = ToDecimal(value);
  if (!d.digits.empty()) {
    int keep = d.exp10 + decimals;
    if (keep == 0) {
      // Only the rounding digit is left: 0.5 and up rounds to one unit.
      bool up = d.digits[0] >= '5';
      d.digits = up ? "1" : "";
      d.exp10 = up ? 1 - decimals : 0;
    } else {
      RoundTo(d, keep);
    }
  }
  std::string intPart, frac;
  // Digits past the end of the string are zeros, so digits "15" with exp10 = 4 give "1500". A
  // value below one leaves the part empty, and the next line puts in "0".
  for (int i = 0; i < d.exp10; ++i) intPart += i < static_cast<int>(d.digits.size()) ? d.digits[i] : '0';
  if (intPart.empty()) intPart.push_back('0');
  for (int i = 0; i < decimals; ++i) {
    int k = d.exp10 + i;
    // Positions before the first digit (k < 0) are leading zeros. 0.05 with 3 decimals takes
    // positions -1, 0 and 1, giving "050".
    frac += (k >= 0 && k < static_cast<int>(d.digits.size())) ? d.digits[k] : '0';
  }
  // No minus when the value rounded to zero, so -0.001 with 2 decimals prints "0.00".
  std::string out = (d.negative && !d.digits.empty()) ? "-" : "";
  // A zero ThousandSeparator turns grouping off.
  out += thousands && fs.ThousandSeparator ? Group(intPart, fs.ThousandSeparator) : intPart;
  if (decimals > 0) {
    out += fs.DecimalSeparator;
    out += frac;
  }
  return out;
}

std::string FloatToGeneral(double value, int precision, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  Decimal d = ToDecimal(value);
  RoundTo(d, precision);
  if (d.digits.empty()) return "0";
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  // Scientific form when the integer part needs more digits than the precision, or the value is
  // below 0.0001. 1234567 at precision 3 prints "1.23E6"; 0.00001 (exp10 = -4) prints "1E-5".
  if (d.exp10 > precision || d.exp10 < -3) {
    out += d.digits[0];
    if (n > 1) {
      out += fs.DecimalSeparator;
      out.append(d.digits, 1);
    }
    out += 'E';
    out += std::to_string(d.exp10 - 1);
    return out;
  }
  // exp10 of 0 down to -3 gives a leading "0" and the point. 0.0001 has exp10 = -3, so three zeros
  // go before the digit "1".
  if (d.exp10 <= 0) {
    out += '0';
    out += fs.DecimalSeparator;
    out.append(-d.exp10, '0');
    out += d.digits;
    return out;
  }
  // Integer places past the stored digits are zeros.
  for (int i = 0; i < d.exp10; ++i) out += i < n ? d.digits[i] : '0';
  if (n > d.exp10) {
    out += fs.DecimalSeparator;
    out.append(d.digits, d.exp10);
  }
  return out;
}

std::string FloatToExponent(double value, int precision, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  Decimal d = ToDecimal(value);
  RoundTo(d, precision);
  std::string digits = d.digits;
  // Zero has no digits; it gets exponent 0 and, after padding, prints as "0.0E+000" at precision
  // 2.
  int exp = digits.empty() ? 0 : d.exp10 - 1;
  digits.resize(precision, '0');
  std::string out = (d.negative && !d.digits.empty()) ? "-" : "";
  out += digits[0];
  if (precision > 1) {
    out += fs.DecimalSeparator;
    out.append(digits, 1);
  }
  // The exponent always carries a sign and at least three digits, so 1500 at precision 2 prints
  // "1.5E+003".
  out += fmt::format("E{}{:03d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
  return out;
}

namespace detail {

namespace {

[[noreturn]] void Invalid(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

// CurrencyFormat values other than 0, 1 and 3 fall back to the "$ 1" layout. The minus goes in
// front of the whole text, currency string included.
std::string Currency(double v, int decimals, const TFormatSettings& fs) {
  std::string num = FloatToFixed(std::fabs(v), decimals, true, fs);
  std::string out;
  switch (fs.CurrencyFormat) {
    case 0: out = fs.CurrencyString + num; break;
    case 1: out = num + fs.CurrencyString; break;
    case 3: out = num + " " + fs.CurrencyString; break;
    default: out = fs.CurrencyString + " " + num; break;
  }
  // The sign rests on the rounded text, so a negative amount that rounds to zero gets no minus.
  bool zero = FloatToFixed(v, decimals, false, fs).find_first_of("123456789") == std::string::npos;
  return (v < 0 && !zero) ? "-" + out : out;
}

}  // namespace

// count excludes the empty entry Format appends to the list. next is the index of the next
// argument to consume; takeArg raises once it reaches count.
std::string FormatArgs(const TFormatSettings& fs, std::string_view fmt, const FormatArg* args, size_t count) {
  std::string out;
  size_t next = 0;
  size_t i = 0;
  auto takeArg = [&]() -> const FormatArg& {
    if (next >= count) Invalid(fmt);
    return args[next++];
  };
  auto takeInt = [&]() -> int {
    const FormatArg& a = takeArg();
    if (a.kind == FormatArg::kInt) return static_cast<int>(a.i);
    if (a.kind == FormatArg::kUInt) return static_cast<int>(a.u);
    Invalid(fmt);
  };
  auto number = [&](int& n) {
    n = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') n = n * 10 + (fmt[i++] - '0');
  };
  while (i < fmt.size()) {
    size_t pct = fmt.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    if (i >= fmt.size()) Invalid(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:] [-] [width] [.prec] type
    bool left = false;
    int width = -1, prec = -1;
    // A leading '*' is the width. Because width is then set, the '-' and width step below is
    // skipped.
    if (fmt[i] == '*') {
      width = takeInt();
      ++i;
    } else if (fmt[i] >= '0' && fmt[i] <= '9') {
      size_t start = i;
      int n;
      number(n);
      if (i < fmt.size() && fmt[i] == ':') {
        // "n:" moves the argument cursor to index n; later specifiers carry on from there.
        next = n;
        ++i;
      } else {
        // Digits not followed by ':' are a width; the parse rewinds so the width step reads them
        // again.
        i = start;
      }
    } else if (fmt[i] == ':') {
      ++i;
      // A bare ':' restarts at the first argument.
      next = 0;
    }
    if (width < 0) {
      if (i < fmt.size() && fmt[i] == '-') {
        left = true;
        ++i;
      }
      if (i < fmt.size() && fmt[i] == '*') {
        width = takeInt();
        ++i;
      } else if (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
        number(width);
      }
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        prec = takeInt();
        ++i;
      } else {
        number(prec);
      }
    }
    if (i >= fmt.size()) Invalid(fmt);
    char type = fmt[i++];
    // Type letters are case-insensitive: 'D' works as 'd'.
    if (type >= 'A' && type <= 'Z') type = static_cast<char>(type + 32);
    const FormatArg& a = takeArg();
    const bool isInt = a.kind == FormatArg::kInt || a.kind == FormatArg::kUInt;
    std::string text;
    switch (type) {
      case 'd':
      case 'u':
      case 'x': {
        if (!isInt) Invalid(fmt);
        bool neg = false;
        uint64_t mag;
        if (a.kind == FormatArg::kUInt) {
          mag = a.u;
        } else if (type == 'd') {
          neg = a.i < 0;
          // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN.
          mag = neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i);
        } else if (a.i < 0 && a.i >= INT32_MIN) {
          mag = static_cast<uint32_t>(a.i);  // 32-bit two's complement, as the callers' Integer
        } else {
          mag = static_cast<uint64_t>(a.i);
        }
        std::string digits = type == 'x' ? fmt::format("{:X}", mag) : fmt::format("{}", mag);
        // Zero padding goes between the sign and the digits: "%.4d" of -5 gives "-0005".
        if (prec > static_cast<int>(digits.size())) digits.insert(0, prec - digits.size(), '0');
        text = neg ? "-" + digits : digits;
        break;
      }
      case 'f':
      case 'n':
      case 'e':
      case 'g':
      case 'm': {
        if (a.kind != FormatArg::kFloat) Invalid(fmt);
        // Without a precision, f and n use 2 decimals, e and g use 15 digits, and m uses the
        // settings' CurrencyDecimals.
        if (type == 'f') text = FloatToFixed(a.f, prec < 0 ? 2 : prec, false, fs);
        else if (type == 'n') text = FloatToFixed(a.f, prec < 0 ? 2 : prec, true, fs);
        else if (type == 'e') text = FloatToExponent(a.f, prec < 0 ? 15 : prec, fs);
        else if (type == 'g') text = FloatToGeneral(a.f, prec < 0 ? 15 : prec, fs);
        else text = Currency(a.f, prec < 0 ? fs.CurrencyDecimals : prec, fs);
        break;
      }
      case 's': {
        if (a.kind != FormatArg::kStr && a.kind != FormatArg::kChar) Invalid(fmt);
        // The precision cuts the text to at most that many characters.
        text = std::string(prec >= 0 ? a.s.substr(0, prec) : a.s);
        break;
      }
      case 'p': {
        if (a.kind != FormatArg::kPtr) Invalid(fmt);
        text = fmt::format("{:016X}", reinterpret_cast<uintptr_t>(a.p));
        break;
      }
      default:
        Invalid(fmt);
    }
    // The width only pads with spaces, on the left unless '-' was given; longer text is never cut.
    if (width > static_cast<int>(text.size())) {
      if (left) text.append(width - text.size(), ' ');
      else text.insert(0, width - text.size(), ' ');
    }
    out += text;
  }
  return out;
}

}  // namespace detail

}  // namespace rtl
