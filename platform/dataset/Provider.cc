#include "platform/dataset/Provider.h"

#include <unordered_set>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/dataset/RecordStore.h"
#include "platform/rtl/Cleanup.h"

namespace ds {

namespace {
[[noreturn]] void Fail(const std::string& text) { throw EDatabaseError(text); }

const char* kRecordChanged = "Record not found or changed by another user";

TUpdateKind KindOf(TUpdateStatus s) { return s == usInserted ? ukInsert : s == usDeleted ? ukDelete : ukModify; }

void Fire(const TRemoteEvent& e, TCustomProvider* p, Variant& ownerData) {
  if (e) e(p, ownerData);
}
}  // namespace

// ---------------------------------------------------------------------------
// TCustomProvider

namespace {

// Runs Event on the packet's records and answers the packet as they left it,
// in the packet's own form.
Variant ThroughDataSet(TCustomProvider* Sender, const TProviderDataEvent& Event, const Variant& Packet) {
  const std::string bytes = VariantToPacket(Packet);
  TDataPacket pk = ReadDataPacket(bytes);
  const TPacketKind kind = pk.kind;
  TDataSet d;
  d.Name = kind == TPacketKind::Delta ? "Delta" : "Data";
  d.LoadRows(pk.fields, std::move(pk.rows));
  Event(Sender, &d);
  const TPacketFormat fmt = IsXmlPacket(bytes) ? TPacketFormat::Xml : TPacketFormat::Binary;
  return PacketToVariant(kind == TPacketKind::Delta ? WriteDeltaPacket(d, fmt) : WriteDataPacket(d, fmt));
}

// The same for records handed over: they leave as a packet of the dataset
// after Event would carry them.
void ThroughDataSet(TCustomProvider* Sender, const TProviderDataEvent& Event, TRecordsHandOver& Records) {
  TDataSet d;
  d.Name = "Data";
  d.LoadRows(Records.Fields, std::move(Records.Rows));
  Records.Rows.clear();
  Event(Sender, &d);
  TakeRecords(d, Records.Fields, Records.Rows);
}

}  // namespace

Variant TCustomProvider::ApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount, Variant& OwnerData) {
  ErrorCount = 0;
  Fire(BeforeApplyUpdates, this, OwnerData);
  Variant result = OnUpdateData ? InternalApplyUpdates(ThroughDataSet(this, OnUpdateData, Delta), MaxErrors, ErrorCount)
                                : InternalApplyUpdates(Delta, MaxErrors, ErrorCount);
  Fire(AfterApplyUpdates, this, OwnerData);
  return result;
}

Variant TCustomProvider::GetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                    Variant& Params, Variant& OwnerData) {
  return FetchRecords(Count, RecsOut, Options, CommandText, Params, OwnerData, nullptr);
}

Variant TCustomProvider::GetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                    Variant& Params, Variant& OwnerData, TRecordsHandOver& Into) {
  return FetchRecords(Count, RecsOut, Options, CommandText, Params, OwnerData, &Into);
}

Variant TCustomProvider::FetchRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                      Variant& Params, Variant& OwnerData, TRecordsHandOver* Into) {
  RecsOut = 0;
  if (Into) *Into = TRecordsHandOver();
  DoBeforeGetRecords(OwnerData);
  Variant result;
  {
    // a fetch made from within this one (a handler's) asks for its own form
    struct Scope {
      TRecordsHandOver*& at;
      TRecordsHandOver* const outer;
      ~Scope() { at = outer; }
    } scope{handOver_, handOver_};
    handOver_ = Into;
    result = InternalGetRecords(Count, RecsOut, Options, CommandText, Params);
  }
  if (Into && Into->Taken) {
    if (OnGetData) ThroughDataSet(this, OnGetData, *Into);
  } else if (OnGetData && !result.IsEmpty()) {
    result = ThroughDataSet(this, OnGetData, result);
  }
  DoAfterGetRecords(OwnerData);
  return result;
}

void TCustomProvider::DoBeforeGetRecords(Variant& OwnerData) { Fire(BeforeGetRecords, this, OwnerData); }
void TCustomProvider::DoAfterGetRecords(Variant& OwnerData) { Fire(AfterGetRecords, this, OwnerData); }

Variant TCustomProvider::DataRequest(const Variant& Data) { return DoDataRequest(Data); }
Variant TCustomProvider::DoDataRequest(const Variant& Data) { return OnDataRequest ? OnDataRequest(this, Data) : Variant(); }

Variant TCustomProvider::GetParams(Variant& OwnerData) {
  Fire(BeforeGetParams, this, OwnerData);
  Variant result = InternalGetParams();
  Fire(AfterGetParams, this, OwnerData);
  return result;
}

Variant TCustomProvider::RowRequest(const Variant& Row, int RequestType, Variant& OwnerData) {
  Fire(BeforeRowRequest, this, OwnerData);
  Variant result = InternalRowRequest(Row, RequestType);
  Fire(AfterRowRequest, this, OwnerData);
  return result;
}

