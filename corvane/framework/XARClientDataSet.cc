/*
 * A client dataset that reaches its application server either through a TXARAppSrvClient
 * connection or through the server it was given. It routes every engine call through the nested
 * Router, which BindRouter puts in place of AppServer. Server replies pass CheckServerReply, which
 * turns a two-element error array into an exception or a connection-failed event. On top of the
 * base dataset it keeps incremental-fetch keys across record requests and holds server-pushed
 * refresh records until the dataset is browsing with no pending changes. It also runs client
 * transactions that suspend automatic apply, and key searches under the dataset's own date and
 * time formats that can fall back to a server search, while telling dependent datasets of post and
 * delete state.
 */
#include "corvane/framework/XARClientDataSet.h"

#include "platform/rtl/ScopeExit.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "corvane/framework/ComponentUtils.h"
#include "corvane/framework/NewMidasUtils.h"
#include "platform/dataset/DataPacket.h"
#include "platform/rtl/Format.h"

namespace xar {

using rtl::Variant;

namespace {
// Milliseconds from the monotonic clock; the constructor makes it the default Clock used to time
// client transactions.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Upper limit on how many key values a by-name search compares or assigns, whatever the length of
// the values array.
constexpr int kMaxKeyNames = 16;

// Runs a step on every exit of a scope.
template <class F>
struct Finally {
  // The callable runs from the destructor, so it also runs when the scope is left by an exception.
  F f;
  ~Finally() { f(); }
};
// Deduction guide so that Finally{lambda} needs no explicit template argument.
template <class F>
Finally(F) -> Finally<F>;

// Both the unassigned state and an explicit Null count as "no data" for server replies and packed
// parameters.
bool IsEmptyOrNull(const Variant& v) { return v.IsEmpty() || v.IsNull(); }

Variant Element(const Variant& a, int i) { return a.GetElement({a.LowBound(1) + i}); }
// A non-array counts as length zero, so loops over Length() simply do nothing on scalars or empty
// replies.
int Length(const Variant& a) { return a.IsArray() ? static_cast<int>(a.ElementCount()) : 0; }
// Element I in place where the array holds variants, else copied into Scratch.
const Variant& ElementRef(const Variant& a, int i, Variant& scratch) {
  // Only a one-dimensional array of variants can return a reference into Items(); any other array
  // type is copied into the caller's scratch variant, which must outlive the returned reference.
  if (a.VarType() == (rtl::varArray | rtl::varVariant) && a.DimCount() == 1 && i >= 0 &&
      static_cast<std::size_t>(i) < a.Items().size())
    return a.Items()[static_cast<std::size_t>(i)];
  return scratch = Element(a, i);
}
}  // namespace

// ---------------------------------------------------------------------------
// The provider link: every engine call to the application server passes here.

class TXARCustomClientDataSet::Router : public ds::IAppServer {
 public:
  // The router only stores a reference to its owning dataset; the dataset creates it in its
  // constructor and owns it through router_.
  explicit Router(TXARCustomClientDataSet& d) : d_(d) {}

  // The server that BindRouter displaced. It is used whenever no connection_ is set, and without
  // one every routed call raises.
  ds::IAppServer& Inner() const {
    if (!d_.classServer_) throw rtl::EDatabaseError("Missing data provider or data packet");
    return *d_.classServer_;
  }

  // With a connection, updates go to that connection under this dataset's client name, blocking or
  // not by option. Without one they go straight to the displaced server.
  Variant AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int MaxErrors, int& ErrorCount,
                          Variant& OwnerData) override {
    TXARAppSrvClient* c = d_.connection_;
    if (!c) return Inner().AS_ApplyUpdates(ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
    std::string client = d_.GetClientName();
    Variant r = d_.HasOption(mcoApplyUpdatesNoWait)
                    ? c->ApplyUpdatesNoWait(client, ProviderName, Delta, MaxErrors, ErrorCount, OwnerData)
                    : c->AS_ApplyUpdates(client, ProviderName, Delta, MaxErrors, ErrorCount, OwnerData);
    return d_.CheckServerReply(r);
  }

  Variant AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                        const std::string& CommandText, Variant& Params, Variant& OwnerData) override {
    return GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData, nullptr);
  }

  Variant AS_GetRecordsInProcess(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                 const std::string& CommandText, Variant& Params, Variant& OwnerData,
                                 ds::TRecordsHandOver& Into) override {
    return GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData, &Into);
  }

  // A remote server answers a packet; an in-process one may hand the records over in Into.
  Variant GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                     const std::string& CommandText, Variant& Params, Variant& OwnerData, ds::TRecordsHandOver* Into) {
    // clientsState_ is 1 for the whole fetch, so the notify callback can tell a fetch is in
    // progress; Finally puts it back to 0 even when the request raises.
    d_.clientsState_ = 1;
    Finally restore{[this] { d_.clientsState_ = 0; }};
    bool inc = d_.HasOption(mcoIncFetchData);
    bool active = d_.Active();
    // The stored fetch key is cleared once per open or reset. incFetchReset_ keeps a second reset
    // request from wiping a key the provider has already returned, until InternalRefresh or
    // DoAfterClose clears the flag.
    if (inc && (!active || (Options & ds::grReset)) && !d_.incFetchReset_) {
      // Unassigned: the provider starts at the first record (Null would
      // mean the end was reached and start at the last one).
      d_.incFetchKeyFields_.clear();
      d_.incFetchKeyValues_ = Variant();
      d_.incFetchReset_ = true;
    }
    // The current key travels to the provider in OwnerData, under the incremental-fetch tag, only
    // when there is something left to fetch: a first open asking for records, or an open dataset
    // that has not reached the end.
    if (inc && ((!active && Count > 0) || (active && !d_.EndOfData())))
      WrapOwnerData(OwnerData, PackTaggedData(Variant(std::string(kTagIncFetchData)),
                                              Variant(d_.incFetchKeyFields_), d_.incFetchKeyValues_));
    Variant result;
    if (TXARAppSrvClient* c = d_.connection_) {
      // A reset that asks for no records turns auto refresh off for this request only; any other
      // request sends the dataset's own setting.
      bool quiet = (Options & ds::grReset) && Count == 0;
      c->SetAutoRefresh(quiet ? taNunca : d_.autoRefresh_);
      c->SetRefreshOnExecute(d_.HasOption(mcoRefreshOnExecuteCommand));
      result = d_.CheckServerReply(c->AS_GetRecords(d_.GetClientName(), ProviderName, Count, RecsOut, Options,
                                                    CommandText, Params, OwnerData));
    } else if (Into) {
      result = Inner().AS_GetRecordsInProcess(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData,
                                              *Into);
    } else {
      result = Inner().AS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData);
    }
    // The provider sends back the key of the last record it delivered under the same tag. It is
    // stored for the next request, and a reply without the tagged array leaves the old key in
    // place.
    if (inc) {
      Variant tagged;
      UnwrapOwnerData(Variant(std::string(kTagIncFetchData)), OwnerData, tagged);
      if (tagged.IsArray()) {
        std::string names;
        Variant values;
        UnpackTaggedData(Variant(std::string(kTagIncFetchData)), tagged, names, values);
        d_.incFetchKeyFields_ = names;
        d_.incFetchKeyValues_ = values;
      }
    }
    return result;
  }

  // The remaining calls take the same route: the connection when there is one, with its reply
  // checked, else the displaced server unchecked.
  Variant AS_DataRequest(const std::string& ProviderName, const Variant& Data) override {
    if (TXARAppSrvClient* c = d_.connection_)
      return d_.CheckServerReply(c->AS_DataRequest(d_.GetClientName(), ProviderName, Data));
    return Inner().AS_DataRequest(ProviderName, Data);
  }

  Variant AS_GetProviderNames() override {
    if (TXARAppSrvClient* c = d_.connection_) return c->AS_GetProviderNames();
    return Inner().AS_GetProviderNames();
  }

  Variant AS_GetParams(const std::string& ProviderName, Variant& OwnerData) override {
    if (TXARAppSrvClient* c = d_.connection_)
      return d_.CheckServerReply(c->AS_GetParams(d_.GetClientName(), ProviderName, OwnerData));
    return Inner().AS_GetParams(ProviderName, OwnerData);
  }

  Variant AS_RowRequest(const std::string& ProviderName, const Variant& Row, int RequestType,
                        Variant& OwnerData) override {
    if (TXARAppSrvClient* c = d_.connection_)
      return d_.CheckServerReply(c->AS_RowRequest(d_.GetClientName(), ProviderName, Row, RequestType, OwnerData));
    return Inner().AS_RowRequest(ProviderName, Row, RequestType, OwnerData);
  }

  void AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                  Variant& OwnerData) override {
    // An empty command text falls back to the dataset's SQL lines, on both paths.
    std::string command = CommandText.empty() ? d_.sql_.Text() : CommandText;
    if (TXARAppSrvClient* c = d_.connection_) {
      // A command that failed on the server raises (EXARAppSrvClientError).
      c->AS_Execute(d_.GetClientName(), ProviderName, command, Params, OwnerData);
      return;
    }
    Inner().AS_Execute(ProviderName, command, Params, OwnerData);
  }

 private:
  // The dataset that owns this router; the router never outlives it.
  TXARCustomClientDataSet& d_;
};

