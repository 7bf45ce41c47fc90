/*
 * A dataset provider that wraps the base provider's apply, execute and fetch. During an apply it
 * gathers the changed records into a refresh payload and passes it, or a reload notice, to the
 * application server, leaving out the client that made the change. After a failed apply the
 * provider stays failed, and later deltas and commands go to the failure handlers. It also
 * supports an incremental fetch that resumes by key values, key lookups, and transactions that
 * switch the notify mode. The recursive lock_ is held for the whole of an apply, so the callbacks
 * made from inside it (DoAfterUpdateRecord, AppliedDelta, PositionSource) assert that it is held.
 */
#include "corvane/framework/XARProvider.h"

#include <chrono>
#include <set>
#include <utility>
#include <vector>

#include "corvane/framework/ComponentUtils.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/XARAppServer.h"
#include "platform/dataset/DataPacket.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"

namespace xar {

using rtl::Variant;

namespace {
constexpr const char* kNoRefreshKeys = "Fall\xF3 el refresco por registros para %s.\r\nNo se definieron campos claves.";
constexpr const char* kNoIncFetchKeys = "Fall\xF3 la carga incremental para %s.\r\nNo se definieron campos claves.";
constexpr const char* kResumeNotFound =
    "Imposible de terminar la carga incremental desde el servidor para %s.\r\nNo se pudo ubicar el registro "
    "desde donde continuar.";
constexpr const char* kNoFindKeyKeys = "Fall\xF3 el m\xE9todo FindKey para %s.\r\nNo se definieron campos claves.";
constexpr const char* kCountMismatch = "La cantidad de campos no coincide con la cantidad de valores.";
constexpr const char* kRecordChanged = "Record not found or changed by another user";
constexpr const char* kTableNameMacro = "[TABLENAME]";

// Milliseconds on the monotonic clock. This is the default Clock for transaction time-outs, and
// only differences between two readings are used.
std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// An array of one element counts as that element.
Variant Single(const Variant& v) {
  // Non-arrays, and arrays with more elements or more dimensions, come back unchanged; LowBound
  // keeps this right for arrays that do not start at 0.
  if (v.IsArray() && v.DimCount() == 1 && v.ElementCount() == 1) return v.GetElement({v.LowBound(1)});
  return v;
}

// Only the text is upper-cased for the search, so what must be given in upper case. The first
// match is replaced and the rest of the text keeps its case; with no match the text comes back
// unchanged.
std::string ReplaceFirstNoCase(const std::string& text, const std::string& what, const std::string& with) {
  std::string up = rtl::UpperCase(text);
  size_t p = up.find(what);
  if (p == std::string::npos) return text;
  return text.substr(0, p) + with + text.substr(p + what.size());
}
}  // namespace

// Clock is a member so that time-outs can be measured with another time source.
TXARProvider::TXARProvider(rtl::TComponent* AOwner) : rtl::TComponent(AOwner), Clock(SteadyMs) {}

TXARProvider::~TXARProvider() {
  // A dataset copy made for this provider goes with it; nothing may use it afterwards.
  if (OwnedDataSet && DataSet == OwnedDataSet.get()) DataSet = nullptr;
}

// Keeps the component name and the provider name the same.
void TXARProvider::SetName(const std::string& NewName) {
  rtl::TComponent::SetName(NewName);
  ds::TCustomProvider::Name = NewName;
}

// The free notification lets Notification clear appServer_ when the server is freed. The old
// server's notification is removed first, and setting the same server again does nothing.
void TXARProvider::SetAppServer(TXARAppServer* Value) {
  if (appServer_ == Value) return;
  if (appServer_) RemoveFreeNotification(appServer_);
  appServer_ = Value;
  if (appServer_) FreeNotification(appServer_);
}

void TXARProvider::Notification(rtl::TComponent* AComponent, rtl::TOperation Operation) {
  rtl::TComponent::Notification(AComponent, Operation);
  if (Operation == rtl::opRemove && AComponent == appServer_) appServer_ = nullptr;
}

bool TXARProvider::Healthy() const {
  rtl::TRecursiveMutexLock g(lock_);
  return healthy_;
}

std::uint8_t TXARProvider::NotifyMode() const {
  rtl::TRecursiveMutexLock g(lock_);
  return notifyMode_;
}

std::string TXARProvider::DataSetName() const { return DataSet ? DataSet->Name : std::string(); }

// Names that are given win; otherwise the dataset's key fields are used. The result is empty when
// neither exists, and callers turn that into their own errors.
std::string TXARProvider::KeyFieldsOr(const std::string& names) const {
  if (!names.empty()) return names;
  return DataSet ? DataSet->PSGetKeyFields() : std::string();
}

// ---------------------------------------------------------------------------
// Refresh records

void TXARProvider::InitAfterLoad() {
  // hooked_ prevents a second wrap, which would save the wrapper itself as the user's handler and
  // make it call itself.
  rtl::TRecursiveMutexLock g(lock_);
  if (hooked_) return;
  savedAfterUpdateRecord_ = std::move(AfterUpdateRecord);
  AfterUpdateRecord = [this](ds::TCustomProvider* Sender, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                             ds::TUpdateKind UpdateKind) {
    DoAfterUpdateRecord(Sender, SourceDS, DeltaDS, UpdateKind);
  };
  hooked_ = true;
}

// Undoes InitAfterLoad so that AfterUpdateRecord holds the user's own handler again. It takes no
// lock; CloneProvider calls it with the lock held.
void TXARProvider::RestoreAfterUpdateRecord() {
  if (!hooked_) return;
  AfterUpdateRecord = std::move(savedAfterUpdateRecord_);
  savedAfterUpdateRecord_ = nullptr;
  hooked_ = false;
}

void TXARProvider::DoAfterUpdateRecord(ds::TCustomProvider* Sender, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                                       ds::TUpdateKind UpdateKind) {
  lock_.AssertHeld();  // called back by the apply
  if (savedAfterUpdateRecord_) savedAfterUpdateRecord_(Sender, SourceDS, DeltaDS, UpdateKind);
  // The user's handler always runs first. Records are gathered only when the server is set, the
  // notify mode is 1, and the current apply turned collectRefresh_ on.
  if (appServer_ && notifyMode_ == 1 && collectRefresh_) AddRefreshRecord(DeltaDS, UpdateKind);
}

void TXARProvider::AddRefreshRecord(ds::TDataSet* DeltaDS, ds::TUpdateKind UpdateKind) {
  // Each record carries its key values: the new ones for an insert and the old ones otherwise.
  // Deletes carry only the keys; other kinds also carry, by field index, each field whose new
  // value is not empty.
  refreshRecords_.BeginRecord(UpdateKind);
  for (ds::TField* f : DeltaDS->GetFieldList(refreshKeys_))
    refreshRecords_.AddKey(UpdateKind == ds::ukInsert ? f->NewValue() : f->OldValue());
  if (UpdateKind != ds::ukDelete) {
    for (int k = 0; k < DeltaDS->FieldCount(); ++k) {
      Variant nv = DeltaDS->Fields(k)->NewValue();
      if (!nv.IsEmpty()) refreshRecords_.AddChange(k, nv);
    }
  }
  refreshRecords_.EndRecord();
  // Counts the records built over the provider's whole life; Clear does not reset it.
  ++refreshRecordsBuilt_;
}

std::uint64_t TXARProvider::RefreshRecordsBuilt() const {
  rtl::TRecursiveMutexLock g(lock_);
  return refreshRecordsBuilt_;
}

// The client context last set is passed as the originator, so that client gets no notice.
// appServer_ must be set, and every caller checks it first.
void TXARProvider::PushRefresh(const Variant& Data, bool FromExecute) {
  appServer_->RefreshProvider(Name(), clientId_, clientAddress_, clientPort_, Data, FromExecute);
}

void TXARProvider::EnableRefreshNotify() {
  rtl::TRecursiveMutexLock g(lock_);
  notifyMode_ = 1;
}

void TXARProvider::SetClientContext(const std::string& ClientId, const std::string& Address,
                                    const std::string& Port) {
  rtl::TRecursiveMutexLock g(lock_);
  clientId_ = ClientId;
  clientAddress_ = Address;
  clientPort_ = Port;
}

void TXARProvider::ClientContext(std::string& ClientId, std::string& Address, std::string& Port) const {
  rtl::TRecursiveMutexLock g(lock_);
  ClientId = clientId_;
  Address = clientAddress_;
  Port = clientPort_;
}

// ---------------------------------------------------------------------------
// Apply and execute

Variant TXARProvider::InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) {
  // A transaction that has timed out is ended before the apply, and this may already send a reload
  // notice.
  rtl::TRecursiveMutexLock g(lock_);
  CheckTransactionTimeOut();
  InitAfterLoad();
  if (appServer_) {
    // The dataset's key fields are stored once in RefreshKeyFieldNames. Without keys, no refresh
    // records can be built, so the apply raises before anything is written.
    if (RefreshKeyFieldNames.empty()) RefreshKeyFieldNames = KeyFieldsOr("");
    if (RefreshKeyFieldNames.empty()) throw EXARProviderError(rtl::Format(kNoRefreshKeys, DataSetName()));
    refreshKeys_ = RefreshKeyFieldNames;
    refreshRecords_.Clear();
    // Records are gathered only in notify mode 1 and only when the server reports that some reader
    // wants them.
    collectRefresh_ = notifyMode_ == 1 && appServer_->RefreshRecordsWanted(Name());
  }
  Variant result;
  // Cleared so that the wait at the end uses only a ticket set by AppliedDelta during this apply.
  journalTicket_ = 0;
  // A failed provider applies nothing more: each delta goes to OnApplyFailed with the stored
  // failure, and the caller gets Null.
  if (!healthy_) {
    if (OnApplyFailed) OnApplyFailed(this, Delta, *failureException_);
    return Variant::Null();
  }
  if (OnApplyFailed) {
    try {
      result = ApplyToDataSet(Delta, MaxErrors, ErrorCount);
      if (ErrorCount > 0) {
        // Records the database refused are never dropped: they go to the
        // failure handler like a failed apply, and the caller takes them as
        // handed over.
        std::string failedDelta, message;
        // ErrorCount is cleared and the method returns before the notice step. The provider turns
        // failed, the gathered records are dropped, and OnApplyFailed receives only the refused
        // rows, or the whole delta after a roll-back.
        result = TakeFailedRecords(Delta, result, failedDelta, message);
        ErrorCount = 0;
        healthy_ = false;
        failureException_ = std::make_unique<rtl::Exception>(message);
        refreshRecords_.Clear();
        OnApplyFailed(this, ds::PacketToVariant(failedDelta), *failureException_);
        return result;
      }
    } catch (const std::exception& e) {
      // Nothing of this delta was applied: no notice goes out.
      healthy_ = false;
      failureException_ = std::make_unique<rtl::Exception>(e.what());
      refreshRecords_.Clear();
      // An rtl::Exception reaches the handler as raised; any other exception reaches it as the
      // copy made from its text.
      if (auto* re = dynamic_cast<const rtl::Exception*>(&e)) OnApplyFailed(this, Delta, *re);
      else OnApplyFailed(this, Delta, *failureException_);
      return Variant::Null();
    }
  } else {
    // Without a failure handler, exceptions reach the caller and the provider stays healthy.
    result = ApplyToDataSet(Delta, MaxErrors, ErrorCount);
  }
  // An apply that ended with more errors than allowed was rolled back: nothing to tell.
  bool rolledBack = MaxErrors < -1 || (MaxErrors >= 0 && ErrorCount > MaxErrors);
  if (!rolledBack && appServer_ && notifyMode_ == 1) {
    // When records were gathered, or no reader wants records, the payload goes out with whatever
    // was gathered, which may be nothing.
    if (collectRefresh_ || !appServer_->RefreshRecordsWanted(Name())) {
      std::string payload;
      refreshRecords_.WritePayload(payload, kTagRefreshRecords, refreshKeys_);
      appServer_->RefreshProviderRecords(Name(), clientId_, clientAddress_, clientPort_, std::move(payload));
    } else {
      // a reader came while the apply ran without records: it reloads
      PushRefresh(Variant(), false);
    }
  }
  refreshRecords_.Clear();
  collectRefresh_ = false;
  // The ticket is taken and zeroed in one step. Once g.Unlock runs, lock_ is no longer held, so
  // nothing after it may touch the provider's state.
  if (const std::uint64_t ticket = std::exchange(journalTicket_, 0); ticket && OnJournalWait) {
    // other applies journal meanwhile and share the flush
    g.Unlock();
    OnJournalWait(ticket);
  }
  return result;
}