void TCustomProvider::Execute(const std::string& CommandText, Variant& Params, Variant& OwnerData) {
  DoBeforeExecute(CommandText, Params, OwnerData);
  InternalExecute(CommandText, Params);
  Fire(AfterExecute, this, OwnerData);
}

void TCustomProvider::DoBeforeExecute(const std::string&, Variant&, Variant& OwnerData) {
  Fire(BeforeExecute, this, OwnerData);
}

// ---------------------------------------------------------------------------
// TDataSetProvider

TDataSet& TDataSetProvider::Source() const {
  if (!DataSet) Fail("Missing DataSet property");
  return *DataSet;
}

Variant TDataSetProvider::InternalGetRecords(int Count, int& RecsOut, int Options, const std::string& CommandText,
                                             Variant& Params) {
  TDataSet& d = Source();
  if ((Options & grReset) || !d.Active()) {
    // a new command or new parameters reopen the dataset; otherwise reading
    // starts over. Records that cannot be read again are never dropped: they
    // are served as they are, the command and parameters given to the dataset.
    bool reopen = !CommandText.empty() || !Params.IsEmpty();
    if (reopen && d.Active() && d.PSCanReload()) d.Close();
    if (!CommandText.empty()) d.PSSetCommandText(CommandText);
    if (!Params.IsEmpty()) d.PSSetParams(Params);
    d.Open();
    d.First();
  }
  TPacketFormat fmt = (Options & (grXML | grXMLUTF8)) ? TPacketFormat::Xml : TPacketFormat::Binary;
  // an XML packet is asked for as text: it is made even for a client in the process
  TRecordsHandOver* into = fmt == TPacketFormat::Binary ? HandOver() : nullptr;
  // a query lets go of the records a client in the process takes; all of
  // them, from the first in natural order, are moved
  const bool release = into && d.PSCanReleaseRecords() && d.ChangeCount() == 0;
  const bool move = release && Count < 0 && d.Bof() && !d.IsFiltered() && !d.ActiveIndex() && !d.RangeActive();
  d.DisableControls();
  std::string packet;
  try {
    if (move) {
      TakeRecords(d, into->Fields, into->Rows);
      RecsOut = static_cast<int>(into->Rows.size());
    } else if (into) {
      CopyRecordsFromCursor(d, Count, RecsOut, into->Fields, into->Rows);
    } else {
      packet = WriteDataPacketFromCursor(d, Count, RecsOut, fmt);
    }
  } catch (...) {
    d.EnableControls();
    throw;
  }
  d.EnableControls();
  if (into) {
    into->Taken = true;
    // once the last record is taken; the next fetch reopens it
    if (release && (move || d.Eof())) d.Close();
    return Variant();
  }
  return PacketToVariant(packet);
}

Variant TDataSetProvider::InternalGetParams() { return Source().PSGetParams(); }

void TDataSetProvider::InternalExecute(const std::string& CommandText, Variant& Params) {
  Source().PSExecuteCommand(CommandText, Params);
}

Variant TDataSetProvider::InternalRowRequest(const Variant& RowPacket, int) {
  // The request is a packet with one row holding at least the key fields.
  TDataPacket pk = ReadDataPacket(VariantToPacket(RowPacket));
  if (pk.rows.size() != 1) Fail("Invalid data packet: a row request carries one row");
  TDataSet& d = Source();
  if (!d.Active()) d.Open();
  std::string names;
  std::vector<Variant> values;
  for (size_t k = 0; k < pk.fields.size(); ++k) {
    if (!(pk.fields[k].ProviderFlags & pfInKey)) continue;
    names += (names.empty() ? "" : ";") + pk.fields[k].Name;
    values.push_back(ViewToVariant(pk.fields[k].DataType, pk.rows[0]->v[k]));
  }
  if (names.empty()) Fail("Unable to find record. No key specified");
  Variant key = values.size() == 1 ? values[0] : rtl::VarArrayOf(values);
  if (!d.Locate(names, key, 0)) Fail(kRecordChanged);
  int written;
  return PacketToVariant(WriteDataPacketFromCursor(d, 1, written, TPacketFormat::Binary));
}

