// The exact decimal form's pieces: declared types, rounding as SQL Server
// rounds, the collation's order and the columns a statement writes.
#include "platform/db/SqliteDecimal.h"

#include <gtest/gtest.h>

namespace db {
namespace {

// The exact form is decimal or numeric followed by one more type word, as in "numeric
// varchar(12,3)". A parenthesised scale gives that scale, and a missing one gives 0. A plain
// decimal(19,4), a third word, or no decimal word at all gives -1.
TEST(SqliteDecimal, DeclaredTypesOfTheExactForm) {
  const struct {
    const char* decl;
    int scale;
  } cases[] = {
      {"decimal text(19,4)", 4},
      {"DECIMAL TEXT(10, 2)", 2},
      {"decimal text", 0},
      {"numeric varchar(12,3)", 3},
      {"decimal(19,4)", -1},
      {"numeric(18,4)", -1},
      {"text", -1},
      {"decimal integer text(9,2)", -1},
      {"varchar(19)", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ExactDecimalScale(c.decl), c.scale) << c.decl;
  EXPECT_EQ(ExactDecimalType(19, 4), "decimal text(19,4)");
  // The text that ExactDecimalType makes is itself read back as the exact form.
  EXPECT_EQ(ExactDecimalScale(ExactDecimalType(10, 0)), 0);
}

// Decimals up to the scale are kept as written, so "1.50" stays "1.50". Beyond the scale the value
// rounds half away from zero, and a carry can widen the integer part: "-9.99995" at 4 becomes
// "-10.0000". Zero loses its sign, leading zeros and spaces go, and exponents are written out, so
// "1e5" gives "100000".
TEST(SqliteDecimal, KeepsTheDecimalsGivenAndRoundsMoreHalvesAwayFromZero) {
  const struct {
    const char* text;
    int scale;
    const char* rounded;  // "" for no number
  } cases[] = {
      {"123456789012345.6789", 4, "123456789012345.6789"},
      {"-123456789012345.6789", 4, "-123456789012345.6789"},
      {"999999999999999.9999", 4, "999999999999999.9999"},
      {"1.23456", 4, "1.2346"},
      {"1.23455", 4, "1.2346"},
      {"1.23454999", 4, "1.2345"},
      {"-1.23455", 4, "-1.2346"},
      {"9.99995", 4, "10.0000"},
      {"-9.99995", 4, "-10.0000"},
      {"0.00005", 4, "0.0001"},
      {"-0.00004", 4, "0.0000"},
      {"-0", 4, "0"},
      {"1.5", 4, "1.5"},
      {"1.50", 4, "1.50"},
      {"-0.00", 4, "0.00"},
      {"12", 4, "12"},
      {"7e-1", 4, "0.7"},
      {"007.10", 2, "7.10"},
      {".5", 0, "1"},
      {"-2.5", 0, "-3"},
      {"2.4", 0, "2"},
      {"1.", 2, "1"},
      {" +3.14159 ", 3, "3.142"},
      {"1e5", 4, "100000"},
      {"1.2345E-2", 4, "0.0123"},
      {"12345678901234567890e-4", 4, "1234567890123456.7890"},
      {"5e-5", 4, "0.0001"},
      {"1e-999999", 4, "0.0000"},
      {"", 4, ""},
      {"abc", 4, ""},
      {"1.2.3", 4, ""},
      {"1e", 4, ""},
      {"--1", 4, ""},
      {"1 2", 4, ""},
      {"0x10", 4, ""},
      {"1e2000", 4, ""},
  };
  for (const auto& c : cases) {
    const auto got = RoundedDecimalText(c.text, c.scale);
    EXPECT_EQ(got.value_or(""), c.rounded) << "'" << c.text << "' at " << c.scale;
    // An empty optional, not an empty string, marks text that is no number.
    EXPECT_EQ(got.has_value(), *c.rounded != 0) << "'" << c.text << "'";
  }
}

// Any number sorts by value whatever its form ("999" < "1e3" < "1001") and before every text that
// is no number. Non-number texts then compare as plain text.
TEST(SqliteDecimal, CollationOrdersNumbersByValueBeforeOtherTexts) {
  // each row: a < b (and b > a)
  const struct {
    const char* a;
    const char* b;
  } less[] = {
      {"9", "10"},
      {"9.9999", "10.0000"},
      {"-10", "-9"},
      {"-0.0001", "0"},
      {"123456789012345.6788", "123456789012345.6789"},
      {"-123456789012345.6789", "-123456789012345.6788"},
      {"1e3", "1001"},
      {"999", "1e3"},
      {"0.5", "1"},
      {"99999999999999999999", "abc"},
      {"abc", "abd"},
      {"ab", "abc"},
  };
  for (const auto& c : less) {
    EXPECT_LT(CompareDecimalTexts(c.a, c.b), 0) << c.a << " < " << c.b;
    // Each pair is also checked reversed, so the order is antisymmetric.
    EXPECT_GT(CompareDecimalTexts(c.b, c.a), 0) << c.b << " > " << c.a;
  }
  const struct {
    const char* a;
    const char* b;
  } same[] = {{"1.23", "1.2300"}, {"0", "-0.000"}, {"100", "1e2"}, {" 5", "5.0"}, {"007", "7"}, {"x", "x"}};
  // Values that are equal compare as 0 despite trailing zeros, zero's sign, exponents, leading
  // spaces or leading zeros.
  for (const auto& c : same) EXPECT_EQ(CompareDecimalTexts(c.a, c.b), 0) << c.a << " = " << c.b;
}

// For each "?" in order, the column it writes is given, or "" when the marker sits in an
// expression, a where clause or a select. Quoting with double quotes, brackets and backticks is
// removed. Markers inside comments and string literals are not counted. Inserts without a column
// list, other statements, and numbered or named markers yield no columns.
TEST(SqliteDecimal, ColumnsAStatementWritesThroughItsMarkers) {
  const struct {
    const char* sql;
    const char* schema;
    const char* table;
    std::vector<std::string> columns;
  } cases[] = {
      {R"(insert into "vorten_owner"."limoper" ("Operador", "VolglobalOfertas") values (?, ?))",
       "vorten_owner",
       "limoper",
       {"Operador", "VolglobalOfertas"}},
      {"INSERT INTO vorten_owner.oper(a,b,c) VALUES (?,1,?)", "vorten_owner", "oper", {"a", "c"}},
      {"insert or replace into t (a, b) values (?, ?), (?, ? + 1)", "", "t", {"a", "b", "a", ""}},
      {"insert into [vorten_owner].[t] ([a],`b`) select ?,? where changes() = 0",
       "vorten_owner",
       "t",
       {"a", "b"}},
      {"insert into t (a, b) select ?, (?) from u where c = ?", "", "t", {"a", "", ""}},
      {"insert into t (a, b) values (coalesce(?, 0), ?)", "", "t", {"", "b"}},
      {R"(update "vorten_owner"."limoper" set "Volglobalopers" = ?, "Netglobalopers" = ? where "Operador" = ?)",
       "vorten_owner",
       "limoper",
       {"Volglobalopers", "Netglobalopers", ""}},
      {"UPDATE OR ROLLBACK t SET a=?, b=b+?, c=(?) WHERE d=? AND e IN (?, ?)",
       "",
       "t",
       {"a", "", "", "", "", ""}},
      // one statement at a time: the markers of the text after ";" are not this one's
      {"update t set a = ? where k = ?; insert into t (k, a) select ?, ?", "", "t", {"a", "", "", ""}},
      {"/* ? */ update t -- ?\n set a = '?' , b = ?", "", "t", {"b"}},
      {"insert into t values (?, ?)", "", "", {}},
      {"delete from t where a = ?", "", "", {}},
      {"select * from t where a = ?", "", "", {}},
      {"update t set a = ?1", "", "", {}},
      {"update t set a = :a", "", "", {}},
      {"update t set", "", "t", {}},
  };
  for (const auto& c : cases) {
    const TWrittenColumns w = WrittenColumns(c.sql);
    EXPECT_EQ(w.Schema, c.schema) << c.sql;
    EXPECT_EQ(w.Table, c.table) << c.sql;
    EXPECT_EQ(w.Columns, c.columns) << c.sql;
  }
}

}  // namespace
}  // namespace db
