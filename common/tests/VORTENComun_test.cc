/*
 * Unit tests that fix the exact behaviour of the VORTENComun field conversions: signs, integers,
 * floats, dates and times, participant codes and species, message keys, operation texts,
 * delimitation hooks and the module registry. Most tests are tables in which each input has either
 * its exact expected text or its exact EConvertError message. Expected texts with accents are
 * written in UTF-8 and turned into Windows-1252 bytes by Win1252 before comparing. Tests that
 * change process-wide state (EBCDIC code page, decimal separator, hooks, registered modules) put
 * it back before they end, through a fixture's TearDown or explicit calls.
 */
#include "common/VORTENComun.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Ebcdic.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

// The expected texts are written here in UTF-8 and converted with the C
// library's iconv, independently of the code under test.
std::string Win1252(const std::string& utf8) {
  // The output is sized like the input because each Windows-1252 character is one byte and its
  // UTF-8 form at least one; the final resize drops the unused tail, e.g. "ó" uses two input bytes
  // and one output byte.
  iconv_t cd = iconv_open("WINDOWS-1252", "UTF-8");
  // Throws rather than compare against garbage when the C library lacks the charset; a character
  // with no Windows-1252 byte throws after the conversion.
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv has no WINDOWS-1252");
  std::string in = utf8;
  std::string out(in.size(), '\0');
  char* pin = in.data();
  char* pout = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) throw std::runtime_error("not convertible: " + utf8);
  out.resize(out.size() - outLeft);
  return out;
}

// Every style except ssDefault.
const std::vector<TSignStyle> kAllStyles = {ssNormal,      ssSymbolLeft, ssSymbolRight,
                                            ssCOBOLNormal, ssCOBOLLeft,  ssCOBOLRight};

// ---- Signs ------------------------------------------------------------------

TEST(VORTENComunSigns, OverpunchCharacters) {
  // Digit i must map to character i of pos or neg under both code pages; non-digits pass through
  // unchanged.
  const std::string digits = "0123456789";
  const std::string pos = "{ABCDEFGHI";
  const std::string neg = "}JKLMNOPQR";
  for (int page : {0, 1}) {
    SetEBCDICCodePage(page);
    for (size_t i = 0; i < digits.size(); ++i) {
      EXPECT_EQ(DigitToCOBOLPositive(digits[i]), pos[i]);
      EXPECT_EQ(DigitToCOBOLNegative(digits[i]), neg[i]);
    }
    for (char c : std::string("+-. aZ")) {
      EXPECT_EQ(DigitToCOBOLPositive(c), c);
      EXPECT_EQ(DigitToCOBOLNegative(c), c);
    }
  }
  // The code page is process-wide state, so it goes back to 0 for the tests that follow.
  SetEBCDICCodePage(0);
}

// '.' counts as a positive sign; 'S', just past the negative overpunch letters, and lowercase 'a'
// are unknown, as are space, comma and NUL.
TEST(VORTENComunSigns, SignTypeOfEachClass) {
  struct Case {
    char c;
    TSignType type;
  };
  const Case cases[] = {
      {'0', stDigitPositive}, {'9', stDigitPositive}, {'+', stPositive},      {'-', stNegative},
      {'.', stPointPositive}, {'{', stCOBOLPositive}, {'A', stCOBOLPositive}, {'I', stCOBOLPositive},
      {'}', stCOBOLNegative}, {'J', stCOBOLNegative}, {'R', stCOBOLNegative}, {'S', stUnknown},
      {'a', stUnknown},       {' ', stUnknown},       {',', stUnknown},       {'\0', stUnknown}};
  for (const Case& c : cases) EXPECT_EQ(SignType(c.c), c.type) << c.c;
}

// With stUnknown the kind comes from the character: '+' and '-' give digit ' ', '.' keeps '.', and
// overpunches decode to their digit, e.g. 'L' gives '3' and '-'. A failure still writes the
// character as digit and '?' as sign.
TEST(VORTENComunSigns, ExtractCOBOLSignByKind) {
  struct Case {
    TSignType kind;
    char c;
    char digit;
    char sign;
    bool ok;
  };
  const Case cases[] = {
      {stUnknown, '7', '7', '+', true},       {stUnknown, '.', '.', '+', true},
      {stUnknown, '+', ' ', '+', true},       {stUnknown, '-', ' ', '-', true},
      {stUnknown, '{', '0', '+', true},       {stUnknown, 'C', '3', '+', true},
      {stUnknown, '}', '0', '-', true},       {stUnknown, 'L', '3', '-', true},
      {stUnknown, 'R', '9', '-', true},       {stUnknown, 'x', 'x', '?', false},
      {stDigitPositive, '5', '5', '+', true}, {stCOBOLNegative, 'N', '5', '-', true},
  };
  for (const Case& c : cases) {
    // Both outputs start at 0, so each case shows they were written, the failing one included.
    char digit = 0, sign = 0;
    EXPECT_EQ(ExtractCOBOLSign(c.kind, c.c, digit, sign), c.ok) << c.c;
    EXPECT_EQ(digit, c.digit) << c.c;
    EXPECT_EQ(sign, c.sign) << c.c;
  }
}

// Either expected holds the text, or it is nullopt and refusal holds the exact message; refusal is
// read only in the second case.
struct AddSignCase {
  std::string s;
  bool negative;
  TSignStyle style;
  std::optional<std::string> expected;  // nullopt: refused with `refusal`
  const char* refusal = "";
};

// AddSign keeps the width and writes over a leading zero or space, or overpunches a digit: for
// negative "   12.5", ssNormal turns the space before '1' into '-', ssCOBOLLeft turns '1' into
// 'J', ssCOBOLNormal turns the last '5' into 'N'. ssSymbolRight needs a trailing space. Positive
// ssNormal and ssCOBOLNormal return the text unchanged, and negative ssDefault matches
// ssCOBOLRight. "0" and "0.5" are refused: a lone zero before the point counts as significant.
TEST(VORTENComunSigns, AddSignPutsTheSignWithoutLosingADigit) {
  const AddSignCase cases[] = {
      {"0123", true, ssNormal, "-123"},
      {"0123", false, ssNormal, "0123"},
      {"0123", false, ssSymbolLeft, "+123"},
      {"0123", true, ssSymbolLeft, "-123"},
      {"0123 ", true, ssSymbolRight, "0123-"},
      {"0123 ", false, ssSymbolRight, "0123+"},
      {"0123", true, ssCOBOLNormal, "012L"},
      {"0123", false, ssCOBOLNormal, "0123"},
      {"0123", true, ssCOBOLLeft, "}123"},
      {"0123", false, ssCOBOLLeft, "{123"},
      {"0123", true, ssCOBOLRight, "012L"},
      {"0123", false, ssCOBOLRight, "012C"},
      {"0123", true, ssDefault, "012L"},
      {"   12.5", true, ssNormal, "  -12.5"},
      {"   12.5", true, ssCOBOLLeft, "   J2.5"},
      {"   12.5", true, ssCOBOLNormal, "   12.N"},
      {"", true, ssNormal, ""},
      // No room: the sign would take a significant digit.
      {"123", true, ssNormal, std::nullopt, "No hay lugar para el signo en '123'"},
      {"123", false, ssSymbolLeft, std::nullopt, "No hay lugar para el signo en '123'"},
      {"0", true, ssSymbolLeft, std::nullopt, "No hay lugar para el signo en '0'"},
      {"0.5", true, ssNormal, std::nullopt, "No hay lugar para el signo en '0.5'"},
      {"0123", true, ssSymbolRight, std::nullopt, "No hay lugar para el signo en '0123'"},
      {"   ", true, ssNormal, std::nullopt, "No hay lugar para el signo en '   '"},
      {"abc", true, ssCOBOLNormal, std::nullopt, "No hay lugar para el signo en 'abc'"},
      {"0123", true, static_cast<TSignStyle>(7), std::nullopt, "Estilo de signo desconocido: 7"},
      {"0123", false, static_cast<TSignStyle>(255), std::nullopt, "Estilo de signo desconocido: 255"},
  };
  for (const AddSignCase& c : cases) {
    if (c.expected) {
      EXPECT_EQ(AddSign(c.s, c.negative, c.style), *c.expected) << "'" << c.s << "' style " << int(c.style);
    } else {
      // ThrowsMessage compares the whole text, so any change in wording fails these cases.
      EXPECT_THAT([&] { AddSign(c.s, c.negative, c.style); },
                  ::testing::ThrowsMessage<rtl::EConvertError>(::testing::StrEq(c.refusal)))
          << "'" << c.s << "'";
    }
  }
}