// The source records of a delta's changes, found before any is resolved: the
// searches overlap one another, and while one change is resolved the records
// of the next ones are brought into cache. A record found is used in place of
// a new search only while nothing that search depends on has changed since.
class TDataSetProvider::TSourceAhead {
 public:
  void Find(TDataSetProvider& p, TDataSet& delta, TDataSet& src) {
    p.PrepareResolve(delta);
    if (p.whereSrc_.empty()) return;
    const TRecordStore& d = delta.Store();
    const TRecordStore& s = src.Store();
    rows_.assign(d.natural.size(), nullptr);
    pos_.assign(d.natural.size(), -1);
    std::vector<Cell> key(s.types.size());
    const auto& changes = d.natural;
    for (size_t j = 0; j < changes.size(); ++j) {
      // each step reads what the one before brought in: the delta records,
      // their extra parts, then the old values the keys come from
      if (j + 12 < changes.size()) __builtin_prefetch(changes[j + 12]);
      if (j + 8 < changes.size())
        if (const void* x = changes[j + 8]->ExtraBlock()) __builtin_prefetch(x);
      if (j + 4 < changes.size() && changes[j + 4]->HasOld()) __builtin_prefetch(changes[j + 4]->Old().data());
      const Row* r = changes[j];
      if (r->status == usInserted) continue;
      const ValuesRef old = r->HasOld() ? ValuesRef(r->Old()) : ValuesRef(r->v);
      bool ok = true;
      for (size_t k = 0; k < p.whereDelta_.size() && ok; ++k) {
        size_t f = static_cast<size_t>(p.whereDelta_[k]), t = static_cast<size_t>(p.whereSrc_[k]);
        ok = f < old.size() && t < key.size() && d.types[f] == s.types[t];
        if (!ok) break;
        ViewToCell(s.types[t], old[f], key[t]);
        if (key[t].state == Cell::kUnassigned) key[t].state = Cell::kNull;
      }
      if (ok) rows_[j] = src.FindRow(p.whereSrc_, key, 0, &pos_[j]);
    }
    deltaStore_ = delta.SharedStore();
    store_ = src.SharedStore();
    frees_ = s.frees;
    version_ = s.version;
    index_ = src.ActiveIndex();
    whereDelta_ = p.whereDelta_;
    whereSrc_ = p.whereSrc_;
    // one field with an index on it alone: only a change of the index moves what the search finds
    exact_ = false;
    if (whereSrc_.size() == 1 && !src.Filtered() && !src.RangeActive())
      for (const auto& ix : s.indexes)
        exact_ = exact_ || (ix->spec.fields.size() == 1 && ix->spec.fields[0] == whereSrc_[0] && s.PrefixIsExact(ix->spec));
  }

  // Lets go of the datasets' records.
  void Forget() { *this = TSourceAhead(); }

  // Called while change `at` of the delta's natural order is resolved.
  void Touch(size_t at, const TDataSet& src) {
    if (rows_.empty() || &src.Store() != store_.get() || store_->frees != frees_) return;
    // each step reads only what the one before brought in: the records, the
    // heads of their blocks (where the sizes are) and the delta record's
    // extra part, then the rest of the blocks and the fields it assigned
    const auto& changes = deltaStore_->natural;
    const Row* d = at + 3 < changes.size() ? changes[at + 3] : nullptr;
    if (const Row* r = At(at + 3)) __builtin_prefetch(r);
    if (d) __builtin_prefetch(d);
    d = at + 2 < changes.size() ? changes[at + 2] : nullptr;
    if (const Row* r = At(at + 2)) PrefetchHead(r->v);
    if (d) {
      PrefetchHead(d->v);
      __builtin_prefetch(&d->Assigned());
    }
    d = at + 1 < changes.size() ? changes[at + 1] : nullptr;
    if (const Row* r = At(at + 1)) PrefetchRest(r->v);
    if (d) {
      PrefetchRest(d->v);
      if (const std::uint64_t* w = d->Assigned().Words()) __builtin_prefetch(w);
    }
  }

  // The record the search for the delta's current change would find, when it
  // was found up front and nothing changed since; nullptr otherwise.
  Row* Known(size_t at, const TDataSetProvider& p, const TDataSet& delta, const TDataSet& src, long& pos) const {
    if (!exact_ || at >= rows_.size() || !rows_[at]) return nullptr;
    if (&src.Store() != store_.get() || store_->version != version_ || store_->frees != frees_) return nullptr;
    if (src.ActiveIndex() != index_ || src.Filtered() || src.RangeActive()) return nullptr;
    if (p.whereDelta_ != whereDelta_ || p.whereSrc_ != whereSrc_) return nullptr;
    if (&delta.Store() != deltaStore_.get() || at >= deltaStore_->natural.size() ||
        deltaStore_->natural[at] != delta.CurrentRow())
      return nullptr;
    pos = pos_[at];
    return const_cast<Row*>(rows_[at]);
  }

 private:
  const Row* At(size_t j) const { return j < rows_.size() ? rows_[j] : nullptr; }
  static constexpr size_t kHeadBytes = 128;
  static void PrefetchHead(const RowValues& v) {
    const char* p = v.Block();
    if (!p) return;
    for (size_t b = 0; b < kHeadBytes; b += 64) __builtin_prefetch(p + b);
    __builtin_prefetch(p + kHeadBytes - 1);
  }
  static void PrefetchRest(const RowValues& v) {
    const char* p = v.Block();
    size_t bytes = v.BlockSize();
    for (size_t b = kHeadBytes; b < bytes; b += 64) __builtin_prefetch(p + b);
  }

