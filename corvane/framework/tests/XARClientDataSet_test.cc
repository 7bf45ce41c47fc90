/*
 * Unit tests of TXARClientDataSet with no network: a fixture serves a ten-record table through a
 * TXARProvider registered with an in-process local app server, and points a client dataset at that
 * provider with a clock the test controls. Tests cover option normalising, server reply checks,
 * delta counting, automatic apply, change thresholds, client transactions, refresh payloads, key
 * searches, format switching, notify callbacks, cloning, incremental fetch and the field cache.
 * Many tests are table-driven: each row gives an input and the result it must produce. Results are
 * checked both on the client dataset and directly in the served table, so a change kept on the
 * client side is told apart from one applied to the server.
 */
#include "corvane/framework/XARClientDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/XARProvider.h"
#include "platform/dataset/Provider.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

// Short wrapper over XarOpt so that rows can build option sets by OR-ing single options.
constexpr TXARClientDatasetOptions O(TXARClientDatasetOption o) { return XarOpt(o); }

// A server table served by a TXARProvider through the in-process server, and
// a client dataset dmCliente.cdAgentes on it.
class ClientDataSetTest : public ::testing::Test {
 protected:
  // Order matters: the table must exist and hold its rows before the provider serves it, and the
  // provider must be registered with local before the client dataset, which finds it by
  // ProviderName, is opened by a test.
  void SetUp() override {
    table.Name = "tbAgentes";
    // ID carries pfInKey, so it is the key field of the served records.
    table.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags |= ds::pfInKey;
    table.FieldDefs.Add("A", ds::ftString, 20);
    table.FieldDefs.Add("B", ds::ftString, 20);
    table.CreateDataSet();
    // With LogChanges off, the seed appends become plain data of the table rather than pending
    // changes of its own.
    table.LogChanges = false;
    // Seeds IDs 1 to 10 with A = "a1" to "a10" and B = "b"; tests rely on these values, e.g. "a3"
    // for ID 3 and IDs above 3 lying outside a three-record packet.
    for (int id = 1; id <= 10; ++id) table.AppendRecord({id, "a" + std::to_string(id), "b"});
    provider = new TXARProvider(&server);
    provider->SetName("prAgentes");
    provider->DataSet = &table;
    // Resolving to the dataset writes applied client changes into the table itself, which is what
    // TableHas and table.Locate then inspect.
    provider->ResolveToDataSet = true;
    local.AddProvider(provider);
    cd = new TXARClientDataSet(&owner);
    cd->SetName("cdAgentes");
    cd->ProviderName = "prAgentes";
    cd->AppServer = &local;
    // The lambda reads now on each call, so a test that assigns now moves the dataset's time
    // without sleeping.
    cd->Clock = [this] { return now; };
  }
  // Unregisters the provider from the local server at the end of each test.
  void TearDown() override { local.RemoveProvider(provider); }

  // Moves the table's own cursor; true only when the ID exists and A matches exactly, case
  // included.
  bool TableHas(int id, const std::string& a) {
    return table.Locate("ID", Variant(id), 0) && table.FieldByName("A")->AsString() == a;
  }

  rtl::TComponent server{nullptr};
  ds::TClientDataSet table;
  TXARProvider* provider = nullptr;
  ds::TLocalAppServer local;
  rtl::TComponent owner{nullptr};
  TXARClientDataSet* cd = nullptr;
  // Starting time; the transaction test sets now to 1000 plus the elapsed time of each step.
  std::int64_t now = 1000;
};

// Rows show the setter keeps only one of the three copy-style options: mcoCreateQuery drops the
// other two, mcoCreateFilteredTable drops mcoIncFetchData, and mcoIncFetchData keeps automatic
// apply beside it.
TEST(ClientDataSetOptions, SetterNormalises) {
  struct Row {
    TXARClientDatasetOptions in, stored;
  };
  const std::vector<Row> rows = {
      {O(mcoCreateQuery) | O(mcoCreateFilteredTable) | O(mcoIncFetchData), O(mcoCreateQuery)},
      {O(mcoCreateFilteredTable) | O(mcoIncFetchData), O(mcoCreateFilteredTable)},
      {O(mcoIncFetchData) | O(mcoAutomaticApplyUpdates), O(mcoIncFetchData) | O(mcoAutomaticApplyUpdates)},
      {0, 0},
  };
  for (const Row& r : rows) {
    TXARClientDataSet d;
    d.SetXAROptions(r.in);
    // Streams the input set so a failing row can be identified.
    EXPECT_EQ(d.XAROptions(), r.stored) << r.in;
  }
  // A new dataset starts with automatic apply, commit on transaction time-out and refresh after an
  // executed command.
  TXARClientDataSet d;
  EXPECT_EQ(d.XAROptions(), O(mcoAutomaticApplyUpdates) | O(mcoCommitTransactionInTimeOut) |
                                O(mcoRefreshOnExecuteCommand));
}

