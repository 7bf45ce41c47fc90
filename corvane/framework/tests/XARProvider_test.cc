/*
 * Tests the provider that applies client deltas to an in-memory cache dataset and reports each
 * applied batch to an application server as a refresh push. The fixture builds a five-record cache
 * keyed by ID. It wires the server's BeforeRefreshProvider to collect pushes under a mutex, and it
 * injects a clock so that the test drives transaction time-outs. Most tests copy the cache into a
 * change-logging client, edit the copy, and pass its delta packet to ApplyUpdates. They then check
 * the cache contents and the pushed "RefreshRecords" arrays. Other tests cover incremental
 * fetches, key lookups, commands, transaction notify modes, failure handling, cloning and the
 * component naming helpers.
 */
#include "corvane/framework/XARProvider.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/ComponentUtils.h"
#include "corvane/framework/XARADOQuery.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/RowBatch.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

// A cache dataset: keeps what the provider asks of it and the commands it runs.
class TestCache : public ds::TDataSet, public IXARCacheDataSet {
 public:
  // Mode and time-out are joined into one string so a test can compare the whole call sequence,
  // e.g. "begin 0 0" followed by "commit 1".
  void BeginTransaction(int Mode, int TimeOutMs) override {
    calls.push_back("begin " + std::to_string(Mode) + " " + std::to_string(TimeOutMs));
  }
  void CommitTransaction(bool OnlyIfAutoApplyWasOn) override {
    calls.push_back(std::string("commit ") + (OnlyIfAutoApplyWasOn ? "1" : "0"));
  }
  // Only stored, so TruncateRefreshAndClose can check that the provider asked for a pending
  // truncate.
  void SetTruncatePending(bool Value) override { truncatePending = Value; }
  // Keeps the records over a close, as a dataset that reads them again would.
  void CloseCursor() override {
    // Snapshots every record before the base close discards them; OpenCursor reinstalls this
    // snapshot.
    saved.clear();
    ds::ForEachRecord(*this, [&](const std::vector<ds::Cell>& v) { saved.push_back(v); });
    ds::TDataSet::CloseCursor();
  }
  // Rebuilds a row batch from the saved cells in field-definition order and installs it before the
  // base open. Saved is then cleared, so a later open that had no close before it does not bring
  // back stale rows. With nothing saved, the base open runs unchanged.
  void OpenCursor(bool infoQuery) override {
    if (!saved.empty()) {
      std::vector<ds::TFieldDef> defs = FieldDefs.Items();
      ds::TRowBatch rows(defs);
      for (auto& v : saved) {
        rows.Add();
        for (size_t k = 0; k < v.size(); ++k) rows.Set(k, v[k]);
      }
      ds::InstallRows(*this, defs, std::move(rows));
      saved.clear();
    }
    ds::TDataSet::OpenCursor(infoQuery);
  }
  std::vector<std::vector<ds::Cell>> saved;
  // PSExecute records the last text set here, so executed shows exactly what the provider sent
  // after its table-name handling.
  void PSSetCommandText(const std::string& text) override { command = text; }
  void PSExecute() override { executed.push_back(command); }
  std::vector<std::string> calls, executed;
  std::string command;
  bool truncatePending = false;
};

// ID (key), A, B, C: strings but the key.
void DefineTable(ds::TDataSet& d) {
  // ID is the only field flagged pfInKey, so refresh records and incremental fetches name records
  // by "ID".
  d.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags |= ds::pfInKey;
  d.FieldDefs.Add("A", ds::ftString, 20);
  d.FieldDefs.Add("B", ds::ftString, 20);
  d.FieldDefs.Add("C", ds::ftString, 20);
}

// A refresh the provider handed to the application server.
struct Push {
  std::string provider;
  Variant data;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.Name = "cdAgentes";
    cache.TableName = "Agentes";
    DefineTable(cache);
    cache.CreateDataSet();
    for (int id : {5, 6, 7, 8, 9}) cache.AppendRecord({id, "a" + std::to_string(id), "b", "c"});
    // Called from several threads in ConcurrentAppliesStayConsistent, hence the lock; it stores
    // the provider name and a copy of the pushed data.
    server.BeforeRefreshProvider = [this](TXARAppServer&, const std::string& name, Variant& data) {
      std::lock_guard<std::mutex> g(m);
      pushes.push_back({name, data});
    };
    // Owned by form, so the fixture never deletes it.
    provider = new TXARProvider(&form);
    provider->SetName("prAgentes");
    provider->DataSet = &cache;
    provider->ResolveToDataSet = true;
    provider->SetAppServer(&server);
    // The provider reads time only through this clock, so tests move time by changing now.
    provider->Clock = [this] { return now; };
    provider->InitAfterLoad();
  }
  // A client's copy of the cache with a change log, for building deltas.
  std::unique_ptr<ds::TDataSet> ClientCopy() {
    auto c = std::make_unique<ds::TDataSet>();
    DefineTable(*c);
    c->CreateDataSet();
    // Rows are copied while LogChanges is still off, so the delta built later holds only the edits
    // a test makes afterwards.
    for (cache.First(); !cache.Eof(); cache.Next())
      c->AppendRecord({cache.Fields(0)->Value(), cache.Fields(1)->Value(), cache.Fields(2)->Value(),
                       cache.Fields(3)->Value()});
    c->LogChanges = true;
    return c;
  }
  // maxErrors -1 is the default used by most tests; the error count is handed back only when a
  // pointer is given.
  Variant Apply(ds::TDataSet& client, int maxErrors = -1, int* errors = nullptr) {
    int e = 0;
    Variant owner;
    Variant r = provider->ApplyUpdates(ds::PacketToVariant(ds::WriteDeltaPacket(client)), maxErrors, e, owner);
    if (errors) *errors = e;
    return r;
  }
  std::string CacheValue(int id, const char* field) {
    if (!cache.Locate("ID", Variant(id), 0)) return "<none>";
    return cache.FieldByName(field)->AsString();
  }
  // Returns a copy taken under the lock, so callers can index it while other threads may still
  // push.
  std::vector<Push> Pushes() {
    std::lock_guard<std::mutex> g(m);
    return pushes;
  }

  rtl::TComponent form{nullptr};
  TestCache cache;
  TXARAppServer server;
  TXARProvider* provider = nullptr;  // owned by form
  std::int64_t now = 1000;
  std::mutex m;
  std::vector<Push> pushes;
};