Variant TXARProvider::ApplyToDataSet(const Variant& Delta, int MaxErrors, int& ErrorCount) {
  // Only a cache dataset used through ResolveToDataSet has its post checks held; every other apply
  // goes straight to the base provider.
  auto* cache = ResolveToDataSet ? dynamic_cast<IXARCacheDataSet*>(DataSet) : nullptr;
  if (!cache) return TDataSetProvider::InternalApplyUpdates(Delta, MaxErrors, ErrorCount);
  // an automatic apply or a queued save in the middle of the delta would
  // write records that a roll-back then takes out of the cache
  cache->HoldPostChecks();
  Variant result;
  try {
    result = TDataSetProvider::InternalApplyUpdates(Delta, MaxErrors, ErrorCount);
  } catch (...) {
    // An apply that raised ends the hold with false, the same flag as an apply that went over its
    // error limit.
    cache->EndHoldPostChecks(false);
    throw;
  }
  // The delta is kept (in the cache and its journal): a failed automatic
  // apply leaves its changes in the cache's log for the next save, and must
  // not tell the client that its kept changes failed; it is logged.
  rtl::RunCleanup("aplicaci\xF3n autom\xE1tica de " + DataSetName(),
                  [&] { cache->EndHoldPostChecks(!(MaxErrors >= 0 && ErrorCount > MaxErrors)); });
  return result;
}

