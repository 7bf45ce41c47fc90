/*
 * Implements the items, their collection and the set's operations. Add links each new item to the
 * owning list, so a later SetDataSet can ask for a removal notification, and Notification then
 * clears the item that watched the removed dataset. OpenAll, CloseAll and RefreshAll walk the
 * items in order, running each item's Before and After hooks around the dataset call.
 * ApplyRoundRobin and CommitAll either queue datasets on the apply thread or apply and commit them
 * directly. Only the thread object and its active flag are guarded by lock_.
 */
#include "corvane/framework/XARCDSList.h"

#include "corvane/framework/XAREventLogger.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"

namespace xar {

// ---------------------------------------------------------------------------
// Items

void TXARCDSListItem::SetDataSet(TXARCustomClientDataSet* Value) {
  DataSet = Value;
  watched_ = Value;
  // Only items created through TXARCDSListArray::Add have list_, so a standalone item, or a null
  // Value, registers no notification.
  if (list_ && Value) list_->FreeNotification(Value);
}

std::string TXARCDSListItem::DisplayName() const {
  return DataSet ? DataSet->Name() : std::string("TXARCDSListItem");
}

void TXARCDSListItem::Assign(const TXARCDSListItem& Source) {
  SetDataSet(Source.DataSet);
  IncludeInOpen = Source.IncludeInOpen;
  IncludeInClose = Source.IncludeInClose;
  IncludeInPost = Source.IncludeInPost;
  IncludeInCancel = Source.IncludeInCancel;
  IncludeInRefresh = Source.IncludeInRefresh;
  IncludeInAppend = Source.IncludeInAppend;
  SecondsBeforeClose = Source.SecondsBeforeClose;
  BeforeOpen = Source.BeforeOpen;
  AfterOpen = Source.AfterOpen;
  BeforeClose = Source.BeforeClose;
  AfterClose = Source.AfterClose;
  BeforeCancel = Source.BeforeCancel;
  AfterCancel = Source.AfterCancel;
  BeforePost = Source.BeforePost;
  AfterPost = Source.AfterPost;
  BeforeRefresh = Source.BeforeRefresh;
  AfterRefresh = Source.AfterRefresh;
}

TXARCDSListItem& TXARCDSListArray::Add() {
  items_.push_back(std::make_unique<TXARCDSListItem>());
  // The link must be set here, before the caller's SetDataSet, or the item would never be cleared
  // when its dataset is destroyed.
  items_.back()->list_ = owner_;
  return *items_.back();
}

TXARCDSListItem* TXARCDSListArray::GetItem(int Index) const {
  if (Index < 0 || Index >= Count())
    throw rtl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return items_[static_cast<size_t>(Index)].get();
}

TXARCDSListItem* TXARCDSListArray::FindByDataSetName(const std::string& Name) const {
  for (const auto& it : items_)
    if (it->DataSet && rtl::AnsiSameText(it->DataSet->Name(), Name)) return it.get();
  return nullptr;
}

void TXARCDSListArray::Assign(const TXARCDSListArray& Source) {
  // Without this guard, clearing items_ would destroy the source items before they were copied.
  if (&Source == this) return;
  items_.clear();
  for (const auto& it : Source.items_) {
    TXARCDSListItem& n = Add();
    n.Assign(*it);
    // The item's Assign leaves these four out, so the collection copy sets them itself; without
    // them the copies would fall back to round robin on, SecondsKeepOpen 0 and no Append hooks.
    n.IncludeInApplyUpdateRoundRobin = it->IncludeInApplyUpdateRoundRobin;
    n.SecondsKeepOpen = it->SecondsKeepOpen;
    n.BeforeAppend = it->BeforeAppend;
    n.AfterAppend = it->AfterAppend;
  }
}

// ---------------------------------------------------------------------------
// The set

TXARCDSList::TXARCDSList(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}

TXARCDSList::~TXARCDSList() {
  ClientDatasets.Clear();
  // Items are dropped first, and the apply thread is stopped only when it is active.
  rtl::RunCleanup("TXARCDSList: parar el hilo de aplicaci\xF3n", [this] {
    if (GetApplyThreadActive()) SetApplyThreadActive(false);
  });
}

void TXARCDSList::Loaded() { AfterLoaded(); }

void TXARCDSList::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // Insert notifications are ignored; only a removal can leave an item pointing at a dead dataset.
  if (Operation != rtl::opRemove) return;
  // the dataset is being destroyed: compare by the component it was watched as
  for (int i = 0; i < ClientDatasets.Count(); ++i) {
    TXARCDSListItem* it = ClientDatasets.GetItem(i);
    if (it->DataSet && it->watched_ == AComponent) {
      it->DataSet = nullptr;
      it->watched_ = nullptr;
      break;
    }
  }
}