// Expected push layout: tag, key field names, then the records array.
Variant Tagged(const std::string& keys, Variant records) { return VarArrayOf({"RefreshRecords", keys, records}); }

// The changes a client makes in the refresh tables below.
void ModifyCOf7(ds::TDataSet& c) {
  c.Locate("ID", Variant(7), 0);
  c.Edit();
  c.FieldByName("C")->SetAsString("nuevo");
  c.Post();
}
void Insert20(ds::TDataSet& c) { c.AppendRecord({20, "x", Variant::Null(), "z"}); }
void Delete9(ds::TDataSet& c) {
  c.Locate("ID", Variant(9), 0);
  c.Delete();
}

// Each case expects exactly one push whose records are [kind, key values, changes], with changes
// as [field index, new value] pairs. The cases show kind 0 for a modify, 1 for an insert and 2 for
// a delete. An insert lists all four fields, including Null for B, and a delete carries an empty
// Variant. An apply with no changes still pushes, with an empty records Variant.
TEST_F(ProviderTest, ApplyPushesOneRefreshRecordPerChange) {
  struct Case {
    const char* what;
    std::function<void(ds::TDataSet&)> change;
    Variant records;
  } cases[] = {
      {"modify of field 3 of key 7", ModifyCOf7,
       VarArrayOf({VarArrayOf({0, VarArrayOf({7}), VarArrayOf({VarArrayOf({3, "nuevo"})})})})},
      {"insert", Insert20,
       VarArrayOf({VarArrayOf({1, VarArrayOf({20}),
                               VarArrayOf({VarArrayOf({0, 20}), VarArrayOf({1, "x"}), VarArrayOf({2, Variant::Null()}),
                                           VarArrayOf({3, "z"})})})})},
      {"delete", Delete9, VarArrayOf({VarArrayOf({2, VarArrayOf({9}), Variant()})})},
      {"no change", [](ds::TDataSet&) {}, Variant()},
  };
  // Each case copies the cache as it is now, so the changes add up: 7 is modified, 20 inserted and
  // 9 deleted, as checked after the loop.
  for (const auto& c : cases) {
    pushes.clear();
    auto client = ClientCopy();
    c.change(*client);
    Apply(*client);
    auto p = Pushes();
    ASSERT_EQ(p.size(), 1u) << c.what;
    EXPECT_EQ(p[0].provider, "prAgentes");
    EXPECT_EQ(p[0].data, Tagged("ID", c.records)) << c.what;
  }
  EXPECT_EQ(CacheValue(7, "C"), "nuevo");
  EXPECT_EQ(CacheValue(20, "A"), "x");
  EXPECT_EQ(CacheValue(9, "A"), "<none>");
}

// Two inserts give two handler calls even though InitAfterLoad runs twice, so a repeated init must
// not hook the handler in twice. The second provider shares the fixture's server, so one push
// carries both records.
TEST_F(ProviderTest, SavedAfterUpdateRecordRunsFirstAndOnce) {
  // A handler set before the provider was loaded keeps running.
  auto* p = new TXARProvider(&form);
  p->SetName("prOtro");
  p->DataSet = &cache;
  p->ResolveToDataSet = true;
  p->SetAppServer(&server);
  int calls = 0;
  p->AfterUpdateRecord = [&](ds::TCustomProvider*, ds::TDataSet*, ds::TDataSet*, ds::TUpdateKind) { ++calls; };
  p->InitAfterLoad();
  p->InitAfterLoad();
  auto client = ClientCopy();
  client->AppendRecord({30, "x", "y", "z"});
  client->AppendRecord({31, "x", "y", "z"});
  int e;
  Variant owner;
  p->ApplyUpdates(ds::PacketToVariant(ds::WriteDeltaPacket(*client)), -1, e, owner);
  EXPECT_EQ(calls, 2);
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_EQ(Pushes()[0].data[2].ElementCount(), 2u);
}

