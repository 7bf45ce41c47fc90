// Conditions of the filter grammar written back as SQL with bound values,
// checked on SQLite so that what is written is what was meant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/dataset/Filter.h"

namespace ds {
namespace {

using rtl::Variant;

// Name check handed to FilterToSql. It accepts only a letter or underscore followed by letters,
// digits or underscores, and throws EFilterError "bad name " plus the name otherwise. A bracketed
// name reaches it without its brackets, so "[a b]" is refused as "a b", while "Fecha" in "[Fecha]"
// passes.
void PlainNames(const std::string& name) {
  static const std::regex id("[A-Za-z_][A-Za-z0-9_]*");
  if (!std::regex_match(name, id)) throw EFilterError("bad name " + name);
}

// Tags each bound value with its type so a case can tell the number 1 ("i1") from the text '1'
// ("s1"). Booleans become "bT" or "bF", and any type not listed falls to "s" followed by its text.
std::string Show(const Variant& v) {
  switch (v.VarType()) {
    case rtl::varInt64: return "i" + std::to_string(v.AsInt64());
    case rtl::varDouble: return "d" + v.AsString();
    case rtl::varBoolean: return v.AsBoolean() ? "bT" : "bF";
    default: return "s" + v.AsString();
  }
}

// Each case gives the filter, the SQL expected and the bound values in order. Parentheses go where
// precedence needs them: "(a = 1 AND b = 2) OR ..." loses them because AND binds tighter than OR,
// while "NOT (a = 1 OR b = 2)" keeps them. "a - -b" gains "(-b)" so two minus signs never meet as
// a SQL "--" comment. A negated literal is folded into one value, giving i-2 and i-1. NULL and
// column names stay in the text, and 'o''hara' is bound unescaped.
TEST(FilterToSql, WritesTheConditionWithEveryLiteralBound) {
  struct Case {
    std::string text, sql;
    std::vector<std::string> values;
  } cases[] = {
      {"mercado='1'", "mercado=?", {"s1"}},
      {"clave <> 'X'", "clave<>?", {"sX"}},
      {"ordenestado in ('0','2','5')", "ordenestado IN (?,?,?)", {"s0", "s2", "s5"}},
      {"estado in (' ','C')", "estado IN (?,?)", {"s ", "sC"}},
      {"a = 1 AND (b = 2.5 OR c IS NULL)", "a=? AND (b=? OR c IS NULL)", {"i1", "d2.5"}},
      {"(a = 1 AND b = 2) OR NOT c LIKE 'x%'", "a=? AND b=? OR NOT c LIKE ?", {"i1", "i2", "sx%"}},
      {"NOT (a = 1 OR b = 2)", "NOT (a=? OR b=?)", {"i1", "i2"}},
      {"fecha BETWEEN '2024-01-01' AND '2024-01-31'", "fecha BETWEEN ? AND ?", {"s2024-01-01", "s2024-01-31"}},
      {"a NOT BETWEEN -2 AND 3 * 4", "a NOT BETWEEN ? AND ? * ?", {"i-2", "i3", "i4"}},
      {"a - -b > 1", "a - (-b)>?", {"i1"}},
      {"a=1 - -1", "a=? - ?", {"i1", "i-1"}},
      {"a - (b - c) = 0", "a - (b - c)=?", {"i0"}},
      {"x = 'o''hara' AND y <> NULL", "x=? AND y<>NULL", {"so'hara"}},
      {"flag = TRUE", "flag=?", {"bT"}},
      {"[Fecha] IS NOT NULL AND UPPER(nombre) = 'A'", "[Fecha] IS NOT NULL AND UPPER(nombre)=?", {"sA"}},
  };
  for (const auto& c : cases) {
    // Every literal becomes a ? in Text with its value in Values, in left-to-right order.
    TSqlCondition s = FilterToSql(c.text, PlainNames);
    EXPECT_EQ(s.Text, c.sql) << c.text;
    std::vector<std::string> shown;
    for (const auto& v : s.Values) shown.push_back(Show(v));
    EXPECT_EQ(shown, c.values) << c.text;
  }
}

// Positions are 1-based. In "1=1; drop table x" the ';' is the fourth character, so position 4. In
// "a BETWEEN 1" (11 characters) the end of text counts as position 12, and an empty text reports
// position 1. Subqueries are refused by keyword without a position.
TEST(FilterToSql, RefusesWhatIsNotACondition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"1=1; drop table x", "Filter expression error at position 4: unexpected character ';'"},
      {"a=1 --", "Filter expression error at position 5: comments are not allowed"},
      {"a=1 -- comment", "Filter expression error at position 5: comments are not allowed"},
      {"a=1 /* x */", "Filter expression error at position 5: comments are not allowed"},
      {"a=1 --1", "Filter expression error at position 5: comments are not allowed"},
      {"a=b--c", "Filter expression error at position 4: comments are not allowed"},
      {"a IN (select b from c)", "Filter expression error: 'select' is not allowed in a condition"},
      {"exists (select 1)", "Filter expression error: 'exists' is not allowed in a condition"},
      {"a = (select max(b) from c)", "Filter expression error: 'select' is not allowed in a condition"},
      {"a=1 union select * from t", "Filter expression error at position 5: unexpected 'union'"},
      {"a BETWEEN 1", "Filter expression error at position 12: expected AND, found 'end of text'"},
      {"a BETWEEN 1 OR 2", "Filter expression error at position 13: expected AND, found 'OR'"},
      {"a NOT = 1", "Filter expression error at position 7: expected LIKE, IN or BETWEEN after NOT"},
      {"[a]b = 1", "Filter expression error at position 4: unexpected 'b'"},
      {"", "Filter expression error at position 1: empty expression"},
  };
  for (const Case& c : bad) {
    // ThrowsMessage checks both the exception type and the exact message.
    EXPECT_THAT([&] { FilterToSql(c.text, PlainNames); },
                ::testing::ThrowsMessage<EFilterError>(::testing::StrEq(c.error)))
        << c.text;
  }
  // Names the caller refuses.
  EXPECT_THAT([&] { FilterToSql("t.a = 1", PlainNames); },
              ::testing::ThrowsMessage<EFilterError>(::testing::StrEq("bad name t.a")));
  // Only the inside of the brackets reaches the checker.
  EXPECT_THAT([&] { FilterToSql("[a b] = 1", PlainNames); },
              ::testing::ThrowsMessage<EFilterError>(::testing::StrEq("bad name a b")));
}