// Under mcoCreateQuery or mcoCreateFilteredTable the two changed-records modes are stored as
// taSiempre, whichever of option and mode is set first; taNunca and taSiempre stay as given.
TEST(ClientDataSetOptions, CopyOptionsTurnChangedRecordModesIntoAlways) {
  struct Row {
    TTipoAutoRefresh in, stored;
  };
  const std::vector<Row> rows = {{taSoloCambios, taSiempre},
                                 {taSoloCambiosOnDemand, taSiempre},
                                 {taSiempre, taSiempre},
                                 {taNunca, taNunca}};
  for (const Row& r : rows) {
    TXARClientDataSet d;
    d.SetXAROptions(O(mcoCreateQuery));
    d.SetAutoRefresh(r.in);
    EXPECT_EQ(d.AutoRefresh(), r.stored);
    // An existing mode is turned when a copy option arrives afterwards.
    TXARClientDataSet e;
    e.SetAutoRefresh(r.in);
    e.SetXAROptions(O(mcoCreateFilteredTable));
    EXPECT_EQ(e.AutoRefresh(), r.stored);
  }
}

// Rows show CheckServerReply passes back unchanged any reply that is not a recognised error pair:
// code "0", an integer code, a three-element array, bytes and plain text all pass.
TEST(ClientDataSetReply, CheckServerReply) {
  TXARClientDataSet d;
  d.ProviderName = "prX";
  int failed = 0;
  // Counts connection failures; only the "21003" row should fire it, checked after the loop.
  d.OnConnectionFailed = [&](TXARCustomClientDataSet*) { ++failed; };
  const std::string busy =
      "No se puede procesar el pedido de [] para el provider [prX]. La aplicaci\xF3n se encuentra ocupada "
      "resolviendo el mensaje .";
  struct Row {
    Variant reply;
    bool passes;       // the reply comes back as it is
    std::string text;  // else the raised text ("" for no exception)
  };
  const std::vector<Row> rows = {
      {VarArrayOf({Variant("0"), Variant("")}), true, ""},
      {VarArrayOf({Variant(0), Variant("x")}), true, ""},
      {VarArrayOf({Variant(1), Variant(2), Variant(3)}), true, ""},
      {Variant::FromBytes(std::string("ab")), true, ""},
      {Variant("texto"), true, ""},
      {VarArrayOf({Variant("20002"), Variant("fallo del server")}), false, "fallo del server"},
      {VarArrayOf({Variant("21006"), Variant("T")}), false, "T" + busy},
      {VarArrayOf({Variant("21001"), Variant("T")}), false, busy},
      {VarArrayOf({Variant("21003"), Variant("sin red")}), false, ""},
  };
  // Error pairs: "20002" raises its own text, "21006" raises its text followed by the busy
  // message, "21001" raises the busy message alone, and "21003" returns an empty value instead of
  // raising.
  for (const Row& r : rows) {
    if (r.passes) {
      EXPECT_EQ(d.CheckServerReply(r.reply), r.reply);
    } else if (r.text.empty()) {
      EXPECT_TRUE(d.CheckServerReply(r.reply).IsEmpty());
    } else {
      try {
        d.CheckServerReply(r.reply);
        ADD_FAILURE() << r.text;
      } catch (const EXARClientDataSetError& e) {
        EXPECT_EQ(e.Message(), r.text);
      }
    }
  }
  // Exactly one row, the "21003" one, reported the connection as failed.
  EXPECT_EQ(failed, 1);
}

// IncDeltaCount and DecDeltaCount return the new count; a decrement at zero raises and leaves the
// count at zero rather than going negative.
TEST(ClientDataSetDelta, CountNeverGoesBelowZero) {
  TXARClientDataSet d;
  EXPECT_EQ(d.IncDeltaCount(), 1);
  EXPECT_EQ(d.IncDeltaCount(), 2);
  EXPECT_EQ(d.DecDeltaCount(), 1);
  EXPECT_EQ(d.DecDeltaCount(), 0);
  try {
    d.DecDeltaCount();
    ADD_FAILURE();
  } catch (const EXARClientDataSetError& e) {
    EXPECT_EQ(e.Message(), "Error  DecDeltaCount referencia negativa");
  }
  EXPECT_EQ(d.DeltaCount(), 0);
}

// The owner is named after the dataset was created, so the client name is built at call time from
// the owner's current name.
TEST_F(ClientDataSetTest, ClientNameIsOwnerDotName) {
  owner.SetName("dmCliente");
  EXPECT_EQ(cd->GetClientName(), "dmCliente.cdAgentes");
  TXARClientDataSet alone;
  alone.SetName("cdSolo");
  EXPECT_EQ(alone.GetClientName(), "cdSolo");
}

// Default options include automatic apply, so each Post, the appended record and the Delete reach
// the table at once and ChangeCount returns to 0 each time.
TEST_F(ClientDataSetTest, PostAndDeleteApplyAutomatically) {
  cd->Open();
  ASSERT_EQ(cd->RecordCount(), 10);
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(3), 0));
  cd->Edit();
  cd->FieldByName("A")->SetAsString("nuevo");
  cd->Post();
  EXPECT_EQ(cd->ChangeCount(), 0);
  EXPECT_TRUE(TableHas(3, "nuevo"));
  cd->Append();
  cd->FieldByName("ID")->SetAsInteger(11);
  cd->FieldByName("A")->SetAsString("once");
  cd->Post();
  EXPECT_TRUE(TableHas(11, "once"));
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(4), 0));
  cd->Delete();
  EXPECT_EQ(cd->ChangeCount(), 0);
  EXPECT_FALSE(table.Locate("ID", Variant(4), 0));
}