// A text without a sign succeeds with '+'; a leading or trailing symbol is removed; an overpunch
// at either end is decoded in place, as "012L" gives "0123" and '-'. On failure, empty text
// included, the string is left as it was.
TEST(VORTENComunSigns, ExtractSignTakesTheSignOff) {
  struct Case {
    std::string s;
    bool ok;
    std::string rest;
    char sign;
  };
  const Case cases[] = {
      {"0123", true, "0123", '+'},  {"-0123", true, "0123", '-'}, {"+0123", true, "0123", '+'},
      {"0123-", true, "0123", '-'}, {"0123+", true, "0123", '+'}, {"012L", true, "0123", '-'},
      {"012C", true, "0123", '+'},  {"}123", true, "0123", '-'},  {"{123", true, "0123", '+'},
      {".5", true, ".5", '+'},      {"12.5", true, "12.5", '+'},  {"-12.5", true, "12.5", '-'},
      {"x123", false, "x123", 0},   {"12x", false, "12x", 0},     {"", false, "", 0},
  };
  for (const Case& c : cases) {
    // A copy, because ExtractSign edits its argument.
    std::string s = c.s;
    char sign = 0;
    EXPECT_EQ(ExtractSign(s, sign), c.ok) << c.s;
    EXPECT_EQ(s, c.rest) << c.s;
    // The failure cases assert nothing about sign.
    if (c.ok) {
      EXPECT_EQ(sign, c.sign) << c.s;
    }
  }
}

// ---- Integers ---------------------------------------------------------------

struct IntWriteCase {
  int width;
  TSignStyle style;
  int64_t value;
  std::optional<std::string> expected;  // nullopt: refused with `refusal`
  const char* refusal = "";
};

// Width 0 or below gives natural width. ssDefault writes no sign for positives and overpunches the
// last digit for negatives: -123 at width 5 is "0012" then 'L' for 3. INT64_MIN at width 19 is its
// 19 digits with the final 8 overpunched as 'Q'; with ssNormal it needs 20 positions, so width 19
// is refused. A sign symbol takes its own position, so width 1 with ssSymbolLeft refuses even 0.
TEST(VORTENComunIntegers, IntToVORTEN) {
  const IntWriteCase cases[] = {
      {5, ssCOBOLNormal, -123, "0012L"},
      {5, ssNormal, -123, "-0123"},
      {5, ssSymbolLeft, 123, "+0123"},
      {5, ssCOBOLLeft, 123, "{0123"},
      {5, ssDefault, -123, "0012L"},
      {5, ssDefault, 123, "00123"},
      {5, ssCOBOLRight, 123, "0012C"},
      {5, ssSymbolRight, -123, "0123-"},
      {5, ssSymbolRight, 123, "0123+"},
      {5, ssNormal, 12345, "12345"},
      {1, ssDefault, 0, "0"},
      {1, ssDefault, -5, "N"},
      {0, ssDefault, 123, "123"},
      {0, ssDefault, -123, "12L"},
      {0, ssNormal, -5, "-5"},
      {0, ssSymbolLeft, 5, "+5"},
      {0, ssSymbolRight, -5, "5-"},
      {0, ssDefault, 0, "0"},
      {-3, ssDefault, 42, "42"},
      {0, ssNormal, std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {19, ssCOBOLNormal, std::numeric_limits<int64_t>::min(), "922337203685477580Q"},
      {19, ssCOBOLLeft, std::numeric_limits<int64_t>::max(), "I223372036854775807"},
      // A value wider than its field is refused, never cut to its first digits.
      {3, ssDefault, 12345, std::nullopt, "El valor 12345 no cabe en un campo de 3 posiciones"},
      {3, ssDefault, 1000, std::nullopt, "El valor 1000 no cabe en un campo de 3 posiciones"},
      {3, ssNormal, -123, std::nullopt, "El valor -123 no cabe en un campo de 3 posiciones"},
      {4, ssNormal, -123, "-123"},
      {3, ssSymbolLeft, 123, std::nullopt, "El valor 123 no cabe en un campo de 3 posiciones"},
      {3, ssSymbolRight, 123, std::nullopt, "El valor 123 no cabe en un campo de 3 posiciones"},
      {4, ssSymbolRight, 123, "123+"},
      {1, ssSymbolLeft, 0, std::nullopt, "El valor 0 no cabe en un campo de 1 posiciones"},
      {19, ssNormal, std::numeric_limits<int64_t>::min(), std::nullopt,
       "El valor -9223372036854775808 no cabe en un campo de 19 posiciones"},
  };
  for (const IntWriteCase& c : cases) {
    if (c.expected) {
      EXPECT_EQ(IntToVORTEN(c.width, c.style, c.value), *c.expected)
          << c.width << " " << int(c.style) << " " << c.value;
    } else {
      EXPECT_THAT([&] { IntToVORTEN(c.width, c.style, c.value); },
                  ::testing::ThrowsMessage<rtl::EConvertError>(::testing::StrEq(c.refusal)))
          << c.width << " " << int(c.style) << " " << c.value;
    }
  }
}

// The same message through Message(), not only the what() text that ThrowsMessage matches.
TEST(VORTENComunIntegers, RefusalNamesTheValueAndTheField) {
  try {
    IntToVORTEN(3, ssDefault, 12345);
    FAIL() << "not refused";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "El valor 12345 no cabe en un campo de 3 posiciones");
  }
}

// Empty or blank text reads 0; spaces around the digits are trimmed; the sign may lead, trail or
// be overpunched at either end, and "0000}" is a negative zero read as 0. A point, an inner space,
// hex forms and one past INT64_MAX are conversion errors, each message quoting the text.
TEST(VORTENComunIntegers, VORTENToInt) {
  struct Case {
    std::string s;
    std::optional<int64_t> expected;  // nullopt: conversion error
  };
  const Case cases[] = {
      {"0012L", -123},
      {"-0123", -123},
      {"0012C", 123},
      {"", 0},
      {"     ", 0},
      {"  00123  ", 123},
      {"+0123", 123},
      {"0123-", -123},
      {"0123+", 123},
      {"{0123", 123},
      {"}0123", -123},
      {"0000}", 0},
      {"N", -5},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"922337203685477580Q", std::numeric_limits<int64_t>::min()},
      // Not a number: a conversion error, never a silent 0.
      {"12X", std::nullopt},
      {"X12", std::nullopt},
      {"1 2", std::nullopt},
      {"-", std::nullopt},
      {"--5", std::nullopt},
      {"0x1A", std::nullopt},
      {"$1F", std::nullopt},
      {"12.5", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_EQ(VORTENToInt(c.s), *c.expected) << "'" << c.s << "'";
    } else {
      EXPECT_THAT([&] { VORTENToInt(c.s); }, ::testing::ThrowsMessage<rtl::EConvertError>(::testing::StrEq(
                                                 "'" + c.s + "' is not a valid integer value")));
    }
  }
}