// The written SQL selects on SQLite what the condition means.
TEST(FilterToSql, SelectsOnSqliteWhatTheConditionMeans) {
  sqlite3* db = nullptr;
  // ":memory:" gives each run its own empty database.
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Five rows mirror the dataset fixture: row 3 has a null importe, row 4 a null nombre, and row 5
  // a quote inside its text.
  sqlite3_exec(db,
               "create table t (id int, nombre text, importe real);"
               "insert into t values (1,'uno',10),(2,'Dos',20),(3,'tres',null),(4,null,40),(5,'o''hara',50.5);",
               nullptr, nullptr, nullptr);
  struct Case {
    std::string text, ids;
  } cases[] = {
      {"id BETWEEN 2 AND 4", "2,3,4"},
      {"id NOT BETWEEN 2 AND 4", "1,5"},
      {"nombre = 'o''hara' OR importe > 45", "5"},
      {"nombre IN ('uno','tres') AND NOT id = 3", "1"},
      {"importe IS NULL OR nombre LIKE 'D%'", "2,3"},
      {"id - -1 = 3", "2"},
      {"-id < -4", "5"},
  };
  // Expected ids as SQLite evaluates the written SQL. "importe IS NULL OR nombre LIKE 'D%'" gives
  // 2,3: row 3 by its null, and row 2 because SQLite's LIKE ignores ASCII case. Row 4's null
  // nombre fails both IN and LIKE.
  for (const auto& c : cases) {
    TSqlCondition s = FilterToSql(c.text, PlainNames);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, ("select id from t where " + s.Text + " order by id").c_str(), -1, &st, nullptr),
              SQLITE_OK)
        << s.Text;
    for (size_t i = 0; i < s.Values.size(); ++i) {
      const Variant& v = s.Values[i];
      // SQLite numbers its parameters from 1, so Values[0] binds to ?1.
      int k = static_cast<int>(i + 1);
      if (v.VarType() == rtl::varInt64) sqlite3_bind_int64(st, k, v.AsInt64());
      else if (v.VarType() == rtl::varDouble) sqlite3_bind_double(st, k, v.AsDouble());
      else sqlite3_bind_text(st, k, v.AsString().c_str(), -1, SQLITE_TRANSIENT);
    }
    std::string ids;
    while (sqlite3_step(st) == SQLITE_ROW) ids += (ids.empty() ? "" : ",") + std::to_string(sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    EXPECT_EQ(ids, c.ids) << c.text << " -> " << s.Text;
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace ds
