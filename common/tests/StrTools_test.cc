#include "common/StrTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace common {
namespace {

TEST(StrTools, PosEx) {
  const struct {
    const char* sub;
    const char* s;
    unsigned char flags;
    int expected;
  } rows[] = {
      {",", "a,b", 0, 2},
      {";", "a,b", 0, 0},
      {";", "a,b", 1, -1},
      {",", "f(a,b),c", 2, 7},
      {",", "'a,b',c", 1, 6},
      {"AB", "xaby", 16, 2},
      {"AB", "xaby", 0, 0},
      {",", "f(a,b),c", 0, 4},
      {",", "[a,(b,c)],d", 4, 10},       // ( ) not skipped without flag 2
      {",", "[a,(b,c],d", 6, -1},        // "(" opens a level that "]" does not close
      {",", "{a,'}',b},c", 9, 10},       // the quote inside braces hides "}"
      {",", "\"a,'b\",c", 1, 7},         // a single quote inside double quotes
      {",", "'unclosed,x", 1, -1},
      {"\xd1" "A", "espa\xf1" "a", 16, 5},  // ñ and Ñ fold together
      {"(", "a(b", 2, -1},               // a match never starts on an opening bracket
      {"", "abc", 0, 0},
      {"", "abc", 1, -1},
      {"abcd", "abc", 1, -1},
  };
  for (const auto& r : rows) EXPECT_EQ(PosEx(r.sub, r.s, r.flags), r.expected) << r.sub << " in " << r.s;
}

TEST(StrTools, GetParamCutsItemByItem) {
  std::string s = "a,b,c";
  EXPECT_EQ(GetParam(",", s, 0), "a");
  EXPECT_EQ(s, "b,c");
  s = "abc";
  EXPECT_EQ(GetParam(",", s, 0), "abc");
  EXPECT_EQ(s, "");
  s = "f(a,b),c";
  EXPECT_EQ(GetParam(",", s, 2), "f(a,b)");
  EXPECT_EQ(s, "c");
  s = "x::y";
  EXPECT_EQ(GetParam("::", s, 0), "x");
  EXPECT_EQ(s, "y");
}

TEST(StrTools, Padding) {
  const struct {
    std::string got;
    const char* expected;
  } rows[] = {
      {RPad("12345", 3, '0'), "345"}, {LPad("12345", 3, '0'), "123"}, {RPad("7", 3, '0'), "007"},
      {LPad("7", 3, '*'), "7**"},     {RJustify("ab", 4), "  ab"},    {LJustify("ab", 4), "ab  "},
      {RPad("ab", 0, ' '), ""},       {Spaces(3), "   "},             {Spaces(-1), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(StrTools, SmallHelpers) {
  EXPECT_EQ(StrIf(true, "A", "B"), "A");
  EXPECT_EQ(StrIf(false, "A", "B"), "B");
  EXPECT_EQ(SINOStr(true), "Si");
  EXPECT_EQ(SINOStr(false), "No");
  EXPECT_EQ(StrToChar("xyz", '-'), 'x');
  EXPECT_EQ(StrToChar("", '-'), '-');
  EXPECT_TRUE(StrInSet("", ""));
  EXPECT_TRUE(StrInSet("0110", "01"));
  EXPECT_FALSE(StrInSet("012", "01"));
}

TEST(StrTools, ReplaceAndReplaceAll) {
  const struct {
    const char* old;
    const char* nw;
    const char* s;
    const char* once;
    const char* all;
  } rows[] = {
      {"-", "+", "a-b-c", "a+b-c", "a+b+c"},
      {"x", "", "xaxbx", "axbx", "ab"},
      {"aa", "a", "aaaa", "aaa", "a"},  // each pass starts again from the front
      {"ab", "ba", "aab", "aba", "baa"},
      {"q", "z", "abc", "abc", "abc"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Replace(r.old, r.nw, r.s), r.once) << r.s;
    EXPECT_EQ(ReplaceAll(r.old, r.nw, r.s), r.all) << r.s;
  }
  EXPECT_EQ(Replace("", "z", "abc"), "abc");
  EXPECT_THROW(ReplaceAll("a", "aa", "banana"), rtl::EArgumentException);
  EXPECT_THROW(ReplaceAll("", "x", "banana"), rtl::EArgumentException);
}

TEST(StrTools, Conversions) {
  EXPECT_DOUBLE_EQ(StrToFloatDef("1.25", -1), 1.25);
  EXPECT_DOUBLE_EQ(StrToFloatDef("1,25", -1), -1);
  EXPECT_DOUBLE_EQ(StrToFloatDef("", 3), 3);
  const struct {
    const char* s;
    bool def;
    bool expected;
  } rows[] = {
      {" si ", false, true},  {"x", true, true},     {"no", true, false},      {"S", false, true},
      {"t", false, true},     {"v", false, true},    {"1", false, true},       {"y", false, true},
      {"Sim", false, true},   {"yes", false, true},  {"True", false, true},    {"verdadero", false, true},
      {"on", false, true},    {"n", true, false},    {"f", true, false},       {"0", true, false},
      {"n\xe3o", true, false},  // não: ã is left as it is, then matches "NãO"
      {"N\xc3O", true, false},  // NÃO
      {"n\xc3o", true, false},
      {"N\xe3O", true, false},
      {"false", true, false}, {"falso", true, false}, {"OFF", true, false},   {"", true, true},
      {"\tON\r\n", false, true}, {"yes!", false, false},
  };
  for (const auto& r : rows) EXPECT_EQ(StrToBoolean(r.s, r.def), r.expected) << r.s;
}

TEST(StrTools, ZeroPaddedIntegers) {
  const struct {
    std::string got;
    const char* expected;
  } rows[] = {
      {IntToStr(int64_t{42}, 5), "00042"},
      {IntToStr(int64_t{123456}, 5), "123456"},
      {IntToStr(int64_t{-42}, 5), "-0042"},
      {IntToStr(int64_t{-42}, 2), "-42"},
      {IntToStr(int64_t{9000000000}, 12), "009000000000"},
      {IntToStrZero(7, 4), "0007"},
      {IntToStrZero(0, 0), "0"},
      {IntToStr(int64_t{5}), "5"},  // the run-time library's one-argument form stays visible
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(StrTools, FilterAndParamBuilding) {
  std::string t = "a";
  AddParam(";", "b", t);
  EXPECT_EQ(t, "a;b");
  t.clear();
  AddParam(";", "b", t);
  EXPECT_EQ(t, "b");
  std::string f = "x=1";
  AddCondition("y=2", f, false);
  EXPECT_EQ(f, "x=1");
  AddCondition("y=2", f, true);
  EXPECT_EQ(f, "x=1 AND (y=2)");
  f.clear();
  AddCondition("y=2", f, true);
  EXPECT_EQ(f, "(y=2)");
}

TEST(StrTools, XorPosStrIsItsOwnInverse) {
  EXPECT_EQ(XorPosStr("AAA"), std::string("\x40\x43\x42"));
  std::string all;
  for (int i = 0; i < 600; ++i) all += static_cast<char>(i * 7);
  EXPECT_EQ(XorPosStr(XorPosStr(all)), all);
  // Position 256 XORs with 0: the byte stays.
  EXPECT_EQ(XorPosStr(all)[255], all[255]);
}

TEST(StrTools, ExpandMacros) {
  rtl::TStringList values;
  values.Add("b=1");
  values.Add("RUTA=/srv/x");
  const struct {
    const char* text;
    const char* expected;
  } rows[] = {
      {"a<b>c<d", "a1c<d"},
      {"a<z>c", "a<z>c"},
      {"<>", "<>"},
      {"<ruta>/f<b><b>", "/srv/x/f11"},
      {"no markers", "no markers"},
      {"x>y<b>", "x>y1"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(ExpandMacros(r.text, values, '<', '>'), r.expected) << r.text;
  rtl::TStringList none;
  EXPECT_EQ(ExpandMacros("a<b>c<d", none, '<', '>'), "a<b>c<d");
  rtl::TStringList nested;
  nested.Add("a=<b>");
  nested.Add("b=2");
  EXPECT_EQ(ExpandMacros("<a>", nested, '<', '>'), "<b>");  // values are not expanded again
}

TEST(StrTools, FilesAsText) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("strtools_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string empty = dir / "empty.txt";
  std::ofstream(empty).close();
  std::string text = "stale";
  EXPECT_EQ(LoadStrFromFile(empty, text), 0);
  EXPECT_EQ(text, "");
  const std::string bytes("a\0b\xff\r\n", 6);
  const std::string file = dir / "data.bin";
  EXPECT_EQ(SaveStrToFile(file, bytes), 0);
  EXPECT_EQ(LoadStrFromFile(file, text), 0);
  EXPECT_EQ(text, bytes);
  EXPECT_EQ(SaveStrToFile(file, "x"), 0);  // truncates
  EXPECT_EQ(LoadStrFromFile(file, text), 0);
  EXPECT_EQ(text, "x");
  text = "stale";
  EXPECT_EQ(LoadStrFromFile((dir / "missing").string(), text), ioFileNotFound);
  EXPECT_EQ(text, "");
  EXPECT_EQ(SaveStrToFile((dir / "no" / "such" / "f").string(), "x"), ioFileNotFound);
  EXPECT_NE(LoadStrFromFile(dir.string(), text), 0);  // a folder is no file
  std::filesystem::remove_all(dir);
}

TEST(StrTools, ParseStrLiteral) {
  struct Case {
    std::string text;
    std::string value;
    int end;
  };
  const Case cases[] = {
      {"", "", 0},
      {"'It''s'", "It's", 0},
      {"#13#10", "\r\n", 0},
      {"'A'#66", "AB", 0},
      {"#$41#$62", "Ab", 0},
      {"#321", "A", 0},  // 321 mod 256
      {"'x''y'", "x'y", 0},
      {"\"A,B\"", "A,B", 0},
      {"\"open", "open", 0},
      {"\"", "", 0},
      {"plain text", "plain text", 0},
      {"'ab'c", "ab", 5},
      {"#65x", "A", 4},
      {"#x", "", 2},
      {"'unclosed", "unclosed", 0},
  };
  for (const Case& c : cases) {
    std::string value = "old";
    int end = -5;
    ParseStrLiteral(c.text, end, value);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
  std::string value;
  int end = 0;
  EXPECT_THROW(ParseStrLiteral("#$", end, value), rtl::EConvertError);
  EXPECT_THROW(ParseStrLiteral("'a'#$x", end, value), rtl::EConvertError);
}

TEST(StrTools, StrToList) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"A;", {"A"}},
      {"Estado;Estado", {"Estado", "Estado"}},
      {"A('x;y');B", {"A('x;y')", "B"}},
      {"A;;B", {"A", "", "B"}},
  };
  for (const Case& c : cases) {
    rtl::TStringList list;
    StrToList(c.text, ";", list, 15);
    ASSERT_EQ(list.Count(), static_cast<int>(c.pieces.size())) << c.text;
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Strings(i), c.pieces[i]) << c.text;
  }
  rtl::TStringList plain;
  StrToList("A('x;y')", ";", plain, 0);
  EXPECT_EQ(plain.Count(), 2);  // without flags quotes are not respected
}

TEST(StrTools, GetIntAndStrParam) {
  std::string text = "12, $1F,abc,,\"A,B\",'x''y',#65";
  EXPECT_EQ(GetIntParam(",", text, -1), 12);
  EXPECT_EQ(GetIntParam(",", text, -1), 31);
  EXPECT_EQ(GetIntParam(",", text, -1), -1);
  EXPECT_EQ(GetIntParam(",", text, 7), 7);
  std::string value;
  GetStrParam(",", text, value);
  EXPECT_EQ(value, "A,B");
  GetStrParam(",", text, value);
  EXPECT_EQ(value, "x'y");
  GetStrParam(",", text, value);
  EXPECT_EQ(value, "A");
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(GetIntParam(",", text, -1), -1);
}

}  // namespace
}  // namespace common