// Rows show the threshold event fires on every post whose change count exceeds the threshold, and
// never for threshold 0: with 5, posts 6 and 7 fire; with 1, posts 2 to 7.
TEST_F(ClientDataSetTest, ThresholdFiresOnlyPastIt) {
  struct Row {
    int threshold;
    std::vector<int> firedAt;  // post numbers (1-based) that fire
  };
  const std::vector<Row> rows = {{0, {}}, {5, {6, 7}}, {1, {2, 3, 4, 5, 6, 7}}};
  for (const Row& r : rows) {
    cd->Close();
    // Options 0 turn automatic apply off, so all seven appends stay pending and ChangeCount
    // reaches 7.
    cd->SetXAROptions(0);
    cd->ChangeThreShold = r.threshold;
    std::vector<int> fired;
    int post = 0;
    // post is captured by reference, so the handler records the loop counter of the post that
    // fired it.
    cd->OnThresholdReached = [&](ds::TDataSet*) { fired.push_back(post); };
    cd->Open();
    for (post = 1; post <= 7; ++post) {
      cd->Append();
      cd->FieldByName("ID")->SetAsInteger(100 + post);
      cd->Post();
    }
    EXPECT_EQ(fired, r.firedAt) << r.threshold;
    EXPECT_EQ(cd->ChangeCount(), 7);
    // Discards the seven appends so the next row starts with no pending changes.
    cd->CancelUpdates();
  }
}

// BeginTransaction with a time-out of 1000 clock units takes automatic apply away while the
// transaction is open. After each post the test calls AutoApplyUpdates, as the dataset list would,
// and it returns 0. At 0 and 1000 units elapsed the transaction stays open with 1 and then 2
// changes; at 1001 the time-out is exceeded, so the three changes are committed and the
// transaction closes.
TEST_F(ClientDataSetTest, TransactionSuspendsApplyAndCommitsAfterItsTimeOut) {
  cd->Open();
  cd->BeginTransaction(1, 1000);
  EXPECT_TRUE(cd->ClientTransactionOpen());
  EXPECT_FALSE(cd->HasOption(mcoAutomaticApplyUpdates));
  struct Step {
    std::int64_t elapsed;
    bool open;  // still open after the post
    int changes;
  };
  const std::vector<Step> steps = {{0, true, 1}, {1000, true, 2}, {1001, false, 0}};
  int id = 50;
  for (const Step& s : steps) {
    now = 1000 + s.elapsed;
    cd->Append();
    // Pre-increment from 50 gives IDs 51, 52 and 53.
    cd->FieldByName("ID")->SetAsInteger(++id);
    cd->Post();
    // What the dataset list does on its rounds.
    EXPECT_EQ(cd->AutoApplyUpdates(), 0);
    EXPECT_EQ(cd->ClientTransactionOpen(), s.open) << s.elapsed;
    EXPECT_EQ(cd->ChangeCount(), s.changes) << s.elapsed;
  }
  // The commit wrote the changes and gave the option back.
  EXPECT_TRUE(TableHas(53, ""));
  EXPECT_TRUE(cd->HasOption(mcoAutomaticApplyUpdates));
}

// A commit with no open transaction does nothing and fires no BeforeCommit; an open one applies
// the pending record and fires BeforeCommit once.
TEST_F(ClientDataSetTest, CommitAppliesAndFiresBeforeCommit) {
  cd->Open();
  int before = 0;
  cd->SetBeforeCommit([&](TXARCustomClientDataSet*) { ++before; });
  cd->CommitTransaction(false);  // none open: nothing
  EXPECT_EQ(before, 0);
  cd->BeginTransaction(0, 0);
  cd->Append();
  cd->FieldByName("ID")->SetAsInteger(70);
  cd->FieldByName("A")->SetAsString("setenta");
  cd->Post();
  EXPECT_EQ(cd->ChangeCount(), 1);
  cd->CommitTransaction(true);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(cd->ChangeCount(), 0);
  EXPECT_TRUE(TableHas(70, "setenta"));
}

// While ResolvingFromProvider is set, ApplyUpdates returns 0 and the pending insert stays on the
// client and out of the table.
TEST_F(ClientDataSetTest, ResolvingFromProviderSendsNothing) {
  cd->SetXAROptions(0);
  cd->Open();
  cd->Append();
  cd->FieldByName("ID")->SetAsInteger(80);
  cd->Post();
  cd->ResolvingFromProvider = true;
  EXPECT_EQ(cd->ApplyUpdates(-1), 0);
  EXPECT_EQ(cd->ChangeCount(), 1);
  EXPECT_FALSE(table.Locate("ID", Variant(80), 0));
}