// ---------------------------------------------------------------------------
// Construction

TXARCustomClientDataSet::TXARCustomClientDataSet(rtl::TComponent* AOwner)
    : rtl::TComponent(AOwner), Clock(SteadyMs), router_(std::make_unique<Router>(*this)) {
  LoadLocaleFormats();
  SaveGlobalFormats();
  // Saves the global short date and time formats before any search swaps them, and starts with no
  // pending refresh.
  ClearPendingRefresh();
}

TXARCustomClientDataSet::~TXARCustomClientDataSet() {
  // The dataset leaves both the connection's registration and its client queue, so the connection
  // keeps no pointer to a destroyed dataset.
  Unregister();
  if (connection_) connection_->ClientQueue().Remove(this);
}

// Registration is keyed by the client name, so a rename re-registers with a connected server.
void TXARCustomClientDataSet::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  ds::TDataSet::Name = NewName;
  if (connection_) Register();
}

std::string TXARCustomClientDataSet::GetClientName() const { return ClientIdOf(*this); }

void TXARCustomClientDataSet::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  // Only removals matter. A dependent that is being destroyed is nulled here rather than erased,
  // and every loop over Dependents skips null entries.
  if (Operation != rtl::opRemove) return;
  for (auto& d : Dependents)
    if (d.DataSet == AComponent) d.DataSet = nullptr;
}

// While the router is installed, callers get the server behind it rather than the router itself.
ds::IAppServer* TXARCustomClientDataSet::ClassAppServer() const {
  return AppServer == router_.get() ? classServer_ : AppServer;
}

// Idempotent: the check keeps a second call from storing the router as its own inner server. Every
// entry point that may reach the server calls it first.
void TXARCustomClientDataSet::BindRouter() {
  if (AppServer != router_.get()) {
    classServer_ = AppServer;
    AppServer = router_.get();
  }
}

// ---------------------------------------------------------------------------
// Properties

void TXARCustomClientDataSet::SetAutoRefresh(TTipoAutoRefresh Value) {
  // Query and filtered-table modes cannot use the taSoloCambios settings, so either one is raised
  // to taSiempre. A change reaches the server at once only on an open, connected dataset.
  if (Value == autoRefresh_) return;
  if ((HasOption(mcoCreateQuery) || HasOption(mcoCreateFilteredTable)) &&
      (Value == taSoloCambios || Value == taSoloCambiosOnDemand))
    Value = taSiempre;
  autoRefresh_ = Value;
  if (Active() && connection_) SendConnectionSettings();
}

void TXARCustomClientDataSet::SetXAROptions(TXARClientDatasetOptions Value) {
  if (Value == options_) return;
  // Query and filtered-table modes exclude each other and incremental fetch. Query wins when both
  // are given: CreateQuery|CreateFilteredTable|IncFetchData keeps only CreateQuery, and the second
  // test then finds nothing to clear.
  if (Value & XarOpt(mcoCreateQuery)) Value &= ~(XarOpt(mcoCreateFilteredTable) | XarOpt(mcoIncFetchData));
  if (Value & XarOpt(mcoCreateFilteredTable)) Value &= ~(XarOpt(mcoCreateQuery) | XarOpt(mcoIncFetchData));
  options_ = Value;
  // Switching into either mode also enforces the auto-refresh rule from SetAutoRefresh.
  if ((Value & (XarOpt(mcoCreateQuery) | XarOpt(mcoCreateFilteredTable))) &&
      (autoRefresh_ == taSoloCambios || autoRefresh_ == taSoloCambiosOnDemand))
    SetAutoRefresh(taSiempre);
}

void TXARCustomClientDataSet::SetXARConnection(TXARAppSrvClient* Value) {
  if (Value == connection_) return;
  // Unregistering and leaving the queue happen against the old connection before connection_
  // changes, since registeredWith_ and the queue belong to it.
  Unregister();
  if (connection_) connection_->ClientQueue().Remove(this);
  connection_ = Value;
  BindRouter();
  if (connection_) Register();
}

// One registration at a time. registeredWith_ records the connection actually used, so Unregister
// still reaches it after connection_ has moved on.
void TXARCustomClientDataSet::Register() {
  Unregister();
  if (!connection_) return;
  registeredAs_ = GetClientName();
  connection_->RegisterDataSet(registeredAs_, this);
  registeredWith_ = connection_;
}

void TXARCustomClientDataSet::Unregister() {
  if (registeredWith_) registeredWith_->UnregisterDataSet(this);
  registeredWith_ = nullptr;
}

void TXARCustomClientDataSet::SetSQL(const rtl::TStrings& Lines) {
  // Assigning equal text is skipped, which avoids change notifications on the list. A real change
  // is grouped into one update.
  if (Lines.Text() == sql_.Text()) return;
  sql_.BeginUpdate();
  sql_.Assign(Lines);
  sql_.EndUpdate();
}

// ---------------------------------------------------------------------------
// Server replies

void TXARCustomClientDataSet::RaiseBusy(const std::string& Prefix) const {
  // The busy message names the client and the request currently on the connection, or empty
  // strings without one.
  std::string client = connection_ ? connection_->ClientId() : std::string();
  std::string request = connection_ ? connection_->RequestText() : std::string();
  throw EXARClientDataSetError(Prefix + rtl::Format(kTextBusy, client, ProviderName, request));
}

