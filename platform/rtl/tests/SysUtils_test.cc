/*
 * Tests the string and conversion helpers: exception classes, integer and float parsing in Try,
 * throwing and default forms, and number formatting. Further tests cover trimming, case mapping,
 * Ansi comparisons, quoting, StringReplace, one-based position helpers and file name parts. Most
 * tests walk a table of inputs and expected results, streaming the input into any failure message.
 * The last test checks on generated words that both Ansi comparisons are antisymmetric and that
 * sorting with them gives an ordered sequence.
 */
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <vector>

#include "platform/rtl/FormatSettings.h"

namespace rtl {
namespace {

// EStringListError is caught as EListError, and EOSError as Exception with its code kept.
TEST(SysUtils, ExceptionKindsCarryTheirText) {
  try {
    throw EStringListError("List index out of bounds (3)");
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  try {
    throw EOSError("El sistema no puede encontrar el archivo especificado", 2);
  } catch (const Exception& e) {
    EXPECT_EQ(dynamic_cast<const EOSError&>(e).ErrorCode, 2u);
  }
}

struct IntCase {
  const char* text;
  bool ok;
  int32_t value;
};

// $ and 0x mark hex, and hex of up to eight digits wraps into the signed range, so $FFFFFFFF is -1
// while $100000000 fails. Decimal outside int32 fails, and leading blanks pass but trailing ones
// do not.
TEST(SysUtils, StrToIntAcceptsWhatTheClassLibraryAccepts) {
  const IntCase cases[] = {
      {"0", true, 0},          {"42", true, 42},          {"-42", true, -42},
      {"+7", true, 7},         {"  12", true, 12},        {"$FF", true, 255},
      {"0x1f", true, 31},      {"-$10", true, -16},       {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},                   {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"-2147483649", false, 0}, {"12 ", false, 0},
      {"", false, 0},          {"-", false, 0},           {"1.5", false, 0},
      {"$", false, 0},         {"$100000000", false, 0},  {"abc", false, 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows whether a success really wrote the value.
    int32_t v = 99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      EXPECT_EQ(StrToIntDef(c.text, -5), -5) << c.text;
    }
  }
}

TEST(SysUtils, StrToIntErrorText) {
  try {
    StrToInt("12x");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
  }
}

TEST(SysUtils, Int64Conversions) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", 3), 3);
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // IntToHex pads to the digit count but never cuts digits.
  EXPECT_EQ(IntToHex(0x1234ABCD, 2), "1234ABCD");
}

struct FloatOut {
  double value;
  const char* text;
};

// FloatToStr gives at most 15 significant digits. It uses exponent form when the exponent is below
// -4 or at least 15: 0.0001 and 123456789012345 stay fixed, while 0.00001 and 1e15 do not.
TEST(SysUtils, FloatToStrGeneralForm) {
  const FloatOut cases[] = {
      {0, "0"},           {1.5, "1.5"},       {-2.25, "-2.25"},       {0.0001, "0.0001"},
      {0.00001, "1E-5"},  {1e20, "1E20"},     {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},     {0.1, "0.1"},       {1.0 / 3, "0.333333333333333"},
      {2.5e-10, "2.5E-10"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(1.5, comma), "1,5");
}

struct FloatIn {
  const char* text;
  bool ok;
  double value;
};

// Blanks around the number and a bare leading or trailing separator are accepted. Only the
// configured decimal separator counts, and no grouping is read.
TEST(SysUtils, StrToFloatWithSeparators) {
  const FloatIn dot[] = {
      {"1.5", true, 1.5},   {" -2.25 ", true, -2.25}, {"1e3", true, 1000}, {"1.5E-2", true, 0.015},
      {".5", true, 0.5},    {"5.", true, 5},          {"1,5", false, 0},   {"", false, 0},
      {"1e", false, 0},     {"abc", false, 0},        {"1.2.3", false, 0}, {"1 000", false, 0},
  };
  for (const auto& c : dot) {
    double v = 0;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", comma), 1.5);
  EXPECT_THROW(StrToFloat("1.5", comma), EConvertError);
  EXPECT_DOUBLE_EQ(StrToFloatDef("x", 7.5, comma), 7.5);
  try {
    StrToFloat("z");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'z' is not a valid floating point value");
  }
}

TEST(SysUtils, TrimRemovesBlanksAndControls) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  // Control bytes such as \x01 are trimmed like blanks.
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim("   "), "");
}

TEST(SysUtils, CaseMapping) {
  // "ñandú ÿ šœž" in Windows-1252.
  const std::string lower = "\xf1" "and\xfa \xff \x9a\x9c\x9e";
  const std::string upper = "\xd1" "AND\xda \x9f \x8a\x8c\x8e";
  EXPECT_EQ(AnsiUpperCase(lower), upper);
  EXPECT_EQ(AnsiLowerCase(upper), lower);
  // UpperCase and LowerCase change only ASCII letters, leaving the other bytes as they are.
  EXPECT_EQ(UpperCase(lower), "\xf1" "AND\xfa \xff \x9a\x9c\x9e");
  EXPECT_EQ(LowerCase("ABC\xd1"), "abc\xd1");
  // Division and multiplication signs, ß and µ are no letters to map.
  EXPECT_EQ(AnsiUpperCase("\xf7\xdf\xb5"), "\xf7\xdf\xb5");
  EXPECT_EQ(AnsiLowerCase("\xd7"), "\xd7");
}

struct CompareCase {
  const char* a;
  const char* b;
  int text;  // sign of AnsiCompareText
  int str;   // sign of AnsiCompareStr
};

// Reduces a comparison to its sign, as only the sign is checked.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Both Ansi comparisons put a before B and place accented letters right after their plain letter.
// AnsiCompareStr breaks case ties with lower case first, while CompareStr compares bytes, so a
// (97) follows B (66).
TEST(SysUtils, AnsiComparisonsOrderAsReadersExpect) {
  const CompareCase cases[] = {
      {"a", "B", -1, -1},
      {"abc", "ABC", 0, -1},
      {"B", "a", 1, 1},
      {"\xe1rbol", "b", -1, -1},      // árbol < b
      {"arbol", "\xe1rbol", -1, -1},  // accent after plain letter
      {"nube", "\xf1" "and\xfa", -1, -1},  // n < ñ
      {"\xf1" "and\xfa", "oso", -1, -1},   // ñ < o
      {"ab", "abc", -1, -1},
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(AnsiCompareText(c.a, c.b)), c.text) << c.a << " " << c.b;
    EXPECT_EQ(Sign(AnsiCompareText(c.b, c.a)), -c.text) << c.a << " " << c.b;
    EXPECT_EQ(Sign(AnsiCompareStr(c.a, c.b)), c.str) << c.a << " " << c.b;
    EXPECT_EQ(Sign(AnsiCompareStr(c.b, c.a)), -c.str) << c.a << " " << c.b;
    EXPECT_EQ(AnsiSameText(c.a, c.b), c.text == 0) << c.a << " " << c.b;
  }
  EXPECT_TRUE(AnsiSameText("\xd1" "o", "\xf1" "O"));
  EXPECT_TRUE(AnsiSameText("OrdenNro", "OrdenNro"));
  EXPECT_TRUE(AnsiSameText("\xc1rbol", "\xe1RBOL"));
  EXPECT_FALSE(AnsiSameText("\xe1rbol", "arbol"));
  EXPECT_FALSE(AnsiSameText("Orden", "OrdenNro"));
  EXPECT_TRUE(SameText("abc", "ABC"));
  EXPECT_FALSE(SameText("abc", "ABCD"));
  EXPECT_LT(CompareText("a", "B"), 0);
  EXPECT_GT(CompareStr("a", "B"), 0);
}

TEST(SysUtils, Quoting) {
  EXPECT_EQ(QuotedStr("O'Brien"), "'O''Brien'");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  EXPECT_EQ(AnsiDequotedStr("'O''Brien'", '\''), "O'Brien");
  EXPECT_EQ(AnsiDequotedStr("plain", '\''), "plain");
  // AnsiExtractQuotedStr removes the quoted part from the view and leaves the rest there.
  std::string_view rest = "\"a,b\",c";
  EXPECT_EQ(AnsiExtractQuotedStr(rest, '"'), "a,b");
  EXPECT_EQ(rest, ",c");
}

struct ReplaceCase {
  const char* s;
  const char* oldp;
  const char* newp;
  TReplaceFlags flags;
  const char* expected;
};

// Without rfReplaceAll only the first match changes. Replaced text is not searched again, so each
// of the three a becomes aa, and an empty pattern changes nothing.
TEST(SysUtils, StringReplace) {
  const ReplaceCase cases[] = {
      {"a-b-c", "-", "+", 0, "a+b-c"},
      {"a-b-c", "-", "+", rfReplaceAll, "a+b+c"},
      {"aXbxc", "x", "_", rfReplaceAll, "aXb_c"},
      {"aXbxc", "x", "_", rfReplaceAll | rfIgnoreCase, "a_b_c"},
      {"aaa", "a", "aa", rfReplaceAll, "aaaaaa"},
      {"abc", "", "z", rfReplaceAll, "abc"},
      {"abc", "d", "z", rfReplaceAll, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(StringReplace(c.s, c.oldp, c.newp, c.flags), c.expected) << c.s;
}

// Positions count from 1, and 0 means not found. Copy treats a start below 1 as 1 and cuts the
// count at the end, and Insert past the end appends.
TEST(SysUtils, PositionsCountFromOne) {
  EXPECT_EQ(Pos("b", "abc"), 2);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(PosFrom("a", "abca", 2), 4);
  EXPECT_EQ(PosFrom("a", "abca", 5), 0);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(Copy("abcdef", 0, 2), "ab");
  EXPECT_EQ(Copy("abcdef", 5, 10), "ef");
  EXPECT_EQ(Copy("abcdef", 7, 1), "");
  EXPECT_EQ(Copy("abcdef", 3), "cdef");
  std::string s = "abcdef";
  Delete(s, 2, 2);
  EXPECT_EQ(s, "adef");
  Insert("XY", s, 2);
  EXPECT_EQ(s, "aXYdef");
  Insert("!", s, 99);
  EXPECT_EQ(s, "aXYdef!");
  EXPECT_EQ(StringOfChar('*', 3), "***");
}

struct PathCase {
  const char* name;
  const char* path;
  const char* file;
  const char* ext;
  const char* changed;  // ChangeFileExt(name, ".bak")
};

TEST(SysUtils, FileNameParts) {
  const PathCase cases[] = {
      {"/srv/app/corvane.xml", "/srv/app/", "corvane.xml", ".xml", "/srv/app/corvane.bak"},
      {"C:\\dir\\a.b.txt", "C:\\dir\\", "a.b.txt", ".txt", "C:\\dir\\a.b.bak"},
      {"noext", "", "noext", "", "noext.bak"},
      {"/dir.d/noext", "/dir.d/", "noext", "", "/dir.d/noext.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".bak"), c.changed) << c.name;
  }
  EXPECT_EQ(ExtractFileDir("/srv/app/x"), "/srv/app");
  // The root keeps its delimiter.
  EXPECT_EQ(ExtractFileDir("/x"), "/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/srv"), "/srv/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/srv/"), "/srv/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/srv/"), "/srv");
  EXPECT_EQ(ToUnixPath("a\\b\\c"), "a/b/c");
  EXPECT_EQ(ChangeFileExt("a.txt", ""), "a");
}

}  // namespace
}  // namespace rtl