// Width 5: the largest magnitude that each style can carry, counted by hand.
struct IntLimits {
  TSignStyle style;
  int64_t maxPositive;
  int64_t maxNegative;
};

TEST(VORTENComunIntegers, EveryStyleRoundTripsUpToItsLimitsAndRefusesBeyond) {
  // ssNormal spends a position only on negatives, giving 99999 positive but 9999 negative; the
  // symbol styles always spend one; the overpunch styles spend none.
  const IntLimits limits[] = {
      {ssNormal, 99999, 9999},       {ssSymbolLeft, 9999, 9999},  {ssSymbolRight, 9999, 9999},
      {ssCOBOLNormal, 99999, 99999}, {ssCOBOLLeft, 99999, 99999}, {ssCOBOLRight, 99999, 99999},
  };
  for (const IntLimits& l : limits) {
    // Walks all 200001 values per style, but checks refusals only just past each limit and at
    // ±100000, which covers both edges with few matcher calls.
    for (int64_t v = -100000; v <= 100000; ++v) {
      const bool fits = v >= 0 ? v <= l.maxPositive : -v <= l.maxNegative;
      if (!fits) {
        if (v == l.maxPositive + 1 || v == -l.maxNegative - 1 || v == 100000 || v == -100000) {
          EXPECT_THAT([&] { IntToVORTEN(5, l.style, v); },
                      ::testing::ThrowsMessage<rtl::EConvertError>(::testing::StrEq(
                          "El valor " + std::to_string(v) + " no cabe en un campo de 5 posiciones")))
              << int(l.style) << " " << v;
        }
        continue;
      }
      const std::string s = IntToVORTEN(5, l.style, v);
      // A value that fits must fill exactly the 5 positions and read back equal.
      ASSERT_EQ(s.size(), 5u) << int(l.style) << " " << v;
      ASSERT_EQ(VORTENToInt(s), v) << int(l.style) << " '" << s << "'";
    }
  }
}

// Width 0 takes the natural-width path; width 21 exceeds the 20 characters of
// "-9223372036854775808", so padding is exercised at every extreme.
TEST(VORTENComunIntegers, Int64LimitsRoundTripInEveryStyle) {
  const int64_t values[] = {
      std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1, -1, 0, 1,
      std::numeric_limits<int64_t>::max()};
  for (TSignStyle style : kAllStyles) {
    for (int64_t v : values) {
      EXPECT_EQ(VORTENToInt(IntToVORTEN(0, style, v)), v) << int(style) << " " << v;
      EXPECT_EQ(VORTENToInt(IntToVORTEN(21, style, v)), v) << int(style) << " " << v;
    }
  }
}

// ---- Floats -----------------------------------------------------------------

struct FloatWriteCase {
  int intDigits;
  int decDigits;
  TSignStyle style;
  bool trimmed;
  long double value;
  std::optional<std::string> expected;  // nullopt: refused
};

// Untrimmed text is intDigits plus decDigits characters with no point and the decimals implied:
// 12.5 at 16,2 is 1250 in 18 positions, and -12.5 overpunches the final 0 as '}'. The delimited
// form writes the point, drops trailing decimal zeros, pads on the left with spaces and is never
// cut. ssSymbolRight spends the last position, so -12.5 at 3,2 is "0125-" and -12.55 is refused.
TEST(VORTENComunFloats, FloatToVORTEN) {
  const FloatWriteCase cases[] = {
      {16, 2, ssDefault, false, 12.5, "000000000000001250"},
      {16, 2, ssDefault, false, -12.5, "00000000000000125}"},
      {16, 2, ssDefault, true, 12.5, std::string(14, ' ') + "12.5"},
      {16, 2, ssDefault, true, 0, std::string(15, ' ') + "0"},
      {16, 2, ssDefault, true, 12, std::string(14, ' ') + "12"},
      {16, 2, ssDefault, true, 10, std::string(14, ' ') + "10"},
      {3, 0, ssDefault, true, 12, "  12"},
      {3, 2, ssDefault, true, -12.5, " 12.N"},
      {3, 2, ssNormal, true, -12.5, "-12.5"},
      {2, 2, ssNormal, true, -12.5, "-12.5"},
      {3, 2, ssSymbolLeft, true, 12.5, "+12.5"},
      {3, 2, ssSymbolRight, true, -12.5, " 12.5-"},
      {3, 2, ssCOBOLLeft, true, 12.5, " A2.5"},
      {3, 2, ssCOBOLRight, true, 12.5, " 12.E"},
      {2, 2, ssDefault, true, 1234.5, "1234.5"},  // delimited: never cut
      // Rounding: the shortest decimal form, half away from zero.
      {3, 2, ssDefault, false, 12.345, "01235"},
      {3, 1, ssDefault, false, 0.1 + 0.2, "0003"},
      {3, 2, ssDefault, false, 2.675, "00268"},
      {3, 2, ssDefault, false, -2.675, "0026Q"},
      {1, 2, ssDefault, false, 0.125, "013"},
      {1, 2, ssDefault, false, 0.005, "001"},
      {1, 2, ssDefault, false, 0.004999, "000"},
      {2, 2, ssDefault, false, 9.995, "1000"},
      {3, 0, ssDefault, false, 2.5, "003"},
      {3, 0, ssDefault, false, -2.5, "00L"},
      {3, 2, ssDefault, true, 2.675, "  2.68"},
      {3, 2, ssDefault, true, 0.1 + 0.2, "  0.3"},
      {0, 2, ssDefault, false, 0.5, "50"},
      {0, 2, ssDefault, false, 0, "00"},
      {3, 2, ssNormal, false, -1.5, "-0150"},
      {3, 2, ssSymbolRight, false, -12.5, "0125-"},
      {3, 2, ssSymbolRight, false, 999.9, "9999+"},
      {3, 0, ssSymbolRight, false, -12, "12-"},
      // Refused: too wide for the field, or no room for the sign.
      {1, 2, ssDefault, false, 9.995, std::nullopt},
      {2, 2, ssDefault, false, 123.4, std::nullopt},
      {16, 2, ssDefault, false, 1e16, std::nullopt},
      {1, 2, ssNormal, false, -1.5, std::nullopt},
      {3, 2, ssSymbolRight, false, -12.55, std::nullopt},
      {3, 0, ssSymbolRight, false, 123, std::nullopt},
      {3, 2, ssDefault, false, std::nanl(""), std::nullopt},
      {3, 2, ssDefault, false, std::numeric_limits<long double>::infinity(), std::nullopt},
  };
  // 2.675 as a double lies just below 2.675 yet gives 268 hundredths, and -2.675 gives 268 with 8
  // overpunched as 'Q'; -2.5 at 0 decimals becomes -3, written "00L". 9.995 becomes 10.00, which
  // fits 2 integer digits but not 1.
  for (const FloatWriteCase& c : cases) {
    // The widths are cast to uint8_t, the type the writer takes.
    const auto call = [&c] {
      return FloatToVORTEN(static_cast<uint8_t>(c.intDigits), static_cast<uint8_t>(c.decDigits), c.style,
                           c.trimmed, c.value);
    };
    if (c.expected) {
      EXPECT_EQ(call(), *c.expected) << c.intDigits << "," << c.decDigits << " " << int(c.style) << " "
                                     << c.trimmed << " " << static_cast<double>(c.value);
    } else {
      // These refusals check only the exception type, not the message.
      EXPECT_THROW(call(), rtl::EConvertError)
          << c.intDigits << "," << c.decDigits << " " << static_cast<double>(c.value);
    }
  }
}

