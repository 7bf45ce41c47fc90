// DECIMAL(p,s) kept exact in SQLite. SQLite has no decimal type: a column
// declared "decimal(19,4)" takes NUMERIC affinity and keeps 15 significant
// digits. The exact form declares the column with TEXT affinity and the
// "decimal" collation, "decimal text(19,4) COLLATE decimal": the value is kept
// as the text written, and every comparison, sort, MIN and MAX on the column
// orders the texts by their value (the sqlite3 shell's collation of that name
// does the same). SUM and arithmetic read the texts as numbers by themselves.
//
// Values written to such a column are kept as exact text with the decimals
// they were given, rounded to the column's scale, halves away from zero, when
// they have more; see TSqliteDatabase.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// The name of the collation the exact form declares.
inline constexpr char kDecimalCollation[] = "decimal";

// The scale of a column whose declared type (any letter case) is the exact
// form: "decimal" or "numeric" with TEXT affinity, "(p,s)" giving the scale
// (0 without it); -1 for any other declared type.
int ExactDecimalScale(std::string_view declType);

// The declared type of the exact form for DECIMAL(precision, scale).
std::string ExactDecimalType(int precision, int scale);

// A number written as text (blanks around it, a sign, digits with one point,
// an exponent "e-3") as plain text with the decimals it showed, rounded to
// `scale` places, halves away from zero, when it showed more: "1.50" stays,
// "1.23456" at 4 is "1.2346", "7e-1" is "0.7". Nullopt when the text is no
// such number or its value needs more than a thousand digits.
std::optional<std::string> RoundedDecimalText(std::string_view text, int scale);

// The collation's order: texts that are numbers by value (equal values
// equal), before every other text; other texts by their bytes.
int CompareDecimalTexts(std::string_view a, std::string_view b);

// What a statement writes through its "?" markers: for INSERT or REPLACE
// with a column list and VALUES rows or a SELECT list, and for UPDATE ... SET,
// the table (its schema when named) and, per marker in order, the column the
// marker is the whole value of; "" for a marker that is part of an expression
// or a condition. Table is empty for any other statement and for one with
// numbered or named markers.
struct TWrittenColumns {
  std::string Schema, Table;
  std::vector<std::string> Columns;
};
TWrittenColumns WrittenColumns(std::string_view sql);

}  // namespace db