// With one bad change: maxErrors 0 gives no push, -1 and 1 push the record that succeeded, and -2
// gives no push with the error count left unchecked.
TEST_F(ProviderTest, MaxErrorsDecidesThePush) {
  struct Case {
    int maxErrors;
    int errors;  // -1: not looked at (below -1 the apply stops after its first record)
    size_t pushes;
  } cases[] = {{0, 1, 0}, {-1, 1, 1}, {1, 1, 1}, {-2, -1, 0}};
  for (const auto& c : cases) {
    pushes.clear();
    auto client = ClientCopy();
    client->Locate("ID", Variant(5), 0);
    client->Edit();
    client->FieldByName("B")->SetAsString("m" + std::to_string(c.maxErrors));
    client->Post();
    client->Locate("ID", Variant(6), 0);
    client->Edit();
    client->FieldByName("B")->SetAsString("gone");
    client->Post();
    // The record of key 6 is no longer in the cache: its change fails.
    ASSERT_TRUE(cache.Locate("ID", Variant(6), 0));
    // Rekeying 6 to 60 makes the key lookup for the client's change to 6 fail, while key 5 still
    // applies.
    cache.Edit();
    cache.FieldByName("ID")->SetAsInteger(60);
    cache.Post();
    int errors = 0;
    Apply(*client, c.maxErrors, &errors);
    if (c.errors >= 0) {
      EXPECT_EQ(errors, c.errors) << "max errors " << c.maxErrors;
    }
    ASSERT_EQ(Pushes().size(), c.pushes) << c.maxErrors;
    if (c.pushes) {
      // Only key 5's change is pushed: field index 2 (B) set to "m" plus the case's maxErrors, so
      // every case writes a different value.
      EXPECT_EQ(Pushes()[0].data,
                Tagged("ID", VarArrayOf({VarArrayOf({0, VarArrayOf({5}),
                                                     VarArrayOf({VarArrayOf({2, "m" + std::to_string(c.maxErrors)})})})})));
    }
    // Puts key 6 back so that the next case starts from the same cache.
    cache.Locate("ID", Variant(60), 0);
    cache.Edit();
    cache.FieldByName("ID")->SetAsInteger(6);
    cache.Post();
  }
}

// The key-field check raises even though an empty Variant is passed as the delta.
TEST_F(ProviderTest, WithoutKeyFieldsTheApplyFails) {
  ds::TDataSet bare;
  bare.Name = "cdSinClave";
  bare.FieldDefs.Add("X", ds::ftInteger);
  bare.CreateDataSet();
  provider->DataSet = &bare;
  int e;
  Variant owner;
  try {
    provider->ApplyUpdates(Variant(), -1, e, owner);
    FAIL();
  } catch (const EXARProviderError& x) {
    // Windows-1252, like every text of the replies.
    EXPECT_STREQ(x.what(), "Fall\xF3 el refresco por registros para cdSinClave.\r\nNo se definieron campos claves.");
  }
}

// After one failed apply that is taken by OnApplyFailed, the provider reports not healthy. Every
// later apply returns Null, leaves the cache alone and reports the first failure's message again.
// Execute skips its command and reports it to OnExecuteFailed, prefixed by the command text, and
// no push is made.
TEST_F(ProviderTest, FailureStateDivertsEveryLaterDeltaAndCommand) {
  std::vector<std::string> applyFailures, executeFailures;
  provider->SetOnApplyFailed(
      [&](TXARProvider*, const Variant&, const rtl::Exception& E) { applyFailures.push_back(E.what()); });
  provider->SetOnExecuteFailed([&](TXARProvider*, const std::string& text, const rtl::Exception& E) {
    executeFailures.push_back(text + ": " + E.what());
  });
  int e;
  Variant owner;
  // Not a packet: the apply raises.
  Variant r = provider->ApplyUpdates(Variant::FromBytes(std::string(30, 'x')), -1, e, owner);
  EXPECT_TRUE(r.IsNull());
  ASSERT_EQ(applyFailures.size(), 1u);
  EXPECT_FALSE(provider->Healthy());
  const std::string first = applyFailures[0];
  auto client = ClientCopy();
  client->Locate("ID", Variant(5), 0);
  client->Edit();
  client->FieldByName("A")->SetAsString("cambiado");
  client->Post();
  // Two more applies bring the list to three copies of the first message.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(Apply(*client).IsNull());
  EXPECT_EQ(CacheValue(5, "A"), "a5");
  EXPECT_EQ(applyFailures, (std::vector<std::string>{first, first, first}));
  Variant params;
  provider->Execute("delete from x", params, owner);
  EXPECT_TRUE(cache.executed.empty());
  EXPECT_EQ(executeFailures, (std::vector<std::string>{"delete from x: " + first}));
  EXPECT_TRUE(Pushes().empty());
}

// Without a failure handler the exception propagates and Healthy stays true, so the failure state
// is entered only when a handler takes the failure.
TEST_F(ProviderTest, WithoutHandlerTheFailureRaises) {
  int e;
  Variant owner;
  EXPECT_THROW(provider->ApplyUpdates(Variant::FromBytes(std::string(30, 'x')), -1, e, owner), rtl::Exception);
  EXPECT_TRUE(provider->Healthy());
}

// Each expected text is compared exactly, including which bracketed markers are left unreplaced.
TEST_F(ProviderTest, TableNameInCommands) {
  struct Case {
    std::string command, executed;
  } cases[] = {
      {"delete from [TABLENAME]", "delete from Agentes"},
      {"select [tablename] from [TABLENAME]", "select Agentes from [TABLENAME]"},
      {"delete from [tablename]", "delete from [tablename]"},
      {"delete from Otra", "delete from Otra"},
  };
  for (const auto& c : cases) {
    Variant params, owner;
    provider->Execute(c.command, params, owner);
    EXPECT_EQ(cache.executed.back(), c.executed) << c.command;
  }
  // Every command is followed by a reload notice marked as coming from a command.
  EXPECT_EQ(Pushes().size(), 4u);
  // The reload notice after a command carries an empty Variant as data, unlike the tagged refresh
  // arrays.
  EXPECT_TRUE(Pushes()[0].data.IsEmpty());
}