class VORTENComunFloatRead : public ::testing::Test {
 protected:
  // The decimal separator is process-wide; TearDown puts '.' back even after a failed case, so
  // later tests keep the default.
  void TearDown() override { rtl::FormatSettings().DecimalSeparator = '.'; }
};

struct FloatReadCase {
  std::string s;
  int decimals;
  bool hasPoint;
  std::optional<long double> expected;  // nullopt: conversion error
};

// Without a point the last decimals digits are the fraction and a short text is padded with zeros
// on the left, so "5" with 2 is 0.05; with hasPoint the point in the text decides, so "12" with 2
// is 12.0. Exponents, "nan", a second point and a comma are refused.
TEST_F(VORTENComunFloatRead, VORTENToFloat) {
  const FloatReadCase cases[] = {
      {"001250", 2, false, 12.5L},
      {"12.5", 2, false, 12.5L},
      {"5", 2, false, 0.05L},  // padded with zeros, not 0.5
      {"50", 2, false, 0.5L},
      {"-5", 2, false, -0.05L},
      {"N", 2, false, -0.05L},
      {"00000000000000125}", 2, false, -12.5L},
      {"0125-", 2, false, -12.5L},
      {"{0125", 2, false, 1.25L},
      {"0012L", 0, false, -123.0L},
      {"  12.5  ", 0, true, 12.5L},
      {"12", 2, true, 12.0L},
      {".5", 0, true, 0.5L},
      {"-12.5", 2, true, -12.5L},
      {"12.N", 2, true, -12.5L},
      {"", 2, false, 0.0L},
      {"   ", 2, false, 0.0L},
      {"12X", 2, false, std::nullopt},
      {"1.2.3", 0, true, std::nullopt},
      {"12,5", 2, true, std::nullopt},
      {"1e5", 0, true, std::nullopt},
      {"1 2", 0, false, std::nullopt},
      {"-", 2, false, std::nullopt},
      {"+", 0, false, std::nullopt},
      {".", 0, true, std::nullopt},
      {"nan", 0, true, std::nullopt},
  };
  // Running every case under ',' as well shows the setting changes neither what is accepted nor
  // the values: "12,5" stays an error.
  for (char separator : {'.', ','}) {
    // The wire's point is "." whatever the process's separator.
    rtl::FormatSettings().DecimalSeparator = separator;
    for (const FloatReadCase& c : cases) {
      if (c.expected) {
        EXPECT_EQ(VORTENToFloat(c.s, c.decimals, c.hasPoint), *c.expected) << "'" << c.s << "'";
      } else {
        EXPECT_THAT([&] { VORTENToFloat(c.s, c.decimals, c.hasPoint); },
                    ::testing::ThrowsMessage<rtl::EConvertError>(
                        ::testing::StrEq("'" + c.s + "' is not a valid floating point value")));
      }
    }
  }
}

// Each 18-digit field (16 integer digits, 2 decimals) must come back identical after being read as
// a float and written again, so the read must keep every digit; 'R' and 'J' are overpunched -9 and
// -1.
TEST(VORTENComunFloats, EighteenDigitFieldsRoundTrip) {
  const std::string fields[] = {"999999999999999999", "000000000000000001", "123456789012345678",
                                "99999999999999999R", "00000000000000000J", "100000000000000000"};
  for (const std::string& f : fields) {
    EXPECT_EQ(FloatToVORTEN(16, 2, ssDefault, false, VORTENToFloat(f, 2, false)), f);
  }
}

// Fields of 3 integer digits and 2 decimals: the largest magnitude in
// hundredths that each style carries, counted by hand. ssSymbolRight takes the
// last decimal position, so only values whose hundredths digit is 0 fit.
struct FloatLimits {
  TSignStyle style;
  int64_t maxPositive;
  int64_t maxNegative;
  // True only for ssSymbolRight: the hundredths digit must be 0.
  bool tenthsOnly;
};

TEST(VORTENComunFloats, EveryStyleRoundTripsUpToItsLimitsAndRefusesBeyond) {
  const FloatLimits limits[] = {
      {ssNormal, 99999, 9999, false},      {ssSymbolLeft, 9999, 9999, false},
      {ssSymbolRight, 99990, 99990, true}, {ssCOBOLNormal, 99999, 99999, false},
      {ssCOBOLLeft, 99999, 99999, false},  {ssCOBOLRight, 99999, 99999, false},
  };
  for (const FloatLimits& l : limits) {
    // Values in hundredths: every k within ±30.00, a stride-37 sweep over ±1000.00, and each limit
    // next to its first refused neighbour.
    std::vector<int64_t> ks;
    for (int64_t k = -3000; k <= 3000; ++k) ks.push_back(k);
    for (int64_t k = -100000; k <= 100000; k += 37) ks.push_back(k);
    for (int64_t k : {l.maxPositive, l.maxPositive + 1, -l.maxNegative, -l.maxNegative - 1, int64_t{99999},
                      int64_t{-99999}, int64_t{100000}, int64_t{-100000}}) {
      ks.push_back(k);
    }
    for (int64_t k : ks) {
      // Dividing by 100 gives an inexact binary value such as 0.01, so the writer must round to
      // hundredths, and read-backs are compared after llround of the value times 100.
      const double v = static_cast<double>(k) / 100;
      const bool fits = (k >= 0 ? k <= l.maxPositive : -k <= l.maxNegative) && (!l.tenthsOnly || k % 10 == 0);
      if (!fits) {
        // Only both ends of the message are fixed; how the value prints in the middle is left
        // open.
        EXPECT_THAT([&] { FloatToVORTEN(3, 2, l.style, false, v); },
                    ::testing::ThrowsMessage<rtl::EConvertError>(
                        ::testing::AllOf(::testing::StartsWith("El valor "),
                                         ::testing::EndsWith(" no cabe en un campo de 5 posiciones"))))
            << int(l.style) << " " << v;
        continue;
      }
      const std::string s = FloatToVORTEN(3, 2, l.style, false, v);
      ASSERT_EQ(s.size(), 5u) << int(l.style) << " " << v;
      ASSERT_EQ(std::llround(VORTENToFloat(s, 2, false) * 100), k) << int(l.style) << " '" << s << "'";
      // The delimited form reads back with its explicit point.
      const std::string t = FloatToVORTEN(3, 2, l.style, true, v);
      ASSERT_EQ(std::llround(VORTENToFloat(t, 2, true) * 100), k) << int(l.style) << " '" << t << "'";
    }
  }
}

// ---- Dates and times --------------------------------------------------------

TEST(VORTENComunDates, DateToVORTEN) {
  // The zero date writes all zeros; false gives YYMMDD and true YYYYMMDD; the time of day is
  // dropped, as 13:45 on the last line shows.
  EXPECT_EQ(DateToVORTEN(false, 0), "000000");
  EXPECT_EQ(DateToVORTEN(true, 0), "00000000");
  EXPECT_EQ(DateToVORTEN(true, rtl::EncodeDate(2024, 3, 15)), "20240315");
  EXPECT_EQ(DateToVORTEN(false, rtl::EncodeDate(2024, 3, 15)), "240315");
  EXPECT_EQ(DateToVORTEN(false, rtl::EncodeDate(1991, 3, 15)), "910315");
  EXPECT_EQ(DateToVORTEN(false, rtl::EncodeDateTime(2005, 1, 2, 13, 45, 0, 0)), "050102");
}