Variant TXARCustomClientDataSet::CheckServerReply(const Variant& Reply) {
  // Only a one-dimensional, non-byte array with bounds exactly 0..1 is read as [code, text]; every
  // other reply, including record packets, is returned untouched.
  if (!Reply.IsArray() || Reply.IsByteArray() || Reply.DimCount() != 1 || Reply.LowBound(1) != 0 ||
      Reply.HighBound(1) != 1)
    return Reply;
  const Variant& code = Reply[0];
  int n = 0;
  // The code may come as text or as a number. Text that does not parse counts as 0, so ["abc", x]
  // is passed through as a normal reply.
  if (code.IsString()) {
    n = rtl::StrToIntDef(code.AsString(), 0);
  } else if (code.IsNumeric()) {
    n = code.AsInteger();
  }
  if (n == 0) return Reply;
  std::string text = rtl::VarToStr(Reply[1]);
  // kClientRefused and kClientApplyNotMade both raise in RaiseBusy, so control never falls into
  // the next case. No connection only fires OnConnectionFailed and yields an empty result; any
  // other nonzero code raises with the server's text.
  switch (n) {
    case kClientRefused:
      RaiseBusy("");
    case kClientNoConnection:
      DoConnectionFailed();
      return Variant();
    case kClientApplyNotMade:
      RaiseBusy(text);
    default:
      throw EXARClientDataSetError(text);
  }
}

void TXARCustomClientDataSet::DoConnectionFailed() {
  if (OnConnectionFailed) OnConnectionFailed(this);
}

// ---------------------------------------------------------------------------
// Opening, closing, fetching

void TXARCustomClientDataSet::OpenCursor(bool InfoQuery) {
  // In query or filtered-table mode the server first builds a dataset for this client. The name it
  // returns becomes ProviderName, and baseProviderName_ keeps the original from the first open so
  // later opens ask from the same base.
  BindRouter();
  if (HasOption(mcoCreateQuery) || HasOption(mcoCreateFilteredTable)) {
    if (!connection_) throw EXARClientDataSetError(std::string(kTextNoAppServer) + kTextQueryFailed);
    if (baseProviderName_.empty()) baseProviderName_ = ProviderName;
    std::string client = GetClientName();
    connection_->SetAutoRefresh(autoRefresh_);
    connection_->SetRefreshOnExecute(HasOption(mcoRefreshOnExecuteCommand));
    Variant r = HasOption(mcoCreateQuery)
                    ? connection_->CreateQuery(client, baseProviderName_, ProviderName, sql_.Text())
                    : connection_->CreateFilteredTable(client, baseProviderName_, ProviderName, XARFilter);
    Variant name = CheckServerReply(r);
    if (name.IsString()) AssignProviderName(name.AsString());
  }
  // The base open fetches through the router, and freshCursor_ marks the cursor for the
  // incremental-fetch check in InternalLast.
  ds::TClientDataSet::OpenCursor(InfoQuery);
  freshCursor_ = true;
}

void TXARCustomClientDataSet::CloseCursor() {
  ds::TClientDataSet::CloseCursor();
  // A server dataset exists only when the provider name was replaced. Dependents close before it
  // is destroyed, and then both names go back to the base provider.
  if (connection_ && (HasOption(mcoCreateQuery) || HasOption(mcoCreateFilteredTable)) &&
      ProviderName != baseProviderName_) {
    CloseClients(false);
    CheckServerReply(connection_->DestroyDataSet(GetClientName(), ProviderName));
    RestoreProviderName();
  }
}

void TXARCustomClientDataSet::InternalRefresh() {
  BindRouter();
  // Clearing the flag lets the next reset fetch start again from the first record.
  incFetchReset_ = false;
  ds::TClientDataSet::InternalRefresh();
}

void TXARCustomClientDataSet::InternalLast() {
  BindRouter();
  ds::TClientDataSet::InternalLast();
  // Moving to the last record of a fresh incremental cursor with dependents marks them for a
  // resync, once per open; DoAfterScroll ends the mark.
  if (HasOption(mcoIncFetchData) && freshCursor_ && !Dependents.empty()) {
    freshCursor_ = false;
    resyncPending_ = true;
  }
}

void TXARCustomClientDataSet::DoAfterOpen() {
  ds::TClientDataSet::DoAfterOpen();
  // Both need the fields that exist only after the base open: the counter seed reads the last
  // value, and the cache lists the fields.
  ReseedAutoInc();
  RebuildFieldCache();
}

void TXARCustomClientDataSet::DoAfterClose() {
  ds::TClientDataSet::DoAfterClose();
  // A closed dataset keeps no buffered refresh records and no fetch state, and its dependents
  // close with it.
  ClearPendingRefresh();
  incFetchReset_ = false;
  CloseClients(false);
}

void TXARCustomClientDataSet::DoBeforeRefresh() {
  ds::TClientDataSet::DoBeforeRefresh();
}

void TXARCustomClientDataSet::DoAfterRefresh() {
  // The flag is cleared before the base handlers run, so a handler may request a new refresh that
  // stays pending.
  refreshPending_ = false;
  ds::TClientDataSet::DoAfterRefresh();
  ClearPendingRefresh();
}

void TXARCustomClientDataSet::DoAfterScroll() {
  ds::TClientDataSet::DoAfterScroll();
  // The engine's record buffers need no resynchronisation; the flag only ends.
  resyncPending_ = false;
}

// ---------------------------------------------------------------------------
// Posting, deleting and applying

void TXARCustomClientDataSet::DoPost() {
  // Posting is true only while the base post runs, and is cleared even when the post raises.
  Posting = true;
  Finally done{[this] { Posting = false; }};
  ds::TClientDataSet::DoPost();
}

void TXARCustomClientDataSet::DoBeforePost() {
  // Dependents learn of the change before the base post or delete starts, and again after it ends.
  SetClientsState(1);
  ds::TClientDataSet::DoBeforePost();
}

void TXARCustomClientDataSet::DoAfterPost() {
  ds::TClientDataSet::DoAfterPost();
  SetClientsState(0);
  // While checks are held, only the fact that a post happened is kept. EndHoldPostChecks runs the
  // apply and threshold check once for all held posts.
  if (holdPostChecks_) {
    postChecksHeld_ = true;
    return;
  }
  if (HasOption(mcoAutomaticApplyUpdates)) AutoApplyUpdates();
  ThresholdCheck();
}

void TXARCustomClientDataSet::DoBeforeDelete() {
  SetClientsState(1);
  ds::TClientDataSet::DoBeforeDelete();
}

void TXARCustomClientDataSet::DoAfterDelete() {
  ds::TClientDataSet::DoAfterDelete();
  SetClientsState(0);
  if (holdPostChecks_) {
    postChecksHeld_ = true;
    return;
  }
  // A delete applies directly and does not check the threshold. It is skipped while refresh
  // records are being written, so a server-pushed delete is not sent back.
  if (!refreshing_ && HasOption(mcoAutomaticApplyUpdates)) ApplyUpdates(AutomaticMaxError);
}

void TXARCustomClientDataSet::HoldPostChecks() {
  holdPostChecks_ = true;
  postChecksHeld_ = false;
}