void TXARCDSList::DoAfterApplyUpdates(ds::TDataSet* DataSet) {
  if (OnAfterApplyUpdates) OnAfterApplyUpdates(DataSet);
}

void TXARCDSList::DoBeforeApplyUpdates(ds::TDataSet* DataSet) {
  if (OnBeforeApplyUpdates) OnBeforeApplyUpdates(DataSet);
}

void TXARCDSList::DoListEvent(int Value) {
  if (ListEvent) ListEvent(this, Value);
}

void TXARCDSList::OpenAll() {
  for (int i = 0; i < ClientDatasets.Count(); ++i) {
    TXARCDSListItem& it = *ClientDatasets.GetItem(i);
    if (!it.DataSet || !it.IncludeInOpen) continue;
    try {
      if (it.BeforeOpen) it.BeforeOpen(&it);
      it.DataSet->Open();
      if (it.AfterOpen) it.AfterOpen(&it);
    } catch (const std::exception& e) {
      TXARLogFactory::Logger().Log(rtl::Format("Open All dset: %s error:%s", it.DataSet->Name(), std::string(e.what())),
                                   1);
      throw;
    }
  }
}

void TXARCDSList::CloseAll() {
  for (int i = 0; i < ClientDatasets.Count(); ++i) {
    TXARCDSListItem& it = *ClientDatasets.GetItem(i);
    // Inactive datasets are skipped, so the close hooks fire only for a real close; a throwing
    // Close propagates without being logged.
    if (!it.DataSet || !it.IncludeInClose || !it.DataSet->Active()) continue;
    if (it.BeforeClose) it.BeforeClose(&it);
    it.DataSet->Close();
    if (it.AfterClose) it.AfterClose(&it);
  }
}

void TXARCDSList::RefreshAll() {
  for (int i = 0; i < ClientDatasets.Count(); ++i) {
    TXARCDSListItem& it = *ClientDatasets.GetItem(i);
    if (!it.DataSet || !it.IncludeInRefresh || !it.DataSet->Active()) continue;
    if (it.BeforeRefresh) it.BeforeRefresh(&it);
    try {
      it.DataSet->Refresh();
    } catch (const std::exception& e) {
      // With no handler the error is skipped, and AfterRefresh still runs for that item.
      TXARCDSListErrorAction action = cleaSkip;
      if (OnRefreshAllError) OnRefreshAllError(this, it.DataSet, e, action);
      if (action == cleaRaise) throw;
    }
    if (it.AfterRefresh) it.AfterRefresh(&it);
  }
}

bool TXARCDSList::IdleApply() {
  ApplyRoundRobin();
  return true;
}

void TXARCDSList::FireAfterApply(TXARCustomClientDataSet* d, const rtl::Variant& ownerData) {
  if (!d->AfterApplyUpdates) return;
  // The copy is needed because the handler takes a modifiable Variant.
  rtl::Variant od = ownerData;
  d->AfterApplyUpdates(d, od);
}