// Reads the ID column of a packet.
std::vector<int> Ids(const Variant& packet) {
  ds::TDataPacket pk = ds::ReadDataPacket(ds::VariantToPacket(packet));
  std::vector<int> out;
  // Reads column 0 as an integer, which holds only for packets whose first column is ID.
  for (auto& r : pk.rows) out.push_back(static_cast<int>(r->v[0].i));
  return out;
}

// The inner array is ["IncFetchData", key names, resume key]. The provider rewrites it in place
// with the key names it used and the next resume key, and the trailing element is left untouched.
Variant IncOwner(const std::string& names, const Variant& key) {
  return VarArrayOf({VarArrayOf({"IncFetchData", names, key}), "x"});
}

// Paging over keys 5 to 9 with count 2. An empty resume gives 5,6 and next [6]; [6] gives 7,8 and
// next [8]; [8] gives only 9, and because the end was reached the next key is Null. Count 0 sends
// nothing and echoes the resume key 7, and count -1 returns all five.
TEST_F(ProviderTest, IncrementalFetchInPackets) {
  provider->XAROptions = mpoIncFetchData;
  // The cache starts closed, so each fetch has to open it and close it again, as checked at the
  // end of the loop.
  cache.Close();
  struct Step {
    Variant resume;
    int count;
    std::vector<int> ids;
    Variant next;
  } steps[] = {
      {Variant(), 2, {5, 6}, VarArrayOf({6})},
      {VarArrayOf({6}), 2, {7, 8}, VarArrayOf({8})},
      {VarArrayOf({8}), 2, {9}, Variant::Null()},
      {Variant::Null(), 2, {}, Variant::Null()},  // Null: at the last record, at the end
      {Variant(7), 0, {}, Variant(7)},             // nothing sent: the same place next time
      {Variant(), -1, {5, 6, 7, 8, 9}, Variant::Null()},
  };
  for (const auto& s : steps) {
    // Key names go in empty, yet the rewritten owner always carries "ID".
    Variant owner = IncOwner("", s.resume), params;
    int recs = 0;
    Variant packet = provider->GetRecords(s.count, recs, 0, "", params, owner);
    EXPECT_EQ(Ids(packet), s.ids);
    EXPECT_EQ(owner, IncOwner("ID", s.next));
    EXPECT_FALSE(cache.Active());  // opened for the fetch, closed again
  }
}

TEST_F(ProviderTest, IncrementalFetchErrors) {
  provider->XAROptions = mpoIncFetchData;
  // Key 42 is not in the cache, so the resume point cannot be found.
  Variant owner = IncOwner("ID", VarArrayOf({42})), params;
  int recs;
  cache.Close();
  try {
    provider->GetRecords(2, recs, 0, "", params, owner);
    FAIL();
  } catch (const EXARProviderError& e) {
    EXPECT_STREQ(e.what(),
                 "Imposible de terminar la carga incremental desde el servidor para cdAgentes.\r\nNo se pudo "
                 "ubicar el registro desde donde continuar.");
  }
  // The cache is closed again even after the throw.
  EXPECT_FALSE(cache.Active());
  // Without the option the wrapping is left alone.
  provider->XAROptions = 0;
  Variant plain = IncOwner("ID", Variant());
  Variant packet = provider->GetRecords(-1, recs, 0, "", params, plain);
  EXPECT_EQ(Ids(packet).size(), 5u);
  EXPECT_EQ(plain, IncOwner("ID", Variant()));
}

// Incremental fetches run the same key-field check, with their own message.
TEST_F(ProviderTest, IncrementalFetchWithoutKeyFields) {
  ds::TDataSet bare;
  bare.Name = "cdSinClave";
  bare.FieldDefs.Add("X", ds::ftInteger);
  bare.CreateDataSet();
  provider->DataSet = &bare;
  provider->XAROptions = mpoIncFetchData;
  Variant owner = IncOwner("", Variant()), params;
  int recs;
  try {
    provider->GetRecords(2, recs, 0, "", params, owner);
    FAIL();
  } catch (const EXARProviderError& e) {
    EXPECT_STREQ(e.what(), "Fall\xF3 la carga incremental para cdSinClave.\r\nNo se definieron campos claves.");
  }
}

// BeforeGetRecords sees the controls disabled. They are enabled again both after a normal fetch
// and after the throw for the missing resume key 70.
TEST_F(ProviderTest, ControlsDisabledWhileRecordsAreGathered) {
  provider->XAROptions = mpoDisableControlsOnOpen | mpoIncFetchData;
  bool disabledBefore = false;
  provider->BeforeGetRecords = [&](ds::TCustomProvider*, Variant&) { disabledBefore = cache.ControlsDisabled(); };
  Variant owner = IncOwner("", Variant()), params;
  int recs;
  provider->GetRecords(2, recs, 0, "", params, owner);
  EXPECT_TRUE(disabledBefore);
  EXPECT_FALSE(cache.ControlsDisabled());
  // Also when the resume record is gone.
  owner = IncOwner("", VarArrayOf({70}));
  EXPECT_THROW(provider->GetRecords(2, recs, 0, "", params, owner), EXARProviderError);
  EXPECT_FALSE(cache.ControlsDisabled());
}

