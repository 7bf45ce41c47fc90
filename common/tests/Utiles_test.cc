#include "common/Utiles.h"

#include <gtest/gtest.h>

#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

TEST(Utiles, BufferCopies) {
  const std::string buf("0031ABC\0XY", 10);
  const struct {
    std::string got;
    std::string expected;
  } rows[] = {
      {icopy(buf, 5, 4), "BC"},            // stops at the NUL
      {icopy(buf, 0, 4), "0031"},
      {icopy(buf, 8, 5), "XY"},
      {icopy(buf, 10, 1), ""},
      {icopy(buf, -1, 2), ""},
      {xcopy(buf, 5, 2), "AB"},
      {xcopy(buf, 6, 4), std::string("BC\0X", 4)},  // whatever the characters are
      {xcopy(buf, 9, 5), "XY"},                     // never past the buffer
      {xcopy(buf, 0, 2), ""},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(Utiles, Padding) {
  const struct {
    std::string got;
    const char* expected;
  } rows[] = {
      {padceros(" 12 ", 5), "00012"},      {padceros("123456", 3), "123"},  {padceros("", 2), "00"},
      {InsertCeros("12", 5), "00012"},     {InsertCeros("123456", 3), "123456"},
      {replicate('*', 3), "***"},          {replicate('*', 0), ""},
      {unoporotro("1.250.00", ".", ""), "125000"},
      {unoporotro("a,b", ",", ";;"), "a;;b"},
      {unoporotro("abc", "", "x"), "abc"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.got, r.expected);
}

TEST(Utiles, StrPMoveChecksTheRoom) {
  char dest[6] = "-----";
  EXPECT_EQ(StrPMove(dest, 5, "abc"), dest);
  EXPECT_EQ(std::string(dest), "abc--");  // no terminator written
  EXPECT_THROW(StrPMove(dest, 2, "abc"), rtl::ERangeError);
  EXPECT_EQ(std::string(dest), "abc--");
}

TEST(Utiles, VersionToVORTEN) {
  const struct {
    const char* version;
    const char* expected;
  } rows[] = {
      {"7.10.3", " 7 10  3"},
      {"1.2.3.45", " 1  2 45"},
      {"", "        "},
      {"123.4.5 beta", "23  4  5"},
      {"2", " 2      "},
  };
  for (const auto& r : rows) EXPECT_EQ(VersionToVORTEN(r.version), r.expected) << r.version;
}

}  // namespace
}  // namespace common
