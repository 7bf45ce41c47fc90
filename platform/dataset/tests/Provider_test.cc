/*
 * Tests how the provider, the local app server and the client dataset work together. They cover
 * SQL built from a delta, applies that resolve into an SQLite table or into another in-memory
 * dataset, fetching in packets, refresh, executed commands, row requests, provider resets and data
 * events. They also cover reuse of the provider's delta dataset. Helpers such as DeltaFixture,
 * ResolveInto, OpenThrough, ServeTo and MakeKeyedSource wire a source to a provider, serve it and
 * point a client at it. Many tests then apply the client's change log and compare the source, the
 * client's change count and the handler logs with expected values. Fields must be defined and the
 * provider's Name and DataSet set before AddProvider and before the client opens or applies.
 */
#include "platform/dataset/Provider.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/RowBatch.h"
#include "platform/dataset/tests/SqliteDataSet.h"

namespace ds {
namespace {

// A delta of one change on a table (ID key, NOMBRE, IMPORTE).
class DeltaFixture {
 public:
  // The two records are appended with LogChanges off, so they are the base state and not pending
  // inserts. Only changes made after logging is turned on reach Delta().
  DeltaFixture() {
    client.FieldDefs.Add("ID", ftInteger);
    client.FieldDefs.Add("NOMBRE", ftString, 20);
    client.FieldDefs.Add("IMPORTE", ftFloat);
    // ID carries key, where and update flags, so the generated where clauses and the key-only
    // applies find records by ID.
    client.FieldDefs[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    client.CreateDataSet();
    client.LogChanges = false;
    client.AppendRecord({1, "uno", 10});
    // Record 2 has a Null NOMBRE, which the "modify changed, old null" case relies on to produce
    // an "is null" test.
    client.AppendRecord({2, Variant::Null(), 20});
    client.LogChanges = true;
  }
  // The delta as a dataset positioned on its only record.
  TClientDataSet& Delta() {
    // SetData replaces the delta dataset's contents on each call, so Delta() always shows the
    // client's current log, never an older one.
    delta.SetData(client.Delta());
    delta.First();
    return delta;
  }
  TClientDataSet client, delta;
};

// Serves provider under its name through server and opens client on it.
void OpenThrough(TLocalAppServer& server, TDataSetProvider& provider, TClientDataSet& client) {
  // The client finds the provider by its Name, so the provider must be named before this call.
  // Open then fetches the first packet.
  server.AddProvider(&provider);
  client.ProviderName = provider.Name;
  client.AppServer = &server;
  client.Open();
}

// Makes d a dataset of one integer field N holding values, in that order.
void FillN(TClientDataSet& d, std::initializer_list<int> values) {
  // The field is defined and the dataset created first, because AppendRecord needs an active
  // dataset with the field.
  d.FieldDefs.Add("N", ftInteger);
  d.CreateDataSet();
  for (int v : values) d.AppendRecord({v});
}

// Makes provider, under name, resolve deltas into source by key.
void ResolveInto(TDataSetProvider& provider, const char* name, TDataSet& source) {
  provider.Name = name;
  provider.DataSet = &source;
  // With ResolveToDataSet the provider writes changes into the source dataset itself. Without it,
  // as in SqlApplyTest, the source gets generated SQL statements.
  provider.ResolveToDataSet = true;
  // upWhereKeyOnly finds each record by its key fields alone. Other fields changed in the source
  // in the meantime therefore do not cause a conflict.
  provider.UpdateMode = upWhereKeyOnly;
}

// Each case makes one change on a fresh fixture, takes the update kind from the delta's status,
// and compares the SQL text and the number of parameters. For example, upWhereAll on a modify
// gives one set parameter plus three where parameters (ID, NOMBRE, IMPORTE), which is 4. Under
// upWhereChanged, the old Null NOMBRE becomes "is null", which takes no parameter, so that case
// has 2.
TEST(GenerateSql, StatementsPerKindAndMode) {
  struct Case {
    const char* what;
    std::function<void(TClientDataSet&)> change;
    TUpdateMode mode;
    std::string sql;
    int params;
  };
  // The lambda returns a closure that copies id, field and v. Each case can then hold its own
  // change beyond this scope.
  auto edit = [](int id, const char* field, Variant v) {
    return [=](TClientDataSet& c) {
      ASSERT_TRUE(c.Locate("ID", Variant(id), 0));
      c.Edit();
      c.FieldByName(field)->SetValue(v);
      c.Post();
    };
  };
  // The SQL texts are compared exactly, including spacing and the quote character passed as the
  // fifth argument of GenerateSql.
  const std::vector<Case> cases = {
      {"modify key only", edit(1, "NOMBRE", "x"), upWhereKeyOnly, "update \"T\" set \"NOMBRE\" = ? where \"ID\" = ?", 2},
      {"modify all", edit(1, "NOMBRE", "x"), upWhereAll,
       "update \"T\" set \"NOMBRE\" = ? where \"ID\" = ? and \"NOMBRE\" = ? and \"IMPORTE\" = ?", 4},
      {"modify changed, old null", edit(2, "NOMBRE", "x"), upWhereChanged,
       "update \"T\" set \"NOMBRE\" = ? where \"ID\" = ? and \"NOMBRE\" is null", 2},
      {"set null", edit(1, "IMPORTE", Variant::Null()), upWhereKeyOnly, "update \"T\" set \"IMPORTE\" = ? where \"ID\" = ?", 2},
      {"insert", [](TClientDataSet& c) { c.AppendRecord({3, "tres"}); }, upWhereKeyOnly,
       "insert into \"T\" (\"ID\", \"NOMBRE\") values (?, ?)", 2},
      {"delete", [](TClientDataSet& c) {
         ASSERT_TRUE(c.Locate("ID", Variant(2), 0));
         c.Delete();
       }, upWhereKeyOnly, "delete from \"T\" where \"ID\" = ?", 1},
  };
  for (const auto& c : cases) {
    DeltaFixture f;
    c.change(f.client);
    TClientDataSet& d = f.Delta();
    // The delta holds a single record. Its status picks the kind, and any status other than
    // inserted or deleted is treated as a modify.
    TUpdateKind kind = d.UpdateStatus() == usInserted ? ukInsert : d.UpdateStatus() == usDeleted ? ukDelete : ukModify;
    // The last argument is the dataset whose fields the delta's field names are checked against.
    // The second test shows that a name missing from it is refused.
    TGeneratedSql g = GenerateSql(d, kind, "T", c.mode, "\"", &f.client);
    EXPECT_EQ(g.Text, c.sql) << c.what;
    EXPECT_EQ(static_cast<int>(g.Params.size()), c.params) << c.what;
  }
}

// A table or field name that holds a statement separator, a quote, a bracket, or nothing at all
// must make GenerateSql throw EDatabaseError.
TEST(GenerateSql, RefusesNamesThatAreNotPlain) {
  struct Case {
    std::string table;
    std::string field;
  };
  for (const Case& c : std::vector<Case>{{"T; drop table T", "NOMBRE"},
                                         {"T", "NOMBRE\" = 1 --"},
                                         {"T", "A]B"},
                                         {"", "NOMBRE"}}) {
    TClientDataSet client;
    // FieldDefs.Add returns the new definition, so its flags can be set in the same expression.
    client.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    client.FieldDefs.Add(c.field, ftString, 20);
    client.CreateDataSet();
    client.AppendRecord({1, "a"});
    TClientDataSet delta;
    // The client was created with logging on, so the delta holds the one insert, which carries the
    // name under test.
    delta.SetData(client.Delta());
    delta.First();
    EXPECT_THROW(GenerateSql(delta, ukInsert, c.table, upWhereKeyOnly, "\"", nullptr), EDatabaseError)
        << c.table << " / " << c.field;
  }
  // a delta naming a field the source does not have is refused
  DeltaFixture f;
  // The delta's insert carries NOMBRE and IMPORTE, but the source below defines only ID. The check
  // against the source must therefore refuse it, even with an empty quote character.
  f.client.AppendRecord({3, "x"});
  TDataSet source;
  source.FieldDefs.Add("ID", ftInteger);
  source.CreateDataSet();
  EXPECT_THROW(GenerateSql(f.Delta(), ukInsert, "T", upWhereKeyOnly, "", &source), EDatabaseError);
}

// The fixture uses a real SQLite table holding the same two rows as DeltaFixture's client. The
// client is never opened, so its base records must match the table. The provider has no
// ResolveToDataSet, so each change becomes an SQL statement run through source, which records them
// in source.statements.
class SqlApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.Exec("create table T (ID integer primary key, NOMBRE text, IMPORTE real)");
    db.Exec("insert into T values (1, 'uno', 10), (2, null, 20)");
    source.FieldDefs.Add("ID", ftInteger);
    source.FieldDefs.Add("NOMBRE", ftString, 20);
    source.FieldDefs.Add("IMPORTE", ftFloat);
    source.CreateDataSet();
    provider.Name = "prT";
    provider.DataSet = &source;
    provider.UpdateMode = upWhereKeyOnly;
    server.AddProvider(&provider);
    f.client.ProviderName = "prT";
    f.client.AppServer = &server;
  }
  testing::SqliteDb db;
  // Members are constructed in declaration order, so db exists before source binds to it.
  testing::SqliteTableDataSet source{db, "T"};
  TDataSetProvider provider;
  TLocalAppServer server;
  DeltaFixture f;
};

// The three changes (a modify, an insert and a delete) go out in one ApplyUpdates with maxErrors
// 0. They must give no error, an empty change log and exactly three statements.
TEST_F(SqlApplyTest, AppliesModifyInsertDeleteInOneTransaction) {
  TClientDataSet& c = f.client;
  ASSERT_TRUE(c.Locate("ID", Variant(1), 0));
  c.Edit();
  c.FieldByName("IMPORTE")->SetAsFloat(11.5);
  c.Post();
  c.AppendRecord({3, "tres", Variant::Null()});
  ASSERT_TRUE(c.Locate("ID", Variant(2), 0));
  c.Delete();
  EXPECT_EQ(c.ApplyUpdates(0), 0);
  EXPECT_EQ(c.ChangeCount(), 0);
  // Rows prints each row as fields joined by '|', with "<null>" for Null. The insert's Null
  // IMPORTE shows as "<null>".
  EXPECT_EQ(db.Rows("select * from T order by ID"), (std::vector<std::string>{"1|uno|11.5", "3|tres|<null>"}));
  EXPECT_EQ(source.statements.size(), 3u);
}

// Row 2 is gone from the table, so the modify of ID 2 affects no row and is reported to
// OnReconcileError, while the insert of ID 4 still reaches the table.
TEST_F(SqlApplyTest, FailedRecordStaysWithItsErrorAndTheOthersMerge) {
  TClientDataSet& c = f.client;
  db.Exec("delete from T where ID = 2");  // someone else removed it
  ASSERT_TRUE(c.Locate("ID", Variant(2), 0));
  c.Edit();
  c.FieldByName("NOMBRE")->SetAsString("dos");
  c.Post();
  c.AppendRecord({4, "cuatro"});
  std::vector<std::string> reconciled;
  c.OnReconcileError = [&](TClientDataSet*, const std::string& m, TUpdateKind k, TReconcileAction& a) {
    // The kind is printed as its number. The modify shows as 0 here, and an insert shows as 1 in
    // the event log of the DataSetApply tests.
    reconciled.push_back(std::to_string(k) + ":" + m);
    // raSkip leaves the failed record in the client's log with its error, which the next
    // assertions read back.
    a = raSkip;
  };
  // maxErrors -1 lets the apply go on past the failure. The return value is the error count, 1.
  EXPECT_EQ(c.ApplyUpdates(-1), 1);
  EXPECT_EQ(reconciled, (std::vector<std::string>{"0:Record not found or changed by another user"}));
  ASSERT_EQ(c.ChangedRows().size(), 1u);
  ASSERT_TRUE(c.Locate("ID", Variant(2), 0));
  EXPECT_EQ(c.UpdateStatus(), usModified);
  EXPECT_EQ(c.RecordError(), "Record not found or changed by another user");
  ASSERT_TRUE(c.Locate("ID", Variant(4), 0));
  EXPECT_EQ(c.UpdateStatus(), usUnmodified);
  EXPECT_EQ(db.Rows("select ID from T order by ID"), (std::vector<std::string>{"1", "4"}));
}

// A record with an existing key fails in each case, and the case decides what happens to the
// record that succeeded. With maxErrors 0, one error exceeds the limit, so everything is undone
// and both changes stay pending. With 1, -1 or -2, the insert of ID 5 is kept and only the failed
// record stays in the log.
TEST(SqlApplyLimits, MaxErrorsDecidesBetweenRollBackAndMerge) {
  struct Case {
    int maxErrors;
    bool rolledBack;
  };
  for (const Case& c : std::vector<Case>{{0, true}, {1, false}, {-1, false}, {-2, false}}) {
    testing::SqliteDb db;
    db.Exec("create table T (ID integer primary key, NOMBRE text, IMPORTE real)");
    db.Exec("insert into T values (1, 'uno', 10), (2, null, 20)");
    testing::SqliteTableDataSet source{db, "T"};
    source.FieldDefs.Add("ID", ftInteger);
    source.FieldDefs.Add("NOMBRE", ftString, 20);
    source.FieldDefs.Add("IMPORTE", ftFloat);
    source.CreateDataSet();
    TDataSetProvider provider;
    provider.Name = "prT";
    provider.DataSet = &source;
    provider.UpdateMode = upWhereKeyOnly;
    TLocalAppServer server;
    server.AddProvider(&provider);
    DeltaFixture f;
    TClientDataSet& cl = f.client;
    cl.ProviderName = "prT";
    cl.AppServer = &server;
    cl.AppendRecord({5, "cinco"});
    cl.AppendRecord({1, "duplicado"});  // the database refuses the key
    EXPECT_EQ(cl.ApplyUpdates(c.maxErrors), 1) << c.maxErrors;
    // After a roll back both records stay in the log. Otherwise only the refused insert does.
    EXPECT_EQ(cl.ChangedRows().size(), c.rolledBack ? 2u : 1u) << c.maxErrors;
    EXPECT_EQ(db.Rows("select ID from T order by ID"),
              c.rolledBack ? (std::vector<std::string>{"1", "2"}) : (std::vector<std::string>{"1", "2", "5"}))
        << c.maxErrors;
  }
}

TEST(DataSetApply, ServerAssignedValuesReachTheClient) {
  // the source gives every new record its own number, the way an automatic increment does
  TClientDataSet source;
  source.FieldDefs.Add("ID", ftInteger);
  source.FieldDefs.Add("NOMBRE", ftString, 20);
  source.CreateDataSet();
  // next is captured by reference, so the first new record in the source gets 100 and the second
  // 101.
  int next = 100;
  source.OnNewRecord = [&](TDataSet* d) { d->FieldByName("ID")->SetAsInteger(next++); };
  TDataSetProvider provider;
  ResolveInto(provider, "prS", source);
  std::vector<std::string> events;
  // BeforeUpdateRecord runs before each record is resolved, and its delta argument is the delta
  // dataset positioned on that record.
  provider.BeforeUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet* delta, TUpdateKind k, bool&) {
    events.push_back("before " + std::to_string(k));
    // the client's number takes no part: the source assigns its own
    delta->FieldByName("ID")->ProviderFlags &= static_cast<TProviderFlags>(~pfInUpdate);
  };
  provider.AfterUpdateRecord = [&](TCustomProvider*, TDataSet* src, TDataSet* delta, TUpdateKind k) {
    events.push_back("after " + std::to_string(k));
    // The value set here on the delta record is what the client merges after the apply, which
    // replaces the client's -2 and -3 with 100 and 101.
    delta->FieldByName("ID")->SetNewValue(src->FieldByName("ID")->Value());
  };
  TLocalAppServer server;
  TClientDataSet client;
  OpenThrough(server, provider, client);
  // The negative IDs are placeholders. The source's OnNewRecord and the handlers above make sure
  // they never reach the source.
  client.AppendRecord({-2, "a"});
  client.AppendRecord({-3, "b"});
  EXPECT_EQ(client.ApplyUpdates(0), 0);
  // "1" is the insert kind. Each record gets its before and after events before the next record
  // starts.
  EXPECT_EQ(events, (std::vector<std::string>{"before 1", "after 1", "before 1", "after 1"}));
  std::vector<int> ids;
  // The client is walked in cursor order. Both records now carry the numbers the source assigned,
  // not -2 and -3.
  for (client.First(); !client.Eof(); client.Next()) ids.push_back(client.FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{100, 101}));
  EXPECT_EQ(client.ChangeCount(), 0);
}

