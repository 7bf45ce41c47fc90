// TXARProvider: the data service's provider. On top of the dataset provider
// it collects one refresh record per applied change and pushes them to the
// application server after the apply; notifies the other clients after
// commands, commits, server refreshes and truncations; enters a failure state
// after the first failed apply (deltas and commands then go to events); serves
// records incrementally (a resume position carried in OwnerData) and by key
// ("GetRecords" data requests); searches keys on the server; puts the table
// name in place of "[TABLENAME]" in commands; keeps client transactions on a
// cache dataset; and empties a cache dataset.
//
// Thread safety: Lock() serialises applies, commands, transactions, server
// refreshes and truncations; refresh records are pushed while it is held.
// Fetches, key searches and data requests take no lock: they run on the
// service thread, and a caller that may meet applies from other threads on
// the same dataset holds Lock() around them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/VarRefreshStream.h"
#include "platform/dataset/Provider.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace xar {

class TXARAppServer;

enum TXARProviderOption : std::uint8_t {
  mpoIncFetchData = 1,           // incremental fetch
  mpoUseTransaction = 2,         // declared; the provider does not act on it
  mpoDisableControlsOnOpen = 4,  // the dataset's controls are disabled while records are gathered
};
using TXARProviderOptions = std::uint8_t;

// What a cache dataset offers its provider: client transactions and
// truncation. The framework's client dataset implements it.
class IXARCacheDataSet {
 public:
  virtual ~IXARCacheDataSet() = default;
  virtual void BeginTransaction(int Mode, int TimeOutMs) = 0;
  virtual void CommitTransaction(bool OnlyIfAutoApplyWasOn) = 0;
  // The next deferred apply first empties the table.
  virtual void SetTruncatePending(bool Value) = 0;
  // Around the resolving of one delta: what each post would set off waits
  // for its end, and runs then only when Run is set.
  virtual void HoldPostChecks() {}
  virtual void EndHoldPostChecks(bool /*Run*/) {}
};

// Errors that the provider raises itself (missing key fields, a resume
// record that is gone, a key count that does not match).
class EXARProviderError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

class TXARProvider : public rtl::TComponent, public ds::TDataSetProvider {
 public:
  explicit TXARProvider(rtl::TComponent* AOwner);
  ~TXARProvider() override;

  // The component's name is the provider's name.
  using rtl::TComponent::Name;
  void SetName(const std::string& NewName) override;

  // Key fields (";"-separated) that identify a record in refresh records;
  // empty: the dataset's key fields.
  std::string RefreshKeyFieldNames;
  // Receives refresh notices; nil: no notices and no refresh collection.
  // Observed; forgotten when the application server is destroyed.
  TXARAppServer* AppServer() const { return appServer_; }
  void SetAppServer(TXARAppServer* Value);
  TXARProviderOptions XAROptions = 0;

  using TApplyFailedEvent =
      std::function<void(TXARProvider* Sender, const rtl::Variant& Delta, const rtl::Exception& E)>;
  using TExecuteFailedEvent =
      std::function<void(TXARProvider* Sender, const std::string& CommandText, const rtl::Exception& E)>;
  void SetOnApplyFailed(TApplyFailedEvent Event) { OnApplyFailed = std::move(Event); }
  void SetOnExecuteFailed(TExecuteFailedEvent Event) { OnExecuteFailed = std::move(Event); }
  TApplyFailedEvent OnApplyFailed;
  TExecuteFailedEvent OnExecuteFailed;
  // The journal of acknowledged changes: OnJournalAppend writes the delta an
  // apply kept (called under Lock()) and answers its ticket; OnJournalWait
  // returns once that ticket is on disk (called with Lock() released, before
  // the apply returns, so that its reply leaves after it).
  std::function<std::uint64_t(TXARProvider* Sender, const std::string& Delta)> OnJournalAppend;
  std::function<void(std::uint64_t Ticket)> OnJournalWait;

  // Passed to the cache dataset's commit.
  bool CommitFlag = true;

  // Keeps the AfterUpdateRecord handler set so far and puts the provider's own
  // step in its place (once; the first apply does it when nobody did).
  virtual void InitAfterLoad();
  // The current record's values of the incremental-fetch key fields.
  virtual void GetKeyValues(rtl::Variant& Values);
  virtual void DoAfterUpdateRecord(ds::TCustomProvider* Sender, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                                   ds::TUpdateKind UpdateKind);
  // NotifyMode := 1.
  virtual void EnableRefreshNotify();
  // tefAskIfExist: Result := found. tefGetRecord: False, or [0, the key field
  // names, the found record's values of those fields].
  virtual void FindKey(TTipoEnhancedFindKey Mode, const std::string& KeyFieldNames, rtl::Variant& Result,
                       const rtl::Variant& KeyValues);

  // Client of the request being served (set before applies, commits, refreshes
  // and truncations).
  void SetClientContext(const std::string& ClientId, const std::string& Address, const std::string& Port);
  void ClientContext(std::string& ClientId, std::string& Address, std::string& Port) const;

  // Client transactions on a cache dataset. N is the notify mode: 1 keeps
  // record-by-record notices, 0 sends one full notice at the commit, any
  // other value none until the commit. TimeOut in milliseconds, 0 none.
  void BeginTransaction(int N, int TimeOut);
  void CommitTransaction();
  // A transaction older than its time-out ends as a commit would (the cache
  // commits it by itself); applies, commands, begins and commits check first.
  void CheckTransactionTimeOut();
  // A client connection went away: a transaction it began ends as a commit.
  void ClientClosed(const std::string& Address, const std::string& Port);