// [kind, key, [[position, value]...]]
Variant Rec(int kind, int id, std::vector<std::pair<int, std::string>> values) {
  // Builds the [kind, [key], [[position, value]...]] record used by refresh payloads. Positions
  // follow the field definition order: 0 is ID, 1 is A, 2 is B. Kinds used here are 0 modify, 1
  // insert and 2 delete.
  std::vector<Variant> pairs;
  for (auto& p : values) pairs.push_back(VarArrayOf({Variant(p.first), Variant(p.second)}));
  return VarArrayOf({Variant(kind), VarArrayOf({Variant(id)}), VarArrayOf(pairs)});
}
// Wraps records under the "RefreshRecords" tag with "ID" as the key field names.
Variant Payload(std::vector<Variant> records) {
  return VarArrayOf({Variant("RefreshRecords"), Variant("ID"), VarArrayOf(records)});
}

// A closed dataset accepts the payload with nothing left pending; in edit state ApplyRefresh
// refuses, marks a refresh as pending, and leaves the edited record unwritten.
TEST_F(ClientDataSetTest, ApplyRefreshWhenItCannot) {
  EXPECT_TRUE(cd->ApplyRefresh(Payload({Rec(0, 1, {{1, "x"}})}), 2));
  EXPECT_FALSE(cd->GetRefreshPending());
  cd->Open();
  cd->Edit();
  EXPECT_FALSE(cd->ApplyRefresh(Payload({Rec(0, 1, {{1, "x"}})}), 2));
  EXPECT_TRUE(cd->GetRefreshPending());
  cd->Cancel();
  EXPECT_NE(cd->FieldByName("A")->AsString(), "x");
}

// Runs once with the plain key search and once with mcoFindKeyInRefreshRecord, each time with an
// index on A active, so records have to be found by ID while another order is in use.
TEST_F(ClientDataSetTest, ApplyRefreshWritesRecordsInBothSearchModes) {
  for (TXARClientDatasetOptions extra : {TXARClientDatasetOptions{0}, O(mcoFindKeyInRefreshRecord)}) {
    cd->Close();
    cd->SetXAROptions(kDefaultXAROptions | extra);
    cd->Open();
    cd->SetIndexFieldNames("A");
    const Variant payload = Payload({
        Rec(0, 2, {{1, "modificado"}, {2, "bb"}}),  // modify a loaded record
        Rec(0, 99, {{1, "fantasma"}}),              // modify a missing one: skipped
        Rec(1, 3, {{1, "duplicado"}}),              // insert an existing one: skipped
        Rec(1, 20, {{0, "20"}, {1, "veinte"}}),     // insert a new one
        Rec(2, 5, {}),                              // delete
        Rec(2, 98, {}),                             // delete a missing one: skipped
    });
    // Mode 2 writes the listed records one by one; mode 1, used further on, reloads instead.
    EXPECT_TRUE(cd->ApplyRefresh(payload, 2));
    struct Want {
      int id;
      bool present;
      std::string a;
    };
    const std::vector<Want> wants = {
        {2, true, "modificado"}, {99, false, ""}, {3, true, "a3"}, {20, true, "veinte"}, {5, false, ""}};
    for (const Want& w : wants) {
      bool found = cd->ds::TDataSet::Locate("ID", Variant(w.id), 0);
      EXPECT_EQ(found, w.present) << w.id << " " << extra;
      if (found) {
        EXPECT_EQ(cd->FieldByName("A")->AsString(), w.a) << w.id;
      }
    }
    // Refreshed records are written without logging changes, the active index is kept, nothing is
    // left pending, and the server table keeps its original values.
    EXPECT_EQ(cd->ChangeCount(), 0);
    EXPECT_EQ(cd->IndexFieldNames(), "A");
    EXPECT_TRUE(cd->PendingRefreshRecords().IsEmpty());
    // Nothing went back to the server.
    EXPECT_TRUE(TableHas(2, "a2"));
    EXPECT_TRUE(table.Locate("ID", Variant(5), 0));
    EXPECT_FALSE(table.Locate("ID", Variant(20), 0));
  }
}

// Position 9 is past the three fields, so the write raises EListError. The dataset must still
// leave refreshing and return to browse state, or automatic apply would stop working, as the
// Delete that follows checks.
TEST_F(ClientDataSetTest, ApplyRefreshFailureLeavesAutomaticApplyWorking) {
  cd->Open();
  // Position 9 is not a field: the write raises, and the dataset recovers.
  EXPECT_THROW(cd->ApplyRefresh(Payload({Rec(0, 1, {{9, "x"}})}), 2), rtl::EListError);
  EXPECT_FALSE(cd->Refreshing());
  EXPECT_EQ(cd->State(), ds::dsBrowse);
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(6), 0));
  cd->Delete();
  EXPECT_FALSE(table.Locate("ID", Variant(6), 0));
  // A record whose values are not an array stops the writing.
  EXPECT_TRUE(cd->ApplyRefresh(
      Payload({VarArrayOf({Variant(0), Variant(1), Variant("x")}), Rec(0, 2, {{1, "despues"}})}), 2));
  EXPECT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(2), 0));
  EXPECT_EQ(cd->FieldByName("A")->AsString(), "a2");
}