// Two-digit years 91 to 99 read as 19xx and 00 to 90 as 20xx, so "900315" is 2090. Surrounding
// spaces are trimmed. An invalid day or month, a non-digit, a wrong length, year 0 in eight digits
// or a sign all give the zero date 0, not an error.
TEST(VORTENComunDates, VORTENToDate) {
  struct Case {
    std::string s;
    int y, m, d;  // 0: the zero date
  };
  const Case cases[] = {
      {"910315", 1991, 3, 15},   {"900315", 2090, 3, 15}, {"20240315", 2024, 3, 15},
      {" 240315 ", 2024, 3, 15}, {"000315", 2000, 3, 15},  // year 2000 is not the zero date
      {"20240229", 2024, 2, 29}, {"000000", 0, 0, 0},     {"00000000", 0, 0, 0},
      {"20240230", 0, 0, 0},     {"20241301", 0, 0, 0},   {"240300", 0, 0, 0},
      {"24AB15", 0, 0, 0},       {"2403151", 0, 0, 0},    {"", 0, 0, 0},
      {"00000315", 0, 0, 0},     {"-10315", 0, 0, 0},
  };
  for (const Case& c : cases) {
    // y 0 marks the zero date.
    const double expected = c.y == 0 ? 0.0 : static_cast<double>(rtl::EncodeDate(c.y, c.m, c.d));
    EXPECT_EQ(static_cast<double>(VORTENToDate(c.s)), expected) << "'" << c.s << "'";
  }
}

TEST(VORTENComunDates, DatesRoundTrip) {
  // Weekly steps through the years the six-digit window maps back, so every date must survive both
  // forms.
  for (rtl::TDateTime d = rtl::EncodeDate(1991, 1, 1); d < rtl::EncodeDate(2090, 12, 31); d += 7) {
    EXPECT_EQ(static_cast<double>(VORTENToDate(DateToVORTEN(false, d))), static_cast<double>(d));
    EXPECT_EQ(static_cast<double>(VORTENToDate(DateToVORTEN(true, d))), static_cast<double>(d));
  }
}

TEST(VORTENComunDates, Times) {
  // true gives HHMMSS and false HHMM; the date part is ignored.
  EXPECT_EQ(TimeToVORTEN(true, 0), "000000");
  EXPECT_EQ(TimeToVORTEN(false, 0), "0000");
  EXPECT_EQ(TimeToVORTEN(true, rtl::EncodeTime(13, 45, 7, 0)), "134507");
  EXPECT_EQ(TimeToVORTEN(false, rtl::EncodeTime(13, 45, 7, 0)), "1345");
  EXPECT_EQ(TimeToVORTEN(true, rtl::EncodeDateTime(2024, 3, 15, 9, 5, 1, 0)), "090501");

  struct Case {
    std::string s;
    int h, n, sec, ms;
  };
  // Reads 4, 6 or 8 characters, the last pair as hundredths ("12" is 120 ms); a non-digit pair
  // reads 0, and the lengths 0, 2 and 5 here give midnight.
  const Case cases[] = {
      {"1345", 13, 45, 0, 0}, {"134507", 13, 45, 7, 0}, {"13450712", 13, 45, 7, 120},
      {"AB45", 0, 45, 0, 0},  {"12", 0, 0, 0, 0},       {" 1345", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},       {"0000", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<double>(VORTENToTime(c.s)),
              static_cast<double>(rtl::EncodeTime(c.h, c.n, c.sec, c.ms)))
        << "'" << c.s << "'";
  }
  // Out-of-range fields (hour 25 or 24, minute 60, second 99) are not clamped; the time encoder
  // throws.
  for (const char* bad : {"2560", "1360", "126099", "2400"}) {
    EXPECT_THAT([&] { VORTENToTime(bad); }, ::testing::ThrowsMessage<rtl::EConvertError>(
                                                ::testing::StrEq("Invalid argument to time encode")))
        << bad;
  }
}

// ---- Participant codes and species ------------------------------------------

TEST(VORTENComunCodes, AgentAndOperatorCodes) {
  // Agent codes are trimmed and cut to 3 characters, operator codes to 2, and a blank text gives
  // the default passed in; the reverse functions return the text as given.
  EXPECT_EQ(StrToCodigoAgente("  ABCD ", "000"), "ABC");
  EXPECT_EQ(StrToCodigoAgente("   ", "000"), "000");
  EXPECT_EQ(StrToCodigoAgente("7", "000"), "7");
  EXPECT_EQ(StrToCodigoOperador(" 123", "00"), "12");
  EXPECT_EQ(StrToCodigoOperador("", "00"), "00");
  EXPECT_EQ(CodigoAgenteToStr("12"), "12");
  EXPECT_EQ(CodigoOperadorToStr("3"), "3");
}

TEST(VORTENComunCodes, MAO) {
  struct Case {
    TMAO mao;
    std::string text;
    bool empty;
  };
  // MAOToStr writes the market, the agent in 3 positions and the operator in 2, padding short
  // codes with spaces on the right and cutting long ones: {'B', "1234", "567"} gives "B" + "123" +
  // "56". A blank or NUL market with default or empty codes is the empty MAO and prints as six
  // spaces.
  const Case cases[] = {
      {{' ', "000", "00"}, "      ", true},    {{'\0', "", "00"}, "      ", true},
      {{'A', "12", "3"}, "A12 3 ", false},     {{'A', "000", "00"}, "A00000", false},
      {{' ', "001", "00"}, " 00100", false},   {{' ', "000", "01"}, " 00001", false},
      {{'B', "1234", "567"}, "B12356", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MAOToStr(c.mao), c.text) << c.text;
    EXPECT_EQ(EsMAOVacio(c.mao), c.empty) << c.text;
  }
  EXPECT_EQ(MAOToStr(MAOVacio), "      ");

  struct ReadCase {
    std::string s;
    char mercado;
    std::string agente, operador;
  };
  // StrToMAO reads the same positions and trims each code; missing or blank positions become "000"
  // and "00", and an empty text gives market ' '.
  const ReadCase reads[] = {
      {"A", 'A', "000", "00"},    {"", ' ', "000", "00"},   {"B12345", 'B', "123", "45"},
      {"A12 3 ", 'A', "12", "3"}, {"C  7", 'C', "7", "00"}, {"D   12", 'D', "000", "12"},
  };
  for (const ReadCase& r : reads) {
    const TMAO m = StrToMAO(r.s);
    EXPECT_EQ(m.Mercado, r.mercado) << r.s;
    EXPECT_EQ(m.Agente, r.agente) << r.s;
    EXPECT_EQ(m.Operador, r.operador) << r.s;
  }
}