  std::vector<const Row*> rows_;
  std::vector<long> pos_;  // where each is in the source's active order, -1 when unknown
  std::shared_ptr<TRecordStore> deltaStore_, store_;
  std::uint64_t frees_ = 0, version_ = 0;
  const StoreIndex* index_ = nullptr;
  std::vector<int> whereDelta_, whereSrc_;
  bool exact_ = false;
};

// A delta's records as a dataset, with the layout of the packet they came in.
struct TDataSetProvider::TDeltaSet {
  TPacketLayout layout;
  TDataSet set;
};

TDataSetProvider::TDataSetProvider() = default;
TDataSetProvider::~TDataSetProvider() = default;

namespace {
const char* const kDeltaName = "Delta";

bool SameFieldDefs(const std::vector<TFieldDef>& a, const std::vector<TFieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    const TFieldDef &x = a[k], &y = b[k];
    if (x.Name != y.Name || x.DataType != y.DataType || x.Size != y.Size || x.Precision != y.Precision ||
        x.Required != y.Required || x.ReadOnly != y.ReadOnly || x.Hidden != y.Hidden ||
        x.ProviderFlags != y.ProviderFlags || x.DisplayLabel != y.DisplayLabel)
      return false;
  }
  return true;
}

// Puts a delta dataset back as a new one made of defs would be, after an
// apply whose handlers may have changed it; false when it was changed in a
// way that is not put back here (its records shared, indexed, filtered, left
// in edit, closed and reopened on other fields...): it is then not reused.
bool ResetAsNew(TDataSet& d, const std::vector<TFieldDef>& defs) {
  if (d.State() != dsBrowse || d.InUndoableChange() || d.ControlsDisabled() || d.Filtered() || !d.Filter().empty() ||
      d.FilterOptions() != 0 || !d.IndexName().empty() || !d.IndexFieldNames().empty() || d.RangeActive() ||
      d.ActiveIndex() || !d.Store().indexes.empty() || d.IndexDefs.Count() != 0 ||
      !SameFieldDefs(d.FieldDefs.Items(), defs) || d.FieldCount() != static_cast<int>(defs.size()))
    return false;
  for (size_t k = 0; k < defs.size(); ++k) {
    const TFieldDef& def = defs[k];
    TField* f = d.Fields(static_cast<int>(k));
    if (f->FieldName() != def.Name || f->DataType() != def.DataType || f->Size() != def.Size ||
        f->Precision() != def.Precision)
      return false;
    // as TField's constructor sets them
    f->ReadOnly = def.ReadOnly;
    f->Required = def.Required;
    f->Visible = true;
    f->ProviderFlags = def.Hidden ? static_cast<TProviderFlags>(def.ProviderFlags | pfHidden) : def.ProviderFlags;
    if (f->HasDisplayLabel() ? f->DisplayLabel() != def.DisplayLabel : !def.DisplayLabel.empty())
      f->SetDisplayLabel(def.DisplayLabel);
    f->OnValidate = nullptr;
    f->OnChange = nullptr;
    f->OnGetText = nullptr;
    f->OnSetText = nullptr;
  }
  d.Name = kDeltaName;
  d.TableName.clear();
  d.LogChanges = false;
  d.ReadOnly = false;
  d.KeyFieldCount = 0;
  d.FormatSettings = rtl::FormatSettings();
  d.SetNotifyCallback(nullptr);
  for (TDataSetNotifyEvent* e :
       {&d.BeforeOpen, &d.AfterOpen, &d.BeforeClose, &d.AfterClose, &d.BeforeInsert, &d.AfterInsert, &d.BeforeEdit,
        &d.AfterEdit, &d.BeforePost, &d.AfterPost, &d.BeforeCancel, &d.AfterCancel, &d.BeforeDelete, &d.AfterDelete,
        &d.BeforeScroll, &d.AfterScroll, &d.BeforeRefresh, &d.AfterRefresh, &d.OnNewRecord})
    *e = nullptr;
  d.OnFilterRecord = nullptr;
  return true;
}
}  // namespace

std::unique_ptr<TDataSetProvider::TDeltaSet> TDataSetProvider::DeltaSetOf(const Variant& Delta) {
  std::unique_ptr<TDeltaSet> d = std::move(deltaKept_);
  if (!d) d = std::make_unique<TDeltaSet>();
  TDataPacket pk;
  const bool same = ReadDataPacket(PacketBytes(Delta), &spareRows_, d->layout, pk);
  if (pk.kind != TPacketKind::Delta) Fail("Invalid data packet: not a delta");
  if (d->set.Active()) {
    // a kept dataset holds the fields of the layout it was kept with
    if (same || SameFieldDefs(d->set.FieldDefs.Items(), d->layout.fields)) {
      d->set.AppendRows(std::move(pk.rows));
      d->set.First();  // where opening a new one leaves its cursor
      return d;
    }
    auto fresh = std::make_unique<TDeltaSet>();
    fresh->layout = std::move(d->layout);
    d = std::move(fresh);
  }
  ++deltaBuilt_;
  d->set.Name = kDeltaName;
  d->set.LoadRows(d->layout.fields, std::move(pk.rows));
  return d;
}

