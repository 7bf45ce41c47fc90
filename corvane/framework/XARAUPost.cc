/*
 * Runs deferred applies: callers queue copies of client datasets' deltas and provider commands,
 * and one worker thread runs them in queue order. addDataset and addTask push items onto a deque
 * under lock_, while Wake and Stop set flags and signal the condition variable. Execute waits up
 * to WaitMs, then drains the queue outside the lock, and after Stop it drains once more before it
 * ends. Each delta item applies its copy through the provider, stores a refused result in the
 * thread's refused_ list, and lowers the dataset's queued-delta count that addDataset raised.
 */
#include "corvane/framework/XARAUPost.h"

#include <pthread.h>

#include <chrono>

#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/XAREventLogger.h"
#include "platform/dataset/DataPacket.h"
#include "platform/db/ThreadConnections.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Format.h"

namespace xar {

namespace {

// Severity codes passed to the process logger.
constexpr int kError = 1;
constexpr int kInfo = 4;

void Log(const std::string& text, int severity) { TXARLogFactory::Logger().Log(text, severity); }

// The framework's client dataset, or any dataset that offers the same marks.
class DeferredMarks {
 public:
  // The framework class is tried before the interface. With neither, every mark reads false and
  // every change does nothing.
  explicit DeferredMarks(ds::TClientDataSet* d)
      : x_(dynamic_cast<TXARCustomClientDataSet*>(d)), i_(dynamic_cast<IXARDeferredDataSet*>(d)) {}
  bool TruncatePending() const { return x_ ? x_->TruncatePending : i_ && i_->TruncatePending(); }
  void ClearTruncatePending() {
    if (x_) x_->TruncatePending = false;
    else if (i_) i_->SetTruncatePending(false);
  }
  void Inc() {
    if (x_) x_->IncDeltaCount();
    else if (i_) i_->IncDeltaCount();
  }
  void Dec() {
    if (x_) x_->DecDeltaCount();
    else if (i_) i_->DecDeltaCount();
  }