// The table is edited directly, which the client cannot see; mode 1 ignores the empty payload and
// reloads, picking up the server's value.
TEST_F(ClientDataSetTest, ApplyRefreshModeOneReloads) {
  cd->Open();
  table.Locate("ID", Variant(1), 0);
  table.Edit();
  table.FieldByName("A")->SetAsString("del server");
  table.Post();
  EXPECT_TRUE(cd->ApplyRefresh(Variant(), 1));
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(1), 0));
  EXPECT_EQ(cd->FieldByName("A")->AsString(), "del server");
}

// Names are stored as given, but "id;a" keeps the index fields "ID;A" because they differ only in
// case; "A" differs and replaces them. The refresh index always has options 0.
TEST_F(ClientDataSetTest, RefreshIndexRebuiltOnlyWhenFieldsChange) {
  cd->Open();
  struct Step {
    std::string names, indexFields;
  };
  const std::vector<Step> steps = {{"ID;A", "ID;A"}, {"ID;A", "ID;A"}, {"id;a", "ID;A"}, {"A", "A"}};
  for (const Step& s : steps) {
    cd->SetRefreshKeyFields(s.names);
    EXPECT_EQ(cd->RefreshKeyFields(), s.names);
    const ds::TIndexDef* def = cd->IndexDefs.Find(kRefreshIndexName);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Fields, s.indexFields);
    EXPECT_EQ(def->Options, 0);
  }
}

// Non-enhanced values count down from -2. Enhanced values fit the highest ID + 2: 12 for the ten
// seed rows, 2 for an empty table. Rows without automatic apply never reach the table, which only
// the emptying rows change.
TEST_F(ClientDataSetTest, AutoIncrementSequences) {
  struct Row {
    bool enhanced;
    bool empty;
    std::vector<int> expected;
  };
  const std::vector<Row> rows = {
      {false, false, {-2, -3, -4}}, {true, false, {12, 13}}, {true, true, {2, 3}}, {false, true, {-2}}};
  for (const Row& r : rows) {
    if (r.empty) {
      table.EmptyDataSet();
    }
    TXARClientDataSet d(&owner);
    d.ProviderName = "prAgentes";
    d.AppServer = &local;
    d.AutoIncField = "ID";
    d.SetXAROptions(r.enhanced ? O(mcoEnhancedAutoIncrement) : 0);
    d.Open();
    for (int want : r.expected) {
      d.Append();
      EXPECT_EQ(d.FieldByName("ID")->AsInteger(), want) << r.enhanced << r.empty;
      EXPECT_EQ(d.GetAutoIncValue(), want);
      d.Post();
    }
  }
}

// With three-record packets only IDs 1 to 3 are loaded. tefAskIfExist only asks the server whether
// the key exists, so nothing is loaded; tefGetRecord fetches a found record, appends it and moves
// onto it. Each row reopens, so every row starts with three records.
TEST_F(ClientDataSetTest, FindKeyAsksTheServerForRecordsNotLoaded) {
  cd->SetXAROptions(kDefaultXAROptions | O(mcoEnhancedFindKey));
  cd->PacketRecords = 3;
  cd->SetIndexFieldNames("ID");
  struct Row {
    TTipoEnhancedFindKey kind;
    int id;
    bool found;
    int loadedAfter;
  };
  const std::vector<Row> rows = {
      {tefAskIfExist, 2, true, 3},  // loaded: found locally
      {tefAskIfExist, 8, true, 3},  // the server says it exists; nothing is loaded
      {tefAskIfExist, 40, false, 3},
      {tefGetRecord, 8, true, 4},  // fetched and appended
      {tefGetRecord, 41, false, 3},
  };
  for (const Row& r : rows) {
    cd->Close();
    cd->EnhancedFindKey = r.kind;
    cd->Open();
    ASSERT_EQ(cd->RecordCount(), 3);
    EXPECT_EQ(cd->FindKey({Variant(r.id)}), r.found) << r.id;
    EXPECT_EQ(cd->RecordCount(), r.loadedAfter) << r.id;
    EXPECT_TRUE(cd->FetchOnDemand);
    if (r.kind == tefGetRecord && r.found) {
      EXPECT_EQ(cd->FieldByName("ID")->AsInteger(), r.id);
    }
  }
}

