#include "platform/db/LocalSql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/DateTime.h"

namespace db {
namespace {

using testing::TempFolder;

TLocalValue I(std::int64_t v) { return TLocalValue::Int(v); }
TLocalValue D(double v) { return TLocalValue::Dbl(v); }
TLocalValue S(std::string v) { return TLocalValue::Str(std::move(v)); }

// DetOtc3.DB: Numero (key), Fecha date, Titulo alpha, Monto money, Ok logical.
void MakeDetOtc(const std::string& path, const std::string& password = "") {
  TLocalTable t;
  t.Layout.TableType = lttParadox;
  t.Layout.Fields = {{"Numero", fldPdxLong, 1, 0},
                     {"Fecha", fldPdxDate, 1, 0},
                     {"Titulo", fldPdxAlpha, 10, 0},
                     {"Monto", fldPdxMoney, 1, 0},
                     {"Ok", fldPdxLogical, 1, 0}};
  t.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
  t.Rows = {{I(3), I(LocalDayNumber(2024, 3, 1)), S("AL30"), D(10.5), I(1)},
            {I(1), I(LocalDayNumber(2024, 1, 15)), S("GD30"), D(-2), I(0)},
            {I(2), I(LocalDayNumber(2024, 2, 20)), S("AL30"), D(7), I(1)}};
  WriteParadoxTable(path, t, password);
}

// swoper.dbf: FECHAI numeric yymmdd, TITULO character.
void MakeSwoper(const std::string& path) {
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Level = 4;
  t.Layout.Fields = {{"FECHAI", fldDbfNumeric, 6, 0}, {"TITULO", fldDbfChar, 10, 0}};
  t.Rows = {{D(240110), S("AL30")}, {D(240301), S("GD30")}, {D(231231), S("AE38")}};
  WriteDbaseTable(path, t);
}

rtl::Variant Date(int y, int m, int d) { return rtl::Variant(rtl::EncodeDate(y, m, d)); }

TEST(LocalSql, UpdateKeepsTheDigitsOfBcdValuesItDoesNotSet) {
  TempFolder dir;
  TLocalTable t;
  t.Layout.TableType = lttParadox;
  t.Layout.Fields = {{"Numero", fldPdxLong, 1, 0}, {"Titulo", fldPdxAlpha, 10, 0}, {"Dec", fldPdxBCD, 32, 6}};
  t.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
  t.Rows = {{I(1), S("AL30"), S("12345678901234567890.123456")}, {I(2), S("GD30"), S("0.5")}};
  const std::string db = dir.File("Dec.DB");
  WriteParadoxTable(db, t);
  TLocalSql sql(dir.Path().string());
  EXPECT_EQ(sql.Execute("update dec set titulo = 'X'"), 2);
  EXPECT_EQ(sql.Execute("update dec set dec = 2.25 where numero = 2"), 1);
  TLocalTable back = ReadParadoxTable(db);
  EXPECT_EQ(back.Rows[0], (TLocalRow{I(1), S("X"), S("12345678901234567890.123456")}));
  EXPECT_EQ(back.Rows[1], (TLocalRow{I(2), S("X"), S("2.250000")}));
}

TEST(LocalSql, CountsAndSelectsOnBothKindsInAnyLetterCase) {
  TempFolder dir;
  MakeDetOtc(dir.File("DetOtc3.DB"));
  MakeSwoper(dir.File("swoper.dbf"));
  TLocalSql sql(dir.Path().string());
  for (const char* q : {"select count(*) from \"detotc3.db\"", "select count(*) from DETOTC3",
                        "select count(*) from detOTC3.DB", "SELECT COUNT(*) FROM [DetOtc3.db]"}) {
    TLocalSqlResult r = sql.Query(q);
    ASSERT_EQ(r.Rows.size(), 1u) << q;
    EXPECT_EQ(r.Rows[0][0].AsInt64(), 3) << q;
  }
  TLocalSqlResult r = sql.Query("select numero, fecha, titulo, monto, ok from detotc3 where ok = true order by numero");
  ASSERT_EQ(r.Rows.size(), 2u);
  EXPECT_EQ(r.Rows[0][1].AsString(), "2024-02-20");
  EXPECT_EQ(r.Rows[1][2].AsString(), "AL30");
  EXPECT_EQ(r.Columns[1].DeclaredType, "DATE");
  TLocalSqlResult w = sql.Query("select TITULO from SWOPER.DBF where fechai >= 240101 order by titulo");
  ASSERT_EQ(w.Rows.size(), 2u);
  EXPECT_EQ(w.Rows[0][0].AsString(), "AL30");
  EXPECT_THROW(sql.Query("select * from missing.db"), rtl::EDatabaseError);
}

TEST(LocalSql, DeletesWithABoundDateOrAYymmddInteger) {
  TempFolder dir;
  MakeDetOtc(dir.File("DetOtc3.DB"));
  MakeSwoper(dir.File("swoper.dbf"));
  TLocalSql sql(dir.Path().string());
  EXPECT_EQ(sql.Execute("delete from \"detotc3.db\" where Fecha < :Fecha", {{"Fecha", Date(2024, 2, 20)}}), 1);
  TLocalTable t = ReadParadoxTable(dir.File("DetOtc3.DB"));
  ASSERT_EQ(t.Rows.size(), 2u);
  EXPECT_EQ(t.Rows[0][0], I(2));
  EXPECT_EQ(sql.Execute("delete from swoper.dbf where FECHAI < :Fecha", {{"fecha", rtl::Variant(240101)}}), 1);
  TLocalTable w = ReadDbaseTable(dir.File("swoper.dbf"));
  ASSERT_EQ(w.Rows.size(), 3u);  // dBase keeps the row, marked deleted, until packed
  EXPECT_EQ(w.Deleted, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(sql.Query("select count(*) from swoper").Rows[0][0].AsInt64(), 2);
}

TEST(LocalSql, InsertsKeepKeyOrderAndRefuseKeyViolations) {
  TempFolder dir;
  MakeDetOtc(dir.File("DetOtc3.DB"));
  TLocalSql sql(dir.Path().string());
  EXPECT_EQ(sql.Execute("insert into detotc3.db (Numero, Fecha, Titulo, Monto, Ok) values (0, :F, 'X', 1.25, false)",
                        {{"F", Date(2023, 12, 31)}}),
            1);
  TLocalTable t = ReadParadoxTable(dir.File("DetOtc3.DB"));
  ASSERT_EQ(t.Rows.size(), 4u);
  EXPECT_EQ(t.Rows[0], (TLocalRow{I(0), I(LocalDayNumber(2023, 12, 31)), S("X"), D(1.25), I(0)}));
  EXPECT_THROW(sql.Execute("insert into detotc3 (Numero) values (2)"), rtl::EDatabaseError);
  EXPECT_EQ(ReadParadoxTable(dir.File("DetOtc3.DB")).Rows.size(), 4u);
  EXPECT_EQ(sql.Query("select count(*) from detotc3").Rows[0][0].AsInt64(), 4);
}

// The statements of a transaction are written with one rewrite at its
// commit; a statement that fails inside it (a key violation, a value that
// does not fit, a row matched twice of which the second fails) takes back
// its own changes only.
TEST(LocalSql, ATransactionWritesOnceAndAFailedStatementTakesBackOnlyItself) {
  TempFolder dir;
  const std::string path = dir.File("DetOtc3.DB");
  MakeDetOtc(path);
  TLocalSql sql(dir.Path().string());
  const std::uint64_t before = TFileSetReplace::CommitCount();
  sql.Begin();
  EXPECT_TRUE(sql.InTransaction());
  EXPECT_EQ(sql.Execute("insert into detotc3 (Numero, Titulo) values (10, 'A')"), 1);
  EXPECT_EQ(sql.Execute("update detotc3 set Titulo = 'B' where Numero = 1"), 1);
  const char* failing[] = {
      "insert into detotc3 (Numero) values (2)",                     // key violation
      "insert into detotc3 (Numero, Titulo) values (11, 'ABCDEFGHIJK')",  // longer than 10
      "update detotc3 set Numero = 3 where Numero in (1, 2)",       // the second clashes with 3
      "update detotc3 set Numero = 10 where Numero = 3",            // a key added in this transaction
  };
  for (const char* f : failing) {
    try {
      sql.Execute(f);
      ADD_FAILURE() << f;
    } catch (const rtl::EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("DetOtc3.DB"), std::string::npos) << f << ": " << e.what();
    }
  }
  EXPECT_EQ(sql.Execute("delete from detotc3 where Numero = 2"), 1);
  EXPECT_EQ(ReadParadoxTable(path).Rows.size(), 3u);  // nothing written yet
  EXPECT_EQ(TFileSetReplace::CommitCount(), before);
  sql.Commit();
  EXPECT_FALSE(sql.InTransaction());
  EXPECT_EQ(TFileSetReplace::CommitCount() - before, 1u);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const TLocalRow& r : ReadParadoxTable(path).Rows) rows.emplace_back(r[0].I, r[2].S);
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "B"}, {3, "AL30"}, {10, "A"}}));
  // a rolled-back transaction leaves the file and what the engine reads
  sql.Begin();
  sql.Execute("delete from detotc3");
  sql.Rollback();
  EXPECT_EQ(sql.Query("select count(*) from detotc3").Rows[0][0].AsInt64(), 3);
  EXPECT_EQ(ReadParadoxTable(path).Rows.size(), 3u);
}