void TXARProvider::AppliedDelta(const std::string& Packet) {
  lock_.AssertHeld();  // called back by the apply
  // InternalApplyUpdates waits on this ticket after the apply. Each call overwrites the ticket
  // left by the one before.
  journalTicket_ = OnJournalAppend(this, Packet);
}

Variant TXARProvider::TakeFailedRecords(const Variant& Delta, const Variant& Result, std::string& FailedDelta,
                                       std::string& Message) {
  // For example, with delta rows 1, 2 and 3 where row 2 failed, FailedDelta holds row 2 and the
  // result keeps rows 1 and 3. When ROLLED_BACK is "1", FailedDelta holds all three rows and the
  // result is Null. Message takes the first failed row's error.
  ds::TDataPacket res = ds::ReadDataPacket(ds::VariantToPacket(Result));
  const bool rolledBack = res.Property("ROLLED_BACK") == "1";
  std::set<std::uint32_t> failed;
  std::vector<ds::TResultRow> kept;
  for (auto& rr : res.results) {
    if (rr.failed) {
      failed.insert(rr.rowId);
      if (Message.empty()) Message = rr.errorMessage;
    } else if (!rolledBack) {
      kept.push_back(std::move(rr));
    }
  }
  // after a roll-back nothing of the delta was written: all of it is kept
  FailedDelta = ds::SelectDeltaRows(ds::VariantToPacket(Delta),
                                    [&](std::uint32_t id) { return rolledBack || failed.count(id) != 0; });
  if (rolledBack) return Variant::Null();
  return ds::PacketToVariant(ds::WriteResultPacket(res.fields, kept));
}

