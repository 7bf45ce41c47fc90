/*
 * Checks the ASCII/EBCDIC conversion unit against the fixed assignments of page 0 and page 1,
 * against its rule for filling bytes that have no fixed code, and against iconv's IBM500 below
 * 0x80. It also checks that both pages are permutations whose ASCII table inverts the EBCDIC one,
 * and that the table builders reproduce the live tables. The page is global state read by the
 * char, buffer and string converters, so the fixture puts page 0 back after each test.
 */
#include "common/Ebcdic.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <string>

namespace common {
namespace {

// Restores page 0 after each test, as the unit starts on it.
class EbcdicTest : public ::testing::Test {
 protected:
  void TearDown() override { SetEBCDICCodePage(0); }
};

// ToE and ToA pass bytes through char and back to unsigned char, so codes 0x80 to 0xFF compare as
// 0 to 255 rather than as negative chars.
unsigned char ToE(unsigned char c) {
  return static_cast<unsigned char>(AsciiCharToEbcdic(static_cast<char>(c)));
}
unsigned char ToA(unsigned char c) {
  return static_cast<unsigned char>(EbcdicCharToAscii(static_cast<char>(c)));
}

struct CharCase {
  unsigned char ascii;
  unsigned char ebcdic;
};

TEST_F(EbcdicTest, StartsOnPageZero) {
  EXPECT_EQ(EBCDICCodePage(), 0);
}

TEST_F(EbcdicTest, PageZeroFixedAssignments) {
  const CharCase cases[] = {
      {'A', 0xC1},  {'I', 0xC9},  {'J', 0xD1},  {'R', 0xD9},  {'S', 0xE2},  {'Z', 0xE9},  {'0', 0xF0},
      {'9', 0xF9},  {' ', 0x40},  {'!', 0xBB},  {'|', 0x4F},  {'{', 0xC0},  {'}', 0xD0},  {'a', 0x81},
      {'j', 0x91},  {'s', 0xA2},  {'z', 0xA9},  {'#', 0x7B},  {0x1C, 0x22}, {0x1E, 0x35}, {0xA4, 0x49},
      {0xA5, 0x69}, {0xC0, 0x64}, {0xC1, 0x65}, {0xC2, 0x62}, {0xC3, 0x66}, {0xC7, 0x68}, {0xC9, 0x71},
      {0xCA, 0x72}, {0xCD, 0x75}, {0xCE, 0x76}, {0xD3, 0xEE}, {0xD4, 0xEB}, {0xD5, 0xEF}, {0xDA, 0xFE},
      {0xDB, 0xFB}, {0xDC, 0xFC}, {0xE0, 0x44}, {0xE1, 0x45}, {0xE2, 0x42}, {0xE3, 0x46}, {0xE7, 0x48},
      {0xE9, 0x51}, {0xEA, 0x52}, {0xED, 0x55}, {0xEE, 0x56}, {0xF3, 0xCE}, {0xF4, 0xCB}, {0xF5, 0xCF},
      {0xFA, 0xDE}, {0xFB, 0xDB}, {0xFC, 0xDC}, {0xAA, 0x9A}, {0xBA, 0x9B}, {0x00, 0x00},
  };
  for (const CharCase& c : cases) EXPECT_EQ(ToE(c.ascii), c.ebcdic) << std::hex << int(c.ascii);
  // The reverse lookup goes by code: code 0xD3 reads as 'L', even though ASCII byte 0xD3 encodes
  // to 0xEE.
  EXPECT_EQ(ToA(0xD3), 'L');
}

TEST_F(EbcdicTest, PageOneChangesThreeAssignments) {
  SetEBCDICCodePage(1);
  EXPECT_EQ(EBCDICCodePage(), 1);
  // Besides the three moved codes for '#', 0xA4 and 0xA5, entries such as 'A', '!' and 0xE9 keep
  // their page-0 values.
  const CharCase cases[] = {{'#', 0x69}, {0xA4, 0x6A}, {0xA5, 0x7B}, {'A', 0xC1}, {'!', 0xBB}, {0xE9, 0x51}};
  for (const CharCase& c : cases) EXPECT_EQ(ToE(c.ascii), c.ebcdic) << std::hex << int(c.ascii);
  EXPECT_EQ(ToA(0x7B), 0xA5);
}

// The filling rule, counted by hand: ASCII 00..7F all have fixed values, so the
// first filled positions are 80, 81, ... and take the lowest codes that no fixed
// value uses: 04, 06, 08, 09, 0A, 14, then 1C (freed by ASCII 1C moving to 22).
TEST_F(EbcdicTest, FillingRuleGivesLowestFreeCodeInRisingOrder) {
  const CharCase cases[] = {{0x80, 0x04}, {0x81, 0x06}, {0x82, 0x08}, {0x83, 0x09},
                            {0x84, 0x0A}, {0x85, 0x14}, {0x86, 0x15}, {0x87, 0x17},
                            {0x88, 0x1A}, {0x89, 0x1B}, {0x8A, 0x1C}, {0x8B, 0x1E}};
  for (const CharCase& c : cases) EXPECT_EQ(ToE(c.ascii), c.ebcdic) << std::hex << int(c.ascii);
}

TEST_F(EbcdicTest, BothPagesArePermutations) {
  // Every byte must get a distinct code and ToA must send that code back to the byte, so each
  // table is a bijection on 0 to 255.
  for (int page : {0, 1}) {
    SetEBCDICCodePage(page);
    bool seen[256] = {};
    for (int b = 0; b < 256; ++b) {
      unsigned char e = ToE(static_cast<unsigned char>(b));
      EXPECT_FALSE(seen[e]) << "page " << page << " code " << int(e) << " used twice";
      seen[e] = true;
      EXPECT_EQ(ToA(e), b) << "page " << page;
    }
  }
}

// Any non-zero page reads back as 1; asking again for the page already loaded leaves the table at
// the same data pointer, while going back to 0 returns '#' to 0x7B.
TEST_F(EbcdicTest, AnyNonZeroCodePageIsPageOneAndDoesNotRebuild) {
  SetEBCDICCodePage(5);
  EXPECT_EQ(EBCDICCodePage(), 1);
  const unsigned char* before = TablaEBCDIC().data();
  SetEBCDICCodePage(1);
  EXPECT_EQ(EBCDICCodePage(), 1);
  EXPECT_EQ(TablaEBCDIC().data(), before);
  EXPECT_EQ(ToE('#'), 0x69);
  SetEBCDICCodePage(0);
  EXPECT_EQ(ToE('#'), 0x7B);
}

TEST_F(EbcdicTest, BuildersMatchTheCurrentTables) {
  for (int page : {0, 1}) {
    SetEBCDICCodePage(page);
    // Building into local tables with CargarTablaEBCDIC then ArmarTablaASCII must give exactly the
    // tables the unit holds for that page.
    TTablaConversion e{}, a{};
    CargarTablaEBCDIC(page, e);
    ArmarTablaASCII(e, a);
    EXPECT_EQ(e, TablaEBCDIC());
    EXPECT_EQ(a, TablaASCII());
  }
}

TEST_F(EbcdicTest, ArmarTablaAsciiLeavesQuestionMarkWhereNothingMaps) {
  TTablaConversion e{};
  e.fill(0x41);  // every byte to the same code
  TTablaConversion a{};
  // With every byte mapped to 0x41, a[0x41] is written once per byte in rising order, so byte 255
  // is what remains; codes no byte maps to keep '?'.
  ArmarTablaASCII(e, a);
  EXPECT_EQ(a[0x41], 255);  // the last one in rising order wins
  EXPECT_EQ(a[0x42], '?');
}

// Code page 500 as the C library's iconv knows it, for ASCII 00..7F; the four
// rows that the page replaces are checked on their own.
TEST_F(EbcdicTest, PageZeroMatchesIconvIbm500BelowHex80) {
  iconv_t cd = iconv_open("IBM500", "ISO-8859-1");
  // Without IBM500 in iconv the comparison cannot run, so the test stops here.
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "iconv has no IBM500";
  // These four ASCII bytes get codes that differ from IBM500; for them the loop checks both that
  // iconv disagrees and that the unit gives the listed code.
  const std::map<int, unsigned char> replaced = {{0x21, 0xBB}, {0x7C, 0x4F}, {0x1C, 0x22}, {0x1E, 0x35}};
  for (int b = 0; b < 0x80; ++b) {
    char in = static_cast<char>(b);
    char out = 0;
    char* pin = &in;
    char* pout = &out;
    // One byte in and one byte out per call, since IBM500 is a single-byte encoding.
    size_t inLeft = 1, outLeft = 1;
    ASSERT_NE(iconv(cd, &pin, &inLeft, &pout, &outLeft), static_cast<size_t>(-1)) << b;
    auto it = replaced.find(b);
    if (it == replaced.end()) {
      EXPECT_EQ(ToE(static_cast<unsigned char>(b)), static_cast<unsigned char>(out)) << std::hex << b;
    } else {
      EXPECT_NE(static_cast<unsigned char>(out), it->second) << std::hex << b;
      EXPECT_EQ(ToE(static_cast<unsigned char>(b)), it->second) << std::hex << b;
    }
  }
  iconv_close(cd);
}

TEST_F(EbcdicTest, BufferAndTextConversion) {
  char buf[] = {'A', '0', ' ', '{', '}', 'L'};
  // The buffer form converts in place; the string form of EbcdicToAscii below returns a new string
  // instead.
  AsciiToEbcdic(buf, sizeof buf);
  const unsigned char expected[] = {0xC1, 0xF0, 0x40, 0xC0, 0xD0, 0xD3};
  for (size_t i = 0; i < sizeof buf; ++i) EXPECT_EQ(static_cast<unsigned char>(buf[i]), expected[i]);

  std::string e(buf, sizeof buf);
  const std::string copy = e;
  EXPECT_EQ(EbcdicToAscii(e), "A0 {}L");
  EXPECT_EQ(e, copy);  // the argument is untouched

  EbcdicToAscii(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), "A0 {}L");
  EXPECT_EQ(EbcdicToAscii(std::string()), "");
  // A zero length converts nothing, so buf still holds the 'A' left by the previous conversion.
  AsciiToEbcdic(buf, 0);
  EXPECT_EQ(buf[0], 'A');
}

TEST_F(EbcdicTest, OverpunchZonesReadAsBracesAndLetters) {
  for (int page : {0, 1}) {
    SetEBCDICCodePage(page);
    // On both pages codes C0 to C9 and D0 to D9 read as '{', 'A' to 'I' and '}', 'J' to 'R', so
    // these zoned codes do not depend on the page.
    EXPECT_EQ(EbcdicToAscii(std::string("\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7\xC8\xC9")), "{ABCDEFGHI");
    EXPECT_EQ(EbcdicToAscii(std::string("\xD0\xD1\xD2\xD3\xD4\xD5\xD6\xD7\xD8\xD9")), "}JKLMNOPQR");
  }
}

}  // namespace
}  // namespace common