// With no handlers, what the source holds after a change reaches the
// client: a default of its own on an insert, another user's value on a
// modify found by key alone; a change the source takes as sent returns nothing.
TEST(DataSetApply, SourceValuesReachTheClientWithoutHandlers) {
  struct Case {
    const char* what;
    std::function<void(TClientDataSet& client, TClientDataSet& source)> change;
    int id;
    std::string nombre, ciudad;
  };
  // In the first case the source's OnNewRecord fills CIUDAD, which the client never sent. In the
  // second, the source's CIUDAD is changed behind the client's back and the key-only modify still
  // succeeds. In the third, nothing differs from what the client sent. In all three the client
  // must end with what the source holds.
  const Case cases[] = {
      {"insert with a default", [](TClientDataSet& c, TClientDataSet&) { c.AppendRecord({3, "tres"}); }, 3, "tres",
       "Tandil"},
      {"modify after another user's",
       [](TClientDataSet& c, TClientDataSet& s) {
         // This edit goes to the source directly, after the client opened, so the client still
         // holds the old CIUDAD.
         s.Locate("ID", Variant(1), 0);
         s.Edit();
         s.FieldByName("CIUDAD")->SetAsString("Azul");
         s.Post();
         c.Locate("ID", Variant(1), 0);
         c.Edit();
         // The name is longer than 20 characters. NOMBRE is 30 wide in the source, so the value
         // must come through whole.
         c.FieldByName("NOMBRE")->SetAsString("otro nombre bastante largo");
         c.Post();
       },
       1, "otro nombre bastante largo", "Azul"},
      {"modify as sent",
       [](TClientDataSet& c, TClientDataSet&) {
         c.Locate("ID", Variant(2), 0);
         c.Edit();
         c.FieldByName("NOMBRE")->SetAsString("dos");
         c.Post();
       },
       2, "dos", "Olavarria"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    TClientDataSet source;
    source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    source.FieldDefs.Add("NOMBRE", ftString, 30);
    source.FieldDefs.Add("CIUDAD", ftString, 20);
    source.CreateDataSet();
    source.AppendRecord({1, "uno", "Olavarria"});
    source.AppendRecord({2, "dos", "Olavarria"});
    // MergeChangeLog makes the two records the source's base state, so its own change log is empty
    // before the apply.
    source.MergeChangeLog();
    // OnNewRecord is set after the initial appends, so only records that are new later, such as
    // those the provider inserts, get "Tandil".
    source.OnNewRecord = [](TDataSet* d) { d->FieldByName("CIUDAD")->SetAsString("Tandil"); };
    TDataSetProvider provider;
    ResolveInto(provider, "prS", source);
    TLocalAppServer server;
    TClientDataSet client;
    OpenThrough(server, provider, client);
    tc.change(client, source);
    EXPECT_EQ(client.ApplyUpdates(0), 0);
    EXPECT_EQ(client.ChangeCount(), 0);
    ASSERT_TRUE(client.Locate("ID", Variant(tc.id), 0));
    EXPECT_EQ(client.FieldByName("NOMBRE")->AsString(), tc.nombre);
    EXPECT_EQ(client.FieldByName("CIUDAD")->AsString(), tc.ciudad);
    ASSERT_TRUE(source.Locate("ID", Variant(tc.id), 0));
    EXPECT_EQ(source.FieldByName("NOMBRE")->AsString(), tc.nombre);
  }
}

// The client fetches two records at a time, so the five records come as packets of 2, 2 and 1,
// giving three GetRecords calls and three log entries. The owner the client sets in
// BeforeGetRecords reaches the provider's BeforeGetRecords.
TEST(ClientFetch, PacketsOnDemandWithRemoteEvents) {
  TClientDataSet source;
  source.FieldDefs.Add("N", ftInteger);
  source.CreateDataSet();
  for (int k = 1; k <= 5; ++k) source.AppendRecord({k});
  TDataSetProvider provider;
  provider.Name = "prN";
  provider.DataSet = &source;
  std::vector<std::string> log;
  provider.BeforeGetRecords = [&](TCustomProvider*, Variant& owner) { log.push_back("server sees " + rtl::VarToStr(owner)); };
  TLocalAppServer server;
  server.AddProvider(&provider);
  TClientDataSet client;
  client.ProviderName = "prN";
  client.AppServer = &server;
  // PacketRecords 2 means Open fetches only records 1 and 2. The loop below fetches the rest on
  // demand as it reaches the end.
  client.PacketRecords = 2;
  client.BeforeGetRecords = [&](TClientDataSet*, Variant& owner) { owner = Variant("ctx"); };
  client.Open();
  EXPECT_EQ(client.RecordCount(), 2);
  EXPECT_FALSE(client.EndOfData());
  std::vector<int> seen;
  for (; !client.Eof(); client.Next()) seen.push_back(client.FieldByName("N")->AsInteger());
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(client.EndOfData());
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "server sees ctx");
  EXPECT_EQ(rtl::VarToStr(server.AS_GetProviderNames()[0]), "prN");
  Variant owner;
  int recsOut = 0;
  // AS_GetRecords on an unknown provider name throws EDatabaseError. The same Variant stands for
  // both params and owner, which the call allows because it only needs two references.
  EXPECT_THROW(server.AS_GetRecords("nada", -1, recsOut, 0, "", owner, owner), EDatabaseError);
}