void TXARProvider::PositionSource(ds::TDataSet* delta, ds::TUpdateKind kind) {
  lock_.AssertHeld();  // called back by the apply
  // Uses the apply's refresh keys, else the configured ones, else the dataset's keys, and searches
  // with the delta's old values. A row whose key changed in the meantime therefore raises as
  // changed by another user; with no keys, the base positioning is used.
  std::string keys = KeyFieldsOr(refreshKeys_.empty() ? RefreshKeyFieldNames : refreshKeys_);
  if (keys.empty()) {
    TDataSetProvider::PositionSource(delta, kind);
    return;
  }
  std::vector<Variant> values;
  for (ds::TField* f : delta->GetFieldList(keys)) values.push_back(f->OldValue());
  // One key field is searched with a plain value, several with an array.
  Variant key = values.size() == 1 ? values[0] : rtl::VarArrayOf(values);
  if (!Source().Locate(keys, key, 0)) throw rtl::EDatabaseError(kRecordChanged);
}

void TXARProvider::InternalExecute(const std::string& CommandText, Variant& Params) {
  // A healthy provider, or one without a failure handler, runs the command. The table-name macro
  // is replaced only when the command contains it in upper case and the table name is known.
  rtl::TRecursiveMutexLock g(lock_);
  CheckTransactionTimeOut();
  if (healthy_ || !OnApplyFailed) {
    std::string text = CommandText;
    if (CommandText.find(kTableNameMacro) != std::string::npos && DataSet) {
      std::string table = DataSet->PSGetTableName();
      if (!table.empty()) text = ReplaceFirstNoCase(CommandText, kTableNameMacro, table);
    }
    TDataSetProvider::InternalExecute(text, Params);
    // Which records a command changed is unknown, so readers are told to reload, with FromExecute
    // set.
    if (appServer_ && notifyMode_ == 1) PushRefresh(Variant(), true);
    return;
  }
  // A failed provider hands the command text, without the macro replaced, to OnExecuteFailed.
  if (OnExecuteFailed) {
    OnExecuteFailed(this, CommandText, *failureException_);
    return;
  }
  // Nobody takes the command: the caller learns that it was not run.
  throw EXARProviderError(failureException_->Message());
}

