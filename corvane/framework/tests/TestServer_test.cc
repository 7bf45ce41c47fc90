// Reading the test server's CSV files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/framework/testserver/TestServer.h"

namespace xar {
namespace {

using Rows = std::vector<std::vector<std::string>>;

struct CsvCase {
  std::string text;
  Rows rows;
};

class CsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvTest, Parses) { EXPECT_EQ(ParseCsv(GetParam().text), GetParam().rows); }

// LF and CRLF both end a row, and a last row without either is kept. A doubled quote inside a
// quoted field becomes one quote, and quoted fields may hold commas and newlines. Empty text gives
// no rows.
INSTANTIATE_TEST_SUITE_P(
    Texts, CsvTest,
    ::testing::Values(CsvCase{"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
                      CsvCase{"a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
                      CsvCase{"a\n\"x, \"\"y\"\"\"\n", {{"a"}, {"x, \"y\""}}},
                      CsvCase{"a,b\n\"two\nlines\",\n", {{"a", "b"}, {"two\nlines", ""}}},
                      CsvCase{"a,,c\n", {{"a", "", "c"}}},
                      CsvCase{"", {}}));

// An unclosed quote fails the parse. A row wider than its header fails the load, and so does a
// text with no header at all.
TEST(Csv, Errors) {
  EXPECT_THROW(ParseCsv("a\n\"open"), ECsvError);
  TCsvTable t;
  EXPECT_THROW(LoadCsvTable(t, "a\n1,2\n"), ECsvError);
  TCsvTable empty;
  EXPECT_THROW(LoadCsvTable(empty, ""), ECsvError);
}

// A star after a header name marks a key field and is dropped from the name. A row shorter than
// the header leaves the missing field as an empty string.
TEST(Csv, KeyFieldsAndStrings) {
  TCsvTable t;
  LoadCsvTable(t, "id*,name\n7,\"Siete, s.a.\"\n8\n");
  ASSERT_EQ(t.FieldCount(), 2);
  EXPECT_EQ(t.FieldDefs[0].Name, "id");
  EXPECT_TRUE(t.FieldDefs[0].ProviderFlags & ds::pfInKey);
  EXPECT_FALSE(t.FieldDefs[1].ProviderFlags & ds::pfInKey);
  EXPECT_EQ(t.FieldDefs[1].DataType, ds::ftString);
  t.First();
  EXPECT_EQ(t.FieldByName("name")->AsString(), "Siete, s.a.");
  t.Next();
  EXPECT_EQ(t.FieldByName("id")->AsString(), "8");
  EXPECT_EQ(t.FieldByName("name")->AsString(), "");
}

}  // namespace
}  // namespace xar
