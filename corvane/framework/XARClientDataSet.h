// TXARCustomClientDataSet / TXARClientDataSet: the framework's client dataset.
//
// An engine client dataset whose provider calls go either to an in-process
// application server (AppServer, the direct path) or, when XARConnection is
// assigned, through a TXARAppSrvClient as PROVIDER requests. On top of the
// engine it applies changes after every post and delete, keeps client
// transactions that suspend that apply (committed on time-out), fires a
// change-count threshold event, fetches incrementally with a server-side
// resume position, writes refreshes pushed by the server (ApplyRefresh),
// searches keys locally and then on the server, hands out auto-increment
// values and serves as the cache dataset of a TXARProvider.
//
// Events. The dataset events (BeforePost, AfterPost, ...) are the engine's:
// the framework's steps (automatic apply, the change threshold, client
// states) run in the Do* hooks around them, whichever class sets them.
//
// Formats. Key searches run with the dataset's own DataSetFormats, set into
// this dataset's conversion settings for the duration of the search; the
// process-wide settings are never touched.
//
// Threads. One thread uses the dataset; only DeltaCount may be changed from
// another (the deferred-apply thread).
//
// Connection. XARConnection is observed: clear it (SetXARConnection(nullptr))
// or free the dataset before the connection goes away. While one is assigned
// the dataset is registered with it under GetClientName() to receive
// refreshes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XARClientQueue.h"
#include "corvane/framework/XARProvider.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Variant.h"