// Records fetched on demand that sort before the last one: the cursor stays
// on the last one, and a move back goes to its neighbour in the new order.
TEST(ClientFetch, AFetchThatLandsBeforeTheLastRecordKeepsItsPlace) {
  // The source returns 5,4,3,2,1 and the client sorts by N. Open fetches 5 and 4 (sorted 4,5) and
  // puts the cursor on 4. The first Next moves to 5. The second Next fetches 3 and 2, which sort
  // before 5, so the order becomes 2,3,4,5, the cursor stays on 5 with Eof set, and Prior goes to
  // 4.
  TClientDataSet source;
  FillN(source, {5, 4, 3, 2, 1});
  TDataSetProvider provider;
  provider.Name = "prN";
  provider.DataSet = &source;
  TLocalAppServer server;
  TClientDataSet client;
  client.PacketRecords = 2;
  client.SetIndexFieldNames("N");
  OpenThrough(server, provider, client);
  client.Next();
  ASSERT_EQ(client.FieldByName("N")->AsInteger(), 5);
  client.Next();  // fetches 3 and 2
  EXPECT_TRUE(client.Eof());
  EXPECT_EQ(client.RecordCount(), 4);
  EXPECT_EQ(client.FieldByName("N")->AsInteger(), 5);
  client.Prior();
  EXPECT_EQ(client.FieldByName("N")->AsInteger(), 4);
}