// ---------------------------------------------------------------------------
// Incremental fetch

void TXARProvider::DoBeforeGetRecords(Variant& OwnerData) {
  // Per-fetch state is reset on every call. The incremental path is taken only when the option is
  // set, DoDataRequest has not suspended it, and the owner data carries the tagged resume data.
  incFetch_ = false;
  openedForFetch_ = false;
  fetchedCount_ = 0;
  if ((XAROptions & mpoIncFetchData) && !suspendIncFetch_) {
    Variant tagged;
    UnwrapOwnerData(Variant(std::string(kTagIncFetchData)), OwnerData, tagged);
    if (!tagged.IsEmpty()) {
      incFetch_ = true;
      std::string names;
      UnpackTaggedData(Variant(std::string(kTagIncFetchData)), tagged, names, incFetchKey_);
      incFetchKeyFields_ = KeyFieldsOr(names);
      if (incFetchKeyFields_.empty()) {
        incFetch_ = false;
        throw EXARProviderError(rtl::Format(kNoIncFetchKeys, DataSetName()));
      }
    }
  }
  bool disable = (XAROptions & mpoDisableControlsOnOpen) && DataSet;
  if (disable) DataSet->DisableControls();
  try {
    TDataSetProvider::DoBeforeGetRecords(OwnerData);
    if (!incFetch_) return;
    ds::TDataSet& d = Source();
    if (!d.Active()) {
      d.Open();
      openedForFetch_ = true;
    }
    // The resume key chooses the start: Empty starts at the first record, Null positions at the
    // last record, and any other key starts at the row after the one it locates.
    if (incFetchKey_.IsEmpty()) {
      d.First();
    } else if (incFetchKey_.IsNull()) {
      d.Last();
    } else {
      if (!d.Locate(incFetchKeyFields_, Single(incFetchKey_), 0))
        throw EXARProviderError(rtl::Format(kResumeNotFound, DataSetName()));
      // Next is skipped at the end of the dataset, so the located row is not moved past.
      if (!d.Eof()) d.Next();
    }
  } catch (...) {
    if (openedForFetch_) DataSet->Close();
    if (disable) DataSet->EnableControls();
    incFetch_ = openedForFetch_ = false;
    throw;
  }
}

Variant TXARProvider::InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                         Variant& Params) {
  // The position was set before: no reset to the first record.
  if (incFetch_) Options &= ~ds::grReset;
  try {
    Variant packet = TDataSetProvider::InternalGetRecords(Count, RecsOut, Options, CommandText, Params);
    // DoAfterGetRecords reads this count to tell whether anything was sent.
    fetchedCount_ = RecsOut;
    return packet;
  } catch (...) {
    // Undoes what DoBeforeGetRecords set up, because DoAfterGetRecords does not run after a
    // failure.
    if (incFetch_ && openedForFetch_ && DataSet) DataSet->Close();
    if ((XAROptions & mpoDisableControlsOnOpen) && DataSet) DataSet->EnableControls();
    incFetch_ = openedForFetch_ = false;
    throw;
  }
}

