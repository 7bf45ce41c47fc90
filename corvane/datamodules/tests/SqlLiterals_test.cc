#include "corvane/datamodules/SqlLiterals.h"

#include <gtest/gtest.h>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

TEST(SqlNames, IdentifiersAndQualifiedNames) {
  struct Case {
    const char* text;
    bool ident, qualified;
  } cases[] = {
      {"Agentes", true, true},          {"_x9", true, true},         {"9x", false, false},
      {"", false, false},               {"x;drop", false, false},    {"vorten_owner.comiten", false, true},
      {"a.b.c", false, false},          {"[comiten]", false, false}, {"x y", false, false},
      {"a.", false, false},             {".a", false, false},        {"ta\xF1o", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsIdentifier(c.text), c.ident) << c.text;
    EXPECT_EQ(IsQualifiedName(c.text), c.qualified) << c.text;
  }
}

TEST(SqlLiterals, EachKindOfLiteralBecomesABoundValue) {
  TInsertValues r = ParseInsertLists(" codigo , nombre,importe,tasa, baja ,alta,hora, ts, n2",
                                     "12, 'O''Brien, S.A.' ,-3.5, 1e3 ,NULL, {d '2024-01-05'}, {t '08:30:00'},"
                                     "{ts '2024-01-05 08:30:15.250'}, N'x'");
  ASSERT_EQ(r.Fields.size(), 9u);
  EXPECT_EQ(r.Fields[0], "codigo");
  EXPECT_EQ(r.Fields[4], "baja");
  ASSERT_EQ(r.Values.size(), 9u);
  EXPECT_EQ(r.Values[0].AsInt64(), 12);
  EXPECT_EQ(r.Values[1].AsString(), "O'Brien, S.A.");
  EXPECT_DOUBLE_EQ(r.Values[2].AsDouble(), -3.5);
  EXPECT_DOUBLE_EQ(r.Values[3].AsDouble(), 1000.0);
  EXPECT_TRUE(r.Values[4].IsNull());
  EXPECT_DOUBLE_EQ(r.Values[5].AsDouble(), rtl::EncodeDate(2024, 1, 5).Value);
  EXPECT_DOUBLE_EQ(r.Values[6].AsDouble(), rtl::EncodeTime(8, 30, 0, 0).Value);
  EXPECT_DOUBLE_EQ(r.Values[7].AsDouble(), rtl::EncodeDateTime(2024, 1, 5, 8, 30, 15, 250).Value);
  EXPECT_EQ(r.Values[8].AsString(), "x");
}

TEST(SqlLiterals, RefusesWhatIsNotAColumnNameOrALiteral) {
  struct Case {
    const char* fields;
    const char* values;
    const char* inMessage;
  } cases[] = {
      {"a", "1); drop table x; --", "is not an SQL literal"},
      {"a", "getdate()", "is not an SQL literal"},
      {"a", "(select 1)", "is not an SQL literal"},
      {"a", "'open", "is not an SQL literal"},
      {"a", "'a' 'b'", "is not an SQL literal"},
      {"a", "'a'||'b'", "is not an SQL literal"},
      {"a", "{d '2024-02-30'}", "is not an SQL literal"},
      {"a", "{fn now()}", "is not an SQL literal"},
      {"a", "1.2.3", "is not an SQL literal"},
      {"a", "", "is not an SQL literal"},
      {"a b", "1", "is not a column name"},
      {"a,[b]", "1,2", "is not a column name"},
      {"a,b)", "1,2", "is not a column name"},
      {"", "", "is empty"},
      {"a,b", "1", "2 campos but 1 values"},
  };
  for (const auto& c : cases) {
    try {
      ParseInsertLists(c.fields, c.values);
      ADD_FAILURE() << c.fields << " / " << c.values << " was accepted";
    } catch (const EDataModuleError& e) {
      EXPECT_NE(e.Message().find(c.inMessage), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace corvane
