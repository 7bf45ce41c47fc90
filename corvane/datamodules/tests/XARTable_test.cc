// The served table as a provider's dataset: transactions by option, and the
// provider's command text run on the table's database between its events.
#include "corvane/datamodules/XARTable.h"

#include <gtest/gtest.h>

#include "platform/dataset/Provider.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace corvane {
namespace {

using db::testing::TempFolder;

void WriteNumerad(const std::string& path) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Nombre", db::fldPdxAlpha, 10, 0}, {"Numero", db::fldPdxLong, 1, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  t.Rows = {{db::TLocalValue::Str("a"), db::TLocalValue::Int(1)},
            {db::TLocalValue::Str("b"), db::TLocalValue::Int(2)},
            {db::TLocalValue::Str("c"), db::TLocalValue::Int(3)}};
  db::WriteParadoxTable(path, t);
}

TEST(XARTable, ProviderTransactionsFollowTheOption) {
  TXARTable t(nullptr);
  EXPECT_EQ(t.XAROptions, mtoNotUseTransactionWithProvider);
  EXPECT_TRUE(t.PSInTransaction());
  t.PSStartTransaction();
  t.PSEndTransaction(true);
  EXPECT_TRUE(t.PSInTransaction());
  t.XAROptions = 0;
  // the local engine has no transactions of its own
  EXPECT_FALSE(t.PSInTransaction());
}

TEST(XARTable, TheCommandTextRunsOnItsDatabaseBetweenTheEvents) {
  TempFolder dir;
  WriteNumerad(dir.File("Numerad.DB"));
  db::TDatabase database(nullptr);
  database.Directory = dir.Path().string();
  TXARTable t(nullptr);
  std::vector<std::string> calls;
  t.BeforeExecuteCommand = [&](rtl::TObject* s, const std::string& text) {
    EXPECT_EQ(s, &t);
    calls.push_back("before " + text);
  };
  t.AfterExecuteCommand = [&](rtl::TObject*, const std::string& text) { calls.push_back("after " + text); };
  t.PSSetCommandText("delete from Numerad where Numero >= 2");
  t.PSSetCommandText("");  // ignored
  EXPECT_EQ(t.ExecuteCommand(), 0);  // no database yet
  t.DatabaseName = "bdVORTEN";
  t.SessionDatabase = [&](const std::string& name) { return name == "bdVORTEN" ? &database : nullptr; };
  EXPECT_EQ(t.ExecuteCommand(), 2);
  EXPECT_EQ(db::ReadParadoxTable(dir.File("Numerad.DB")).Rows.size(), 1u);
  const std::string text = "delete from Numerad where Numero >= 2";
  EXPECT_EQ(calls, (std::vector<std::string>{"before " + text, "after " + text, "before " + text, "after " + text}));
  // The table's own database comes first.
  db::TDatabase other(nullptr);
  other.Directory = dir.Path().string();
  t.Database = &other;
  t.SessionDatabase = nullptr;
  t.PSSetCommandText("delete from Numerad");
  EXPECT_EQ(t.ExecuteCommand(), 1);
}

TEST(XARTable, AProviderExecutesItsCommandThroughTheTable) {
  TempFolder dir;
  WriteNumerad(dir.File("Numerad.DB"));
  db::TDatabase database(nullptr);
  database.Directory = dir.Path().string();
  TXARTable t(nullptr);
  t.Database = &database;
  t.TableName = "Numerad";
  int before = 0;
  t.BeforeExecuteCommand = [&](rtl::TObject*, const std::string&) { ++before; };
  ds::TDataSetProvider p;
  p.DataSet = &t;
  rtl::Variant params, owner;
  p.Execute("delete from Numerad where Nombre = 'a'", params, owner);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(db::ReadParadoxTable(dir.File("Numerad.DB")).Rows.size(), 2u);
}

}  // namespace
}  // namespace corvane