TEST(ClientRefresh, RefusedWhileChangesArePending) {
  TClientDataSet source;
  FillN(source, {1});
  TDataSetProvider provider;
  provider.Name = "p";
  provider.DataSet = &source;
  TLocalAppServer server;
  TClientDataSet client;
  OpenThrough(server, provider, client);
  source.AppendRecord({2});
  // With no pending changes, Refresh fetches again and picks up record 2, which was appended to
  // the source after the client opened.
  client.Refresh();
  EXPECT_EQ(client.RecordCount(), 2);
  client.AppendRecord({3});
  // The client's append is pending, so a refresh would drop it. Refresh throws EDatabaseError
  // instead.
  EXPECT_THROW(client.Refresh(), EDatabaseError);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A dataset that records the command hooks a provider drives.
class CommandDataSet : public TClientDataSet {
 public:
  // Each hook only logs what the provider passes in. The order of the log is therefore the order
  // in which the provider drives the source's command hooks.
  void PSSetCommandText(const std::string& text) override { log.push_back("text " + text); }
  void PSSetParams(const Variant& packed) override {
    TParams p;
    UnpackParams(packed, p);
    // The packed params are unpacked and the "id" value is logged, which shows that the client's
    // parameter value arrives intact.
    log.push_back("params " + rtl::VarToStr(p.ParamByName("id").Value));
  }
  void PSExecute() override { log.push_back("execute"); }
  Variant PSGetParams() override {
    TParams p;
    // FetchParams on the client gets these parameters, so the client must then hold 9 under id.
    p.CreateParam(ftInteger, "id", ptInput).Value = Variant(9);
    return PackageParams(p);
  }
  std::vector<std::string> log;
};

// A query whose command a provider may set; executing "fail" raises.
class QueryDataSet : public TClientDataSet {
 public:
  // The command text lives in sql, so PSGetCommandText returns whatever was set last. Its initial
  // value is the query the provider must restore after an executed command.
  void PSSetCommandText(const std::string& text) override { sql = text; }
  std::string PSGetCommandText() override { return sql; }
  void PSExecute() override {
    runs.push_back(sql);
    // The command runs, and is recorded, before the failure is thrown. A failing run still counts
    // once in runs.
    if (sql == "fail") throw EDatabaseError("refused");
  }
  std::string sql = "select * from X";
  std::vector<std::string> runs;
};

// An executed command must run exactly once, and the source's own query must be restored
// afterwards, even when the run throws. Empty command text runs the source's own query.
TEST(ProviderCalls, AnExecutedCommandRunsOnceAndLeavesTheSourcesQueryAsItWas) {
  struct Case {
    std::string command;
    bool raises;
    std::vector<std::string> runs;
  };
  const std::vector<Case> cases = {
      {"update X set s = s || '+'", false, {"update X set s = s || '+'"}},
      {"fail", true, {"fail"}},
      {"", false, {"select * from X"}},  // no text: the source's own command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    QueryDataSet source;
    TDataSetProvider provider;
    provider.Name = "prQ";
    provider.DataSet = &source;
    Variant params, owner;
    // Only EDatabaseError is expected to escape on failure. Any other exception, or none, fails
    // the case.
    if (c.raises) EXPECT_THROW(provider.Execute(c.command, params, owner), EDatabaseError);
    else provider.Execute(c.command, params, owner);
    EXPECT_EQ(source.runs, c.runs);
    EXPECT_EQ(source.sql, "select * from X");
  }
}

TEST(ProviderCalls, ExecuteParamsRowRequestAndDataRequest) {
  CommandDataSet source;
  source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  source.FieldDefs.Add("NOMBRE", ftString, 10);
  source.CreateDataSet();
  source.AppendRecord({1, "uno"});
  source.AppendRecord({2, "dos"});
  TDataSetProvider provider;
  provider.Name = "prC";
  provider.DataSet = &source;
  std::vector<std::string> events;
  provider.BeforeExecute = [&](TCustomProvider*, Variant& o) { events.push_back("before " + rtl::VarToStr(o)); };
  provider.AfterExecute = [&](TCustomProvider*, Variant& o) {
    events.push_back("after");
    o = Variant("back");
  };
  provider.OnDataRequest = [](TCustomProvider*, const Variant& in) { return Variant(rtl::VarToStr(in) + "!"); };
  TLocalAppServer server;
  server.AddProvider(&provider);
  TClientDataSet client;
  client.ProviderName = "prC";
  client.AppServer = &server;
  // The command text and the "id" parameter go to the server with Execute. The source's log must
  // show them in that order before "execute".
  client.CommandText = "delete from X where id = :id";
  client.Params.CreateParam(ftInteger, "id", ptInput).Value = Variant(7);
  // The owner flows both ways. "ctx" set by the client reaches the provider's BeforeExecute, and
  // "back" set by the provider's AfterExecute reaches the client's AfterExecute.
  client.BeforeExecute = [](TClientDataSet*, Variant& o) { o = Variant("ctx"); };
  std::string seenBack;
  client.AfterExecute = [&](TClientDataSet*, Variant& o) { seenBack = rtl::VarToStr(o); };
  client.Execute();
  // the command is the source's for that run only: its own text is given back
  EXPECT_EQ(source.log,
            (std::vector<std::string>{"text delete from X where id = :id", "params 7", "execute", "text "}));
  EXPECT_EQ(events, (std::vector<std::string>{"before ctx", "after"}));
  EXPECT_EQ(seenBack, "back");

  client.FetchParams();
  // The parameter is looked up as "ID", though the source named it "id".
  EXPECT_EQ(client.Params.ParamByName("ID").Value.AsInteger(), 9);
  // OnDataRequest gets the client's value and its result comes back unchanged, so "hola" returns
  // as "hola!".
  EXPECT_EQ(rtl::VarToStr(client.DataRequest(Variant("hola"))), "hola!");

  // a row request names the record by its key fields and gets it back
  TClientDataSet key;
  // Only the key fields are needed in the row request. ID carries the key flag so that the
  // provider can find record 2 by it.
  key.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  key.CreateDataSet();
  key.AppendRecord({2});
  Variant owner;
  TClientDataSet row;
  // The reply is a packet holding the one matching row, with all of the source's fields, including
  // NOMBRE.
  row.SetData(VariantToPacket(server.AS_RowRequest("prC", PacketToVariant(key.Data()), 0, owner)));
  EXPECT_EQ(row.RecordCount(), 1);
  EXPECT_EQ(row.FieldByName("NOMBRE")->AsString(), "dos");
  key.Edit();
  key.FieldByName("ID")->SetAsInteger(5);
  key.Post();
  // No source record has ID 5, so the row request throws EDatabaseError rather than returning an
  // empty packet.
  EXPECT_THROW(server.AS_RowRequest("prC", PacketToVariant(key.Data()), 0, owner), EDatabaseError);
}

TEST(ClientAppendData, AddsRecordsAndKeepsFetchingOpen) {
  TClientDataSet a;
  a.FieldDefs.Add("N", ftInteger);
  a.CreateDataSet();
  a.AppendRecord({1});
  // The first packet holds N=1. The edit below is pending when the second packet is taken, and
  // that packet holds N=2.
  std::string first = a.Data();
  a.Edit();
  a.FieldByName("N")->SetAsInteger(2);
  a.Post();
  std::string second = a.Data();
  TClientDataSet b;
  // b has no fields of its own, and the first packet gives it its layout. The false flag leaves
  // EndOfData unset, so more data may follow.
  b.AppendData(first, false);
  EXPECT_FALSE(b.EndOfData());
  b.AppendData(second, true);
  EXPECT_TRUE(b.EndOfData());
  EXPECT_EQ(b.RecordCount(), 2);
  // Appended records are base data, not logged changes, so nothing is pending.
  EXPECT_EQ(b.ChangeCount(), 0);
  TClientDataSet other;
  other.FieldDefs.Add("S", ftString, 3);
  other.CreateDataSet();
  // A packet with another layout is refused with EDatabaseError, and the two records already held
  // stay untouched.
  EXPECT_THROW(b.AppendData(other.Data(), true), EDatabaseError);
  EXPECT_EQ(b.RecordCount(), 2);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A long delta of modifies, deletes and inserts in a scrambled order, resolved
// to a source searched through an index on its key.
TEST(DataSetApply, LongDeltaToIndexedSource) {
  // In each case a pseudo-random walk over the keys mixes modifies, deletes every deleteEvery
  // steps, and an insert every 11 steps, and then applies the whole log at once. want mirrors what
  // the source must hold afterwards and is compared by ID, so the source's order does not matter.
  struct Case {
    int rows;
    bool indexed;
    int deleteEvery;  // 0: no deletes
  };
  // The last case leaves the source without an index, so the same delta is also resolved against a
  // source in natural order.
  const std::vector<Case> cases = {{200, true, 0}, {200, true, 7}, {40, true, 3}, {200, false, 5}};
  for (const auto& c : cases) {
    TClientDataSet source;
    source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    source.FieldDefs.Add("NOMBRE", ftString, 30);
    source.CreateDataSet();
    std::map<int, std::string> want;
    for (int k = 1; k <= c.rows; ++k) {
      std::string name = "nombre largo del registro " + std::to_string(k);
      source.AppendRecord({k, name});
      want[k] = name;
    }
    if (c.indexed) source.SetIndexFieldNames("ID");
    TDataSetProvider provider;
    ResolveInto(provider, "prL", source);
    TLocalAppServer server;
    TClientDataSet client;
    OpenThrough(server, provider, client);
    // FindKey below searches the current index, so the client needs an index on ID even when the
    // source has none.
    client.SetIndexFieldNames("ID");
    unsigned seed = 99;
    for (int n = 0; n < c.rows; ++n) {
      // A linear congruential step on unsigned arithmetic. It wraps modulo 2^32, so the sequence
      // is the same on every run.
      seed = seed * 1103515245u + 12345u;
      int k = 1 + static_cast<int>(seed % static_cast<unsigned>(c.rows));
      // A key may come up again after it was deleted. It is skipped, because FindKey would no
      // longer find it.
      if (!want.count(k)) continue;
      ASSERT_TRUE(client.FindKey({k}));
      // At n 0 the first record picked is deleted whenever deleteEvery is nonzero, because 0 is a
      // multiple of every divisor.
      if (c.deleteEvery && n % c.deleteEvery == 0) {
        client.Delete();
        want.erase(k);
      } else {
        client.Edit();
        client.FieldByName("NOMBRE")->SetAsString("cambiado " + std::to_string(n));
        client.Post();
        want[k] = "cambiado " + std::to_string(n);
      }
      if (n % 11 == 0) {
        // Inserted IDs start at 1000, above every original key (at most 200), so they never
        // collide with one.
        int id = 1000 + n;
        client.AppendRecord({id, "nuevo"});
        want[id] = "nuevo";
      }
    }
    ASSERT_EQ(client.ApplyUpdates(0), 0) << c.rows;
    std::map<int, std::string> got;
    for (source.First(); !source.Eof(); source.Next())
      got[source.FieldByName("ID")->AsInteger()] = source.FieldByName("NOMBRE")->AsString();
    EXPECT_EQ(got, want) << c.rows << " " << c.deleteEvery;
  }
}

// Handlers that change the source while a delta is applied: every change is
// resolved against the source as it is at that moment.
TEST(DataSetApply, SourceChangedByAHandlerDuringTheApply) {
  // Each case changes the source just before the second change is resolved. The client has
  // modified records 1 to 6. A record that has taken another key, been deleted or been filtered
  // out can no longer be found, which gives one error with maxErrors -1. A change of the source's
  // order alone still finds every record.
  struct Case {
    const char* what;
    std::function<void(TClientDataSet&)> onSecond;  // run before the second change is resolved
    int errors;
    std::map<int, std::string> want;  // the source afterwards, unfiltered
  };
  // Each empty name stands for "cambiado <id>", the value the client wrote. Records the apply
  // could not reach keep their original names.
  auto changed = [](std::map<int, std::string> m) {
    for (auto& [id, name] : m)
      if (name.empty()) name = "cambiado " + std::to_string(id);
    return m;
  };
  const std::vector<Case> cases = {
      {"nothing", [](TClientDataSet&) {}, 0, changed({{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}})},
      {"a later record gets another key",
       [](TClientDataSet& s) {
         ASSERT_TRUE(s.Locate("ID", Variant(5), 0));
         s.Edit();
         s.FieldByName("ID")->SetAsInteger(50);
         s.Post();
       },
       1, changed({{1, ""}, {2, ""}, {3, ""}, {4, ""}, {50, "nombre 5"}, {6, ""}})},
      {"a later record is deleted",
       [](TClientDataSet& s) {
         ASSERT_TRUE(s.Locate("ID", Variant(4), 0));
         s.Delete();
       },
       1, changed({{1, ""}, {2, ""}, {3, ""}, {5, ""}, {6, ""}})},
      {"a later record is filtered out",
       [](TClientDataSet& s) {
         s.SetFilter("ID <> 4");
         s.SetFiltered(true);
       },
       1, changed({{1, ""}, {2, ""}, {3, ""}, {4, "nombre 4"}, {5, ""}, {6, ""}})},
      {"the source's order changes",
       [](TClientDataSet& s) { s.SetIndexFieldNames("NOMBRE"); }, 0,
       changed({{1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}, {6, ""}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TClientDataSet source;
    source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    source.FieldDefs.Add("NOMBRE", ftString, 30);
    source.CreateDataSet();
    for (int k = 1; k <= 6; ++k) source.AppendRecord({k, "nombre " + std::to_string(k)});
    source.MergeChangeLog();
    source.SetIndexFieldNames("ID");
    TDataSetProvider provider;
    ResolveInto(provider, "prH", source);
    int seen = 0;
    provider.BeforeUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet*, TUpdateKind, bool&) {
      // The handler counts the records it is called for, and the case's change runs exactly once,
      // before the second.
      if (++seen == 2) c.onSecond(source);
    };
    TLocalAppServer server;
    TClientDataSet client;
    OpenThrough(server, provider, client);
    for (int k = 1; k <= 6; ++k) {
      ASSERT_TRUE(client.Locate("ID", Variant(k), 0));
      client.Edit();
      client.FieldByName("NOMBRE")->SetAsString("cambiado " + std::to_string(k));
      client.Post();
    }
    EXPECT_EQ(client.ApplyUpdates(-1), c.errors);
    // The filter is removed so the comparison covers records the filter case hid during the apply.
    source.SetFiltered(false);
    std::map<int, std::string> got;
    for (source.First(); !source.Eof(); source.Next())
      got[source.FieldByName("ID")->AsInteger()] = source.FieldByName("NOMBRE")->AsString();
    EXPECT_EQ(got, c.want);
  }
}

// One provider applying several deltas of every kind in turn: each apply
// gives exactly its own changes, whatever the deltas before it held.
TEST(DataSetApply, DeltasOneAfterAnother) {
  // One provider applies four deltas in turn. Each step's delta must carry only that step's
  // changes. For example, the second step's delta holds only the insert of 4, so the first step's
  // renames are not applied twice.
  TClientDataSet source;
  source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  source.FieldDefs.Add("NOMBRE", ftString, 40);
  source.FieldDefs.Add("IMPORTE", ftFloat);
  source.CreateDataSet();
  source.AppendRecord({1, "uno", 10});
  source.AppendRecord({2, "un nombre de mas de quince letras", 20});
  source.AppendRecord({3, "tres", 30});
  source.MergeChangeLog();
  source.SetIndexFieldNames("ID");
  TDataSetProvider provider;
  // The source is indexed by ID, so the rows read back below come out in ID order, which is the
  // order of want.
  ResolveInto(provider, "prD", source);
  TLocalAppServer server;
  TClientDataSet client;
  OpenThrough(server, provider, client);
  auto edit = [&](int id, const char* field, Variant v) {
    ASSERT_TRUE(client.Locate("ID", Variant(id), 0));
    client.Edit();
    client.FieldByName(field)->SetValue(v);
    client.Post();
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> want;  // ID NOMBRE IMPORTE of the source, by ID; "-" for Null
  };
  const std::vector<Step> steps = {
      {"modify", [&] { edit(1, "NOMBRE", "otro nombre de mas de quince letras"); edit(2, "IMPORTE", 22); },
       {"1 otro nombre de mas de quince letras 10", "2 un nombre de mas de quince letras 22", "3 tres 30"}},
      {"insert without values", [&] { client.AppendRecord({4}); },
       {"1 otro nombre de mas de quince letras 10", "2 un nombre de mas de quince letras 22", "3 tres 30",
        "4 - -"}},
      {"delete and set Null", [&] {
         ASSERT_TRUE(client.Locate("ID", Variant(1), 0));
         client.Delete();
         edit(3, "NOMBRE", Variant::Null());
       },
       {"2 un nombre de mas de quince letras 22", "3 - 30", "4 - -"}},
      {"insert with values", [&] { client.AppendRecord({5, "cinco", 50}); },
       {"2 un nombre de mas de quince letras 22", "3 - 30", "4 - -", "5 cinco 50"}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    st.change();
    ASSERT_EQ(client.ApplyUpdates(0), 0);
    EXPECT_EQ(client.ChangeCount(), 0);
    std::vector<std::string> got;
    // Null is printed as "-", so a Null and an empty string are told apart.
    auto text = [&](const char* f) {
      TField* fld = source.FieldByName(f);
      return fld->IsNull() ? std::string("-") : fld->AsString();
    };
    for (source.First(); !source.Eof(); source.Next())
      got.push_back(text("ID") + " " + text("NOMBRE") + " " + text("IMPORTE"));
    EXPECT_EQ(got, st.want);
  }
}

// A handler may keep the delta it was given (here a clone of it) past the
// apply: its records stay as they were.
TEST(DataSetApply, DeltaKeptByAHandlerOutlivesTheApply) {
  // The handler clones the delta on the first record of the first apply only, because kept is
  // inactive only then. The second apply then runs through the same provider and must not change
  // what the clone shows.
  TClientDataSet source;
  source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  source.FieldDefs.Add("NOMBRE", ftString, 40);
  source.CreateDataSet();
  for (int k = 1; k <= 3; ++k) source.AppendRecord({k, "nombre " + std::to_string(k)});
  source.MergeChangeLog();
  TDataSetProvider provider;
  ResolveInto(provider, "prK", source);
  TClientDataSet kept;
  provider.AfterUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet* delta, TUpdateKind) {
    if (!kept.Active()) kept.CloneCursor(delta, true);
  };
  TLocalAppServer server;
  TClientDataSet client;
  OpenThrough(server, provider, client);
  for (int round = 0; round < 2; ++round) {
    for (int k = 1; k <= 3; ++k) {
      ASSERT_TRUE(client.Locate("ID", Variant(k), 0));
      client.Edit();
      client.FieldByName("NOMBRE")->SetAsString("ronda " + std::to_string(round) + " registro " + std::to_string(k));
      client.Post();
    }
    // Each round renames all three records and applies with maxErrors 0. The second round gives
    // the provider a delta with other values in the same layout.
    ASSERT_EQ(client.ApplyUpdates(0), 0);
  }
  // the clone holds the first apply's delta
  std::vector<std::string> names;
  for (kept.First(); !kept.Eof(); kept.Next()) names.push_back(kept.FieldByName("NOMBRE")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"ronda 0 registro 1", "ronda 0 registro 2", "ronda 0 registro 3"}));
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// Every visible record as "ID|NOMBRE|IMPORTE|status", in cursor order.
std::vector<std::string> Snapshot(TDataSet& d) {
  // The walk moves the dataset's cursor. The update status number at the end of each row makes a
  // change that was undone only halfway show up in a comparison.
  std::vector<std::string> out;
  for (d.First(); !d.Eof(); d.Next()) {
    std::string row;
    for (int k = 0; k < d.FieldCount(); ++k) row += d.Fields(k)->AsString() + "|";
    out.push_back(row + std::to_string(d.UpdateStatus()));
  }
  return out;
}

// The packet is read back and its rows counted, so the test sees how many records the provider
// actually sent.
int RecordsIn(const Variant& packet) {
  return static_cast<int>(ReadDataPacket(VariantToPacket(packet)).rows.size());
}

// A client in the process opened on the provider: it has the records and the source keeps its own.
void ExpectCopiesTaken(TLocalAppServer& server, const char* provider, TDataSet& source, int records) {
  // The cache opens through the server with its default fetch settings. The source must stay open
  // and keep every record, which is what "copies" means here.
  TClientDataSet cache;
  cache.ProviderName = provider;
  cache.AppServer = &server;
  cache.Open();
  EXPECT_EQ(cache.RecordCount(), records);
  EXPECT_TRUE(source.Active());
  EXPECT_EQ(source.RecordCount(), records);
}

// A plain in-memory source is reset three ways: with a blank command, with a command, and with
// parameters. Each reset, and a plain reset after it, must still send all three records, and the
// source must keep them.
TEST(ProviderReset, RecordsHeldOnlyInMemoryAreNeverDropped) {
  TDataSet source;
  source.FieldDefs.Add("ID", ftInteger);
  source.CreateDataSet();
  for (int k = 1; k <= 3; ++k) source.AppendRecord({k});
  TDataSetProvider provider;
  provider.Name = "prM";
  provider.DataSet = &source;
  TLocalAppServer server;
  server.AddProvider(&provider);
  TParams one;
  one.Add("ID", Variant(2));
  struct Case {
    const char* what;
    std::string command;
    Variant params;
  };
  for (const Case& c : std::vector<Case>{{"blank command", " ", Variant()},
                                         {"command", "select 1", Variant()},
                                         {"params", "", PackageParams(one)}}) {
    Variant params = c.params, owner;
    int recs = 0;
    // A count of -1 asks for all records. grReset asks the provider to start over before sending
    // them.
    EXPECT_EQ(RecordsIn(server.AS_GetRecords("prM", -1, recs, grReset, c.command, params, owner)), 3) << c.what;
    Variant none;
    EXPECT_EQ(RecordsIn(server.AS_GetRecords("prM", -1, recs, grReset, "", none, owner)), 3) << c.what;
    EXPECT_EQ(source.RecordCount(), 3) << c.what;
  }
  // nor once a client in the process has taken them
  ExpectCopiesTaken(server, "prM", source, 3);
}

// The source is a client of another provider. origin gains record 2 after the source opened, so
// the source holds only 1 until it is read again.
TEST(ProviderReset, ASourceThatReadsAgainIsReopened) {
  // the source is itself a client of another provider: closing and opening reads it again
  TDataSet origin;
  origin.FieldDefs.Add("ID", ftInteger);
  origin.CreateDataSet();
  origin.AppendRecord({1});
  TDataSetProvider upstream;
  upstream.Name = "prO";
  upstream.DataSet = &origin;
  TLocalAppServer originServer;
  TClientDataSet source;
  OpenThrough(originServer, upstream, source);
  TDataSetProvider provider;
  provider.Name = "prC";
  provider.DataSet = &source;
  TLocalAppServer server;
  server.AddProvider(&provider);
  origin.AppendRecord({2});
  Variant params, owner;
  int recs = 0;
  // With empty command text the reset does not reopen the source, so one record comes back.
  EXPECT_EQ(RecordsIn(server.AS_GetRecords("prC", -1, recs, grReset, "", params, owner)), 1);
  // A blank command makes the provider close and open the source, which then reads origin again
  // and sends both records.
  EXPECT_EQ(RecordsIn(server.AS_GetRecords("prC", -1, recs, grReset, " ", params, owner)), 2);
  // a client dataset is no query: a client in the process takes copies
  ExpectCopiesTaken(server, "prC", source, 2);
}

// A query's stand-in: each open reads the records of `origin` again.
class TQueryStandIn : public TDataSet {
 public:
  // Only a reference to origin is kept, so the caller's vector must outlive this dataset. Growing
  // it changes what the next open reads.
  explicit TQueryStandIn(const std::vector<int>& origin) : origin_(origin) {}
  // Both answers are true, so a provider may close this dataset after sending its records and open
  // it again for a refresh.
  bool PSCanReload() override { return true; }
  bool PSCanReleaseRecords() override { return true; }

 protected:
  // Each open builds a fresh batch from origin's current contents and installs it before the base
  // class opens the cursor. A reopen therefore sees records added since.
  void OpenCursor(bool infoQuery) override {
    std::vector<TFieldDef> defs(1);
    defs[0].Name = "ID";
    defs[0].DataType = ftInteger;
    TRowBatch rows(defs);
    for (int id : origin_) {
      rows.Add();
      rows.SetInt(0, id);
    }
    ds::InstallRows(*this, defs, std::move(rows));
    TDataSet::OpenCursor(infoQuery);
  }

 private:
  const std::vector<int>& origin_;
};

// A client in the process takes a query's records: the query lets go of
// them once the last is taken, and a refresh reads the database again.
TEST(ProviderReset, AQueryLetsGoOnceAClientHasTakenItsRecords) {
  // The case gives, for each fetch, whether the query must still be open. With -1 a single fetch
  // takes all three records and the query closes. With 2 it stays open after the first packet and
  // closes after the second.
  struct Case {
    int packetRecords;
    std::vector<bool> activeAfterEachFetch;
  };
  for (const Case& c : std::vector<Case>{{-1, {false}}, {2, {true, false}}}) {
    SCOPED_TRACE(c.packetRecords);
    std::vector<int> origin = {1, 2, 3};
    TQueryStandIn query(origin);
    TDataSetProvider provider;
    provider.Name = "prQ";
    provider.DataSet = &query;
    TLocalAppServer server;
    TClientDataSet cache;
    cache.PacketRecords = c.packetRecords;
    OpenThrough(server, provider, cache);
    for (size_t k = 0; k < c.activeAfterEachFetch.size(); ++k) {
      // The first fetch happens in Open, and each later one through GetNextPacket.
      if (k) cache.GetNextPacket();
      EXPECT_EQ(query.Active(), c.activeAfterEachFetch[k]) << "fetch " << k;
    }
    std::vector<int> ids;
    for (cache.First(); !cache.Eof(); cache.Next()) ids.push_back(cache.Fields(0)->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    // Record 4 is added after the query closed. Only a reopen by the refresh can make it visible.
    origin.push_back(4);
    cache.Refresh();
    // With packets of 2, the refresh fetches two records and one more packet brings the other two.
    if (c.packetRecords > 0) cache.GetNextPacket();
    EXPECT_EQ(cache.RecordCount(), 4);
    EXPECT_FALSE(query.Active());
  }
}

// Twelve cases: each change kind, failing either before the source is changed or after the change
// is applied, and with or without the source logging changes. Every failure must leave the
// source's visible records, their update statuses and its change count exactly as they were. The
// source must still take an append afterwards.
TEST(DataSetApply, FailedChangeLeavesTheSourceAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TClientDataSet&)> change;
    bool failBefore;  // BeforeUpdateRecord changes the source itself, then fails
    bool logged;      // the source logs its changes
  };
  auto insert = [](TClientDataSet& c) { c.AppendRecord({3, "tres", 30}); };
  auto modify = [](TClientDataSet& c) {
    ASSERT_TRUE(c.Locate("ID", Variant(1), 0));
    c.Edit();
    c.FieldByName("NOMBRE")->SetAsString("zeta");
    c.Post();
  };
  auto remove = [](TClientDataSet& c) {
    ASSERT_TRUE(c.Locate("ID", Variant(2), 0));
    c.Delete();
  };
  std::vector<Case> cases;
  for (bool logged : {false, true})
    for (bool before : {false, true}) {
      cases.push_back({"insert", insert, before, logged});
      cases.push_back({"modify", modify, before, logged});
      cases.push_back({"delete", remove, before, logged});
    }
  for (const Case& c : cases) {
    std::string what = std::string(c.what) + (c.failBefore ? ", before" : ", after") + (c.logged ? ", logged" : "");
    DeltaFixture f;
    TClientDataSet source;
    source.FieldDefs.Add("ID", ftInteger);
    source.FieldDefs.Add("NOMBRE", ftString, 20);
    source.FieldDefs.Add("IMPORTE", ftFloat);
    source.FieldDefs[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    source.CreateDataSet();
    source.LogChanges = false;
    source.AppendRecord({1, "uno", 10});
    source.AppendRecord({2, "dos", 20});
    // Logging is switched on only after the base records, so with logging the source's one pending
    // change (IMPORTE 15 on ID 1) is all its log holds.
    source.LogChanges = c.logged;
    if (c.logged) {  // one change of its own already logged
      source.First();
      source.Edit();
      source.FieldByName("IMPORTE")->SetAsFloat(15);
      source.Post();
    }
    // The index on NOMBRE makes the snapshot order depend on the names, so an undo that left any
    // name changed, or record 9 in place, would show.
    source.SetIndexFieldNames("NOMBRE");
    const std::vector<std::string> before = Snapshot(source);
    const int changesBefore = source.ChangeCount();
    TDataSetProvider provider;
    ResolveInto(provider, "prS", source);
    provider.BeforeUpdateRecord = [&](TCustomProvider*, TDataSet* src, TDataSet*, TUpdateKind, bool&) {
      if (!c.failBefore) return;
      // Record 9 is added to the source by the handler before it throws, and it too must be gone
      // after the failure.
      src->AppendRecord({9, "handler", 90});
      throw EDatabaseError("refused by the handler");
    };
    provider.AfterUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet* delta, TUpdateKind) {
      // Asking for a field the delta lacks throws after the change is already in the source. The
      // reconcile message below shows this as "Field 'Id2' not found".
      delta->FieldByName("Id2");  // a field the delta does not have
    };
    TLocalAppServer server;
    server.AddProvider(&provider);
    f.client.ProviderName = "prS";
    f.client.AppServer = &server;
    c.change(f.client);
    std::vector<std::string> messages;
    f.client.OnReconcileError = [&](TClientDataSet*, const std::string& m, TUpdateKind, TReconcileAction& a) {
      messages.push_back(m);
      a = raSkip;
    };
    EXPECT_EQ(f.client.ApplyUpdates(-1), 1) << what;
    EXPECT_EQ(messages, std::vector<std::string>{c.failBefore ? "refused by the handler" : "Field 'Id2' not found"})
        << what;
    // raSkip keeps the failed change in the client's log.
    EXPECT_EQ(f.client.ChangeCount(), 1) << what;
    EXPECT_EQ(Snapshot(source), before) << what;
    EXPECT_EQ(source.ChangeCount(), changesBefore) << what;
    // the source goes on taking changes
    source.AppendRecord({5, "cinco", 50});
    EXPECT_EQ(source.RecordCount(), static_cast<int>(before.size()) + 1) << what;
  }
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

TEST(ProviderDataEvents, OutgoingRecordsAndDeltaPassThroughTheHandlers) {
  TClientDataSet source;
  source.FieldDefs.Add("ID", ftInteger);
  source.FieldDefs.Add("NOMBRE", ftString, 20);
  source.FieldDefs[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  source.CreateDataSet();
  source.AppendRecord({1, "uno"});
  source.AppendRecord({2, "dos"});
  TDataSetProvider provider;
  ResolveInto(provider, "prS", source);
  std::vector<std::string> seen;
  // OnGetData gets the outgoing records before they are sent. Upper-casing them changes what the
  // client receives, but not the source, as the checks below show.
  provider.OnGetData = [&](TCustomProvider* sender, TDataSet* d) {
    EXPECT_EQ(sender, &provider);
    for (d->First(); !d->Eof(); d->Next()) {
      std::string v = d->FieldByName("NOMBRE")->AsString();
      seen.push_back(v);
      // The char is cast to unsigned char because std::toupper's behaviour is undefined for
      // negative values other than EOF.
      for (char& c : v) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      d->Edit();
      d->FieldByName("NOMBRE")->SetAsString(v);
      d->Post();
    }
  };
  // OnUpdateData gets the whole delta before any record is resolved. The "!" added to each
  // inserted record's new NOMBRE reaches the source as "tres!".
  provider.OnUpdateData = [&](TCustomProvider*, TDataSet* delta) {
    for (delta->First(); !delta->Eof(); delta->Next())
      if (delta->UpdateStatus() == usInserted)
        delta->FieldByName("NOMBRE")->SetNewValue(Variant(delta->FieldByName("NOMBRE")->NewValue().AsString() + "!"));
  };
  TLocalAppServer server;
  TClientDataSet client;
  OpenThrough(server, provider, client);
  EXPECT_EQ(seen, (std::vector<std::string>{"uno", "dos"}));
  std::vector<std::string> names;
  for (client.First(); !client.Eof(); client.Next()) names.push_back(client.FieldByName("NOMBRE")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"UNO", "DOS"}));
  // The source keeps its own values.
  ASSERT_TRUE(source.Locate("ID", Variant(1), 0));
  EXPECT_EQ(source.FieldByName("NOMBRE")->AsString(), "uno");

  client.AppendRecord({3, "tres"});
  EXPECT_EQ(client.ApplyUpdates(0), 0);
  ASSERT_TRUE(source.Locate("ID", Variant(3), 0));
  EXPECT_EQ(source.FieldByName("NOMBRE")->AsString(), "tres!");
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A provider with Exported false is hidden from name lookups until ServeUnexported is set. Even
// then it is left out of the provider names the server lists.
TEST(LocalAppServer, UnexportedProvidersOnlyWhenAsked) {
  TClientDataSet source;
  source.FieldDefs.Add("ID", ftInteger);
  source.CreateDataSet();
  TDataSetProvider provider;
  ResolveInto(provider, "prOculto", source);
  provider.Exported = false;
  TLocalAppServer server;
  server.AddProvider(&provider);
  EXPECT_THROW(server.Provider("prOculto"), rtl::Exception);
  server.ServeUnexported = true;
  EXPECT_EQ(&server.Provider("prOculto"), &provider);
  EXPECT_EQ(server.AS_GetProviderNames().ElementCount(), 0u);
}

}  // namespace
}  // namespace ds

namespace ds {
namespace {

// A provider that hands the kept records of an apply to a journal, which
// may refuse them.
class JournaledProvider : public TDataSetProvider {
 public:
  // The journal receives each packet handed to AppliedDelta, in order.
  std::vector<std::string> journal;
  bool refuse = false;
  bool sourceHadTheChange = false;  // the source held the change when it was journaled

 protected:
  // Returning true makes the provider call AppliedDelta during each apply with a packet of the
  // records it kept. The tests show that a throw from AppliedDelta undoes the whole apply.
  bool WantsAppliedDelta() const override { return true; }
  void AppliedDelta(const std::string& Packet) override {
    // The check records whether the source already held the inserted ID 3 when the journal was
    // called.
    sourceHadTheChange = DataSet->Locate("ID", Variant(3), 0);
    // An EOSError rather than an EDatabaseError, so the tests can check that it reaches the caller
    // of ApplyUpdates unchanged.
    if (refuse) throw rtl::EOSError("corvane.jnl: No space left on device", 28);
    journal.push_back(Packet);
  }
};

// A source of two records with a unique key: ID 1 "uno" and ID 4 "cuatro",
// with LogChanges as given and, when logged, one change of its own pending.
void MakeKeyedSource(TClientDataSet& source, bool logged) {
  // The client from DeltaFixture holds IDs 1 and 2, so ID 2 is missing from this source, and ID 1
  // or 4 is already a key there.
  source.FieldDefs.Add("ID", ftInteger);
  source.FieldDefs.Add("NOMBRE", ftString, 20);
  source.FieldDefs.Add("IMPORTE", ftFloat);
  source.FieldDefs[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  // The unique index makes the source refuse a second record with the same ID. The cases that
  // insert a key twice rely on this.
  source.IndexDefs.Add("ixId", "ID", ixUnique);
  source.CreateDataSet();
  source.SetIndexName("ixId");
  source.LogChanges = false;
  source.AppendRecord({1, "uno", 10});
  source.AppendRecord({4, "cuatro", 40});
  source.LogChanges = logged;
  if (logged) {
    ASSERT_TRUE(source.Locate("ID", Variant(4), 0));
    source.Edit();
    source.FieldByName("IMPORTE")->SetAsFloat(45);
    source.Post();
  }
}

// Makes provider resolve into source under "prS", served by server to
// client (not opened).
void ServeTo(TLocalAppServer& server, TDataSetProvider& provider, TDataSet& source, TClientDataSet& client) {
  // The client is not opened. DeltaFixture already gave it its records, and only the apply needs
  // the server.
  ResolveInto(provider, "prS", source);
  server.AddProvider(&provider);
  client.ProviderName = "prS";
  client.AppServer = &server;
}

// In each case the first change would succeed and the last is refused. With maxErrors 0 the whole
// apply must be undone: the source's snapshot and change count stay as before, the journal stays
// empty and the client keeps all its changes. With -1 the insert of ID 3 is kept and journaled as
// a packet of one row.
TEST(DataSetApply, RolledBackApplyLeavesTheSourceAsItWas) {
  // The client holds ID 1 and ID 2; the source has ID 1 and ID 4, so a
  // change of ID 2 finds no record and an insert of ID 1 or 4 a key.
  auto insert = [](int id) { return [id](TClientDataSet& c) { c.AppendRecord({id, "nuevo", 1}); }; };
  auto modify = [](int id) {
    return [id](TClientDataSet& c) {
      ASSERT_TRUE(c.Locate("ID", Variant(id), 0));
      c.Edit();
      c.FieldByName("NOMBRE")->SetAsString("cambiado");
      c.Post();
    };
  };
  auto remove = [](int id) {
    return [id](TClientDataSet& c) {
      ASSERT_TRUE(c.Locate("ID", Variant(id), 0));
      c.Delete();
    };
  };
  struct Case {
    const char* what;
    std::vector<std::function<void(TClientDataSet&)>> changes;  // the first is sound, the last refused
    int maxErrors;
    bool rolledBack;
  };
  const std::vector<Case> cases = {
      {"insert, then the same key again", {insert(3), insert(3)}, 0, true},
      {"insert, then a modify of a missing record", {insert(3), modify(2)}, 0, true},
      {"modify, then a delete of a missing record", {modify(1), remove(2)}, 0, true},
      {"delete, then an insert of a key the source has", {remove(1), insert(4)}, 0, true},
      {"insert, then the same key again, errors allowed", {insert(3), insert(3)}, -1, false},
  };
  for (const Case& c : cases)
    for (bool logged : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (logged ? ", logged" : ""));
      TClientDataSet source;
      MakeKeyedSource(source, logged);
      const std::vector<std::string> before = Snapshot(source);
      const int changesBefore = source.ChangeCount();
      JournaledProvider provider;
      TLocalAppServer server;
      DeltaFixture f;
      ServeTo(server, provider, source, f.client);
      // The changes are made in order, so the sound change comes before the refused one in the
      // delta.
      for (const auto& change : c.changes) change(f.client);
      const int clientChanges = f.client.ChangeCount();
      f.client.OnReconcileError = [](TClientDataSet*, const std::string&, TUpdateKind, TReconcileAction& a) {
        a = raSkip;
      };
      EXPECT_EQ(f.client.ApplyUpdates(c.maxErrors), 1);
      if (c.rolledBack) {
        EXPECT_EQ(Snapshot(source), before);
        EXPECT_EQ(source.ChangeCount(), changesBefore);
        EXPECT_TRUE(provider.journal.empty());
        EXPECT_EQ(f.client.ChangeCount(), clientChanges);
      } else {
        EXPECT_EQ(source.RecordCount(), 3);
        EXPECT_TRUE(source.Locate("ID", Variant(3), 0));
        ASSERT_EQ(provider.journal.size(), 1u);
        EXPECT_EQ(ReadDataPacket(provider.journal[0]).rows.size(), 1u);
      }
      // the source goes on taking changes
      source.AppendRecord({5, "cinco", 50});
      // Before the final append the source holds 2 records, or 3 if ID 3 was kept. It must
      // therefore hold 3 or 4 after the append.
      EXPECT_EQ(source.RecordCount(), static_cast<int>(before.size()) + (c.rolledBack ? 1 : 2));
    }
}

// The client's delta holds an insert of ID 3, a modify of ID 1 and a delete of the missing ID 2.
// When the journal refuses, its exception reaches the caller of ApplyUpdates even though the
// source already held ID 3 at that point, and every change is undone. When the journal accepts,
// the two sound changes are kept and journaled.
TEST(DataSetApply, ARefusedJournalLeavesTheSourceAsItWas) {
  for (bool refuse : {true, false})
    for (bool logged : {false, true}) {
      SCOPED_TRACE(std::string(refuse ? "refused" : "taken") + (logged ? ", logged" : ""));
      TClientDataSet source;
      MakeKeyedSource(source, logged);
      const std::vector<std::string> before = Snapshot(source);
      const int changesBefore = source.ChangeCount();
      JournaledProvider provider;
      provider.refuse = refuse;
      TLocalAppServer server;
      DeltaFixture f;
      ServeTo(server, provider, source, f.client);
      f.client.AppendRecord({3, "tres", 30});
      ASSERT_TRUE(f.client.Locate("ID", Variant(1), 0));
      f.client.Edit();
      f.client.FieldByName("NOMBRE")->SetAsString("cambiado");
      f.client.Post();
      ASSERT_TRUE(f.client.Locate("ID", Variant(2), 0));
      f.client.Delete();  // the source lacks it: refused, the others kept
      int errors = 0;
      Variant owner;
      if (refuse) {
        try {
          // The provider is called directly so that the journal's exception reaches the test
          // unchanged.
          provider.ApplyUpdates(PacketToVariant(f.client.Delta()), -1, errors, owner);
          ADD_FAILURE() << "the apply passed";
        } catch (const rtl::EOSError& e) {
          EXPECT_STREQ(e.what(), "corvane.jnl: No space left on device");
        }
        EXPECT_TRUE(provider.sourceHadTheChange);
        EXPECT_EQ(Snapshot(source), before);
        EXPECT_EQ(source.ChangeCount(), changesBefore);
      } else {
        provider.ApplyUpdates(PacketToVariant(f.client.Delta()), -1, errors, owner);
        EXPECT_EQ(errors, 1);
        ASSERT_EQ(provider.journal.size(), 1u);
        // The refused delete is left out of the journaled packet, which holds only the insert and
        // the modify.
        EXPECT_EQ(ReadDataPacket(provider.journal[0]).rows.size(), 2u);
        EXPECT_TRUE(source.Locate("ID", Variant(3), 0));
        ASSERT_TRUE(source.Locate("ID", Variant(1), 0));
        EXPECT_EQ(source.FieldByName("NOMBRE")->AsString(), "cambiado");
      }
    }
}

// A journaled provider over the keyed source (not logged), served to the
// fixture's client.
struct JournaledApplies {
  // The source is not logged and is served to the fixture's client, which is not opened.
  JournaledApplies() {
    MakeKeyedSource(source, false);
    ServeTo(server, provider, source, f.client);
  }
  // The client sets IMPORTE of ID 1 and applies it.
  void SetImporte(double v) {
    ASSERT_TRUE(f.client.Locate("ID", Variant(1), 0));
    f.client.Edit();
    f.client.FieldByName("IMPORTE")->SetAsFloat(v);
    f.client.Post();
    // An ASSERT_ macro must be used inside a function that returns void, as this one does.
    ASSERT_EQ(f.client.ApplyUpdates(0), 0);
  }
  TClientDataSet source;
  JournaledProvider provider;
  TLocalAppServer server;
  DeltaFixture f;
};

// Applies of deltas of one layout build their dataset once.
TEST(DeltaDataSet, BuiltOnceForDeltasOfOneLayout) {
  JournaledApplies a;
  TClientDataSet& source = a.source;
  JournaledProvider& provider = a.provider;
  DeltaFixture& f = a.f;
  // Five one-record modifies of the same layout share one delta dataset. The last one leaves 104
  // in the source.
  for (int k = 0; k < 5; ++k) a.SetImporte(100 + k);
  EXPECT_EQ(provider.DeltaDataSetsBuilt(), 1u);
  ASSERT_TRUE(source.Locate("ID", Variant(1), 0));
  EXPECT_EQ(source.FieldByName("IMPORTE")->AsFloat(), 104);
  // an apply that raised leaves nothing behind for the next one
  provider.refuse = true;
  f.client.AppendRecord({3, "tres", 30});
  int errors = 0;
  Variant owner;
  // The insert is applied through the provider directly, the journal refuses it, and the client's
  // log keeps the insert.
  EXPECT_THROW(provider.ApplyUpdates(PacketToVariant(f.client.Delta()), 0, errors, owner), rtl::EOSError);
  provider.refuse = false;
  // After the failed apply the provider builds its delta dataset anew. The insert then succeeds,
  // and the journal holds 6 packets: the five modifies and this insert.
  ASSERT_EQ(f.client.ApplyUpdates(0), 0);
  EXPECT_EQ(provider.DeltaDataSetsBuilt(), 2u);
  EXPECT_TRUE(source.Locate("ID", Variant(3), 0));
  EXPECT_EQ(provider.journal.size(), 6u);
}

// A delta dataset a handler ordered or filtered is not kept:
// the next apply builds its own, as a new one.
TEST(DeltaDataSet, OneAHandlerChangedFurtherIsBuiltAnew) {
  // In each case a handler changes the delta dataset during the first apply: it orders it, filters
  // it, gives it an index definition or disables its controls. The second apply must see a fresh
  // delta dataset with no index field names, no filter and controls enabled, and two delta
  // datasets must have been built.
  const std::vector<std::pair<const char*, std::function<void(TDataSet&)>>> changes = {
      {"ordered", [](TDataSet& d) { d.SetIndexFieldNames("NOMBRE"); }},
      {"filtered",
       [](TDataSet& d) {
         d.SetFilter("ID > 0");
         d.SetFiltered(true);
       }},
      {"given an index definition", [](TDataSet& d) { d.IndexDefs.Add("ixNombre", "NOMBRE", 0); }},
      {"controls disabled", [](TDataSet& d) { d.DisableControls(); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.first);
    const auto& change = c.second;
    JournaledApplies a;
    std::vector<std::string> seen;
    a.provider.AfterUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet* delta, TUpdateKind) {
      seen.push_back(delta->IndexFieldNames() + "|" + std::to_string(delta->Filtered()) + "|" +
                     std::to_string(delta->State()) + "|" + std::to_string(delta->ControlsDisabled()));
      // The change is made only during the first apply's single record. Any trace of it in the
      // second entry of seen would mean the changed dataset was reused.
      if (seen.size() == 1) change(*delta);
    };
    a.SetImporte(100);
    a.SetImporte(200);
    EXPECT_EQ(seen, (std::vector<std::string>{"|0|1|0", "|0|1|0"}));
    EXPECT_EQ(a.provider.DeltaDataSetsBuilt(), 2u);
    ASSERT_TRUE(a.source.Locate("ID", Variant(1), 0));
    EXPECT_EQ(a.source.FieldByName("IMPORTE")->AsFloat(), 200);
  }
}

// A run of applies with handlers that change the delta's fields (a number
// the source assigns, a field marked in key) gives the same results through
// one provider, which reuses its delta dataset, as through a new provider
// for each apply; each apply's handlers see the delta as the packet made it.
TEST(DeltaDataSet, AReusedDeltaIsAsANewOne) {
  // Each step's apply goes through one provider, or through a new provider every time, and both
  // ways must give the same seen entries and the same source. seen prints the delta's name and,
  // for each field, its flags as a number, an "r" when read-only, and "=" plus any display label.
  // The first record of each apply must show the untouched "Delta" form. Only a later record of
  // the same delta shows what the handlers did before it.
  struct Step {
    const char* what;
    bool second;   // through the client whose NOMBRE is marked in key: another layout
    bool markKey;  // the handler marks NOMBRE in key
    std::function<void(TClientDataSet& client, TClientDataSet& source)> change;
    int errors;
    // the delta's fields as each record's handler first sees them: a later
    // record of one delta sees what the handlers did to them before
    std::vector<std::string> seen;
    std::vector<std::string> source;  // ID NOMBRE in natural order
    unsigned built;                   // delta datasets built by the one provider so far
  };
  auto modify = [](TClientDataSet& c, int id, const char* field, Variant v) {
    ASSERT_TRUE(c.Locate("ID", Variant(id), 0));
    c.Edit();
    c.FieldByName(field)->SetValue(v);
    c.Post();
  };
  // NOMBRE's flags differ between these two layouts: the second client marks NOMBRE in key, which
  // makes its deltas another layout.
  const std::string plain = "Delta ID:7 NOMBRE:3", keyed = "Delta ID:7 NOMBRE:7";
  const std::vector<Step> steps = {
      {"insert numbered by the source", false, false, [](TClientDataSet& c, TClientDataSet&) {
         c.AppendRecord({0, "nuevo"});
       },
       0, {plain}, {"1 uno", "2 dos", "3 tres", "100 nuevo"}, 1},
      {"modify of a key", false, false, [&](TClientDataSet& c, TClientDataSet&) { modify(c, 1, "ID", 7); }, 0,
       {plain}, {"7 uno", "2 dos", "3 tres", "100 nuevo"}, 1},
      {"modify marked in key by the handler", false, true,
       [&](TClientDataSet& c, TClientDataSet&) { modify(c, 2, "NOMBRE", "DOS"); }, 0, {plain},
       {"7 uno", "2 DOS", "3 tres", "100 nuevo"}, 1},
      {"delete", false, false,
       [](TClientDataSet& c, TClientDataSet&) {
         ASSERT_TRUE(c.Locate("ID", Variant(3), 0));
         c.Delete();
       },
       0, {plain}, {"7 uno", "2 DOS", "100 nuevo"}, 1},
      {"another layout", true, false,
       [&](TClientDataSet& c, TClientDataSet&) { modify(c, 100, "NOMBRE", "cien"); }, 0, {keyed},
       {"7 uno", "2 DOS", "100 cien"}, 2},
      {"back to the first layout, one record refused", false, false,
       [&](TClientDataSet& c, TClientDataSet& s) {
         ASSERT_TRUE(s.Locate("ID", Variant(2), 0));
         s.Delete();
         modify(c, 2, "NOMBRE", "perdido");
         modify(c, 100, "NOMBRE", "otro");
       },
       1, {plain, "Cambiado ID:7 NOMBRE:3=Nombre"}, {"7 uno", "100 otro"}, 3},
      {"a good one after the refusal", false, false,
       [&](TClientDataSet& c, TClientDataSet&) {
         c.CancelUpdates();
         modify(c, 7, "NOMBRE", "siete");
         c.AppendRecord({0, "otro nuevo"});
       },
       0, {plain, "Cambiado ID:7r NOMBRE:3=Nombre"}, {"7 siete", "100 otro", "101 otro nuevo"}, 3},
  };
  for (bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "one provider" : "a provider per apply");
    TClientDataSet source;
    source.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
    source.FieldDefs.Add("NOMBRE", ftString, 20);
    source.CreateDataSet();
    for (int k = 1; k <= 3; ++k) source.AppendRecord({k, std::vector<const char*>{"uno", "dos", "tres"}[k - 1]});
    source.MergeChangeLog();
    int next = 100;
    // next restarts at 100 for each way of running the steps, so both ways number their inserts
    // 100 and then 101.
    source.OnNewRecord = [&](TDataSet* d) { d->FieldByName("ID")->SetAsInteger(next++); };
    bool markKey = false;
    std::vector<std::string> seen;
    auto make = [&] {
      // make builds a provider with the same handlers each time. The handlers capture source, seen
      // and markKey by reference, and all three live for the whole iteration.
      auto p = std::make_unique<TDataSetProvider>();
      ResolveInto(*p, "prS", source);
      p->BeforeUpdateRecord = [&](TCustomProvider*, TDataSet*, TDataSet* delta, TUpdateKind kind, bool&) {
        std::string s = delta->Name;
        for (int k = 0; k < delta->FieldCount(); ++k) {
          TField* f = delta->Fields(k);
          s += " " + f->FieldName() + ":" + std::to_string(f->ProviderFlags) + (f->ReadOnly ? "r" : "") +
               (f->HasDisplayLabel() ? "=" + f->DisplayLabel() : "");
        }
        seen.push_back(s);
        // the source numbers new records itself
        if (kind == ukInsert) delta->FieldByName("ID")->ProviderFlags &= static_cast<TProviderFlags>(~pfInUpdate);
        if (markKey) delta->FieldByName("NOMBRE")->ProviderFlags |= pfInKey;
        delta->FieldByName("NOMBRE")->SetDisplayLabel("Nombre");
        delta->Name = "Cambiado";
      };
      p->AfterUpdateRecord = [&](TCustomProvider*, TDataSet* src, TDataSet* delta, TUpdateKind kind) {
        TField* id = delta->FieldByName("ID");
        // ID is made writable only while the source's number is copied in, and is left read-only.
        // A later record of the same delta shows this as "r".
        id->ReadOnly = false;
        if (kind == ukInsert) id->SetNewValue(src->FieldByName("ID")->Value());
        id->ReadOnly = true;
      };
      return p;
    };
    std::unique_ptr<TDataSetProvider> provider = make();
    TLocalAppServer server;
    TClientDataSet client, second;
    OpenThrough(server, *provider, client);
    second.ProviderName = "prS";
    second.AppServer = &server;
    for (const Step& st : steps) {
      SCOPED_TRACE(st.what);
      if (!reuse) {
        // The old provider is removed from the server before the unique_ptr is reassigned. The
        // assignment destroys it, so the server never holds a pointer to a destroyed provider.
        server.RemoveProvider(provider.get());
        provider = make();
        server.AddProvider(provider.get());
      }
      // The second client is opened once, and then NOMBRE is marked in key on it, so its deltas
      // differ in layout from the first client's.
      if (st.second && !second.Active()) {
        second.Open();
        second.FieldByName("NOMBRE")->ProviderFlags |= pfInKey;
      }
      TClientDataSet& c = st.second ? second : client;
      st.change(c, source);
      // markKey is read by BeforeUpdateRecord during the apply, so it must be set for this step
      // before ApplyUpdates.
      markKey = st.markKey;
      seen.clear();
      EXPECT_EQ(c.ApplyUpdates(-1), st.errors);
      EXPECT_EQ(seen, st.seen);
      std::vector<std::string> got;
      for (source.First(); !source.Eof(); source.Next())
        got.push_back(source.FieldByName("ID")->AsString() + " " + source.FieldByName("NOMBRE")->AsString());
      EXPECT_EQ(got, st.source);
      // The count of built delta datasets goes up only when a layout differs from the previous
      // apply or the apply before it had a refused record. A fresh provider always builds exactly
      // one.
      EXPECT_EQ(provider->DeltaDataSetsBuilt(), reuse ? st.built : 1u);
    }
  }
}

}  // namespace
}  // namespace ds