void TDataSetProvider::KeepDeltaSet(std::unique_ptr<TDeltaSet> d) {
  if (KeepRows(d->set) && ResetAsNew(d->set, d->layout.fields)) deltaKept_ = std::move(d);
}

Variant TDataSetProvider::InternalApplyUpdates(const Variant& Delta, int MaxErrors, int& ErrorCount) {
  std::unique_ptr<TDeltaSet> held = DeltaSetOf(Delta);
  const std::vector<TFieldDef>& fields = held->layout.fields;
  TDataSet& delta = held->set;
  preparedFor_ = nullptr;
  TDataSet& src = Source();
  bool ownTransaction = !ResolveToDataSet && !src.PSInTransaction();
  if (ownTransaction) src.PSStartTransaction();
  std::vector<TResultRow> results;
  RowValues sent;
  bool aborted = false;
  std::size_t kept = 0;  // records applied
  bool asSent = true;    // no record failed or took values other than those sent
  TSourceAhead ahead;
  // without handlers only the resolver changes a delta record: it keeps the values sent first
  const bool handlers = BeforeUpdateRecord || AfterUpdateRecord || OnUpdateError;
  sent_ = &sent;
  if (ResolveToDataSet && src.Active()) {
    ahead.Find(*this, delta, src);
    ahead_ = &ahead;
  }
  try {
    size_t at = 0;
    for (delta.First(); !delta.Eof(); delta.Next(), ++at) {
      Row* r = delta.CurrentRow();
      ahead.Touch(at, src);
      aheadAt_ = at;
      TUpdateKind kind = KindOf(r->status);
      sentKept_ = handlers;
      if (handlers) sent.Assign(r->v);
      bool failed = false;
      std::string message;
      for (bool retried = false;;) {
        // the whole apply is one undoable change of the source, and a change
        // that fails leaves the source as it was before it
        if (ResolveToDataSet && !src.Active()) src.Open();
        if (!src.InUndoableChange()) src.StartUndoableChange();
        const TDataSet::TUndoMark mark = src.UndoMark();
        try {
          bool applied = false;
          if (BeforeUpdateRecord) BeforeUpdateRecord(this, &src, &delta, kind, applied);
          if (!applied) ResolveRecord(&delta, kind);
          if (AfterUpdateRecord) AfterUpdateRecord(this, &src, &delta, kind);
          failed = false;
        } catch (const rtl::Exception& e) {
          src.UndoTo(mark);
          TResolverResponse resp = rrSkip;
          if (OnUpdateError) OnUpdateError(this, &delta, e, kind, resp);
          failed = resp == rrSkip || resp == rrAbort || (resp == rrApply && retried);
          message = e.what();
          if (resp == rrAbort) aborted = true;
          if (resp == rrApply && !retried) {
            retried = true;
            continue;
          }
        }
        break;
      }
      TResultRow rr;
      rr.rowId = r->SrcId();
      rr.status = r->status;
      if (failed) {
        asSent = false;
        ++ErrorCount;
        rr.failed = true;
        rr.errorMessage = message;
      } else {
        ++kept;
      }
      // values that the handlers or the source gave the record go back to the client
      if (!failed && sentKept_ && !r->v.SameBytes(sent)) {
        asSent = false;
        for (size_t k = 0; k < fields.size(); ++k) {
          if (SameView(fields[k].DataType, sent[k], r->v[k])) continue;
          if (rr.values.empty()) rr.values.resize(fields.size());
          ViewToCell(fields[k].DataType, r->v[k], rr.values[k]);
        }
      }
      if (rr.failed || !rr.values.empty()) results.push_back(std::move(rr));
      if (aborted || (MaxErrors >= 0 && ErrorCount > MaxErrors)) break;
    }
  } catch (...) {
    src.EndUndoableChange(false);
    preparedFor_ = nullptr;
    ahead_ = nullptr;
    sent_ = nullptr;
    if (ownTransaction) src.PSEndTransaction(false);
    throw;
  }
  preparedFor_ = nullptr;
  ahead_ = nullptr;
  sent_ = nullptr;
  bool rollBack = aborted || (MaxErrors >= 0 && ErrorCount > MaxErrors);
  // The kept records go to AppliedDelta before the source keeps them: when
  // it raises, the source is left as it was before the apply.
  if (!rollBack && kept > 0 && WantsAppliedDelta()) {
    try {
      // the delta as received when it is what the source kept, else the kept records anew
      if (asSent) {
        AppliedDelta(std::string(PacketBytes(Delta)));
      } else {
        std::unordered_set<std::uint32_t> failed;
        for (const auto& rr : results)
          if (rr.failed) failed.insert(rr.rowId);
        std::string packet = WriteDeltaPacket(delta);
        if (!failed.empty())
          packet = SelectDeltaRows(packet, [&](std::uint32_t id) { return failed.count(id) == 0; });
        AppliedDelta(packet);
      }
    } catch (...) {
      src.EndUndoableChange(false);
      if (ownTransaction)
        rtl::RunCleanup("TDataSetProvider: deshacer la transacci\xF3n", [&src] { src.PSEndTransaction(false); });
      throw;
    }
  }
  src.EndUndoableChange(!rollBack);
  if (ownTransaction) {
    try {
      src.PSEndTransaction(!rollBack);
    } catch (...) {
      // a refused commit leaves the transaction open: end it, or the next
      // apply on this connection would run inside it and never commit
      if (!rollBack) rtl::RunCleanup("TDataSetProvider: deshacer la transacci\xF3n", [&src] { src.PSEndTransaction(false); });
      throw;
    }
  }
  std::vector<std::pair<std::string, std::string>> props;
  if (rollBack) {
    // nothing of this delta stays applied: the client keeps every change
    for (auto& rr : results) rr.values.clear();
    props.emplace_back("ROLLED_BACK", "1");
  }
  std::string packet = WriteResultPacket(fields, results, TPacketFormat::Binary, props);
  ahead.Forget();
  KeepDeltaSet(std::move(held));
  return PacketToVariant(packet);
}