namespace xar {

// A failure reported by the server or by the connection.
class EXARClientDataSetError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

enum TXARClientDatasetOption : std::uint8_t {
  mcoAutomaticApplyUpdates = 0,
  mcoApplyUpdatesNoWait = 1,
  mcoCancelUpdatesOnErrorInCommit = 2,
  mcoCommitTransactionInTimeOut = 3,
  mcoCloseOnCloneClosed = 4,
  mcoCreateQuery = 5,
  mcoCreateFilteredTable = 6,
  mcoEmptyStringNullInFindKey = 7,
  mcoEnhancedAutoIncrement = 8,
  mcoEnhancedFindKey = 9,
  mcoFindKeyInRefreshRecord = 10,
  mcoIncFetchData = 11,
  mcoRefreshOnExecuteCommand = 12,
  mcoRefreshAfterApplyUpdates = 13,
};
// Bit n is the option of ordinal n.
using TXARClientDatasetOptions = std::uint16_t;
constexpr TXARClientDatasetOptions XarOpt(TXARClientDatasetOption o) {
  return static_cast<TXARClientDatasetOptions>(1u << o);
}
// [mcoAutomaticApplyUpdates, mcoCommitTransactionInTimeOut, mcoRefreshOnExecuteCommand].
constexpr TXARClientDatasetOptions kDefaultXAROptions = 4105;

inline constexpr const char* kRefreshIndexName = "xarINDICEREFRESH";
inline constexpr const char* kTextBusy =
    "No se puede procesar el pedido de [%s] para el provider [%s]. La aplicaci\xF3n se encuentra ocupada "
    "resolviendo el mensaje %s.";
inline constexpr const char* kTextQueryFailed = "Fall\xF3 la creaci\xF3n del Query.";
inline constexpr const char* kTextNegativeDelta = "Error  DecDeltaCount referencia negativa";

// A dependent client dataset with its saved bookmark.
struct TXARDependent {
  class TXARCustomClientDataSet* DataSet = nullptr;
  std::string ClientName;
  ds::TBookmark Bookmark = 0;
  bool HasBookmark = false;
};

class TXARCustomClientDataSet : public rtl::TComponent,
                                public ds::TClientDataSet,
                                public IXARCacheDataSet,
                                public TXARRefreshTarget {
 public:
  explicit TXARCustomClientDataSet(rtl::TComponent* AOwner = nullptr);
  ~TXARCustomClientDataSet() override;

  // The component's name is the dataset's name.
  using rtl::TComponent::Name;
  void SetName(const std::string& NewName) override;

  // ---- Properties.
  std::string AutoIncField;
  int AutomaticMaxError = -1;
  TTipoAutoRefresh AutoRefresh() const { return autoRefresh_; }
  void SetAutoRefresh(TTipoAutoRefresh Value);
  TTipoEnhancedFindKey EnhancedFindKey = tefAskIfExist;
  std::string XARFilter;
  TXARClientDatasetOptions XAROptions() const { return options_; }
  void SetXAROptions(TXARClientDatasetOptions Value);
  bool HasOption(TXARClientDatasetOption o) const { return (options_ & XarOpt(o)) != 0; }
  TXARAppSrvClient* XARConnection() const { return connection_; }
  void SetXARConnection(TXARAppSrvClient* Value);
  rtl::TStringList& SQL() { return sql_; }
  // Assigns only when the text differs.
  void SetSQL(const rtl::TStrings& Lines);
  int ChangeThreShold = 0;
  rtl::TFormatSettings DataSetFormats;

  std::function<void(TXARCustomClientDataSet* Sender)> OnConnectionFailed;
  ds::TDataSetNotifyEvent OnThresholdReached;
  std::function<void(TXARCustomClientDataSet* Sender)> BeforeCommit;
  // Shown where the class library would show a message box (field cache rebuild).
  std::function<void(const std::string& Text)> OnShowMessage;

  // ---- Public state.
  bool TruncatePending = false;
  bool Posting = false;
  bool ResolvingFromProvider = false;
  // While a provider resolves one delta into this dataset: the automatic
  // apply and the threshold check that each post and delete would run wait
  // for the end of the delta, so that a delta taken back leaves nothing
  // written or queued. EndHoldPostChecks(Run) ends the wait and, when Run is
  // set and a post or delete was held, runs them once (their exceptions pass on).
  void HoldPostChecks() override;
  void EndHoldPostChecks(bool Run) override;
  std::vector<TXARDependent> Dependents;
  // Milliseconds of a monotonic clock (transaction time-outs); tests give their own.
  std::function<std::int64_t()> Clock;

  bool ClientTransactionOpen() const { return transactionOpen_; }
  int TransactionTimeOut() const { return transactionTimeOut_; }
  bool Applying() const { return applying_; }
  bool Refreshing() const { return refreshing_; }
  int DeltaCount() const { return deltaCount_.load(); }
  std::uint8_t ClientsState() const { return clientsState_; }
  bool NotifyInstalled() const { return notifyInstalled_; }
  const std::string& IncFetchKeyFields() const { return incFetchKeyFields_; }
  const rtl::Variant& IncFetchKeyValues() const { return incFetchKeyValues_; }
  bool IncFetchReset() const { return incFetchReset_; }
  const std::string& RefreshKeyFields() const { return refreshKeyFields_; }
  const rtl::Variant& PendingRefreshRecords() const { return pendingRefresh_; }
  const std::string& BaseProviderName() const { return baseProviderName_; }
  int ProviderSavePoint() const { return providerSavePoint_; }
  // The in-process application server the owner assigned to AppServer (the
  // engine's AppServer is the dataset's own link once a call was made).
  ds::IAppServer* ClassAppServer() const;

  // ---- Framework operations.
  virtual void ApplyFormatSettings(const rtl::TFormatSettings& Settings);
  virtual void UseDataSetFormats();
  virtual void RestoreGlobalFormats();
  virtual void CloseClients(bool KeepBookmarks);
  virtual void AssignProviderName(const std::string& AName);
  virtual void ReleaseServerDataSet();
  virtual void DoConnectionFailed();
  virtual void SendConnectionSettings();
  virtual bool FindKeyVariant(const rtl::Variant& Values);
  virtual bool FindKeyFormatted(const std::vector<rtl::Variant>& KeyValues);
  virtual bool FindKeyByName(const std::string& Fields, const rtl::Variant& Values, ds::TLocateOptions Options);
  // Owner name + "." + Name, or Name without owner.
  virtual std::string GetClientName() const;
  virtual bool GetRefreshPending() const { return refreshPending_; }
  // True when the clone does NOT find the record.
  virtual bool LocateInClone(const std::string& Fields, const rtl::Variant& Values, ds::TLocateOptions Options);
  virtual void LoadLocaleFormats();
  virtual void SaveGlobalFormats();
  virtual void ReopenClients(bool RestoreBookmarks);
  virtual void ClearPendingRefresh();
  virtual void RestoreProviderName();
  virtual void SetClientsState(std::uint8_t State);
  virtual void SetRefreshKeyFields(const std::string& Names);
  virtual int AutoApplyUpdates();
  virtual bool FindKeyEnhanced(const std::vector<rtl::Variant>& KeyValues);
  virtual bool FindKeyByNameEnhanced(const std::string& Fields, const rtl::Variant& Values,
                                     ds::TLocateOptions Options);
  // Mode 1: full re-fetch; 2 and 3: write the refresh records of Data. False
  // (and RefreshPending set) when the dataset cannot take it now.
  bool ApplyRefresh(const rtl::Variant& Data, int Mode) override;
  virtual void MasterStateChanged(std::uint8_t /*State*/) {}
  // Installs, once, the notify callback of the records: while ClientsState
  // is 1 and the dataset browses, a change under it (a fetch's rows, a
  // clone's post or delete) puts the cursor back on a live record; errors
  // are ignored.
  virtual void InstallNotifyCallback();
  virtual void RefreshServer();
  virtual bool RefreshOnDemand();

  // ---- Client transactions.
  void BeginTransaction(int Mode, int TimeOutMs) override;
  void CommitTransaction(bool OnlyIfAutoApplyWasOn) override;
  void SetTruncatePending(bool Value) override { TruncatePending = Value; }
  void MarkTransactionOpen() { transactionOpen_ = true; }
  void ClearTransactionMark() { transactionOpen_ = false; }
  void SetBeforeCommit(std::function<void(TXARCustomClientDataSet*)> Event) { BeforeCommit = std::move(Event); }

  int IncDeltaCount() { return ++deltaCount_; }
  // Raises "Error  DecDeltaCount referencia negativa" at 0 or below.
  int DecDeltaCount();
  int GetAutoIncValue() const { return autoIncCounter_; }

  ds::TField* FastFieldByName(const std::string& FieldName);
  ds::TField* FastFindField(const std::string& FieldName);

  // A normal answer is returned; an error reply [code, text] (element 0 not
  // 0) raises, or for 21003 fires OnConnectionFailed and gives Unassigned.
  rtl::Variant CheckServerReply(const rtl::Variant& Reply);

  // ---- TXARRefreshTarget.
  TTipoAutoRefresh RefreshMode() const override { return autoRefresh_; }
  bool RefreshActive() const override { return Active(); }

  // ---- Provider support.
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  bool PSInTransaction() override { return providerSavePoint_ != -1; }
  void PSReset() override;
  void PSExecute() override { Execute(); }
  void PSSetCommandText(const std::string& Text) override;
  std::string PSGetCommandText() override { return CommandText; }
  void PSExecuteCommand(const std::string& Text, const rtl::Variant& Params) override;
  void PSSetParams(const rtl::Variant& PackedParams) override;
  std::string PSGetTableName() override;

 protected:
  void Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) override;
  void OpenCursor(bool InfoQuery) override;
  void CloseCursor() override;
  void InternalRefresh() override;
  void InternalLast() override;
  void DoOnNewRecord() override;
  // Post, ApplyUpdates, Execute and DataRequest with the framework's additions
  // (reached through the engine's classes too).
  void DoPost() override;
  int DoApplyUpdates(int MaxErrors) override;
  void DoExecute() override;
  // Applies pending changes, sends Text as the command, then refreshes.
  void ExecuteText(const std::string& Text);
  rtl::Variant DoDataRequest(const rtl::Variant& Data) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;
  void DoAfterOpen() override;
  void DoAfterClose() override;
  void DoBeforeRefresh() override;
  void DoAfterRefresh() override;
  void DoAfterScroll() override;