// Key searches made through the engine's class go through the enhanced
// searches too: a record not loaded is asked for.
TEST_F(ClientDataSetTest, KeySearchesThroughTheEngineClassAskTheServer) {
  cd->SetXAROptions(kDefaultXAROptions | O(mcoEnhancedFindKey));
  cd->EnhancedFindKey = tefGetRecord;
  cd->PacketRecords = 3;
  cd->SetIndexFieldNames("ID");
  struct Case {
    const char* what;
    std::function<bool(ds::TDataSet&, int)> search;
  };
  const std::vector<Case> cases = {
      {"FindKey", [](ds::TDataSet& d, int id) { return d.FindKey({Variant(id)}); }},
      {"Locate", [](ds::TDataSet& d, int id) { return d.Locate("ID", Variant(id), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cd->Close();
    cd->Open();
    ASSERT_EQ(cd->RecordCount(), 3);
    ds::TDataSet& engine = *cd;
    EXPECT_TRUE(c.search(engine, 8));
    EXPECT_EQ(cd->RecordCount(), 4);
    EXPECT_EQ(cd->FieldByName("ID")->AsInteger(), 8);
    EXPECT_FALSE(c.search(engine, 41));
    EXPECT_EQ(cd->RecordCount(), 4);
  }
}

// On a miss the cursor stays on the last record found, and after every search IndexName is empty
// again. The case-insensitive ixA serves any search on A. "ID;A" has no index, so it falls back to
// a locate that compares case. "B;ID" matches ID 3 whether the value is given as an integer or as
// text.
TEST_F(ClientDataSetTest, FindKeyByNameMatchesCurrentIndexAndLocate) {
  cd->Open();
  cd->IndexDefs.Add("ixA", "A", ds::ixCaseInsensitive);
  struct Row {
    std::string fields;
    Variant values;
    ds::TLocateOptions options;
    bool found;
    int id;
  };
  const std::vector<Row> rows = {
      {"ID", Variant(7), 0, true, 7},
      {"A", Variant("A4"), ds::loCaseInsensitive, true, 4},  // through the case-insensitive index
      {"A", Variant("A4"), 0, true, 4},  // any index on A serves, and that one ignores case
      {"ID;A", VarArrayOf({Variant(9), Variant("A9")}), 0, false, 4},  // no index: a locate
      {"ID;A", VarArrayOf({Variant(9), Variant("a9")}), 0, true, 9},
      {"ID;A", VarArrayOf({Variant(9), Variant("a8")}), 0, false, 9},
      {"A", Variant("a1"), ds::loPartialKey, true, 1},
      {"B;A", VarArrayOf({Variant("b"), Variant("a3")}), 0, true, 3},
      // the current record's text compared as it is: another case is another key
      {"B;A", VarArrayOf({Variant("b"), Variant("A3")}), 0, false, 3},
      {"B;A", VarArrayOf({Variant("B"), Variant("a3")}), 0, false, 3},
      {"B;ID", VarArrayOf({Variant("b"), Variant(3)}), 0, true, 3},
      {"B;ID", VarArrayOf({Variant("b"), Variant("3")}), 0, true, 3},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(cd->FindKeyByName(r.fields, r.values, r.options), r.found) << r.fields;
    EXPECT_EQ(cd->FieldByName("ID")->AsInteger(), r.id) << r.fields;
    EXPECT_EQ(cd->IndexName(), "");
  }
  // LocateInClone answers True when the record is NOT there.
  EXPECT_FALSE(cd->LocateInClone("ID", Variant(3), 0));
  EXPECT_TRUE(cd->LocateInClone("ID", Variant(33), 0));
}

// Save, Use and Restore work on the dataset's own FormatSettings: the dataset formats hold while
// in use, the saved ones come back afterwards, and the process-wide settings are never changed.
TEST_F(ClientDataSetTest, SearchesUseTheDataSetFormatsWithoutTouchingTheProcess) {
  cd->Open();
  cd->DataSetFormats.ShortDateFormat = "yyyy-mm-dd";
  std::string process = rtl::FormatSettings().ShortDateFormat;
  std::string seen;
  cd->SaveGlobalFormats();
  std::string before = cd->FormatSettings.ShortDateFormat;
  // The search runs with the dataset's formats and restores its own afterwards.
  cd->UseDataSetFormats();
  seen = cd->FormatSettings.ShortDateFormat;
  cd->RestoreGlobalFormats();
  EXPECT_EQ(seen, "yyyy-mm-dd");
  EXPECT_EQ(cd->FormatSettings.ShortDateFormat, before);
  // A search does the switch itself and leaves FormatSettings as they were.
  EXPECT_TRUE(cd->FindKeyByName("ID", Variant(2), 0));
  EXPECT_EQ(cd->FormatSettings.ShortDateFormat, before);
  EXPECT_EQ(rtl::FormatSettings().ShortDateFormat, process);
}

// Without automatic apply, record 60 is pending until Execute applies it first and then passes the
// command to the provider; BeforeExecute runs once before the table raises.
TEST_F(ClientDataSetTest, ExecuteAppliesFirstThenRunsAndRefreshes) {
  std::vector<std::string> commands;
  provider->BeforeExecute = [&](ds::TCustomProvider*, Variant&) { commands.push_back("execute"); };
  cd->SetXAROptions(0);
  cd->Open();
  cd->Append();
  cd->FieldByName("ID")->SetAsInteger(60);
  cd->Post();
  cd->SQL().SetText("update x");
  EXPECT_THROW(cd->Execute(), rtl::Exception);  // the table dataset runs no commands
  EXPECT_TRUE(table.Locate("ID", Variant(60), 0));
  EXPECT_EQ(commands.size(), 1u);
}

// Called through the engine's classes, as code written for any dataset does,
// the operations keep the framework's additions.
TEST_F(ClientDataSetTest, CallsThroughTheEngineClassesKeepTheAdditions) {
  struct Case {
    const char* what;
    std::function<void(ds::TClientDataSet&)> call;  // through the engine's class
    std::function<void()> check;
  };
  std::vector<bool> postingSeen;
  const std::vector<Case> cases = {
      {"post",
       [](ds::TClientDataSet& d) {
         d.Edit();
         d.FieldByName("A")->SetAsString("x");
         d.Post();
       },
       [&] { EXPECT_EQ(postingSeen, std::vector<bool>{true}); }},
      {"post by a move",
       [](ds::TClientDataSet& d) {
         d.Edit();
         d.FieldByName("A")->SetAsString("y");
         d.Next();
       },
       [&] { EXPECT_EQ(postingSeen, std::vector<bool>{true}); }},
      {"apply while a provider resolves into it: nothing is sent",
       [&](ds::TClientDataSet& d) {
         d.Append();
         d.FieldByName("ID")->SetAsInteger(81);
         d.Post();
         // ResolvingFromProvider belongs to the framework class, so it is set on cd, and it is
         // cleared afterwards so later cases apply normally.
         cd->ResolvingFromProvider = true;
         EXPECT_EQ(d.ApplyUpdates(-1), 0);
         cd->ResolvingFromProvider = false;
       },
       [&] {
         EXPECT_EQ(cd->ChangeCount(), 1);
         EXPECT_FALSE(table.Locate("ID", Variant(81), 0));
       }},
      {"execute applies the pending changes first",
       [](ds::TClientDataSet& d) {
         d.Append();
         d.FieldByName("ID")->SetAsInteger(61);
         d.Post();
         EXPECT_THROW(d.Execute(), rtl::Exception);  // the table dataset runs no commands
       },
       [&] {
         EXPECT_TRUE(table.Locate("ID", Variant(61), 0));
         EXPECT_EQ(cd->ChangeCount(), 0);
       }},
  };
  // Records the Posting flag seen during each post; a Next on an edited record posts implicitly
  // and must report Posting as well.
  cd->BeforePost = [&](ds::TDataSet*) { postingSeen.push_back(cd->Posting); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cd->Close();
    cd->SetXAROptions(0);
    cd->Open();
    // With automatic apply off, changes left by the previous case, such as record 81, would
    // otherwise carry over.
    cd->CancelUpdates();
    cd->First();
    postingSeen.clear();
    ds::TClientDataSet& engine = *cd;
    c.call(engine);
    c.check();
  }
}

// Handlers installed through TDataSet's fields must not displace the framework's steps: automatic
// apply still reaches the table, and the threshold event still fires.
TEST_F(ClientDataSetTest, EventsSetThroughTheEngineClassKeepTheFrameworkSteps) {
  // Each of the dataset's events, set through the engine's class.
  std::vector<std::string> fired;
  ds::TDataSet& engine = *cd;
  const std::vector<std::pair<const char*, ds::TDataSetNotifyEvent*>> events = {
      {"BeforePost", &engine.BeforePost},       {"AfterPost", &engine.AfterPost},
      {"BeforeDelete", &engine.BeforeDelete},   {"AfterDelete", &engine.AfterDelete},
      {"AfterOpen", &engine.AfterOpen},         {"AfterClose", &engine.AfterClose},
      {"BeforeRefresh", &engine.BeforeRefresh}, {"AfterRefresh", &engine.AfterRefresh},
      {"AfterScroll", &engine.AfterScroll},
  };
  for (const auto& [name, event] : events) *event = [&, name = std::string(name)](ds::TDataSet*) { fired.push_back(name); };
  auto count = [&](const std::string& name) { return std::count(fired.begin(), fired.end(), name); };

  // Automatic apply after post and delete.
  cd->Open();
  EXPECT_EQ(count("AfterOpen"), 1);
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(3), 0));
  cd->Edit();
  cd->FieldByName("A")->SetAsString("nuevo");
  cd->Post();
  EXPECT_EQ(count("BeforePost"), 1);
  EXPECT_EQ(count("AfterPost"), 1);
  EXPECT_EQ(cd->ChangeCount(), 0);
  EXPECT_TRUE(TableHas(3, "nuevo"));
  cd->Delete();
  EXPECT_EQ(count("BeforeDelete"), 1);
  EXPECT_EQ(count("AfterDelete"), 1);
  EXPECT_FALSE(table.Locate("ID", Variant(3), 0));
  cd->Next();
  EXPECT_GE(count("AfterScroll"), 1);
  cd->Refresh();
  EXPECT_EQ(count("BeforeRefresh"), 1);
  EXPECT_EQ(count("AfterRefresh"), 1);

  // The threshold, with automatic apply off.
  cd->Close();
  EXPECT_EQ(count("AfterClose"), 1);
  cd->SetXAROptions(0);
  cd->ChangeThreShold = 1;
  int reached = 0;
  cd->OnThresholdReached = [&](ds::TDataSet*) { ++reached; };
  cd->Open();
  for (int id = 21; id <= 23; ++id) {
    cd->Append();
    cd->FieldByName("ID")->SetAsInteger(id);
    cd->Post();
  }
  // With threshold 1, posts 2 and 3 fire; AfterPost totals 4, the edit's post plus three appends.
  EXPECT_EQ(reached, 2);
  EXPECT_EQ(count("AfterPost"), 4);
  EXPECT_EQ(cd->ChangeCount(), 3);
}

// The clone shares the dataset's data, so a delete through it removes the dataset's current
// record. Without the callback the dataset still reads the deleted ID 3. Installed with clients
// state 0 it still reads 5. With state 1 it moves to the next live record, 8 after 7.
TEST_F(ClientDataSetTest, NotifyCallbackPutsTheCursorBackWhileClientsAreBusy) {
  cd->Open();
  ds::TDataSet clone;
  clone.CloneCursor(cd, true);
  struct Case {
    bool install;
    std::uint8_t clientsState;
    int deleted;
    std::string after;  // the ID the dataset reads once the clone deleted its record
  } cases[] = {
      {false, 1, 3, "3"},  // still showing the deleted record
      {true, 0, 5, "5"},   // installed, but no client is busy
      {true, 1, 7, "8"},   // on the next live record
  };
  for (const Case& c : cases) {
    if (c.install) cd->InstallNotifyCallback();
    cd->SetClientsState(c.clientsState);
    ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(c.deleted), 0));
    ASSERT_TRUE(clone.Locate("ID", Variant(c.deleted), 0));
    clone.Delete();
    EXPECT_EQ(cd->FieldByName("ID")->AsString(), c.after) << c.deleted;
  }
  EXPECT_TRUE(cd->NotifyInstalled());
  // A second install keeps the existing callback installed.
  cd->InstallNotifyCallback();  // once: the same callback stays
  // while it edits, nothing moves it
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(9), 0));
  cd->Edit();
  ASSERT_TRUE(clone.Locate("ID", Variant(10), 0));
  clone.Delete();
  EXPECT_EQ(cd->State(), ds::dsEdit);
  EXPECT_EQ(cd->FieldByName("ID")->AsString(), "9");
  cd->Cancel();
  // Puts the clients state back to 0 at the end of the test.
  cd->SetClientsState(0);
}