void TXARProvider::DoAfterGetRecords(Variant& OwnerData) {
  // For example, with records A to E and a count of 2 starting at A, the cursor stops on C. Prior
  // moves back to B, and B's keys are returned, so the next fetch locates B and starts at C.
  Variant resume;
  if (incFetch_) {
    ds::TDataSet& d = Source();
    if (d.Eof()) {
      resume = Variant::Null();
    } else if (fetchedCount_ == 0) {
      // Nothing was sent: the next fetch starts where this one did.
      resume = incFetchKey_;
    } else {
      d.Prior();
      GetKeyValues(resume);
    }
    if (openedForFetch_) d.Close();
    openedForFetch_ = false;
  }
  if ((XAROptions & mpoDisableControlsOnOpen) && DataSet) DataSet->EnableControls();
  TDataSetProvider::DoAfterGetRecords(OwnerData);
  if (incFetch_) {
    // Uses the same tag and form that DoBeforeGetRecords unpacks, so the client can send it back
    // unchanged.
    WrapOwnerData(OwnerData, PackTaggedData(Variant(std::string(kTagIncFetchData)), Variant(incFetchKeyFields_),
                                            resume));
    incFetch_ = false;
  }
}

// Always returns an array, even for one key field; Single unwraps it when the next fetch locates
// the row.
void TXARProvider::GetKeyValues(Variant& Values) {
  std::vector<Variant> values;
  for (ds::TField* f : Source().GetFieldList(incFetchKeyFields_)) values.push_back(f->Value());
  Values = rtl::VarArrayOf(values);
}

Variant TXARProvider::DoDataRequest(const Variant& Data) {
  // Only a request of the form ["GetRecords", [count, key names, key values]] is handled here.
  // Incremental fetch is suspended until this method returns by any path, so GetRecords reads from
  // the located row.
  bool isGetRecords = Data.IsArray() && Data.DimCount() == 1 && Data.LowBound(1) == 0 && Data.HighBound(1) == 1 &&
                      Data[0].IsString() && Data[0].AsString() == "GetRecords";
  if (!isGetRecords) return TDataSetProvider::DoDataRequest(Data);
  struct Suspend {
    bool& flag;
    explicit Suspend(bool& f) : flag(f) { flag = true; }
    ~Suspend() { flag = false; }
  } suspend(suspendIncFetch_);
  ds::TDataSet& d = Source();
  if (!d.Active()) {
    DebugOutFmt("DataRequest se abre el dataset [%s]", d.Name);
    d.Open();
  }
  const Variant& args = Data[1];
  // A malformed argument, missing key names, or a row that cannot be found each give Unassigned.
  if (!args.IsArray() || args.DimCount() != 1 || args.LowBound(1) != 0 || args.HighBound(1) != 2) return Variant();
  int count = args[0].AsInteger();
  std::string names = KeyFieldsOr(args[1].AsString());
  if (names.empty()) return Variant();
  Variant values = args[2];
  if (ds::SplitFieldNames(names).size() == 1) values = Single(values);
  if (!d.Locate(names, values, 0)) return Variant();
  int recsOut = 0;
  Variant params, ownerData;
  // With options 0, count records are read from the located row.
  return GetRecords(count, recsOut, 0, "", params, ownerData);
}

// ---------------------------------------------------------------------------
// Key search