void TXARCustomClientDataSet::EndHoldPostChecks(bool Run) {
  holdPostChecks_ = false;
  // Checks run at most once, only if a post or delete happened while held and the caller asks for
  // them. The held flag is cleared in either case.
  if (!std::exchange(postChecksHeld_, false) || !Run) return;
  if (HasOption(mcoAutomaticApplyUpdates)) AutoApplyUpdates();
  ThresholdCheck();
}

void TXARCustomClientDataSet::ThresholdCheck() {
  // A threshold of 0 disables the event. With 10, the eleventh pending change is the first to fire
  // it.
  if (ChangeThreShold != 0 && ChangeCount() > ChangeThreShold && OnThresholdReached) OnThresholdReached(this);
}

int TXARCustomClientDataSet::DoApplyUpdates(int MaxErrors) {
  // While a provider resolves a delta into this dataset nothing is sent and
  // the change log stays as it is.
  if (ResolvingFromProvider) return 0;
  BindRouter();
  // applying_ makes ApplyRefresh defer pushed refreshes during the apply. Finally clears it and
  // any provider save point, even when the apply raises.
  applying_ = true;
  Finally done{[this] {
    providerSavePoint_ = -1;
    applying_ = false;
  }};
  int errors = ds::TClientDataSet::DoApplyUpdates(MaxErrors);
  // A refresh after apply follows only a fully successful apply on an open dataset.
  if (errors == 0 && HasOption(mcoRefreshAfterApplyUpdates) && Active()) Refresh();
  return errors;
}

int TXARCustomClientDataSet::AutoApplyUpdates() {
  // Changes are not sent while refresh records are being written or while a client transaction is
  // open. Otherwise the call only checks whether an open transaction has timed out, which returns
  // 0 errors.
  if (!refreshing_ && !transactionOpen_ && ChangeCount() > 0) return ApplyUpdates(AutomaticMaxError);
  CommitOnTimeOut();
  return 0;
}

void TXARCustomClientDataSet::DoExecute() { ExecuteText(CommandText); }

void TXARCustomClientDataSet::PSExecuteCommand(const std::string& Text, const Variant& Params) {
  // Empty packed params leave the current parameters in place; an empty text runs the dataset's
  // own command.
  if (!Params.IsEmpty()) PSSetParams(Params);
  ExecuteText(Text.empty() ? CommandText : Text);
}

void TXARCustomClientDataSet::ExecuteText(const std::string& Text) {
  BindRouter();
  // Pending changes go to the server before the command runs, so the command sees them.
  if (Active() && ChangeCount() > 0) ApplyUpdates(AutomaticMaxError);
  {
    // Text is sent for this run only: the refresh below reads with the
    // dataset's own command text.
    rtl::TScopeExit restore([this, own = CommandText] { CommandText = own; });
    CommandText = Text;
    ds::TClientDataSet::DoExecute();
  }
  // A refresh afterwards shows what the command changed.
  if (Active()) Refresh();
}

Variant TXARCustomClientDataSet::DoDataRequest(const Variant& Data) {
  BindRouter();
  return ds::TClientDataSet::DoDataRequest(Data);
}

int TXARCustomClientDataSet::DecDeltaCount() {
  // A compare-and-swap loop: a failed exchange reloads cur, so the test against zero repeats on
  // the fresh value. It never goes below zero; from 3 it stores and returns 2, and at 0 it raises.
  int cur = deltaCount_.load();
  do {
    if (cur <= 0) throw EXARClientDataSetError(kTextNegativeDelta);
  } while (!deltaCount_.compare_exchange_weak(cur, cur - 1));
  return cur - 1;
}

// ---------------------------------------------------------------------------
// Client transactions

void TXARCustomClientDataSet::BeginTransaction(int Mode, int TimeOutMs) {
  // Clock values are in milliseconds, which matches TimeOutMs in CommitOnTimeOut.
  transactionStart_ = Clock();
  transactionOpen_ = true;
  transactionTimeOut_ = TimeOutMs;
  // Automatic apply is suspended for the transaction, and autoApplyWasOn_ remembers to turn it
  // back on in CommitTransaction.
  if (HasOption(mcoAutomaticApplyUpdates)) {
    autoApplyWasOn_ = true;
    SetXAROptions(options_ & ~XarOpt(mcoAutomaticApplyUpdates));
  }
  if (connection_)
    CheckServerReply(connection_->BeginTransaction(GetClientName(), ProviderName, Mode, TimeOutMs));
}

void TXARCustomClientDataSet::CommitTransaction(bool OnlyIfAutoApplyWasOn) {
  if (!transactionOpen_) return;
  // The flag is cleared before anything else. AutoApplyUpdates skips sending while a transaction
  // is open, and CommitOnTimeOut cannot re-enter the commit.
  transactionOpen_ = false;
  if (BeforeCommit) BeforeCommit(this);
  // Passing true applies pending changes only if the transaction had suspended automatic apply.
  // The option chooses whether changes that fail are cancelled instead of kept.
  if (!OnlyIfAutoApplyWasOn || autoApplyWasOn_) {
    int errors = AutoApplyUpdates();
    if (errors > 0 && ChangeCount() > 0 && HasOption(mcoCancelUpdatesOnErrorInCommit)) CancelUpdates();
  }
  if (connection_) CheckServerReply(connection_->CommitTransaction(GetClientName(), ProviderName));
  // Restoring the option happens after the server commit, so the apply above is the only one made
  // on commit.
  if (autoApplyWasOn_) {
    autoApplyWasOn_ = false;
    SetXAROptions(options_ | XarOpt(mcoAutomaticApplyUpdates));
  }
}

