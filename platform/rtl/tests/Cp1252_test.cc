/*
 * Tests conversion between Windows-1252 bytes and UTF-8 in both directions, the byte-to-code-point
 * mapping, Latin-1 to UTF-8 and IsUtf8 detection. UTF-8 that is malformed or has no Windows-1252
 * form comes back as '?'.
 */
#include "platform/rtl/Cp1252.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rtl {
namespace {

struct Row {
  const char* cp1252;
  const char* utf8;
};

TEST(Cp1252, BothDirections) {
  const Row rows[] = {
      {"abc", "abc"},
      {"\xf1" "and\xfa", "\xc3\xb1" "and\xc3\xba"},   // ñandú
      {"\x80", "\xe2\x82\xac"},                        // euro sign
      {"\x93x\x94", "\xe2\x80\x9cx\xe2\x80\x9d"},      // curly quotes
      {"\x8a\x9f", "\xc5\xa0\xc5\xb8"},                // Š Ÿ
      {"Configuraci\xf3n", "Configuraci\xc3\xb3n"},
      {"\xa0\xff", "\xc2\xa0\xc3\xbf"},
      {"", ""},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Cp1252ToUtf8(r.cp1252), r.utf8) << r.cp1252;
    EXPECT_EQ(Utf8ToCp1252(r.utf8), r.cp1252) << r.utf8;
  }
}

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  // All 256 bytes must survive the round trip, including those Windows-1252 leaves undefined; 0x81
  // is kept as U+0081, while 0x9C maps to U+0153.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUnicode(0x81), 0x81u);
  EXPECT_EQ(Cp1252ToUnicode(0x9C), 0x153u);
}

TEST(Cp1252, UnmappableAndMalformedBecomeQuestionMarks) {
  const Row rows[] = {
      {"?", "\xe4\xb8\xad"},             // a CJK character
      {"a?b", "a\xf0\x9f\x98\x80" "b"},  // an emoji
      {"?", "\xc3"},                     // truncated
      {"?x", "\xc3x"},                   // missing continuation
      {"?", "\xc0\xaf"},                 // overlong
      {"?", "\xed\xa0\x80"},             // surrogate
      {"??", "\xff\xfe"},
  };
  for (const auto& r : rows) EXPECT_EQ(Utf8ToCp1252(r.utf8), r.cp1252) << r.utf8;
}

TEST(Cp1252, Latin1TakesBytesAsCodePoints) {
  // Each byte is taken as its own code point, so 0x80 becomes U+0080 rather than the euro sign.
  EXPECT_EQ(Latin1ToUtf8("\x80\xe9"), "\xc2\x80\xc3\xa9");
}

}  // namespace
TEST(Cp1252, Utf8IsToldFromWindows1252) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain ascii", true},
      {"Actualizaci\xC3\xB3n", true},          // UTF-8
      {"Actualizaci\xF3n", false},              // Windows-1252
      {"\xE6\xBC\xA2\xF0\x9F\x98\x80", true},  // CJK and emoji
      {"\xC3", false},                          // cut short
      {"\xC0\xAF", false},                     // overlong
      {"\xED\xA0\x80", false},                 // surrogate
      {"\xF4\x90\x80\x80", false},             // beyond U+10FFFF
  };
  // ASCII and well-formed multibyte text pass; truncated, overlong, surrogate or beyond-U+10FFFF
  // sequences, and Windows-1252 text, are rejected.
  for (const auto& [bytes, utf8] : cases) EXPECT_EQ(IsUtf8(bytes), utf8) << bytes;
}

}  // namespace rtl
