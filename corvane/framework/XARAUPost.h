// Deferred apply: a thread that applies datasets' changes later, through
// their providers, so that the caller's thread goes on at once.
//
// The caller (the service thread) queues a private copy of a dataset's delta
// (addDataset) or a command for a provider (addTask), merges the dataset's
// change log itself and wakes the thread. The thread runs the items in the
// order they were queued. Stop makes the thread drain everything queued
// before it ends; nothing can be queued after Stop.
//
// While it runs an item the thread uses database connections of its own in
// place of the ones its providers' queries share with the service thread
// (db::TThreadConnections), so its transactions never enclose the service
// thread's statements.
//
// Thread safety: addDataset, addTask, Wake, Stop and Refused may be called
// from any thread; Start, WaitFor and the destructor from the owner's.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/Variant.h"

namespace xar {

// What the deferred apply needs of a client dataset beyond the engine's: the
// truncation mark and the count of its deltas still queued. The framework's
// client dataset implements it; IncDeltaCount and DecDeltaCount are atomic.
class IXARDeferredDataSet {
 public:
  virtual ~IXARDeferredDataSet() = default;
  virtual bool TruncatePending() const = 0;
  virtual void SetTruncatePending(bool Value) = 0;
  virtual void IncDeltaCount() = 0;
  virtual void DecDeltaCount() = 0;
};

// The provider named by the dataset's ProviderName among the components of
// the dataset's owner; nullptr when there is none.
ds::TCustomProvider* FindDataSetProvider(ds::TClientDataSet* DataSet);

// A unit of queued work.
class TXARLazyItem {
 public:
  explicit TXARLazyItem(ds::TCustomProvider* AProvider) : Provider(AProvider) {}
  virtual ~TXARLazyItem() = default;
  virtual void Run() = 0;
  ds::TCustomProvider* Provider;
  bool Done = false;
};

// A delta that the database refused in part or whole: kept for recovery.
struct TXARRefusedDelta {
  std::string ProviderName;
  rtl::Variant Delta;   // the delta as it was queued
  rtl::Variant Result;  // the provider's result packet (Unassigned after an exception)
  int ErrorCount = 0;   // records refused; -1 when the apply raised
  std::string Message;  // the first error text
};

class TXARApplyUThread;

class TXARLazyDelta : public TXARLazyItem {
 public:
  // Copies the dataset's current delta (on the caller's thread), after its
  // BeforeApplyUpdates: the owner data that event gives goes with the copy
  // to the provider's apply, as a direct apply's would.
  TXARLazyDelta(ds::TClientDataSet* ADataSet, ds::TCustomProvider* AProvider, TXARApplyUThread* AThread);
  ~TXARLazyDelta() override;
  // Applies the copy with MaxErrors -1; refused records are logged and kept
  // on the thread; the dataset's delta count goes down in every case.
  void Run() override;
  rtl::Variant DeltaCopy;
  rtl::Variant OwnerData;
  ds::TClientDataSet* DataSet;
  bool Released = false;

 private:
  TXARApplyUThread* thread_;
};

class TXARLazyCommand : public TXARLazyItem {
 public:
  TXARLazyCommand(std::string ACommandText, ds::TCustomProvider* AProvider)
      : TXARLazyItem(AProvider), CommandText(std::move(ACommandText)) {}
  void Run() override;
  std::string CommandText;
};

class TXARApplyUThread {
 public:
  // Created suspended: Start runs the thread.
  TXARApplyUThread();
  // Stops and waits for a running thread; items still queued are not run.
  ~TXARApplyUThread();
  TXARApplyUThread(const TXARApplyUThread&) = delete;
  TXARApplyUThread& operator=(const TXARApplyUThread&) = delete;

  void Start();
  // Waits until the thread has ended (after Stop).
  void WaitFor();

  // Queues "delete from [TABLENAME]" when the dataset's truncation is
  // pending, then a copy of its delta when it has changes. True when a delta
  // was queued. A dataset whose provider cannot be found, or a call after
  // Stop, queues nothing and answers False (the changes stay in the dataset).
  bool addDataset(ds::TClientDataSet* DataSet);
  // Queues a command; False for an empty text, a missing provider or after Stop.
  bool addTask(const std::string& CommandText, ds::TCustomProvider* Provider);
  // Wakes the thread; a wake-up during a drain is not lost.
  void Wake();
  // Marks the thread terminated and wakes it; it drains and ends.
  void Stop();
  bool Terminated() const;

  // Items waiting to run.
  std::size_t PendingCount() const;
  // Deltas the database refused, in the order they ran.
  std::vector<TXARRefusedDelta> Refused() const;

  // Optional; called on the thread.
  std::function<void(TXARApplyUThread* Sender)> OnBeforeDrain, OnAfterDrain;
  std::function<void(TXARApplyUThread* Sender, const std::exception& E)> OnError;

  // Milliseconds the thread waits before it looks at the queue on its own.
  int WaitMs = 5000;

 private:
  friend class TXARLazyDelta;
  void Execute();
  void Drain();
  bool Queue(std::unique_ptr<TXARLazyItem> item);
  void KeepRefused(TXARRefusedDelta r);
  void ReportError(const std::exception& e);

  mutable rtl::TMutex lock_;
  rtl::TCondVar wake_;  // with lock_
  std::deque<std::unique_ptr<TXARLazyItem>> items_ GUARDED_BY(lock_);
  bool woken_ GUARDED_BY(lock_) = false;
  bool terminated_ GUARDED_BY(lock_) = false;
  std::vector<TXARRefusedDelta> refused_ GUARDED_BY(lock_);
  std::thread thread_;
};

}  // namespace xar