// The cache record is found by its key whatever else changed in it meanwhile.
TEST_F(ProviderTest, ChangesFindTheirRecordByKey) {
  // The cache's A of key 7 changes after the copy, so the client's delta holds an old A. The apply
  // still finds the record by ID alone, changes only C, keeps "otro" and reports zero errors.
  auto client = ClientCopy();
  ASSERT_TRUE(cache.Locate("ID", Variant(7), 0));
  cache.Edit();
  cache.FieldByName("A")->SetAsString("otro");
  cache.Post();
  client->Locate("ID", Variant(7), 0);
  client->Edit();
  client->FieldByName("C")->SetAsString("nuevo");
  client->Post();
  int errors = -1;
  Apply(*client, -1, &errors);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(CacheValue(7, "A"), "otro");
  EXPECT_EQ(CacheValue(7, "C"), "nuevo");
}

// A "GetRecords" request is [count, key names, start key], and the start key may be a scalar or an
// array. Records start at the key itself: 7 with count 2 gives 7,8, and 8 with count 10 stops at
// the end with 8,9. A missing key (70) or a missing start value gives an empty result.
TEST_F(ProviderTest, GetRecordsDataRequest) {
  struct Case {
    Variant data;
    std::vector<int> ids;  // empty: Unassigned
  } cases[] = {
      {VarArrayOf({"GetRecords", VarArrayOf({2, "ID", 7})}), {7, 8}},
      {VarArrayOf({"GetRecords", VarArrayOf({10, "ID", VarArrayOf({8})})}), {8, 9}},
      {VarArrayOf({"GetRecords", VarArrayOf({2, "ID", 70})}), {}},
      {VarArrayOf({"GetRecords", VarArrayOf({2, "ID"})}), {}},
  };
  for (const auto& c : cases) {
    Variant r = provider->DataRequest(c.data);
    if (c.ids.empty()) {
      EXPECT_TRUE(r.IsEmpty());
    } else {
      EXPECT_EQ(Ids(r), c.ids);
    }
  }
  int asked = 0;
  // Requests that are not "GetRecords" go to OnDataRequest, which is called once here and whose
  // result is returned.
  provider->OnDataRequest = [&](ds::TCustomProvider*, const Variant& v) {
    ++asked;
    return v;
  };
  EXPECT_EQ(provider->DataRequest(Variant("otra")), Variant("otra"));
  EXPECT_EQ(asked, 1);
}

// tefAskIfExist answers true or false. tefGetRecord answers [0, names, values] when found, with
// empty names reported as "ID", and false when not found. ';' separates several field names, and
// the cache is closed after every call.
TEST_F(ProviderTest, FindKeyOnTheServer) {
  cache.Close();
  struct Case {
    TTipoEnhancedFindKey mode;
    std::string names;
    Variant values;
    Variant expected;
  } cases[] = {
      {tefAskIfExist, "", Variant(7), Variant(true)},
      {tefAskIfExist, "ID", Variant(70), Variant(false)},
      {tefGetRecord, "", VarArrayOf({8}), VarArrayOf({0, "ID", VarArrayOf({8})})},
      {tefGetRecord, "A;B", VarArrayOf({"a6", "b"}), VarArrayOf({0, "A;B", VarArrayOf({"a6", "b"})})},
      {tefGetRecord, "ID", Variant(70), Variant(false)},
  };
  for (const auto& c : cases) {
    Variant result;
    provider->FindKey(c.mode, c.names, result, c.values);
    EXPECT_EQ(result, c.expected) << c.names;
    EXPECT_FALSE(cache.Active());
  }
  // Two values for one name, or a single scalar for two names, raise the same count mismatch
  // error.
  for (const Variant& bad : {VarArrayOf({7, 8}), Variant(7)}) {
    Variant result;
    std::string names = bad.IsArray() ? "ID" : "A;B";
    try {
      provider->FindKey(tefAskIfExist, names, result, bad);
      FAIL() << names;
    } catch (const EXARProviderError& e) {
      EXPECT_STREQ(e.what(), "La cantidad de campos no coincide con la cantidad de valores.");
    }
  }
}

// Mode 1 pushes during the apply and nothing at commit. Mode 0 holds back the apply's push and
// sends one notice with empty data at commit. Mode 2 pushes nothing. After every commit NotifyMode
// is back to 1, and the cache sees begin with the mode and time-out, then commit with 1.
TEST_F(ProviderTest, TransactionNotifyModes) {
  struct Case {
    int mode;
    size_t pushesDuringApply;
    size_t pushesAtCommit;
  } cases[] = {{1, 1, 0}, {0, 0, 1}, {2, 0, 0}};
  for (const auto& c : cases) {
    pushes.clear();
    cache.calls.clear();
    // The client context names the transaction's client by address and port; ClientClosed is
    // matched against it.
    provider->SetClientContext("dmA.cdAgentes", "127.0.0.1", "4000");
    provider->BeginTransaction(c.mode, 0);
    EXPECT_EQ(provider->NotifyMode(), c.mode);
    auto client = ClientCopy();
    // Keys 100 plus the mode keep each case's insert distinct, since the cache persists between
    // cases.
    client->AppendRecord({100 + c.mode, "t", "t", "t"});
    Apply(*client);
    EXPECT_EQ(Pushes().size(), c.pushesDuringApply) << c.mode;
    provider->CommitTransaction();
    EXPECT_EQ(Pushes().size(), c.pushesDuringApply + c.pushesAtCommit) << c.mode;
    if (c.pushesAtCommit) {
      EXPECT_TRUE(Pushes().back().data.IsEmpty());
    }
    EXPECT_EQ(provider->NotifyMode(), 1);
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"begin " + std::to_string(c.mode) + " 0", "commit 1"}));
  }
}