TEST(VORTENComunCodes, Species) {
  // Emptiness ignores spaces but comparison does not: "AL30 " and "al30" both differ from "AL30".
  // ObtenerTipoNego is the first character, ' ' for an empty species.
  EXPECT_TRUE(EspecieEstaVacia(""));
  EXPECT_TRUE(EspecieEstaVacia("   "));
  EXPECT_FALSE(EspecieEstaVacia(" X"));
  EXPECT_TRUE(EspecieEstaVacia(EspecieVacia));
  EXPECT_TRUE(EspeciesSonIguales("AL30", "AL30"));
  EXPECT_FALSE(EspeciesSonIguales("AL30", "AL30 "));
  EXPECT_FALSE(EspeciesSonIguales("AL30", "al30"));
  EXPECT_EQ(ObtenerTipoNego(""), ' ');
  EXPECT_EQ(ObtenerTipoNego("AL30"), 'A');
  TEspecie e = "AL30";
  VaciarEspecie(e);
  EXPECT_EQ(e, "");
  TEspecieExt x{"GD30", 7};
  VaciarEspecie(x);
  EXPECT_EQ(x.Especie, "");
  EXPECT_EQ(x.PlazoVuelta, 0);
  EXPECT_EQ(EspecieExtVacia.Especie, "");
  EXPECT_EQ(EspecieExtVacia.PlazoVuelta, 0);
}

// ---- Message keys -----------------------------------------------------------