 private:
  TXARCustomClientDataSet* x_;
  IXARDeferredDataSet* i_;
};

// The first error text of a result packet.
std::string FirstError(const rtl::Variant& result) {
  // An unreadable result is logged and gives an empty message, so a bad packet never stops the
  // item from being kept as refused.
  try {
    ds::TDataPacket pk = ds::ReadDataPacket(ds::VariantToPacket(result));
    // Only the first failed record's text is returned; errorCount still counts all of them.
    for (const auto& r : pk.results)
      if (r.failed) return r.errorMessage;
  } catch (const std::exception& e) {
    Log(std::string("LazyD Error: resultado ilegible: ") + e.what(), kError);
  }
  return "";
}

}  // namespace

ds::TCustomProvider* FindDataSetProvider(ds::TClientDataSet* DataSet) {
  auto* c = dynamic_cast<rtl::TComponent*>(DataSet);
  // A dataset that is not a component, has no owner or names no provider gets nullptr without any
  // search.
  if (!c || !c->Owner() || DataSet->ProviderName.empty()) return nullptr;
  // A component with that name that is not a provider also gives nullptr.
  return dynamic_cast<ds::TCustomProvider*>(c->Owner()->FindComponent(DataSet->ProviderName));
}

// ---------------------------------------------------------------------------
// Items

TXARLazyDelta::TXARLazyDelta(ds::TClientDataSet* ADataSet, ds::TCustomProvider* AProvider, TXARApplyUThread* AThread)
    : TXARLazyItem(AProvider), DataSet(ADataSet), thread_(AThread) {
  // BeforeApplyUpdates runs here on the caller's thread at queue time, not later when Run applies
  // the delta.
  if (ADataSet->BeforeApplyUpdates) ADataSet->BeforeApplyUpdates(ADataSet, OwnerData);
  // The delta is taken when the item is queued; edits made to the dataset afterwards belong to
  // later items.
  DeltaCopy = ds::PacketToVariant(ADataSet->Delta());
}

TXARLazyDelta::~TXARLazyDelta() {
  // Run clears the copy and sets Released itself, so this branch only clears a copy that was never
  // run.
  if (!Released) DeltaCopy.Clear();
}

void TXARLazyDelta::Run() {
  TXARRefusedDelta refused;
  try {
    rtl::Variant copy = DeltaCopy;
    int errorCount = 0;
    // -1 goes in as MaxErrors; errorCount comes back holding the number of records the provider
    // refused.
    rtl::Variant result = Provider->ApplyUpdates(copy, -1, errorCount, OwnerData);
    if (errorCount > 0) {
      refused.ErrorCount = errorCount;
      refused.Result = result;
      refused.Message = FirstError(result);
      Log(rtl::Format("LazyD Error: %d registros rechazados por %s: %s", errorCount, Provider->Name,
                      refused.Message),
          kError);
    }
  } catch (const std::exception& e) {
    // -1 marks an apply that raised, as distinct from a count of refused records; Result stays
    // unassigned.
    refused.ErrorCount = -1;
    refused.Message = e.what();
    Log(rtl::Format("LazyD Error: %s", std::string(e.what())), kError);
  }
  // Both refused records and a raised apply leave ErrorCount nonzero, so both are kept with the
  // queued DeltaCopy.
  if (refused.ErrorCount != 0) {
    refused.ProviderName = Provider->Name;
    refused.Delta = DeltaCopy;
    thread_->KeepRefused(std::move(refused));
  }
  DeltaCopy.Clear();
  Released = true;
  try {
    // Dec runs whether or not the apply worked, balancing the Inc done in addDataset; a failure
    // here is only logged.
    DeferredMarks(DataSet).Dec();
  } catch (const std::exception& e) {
    Log(rtl::Format("LazyD Error: %s", std::string(e.what())), kError);
  }
}

void TXARLazyCommand::Run() {
  rtl::Variant params, ownerData;
  // Params and owner data are empty variants. An exception here leaves Run before Done is set and
  // reaches ReportError through Drain.
  Provider->Execute(CommandText, params, ownerData);
  Log(" Ejecutamos " + CommandText + " en " + Provider->Name, kInfo);
  Done = true;
}

// ---------------------------------------------------------------------------
// The thread

TXARApplyUThread::TXARApplyUThread() = default;

TXARApplyUThread::~TXARApplyUThread() {
  // Only a started thread is stopped and joined, and joining ends it before the members it reads
  // are destroyed.
  if (thread_.joinable()) {
    Stop();
    thread_.join();
  }
}

void TXARApplyUThread::Start() {
  // A second Start on a running thread does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TXARApplyUThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

bool TXARApplyUThread::Queue(std::unique_ptr<TXARLazyItem> item) {
  rtl::TMutexLock g(lock_);
  // After Stop the item is refused, and it is destroyed when the parameter goes out of scope.
  if (terminated_) return false;
  items_.push_back(std::move(item));
  return true;
}

bool TXARApplyUThread::addDataset(ds::TClientDataSet* DataSet) {
  try {
    // This early check only serves the log message; Queue checks again under the lock, since Stop
    // may come in between.
    if (Terminated()) {
      Log("Excepcion en addDataset con texto El thread de aplicaci\xF3n de updates est\xE1 detenido", kError);
      return false;
    }
    ds::TCustomProvider* provider = FindDataSetProvider(DataSet);
    if (!provider) {
      // refused at once: the changes stay in the dataset's change log
      Log("Excepcion en addDataset con texto No se encontr\xF3 el provider " + DataSet->ProviderName + " de " +
              DataSet->Name,
          kError);
      return false;
    }
    DeferredMarks marks(DataSet);
    if (marks.TruncatePending()) {
      // The truncate command goes ahead of the delta so it runs first, and the mark is cleared
      // only once the command was queued.
      if (!Queue(std::make_unique<TXARLazyCommand>("delete from [TABLENAME]", provider))) return false;
      marks.ClearTruncatePending();
    }
    // With no changes, only the truncate (if any) was queued, and the answer is false.
    if (DataSet->ChangeCount() <= 0) return false;
    auto item = std::make_unique<TXARLazyDelta>(DataSet, provider, this);
    // Inc comes before Queue so the count is already raised by the time the thread can run the
    // item and Dec it; a refused Queue undoes it.
    marks.Inc();
    if (!Queue(std::move(item))) {
      marks.Dec();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Excepcion en addDataset con texto ") + e.what(), kError);
    return false;
  }
}

bool TXARApplyUThread::addTask(const std::string& CommandText, ds::TCustomProvider* Provider) {
  // An empty text is refused without a log entry.
  if (CommandText.empty()) return false;
  try {
    if (!Provider) {
      Log("Excepcion en addTask con texto No hay provider para " + CommandText, kError);
      return false;
    }
    return Queue(std::make_unique<TXARLazyCommand>(CommandText, Provider));
  } catch (const std::exception& e) {
    Log(std::string("Excepcion en addTask con texto ") + e.what(), kError);
    return false;
  }
}

void TXARApplyUThread::Wake() {
  {
    rtl::TMutexLock g(lock_);
    // The flag is set under the lock, so a wake sent while the thread drains is seen at its next
    // wait instead of being lost.
    woken_ = true;
  }
  wake_.NotifyOne();
}

void TXARApplyUThread::Stop() {
  {
    rtl::TMutexLock g(lock_);
    terminated_ = true;
    // woken_ is set as well so the wait predicate returns at once.
    woken_ = true;
  }
  wake_.NotifyOne();
}

bool TXARApplyUThread::Terminated() const {
  rtl::TMutexLock g(lock_);
  return terminated_;
}

std::size_t TXARApplyUThread::PendingCount() const {
  rtl::TMutexLock g(lock_);
  return items_.size();
}

std::vector<TXARRefusedDelta> TXARApplyUThread::Refused() const {
  rtl::TMutexLock g(lock_);
  // A copy is returned, so the caller reads it without holding the lock.
  return refused_;
}

void TXARApplyUThread::KeepRefused(TXARRefusedDelta r) {
  rtl::TMutexLock g(lock_);
  refused_.push_back(std::move(r));
}

void TXARApplyUThread::ReportError(const std::exception& e) {
  // Only one of the two happens: a set OnError replaces the log entry.
  if (OnError) OnError(this, e);
  else Log(rtl::Format("Error en thread AU %s", std::string(e.what())), kError);
}

void TXARApplyUThread::Drain() {
  for (;;) {
    std::unique_ptr<TXARLazyItem> item;
    {
      // One item is taken at a time under the lock and run outside it, so callers can keep
      // queueing, and items added during the drain run in the same drain.
      rtl::TMutexLock g(lock_);
      if (items_.empty()) return;
      item = std::move(items_.front());
      items_.pop_front();
    }
    try {
      item->Run();
    } catch (const std::exception& e) {
      // An item's exception is reported and the drain moves on; the item is destroyed at the end
      // of each pass.
      ReportError(e);
    }
  }
}

void TXARApplyUThread::Execute() {
  // thread names hold 15 characters
  pthread_setname_np(pthread_self(), std::string("TXARApplyUThread").substr(0, 15).c_str());
  try {
    // It lives for the whole thread body, so every item runs with the thread's own connections.
    db::TThreadConnections own;
    Log("Iniciando Execute del Thread de aplicaci\xF3n de updates", kInfo);
    for (;;) {
      {
        rtl::TMutexLock g(lock_);
        // Returns when woken, when items are waiting, or after WaitMs; after a timeout with an
        // empty queue the drain callbacks still fire around an empty drain.
        wake_.WaitFor(lock_, std::chrono::milliseconds(WaitMs),
                      [this]() REQUIRES(lock_) { return woken_ || !items_.empty(); });
        woken_ = false;
        // terminated_ is checked only after the wait, so Stop's wake ends the loop, and the drain
        // below still runs the items left in the queue.
        if (terminated_) break;
      }
      if (OnBeforeDrain) OnBeforeDrain(this);
      Drain();
      if (OnAfterDrain) OnAfterDrain(this);
    }
    Log("Terminando Execute del Thread de aplicaci\xF3n de updates", kInfo);
    // This final drain runs what was queued before Stop; Queue refuses anything new by now.
    if (OnBeforeDrain) OnBeforeDrain(this);
    Drain();
    if (OnAfterDrain) OnAfterDrain(this);
  } catch (const std::exception& e) {
    // An exception outside an item, such as one from a drain callback, ends the thread after it is
    // reported.
    ReportError(e);
  }
}

}  // namespace xar