// The time-out compares strictly: 1000 ms after the begin the transaction is still open, and at
// 1001 it commits and sends its notice.
TEST_F(ProviderTest, TransactionEndsByTimeOutOrDisconnect) {
  provider->SetClientContext("dmA.cdAgentes", "127.0.0.1", "4000");
  provider->BeginTransaction(0, 1000);
  now += 1000;
  provider->CheckTransactionTimeOut();
  EXPECT_EQ(provider->NotifyMode(), 0);  // exactly the time-out: still open
  now += 1;
  provider->CheckTransactionTimeOut();
  EXPECT_EQ(provider->NotifyMode(), 1);
  ASSERT_EQ(Pushes().size(), 1u);  // the full notice the transaction asked for
  EXPECT_EQ(cache.calls.back(), "commit 1");

  // An apply after the time-out checks it first: its records go out.
  provider->BeginTransaction(2, 500);
  // 501 is past the 500 ms time-out, so the apply first ends the mode-2 transaction and its record
  // is pushed as under mode 1.
  now += 501;
  auto client = ClientCopy();
  client->AppendRecord({200, "t", "t", "t"});
  Apply(*client);
  EXPECT_EQ(provider->NotifyMode(), 1);
  EXPECT_EQ(Pushes().size(), 2u);

  provider->BeginTransaction(2, 0);
  // Port 4001 does not match the context set above, so only the close for port 4000 ends the
  // transaction.
  provider->ClientClosed("127.0.0.1", "4001");
  EXPECT_EQ(provider->NotifyMode(), 2);
  provider->ClientClosed("127.0.0.1", "4000");
  EXPECT_EQ(provider->NotifyMode(), 1);
}

// Truncating a closed cache opens it, empties it, sets truncatePending and pushes a notice. Inside
// a mode-0 transaction the truncate notice is held until commit, while RefreshDataSet pushes at
// once.
TEST_F(ProviderTest, TruncateRefreshAndClose) {
  cache.Close();
  provider->TruncateDataset();
  EXPECT_TRUE(cache.Active());
  EXPECT_EQ(cache.RecordCount(), 0);
  EXPECT_TRUE(cache.truncatePending);
  EXPECT_EQ(Pushes().size(), 1u);
  provider->BeginTransaction(0, 0);
  provider->TruncateDataset();
  EXPECT_EQ(Pushes().size(), 1u);  // no notice inside the transaction
  provider->RefreshDataSet();
  EXPECT_EQ(Pushes().size(), 2u);  // whatever the mode
  provider->CommitTransaction();
  EXPECT_EQ(Pushes().size(), 3u);
  provider->CloseDataSet();
  EXPECT_FALSE(cache.Active());
  // A dataset that is not a cache is not emptied.
  ds::TDataSet plain;
  DefineTable(plain);
  plain.CreateDataSet();
  plain.AppendRecord({1, "a", "b", "c"});
  provider->DataSet = &plain;
  provider->TruncateDataset();
  // A plain TDataSet is not an IXARCacheDataSet, so TruncateDataset leaves its record in place.
  EXPECT_EQ(plain.RecordCount(), 1);
}

// Who would receive the refresh records of prAgentes.
enum class Reader { None, Registration, BeforeHandler };

// RefreshRecordsBuilt counts the records built for pushes. The three changes are an insert, a
// delete and a modify. With no reader nothing is built, but a push still reaches
// AfterRefreshProvider.
TEST_F(ProviderTest, RefreshRecordsAreBuiltOnlyForAReader) {
  struct Case {
    const char* what;
    Reader reader;
    std::uint64_t built;  // three changes applied
  } cases[] = {
      {"nobody reads the provider", Reader::None, 0},
      {"a client reads it", Reader::Registration, 3},
      {"a handler that may read the records", Reader::BeforeHandler, 3},
  };
  int i = 0;
  for (const auto& c : cases) {
    ++i;
    // Each case has its own server, so no handler or registration carries over to the next case.
    TXARAppServer own;
    Variant after = Variant("not called");
    own.AfterRefreshProvider = [&](TXARAppServer&, const std::string&, Variant& data) { after = data; };
    if (c.reader == Reader::BeforeHandler)
      own.BeforeRefreshProvider = [](TXARAppServer&, const std::string&, Variant&) {};
    if (c.reader == Reader::Registration)
      own.RegisterConnection("dm.cd", "prAgentes", false, taSoloCambios, "", false, "",
                             std::make_shared<TClientWSocket>(nullptr, "10.0.0.1", "2"), "");
    provider->SetAppServer(&own);
    const std::uint64_t before = provider->RefreshRecordsBuilt();
    auto client = ClientCopy();
    client->AppendRecord({40 + i, "x", "y", "z"});
    // Deletes key 4+i, that is 5, 6 and 7 across the cases, so each case deletes a record still in
    // the cache.
    ASSERT_TRUE(client->Locate("ID", Variant(4 + i), 0));
    client->Delete();
    ASSERT_TRUE(client->Locate("ID", Variant(9), 0));
    client->Edit();
    client->FieldByName("A")->SetAsString("nuevo" + std::to_string(i));
    client->Post();
    Apply(*client);
    EXPECT_EQ(CacheValue(40 + i, "A"), "x") << c.what;
    EXPECT_EQ(provider->RefreshRecordsBuilt() - before, c.built) << c.what;
    // the push still happens, without records when nobody would read them
    ASSERT_TRUE(after.IsArray()) << c.what;
    // Element 2 is the records array; it is not an array when nothing was built.
    EXPECT_EQ(after[2].IsArray() ? after[2].ElementCount() : 0u, c.built) << c.what;
    // Restores the fixture's server, so its collector sees later pushes.
    provider->SetAppServer(&server);
  }
}