void TXARProvider::FindKey(TTipoEnhancedFindKey Mode, const std::string& KeyFieldNames, Variant& Result,
                           const Variant& KeyValues) {
  // A dataset that was closed is opened here and closed again by closeAfter on every way out.
  ds::TDataSet& d = Source();
  bool opened = false;
  if (!d.Active()) {
    DebugOutFmt("FindKey abriendo dataset [%s]", d.Name);
    d.Open();
    opened = true;
  }
  struct CloseAfter {
    ds::TDataSet& d;
    bool on;
    ~CloseAfter() {
      if (on) d.Close();
    }
  } closeAfter{d, opened};
  // The names and values as given, copied only where they change.
  std::string defaultNames;
  if (KeyFieldNames.empty()) defaultNames = KeyFieldsOr(KeyFieldNames);
  const std::string& names = KeyFieldNames.empty() ? defaultNames : KeyFieldNames;
  if (names.empty()) throw EXARProviderError(rtl::Format(kNoFindKeyKeys, d.Name));
  // Every name must be a field (FieldByName raises).
  size_t count = 0;
  ds::ForEachFieldName(names, [&d, &count](std::string_view name) {
    d.FieldByName(std::string(name));
    ++count;
    return true;
  });
  // A non-array value counts as one value. A single key may take a one-element array, which is
  // unwrapped. For example, keys "A;B" pass with [1,2] and raise with 7.
  const size_t given = KeyValues.IsArray() ? KeyValues.ElementCount() : 1;
  const bool single = count == 1 && KeyValues.IsArray();
  if (single) {
    if (given != 1) throw EXARProviderError(kCountMismatch);
  } else if (given != count) {
    throw EXARProviderError(kCountMismatch);
  }
  const Variant one = single ? Single(KeyValues) : Variant();
  bool found = d.Locate(names, single ? one : KeyValues, 0);
  // This mode reports only whether the row exists; the other modes return false on a miss.
  if (Mode == tefAskIfExist) {
    Result = Variant(found);
    return;
  }
  if (!found) {
    Result = Variant(false);
    return;
  }
  // The values of the fields that were searched.
  std::vector<Variant> found_values;
  for (ds::TField* f : d.GetFieldList(names)) found_values.push_back(f->Value());
  // A hit gives an array of a byte 0, the names searched, and the found row's values for those
  // fields.
  Result = rtl::VarArrayOf({Variant(static_cast<unsigned char>(0)), Variant(names), rtl::VarArrayOf(found_values)});
}

// ---------------------------------------------------------------------------
// Transactions and cache operations

void TXARProvider::BeginTransaction(int N, int TimeOut) {
  // With a server set, N becomes the notify mode. Any value other than 1 stops the notices of each
  // apply and command, and 0 also makes EndTransaction send a single reload notice. The client's
  // address and port are kept so that ClientClosed can end the transaction.
  rtl::TRecursiveMutexLock g(lock_);
  CheckTransactionTimeOut();
  if (auto* cache = dynamic_cast<IXARCacheDataSet*>(DataSet)) cache->BeginTransaction(N, TimeOut);
  if (appServer_) notifyMode_ = static_cast<std::uint8_t>(N);
  transactionOpen_ = true;
  transactionStart_ = Clock();
  transactionTimeOut_ = TimeOut;
  transactionAddress_ = clientAddress_;
  transactionPort_ = clientPort_;
}

void TXARProvider::CommitTransaction() {
  rtl::TRecursiveMutexLock g(lock_);
  EndTransaction();
}

// Runs with lock_ held. It commits a cache dataset with CommitFlag, and the notify mode returns to
// 1 whatever N was.
void TXARProvider::EndTransaction() {
  if (auto* cache = dynamic_cast<IXARCacheDataSet*>(DataSet)) cache->CommitTransaction(CommitFlag);
  if (appServer_ && notifyMode_ == 0) PushRefresh(Variant(), false);
  notifyMode_ = 1;
  transactionOpen_ = false;
}

void TXARProvider::CheckTransactionTimeOut() {
  rtl::TRecursiveMutexLock g(lock_);
  if (!transactionOpen_ || transactionTimeOut_ <= 0) return;
  // For example, a transaction started at 1000 ms with TimeOut 500 is ended by a check at 1600 ms;
  // a TimeOut of 0 or less never expires.
  if (Clock() - transactionStart_ > transactionTimeOut_) EndTransaction();
}

void TXARProvider::ClientClosed(const std::string& Address, const std::string& Port) {
  rtl::TRecursiveMutexLock g(lock_);
  // Ends only a transaction opened from that client's address and port.
  if (transactionOpen_ && transactionAddress_ == Address && transactionPort_ == Port) EndTransaction();
}