TEST(LocalSql, BackupPrefixNamesTheBackupAlias) {
  TempFolder dir, backup;
  MakeSwoper(dir.File("swoper.dbf"));
  MakeSwoper(backup.File("SWOPER.DBF"));
  TLocalSql sql(dir.Path().string());
  sql.SetAlias("BACKUP", backup.Path().string());
  EXPECT_EQ(sql.Execute("insert into BACKUP\\swoper.dbf select * from swoper.dbf where FECHAI > 240000"), 2);
  EXPECT_EQ(ReadDbaseTable(backup.File("SWOPER.DBF")).Rows.size(), 5u);
  EXPECT_EQ(ReadDbaseTable(dir.File("swoper.dbf")).Rows.size(), 3u);
}

TEST(LocalSql, ProtectedTablesNeedTheSessionsPassword) {
  TempFolder dir;
  MakeDetOtc(dir.File("DetOtc3.DB"), "Abc123");
  TLocalSql without(dir.Path().string());
  EXPECT_THROW(without.Query("select count(*) from detotc3"), rtl::EDatabaseError);
  TLocalSql with(dir.Path().string(), {"x", "Abc123"});
  EXPECT_EQ(with.Execute("delete from detotc3 where Numero = 1"), 1);
  EXPECT_EQ(ReadParadoxTable(dir.File("DetOtc3.DB"), {"Abc123"}).Rows.size(), 2u);
  EXPECT_THROW(ReadParadoxTable(dir.File("DetOtc3.DB")), rtl::EDatabaseError);  // still protected
}