bool TDataSetProvider::KeepRows(TDataSet& delta) {
  // only when no other dataset (a handler's clone) shares the records
  std::shared_ptr<TRecordStore> store = delta.SharedStore();
  if (store.use_count() != 2) return false;
  for (auto& r : store->all) {
    if (spareRows_.size() >= kMaxSpareRows) break;
    if (!r) continue;
    // the value block goes now, while it is in cache: the next delta's are
    // carved anew, side by side
    r->v = RowValues();
    spareRows_.push_back(std::move(r));
  }
  store->Clear();
  return true;
}

void TDataSetProvider::ResolveRecord(TDataSet* delta, TUpdateKind kind) {
  if (ResolveToDataSet) ResolveToSource(delta, kind);
  else ResolveToSql(delta, kind);
}

namespace {
// The flags of every delta field, to see whether a handler changed them.
std::uint64_t FlagsSignature(TDataSet& delta) {
  std::uint64_t sig = 1469598103934665603ULL;
  for (int k = 0; k < delta.FieldCount(); ++k) sig = (sig ^ delta.Fields(k)->ProviderFlags) * 1099511628211ULL;
  return sig;
}

// The value of a delta record a field takes part in the change with.
// Unassigned when the change left it alone.
CellView NewCell(const Row* r, size_t k) {
  if (!r->Assigned().empty() && !r->Assigned()[k]) return CellView();
  return r->v[k];
}

Cell Converted(CellView c, TFieldType from, TFieldType to, const std::string& name) {
  if (from != to) return VariantToCell(to, ViewToVariant(from, c), name);
  Cell out;
  ViewToCell(from, c, out);
  return out;
}
}  // namespace

void TDataSetProvider::PrepareResolve(TDataSet& delta) {
  std::uint64_t sig = FlagsSignature(delta);
  if (preparedFor_ == &delta && preparedFlags_ == sig) return;
  TDataSet& src = Source();
  srcOf_.assign(static_cast<size_t>(delta.FieldCount()), -1);
  whereDelta_.clear();
  whereSrc_.clear();
  for (int k = 0; k < delta.FieldCount(); ++k) {
    TField* f = delta.Fields(k);
    TField* t = src.FindField(f->FieldName());
    if (!t) continue;
    srcOf_[static_cast<size_t>(k)] = t->Index();
    bool inKey = (f->ProviderFlags & pfInKey) != 0;
    if (UpdateMode == upWhereKeyOnly ? inKey : (inKey || (f->ProviderFlags & pfInWhere))) {
      whereDelta_.push_back(k);
      whereSrc_.push_back(t->Index());
    }
  }
  sameOrder_ = delta.FieldCount() == src.FieldCount();
  for (size_t k = 0; k < srcOf_.size() && sameOrder_; ++k) sameOrder_ = srcOf_[k] == static_cast<int>(k);
  preparedFor_ = &delta;
  preparedFlags_ = sig;
}

void TDataSetProvider::PositionSource(TDataSet* delta, TUpdateKind) {
  TDataSet& src = Source();
  PrepareResolve(*delta);
  if (whereSrc_.empty()) Fail("Unable to find record. No key specified");
  long pos = -1;
  Row* found = ahead_ ? ahead_->Known(aheadAt_, *this, *delta, src, pos) : nullptr;
  if (!found) {
    const Row* r = delta->CurrentRow();
    key_.resize(static_cast<size_t>(src.FieldCount()));
    for (size_t k = 0; k < whereDelta_.size(); ++k) {
      size_t d = static_cast<size_t>(whereDelta_[k]);
      const CellView old = r->HasOld() ? CellView(r->Old()[d]) : r->v[d];
      TField* t = src.Fields(whereSrc_[k]);
      Cell c = Converted(old, delta->Fields(static_cast<int>(d))->DataType(), t->DataType(), t->FieldName());
      if (c.state == Cell::kUnassigned) c.state = Cell::kNull;
      key_[static_cast<size_t>(whereSrc_[k])] = std::move(c);
    }
    found = src.FindRow(whereSrc_, key_, 0, &pos);
  }
  if (!found) Fail(kRecordChanged);
  src.GotoRow(found, pos);
}