bool TXARCustomClientDataSet::CommitOnTimeOut() {
  if (!HasOption(mcoCommitTransactionInTimeOut) || !transactionOpen_) return false;
  // Strictly greater than: with start 1000 and time-out 500, Clock 1500 still waits, and 1501
  // commits.
  if (Clock() - transactionStart_ > transactionTimeOut_) {
    CommitTransaction(false);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Server calls

void TXARCustomClientDataSet::SendConnectionSettings() {
  if (!connection_) return;
  connection_->SetAutoRefresh(autoRefresh_);
  connection_->SetRefreshOnExecute(HasOption(mcoRefreshOnExecuteCommand));
  // Sends the current refresh settings and rebinds the server side to this client and provider.
  connection_->ChangeConnection(GetClientName(), ProviderName);
}

void TXARCustomClientDataSet::InstallNotifyCallback() {
  if (notifyInstalled_) return;
  // The callback is installed once. It acts only while dependents are in state 1 and the dataset
  // is browsing; a resync that raises is swallowed, leaving the cursor where it is.
  SetNotifyCallback([this](ds::TDataSet*) {
    if (clientsState_ != 1 || State() != ds::dsBrowse) return;
    try {
      ResyncAfterChange();
    } catch (const std::exception&) {
      // a cursor that cannot be put back stays where it was
    }
  });
  notifyInstalled_ = true;
}

void TXARCustomClientDataSet::RefreshServer() {
  if (!connection_) return;
  CheckServerReply(connection_->RefreshServer(GetClientName(), ProviderName));
  // A local refresh follows the server-side one.
  Refresh();
}

bool TXARCustomClientDataSet::RefreshOnDemand() {
  if (!connection_) return false;
  Variant r = CheckServerReply(connection_->RefreshOnDemand(GetClientName(), ProviderName));
  // An empty reply means nothing changed. Mode 3 in ApplyRefresh writes the records instead of
  // doing a full refresh.
  if (IsEmptyOrNull(r)) return false;
  return ApplyRefresh(r, 3);
}

void TXARCustomClientDataSet::ReleaseServerDataSet() {
  // releaseGuard_ makes a nested call, from Close or the exchange below, return at once.
  if (releaseGuard_) return;
  Close();
  if (!connection_) return;
  std::string code = connection_->FunctionCode;
  releaseGuard_ = true;
  // Whatever SendAndWait does, the connection gets its previous function code back and is closed.
  Finally done{[this, code] {
    releaseGuard_ = false;
    connection_->FunctionCode = code;
    connection_->Close();
  }};
  connection_->RequestBuffer().Rewrite();
  connection_->FunctionCode = "PROVIDER";
  connection_->SendAndWait();
}

void TXARCustomClientDataSet::AssignProviderName(const std::string& AName) {
  // An empty name never replaces the current provider name, so restoring an unset base keeps the
  // current one.
  if (!AName.empty()) ProviderName = AName;
}

void TXARCustomClientDataSet::RestoreProviderName() {
  AssignProviderName(baseProviderName_);
  for (auto& d : Dependents)
    if (d.DataSet && d.DataSet->ProviderName != baseProviderName_) d.DataSet->ProviderName = baseProviderName_;
}

void TXARCustomClientDataSet::CloseClients(bool KeepBookmarks) {
  for (auto& d : Dependents) {
    if (!d.DataSet) continue;
    // Only open dependents can keep a bookmark. ReopenClients moves back to it if it is still
    // valid, and clears it either way.
    if (KeepBookmarks && d.DataSet->Active()) {
      d.Bookmark = d.DataSet->GetBookmark();
      d.HasBookmark = true;
    }
    d.DataSet->Close();
  }
}

void TXARCustomClientDataSet::ReopenClients(bool RestoreBookmarks) {
  for (auto& d : Dependents) {
    if (!d.DataSet) continue;
    d.DataSet->Open();
    if (RestoreBookmarks && d.HasBookmark) {
      if (d.DataSet->BookmarkValid(d.Bookmark)) d.DataSet->GotoBookmark(d.Bookmark);
      d.HasBookmark = false;
    }
  }
}

void TXARCustomClientDataSet::SetClientsState(std::uint8_t State) {
  // Kept in clientsState_ for the notify callback and passed to every remaining dependent.
  clientsState_ = State;
  for (auto& d : Dependents)
    if (d.DataSet) d.DataSet->MasterStateChanged(State);
}

// ---------------------------------------------------------------------------
// Pushed refreshes

void TXARCustomClientDataSet::ClearPendingRefresh() {
  refreshKeyFields_.clear();
  pendingRefresh_ = Variant();
}

void TXARCustomClientDataSet::SetRefreshKeyFields(const std::string& Names) {
  if (Names == refreshKeyFields_) return;
  refreshKeyFields_ = Names;
  // The refresh index is replaced only when its fields differ, compared without case. An equal
  // list, such as "ID" against "id", keeps the index.
  int i = IndexDefs.IndexOf(kRefreshIndexName);
  if (i >= 0 && rtl::LowerCase(IndexDefs[i].Fields) == rtl::LowerCase(Names)) return;
  if (i >= 0) IndexDefs.Delete(i);
  IndexDefs.Add(kRefreshIndexName, Names, 0);
  IndexDefs.Update();
}

bool TXARCustomClientDataSet::ApplyRefresh(const Variant& Data, int Mode) {
  // Refreshes are deferred while editing, with pending changes, or during an apply, and
  // refreshPending_ is set. A closed dataset reports success, since there is nothing to refresh.
  if (State() != ds::dsBrowse || ChangeCount() > 0 || applying_) {
    if (!Active()) return true;
    refreshPending_ = true;
    return false;
  }
  if (!IsEmptyOrNull(Data)) {
    std::string names;
    Variant records;
    UnpackTaggedData(Variant(std::string(kTagRefreshRecords)), Data, names, records);
    SetRefreshKeyFields(names);
    if (records.IsArray()) {
      // Records accumulate across deferred calls, so a later successful call writes every batch
      // received since the last write.
      if (!pendingRefresh_.IsArray()) {
        pendingRefresh_ = records;
      } else {
        std::vector<Variant> all = pendingRefresh_.Items();
        for (int k = 0; k < Length(records); ++k) all.push_back(Element(records, k));
        pendingRefresh_ = rtl::VarArrayOf(all);
      }
    }
  }
  // The user's position and controls are restored after the write, or after a full refresh, even
  // when it raises.
  ds::TBookmark keep = GetBookmark();
  DisableControls();
  Finally back{[this, keep] {
    if (Active() && BookmarkValid(keep)) GotoBookmark(keep);
    EnableControls();
  }};
  // Mode 1 re-reads everything; any other mode writes only the buffered records.
  if (Mode == 1) {
    if (State() == ds::dsBrowse) Refresh();
  } else {
    WritePendingRecords();
  }
  return true;
}

bool TXARCustomClientDataSet::WritePendingRecords() {
  DoBeforeRefresh();
  refreshing_ = true;
  // FetchOnDemand is off while writing, so key searches do not pull more records from the server.
  bool fetchOnDemand = FetchOnDemand;
  FetchOnDemand = false;
  bool byIndex = HasOption(mcoFindKeyInRefreshRecord);
  std::string indexName = IndexName(), indexFields = IndexFieldNames();
  bool ok = true;
  {
    // Restored whatever happens, so that automatic apply keeps working after a failure.
    Finally restore{[&] {
      // The written records are merged into the data, so they are not sent back as changes. Index
      // and fetch settings return even after an exception.
      if (ChangeCount() > 0) MergeChangeLog();
      FetchOnDemand = fetchOnDemand;
      refreshing_ = false;
      if (byIndex) {
        if (!indexFields.empty()) SetIndexFieldNames(indexFields);
        else SetIndexName(indexName);
      }
    }};
    if (byIndex) {
      // Clearing refreshKeyFields_ first makes SetRefreshKeyFields check the refresh index again
      // instead of returning early on equal names.
      std::string names = refreshKeyFields_;
      refreshKeyFields_.clear();
      SetRefreshKeyFields(names);
      SetIndexName(kRefreshIndexName);
    }
    // A copy, so ClearPendingRefresh in the handler does not empty the array being read.
    const Variant records = pendingRefresh_;
    try {
      for (int k = 0; k < Length(records); ++k) {
        Variant rec = Element(records, k);
        if (IsEmptyOrNull(rec) || !rec.IsArray()) continue;
        // A record that cannot be written stops the batch, and the result is false. DoAfterRefresh
        // still clears every buffered record.
        if (!WriteRefreshRecord(rec)) {
          ok = false;
          break;
        }
      }
    } catch (...) {
      // The records that failed are dropped as after any refresh.
      ClearPendingRefresh();
      throw;
    }
  }
  DoAfterRefresh();
  return ok;
}

bool TXARCustomClientDataSet::WriteRefreshRecord(const Variant& Record) {
  // A record is [kind, keys, values]. Values is an array of [field index, value] pairs; for
  // example [1, keys, [[0,"A"],[2,5]]] with no match appends a row with field 0 = "A" and field 2
  // = 5.
  if (Length(Record) < 3) return false;
  int kind = Element(Record, 0).AsInteger();
  Variant keys = Element(Record, 1);
  Variant values = Element(Record, 2);
  // With the option set, keys are matched against the current index, which WritePendingRecords set
  // to the refresh index. Otherwise they are matched by the stored key field names.
  bool found = HasOption(mcoFindKeyInRefreshRecord) ? FindKeyVariant(keys) : FindKeyByName(refreshKeyFields_, keys, 0);
  auto setValues = [&]() -> bool {
    if (!values.IsArray()) return false;
    for (int i = 0; i < Length(values); ++i) {
      Variant pair = Element(values, i);
      // Malformed pairs are skipped rather than failing the record.
      if (!pair.IsArray() || Length(pair) < 2) continue;
      Fields(Element(pair, 0).AsInteger())->SetValue(Element(pair, 1));
    }
    return true;
  };
  auto write = [&](bool append) -> bool {
    append ? Append() : Edit();
    // The insert or edit is cancelled on a failed value or post, so the dataset is not left in
    // edit state; the exception still propagates.
    try {
      if (!setValues()) {
        Cancel();
        return false;
      }
      Post();
    } catch (...) {
      Cancel();
      throw;
    }
    return true;
  };
  // Kind 0 updates only an existing row, kind 1 adds only a missing one, and kind 2 deletes if
  // present. A missing target, or an unknown kind, counts as success.
  switch (kind) {
    case 0:
      return found ? write(false) : true;
    case 1:
      return found ? true : write(true);
    case 2:
      if (found) Delete();
      return true;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Formats

void TXARCustomClientDataSet::LoadLocaleFormats() { DataSetFormats = rtl::FormatSettings(); }

void TXARCustomClientDataSet::SaveGlobalFormats() {
  // Only the short date and time formats are saved and swapped; all other global settings stay as
  // they are.
  savedShortDate_ = FormatSettings.ShortDateFormat;
  savedShortTime_ = FormatSettings.ShortTimeFormat;
}

void TXARCustomClientDataSet::ApplyFormatSettings(const rtl::TFormatSettings& Settings) {
  FormatSettings.ShortDateFormat = Settings.ShortDateFormat;
  FormatSettings.ShortTimeFormat = Settings.ShortTimeFormat;
}

void TXARCustomClientDataSet::UseDataSetFormats() { ApplyFormatSettings(DataSetFormats); }

void TXARCustomClientDataSet::RestoreGlobalFormats() {
  FormatSettings.ShortDateFormat = savedShortDate_;
  FormatSettings.ShortTimeFormat = savedShortTime_;
}

// ---------------------------------------------------------------------------
// Key searches

namespace {
// Runs a search under the dataset's own formats.
template <class F>
bool WithDataSetFormats(TXARCustomClientDataSet& d, F search) {
  // The current global formats are saved on every call, just before the swap, and restored when
  // the search ends or raises.
  d.SaveGlobalFormats();
  d.UseDataSetFormats();
  Finally back{[&d] { d.RestoreGlobalFormats(); }};
  return search();
}
}  // namespace

bool TXARCustomClientDataSet::FindKeyVariant(const Variant& Values) {
  return WithDataSetFormats(*this, [&] {
    // A single index field takes a scalar directly; otherwise values are assigned to the index
    // fields in order by position.
    SetKey();
    std::vector<ds::TField*> fields = IndexFields();
    if (fields.size() == 1 && !Values.IsArray()) {
      fields[0]->SetValue(Values);
    } else {
      for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(Element(Values, static_cast<int>(i)));
    }
    return GotoKey();
  });
}

bool TXARCustomClientDataSet::FindKeyFormatted(const std::vector<Variant>& KeyValues) {
  return WithDataSetFormats(*this, [&] { return ds::TDataSet::DoFindKey(KeyValues); });
}

bool TXARCustomClientDataSet::FindKeyByName(const std::string& Fields, const Variant& Values,
                                            ds::TLocateOptions Options) {
  return WithDataSetFormats(*this, [&] { return FindKeyByNameCore(Fields, Values, Options); });
}

bool TXARCustomClientDataSet::MatchesCurrent(const std::string& Fields, const Variant& Values,
                                             ds::TLocateOptions Options) const {
  // With case-insensitive search only string fields compare without case. The view path reads the
  // field's stored text directly when both sides are text; any other pair compares as variants.
  auto same = [&](ds::TField* f, const Variant& v) {
    if ((Options & ds::loCaseInsensitive) && (f->DataType() == ds::ftString || f->DataType() == ds::ftWideString))
      return rtl::AnsiSameText(f->AsString(), rtl::VarToStr(v));
    // a text against a text: the stored bytes, without a variant made of them
    std::string_view text;
    if (v.VarType() == rtl::varString && f->TextView(text)) return text == v.StrRef();
    return f->Value() == v;
  };
  // A scalar means Fields names a single field.
  if (!Values.IsArray()) return same(FieldByName(Fields), Values);
  const int n = std::min(kMaxKeyNames, Length(Values));
  int i = 0;
  bool all = true;
  Variant scratch;
  // The walk stops at the first mismatch, or when values run out. With Fields "A;B;C" and values
  // [1,2], only A and B are compared.
  ds::ForEachFieldName(Fields, [&](std::string_view name) {
    if (i >= n) return false;
    all = same(FieldByName(std::string(name)), ElementRef(Values, i++, scratch));
    return all;
  });
  return all;
}

bool TXARCustomClientDataSet::FindKeyByNameCore(const std::string& Fields, const Variant& AValues,
                                                ds::TLocateOptions Options) {
  // Refresh records carry the key as an array even for one field.
  const bool one =
      AValues.IsArray() && !AValues.IsByteArray() && Length(AValues) == 1 && ds::CountFieldNames(Fields) == 1;
  const Variant first = one ? Element(AValues, 0) : Variant();
  const Variant& Values = one ? first : AValues;
  if (Options & ds::loPartialKey) return ds::TDataSet::DoLocate(Fields, Values, Options);
  // The current record is tried first, which spares an index switch when the cursor already sits
  // on the key.
  if (!IsEmpty() && MatchesCurrent(Fields, Values, Options)) return true;
  const ds::TIndexDef* def = IndexDefs.GetIndexForFields(Fields, (Options & ds::loCaseInsensitive) != 0);
  // Without an index on these fields, with or without case, the search falls back to the base
  // locate.
  if (!def) return ds::TDataSet::DoLocate(Fields, Values, Options);
  std::string indexName = IndexName(), indexFields = IndexFieldNames();
  std::string defName = def->Name;
  bool found = false;
  {
    // The caller's index, whether set by field names or by name, comes back even if the key search
    // raises.
    Finally restore{[&] {
      if (!indexFields.empty()) SetIndexFieldNames(indexFields);
      else SetIndexName(indexName);
    }};
    SetIndexName(defName);
    SetKey();
    if (Values.IsArray()) {
      const int n = std::min(kMaxKeyNames, Length(Values));
      int i = 0;
      Variant scratch;
      ds::ForEachFieldName(Fields, [&](std::string_view name) {
        if (i >= n) return false;
        FieldByName(std::string(name))->SetValue(ElementRef(Values, i++, scratch));
        return true;
      });
    } else {
      FieldByName(Fields)->SetValue(Values);
    }
    found = GotoKey();
  }
  return found;
}

bool TXARCustomClientDataSet::LocateInClone(const std::string& Fields, const Variant& Values,
                                            ds::TLocateOptions Options) {
  return WithDataSetFormats(*this, [&] {
    ds::TClientDataSet clone;
    // The clone shares the data but has its own cursor, so searching it leaves this dataset's
    // position untouched. With FetchOnDemand off it searches only the records already loaded.
    clone.CloneCursor(this, true);
    clone.FetchOnDemand = false;
    return !clone.Locate(Fields, Values, Options);
  });
}

bool TXARCustomClientDataSet::FindKeyEnhanced(const std::vector<Variant>& KeyValues) {
  // Without the option this is the plain key search. With it, a local search runs first without
  // fetching, and then the server is asked.
  if (!HasOption(mcoEnhancedFindKey)) return ds::TDataSet::DoFindKey(KeyValues);
  bool fetch = FetchOnDemand;
  FetchOnDemand = false;
  Finally back{[this, fetch] { FetchOnDemand = fetch; }};
  if (ds::TDataSet::DoFindKey(KeyValues)) return true;
  return ServerSearch(IndexFieldNames(), rtl::VarArrayOf(KeyValues), 0);
}

bool TXARCustomClientDataSet::FindKeyByNameEnhanced(const std::string& Fields, const Variant& Values,
                                                    ds::TLocateOptions Options) {
  if (!HasOption(mcoEnhancedFindKey)) return FindKeyByName(Fields, Values, Options);
  bool fetch = FetchOnDemand;
  FetchOnDemand = false;
  Finally back{[this, fetch] { FetchOnDemand = fetch; }};
  if (FindKeyByName(Fields, Values, Options)) return true;
  return ServerSearch(Fields, Values, Options);
}

bool TXARCustomClientDataSet::ServerSearch(const std::string& Fields, const Variant& Values,
                                           ds::TLocateOptions Options) {
  // With a filter or range active, the loaded records are checked through a clone, and the clone's
  // answer can end the search before the server is asked.
  if (IsFiltered() || RangeActive()) {
    if (LocateInClone(Fields, Values, Options)) return false;
  }
  Variant reply;
  if (connection_) {
    reply = CheckServerReply(connection_->FindKeyRequest(GetClientName(), ProviderName, EnhancedFindKey, Fields, Values));
  } else {
    // The direct path: the provider of this name in the in-process server.
    BindRouter();
    // Without a connection, the search needs the displaced server to be an in-process server whose
    // named provider is a TXARProvider; otherwise it reports not found.
    auto* local = dynamic_cast<ds::TLocalAppServer*>(classServer_);
    auto* provider = local ? dynamic_cast<TXARProvider*>(&local->Provider(ProviderName)) : nullptr;
    if (!provider) return false;
    provider->FindKey(EnhancedFindKey, Fields, reply, Values);
  }
  // In ask-if-exist mode the reply is just a boolean. Any other mode expects an array whose
  // element 1 names the key fields used to fetch the matching records.
  if (EnhancedFindKey == tefAskIfExist) return !IsEmptyOrNull(reply) && reply.AsBoolean();
  if (!reply.IsArray() || Length(reply) < 2) return false;
  std::string keyNames = rtl::VarToStr(Element(reply, 1));
  Variant request = rtl::VarArrayOf(
      {Variant("GetRecords"), rtl::VarArrayOf({Variant(1), Variant(keyNames), Values})});
  Variant packet = DataRequest(request);
  // The fetched packet is appended to the loaded data, and the key is then looked up locally among
  // the records.
  AppendData(ds::VariantToPacket(packet), false);
  bool found = FindKeyByName(Fields, Values, Options);
  if (found && HasOption(mcoIncFetchData)) {
    FetchOnDemand = false;
    ds::TBookmark here = GetBookmark();
    bool move = true;
    // The stored fetch key is moved to the found record only if it lies before that record, or if
    // none is stored. The cursor goes back to the found record in either case.
    if (!incFetchKeyFields_.empty() && FindKeyByName(incFetchKeyFields_, incFetchKeyValues_, 0))
      move = CompareBookmarks(GetBookmark(), here) < 0;
    GotoBookmark(here);
    if (move) {
      std::vector<Variant> v;
      for (const std::string& n : ds::SplitFieldNames(keyNames)) v.push_back(FieldByName(n)->Value());
      incFetchKeyFields_ = keyNames;
      incFetchKeyValues_ = rtl::VarArrayOf(v);
    }
  }
  return found;
}

// ---------------------------------------------------------------------------
// Field-name cache

void TXARCustomClientDataSet::RebuildFieldCache() {
  try {
    fieldCache_.clear();
    // Upper-cased names sorted by plain byte order, the order CachePos searches in.
    for (int i = 0; i < FieldCount(); ++i) fieldCache_.emplace_back(rtl::UpperCase(Fields(i)->FieldName()), Fields(i));
    std::sort(fieldCache_.begin(), fieldCache_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  } catch (const std::exception& e) {
    // A failure leaves a partly built cache and is reported only through OnShowMessage, if
    // assigned.
    if (OnShowMessage) OnShowMessage(Name() + ": " + e.what());
  }
}

namespace {
using TFieldCache = std::vector<std::pair<std::string, ds::TField*>>;
// Where the upper-cased name is or would be in the sorted cache.
TFieldCache::iterator CachePos(TFieldCache& cache, const std::string& key) {
  // Binary search on the sorted cache. The iterator is also the insert position that keeps the
  // order.
  return std::lower_bound(cache.begin(), cache.end(), key,
                          [](const auto& e, const std::string& k) { return e.first < k; });
}
}  // namespace

ds::TField* TXARCustomClientDataSet::FastFieldByName(const std::string& FieldName) {
  // The cache is used only while a provider resolves into this dataset; otherwise lookups go
  // straight to FieldByName.
  if (!ResolvingFromProvider) return FieldByName(FieldName);
  std::string key = rtl::UpperCase(FieldName);
  auto it = CachePos(fieldCache_, key);
  if (it != fieldCache_.end() && it->first == key) return it->second;
  ds::TField* f = FieldByName(FieldName);
  // A miss is inserted at its sorted position, so the next lookup of the same name, in any case,
  // is found by the search.
  fieldCache_.insert(it, {key, f});
  return f;
}

ds::TField* TXARCustomClientDataSet::FastFindField(const std::string& FieldName) {
  // Unlike FastFieldByName, a miss here is not added to the cache.
  if (ResolvingFromProvider) {
    std::string key = rtl::UpperCase(FieldName);
    auto it = CachePos(fieldCache_, key);
    if (it != fieldCache_.end() && it->first == key) return it->second;
  }
  return FindField(FieldName);
}

// ---------------------------------------------------------------------------
// Auto-increment

void TXARCustomClientDataSet::DoOnNewRecord() {
  ds::TClientDataSet::DoOnNewRecord();
  if (AutoIncField.empty()) return;
  ds::TField* f = FindField(AutoIncField);
  if (!f) return;
  // The field is made writable so the counter can be stored. Enhanced mode counts up from the seed
  // in ReseedAutoInc; otherwise the counter counts down.
  f->ReadOnly = false;
  autoIncCounter_ += HasOption(mcoEnhancedAutoIncrement) ? 1 : -1;
  f->SetValue(Variant(autoIncCounter_));
}

void TXARCustomClientDataSet::ReseedAutoInc() {
  // Only in enhanced mode, for an open dataset that has the named field.
  if (!HasOption(mcoEnhancedAutoIncrement) || AutoIncField.empty() || !Active() || !FindField(AutoIncField)) return;
  int b = -1;
  if (!IsEmpty()) {
    std::string saved = IndexFieldNames();
    std::string savedName = IndexName();
    // Sorting by the auto-increment field puts its highest value last. The caller's index comes
    // back afterwards, but the cursor stays on that last record.
    SetIndexFieldNames(AutoIncField);
    Last();
    b = FieldByName(AutoIncField)->AsInteger() + 1;
    if (!saved.empty()) SetIndexFieldNames(saved);
    else SetIndexName(savedName);
  }
  // A stored maximum of 41 seeds 42. An empty dataset, or any value below 1, seeds 1.
  autoIncCounter_ = std::max(b, 1);
}

// ---------------------------------------------------------------------------
// Provider support

void TXARCustomClientDataSet::PSStartTransaction() {
  ds::TClientDataSet::PSStartTransaction();
  // A save point is recorded for provider transactions on an open dataset; PSEndTransaction rolls
  // back to it when the transaction does not commit.
  if (Active()) providerSavePoint_ = SavePoint();
}

void TXARCustomClientDataSet::PSEndTransaction(bool Commit) {
  ds::TClientDataSet::PSEndTransaction(Commit);
  if (providerSavePoint_ != -1 && Active()) {
    if (!Commit) SetSavePoint(providerSavePoint_);
    providerSavePoint_ = -1;
  }
  PSReset();
}

void TXARCustomClientDataSet::PSReset() {
  ds::TClientDataSet::PSReset();
  if (Active()) First();
}

void TXARCustomClientDataSet::PSSetCommandText(const std::string& Text) {
  if (!Text.empty()) CommandText = Text;
}

// Params restrict the dataset to a range on its current index. An unnamed param goes to the index
// field at its own position, and a named one to the index field of that name; a named param that
// is not in the index is skipped.
void TXARCustomClientDataSet::PSSetParams(const Variant& PackedParams) {
  ds::TParams params;
  if (!IsEmptyOrNull(PackedParams)) ds::UnpackParams(PackedParams, params);
  if (Active()) {
    if (params.Count() == 0) {
      CancelRange();
    } else {
      std::vector<ds::TField*> index = IndexFields();
      std::vector<Variant> key(index.size());
      for (int i = 0; i < params.Count(); ++i) {
        const ds::TParam& p = params[i];
        size_t pos = static_cast<size_t>(i);
        if (!p.Name.empty()) {
          ds::TField* f = FastFieldByName(p.Name);
          auto it = std::find(index.begin(), index.end(), f);
          if (it == index.end()) continue;
          pos = static_cast<size_t>(it - index.begin());
        }
        if (pos < key.size()) key[pos] = p.Value;
      }
      // The key is cut to the number of params. Unnamed params [7,8] on an index over A;B;C give
      // the range A=7, B=8.
      key.resize(std::min(key.size(), static_cast<size_t>(params.Count())));
      SetRange(key, key);
    }
  }
  PSReset();
}

std::string TXARCustomClientDataSet::PSGetTableName() {
  // A table name is found only without a connection: the provider component is looked up by name
  // in the owner, then by path, and asked for its own dataset's table.
  if (connection_ || ProviderName.empty()) return "";
  rtl::TComponent* c = Owner() ? Owner()->FindComponent(ProviderName) : nullptr;
  if (!c) c = FindComponentByPath(ProviderName);
  auto* p = dynamic_cast<TXARProvider*>(c);
  if (p && p->DataSet) return p->DataSet->PSGetTableName();
  return "";
}

// ---------------------------------------------------------------------------
// Copies

TXARClientDataSet* CloneClientDataSet(TXARClientDataSet* Source, TXARClientDataSet* Target) {
  if (!Source) return nullptr;
  // A missing target is created with the same owner and a unique name based on the source's.
  if (!Target) {
    Target = new TXARClientDataSet(Source->Owner());
    Target->SetName(UniqueComponentName(Source->Owner(), Source->Name()));
  }
  Target->ProviderName = Source->ProviderName;
  Target->EnhancedFindKey = Source->EnhancedFindKey;
  Target->SetXAROptions(Source->XAROptions());
  // Setting the connection first also binds the router. Without a connection the target gets the
  // source's real server, not the source's router.
  Target->SetXARConnection(Source->XARConnection());
  if (!Source->XARConnection()) Target->AppServer = Source->ClassAppServer();
  Target->XARFilter = Source->XARFilter;
  Target->SetFilterOptions(Source->FilterOptions());
  Target->SetFilter(Source->Filter());
  Target->SetFiltered(Source->Filtered());
  Target->SetAutoRefresh(Source->AutoRefresh());
  Target->IndexDefs = Source->IndexDefs;
  Target->SetIndexFieldNames(Source->IndexFieldNames());
  Target->ReadOnly = Source->ReadOnly;
  Target->Tag = Source->Tag;
  CopyDataSetEvents(*Source, *Target);
  Target->BeforeGetRecords = Source->BeforeGetRecords;
  Target->AfterGetRecords = Source->AfterGetRecords;
  Target->BeforeApplyUpdates = Source->BeforeApplyUpdates;
  Target->AfterApplyUpdates = Source->AfterApplyUpdates;
  Target->BeforeExecute = Source->BeforeExecute;
  Target->AfterExecute = Source->AfterExecute;
  Target->BeforeRowRequest = Source->BeforeRowRequest;
  Target->AfterRowRequest = Source->AfterRowRequest;
  Target->OnReconcileError = Source->OnReconcileError;
  // Fields from the source's definitions, with the source's field settings.
  Target->FieldDefs.Clear();
  // Field definitions are read from the open cursor when the source is active, else from the
  // stored definitions. Each one takes the source field's labels, flags and handlers when that
  // field exists.
  for (const ds::TFieldDef& def : Source->Active() ? Source->CurrentFieldDefs() : Source->FieldDefs.Items()) {
    ds::TFieldDef d = def;
    if (ds::TField* sf = Source->FindField(def.Name)) {
      d.DisplayLabel = sf->HasDisplayLabel() ? sf->DisplayLabel() : "";
      d.ProviderFlags = sf->ProviderFlags;
      d.ReadOnly = sf->ReadOnly;
      d.Required = sf->Required;
    }
    Target->FieldDefs.Items().push_back(d);
    ds::TField* tf = Target->AddField(d);
    if (ds::TField* sf = Source->FindField(def.Name)) {
      tf->ProviderFlags = sf->ProviderFlags;
      tf->ReadOnly = sf->ReadOnly;
      tf->Required = sf->Required;
      if (sf->HasDisplayLabel()) tf->SetDisplayLabel(sf->DisplayLabel());
      tf->OnChange = sf->OnChange;
      tf->OnGetText = sf->OnGetText;
      tf->OnSetText = sf->OnSetText;
      tf->OnValidate = sf->OnValidate;
    }
  }
  // The target opens only if the source is open, reading through its own server.
  if (Source->Active()) Target->Open();
  return Target;
}

}  // namespace xar