// The clone gets the name with "1" appended and the same owner, options, refresh mode, filter and
// field display labels, and it opens at once; a null source gives null.
TEST_F(ClientDataSetTest, CloneCopiesSettingsAndOpens) {
  owner.SetName("dm");
  cd->SetXAROptions(O(mcoEnhancedFindKey));
  cd->SetAutoRefresh(taSiempre);
  cd->XARFilter = "ID > 3";
  cd->Open();
  cd->FieldByName("A")->SetDisplayLabel("Nombre");
  TXARClientDataSet* copy = CloneClientDataSet(cd);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name(), "cdAgentes1");
  EXPECT_EQ(copy->Owner(), &owner);
  EXPECT_EQ(copy->XAROptions(), O(mcoEnhancedFindKey));
  EXPECT_EQ(copy->AutoRefresh(), taSiempre);
  EXPECT_EQ(copy->XARFilter, "ID > 3");
  EXPECT_TRUE(copy->Active());
  EXPECT_EQ(copy->RecordCount(), 10);
  EXPECT_EQ(copy->FieldByName("A")->DisplayLabel(), "Nombre");
  EXPECT_EQ(CloneClientDataSet(nullptr), nullptr);
}

// Incremental fetch needs both the provider's mpoIncFetchData and the client's mcoIncFetchData.
// With three-record packets the first open loads 3, and Last fetches the remaining packets, each
// continuing after the last key it received.
TEST_F(ClientDataSetTest, IncrementalFetchResumesAfterTheLastRecord) {
  provider->XAROptions = mpoIncFetchData;
  cd->SetXAROptions(kDefaultXAROptions | O(mcoIncFetchData));
  cd->PacketRecords = 3;
  cd->Open();
  EXPECT_EQ(cd->RecordCount(), 3);
  EXPECT_TRUE(cd->IncFetchReset());
  // Upper-cased because the key field name's case is not fixed.
  EXPECT_EQ(rtl::UpperCase(cd->IncFetchKeyFields()), "ID");
  cd->Last();
  // Every record once, in order: each packet went on from the previous one.
  std::vector<int> ids;
  for (cd->First(); !cd->Eof(); cd->Next()) ids.push_back(cd->FieldByName("ID")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // The end was reached: the server's position says so.
  EXPECT_TRUE(cd->IncFetchKeyValues().IsNull());
  EXPECT_TRUE(cd->EndOfData());
}

// While resolving from the provider, FastFieldByName finds fields whatever the case, FastFindField
// returns the same field, and a missing name gives null or raises.
TEST_F(ClientDataSetTest, FieldCacheServesResolvesWithoutRegardToCase) {
  cd->Open();
  cd->ResolvingFromProvider = true;
  const std::vector<std::string> names = {"id", "A", "b", "ID"};
  for (const std::string& n : names) {
    ds::TField* f = cd->FastFieldByName(n);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(rtl::AnsiSameText(f->FieldName(), n));
    EXPECT_EQ(cd->FastFindField(n), f);
  }
  EXPECT_EQ(cd->FastFindField("nada"), nullptr);
  EXPECT_THROW(cd->FastFieldByName("nada"), rtl::Exception);
  cd->ResolvingFromProvider = false;
  // Once resolving is off the lookup still finds the same field object FieldByName returns.
  EXPECT_EQ(cd->FastFieldByName("a"), cd->FieldByName("A"));
}

}  // namespace
}  // namespace xar
