// Dataset sets over in-memory sources: round-robin position, direct and
// threaded applies, commits, queueing, the thread switch and item copies.
#include "corvane/framework/XARCDSList.h"

#include <gtest/gtest.h>

#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/XARProvider.h"
#include "platform/dataset/Provider.h"

namespace xar {
namespace {

using rtl::Variant;

// One cache: a source table in memory, its provider and a client dataset, all
// owned by the module component.
struct Cache {
  // Builds one cache. The source table gets a required integer id and a text field of up to 20
  // characters. The provider resolves to that table and finds rows by key only. The client dataset
  // reaches the provider by name through the local app server.
  Cache(rtl::TComponent* dm, const std::string& name) {
    src.Name = "src" + name;
    src.FieldDefs.Add("id", ds::ftInteger, 0, true);
    src.FieldDefs.Add("txt", ds::ftString, 20);
    src.CreateDataSet();
    // Marking id as the key is what lets upWhereKeyOnly locate each row by id alone when changes
    // are resolved.
    src.FieldByName("id")->ProviderFlags |= ds::pfInKey;
    pr = new TXARProvider(dm);
    pr->SetName("pr" + name);
    pr->DataSet = &src;
    pr->ResolveToDataSet = true;
    pr->UpdateMode = ds::upWhereKeyOnly;
    srv.AddProvider(pr);
    cd = new TXARClientDataSet(dm);
    cd->SetName("cd" + name);
    cd->ProviderName = pr->Name();
    cd->AppServer = &srv;
    // Records the owner data each apply receives, or "<unassigned>" when it is empty, so tests can
    // check what the set passed in.
    cd->AfterApplyUpdates = [this](ds::TClientDataSet*, Variant& od) { afterApply.push_back(od.IsEmpty() ? "<unassigned>" : od.AsString()); };
  }
  void Insert(int id) {
    cd->Append();
    cd->FieldByName("id")->SetAsInteger(id);
    cd->FieldByName("txt")->SetAsString("t" + std::to_string(id));
    cd->Post();
  }
  // The provider and the client dataset are owned by the module component, not by the cache, so
  // the cache only holds pointers to them.
  ds::TDataSet src;
  TXARProvider* pr;
  TXARClientDataSet* cd;
  ds::TLocalAppServer srv;
  std::vector<std::string> afterApply;
};

class DataSetSet : public ::testing::Test {
 protected:
  void SetUp() override {
    dm_ = std::make_unique<rtl::TComponent>(nullptr);
    list_ = new TXARCDSList(dm_.get());
    for (const char* n : {"Uno", "Dos", "Tres"}) {
      caches_.push_back(std::make_unique<Cache>(dm_.get(), n));
      // no apply at each post: the set applies
      TXARClientDataSet* cd = caches_.back()->cd;
      // Only the lowest option bit is cleared, which leaves every other option as it was.
      cd->SetXAROptions(static_cast<TXARClientDatasetOptions>(cd->XAROptions() & ~1u));
      // Items are added in the order Uno, Dos, Tres, so an item's index matches its index in
      // caches_.
      list_->ClientDatasets.Add().SetDataSet(caches_.back()->cd);
    }
    list_->OnBeforeApplyUpdates = [this](ds::TDataSet* d) { events_.push_back("before " + d->Name); };
    list_->OnAfterApplyUpdates = [this](ds::TDataSet* d) { events_.push_back("after " + d->Name); };
    list_->OpenAll();
  }
  void TearDown() override {
    if (list_->GetApplyThreadActive()) list_->SetApplyThreadActive(false);
    // The module component is freed first, so the datasets and providers it owns go away while
    // their source tables and servers still exist.
    dm_.reset();
    caches_.clear();
  }
  std::unique_ptr<rtl::TComponent> dm_;
  TXARCDSList* list_ = nullptr;
  std::vector<std::unique_ptr<Cache>> caches_;
  std::vector<std::string> events_;
};

// With nothing to apply, a pass still steps over all three items and leaves the position at 3, the
// item count. After one insert, only cdUno fires its events, because the other two have no
// changes.
TEST_F(DataSetSet, IdleApplyWithoutChangesFiresNothingAndWrapsAround) {
  EXPECT_TRUE(list_->IdleApply());
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(list_->RoundRobinPosition, 3);
  caches_[0]->Insert(1);
  list_->IdleApply();  // starts again from 0
  const std::vector<std::string> expected = {"before cdUno", "after cdUno"};
  EXPECT_EQ(events_, expected);
  EXPECT_EQ(caches_[0]->src.RecordCount(), 1);
  EXPECT_EQ(caches_[0]->cd->ChangeCount(), 0);
}

// With the thread on, IdleApply empties the client's change log at once. It applies both inserts
// as one call with owner data "D". The two rows are in the source only once the thread is stopped.
TEST_F(DataSetSet, ThreadedApplyQueuesMergesAndAppliesAtStop) {
  list_->SetApplyThreadActive(true);
  list_->SetApplyThreadActive(true);  // a second time does nothing
  ASSERT_NE(list_->ApplyThread(), nullptr);
  caches_[1]->Insert(7);
  caches_[1]->Insert(8);
  list_->IdleApply();
  EXPECT_EQ(caches_[1]->cd->ChangeCount(), 0);
  EXPECT_EQ(caches_[1]->afterApply, std::vector<std::string>{"D"});
  const std::vector<std::string> expected = {"before cdDos", "after cdDos"};
  EXPECT_EQ(events_, expected);
  list_->SetApplyThreadActive(false);  // drains
  EXPECT_EQ(caches_[1]->src.RecordCount(), 2);
  EXPECT_EQ(caches_[1]->cd->DeltaCount(), 0);
}

// Without the thread, QueueDataSet leaves the change in the log and the source empty. With the
// thread, the change is applied with owner data "X". Neither case fires the set's before or after
// events.
TEST_F(DataSetSet, QueueDataSetNeedsTheThread) {
  struct Case {
    bool threadOn;
    int changesAfter;
    std::vector<std::string> afterApply;
    int applied;
  };
  // the second call also carries the record the first one left in the change log
  const std::vector<Case> cases = {{false, 1, {}, 0}, {true, 0, {"X"}, 2}};
  for (const auto& c : cases) {
    Cache& k = *caches_[2];
    k.afterApply.clear();
    k.Insert(c.threadOn ? 21 : 20);
    if (c.threadOn) list_->SetApplyThreadActive(true);
    list_->QueueDataSet(k.cd);
    EXPECT_EQ(k.cd->ChangeCount(), c.changesAfter) << c.threadOn;
    EXPECT_EQ(k.afterApply, c.afterApply) << c.threadOn;
    if (c.threadOn) list_->SetApplyThreadActive(false);
    EXPECT_EQ(k.src.RecordCount(), c.applied) << c.threadOn;
  }
  EXPECT_TRUE(events_.empty());
}

TEST_F(DataSetSet, SwitchingTheThreadOffWhenItNeverRanDoesNothing) {
  EXPECT_NO_THROW(list_->SetApplyThreadActive(false));
  EXPECT_FALSE(list_->GetApplyThreadActive());
  EXPECT_EQ(list_->ApplyThread(), nullptr);
}

// Assign copies DataSet, IncludeInRefresh and SecondsBeforeClose. It does not copy
// IncludeInApplyUpdateRoundRobin or SecondsKeepOpen, so b keeps true and 0. The name lookup
// ignores case. It returns item 0 even though b now points to the same dataset, and it returns
// null for an unknown name.
TEST_F(DataSetSet, AssigningAnItemLeavesTheRoundRobinFlag) {
  TXARCDSListItem& a = *list_->ClientDatasets.GetItem(0);
  a.IncludeInApplyUpdateRoundRobin = false;
  a.IncludeInRefresh = true;
  a.SecondsKeepOpen = 9;
  a.SecondsBeforeClose = 4;
  TXARCDSListItem& b = *list_->ClientDatasets.GetItem(1);
  b.Assign(a);
  EXPECT_EQ(b.DataSet, a.DataSet);
  EXPECT_TRUE(b.IncludeInRefresh);
  EXPECT_EQ(b.SecondsBeforeClose, 4);
  EXPECT_TRUE(b.IncludeInApplyUpdateRoundRobin);
  EXPECT_EQ(b.SecondsKeepOpen, 0);
  EXPECT_EQ(list_->ClientDatasets.FindByDataSetName("CDUNO"), &a);
  EXPECT_EQ(list_->ClientDatasets.FindByDataSetName("cdNada"), nullptr);
}

// Freeing a dataset clears its item's pointer. The item's display name then falls back to the
// class name, and an idle pass skips the empty item and still succeeds.
TEST_F(DataSetSet, AFreedDatasetLeavesItsItem) {
  TXARClientDataSet* dos = caches_[1]->cd;
  delete dos;
  EXPECT_EQ(list_->ClientDatasets.GetItem(1)->DataSet, nullptr);
  EXPECT_EQ(list_->ClientDatasets.GetItem(1)->DisplayName(), "TXARCDSListItem");
  EXPECT_TRUE(list_->IdleApply());
}

}  // namespace
}  // namespace xar