TEST_F(ProviderTest, PushedRecordsKeepTheirBytes) {
  using namespace std::string_literals;
  // Payloads counted by hand: FE, tag, names, record count, then per record
  // kind, key count, keys, change count, (field index, new value) pairs.
  const std::string head = "\xFE\x06\x0ERefreshRecords\x06\x02ID"s;
  struct Case {
    const char* what;
    std::function<void(ds::TDataSet&)> change;
    std::string payload;
  } cases[] = {
      {"modify of field 3 of key 7", ModifyCOf7,
       head + "\x02\x01"          // one record
              "\x02\x00"          // modify
              "\x02\x01\x02\x07"  // key 7
              "\x02\x01"          // one change
              "\x02\x03\x06\x05nuevo"s},
      {"insert", Insert20,
       head + "\x02\x01"
              "\x02\x01"              // insert
              "\x02\x01\x02\x14"      // key 20
              "\x02\x04"              // four changes
              "\x02\x00\x02\x14"      // ID 20
              "\x02\x01\x06\x01x"     // A "x"
              "\x02\x02\x00"          // B Null
              "\x02\x03\x06\x01z"s},  // C "z"
      {"delete", Delete9,
       head + "\x02\x01"
              "\x02\x02"          // delete
              "\x02\x01\x02\x09"  // key 9
              "\x02\x00"s},       // no changes
      {"no change", [](ds::TDataSet&) {}, head + "\x02\x00"s},
  };
  // The collector is cleared so the registered connection is the only reader, and the pushed bytes
  // go to it.
  server.BeforeRefreshProvider = nullptr;
  std::vector<std::string> sent;
  // Captures datagrams instead of sending them over the network.
  server.Container().SendDatagram = [&](TClientWSocket&, const std::string&, const std::string& data) {
    sent.push_back(data);
  };
  server.RegisterConnection("dm.cd", "prAgentes", false, taSoloCambios, "", false, "",
                            std::make_shared<TClientWSocket>(nullptr, "10.0.0.1", "2"), "");
  for (const auto& c : cases) {
    sent.clear();
    auto client = ClientCopy();
    c.change(*client);
    Apply(*client);
    // Queued pushes are delivered only here, so each case sees exactly its own datagram.
    server.Container().ProcessQueue();
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0], c.payload) << c.what;
  }
}

// Without an app server BeginTransaction leaves NotifyMode at 1, and the apply still updates the
// cache with nothing collected.
TEST_F(ProviderTest, WithoutAppServerNothingIsCollected) {
  provider->SetAppServer(nullptr);
  provider->BeginTransaction(0, 0);
  EXPECT_EQ(provider->NotifyMode(), 1);
  auto client = ClientCopy();
  client->AppendRecord({300, "t", "t", "t"});
  Apply(*client);
  provider->CommitTransaction();
  EXPECT_TRUE(Pushes().empty());
  EXPECT_EQ(CacheValue(300, "A"), "t");
}

// Destroying the server clears the provider's pointer to it, so the provider does not keep a
// dangling reference.
TEST_F(ProviderTest, AppServerThatGoesAwayIsForgotten) {
  auto other = std::make_unique<TXARAppServer>();
  provider->SetAppServer(other.get());
  other.reset();
  EXPECT_EQ(provider->AppServer(), nullptr);
}

// prAgentes1 is taken, so the clone becomes prAgentes2. The clone keeps owner, dataset, server and
// the BeforeUpdateRecord handler, but not RefreshKeyFieldNames. The original therefore names
// records by "A" and the copy by "ID", and the two applies give two handler calls.
TEST_F(ProviderTest, CopiedProvider) {
  auto* taken = new TXARProvider(&form);
  taken->SetName("prAgentes1");
  provider->RefreshKeyFieldNames = "A";
  int calls = 0;
  provider->BeforeUpdateRecord = [&](ds::TCustomProvider*, ds::TDataSet*, ds::TDataSet*, ds::TUpdateKind, bool&) {
    ++calls;
  };
  TXARProvider* copy = CloneProvider(provider);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner(), &form);
  EXPECT_EQ(copy->Name(), "prAgentes2");
  EXPECT_EQ(copy->DataSet, &cache);
  EXPECT_EQ(copy->AppServer(), &server);
  EXPECT_TRUE(copy->RefreshKeyFieldNames.empty());
  // The copy names records by the dataset's key fields; both keep their own step once.
  auto client = ClientCopy();
  client->AppendRecord({400, "n", "n", "n"});
  Apply(*client);
  // Merging clears record 400 from the change log, so the copy's delta holds only 401.
  client->MergeChangeLog();
  client->AppendRecord({401, "n", "n", "n"});
  int e;
  Variant owner;
  copy->ApplyUpdates(ds::PacketToVariant(ds::WriteDeltaPacket(*client)), -1, e, owner);
  ASSERT_EQ(Pushes().size(), 2u);
  EXPECT_EQ(Pushes()[0].data[1], Variant("A"));
  EXPECT_EQ(Pushes()[0].data[2].ElementCount(), 1u);
  EXPECT_EQ(Pushes()[1].provider, "prAgentes2");
  EXPECT_EQ(Pushes()[1].data[1], Variant("ID"));
  EXPECT_EQ(Pushes()[1].data[2].ElementCount(), 1u);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(CloneProvider(nullptr), nullptr);
}

