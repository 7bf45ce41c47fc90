// The served table as a provider's dataset: transactions by option, and the
// provider's command text run on the table's database between its events.
#include "corvane/datamodules/XARTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "corvane/datamodules/tests/PxlibRows.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"

namespace corvane {
namespace {

using db::testing::TempFolder;
using testing::PxlibRows;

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

// Under the option a provider's transaction is a batch written at its end,
// whether it commits or not; without it the local engine has none.
TEST(XARTable, ProviderTransactionsFollowTheOption) {
  // Both passes end with the same rows, so whether the transaction commits or not, the batch is
  // written when it ends.
  for (const bool commit : {true, false}) {
    TempFolder dir;
    // Each pass gets a fresh folder and file, so the second pass starts again from a|1, b|2, c|3.
    WriteNumerad(dir.File("Numerad.DB"));
    db::TDatabase database(nullptr);
    database.Directory = dir.Path().string();
    TXARTable t(nullptr);
    t.Database = &database;
    t.TableName = "Numerad.DB";
    // A table as constructed already carries this option, so the transaction below runs without
    // setting it.
    EXPECT_EQ(t.XAROptions, mtoNotUseTransactionWithProvider);
    EXPECT_FALSE(t.PSInTransaction());
    t.PSStartTransaction();
    EXPECT_TRUE(t.PSInTransaction());
    EXPECT_EQ(t.PSExecuteStatement("insert into Numerad (Nombre, Numero) values (?, ?)",
                                   {rtl::Variant("d"), rtl::Variant(4)}),
              1);
    EXPECT_EQ(t.PSExecuteStatement("delete from Numerad where Nombre = ?", {rtl::Variant("a")}), 1);
    // Before the end of the transaction the file still holds the original three rows, so the
    // insert and the delete are held, not written at once.
    EXPECT_EQ(PxlibRows(dir.File("Numerad.DB")), (std::vector<std::string>{"a|1", "b|2", "c|3"})) << commit;
    t.PSEndTransaction(commit);
    EXPECT_FALSE(t.PSInTransaction());
    // At the end, d|4 is added and a|1 is gone, and the order shown is by Nombre.
    EXPECT_EQ(PxlibRows(dir.File("Numerad.DB")), (std::vector<std::string>{"b|2", "c|3", "d|4"})) << commit;
  }
  // This table has no database and the option is cleared, so nothing here reaches a file.
  TXARTable t(nullptr);
  t.XAROptions = 0;
  EXPECT_FALSE(t.PSInTransaction());
}

TEST(XARTable, TheCommandTextRunsOnItsDatabaseBetweenTheEvents) {
  TempFolder dir;
  WriteNumerad(dir.File("Numerad.DB"));
  db::TDatabase database(nullptr);
  database.Directory = dir.Path().string();
  TXARTable t(nullptr);
  std::vector<std::string> calls;
  // Each event must get the table itself as sender, and the log records which event fired with
  // which text.
  t.BeforeExecuteCommand = [&](rtl::TObject* s, const std::string& text) {
    EXPECT_EQ(s, &t);
    calls.push_back("before " + text);
  };
  t.AfterExecuteCommand = [&](rtl::TObject*, const std::string& text) { calls.push_back("after " + text); };
  t.PSSetCommandText("delete from Numerad where Numero >= 2");
  // An empty text leaves the earlier text in place: the later runs still use the delete with
  // Numero >= 2.
  t.PSSetCommandText("");  // ignored
  // The events still fire on this run, which is why the log below has two before/after pairs and
  // not one.
  EXPECT_EQ(t.ExecuteCommand(), 0);  // no database yet
  t.DatabaseName = "bdVORTEN";
  // With no Database on the table, DatabaseName is resolved through this lookup, which knows only
  // "bdVORTEN".
  t.SessionDatabase = [&](const std::string& name) { return name == "bdVORTEN" ? &database : nullptr; };
  // Rows with Numero 2 and 3 are deleted, so the count is 2 and only a|1 is left.
  EXPECT_EQ(t.ExecuteCommand(), 2);
  EXPECT_EQ(db::ReadParadoxTable(dir.File("Numerad.DB")).Rows.size(), 1u);
  const std::string text = "delete from Numerad where Numero >= 2";
  EXPECT_EQ(calls, (std::vector<std::string>{"before " + text, "after " + text, "before " + text, "after " + text}));
  // The table's own database comes first.
  db::TDatabase other(nullptr);
  other.Directory = dir.Path().string();
  // Another database on the same folder, now set on the table itself.
  t.Database = &other;
  // With the lookup cleared, the table's own Database is the only way left to the file.
  t.SessionDatabase = nullptr;
  t.PSSetCommandText("delete from Numerad");
  // Only a|1 remained, so a delete with no condition removes one row.
  EXPECT_EQ(t.ExecuteCommand(), 1);
}

TEST(XARTable, AProviderExecutesItsCommandThroughTheTable) {
  TempFolder dir;
  WriteNumerad(dir.File("Numerad.DB"));
  db::TDatabase database(nullptr);
  database.Directory = dir.Path().string();
  TXARTable t(nullptr);
  t.Database = &database;
  // The name has no extension here, while the statements elsewhere name the file with one.
  t.TableName = "Numerad";
  int before = 0;
  t.BeforeExecuteCommand = [&](rtl::TObject*, const std::string&) { ++before; };
  ds::TDataSetProvider p;
  p.DataSet = &t;
  t.Open();
  rtl::Variant params, owner;
  // The provider passes its command to the table, so BeforeExecuteCommand fires once and the
  // delete of 'a' leaves two rows.
  p.Execute("delete from Numerad where Nombre = 'a'", params, owner);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(db::ReadParadoxTable(dir.File("Numerad.DB")).Rows.size(), 2u);
  // the table open before the command reads the file again
  t.Open();
  EXPECT_EQ(t.RecordCount(), 2);
}

// A table in a temporary folder (Numerad.DB unless given, written by
// Write), served by a source provider as the service binds it (key-only
// statements), and a client dataset opened on it through an in-process
// server. The events name each change by its first field.
struct TServedTable {
  // The initializer can use dir because dir is declared before path, and members are built in
  // declaration order.
  explicit TServedTable(const std::string& file = "Numerad.DB",
                        const std::function<void(const std::string&)>& Write = WriteNumerad)
      : path(dir.File(file)) {
    // The file is written before the table is opened through the client below.
    Write(path);
    database.Directory = dir.Path().string();
    table.Database = &database;
    table.TableName = file;
    table.SetName("taServida");
    provider.Name = "prServidaSrc";
    provider.DataSet = &table;
    // Statements find each changed row by its key fields only, so with the Numerad layout an
    // update or delete locates the row by Nombre.
    provider.UpdateMode = ds::upWhereKeyOnly;
    provider.BeforeUpdateRecord = [this](ds::TCustomProvider*, ds::TDataSet* src, ds::TDataSet* delta,
                                         ds::TUpdateKind kind, bool&) {
      // The kind is logged as a number and the record by its first field, with a marker when the
      // event's source is not the served table.
      events.push_back("before " + std::to_string(kind) + " " + delta->Fields(0)->AsString() +
                       (src == &table ? "" : " (other source)"));
    };
    provider.AfterUpdateRecord = [this](ds::TCustomProvider*, ds::TDataSet*, ds::TDataSet* delta, ds::TUpdateKind kind) {
      events.push_back("after " + std::to_string(kind) + " " + delta->Fields(0)->AsString());
    };
    server.AddProvider(&provider);
    client.ProviderName = provider.Name;
    client.AppServer = &server;
    // Opening the client fetches the rows through the server and provider at construction, so each
    // test starts with the file's rows loaded.
    client.Open();
  }
  // The declaration order matters: path needs dir, table points at database, and client at server.
  // Destruction runs in reverse, so the client goes before the server, provider and table it uses.
  TempFolder dir;
  std::string path;
  db::TDatabase database{nullptr};
  TXARTable table{nullptr};
  ds::TDataSetProvider provider;
  ds::TLocalAppServer server;
  ds::TClientDataSet client;
  std::vector<std::string> events;
};

TEST(XARTable, AProvidersChangesAreWrittenToTheFile) {
  TServedTable s;
  const std::string& path = s.path;
  ds::TClientDataSet& c = s.client;
  ASSERT_EQ(c.RecordCount(), 3);
  // One change of each kind: b is modified to 20, d|4 is inserted and c is deleted.
  ASSERT_TRUE(c.Locate("Nombre", rtl::Variant("b"), 0));
  c.Edit();
  c.FieldByName("Numero")->SetAsInteger(20);
  c.Post();
  c.AppendRecord({rtl::Variant("d"), rtl::Variant(4)});
  ASSERT_TRUE(c.Locate("Nombre", rtl::Variant("c"), 0));
  c.Delete();
  // No errors are reported, and no changes are left pending.
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_EQ(c.ChangeCount(), 0);
  // ukModify 0, ukInsert 1, ukDelete 2, each written between its events
  EXPECT_EQ(s.events, (std::vector<std::string>{"before 0 b", "after 0 b", "before 1 d", "after 1 d", "before 2 c",
                                                "after 2 c"}));
  // The file is read directly, not through the client, so this checks what was actually written.
  EXPECT_EQ(PxlibRows(path), (std::vector<std::string>{"a|1", "b|20", "d|4"}));
  // A client opening afterwards reads the table as the file now holds it.
  ds::TClientDataSet again;
  again.ProviderName = s.provider.Name;
  again.AppServer = &s.server;
  again.Open();
  EXPECT_EQ(again.RecordCount(), 3);
  EXPECT_TRUE(again.Locate("Nombre", rtl::Variant("d"), 0));
}

// The records of one apply are written with one rewrite of the table; a
// record that fails is reported alone and the others are written.
TEST(XARTable, OneApplyIsOneRewriteOfTheTable) {
  TServedTable s;
  ds::TClientDataSet& c = s.client;
  // b is expected at 20 because its edit is applied, and c stays at 3 because the duplicate c|99
  // is refused.
  std::vector<std::string> expected = {"a|1", "b|20", "c|3"};
  for (int i = 0; i < 10; ++i) {
    c.AppendRecord({rtl::Variant("n" + std::to_string(i)), rtl::Variant(100 + i)});
    expected.push_back("n" + std::to_string(i) + "|" + std::to_string(100 + i));
  }
  ASSERT_TRUE(c.Locate("Nombre", rtl::Variant("b"), 0));
  c.Edit();
  c.FieldByName("Numero")->SetAsInteger(20);
  c.Post();
  c.AppendRecord({rtl::Variant("c"), rtl::Variant(99)});  // a key already in the table
  std::vector<std::string> errors;
  c.OnReconcileError = [&](ds::TClientDataSet*, const std::string& m, ds::TUpdateKind, ds::TReconcileAction& a) {
    errors.push_back(m);
    // Skipping lets the apply go on with the other records after the refused one.
    a = ds::raSkip;
  };
  const std::uint64_t before = db::TFileSetReplace::CommitCount();
  // One error comes back for the duplicate key, while the eleven other changes succeed.
  EXPECT_EQ(c.ApplyUpdates(-1), 1);
  // The commit counter grows by one, so all the successful records went to the file in a single
  // replace.
  EXPECT_EQ(db::TFileSetReplace::CommitCount() - before, 1u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Key violation"), std::string::npos) << errors[0];
  // Sorted so the comparison holds in key order; n0 to n9 already sort after c.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(PxlibRows(s.path), expected);
  // The apply does not leave a provider transaction open on the table.
  EXPECT_FALSE(s.table.PSInTransaction());
}

TEST(XARTable, AChangeThatCannotBeWrittenFailsAloneWithItsError) {
  TServedTable s;
  const std::string& path = s.path;
  ds::TClientDataSet& c = s.client;
  // another writer removes "a" behind the client's back
  db::TLocalTable t = db::ReadParadoxTable(path);
  t.Rows.erase(t.Rows.begin());
  db::WriteParadoxTable(path, t);
  ASSERT_TRUE(c.Locate("Nombre", rtl::Variant("a"), 0));
  c.Edit();
  // The edit of a, removed from the file above, cannot find its row and fails as a modify.
  c.FieldByName("Numero")->SetAsInteger(10);
  c.Post();
  // a key already in the table
  c.AppendRecord({rtl::Variant("b"), rtl::Variant(99)});
  c.AppendRecord({rtl::Variant("e"), rtl::Variant(5)});
  std::vector<std::string> errors;
  c.OnReconcileError = [&](ds::TClientDataSet*, const std::string& m, ds::TUpdateKind k, ds::TReconcileAction& a) {
    errors.push_back(std::to_string(k) + ":" + m);
    a = ds::raSkip;
  };
  EXPECT_EQ(c.ApplyUpdates(-1), 2);
  ASSERT_EQ(errors.size(), 2u);
  // Kind 0 is the modify, reported with the not-found message.
  EXPECT_EQ(errors[0], "0:Record not found or changed by another user");
  // Kind 1 is the insert of b, refused because b is already a key.
  EXPECT_EQ(errors[1].substr(0, 2), "1:") << errors[1];
  EXPECT_NE(errors[1].find("Key violation"), std::string::npos) << errors[1];
  // a stays absent, b keeps 2 from the file, and e|5 is the only change written.
  EXPECT_EQ(PxlibRows(path), (std::vector<std::string>{"b|2", "c|3", "e|5"}));
}

// A table rebuilt with another layout while served takes changes at its
// new layout.
TEST(XARTable, ChangesReachATableRebuiltWithAnotherLayout) {
  TServedTable s;
  s.client.AppendRecord({rtl::Variant("d"), rtl::Variant(4)});
  // A first apply through the original layout, so the provider has already served the two-field
  // table.
  ASSERT_EQ(s.client.ApplyUpdates(-1), 0);
  db::TLocalTable t = db::ReadParadoxTable(s.path);
  // The file is rewritten with a third field, and every existing row gets "x" in it.
  t.Layout.Fields.push_back({"Extra", db::fldPdxAlpha, 5, 0});
  for (auto& r : t.Rows) r.push_back(db::TLocalValue::Str("x"));
  db::WriteParadoxTable(s.path, t);
  ds::TClientDataSet c;
  c.ProviderName = s.provider.Name;
  c.AppServer = &s.server;
  c.Open();
  // A client opened now sees three fields, so the provider reads the rebuilt layout.
  ASSERT_EQ(c.FieldCount(), 3);
  c.AppendRecord({rtl::Variant("e"), rtl::Variant(5), rtl::Variant("y")});
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  // The new row is written with all three fields, and the old rows keep their "x".
  EXPECT_EQ(PxlibRows(s.path), (std::vector<std::string>{"a|1|x", "b|2|x", "c|3|x", "d|4|x", "e|5|y"}));
}

// The statements on a dBase table: a delete marks its row, and a table
// rebuilt with another header takes rows at its new layout.
TEST(XARTable, StatementsOnADbaseTable) {
  TempFolder dir;
  const std::string path = dir.File("cierre.DBF");
  db::TLocalTable t;
  t.Layout.TableType = db::lttDBase;
  t.Layout.Fields = {{"CODIGO", db::fldDbfChar, 10, 0}, {"CANT", db::fldDbfNumeric, 10, 0}};
  db::WriteDbaseTable(path, t);
  db::TDatabase database(nullptr);
  database.Directory = dir.Path().string();
  TXARTable table(nullptr);
  table.Database = &database;
  table.TableName = "cierre.DBF";
  // The statement names the table with its extension, as in TableName.
  const std::string insert = "insert into cierre.DBF (CODIGO, CANT) values (?, ?)";
  EXPECT_EQ(table.PSExecuteStatement(insert, {rtl::Variant("a"), rtl::Variant(1)}), 1);
  EXPECT_EQ(table.PSExecuteStatement(insert, {rtl::Variant("b"), rtl::Variant(2)}), 1);
  EXPECT_EQ(table.PSExecuteStatement("delete from cierre.DBF where CODIGO = ?", {rtl::Variant("a")}), 1);
  db::TLocalTable back = db::ReadDbaseTable(path);
  ASSERT_EQ(back.Rows.size(), 2u);
  // The delete leaves a's row in the file with its deleted flag set, instead of removing it.
  EXPECT_EQ(back.Deleted, (std::vector<bool>{true, false}));
  back.Layout.Fields.push_back({"NOTA", db::fldDbfChar, 4, 0});
  for (auto& r : back.Rows) r.push_back(db::TLocalValue::Str("n"));
  // The header is rewritten with NOTA while the table object stays the same one used above.
  db::WriteDbaseTable(path, back);
  EXPECT_EQ(table.PSExecuteStatement("insert into cierre.DBF (CODIGO, CANT, NOTA) values (?, ?, ?)",
                                     {rtl::Variant("c"), rtl::Variant(3), rtl::Variant("z")}),
            1);
  back = db::ReadDbaseTable(path);
  // Three rows means the marked row is still there and the insert is added as the third row.
  ASSERT_EQ(back.Rows.size(), 3u);
  EXPECT_EQ(back.Rows[2][0].S, "c");
  // Fields 0 and 2 are filled at the new layout, so the statement used the rebuilt header.
  EXPECT_EQ(back.Rows[2][2].S, "z");
}

// Rows found by date, time and timestamp keys (with and without a time of
// day or milliseconds) and values of those types written back.
TEST(XARTable, ChangesFindAndWriteDatesTimesAndTimestamps) {
  const std::int64_t day = db::LocalDayNumber(2026, 3, 10);
  const double msPerDay = 86400000.0;
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Fecha", db::fldPdxDate, 1, 0},
                     {"Hora", db::fldPdxTime, 1, 0},
                     {"Alta", db::fldPdxTimestamp, 1, 0},
                     {"Numero", db::fldPdxLong, 1, 0}};
  // Index field numbers start at 1, so the key is Fecha, Hora and Alta, and each change must find
  // its row by a date, a time and a timestamp.
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1, 2, 3}, ""}};
  struct Row {
    std::int64_t hora;  // ms of the day
    double alta;        // ms since day 1
  };
  // Three rows on the same day: time 0, 10:00, and 10:00:01.500 with a timestamp 250 ms past
  // 10:00. This covers no time of day, a whole hour, and milliseconds.
  const std::vector<Row> rows = {{0, day * msPerDay},
                                 {10 * 3600000, day * msPerDay + 10 * 3600000.0},
                                 {10 * 3600000 + 1500, day * msPerDay + 10 * 3600000.0 + 250}};
  for (size_t i = 0; i < rows.size(); ++i)
    t.Rows.push_back({db::TLocalValue::Int(day), db::TLocalValue::Int(rows[i].hora),
                      db::TLocalValue::Dbl(rows[i].alta), db::TLocalValue::Int(static_cast<std::int64_t>(i))});
  TServedTable s("Resopera.DB", [&](const std::string& file) { db::WriteParadoxTable(file, t); });
  const std::string& path = s.path;
  ds::TClientDataSet& c = s.client;
  ASSERT_EQ(c.RecordCount(), 3);
  // every row changed by its keys, then the time of the first moved
  for (c.First(); !c.Eof(); c.Next()) {
    c.Edit();
    c.FieldByName("Numero")->SetAsInteger(c.FieldByName("Numero")->AsInteger() + 10);
    c.Post();
  }
  c.First();
  c.Edit();
  // Two of the first row's keys change. Its new time is 9*3600000 + 30*60000 + 5 = 34200005 ms,
  // and its timestamp moves to the next midnight, so the row must be found by its old key values.
  c.FieldByName("Hora")->SetValue(rtl::Variant(rtl::EncodeTime(9, 30, 0, 5)));
  c.FieldByName("Alta")->SetValue(rtl::Variant(rtl::TDateTime(rtl::EncodeDate(2026, 3, 11).Value +
                                                                rtl::EncodeTime(0, 0, 0, 0).Value)));
  c.Post();
  std::vector<std::string> errors;
  c.OnReconcileError = [&](ds::TClientDataSet*, const std::string& m, ds::TUpdateKind, ds::TReconcileAction& a) {
    errors.push_back(m);
    a = ds::raSkip;
  };
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_TRUE(errors.empty()) << errors[0];
  const db::TLocalTable back = db::ReadParadoxTable(path);
  ASSERT_EQ(back.Rows.size(), 3u);
  std::vector<std::int64_t> numbers;
  for (const auto& r : back.Rows) numbers.push_back(r[3].I);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{10, 11, 12}));
  bool moved = false;
  for (const auto& r : back.Rows)
    if (r[3].I == 10) {
      moved = true;
      // The row now numbered 10 is the one moved, with the time traced above.
      EXPECT_EQ(r[1].I, 9 * 3600000 + 30 * 60000 + 5);
      // Midnight of the next day is (day+1) days of 86400000 ms.
      EXPECT_EQ(r[2].D, (day + 1) * msPerDay);
    }
  EXPECT_TRUE(moved);
  // a row inserted with a time and a timestamp of its own
  c.AppendRecord({rtl::Variant(rtl::EncodeDate(2026, 3, 12)), rtl::Variant(rtl::EncodeTime(23, 59, 59, 999)),
                  rtl::Variant(rtl::TDateTime(rtl::EncodeDate(2026, 3, 12).Value + rtl::EncodeTime(8, 0, 1, 0).Value)),
                  rtl::Variant(20)});
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  const db::TLocalTable added = db::ReadParadoxTable(path);
  ASSERT_EQ(added.Rows.size(), 4u);
  bool inserted = false;
  for (const auto& r : added.Rows)
    if (r[3].I == 20) {
      inserted = true;
      EXPECT_EQ(r[0].I, day + 2);
      EXPECT_EQ(r[1].I, 86400000 - 1);
      EXPECT_EQ(r[2].D, (day + 2) * msPerDay + 8 * 3600000.0 + 1000);
    }
  EXPECT_TRUE(inserted);
  // and each row deleted by its keys
  while (!c.IsEmpty()) c.Delete();
  EXPECT_EQ(c.ApplyUpdates(-1), 0);
  EXPECT_TRUE(db::ReadParadoxTable(path).Rows.empty());
}

}  // namespace
}  // namespace corvane