namespace xar {
namespace {

// Under cleaSkip, all three AfterRefresh handlers run, cdDos included, despite its failure. Under
// cleaRaise, the exception escapes after cdUno. In both cases the error handler is called once,
// with the dataset and the message.
TEST_F(DataSetSet, RefreshAllLeavesTheFailureToItsHandler) {
  struct Case {
    TXARCDSListErrorAction action;
    bool raises;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {cleaSkip, false, {"cdUno", "cdDos", "cdTres"}},
      {cleaRaise, true, {"cdUno"}},
  };
  for (const auto& c : cases) {
    // These lists are fresh for each case, and the handlers capture them by reference, so one
    // case's entries never leak into the next.
    std::vector<std::string> after, failed;
    for (int i = 0; i < 3; ++i) {
      TXARCDSListItem& it = *list_->ClientDatasets.GetItem(i);
      it.IncludeInRefresh = true;
      it.AfterRefresh = [&after](TXARCDSListItem* s) { after.push_back(s->DisplayName()); };
    }
    caches_[1]->cd->BeforeRefresh = [](ds::TDataSet*) { throw rtl::Exception("sin servidor"); };
    list_->OnRefreshAllError = [&](rtl::TObject*, ds::TClientDataSet* d, const std::exception& e,
                                   TXARCDSListErrorAction& a) {
      failed.push_back(d->Name + ": " + e.what());
      a = c.action;
    };
    if (c.raises) EXPECT_THROW(list_->RefreshAll(), rtl::Exception);
    else EXPECT_NO_THROW(list_->RefreshAll());
    EXPECT_EQ(after, c.after);
    EXPECT_EQ(failed, std::vector<std::string>{"cdDos: sin servidor"});
  }
}

// Only cdUno, which has an open client transaction, is applied and committed. cdTres's insert
// stays unapplied. Once UpdatesActive is false, CommitAll applies nothing, even with a transaction
// open.
TEST_F(DataSetSet, CommitAllAppliesOnlyDatasetsWithAnOpenTransaction) {
  Cache& k = *caches_[0];
  k.cd->BeginTransaction(1, 0);
  k.Insert(5);
  caches_[2]->Insert(6);  // no transaction: left to the round robin
  list_->CommitAll();
  EXPECT_EQ(k.src.RecordCount(), 1);
  EXPECT_FALSE(k.cd->ClientTransactionOpen());
  EXPECT_EQ(caches_[2]->src.RecordCount(), 0);
  const std::vector<std::string> expected = {"before cdUno", "after cdUno"};
  EXPECT_EQ(events_, expected);
  list_->UpdatesActive = false;
  k.cd->BeginTransaction(1, 0);
  k.Insert(7);
  list_->CommitAll();  // nothing while updates are off
  EXPECT_EQ(k.src.RecordCount(), 1);
}

}  // namespace
}  // namespace xar