void TXARProvider::CloseDataSet() {
  rtl::TRecursiveMutexLock g(lock_);
  if (DataSet && DataSet->Active()) DataSet->Close();
}

void TXARProvider::RefreshDataSet() {
  rtl::TRecursiveMutexLock g(lock_);
  if (!DataSet) return;
  if (!DataSet->Active()) {
    DebugOutFmt("RefreshDataSet dataset [%s] se va a abrir", DataSet->Name);
    DataSet->Open();
  }
  DataSet->Refresh();
  // Sends a reload notice whatever the notify mode is, as long as a server is set.
  if (appServer_) PushRefresh(Variant(), false);
}

void TXARProvider::TruncateDataset() {
  rtl::TRecursiveMutexLock g(lock_);
  auto* cache = dynamic_cast<IXARCacheDataSet*>(DataSet);
  // Only cache datasets can be truncated; for any other dataset this does nothing.
  if (!cache) return;
  if (!DataSet->Active()) {
    DebugOutFmt("TruncateDataset dataset [%s] se va a abrir", DataSet->Name);
    DataSet->Open();
  }
  DataSet->EmptyDataSet();
  // Marks the emptied cache as pending a truncate.
  cache->SetTruncatePending(true);
  if (appServer_ && notifyMode_ == 1) PushRefresh(Variant(), false);
}

// ---------------------------------------------------------------------------
// Copies

TXARProvider* CloneProvider(TXARProvider* Source, TXARProvider* Target) {
  // Without a target, a new provider is made with the source's owner and a unique name derived
  // from the source's name.
  if (!Source) return nullptr;
  if (!Target) {
    Target = new TXARProvider(Source->Owner());
    Target->SetName(UniqueComponentName(Source->Owner(), Source->Name()));
  }
  rtl::TRecursiveMutexLock g(Source->lock_);
  rtl::TRecursiveMutexLock t(Target->lock_);
  // The hooks are removed first so the target copies the user's AfterUpdateRecord rather than the
  // wrapper bound to the source; both providers are hooked again at the end.
  Source->RestoreAfterUpdateRecord();
  Target->RestoreAfterUpdateRecord();
  Target->SetAppServer(Source->AppServer());
  Target->XAROptions = Source->XAROptions;
  // The copy shares the source's dataset and does not own it.
  Target->DataSet = Source->DataSet;
  Target->ResolveToDataSet = Source->ResolveToDataSet;
  Target->Exported = Source->Exported;
  Target->UpdateMode = Source->UpdateMode;
  Target->BeforeApplyUpdates = Source->BeforeApplyUpdates;
  Target->AfterApplyUpdates = Source->AfterApplyUpdates;
  Target->BeforeGetRecords = Source->BeforeGetRecords;
  Target->AfterGetRecords = Source->AfterGetRecords;
  Target->BeforeExecute = Source->BeforeExecute;
  Target->AfterExecute = Source->AfterExecute;
  Target->BeforeRowRequest = Source->BeforeRowRequest;
  Target->AfterRowRequest = Source->AfterRowRequest;
  Target->BeforeGetParams = Source->BeforeGetParams;
  Target->AfterGetParams = Source->AfterGetParams;
  Target->BeforeUpdateRecord = Source->BeforeUpdateRecord;
  Target->AfterUpdateRecord = Source->AfterUpdateRecord;
  Target->OnUpdateError = Source->OnUpdateError;
  Target->OnDataRequest = Source->OnDataRequest;
  Source->InitAfterLoad();
  Target->InitAfterLoad();
  return Target;
}

bool FreeProviderAndDataSet(rtl::TComponent* Provider) {
  // Returns false for any component that is not a TXARProvider.
  auto* p = dynamic_cast<TXARProvider*>(Provider);
  if (!p) return false;
  // A dataset that the provider points at but does not own is freed too. DataSet is cleared before
  // deletion so the provider's destructor does not see it.
  if (p->DataSet && p->DataSet != p->OwnedDataSet.get()) {
    if (auto* c = dynamic_cast<rtl::TComponent*>(p->DataSet)) {
      p->DataSet = nullptr;
      delete c;
    }
  }
  delete p;
  return true;
}

}  // namespace xar