// A write whose renames keep failing once its intent is whole is decided:
// the insert is answered done, its rows are served as the write numbered
// them, and the table holds the row once when the renames work again.
TEST(LocalSql, AnInsertLeftPendingIsAnsweredDoneAndServedNumbered) {
  for (bool keyed : {false, true}) {
    TempFolder dir;
    const std::string path = dir.File("Agentes.DB");
    TLocalTable t;
    t.Layout.TableType = lttParadox;
    t.Layout.Fields = {{"Codigo", fldPdxAutoInc, 0, 0}, {"Nombre", fldPdxAlpha, 20, 0}};
    if (keyed) t.Layout.Indexes = {{"", lixPrimary | lixUnique, {1}, ""}};
    t.Rows = {{I(1), S("uno")}, {I(2), S("dos")}};
    WriteParadoxTable(path, t);
    std::vector<std::string> log;
    rtl::SetCleanupLog([&](const std::string& line) { log.push_back(line); });
    TFileSetReplace::FaultHook = [](const char* call, const std::string&) { return std::strcmp(call, "rename") ? 0 : EIO; };
    TLocalSql sql(dir.Path().string());
    long long inserted = 0;
    EXPECT_NO_THROW(inserted = sql.Execute("insert into agentes (Nombre) values ('tres')")) << keyed;
    EXPECT_EQ(inserted, 1) << keyed;
    std::vector<std::pair<std::int64_t, std::string>> served;
    for (const auto& r : sql.Query("select Codigo, Nombre from agentes order by Codigo").Rows)
      served.emplace_back(r[0].AsInt64(), r[1].AsString());
    TFileSetReplace::FaultHook = nullptr;
    rtl::SetCleanupLog(nullptr);
    const std::vector<std::pair<std::int64_t, std::string>> three = {{1, "uno"}, {2, "dos"}, {3, "tres"}};
    EXPECT_EQ(served, three) << keyed;
    ASSERT_EQ(log.size(), 1u) << keyed;
    EXPECT_NE(log[0].find("left pending"), std::string::npos) << log[0];
    // the next insert completes the pending write first and numbers on
    EXPECT_EQ(sql.Execute("insert into agentes (Nombre) values ('cuatro')"), 1) << keyed;
    std::vector<std::pair<std::int64_t, std::string>> stored;
    for (const TLocalRow& r : ReadParadoxTable(path).Rows) stored.emplace_back(r[0].I, r[1].S);
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::pair<std::int64_t, std::string>>{{1, "uno"}, {2, "dos"}, {3, "tres"}, {4, "cuatro"}}))
        << keyed;
  }
}

}  // namespace
}  // namespace db