 private:
  class Router;
  friend class Router;

  // The engine's provider link is the router; the server the owner assigned
  // to AppServer is kept here.
  void BindRouter();
  bool CommitOnTimeOut();
  void ThresholdCheck();
  bool WritePendingRecords();
  bool WriteRefreshRecord(const rtl::Variant& Record);
  bool ServerSearch(const std::string& Fields, const rtl::Variant& Values, ds::TLocateOptions Options);
  bool MatchesCurrent(const std::string& Fields, const rtl::Variant& Values, ds::TLocateOptions Options) const;
  bool FindKeyByNameCore(const std::string& Fields, const rtl::Variant& Values, ds::TLocateOptions Options);
  void ReseedAutoInc();
  void RebuildFieldCache();
  void Register();
  void Unregister();
  [[noreturn]] void RaiseBusy(const std::string& Prefix) const;

  std::unique_ptr<Router> router_;
  ds::IAppServer* classServer_ = nullptr;
  TXARAppSrvClient* connection_ = nullptr;
  TXARAppSrvClient* registeredWith_ = nullptr;
  std::string registeredAs_;

  int autoIncCounter_ = -1;
  bool resyncPending_ = false, freshCursor_ = false;
  bool transactionOpen_ = false;
  int transactionTimeOut_ = 0;
  std::int64_t transactionStart_ = 0;
  std::atomic<int> deltaCount_{0};
  bool releaseGuard_ = false;
  bool refreshPending_ = false;
  bool applying_ = false;
  bool refreshing_ = false;
  bool holdPostChecks_ = false, postChecksHeld_ = false;
  TXARClientDatasetOptions options_ = kDefaultXAROptions;
  std::string savedShortDate_, savedShortTime_;
  bool incFetchReset_ = false;
  rtl::TStringList sql_;
  std::vector<std::pair<std::string, ds::TField*>> fieldCache_;  // upper-cased name, sorted
  int providerSavePoint_ = -1;
  std::string incFetchKeyFields_;
  rtl::Variant incFetchKeyValues_;
  TTipoAutoRefresh autoRefresh_ = taNunca;
  std::uint8_t clientsState_ = 0;
  bool notifyInstalled_ = false;
  bool autoApplyWasOn_ = false;
  std::string refreshKeyFields_;
  rtl::Variant pendingRefresh_;
  std::string baseProviderName_;
};

class TXARClientDataSet : public TXARCustomClientDataSet {
 public:
  using TXARCustomClientDataSet::TXARCustomClientDataSet;

 protected:
  // Locate and FindKey go through the enhanced key searches.
  bool DoLocate(const std::string& KeyFields, const rtl::Variant& KeyValues, ds::TLocateOptions Options) override {
    return FindKeyByNameEnhanced(KeyFields, KeyValues, Options);
  }
  bool DoFindKey(const std::vector<rtl::Variant>& KeyValues) override { return FindKeyEnhanced(KeyValues); }
};

// Copies a client dataset's settings, events and fields into Target, or into
// a new dataset owned by the source's owner and named
// UniqueComponentName(owner, source name); opened when the source is open.
// A nil Source gives nil.
TXARClientDataSet* CloneClientDataSet(TXARClientDataSet* Source, TXARClientDataSet* Target = nullptr);

}  // namespace xar