void TDataSetProvider::ResolveToSource(TDataSet* delta, TUpdateKind kind) {
  TDataSet& src = Source();
  if (!src.Active()) src.Open();
  src.CheckBrowseMode();
  PrepareResolve(*delta);
  if (kind != ukInsert) PositionSource(delta, kind);
  if (kind == ukDelete) {
    src.Delete();
    return;
  }
  Row* r = delta->CurrentRow();
  if (kind == ukInsert) src.Append();
  else src.Edit();
  try {
    for (int k = 0; k < delta->FieldCount(); ++k) {
      int t = srcOf_[static_cast<size_t>(k)];
      TField* f = delta->Fields(k);
      if (t < 0 || !(f->ProviderFlags & pfInUpdate)) continue;
      if (r->status == usDeleted) continue;
      const CellView c = NewCell(r, static_cast<size_t>(k));
      if (c.state == Cell::kUnassigned) continue;
      TField* target = src.Fields(t);
      if (target->ReadOnly) continue;
      target->SetCell(Converted(c, f->DataType(), target->DataType(), target->FieldName()));
    }
    src.Post();
  } catch (...) {
    src.Cancel();
    throw;
  }
  // values the source assigned (an automatic increment, defaults) go back in the delta
  const Row* s = src.CurrentRow();
  if (!s) return;
  // the same block (layout and bytes) holds the same values field by field
  if (sameOrder_ && s->v.SameBytes(r->v)) return;
  for (int k = 0; k < delta->FieldCount(); ++k) {
    int t = srcOf_[static_cast<size_t>(k)];
    if (t < 0) continue;
    TField* f = delta->Fields(k);
    const CellView have = s->v[static_cast<size_t>(t)];
    const CellView mine = r->v[static_cast<size_t>(k)];
    if (have.state == Cell::kUnassigned) continue;
    TFieldType st = src.Fields(t)->DataType();
    if (st == f->DataType() && SameView(st, have, mine)) continue;
    Cell c = Converted(have, st, f->DataType(), f->FieldName());
    if (SameView(f->DataType(), c, mine)) continue;
    if (sent_ && !sentKept_) {
      sent_->Assign(r->v);
      sentKept_ = true;
    }
    r->v.Set(delta->Store().types, static_cast<size_t>(k), c);
  }
}

namespace {
// Plain identifiers only: letters, digits, blanks, '_', '$', '#' and accented letters.
void CheckIdentifier(const std::string& name) {
  if (name.empty()) Fail("Unable to resolve: an empty name");
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == ' ' || c == '$' || c == '#' || c >= 0xC0))
      Fail("Unable to resolve: '" + name + "' is not a plain name");
}

std::string Quoted(const std::string& name, const std::string& quote) {
  CheckIdentifier(name);
  if (quote.empty()) return name;
  std::string close = quote == "[" ? "]" : quote;
  return quote + name + close;
}
}  // namespace