TEST_F(ProviderTest, FreeProviderAndDataSet) {
  rtl::TComponent notAProvider(&form);
  // A component that is not a provider is refused.
  EXPECT_FALSE(FreeProviderAndDataSet(&notAProvider));
  auto* copy = CloneProvider(provider);
  // The clone, named prAgentes1 here because that name is free, gets its own dataset, which is
  // freed along with it.
  copy->OwnedDataSet = std::make_unique<ds::TDataSet>();
  copy->DataSet = copy->OwnedDataSet.get();
  int before = form.ComponentCount();
  EXPECT_TRUE(FreeProviderAndDataSet(copy));
  EXPECT_EQ(form.ComponentCount(), before - 1);
  EXPECT_EQ(form.FindComponent("prAgentes1"), nullptr);
  EXPECT_NE(form.FindComponent("prAgentes"), nullptr);
}

// UniqueComponentName appends the smallest unused number from 1 upward: with prX1 and prX3
// present, prX gives prX2. PRX2 shows that matching ignores case while the given spelling is kept.
// Path lookup also ignores case, and it falls back to the child window finder for forms that are
// not registered.
TEST(ComponentUtils, UniqueNamesAndPaths) {
  rtl::TComponent form(nullptr);
  form.SetName("frmServicio");
  for (const char* n : {"prX1", "prX3", "cdAgentes"}) (new rtl::TComponent(&form))->SetName(n);
  EXPECT_EQ(UniqueComponentName(&form, "prX"), "prX2");
  EXPECT_EQ(UniqueComponentName(&form, "PRX"), "PRX2");
  EXPECT_EQ(UniqueComponentName(&form, "prY"), "prY1");
  RegisterGlobalComponent(&form);
  rtl::TComponent child(nullptr);
  child.SetName("frmHijo");
  (new rtl::TComponent(&child))->SetName("cdHijo");
  SetChildWindowFinder([&](const std::string& n) { return n == "frmHijo" ? &child : nullptr; });
  struct Case {
    std::string path;
    rtl::TComponent* expected;
  } cases[] = {
      {"frmServicio", &form},
      {"frmservicio.cdagentes", form.FindComponent("cdAgentes")},
      {"frmServicio.cdNada", nullptr},
      {"nadie", nullptr},
      {"nadie.cdAgentes", nullptr},
      {"frmHijo.cdHijo", child.FindComponent("cdHijo")},
  };
  for (const auto& c : cases) EXPECT_EQ(FindComponentByPath(c.path), c.expected) << c.path;
  // Clears the global hooks so other tests do not see them; after unregistering, the form cannot
  // be found.
  SetChildWindowFinder(nullptr);
  UnregisterGlobalComponent(&form);
  EXPECT_EQ(FindComponentByPath("frmServicio"), nullptr);
}

// The client id is owner name, dot, own name, or the name alone when there is no owner; queries
// are named the same way.
TEST(ComponentUtils, ClientIdOfADataSet) {
  rtl::TComponent dm(nullptr);
  dm.SetName("dmCache");
  // Owned by dm, which frees it.
  TXARClientDataSet* owned = new TXARClientDataSet(&dm);
  owned->SetName("cdAgentes");
  TXARClientDataSet alone(nullptr);
  alone.SetName("cdAgentes");
  TXARADOQuery query(&dm);
  query.SetName("qrAgentes");
  EXPECT_EQ(ClientIdOf(*owned), "dmCache.cdAgentes");
  EXPECT_EQ(ClientIdOf(alone), "cdAgentes");
  EXPECT_EQ(ClientIdOf(query), "dmCache.qrAgentes");
}

// Several threads apply changes to their own records through one provider.
// Every apply is pushed once, with its own records, and the pushes of one
// thread arrive in the order of its applies.
TEST_F(ProviderTest, ConcurrentAppliesStayConsistent) {
  constexpr int kThreads = 4, kApplies = 40;
  // Each thread gets its own key, 1000 plus its index, with A set to "0".
  for (int t = 0; t < kThreads; ++t) cache.AppendRecord({1000 + t, "0", "b", "c"});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 1; i <= kApplies; ++i) {
        auto client = std::make_unique<ds::TDataSet>();
        DefineTable(*client);
        client->CreateDataSet();
        // The row holds the previous value i-1 so it matches the cache when a thread's applies
        // land in order; the edit then sets A to i.
        client->AppendRecord({1000 + t, std::to_string(i - 1), "b", "c"});
        client->LogChanges = true;
        client->Edit();
        client->FieldByName("A")->SetAsString(std::to_string(i));
        client->Post();
        Variant delta = ds::PacketToVariant(ds::WriteDeltaPacket(*client));
        int e = 0;
        Variant owner;
        provider->ApplyUpdates(delta, 0, e, owner);
        EXPECT_EQ(e, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto p = Pushes();
  ASSERT_EQ(p.size(), static_cast<size_t>(kThreads * kApplies));
  std::vector<int> last(kThreads, 0);
  for (const Push& x : p) {
    ASSERT_EQ(x.data[2].ElementCount(), 1u);
    const Variant& rec = x.data[2][0];
    // rec[1][0] is the key, and rec[2][0][1] is the new value of the record's only change.
    int t = rec[1][0].AsInteger() - 1000;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    int value = rtl::StrToInt(rec[2][0][1].AsString());
    // A thread's values must step by one, 1 to 40, which shows its pushes arrive in order with
    // none lost or repeated.
    EXPECT_EQ(value, last[t] + 1);
    last[t] = value;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(CacheValue(1000 + t, "A"), std::to_string(kApplies));
}

}  // namespace
}  // namespace xar
