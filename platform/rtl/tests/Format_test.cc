/*
 * Table-driven checks of Format and its float helpers: each row pairs a call with its exact
 * expected text, and a loop compares them. Integer, hex, string, width, precision, star and
 * indexed directives come first. Then come the floating forms under default and comma settings,
 * the EConvertError raised for mismatched directives, and FloatToGeneral, FloatToExponent and
 * FloatToFixed.
 */
#include "platform/rtl/Format.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rtl {
namespace {

// Rows are built before the loop, so a throw in any call fails the test outright. After an indexed
// directive a plain %s takes the next argument, so %1:s %0:s %s gives b a b.
TEST(Format, IntegersAndTexts) {
  const std::string name = "cdClientes";
  const struct {
    std::string got;
    const char* expected;
  } rows[] = {
      {Format("%d", 42), "42"},
      {Format("%5d|", -42), "  -42|"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%.4d", -7), "-0007"},
      {Format("%u", 7u), "7"},
      {Format("%u", -1), "4294967295"},
      {Format("%x", 255), "FF"},
      {Format("($0%x)", 0xABCDEF), "($0ABCDEF)"},
      {Format("%.8x", 255), "000000FF"},
      {Format("%x", -1), "FFFFFFFF"},
      {Format("%x", int64_t{0x123456789A}), "123456789A"},
      {Format("%s-%s", name, "x"), "cdClientes-x"},
      {Format("%.3s", name), "cdC"},
      {Format("%8s|%-8s|", "ab", "cd"), "      ab|cd      |"},
      {Format("%s", 'Z'), "Z"},
      {Format("100%%"), "100%"},
      {Format("%*d|", 4, 3), "   3|"},
      {Format("%.*f", 1, 2.25), "2.3"},
      {Format("%1:s %0:s %s", "a", "b"), "b a b"},
      {Format("sin argumentos"), "sin argumentos"},
      {Format("%d", INT64_MIN), "-9223372036854775808"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

// Halves round away from zero (2.5 to 3, -2.5 to -3), and a negative that rounds to zero prints
// without a sign. %n and %m group thousands. The comma settings change %f only in its decimal
// separator, but change %n in both separators.
TEST(Format, FloatingPoint) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  const struct {
    std::string got;
    const char* expected;
  } rows[] = {
      {Format("%f", 1.5), "1.50"},
      {Format("%.0f", 2.5), "3"},
      {Format("%.0f", -2.5), "-3"},
      {Format("%.2f", 0.125), "0.13"},
      {Format("%.2f", 1.005), "1.00"},  // 1.00499999999999989... in binary
      {Format("%.2f", 9.999), "10.00"},
      {Format("%.2f", -0.001), "0.00"},
      {Format("%.3f", 0.0005), "0.001"},
      {Format("%.1f", 0.04), "0.0"},
      {Format("%10.3f|", 3.14159), "     3.142|"},
      {Format("%n", 1234567.891), "1,234,567.89"},
      {Format("%.0n", 1234.0), "1,234"},
      {Format("%n", -999.5), "-999.50"},
      {Format("%e", 1234.5), "1.23450000000000E+003"},
      {Format("%.3e", -0.000123456), "-1.23E-004"},
      {Format("%g", 0.5), "0.5"},
      {Format("%g", 1e20), "1E20"},
      {Format("%.3g", 1234.0), "1.23E3"},
      {Format("%m", 1234.5), "$ 1,234.50"},
      {Format("%m", -3.0), "-$ 3.00"},
      {Format(comma, "%.2f", 1234.5), "1234,50"},
      {Format(comma, "%n", 1234.5), "1.234,50"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

// Each call sits in a function pointer so that it runs inside EXPECT_THROW.
TEST(Format, MismatchRaisesTheLibraryText) {
  const struct {
    std::string (*call)();
  } rows[] = {
      {[] { return Format("%d", 1.5); }},
      {[] { return Format("%f", 1); }},
      {[] { return Format("%s", 1); }},
      {[] { return Format("%d", "1"); }},
      {[] { return Format("%d %d", 1); }},
      {[] { return Format("%"); }},
      {[] { return Format("%q", 1); }},
      {[] { return Format("%5"); }},
  };
  for (const auto& r : rows) EXPECT_THROW(r.call(), EConvertError);
  // The message quotes the whole format string rather than the failing directive.
  try {
    Format("Filas: %d", "x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Format 'Filas: %d' invalid or incompatible with argument");
  }
}

// At six digits 99999.96 rounds to 100000 and stays fixed, but 999999.5 rounds to a seven-digit
// value and turns into 1E6.
TEST(Format, FloatHelpers) {
  TFormatSettings fs;
  EXPECT_EQ(FloatToGeneral(123.456, 15, fs), "123.456");
  EXPECT_EQ(FloatToGeneral(-0.000012, 15, fs), "-1.2E-5");
  EXPECT_EQ(FloatToGeneral(99999.96, 6, fs), "100000");
  EXPECT_EQ(FloatToGeneral(999999.5, 6, fs), "1E6");
  EXPECT_EQ(FloatToExponent(0, 3, fs), "0.00E+000");
  EXPECT_EQ(FloatToFixed(0, 2, true, fs), "0.00");
  EXPECT_EQ(FloatToFixed(999.996, 2, true, fs), "1,000.00");
}

}  // namespace
}  // namespace rtl