void TXARCDSList::ApplyItem(TXARCDSListItem& it) {
  if (!it.IncludeInApplyUpdateRoundRobin || !it.DataSet) return;
  TXARCustomClientDataSet* d = it.DataSet;
  // Datasets whose client transaction is open are left to CommitAll; the apply events fire only
  // when there is work.
  const bool hasWork = d->ChangeCount() > 0 && !d->ClientTransactionOpen();
  if (hasWork) DoBeforeApplyUpdates(d);
  if (TXARApplyUThread* th = ApplyThread()) {
    // The thread is offered the dataset even without pending work; when it accepts,
    // AfterApplyUpdates gets owner data "D".
    if (th->addDataset(d)) {
      d->MergeChangeLog();
      FireAfterApply(d, rtl::Variant("D"));
    }
  } else if (hasWork) {
    int errors = d->AutoApplyUpdates();
    // For example, with Options = 2 (bit cdlCancelUpdateOnError), 3 errors and 1 remaining change,
    // the changes are cancelled.
    if (errors > 0 && d->ChangeCount() > 0 && (Options & (1 << cdlCancelUpdateOnError))) d->CancelUpdates();
  }
  if (hasWork) DoAfterApplyUpdates(d);
}

void TXARCDSList::ApplyRoundRobin() {
  // The pass runs from the saved position to the end and then leaves the position at Count. A pass
  // starting at 2 of 5 items covers 2, 3 and 4; the next call restarts at 0.
  if (RoundRobinPosition >= ClientDatasets.Count()) RoundRobinPosition = 0;
  while (RoundRobinPosition < ClientDatasets.Count()) {
    ApplyItem(*ClientDatasets.GetItem(RoundRobinPosition));
    ++RoundRobinPosition;
  }
  // The thread is woken once per pass, not once per dataset.
  WakeApplyThread();
}

void TXARCDSList::CommitAll() {
  // Clearing UpdatesActive turns CommitAll into a no-op.
  if (!UpdatesActive) return;
  for (int i = 0; i < ClientDatasets.Count(); ++i) {
    TXARCDSListItem& it = *ClientDatasets.GetItem(i);
    TXARCustomClientDataSet* d = it.DataSet;
    if (!d || !d->Active() || d->ChangeCount() <= 0 || !d->ClientTransactionOpen()) continue;
    DoBeforeApplyUpdates(d);
    if (TXARApplyUThread* th = ApplyThread()) {
      if (th->addDataset(d)) {
        d->MergeChangeLog();
        // On the thread path the change log is merged before CommitTransaction(true); the direct
        // path calls CommitTransaction(false).
        d->CommitTransaction(true);
        FireAfterApply(d, rtl::Variant());
      }
    } else {
      d->CommitTransaction(false);
    }
    DoAfterApplyUpdates(d);
  }
  WakeApplyThread();
}

void TXARCDSList::QueueDataSet(TXARCustomClientDataSet* DataSet) {
  TXARApplyUThread* th = ApplyThread();
  if (!th || !DataSet) return;
  if (th->addDataset(DataSet)) {
    DataSet->MergeChangeLog();
    FireAfterApply(DataSet, rtl::Variant("X"));
  }
  // The thread is woken even when addDataset refuses the dataset.
  th->Wake();
}

void TXARCDSList::SetApplyThreadActive(bool Value) {
  {
    rtl::TMutexLock g(lock_);
    // Setting the flag to its current value does nothing; a flag that disagrees with the thread
    // object raises kTextThreadExists or kTextThreadMissing.
    if (Value == applyThreadActive_) return;
    if (Value) {
      if (applyThread_) throw rtl::Exception(kTextThreadExists);
      applyThread_ = std::make_unique<TXARApplyUThread>();
      applyThread_->Start();
      applyThreadActive_ = true;
      return;
    }
    if (!applyThread_) throw rtl::Exception(kTextThreadMissing);
    applyThread_->Stop();
    // Stop and WaitFor run with lock_ held, so ApplyThread callers block until the thread has
    // ended.
    applyThread_->WaitFor();
    applyThread_.reset();
    applyThreadActive_ = false;
  }
}

bool TXARCDSList::GetApplyThreadActive() const {
  rtl::TMutexLock g(lock_);
  return applyThreadActive_;
}

TXARApplyUThread* TXARCDSList::ApplyThread() const {
  rtl::TMutexLock g(lock_);
  return applyThreadActive_ ? applyThread_.get() : nullptr;
}

void TXARCDSList::WakeApplyThread() {
  if (TXARApplyUThread* th = ApplyThread()) th->Wake();
}

}  // namespace xar