TGeneratedSql GenerateSql(TDataSet& delta, TUpdateKind kind, const std::string& table, TUpdateMode mode,
                          const std::string& quote, TDataSet* source) {
  if (table.empty()) Fail("Unable to resolve: no table name");
  TGeneratedSql g;
  auto nameOf = [&](TField* f) -> std::string {
    // names come from the source's fields when it has any, never from the client alone
    if (source && source->FieldCount() > 0) {
      TField* s = source->FindField(f->FieldName());
      if (!s) Fail("Field '" + f->FieldName() + "' not found");
      return Quoted(s->FieldName(), quote);
    }
    return Quoted(f->FieldName(), quote);
  };
  std::string tableName;
  {
    // a table name may carry an owner: owner.table
    std::string part;
    for (char c : table + ".") {
      if (c == '.') {
        tableName += (tableName.empty() ? "" : ".") + Quoted(part, quote);
        part.clear();
      } else {
        part += c;
      }
    }
  }
  auto whereClause = [&]() {
    std::string w;
    for (int k = 0; k < delta.FieldCount(); ++k) {
      TField* f = delta.Fields(k);
      bool inKey = (f->ProviderFlags & pfInKey) != 0;
      bool use = inKey;
      if (mode == upWhereAll) use = inKey || (f->ProviderFlags & pfInWhere);
      if (mode == upWhereChanged) use = inKey || ((f->ProviderFlags & pfInWhere) && !f->NewValue().IsEmpty());
      if (!use || IsBytesType(f->DataType()) || f->DataType() == ftMemo) continue;
      Variant old = f->OldValue();
      w += (w.empty() ? "" : " and ") + nameOf(f);
      if (old.IsEmpty() || old.IsNull()) {
        w += " is null";
      } else {
        w += " = ?";
        g.Params.push_back(old);
      }
    }
    if (w.empty()) Fail("Unable to find record. No key specified");
    return " where " + w;
  };
  switch (kind) {
    case ukModify: {
      std::string set;
      for (int k = 0; k < delta.FieldCount(); ++k) {
        TField* f = delta.Fields(k);
        Variant v = f->NewValue();
        if (!(f->ProviderFlags & pfInUpdate) || v.IsEmpty()) continue;
        set += (set.empty() ? "" : ", ") + nameOf(f) + " = ?";
        g.Params.push_back(v);
      }
      if (set.empty()) return {};
      g.Text = "update " + tableName + " set " + set;
      g.Text += whereClause();
      break;
    }
    case ukInsert: {
      std::string cols, marks;
      for (int k = 0; k < delta.FieldCount(); ++k) {
        TField* f = delta.Fields(k);
        Variant v = f->NewValue();
        if (!(f->ProviderFlags & pfInUpdate) || v.IsEmpty() || f->DataType() == ftAutoInc) continue;
        cols += (cols.empty() ? "" : ", ") + nameOf(f);
        marks += marks.empty() ? "?" : ", ?";
        g.Params.push_back(v);
      }
      if (cols.empty()) Fail("Unable to resolve: an inserted record without values");
      g.Text = "insert into " + tableName + " (" + cols + ") values (" + marks + ")";
      break;
    }
    case ukDelete: g.Text = "delete from " + tableName + whereClause(); break;
  }
  return g;
}

void TDataSetProvider::ResolveToSql(TDataSet* delta, TUpdateKind kind) {
  TDataSet& src = Source();
  TGeneratedSql g = GenerateSql(*delta, kind, src.PSGetTableName(), UpdateMode, src.PSGetQuoteChar(), &src);
  if (g.Text.empty()) return;
  int rows = src.PSExecuteStatement(g.Text, g.Params);
  if (rows != 1) Fail(kRecordChanged);
}

// ---------------------------------------------------------------------------
// TLocalAppServer

void TLocalAppServer::AddProvider(TCustomProvider* p) { providers_.push_back(p); }

void TLocalAppServer::RemoveProvider(TCustomProvider* p) {
  providers_.erase(std::remove(providers_.begin(), providers_.end(), p), providers_.end());
}

TCustomProvider& TLocalAppServer::Provider(const std::string& name) const {
  for (TCustomProvider* p : providers_)
    if ((p->Exported || ServeUnexported) && rtl::AnsiSameText(p->Name, name)) return *p;
  Fail("Provider not exported: " + name);
}

Variant TLocalAppServer::AS_ApplyUpdates(const std::string& ProviderName, const Variant& Delta, int MaxErrors,
                                         int& ErrorCount, Variant& OwnerData) {
  return Provider(ProviderName).ApplyUpdates(Delta, MaxErrors, ErrorCount, OwnerData);
}
Variant TLocalAppServer::AS_GetRecords(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                       const std::string& CommandText, Variant& Params, Variant& OwnerData) {
  return Provider(ProviderName).GetRecords(Count, RecsOut, Options, CommandText, Params, OwnerData);
}
Variant TLocalAppServer::AS_GetRecordsInProcess(const std::string& ProviderName, int Count, int& RecsOut, int Options,
                                                const std::string& CommandText, Variant& Params, Variant& OwnerData,
                                                TRecordsHandOver& Into) {
  return Provider(ProviderName).GetRecords(Count, RecsOut, Options, CommandText, Params, OwnerData, Into);
}
Variant TLocalAppServer::AS_DataRequest(const std::string& ProviderName, const Variant& Data) {
  return Provider(ProviderName).DataRequest(Data);
}
Variant TLocalAppServer::AS_GetProviderNames() {
  std::vector<Variant> names;
  for (TCustomProvider* p : providers_)
    if (p->Exported) names.emplace_back(p->Name);
  return rtl::VarArrayOf(names);
}
Variant TLocalAppServer::AS_GetParams(const std::string& ProviderName, Variant& OwnerData) {
  return Provider(ProviderName).GetParams(OwnerData);
}
Variant TLocalAppServer::AS_RowRequest(const std::string& ProviderName, const Variant& Row, int RequestType,
                                       Variant& OwnerData) {
  return Provider(ProviderName).RowRequest(Row, RequestType, OwnerData);
}
void TLocalAppServer::AS_Execute(const std::string& ProviderName, const std::string& CommandText, Variant& Params,
                                 Variant& OwnerData) {
  Provider(ProviderName).Execute(CommandText, Params, OwnerData);
}

}  // namespace ds