namespace rtl {
namespace {

// Sorted lists rely on the Ansi comparisons being total orders.
TEST(SysUtils, AnsiComparisonsAreConsistentOrders) {
  // Words of 0 to 3 characters mix cases, accented bytes, a digit, space and dash, so many pairs
  // tie when case is ignored.
  const std::string alphabet = "aAbB\xe1\xc1n\xf1\xd1zZ0 -";
  std::vector<std::string> words;
  unsigned seed = 12345;
  for (int i = 0; i < 300; ++i) {
    std::string w;
    // A fixed-seed linear congruential step gives the same words on every run. The higher bits are
    // used because its low bits repeat quickly.
    seed = seed * 1103515245 + 12345;
    int len = (seed >> 16) % 4;
    for (int k = 0; k < len; ++k) {
      seed = seed * 1103515245 + 12345;
      w += alphabet[(seed >> 16) % alphabet.size()];
    }
    words.push_back(w);
  }
  for (auto cmp : {&AnsiCompareText, &AnsiCompareStr}) {
    for (const auto& a : words)
      for (const auto& b : words) {
        int ab = Sign(cmp(a, b)), ba = Sign(cmp(b, a));
        ASSERT_EQ(ab, -ba) << a << " / " << b;
        // Only the case-sensitive comparison must be zero exactly when the strings are equal.
        if (cmp == &AnsiCompareStr) {
          ASSERT_EQ(ab == 0, a == b) << a << " / " << b;
        }
      }
    std::vector<std::string> sorted = words;
    std::sort(sorted.begin(), sorted.end(), [&](const std::string& x, const std::string& y) { return cmp(x, y) < 0; });
    // Each element is compared with every seventh later one, so a comparison that is not
    // transitive would leave some later element below an earlier one.
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
      for (size_t j = i + 1; j < sorted.size(); j += 7) ASSERT_LE(cmp(sorted[i], sorted[j]), 0);
  }
}

}  // namespace
}  // namespace rtl