TEST(VORTENComunKeys, BuildAndSplit) {
  const rtl::TDateTime fecha = rtl::EncodeDate(2024, 3, 15);
  const rtl::TDateTime hora = rtl::EncodeTime(10, 20, 30, 0);
  // The key is YYMMDD, then HHMMSS, then the sequence zero-filled to 5 digits; a longer sequence
  // is written in full, making 18 characters.
  EXPECT_EQ(SecuenciaXAR(fecha, hora, 42), "24031510203000042");
  EXPECT_EQ(SecuenciaXAR(fecha, 0, 0), "24031500000000000");
  EXPECT_EQ(SecuenciaXAR(fecha, hora, 123456), "240315102030123456");
  EXPECT_EQ(SecuenciaXAR(TSecuenciaXAR{fecha, hora, 99999}), "24031510203099999");

  // Only the 11-character date-plus-sequence form gets six zeros of time inserted; other lengths
  // pass through.
  EXPECT_EQ(FechaSecToFechaHoraSec("24031500042"), "24031500000000042");
  EXPECT_EQ(FechaSecToFechaHoraSec("2403150004"), "2403150004");
  EXPECT_EQ(FechaSecToFechaHoraSec("24031510203000042"), "24031510203000042");

  struct Case {
    std::string key;
    double fecha, hora;
    int secuencia;
  };
  // ObtenerRegistroSecuenciaXAR takes 11 or 17 characters: a non-digit sequence reads 0 while the
  // date is kept, other lengths give all zeros, and hour 25 throws.
  const Case cases[] = {
      {"24031500042", fecha, 0, 42}, {"24031510203000042", fecha, hora, 42},
      {"240315AB042", fecha, 0, 0},  {"240315102030000420", 0, 0, 0},
      {"240315000420", 0, 0, 0},     {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TSecuenciaXAR r = ObtenerRegistroSecuenciaXAR(c.key);
    EXPECT_EQ(static_cast<double>(r.Fecha), c.fecha) << c.key;
    EXPECT_EQ(static_cast<double>(r.Hora), c.hora) << c.key;
    EXPECT_EQ(r.Secuencia, c.secuencia) << c.key;
  }
  EXPECT_THROW(ObtenerRegistroSecuenciaXAR("24031525203000042"), rtl::EConvertError);
}

// ---- Operation codes and texts ----------------------------------------------

TEST(VORTENComunTexts, EveryOperationDescription) {
  struct Row {
    std::vector<int> codes;
    std::string text;  // UTF-8
  };
  const Row rows[] = {
      {{1, 3}, "Pelotita"},
      {{2}, "Sincronización Hora"},
      {{10}, "Cambio de datos"},
      {{101, 141, 3101}, "Alta Oferta de Venta"},
      {{102, 142}, "Baja Oferta de Venta"},
      {{103, 143, 3103}, "Modif. Oferta de Venta"},
      {{105, 3105}, "Venta d/Oferta"},
      {{108, 3108}, "Alta Oferta de Cpa y Vta"},
      {{109}, "Baja de Ofertas"},
      {{115}, "Confirm. de Operac. de Vta"},
      {{181, 3181}, "Alta Orden de Venta"},
      {{182}, "Baja Orden de Venta"},
      {{184, 3184}, "Modif. Orden de Venta"},
      {{188, 3188}, "Alta Orden de Cpa y Vta"},
      {{201, 241, 3201}, "Alta Oferta de Compra"},
      {{202, 242}, "Baja Oferta de Compra"},
      {{203, 243, 3203}, "Modif. Oferta de Compra"},
      {{205, 3205}, "Compra d/Oferta"},
      {{215}, "Confirm. de Operac. de Cpra"},
      {{281, 3281}, "Alta Orden de Compra"},
      {{282}, "Baja Orden de Compra"},
      {{284, 3284}, "Modif. Orden de Compra"},
      {{301, 3301}, "Venta de Hoy"},
      {{302}, "Baja Venta de Hoy"},
      {{303, 3303}, "Venta de Ayer"},
      {{304}, "Baja Venta de Ayer"},
      {{305}, "Boleto de Vta de Hoy"},
      {{306}, "Boleto de Vta de Ayer"},
      {{321, 3321}, "Brokeraje/Corretaje Vta de Hoy"},
      {{323, 3323}, "Brokeraje/Corretaje Vta de Ayer"},
      {{401, 3401}, "Compra de Hoy"},
      {{402}, "Baja Compra de Hoy"},
      {{403, 3403}, "Compra de Ayer"},
      {{404}, "Baja Compra de Ayer"},
      {{405}, "Boleto de Cpra de Hoy"},
      {{406}, "Boleto de Cpra de Ayer"},
      {{421, 3421}, "Brokeraje/Corretaje Cpa de Hoy"},
      {{423, 3423}, "Brokeraje/Corretaje Cpa de Ayer"},
      {{500}, "Solicitud Confirmación"},
      {{506}, "Votación de intención de anulación"},
      {{510, 511, 3510}, "Confirmación"},
      {{516}, "Respuesta de intención de anulación"},
      {{560}, "Simulación de Licitación"},
      {{561}, "Respuesta Simulación de Licitación"},
      {{600}, "Registro de Orden"},
      {{601}, "Alta de Orden"},
      {{602}, "Baja de Orden"},
      {{603}, "Modificación de Orden"},
      {{606}, "Asignación de Operador"},
      {{701}, "Inc. CP de Hoy"},
      {{702}, "Baja Inc. CP de Hoy"},
      {{703}, "Inc. CP de Ayer"},
      {{704}, "Baja Inc. CP de Ayer"},
      {{705}, "Boleto de Inc. CP de Hoy"},
      {{706}, "Boleto de Inc. CP de Ayer"},
      {{801}, "Dis. CP de Hoy"},
      {{802}, "Baja Dis. CP de Hoy"},
      {{803}, "Dis. CP de Ayer"},
      {{804}, "Baja Dis. CP de Ayer"},
      {{805}, "Boleto de Dis. CP de Hoy"},
      {{806}, "Boleto de Dis. CP de Ayer"},
      {{808}, "Cambio de Modalidad Operativa"},
      {{809}, "Baja de operación del tercero"},
      {{1000}, "ABM Ruedas"},
      {{1010, 1011}, "Visualización ofertas contraparte"},
      {{1201}, "Alta de Instrucción"},
      {{1202}, "Baja de Instrucción"},
      {{1301}, "Derivación venta especie"},
      {{1302}, "Baja de deriv. vta especie"},
      {{1305}, "Derivación venta especie 3º"},
      {{1306}, "Baja de deriv. vta especie 3º"},
      {{1401}, "Derivación compra contravalor"},
      {{1402}, "Baja de deriv. cpra contravalor"},
      {{1405}, "Derivación compra contravalor 3º"},
      {{1406}, "Baja de deriv. cpa contravalor 3º"},
      {{1501}, "Dato de pizarra"},
      {{1534}, "Suscripción Market Data"},
      {{1900}, "Solicitud de Cotización"},
      {{1910}, "Envío de Cotización"},
      {{2101}, "Actualización de título"},
      {{2106}, "Cambio de % de afectación de Títulos"},
      {{2107}, "Cambio de % de afectación de Clase"},
      {{2201}, "Cambio de datos Propios"},
      {{2202, 2212}, "Agentes conectados"},
      {{3001}, "Solicitud de confirmación"},
      {{3005}, "Respuesta de confirmación"},
      {{3197, 3199}, "Item dato adicional"},
      {{3198}, "Consulta cartera a entregar"},
      {{3298}, "Consulta cartera a recibir"},
      {{4429}, "Monto Garantía OTC"},
      {{4620}, "Solicitud de Actualización de Cartera OCT"},
      {{5100}, "Mensaje al Operador"},
      {{5101}, "Respuesta mensaje"},
      {{5105}, "Envio de mensaje"},
      {{5110}, "Comando"},
      {{5200}, "Puja"},
      {{6500}, "ABM de Licitación"},
      {{6501}, "Cambio estado licitación"},
      {{7000}, "Envío de Login"},
      {{7001}, "Login"},
      {{7002}, "Cambio de clave"},
      {{7003}, "Oferta para relanzar"},
      {{7007, 7010}, "Cambio de Plazos/Límites"},
      {{7008}, "Habilitación de Giros"},
      {{7009, 7210, 7220, 7230, 7250, 7260}, "Cambio de Límites"},
      {{7020}, "Layout"},
      {{7021, 7022}, "Cambio de atributo de operación"},
      {{7024}, "Confirmación/Rechazo Operación por Cta"},
      {{7025}, "Asignación de 3ro de Operación por Cta"},
      {{7027, 7028}, "Operación de Novación"},
      {{7100}, "Verificación de Permisos"},
      {{7212, 7214, 7215}, "Desafectación de Límites"},
      {{7217}, "Aprobación de Garantía"},
      {{7410}, "Límites para Ofertas"},
      {{7416}, "Permisos Operaciones por Cta"},
      {{7420, 7422, 7424}, "Limites de ofertas por Comitentes"},
      {{7701}, "Operación de Recupero"},
      {{7703}, "Cambio de permisos"},
      {{7806}, "Pedido de Recupero de Operación"},
      {{8101}, "Resumen final"},
      {{9110}, "Refresh"},
      {{9120}, "Refresh de precios"},
      {{9122, 9123}, "Precios de Referencia"},
      {{9130}, "Volumen"},
      {{9141}, "5 mejores precios"},
      {{9901}, "ABM Tablas"},
      {{9920}, "Desconexión"},
      {{9932}, "Cartera de Traslados"},
      {{9988}, "Chequeo de Límites"},
      {{9991}, "Notificación"},
      {{9992}, "Pelotita PC"},
      {{9995}, "Novedad rueda"},
      {{9996}, "Fin Login"},
      {{9997}, "Conexión"},
      {{-3}, "Modificación de Orden Directa"},
      {{-2}, "Alta de Orden Directa"},
      {{-1}, "Compra y Venta d/Oferta"},
  };
  size_t count = 0;
  for (const Row& r : rows) {
    for (int code : r.codes) {
      // Compared after conversion to Windows-1252, so accents must match byte for byte.
      EXPECT_EQ(DescripcionOperacion(code), Win1252(r.text)) << code;
      ++count;
    }
  }
  // The total fixes how many codes are checked, so a row dropped from this table fails here.
  EXPECT_EQ(count, 182u);
}

TEST(VORTENComunTexts, UnknownOperationCodes) {
  struct Case {
    int code;
    std::string text;
  };
  // Unknown codes print zero-filled to 4 positions with the minus sign counted among them (-5
  // gives "-005"); longer codes print in full.
  const Case cases[] = {{9999, "Operación 9999"},   {7, "Operación 0007"},  {0, "Operación 0000"},
                        {12345, "Operación 12345"}, {-5, "Operación -005"}, {4, "Operación 0004"}};
  for (const Case& c : cases) EXPECT_EQ(DescripcionOperacion(c.code), Win1252(c.text)) << c.code;
  // Fixes the byte 0xF3 directly, without relying on iconv.
  EXPECT_EQ(DescripcionOperacion(7), std::string("Operaci\xF3n 0007"));
}

TEST(VORTENComunTexts, AdditionalInformationCodesHaveDescriptions) {
  // Each of these 21 codes maps to code + 3000, and the mapped code has its own description rather
  // than the "Operación" fallback.
  const int withInfo[] = {101, 103, 105, 108, 181, 184, 188, 201, 203, 205, 281,
                          284, 301, 303, 321, 323, 401, 403, 421, 423, 510};
  for (int code : withInfo) {
    EXPECT_EQ(CodigoInfoAdicional(code), 3000 + code);
    EXPECT_EQ(DescripcionOperacion(3000 + code).rfind("Operaci", 0), std::string::npos) << 3000 + code;
  }
  // Codes off the list map to themselves, the already mapped 3101 included.
  for (int code : {102, 0, 3101, 511, -1, 601}) EXPECT_EQ(CodigoInfoAdicional(code), code);
}

TEST(VORTENComunTexts, CodeGroups) {
  const int incDec[] = {701, 703, 801, 803};
  const int ayer[] = {303, 304, 323, 403, 404, 423, 703, 704, 803, 804, 3303, 3323, 3403, 3423};
  // Scans every code from -10 to 9999, so membership in both groups is checked exactly, not only
  // for the listed codes.
  for (int code = -10; code < 10000; ++code) {
    const bool inIncDec = std::find(std::begin(incDec), std::end(incDec), code) != std::end(incDec);
    const bool inAyer = std::find(std::begin(ayer), std::end(ayer), code) != std::end(ayer);
    EXPECT_EQ(EsUnIncDecCartera(code), inIncDec) << code;
    EXPECT_EQ(EsOperacionDeAyer(code), inAyer) << code;
  }
}

struct LayoutCase {
  char rechazo;
  std::string contra;
  std::string text;  // UTF-8
};

TEST(VORTENComunTexts, LayoutResultTexts) {
  // '2' names the counterparty when one is given and says "Operaciones" when it is empty; the
  // counterparty appears literally, "%s %d" included, so it is not used as a format. Unknown
  // characters, lowercase 's' included, come back quoted with a period, 4 bytes for 'Q'.
  const LayoutCase cases[] = {
      {'*', "", "Con Error de Lógica."},
      {'1', "", "Correcta y Confirmada desde Ofertas."},
      {'2', "AB1", "Correcta y Confirmada desde Contraparte AB1."},
      {'2', "", "Correcta y Confirmada desde Operaciones."},
      {'2', "%s %d", "Correcta y Confirmada desde Contraparte %s %d."},
      {'3', "", "Correcta pero NO Confirmada por Agente."},
      {'6', "", "Correcta pero NO Confirmada por Agente."},
      {'4', "", "Correcta pero NO Confirmada en Tiempo."},
      {'7', "", "Correcta pero NO Confirmada en Tiempo."},
      {'5', "", "Correcta y Confirmada desde Operaciones."},
      {'8', "", "Automática por Cantidad/Monto Insuficiente."},
      {'9', "", "Fin de Transmisión."},
      {'B', "", "Correcta pero rechazada por Administrador."},
      {'E', "", "INCORRECTA."},
      {'N', "", "INCORRECTA."},
      {'H', "", "Rechazada."},
      {'L', "", "Rechazada por exceder algún límite propio."},
      {'O', "", "Correcta pero debe confirmar sus datos."},
      {'P', "", "Parcialmente Correcta."},
      {'R', "", "Recibida."},
      {'S', "", "Correcta."},
      {'S', "XYZ", "Correcta."},
      {'T', "", "Correcta, pasa a Votacion."},
      {'V', "", "Password vencida."},
      {'Z', "", "Rechazada por Contraparte."},
      {'Q', "", "\"Q\"."},
      {'s', "", "\"s\"."},
      {' ', "", "\" \"."},
  };
  for (const LayoutCase& c : cases) {
    EXPECT_EQ(DescripcionRechazoLayout(c.rechazo, c.contra), Win1252(c.text)) << c.rechazo;
  }
  EXPECT_EQ(DescripcionRechazoLayout('Q', "").size(), 4u);
}

// Restores the hooks after each test: none is installed by default.
class VORTENComunHooks : public ::testing::Test {
 protected:
  // The three hooks are process-wide, so clearing them keeps one test's hooks out of the next.
  void TearDown() override {
    RegistroDelimitadoProc = nullptr;
    LayoutDelimitadoProc = nullptr;
    DescripcionRechazoLayoutProc = nullptr;
  }
};

TEST_F(VORTENComunHooks, DelimitedOnlyThroughTheHooksAndBelow9970) {
  // With no hooks nothing is delimited, 9969 and below included.
  for (int code : {0, 601, 7020, 9969, 9970, 9999}) {
    EXPECT_FALSE(EsRegistroDelimitado(code));
    EXPECT_FALSE(EsLayoutDelimitado(code, 'S'));
  }
  // With hooks they decide below 9970, but 9970 and above stay undelimited whatever they answer;
  // the layout hook sees the rechazo character, so 'E' stays undelimited.
  RegistroDelimitadoProc = [](int, bool& d) { d = true; };
  LayoutDelimitadoProc = [](int, char r, bool& d) { d = r == 'S'; };
  struct Case {
    int code;
    bool delimited;
  };
  const Case cases[] = {{0, true}, {601, true}, {9969, true}, {9970, false}, {9999, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(EsRegistroDelimitado(c.code), c.delimited) << c.code;
    EXPECT_EQ(EsLayoutDelimitado(c.code, 'S'), c.delimited) << c.code;
    EXPECT_FALSE(EsLayoutDelimitado(c.code, 'E')) << c.code;
  }
}

TEST_F(VORTENComunHooks, LayoutTextHookRunsBeforeThePoint) {
  // The hook edits the text before the final period is added, so 'S' becomes "Correcta" + " y
  // registrada" + "."; an empty text gets no period, and characters the hook ignores keep their
  // usual text.
  DescripcionRechazoLayoutProc = [](char r, std::string& t) {
    if (r == 'S') t += " y registrada";
    if (r == 'X') t.clear();
  };
  EXPECT_EQ(DescripcionRechazoLayout('S', ""), "Correcta y registrada.");
  EXPECT_EQ(DescripcionRechazoLayout('X', ""), "");
  EXPECT_EQ(DescripcionRechazoLayout('H', ""), "Rechazada.");
}

TEST(VORTENComunTexts, EnumerationCharacters) {
  EXPECT_STREQ(StrModalidad[tmtIndefinido], "Ninguna");
  EXPECT_STREQ(StrModalidad[tmtAnticipado], "Anticipado");
  EXPECT_STREQ(StrModalidad[tmtVencido], "Vencido");
  struct ModCase {
    char c;
    TModalidadTitulo m;
  };
  // '0' reads as tmtIndefinido, but tmtIndefinido writes ' ', so '0' does not round trip.
  const ModCase mods[] = {{'1', tmtAnticipado},
                          {'2', tmtVencido},
                          {'0', tmtIndefinido},
                          {' ', tmtIndefinido},
                          {'A', tmtIndefinido}};
  for (const ModCase& c : mods) EXPECT_EQ(CharToModalidadTitulo(c.c), c.m) << c.c;
  EXPECT_EQ(ModalidadTituloToChar(tmtAnticipado), '1');
  EXPECT_EQ(ModalidadTituloToChar(tmtVencido), '2');
  EXPECT_EQ(ModalidadTituloToChar(tmtIndefinido), ' ');

  struct CapCase {
    char c;
    TDueniosCAP d;
  };
  // Case sensitive: lowercase letters give dcNone.
  const CapCase caps[] = {{'G', dcGrupoEconomico}, {'C', dcElQueIngresa}, {'X', dcClienteAsociado},
                          {'g', dcNone},           {' ', dcNone},         {'x', dcNone}};
  for (const CapCase& c : caps) EXPECT_EQ(CharToDuenioCAP(c.c), c.d) << c.c;
  EXPECT_EQ(DuenioCAPToChar(dcGrupoEconomico), 'G');
  EXPECT_EQ(DuenioCAPToChar(dcElQueIngresa), 'C');
  EXPECT_EQ(DuenioCAPToChar(dcClienteAsociado), 'X');
  EXPECT_EQ(DuenioCAPToChar(dcNone), ' ');
}

// ---- Published implementations ----------------------------------------------

class Modulo : public TModuloImplementador {
 public:
  explicit Modulo(std::string iid) : iid_(std::move(iid)) {}
  // Answers with itself only for the IID it was built with, nullptr for any other.
  void* Implementacion(const std::string& IID) override { return IID == iid_ ? this : nullptr; }

 private:
  std::string iid_;
};

// BuscarImplementacion prefers a published implementation, then the first registered module that
// answers, in registration order. QuitarModulo also withdraws a publication, as publicado shows,
// and each module is removed before the locals leave scope, since lookups return the very pointers
// that were registered.
TEST(VORTENComunImplementations, PublishedFirstThenModulesInOrder) {
  const std::string iid = "{9FEFB3D1-E279-4599-9116-7175A5A82E41}";
  EXPECT_EQ(BuscarImplementacionPublicada(iid), nullptr);
  EXPECT_EQ(BuscarImplementacion(iid), nullptr);

  // otro is registered first but answers another IID, so the lookup passes it by.
  Modulo otro("{00000000-0000-0000-0000-000000000001}"), primero(iid), segundo(iid), publicado(iid);
  RegistrarModulo(&otro);
  RegistrarModulo(&primero);
  RegistrarModulo(&segundo);
  // Registering a module does not publish it.
  EXPECT_EQ(BuscarImplementacionPublicada(iid), nullptr);
  EXPECT_EQ(BuscarImplementacion(iid), &primero);

  PublicarImplementacion(iid, &publicado);
  EXPECT_EQ(BuscarImplementacionPublicada(iid), &publicado);
  EXPECT_EQ(BuscarImplementacion(iid), &publicado);

  QuitarModulo(&publicado);
  EXPECT_EQ(BuscarImplementacionPublicada(iid), nullptr);
  QuitarModulo(&primero);
  EXPECT_EQ(BuscarImplementacion(iid), &segundo);
  QuitarModulo(&segundo);
  QuitarModulo(&otro);
  EXPECT_EQ(BuscarImplementacion(iid), nullptr);
}

}  // namespace
}  // namespace common