  void CloseDataSet();
  void RefreshDataSet();
  void TruncateDataset();

  // Milliseconds of a monotonic clock; tests give their own.
  std::function<std::int64_t()> Clock;

  bool Healthy() const;
  // Refresh records built since the provider was made (none while nobody
  // would receive them).
  std::uint64_t RefreshRecordsBuilt() const;
  std::uint8_t NotifyMode() const;
  // The provider's lock (re-entrant). The analysis does not follow this
  // handle across calls: the provider's own code takes lock_ itself.
  std::unique_lock<rtl::TRecursiveMutex> Lock() const {
    return std::unique_lock<rtl::TRecursiveMutex>(lock_);
  }

  // A dataset that belongs to this provider (the copy of a query made for a
  // client); freed with it.
  std::unique_ptr<ds::TDataSet> OwnedDataSet;

 protected:
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
  rtl::Variant InternalApplyUpdates(const rtl::Variant& Delta, int MaxErrors, int& ErrorCount) override;
  void InternalExecute(const std::string& CommandText, rtl::Variant& Params) override;
  bool WantsAppliedDelta() const override { return static_cast<bool>(OnJournalAppend); }
  void AppliedDelta(const std::string& Packet) override;
  rtl::Variant InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                  rtl::Variant& Params) override;
  void DoBeforeGetRecords(rtl::Variant& OwnerData) override;
  void DoAfterGetRecords(rtl::Variant& OwnerData) override;
  rtl::Variant DoDataRequest(const rtl::Variant& Data) override;
  // Positions the source on the delta record by the refresh key fields (the
  // dataset's key fields), whatever the update mode.
  void PositionSource(ds::TDataSet* delta, ds::TUpdateKind kind) override;
  // Appends the refresh record of the delta's current record.
  void AddRefreshRecord(ds::TDataSet* DeltaDS, ds::TUpdateKind UpdateKind) REQUIRES(lock_);

 private:
  friend TXARProvider* CloneProvider(TXARProvider* Source, TXARProvider* Target);
  // Takes the provider's own step out of AfterUpdateRecord again.
  void RestoreAfterUpdateRecord();
  void PushRefresh(const rtl::Variant& Data, bool FromExecute) REQUIRES(lock_);
  // Splits an apply's Result: the refused records of Delta (all of it when
  // the apply was rolled back) become FailedDelta, Message the first
  // refusal's text; answers the result without them.
  static rtl::Variant TakeFailedRecords(const rtl::Variant& Delta, const rtl::Variant& Result,
                                        std::string& FailedDelta, std::string& Message);
  void EndTransaction() REQUIRES(lock_);
  // The class library's apply, with the cache's post checks held for its length.
  rtl::Variant ApplyToDataSet(const rtl::Variant& Delta, int MaxErrors, int& ErrorCount) REQUIRES(lock_);
  std::string DataSetName() const;
  // The names, or the dataset's key fields when empty; "" when there are none.
  std::string KeyFieldsOr(const std::string& names) const;

  TXARAppServer* appServer_ = nullptr;
  mutable rtl::TRecursiveMutex lock_;  // serialises apply, execute, begin, commit, refresh, truncate
  bool healthy_ GUARDED_BY(lock_) = true;
  std::unique_ptr<rtl::Exception> failureException_ GUARDED_BY(lock_);
  std::uint64_t journalTicket_ GUARDED_BY(lock_) = 0;  // the ticket of the running apply
  std::uint8_t notifyMode_ GUARDED_BY(lock_) = 1;
  std::string clientId_ GUARDED_BY(lock_), clientAddress_ GUARDED_BY(lock_), clientPort_ GUARDED_BY(lock_);
  // The refresh records of the apply being run, written as their payload;
  // collected only when someone would receive them.
  TRefreshPayloadBuilder refreshRecords_ GUARDED_BY(lock_);
  bool collectRefresh_ GUARDED_BY(lock_) = false;
  std::uint64_t refreshRecordsBuilt_ GUARDED_BY(lock_) = 0;
  std::string refreshKeys_ GUARDED_BY(lock_);  // key fields of the apply being run
  bool transactionOpen_ GUARDED_BY(lock_) = false;
  std::int64_t transactionStart_ GUARDED_BY(lock_) = 0;
  int transactionTimeOut_ GUARDED_BY(lock_) = 0;
  std::string transactionAddress_ GUARDED_BY(lock_), transactionPort_ GUARDED_BY(lock_);
  // Incremental fetch of the current GetRecords (service thread).
  bool incFetch_ = false;
  std::string incFetchKeyFields_;
  rtl::Variant incFetchKey_;
  bool openedForFetch_ = false;
  int fetchedCount_ = 0;
  bool suspendIncFetch_ = false;
  ds::TAfterUpdateRecordEvent savedAfterUpdateRecord_;
  bool hooked_ = false;
};

// Copies a provider: AppServer, XAROptions, DataSet, ResolveToDataSet,
// Exported, UpdateMode and every provider event; RefreshKeyFieldNames is not
// copied. Without Target a new provider is made, owned by the source's owner
// and named UniqueComponentName(owner, source name). A nil Source gives nil.
TXARProvider* CloneProvider(TXARProvider* Source, TXARProvider* Target = nullptr);

// When Provider is a TXARProvider: frees its dataset (when it owns one or the
// dataset is a component) and the provider; True. Otherwise False.
bool FreeProviderAndDataSet(rtl::TComponent* Provider);

}  // namespace xar
