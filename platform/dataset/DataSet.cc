/*
 * A TDataSet is a cursor over a TRecordStore that clones share: it defines fields, orders the
 * store's rows naturally or by an index, narrows them by a key range and a filter, and moves over
 * what remains. Edits are built in editBuf_/editSet_ and written into the store by Post, which
 * logs them (with LogChanges) and records undo steps while an undoable change is open. The cursor
 * is curId_, with curPos_ cached against store_->version and curRow_ cached against the store's
 * serial and frees, so positions are looked up again only after an order changes. Edit or Insert
 * must come before field values and Post; StartUndoableChange must come before UndoMark and
 * UndoTo.
 */
#include "platform/dataset/DataSet.h"

#include "platform/rtl/ScopeExit.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/dataset/RecordStore.h"
#include "platform/dataset/DateCodec.h"

namespace ds {

namespace {
// The key form of fieldIndex_, so a name is found whatever its case.
std::string Fold(const std::string& s) { return rtl::AnsiUpperCase(s); }

// Every check in this file raises through here as an EDatabaseError carrying the text.
[[noreturn]] void Fail(const std::string& text) { throw EDatabaseError(text); }
}  // namespace

// The callback answers true to keep the walk going, so every name is counted; an empty list gives
// 0.
int CountFieldNames(std::string_view names) {
  int n = 0;
  ForEachFieldName(names, [&n](std::string_view) { return ++n > 0; });
  return n;
}

// Names come out in list order and duplicates are kept.
std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> out;
  ForEachFieldName(names, [&out](std::string_view name) {
    out.emplace_back(name);
    return true;
  });
  return out;
}

// ---------------------------------------------------------------------------
// TFieldDefs / TIndexDefs

TFieldDef& TFieldDefs::Add(const std::string& name, TFieldType type, int size, bool required) {
  // The reference returned points into items_, so a later Add may move it.
  if (IndexOf(name) >= 0) Fail("Duplicate field name '" + name + "'");
  TFieldDef d;
  d.Name = name;
  d.DataType = type;
  d.Size = size;
  d.Required = required;
  items_.push_back(d);
  return items_.back();
}

TIndexDef& TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  if (IndexOf(name) >= 0) Fail("Duplicate index name '" + name + "'");
  TIndexDef d;
  d.Name = name;
  d.Fields = fields;
  d.Options = options;
  items_.push_back(d);
  return items_.back();
}
namespace {
// How a list of field names stands to the names wanted (case ignored).
enum class TNamesMatch { None, Same, Starts };
// Walks both lists name by name, with h and w advancing through them. For have "A;B" and want "a",
// the first names agree and then want runs out while have does not, so the result is Starts. Have
// "A" and want "A;B" gives None, because have runs out first. Both ending together gives Same. An
// empty want gives Same or Starts.
TNamesMatch MatchNames(std::string_view have, std::string_view want) {
  std::size_t h = 0, w = 0;
  for (;;) {
    const std::string_view a = NextFieldName(have, h), b = NextFieldName(want, w);
    if (b.empty()) return a.empty() ? TNamesMatch::Same : TNamesMatch::Starts;
    if (a.empty() || !rtl::AnsiSameText(a, b)) return TNamesMatch::None;
  }
}

// The callback answers false on the first match, which stops the walk, so found holds true only
// when the walk stopped on that name; an empty list gives false.
bool HasFieldName(std::string_view names, std::string_view name) {
  bool found = false;
  ForEachFieldName(names, [&](std::string_view n) { return !(found = rtl::AnsiSameText(n, name)); });
  return found;
}
}  // namespace

// Two passes: an index whose fields are exactly the wanted ones wins over an earlier index whose
// fields only begin with them. With indexes "A;B" and then "A", wanting "A" returns the second.
// caseInsensitiveOnly limits both passes to indexes with ixCaseInsensitive.
const TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitiveOnly) const {
  if (CountFieldNames(fields) == 0) return nullptr;
  auto accept = [&](const TIndexDef& d) { return !caseInsensitiveOnly || (d.Options & ixCaseInsensitive); };
  for (const auto& d : items_)
    if (MatchNames(d.Fields, fields) == TNamesMatch::Same && accept(d)) return &d;
  for (const auto& d : items_)
    if (MatchNames(d.Fields, fields) != TNamesMatch::None && accept(d)) return &d;
  return nullptr;
}

// ---------------------------------------------------------------------------
// TDataSet: open, close, fields

TDataSet::TDataSet() : store_(std::make_shared<TRecordStore>()) {}
// Any undoable change still open is kept, so deleted rows it held are freed rather than restored.
TDataSet::~TDataSet() { EndUndoableChange(true); }

TRecordStore& TDataSet::Store() const { return *store_; }

void TDataSet::CheckActive() const {
  if (state_ == dsInactive) Fail("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckBrowse() const {
  CheckActive();
}

// The field definitions and fields are made before the filter text is parsed and before the
// remembered index is rebuilt, since both resolve field names. The cursor then goes to the first
// visible row: bof_ is always true, eof_ only when nothing is visible, and AfterScroll fires only
// when a row was found.
void TDataSet::Open() {
  if (Active()) return;
  if (BeforeOpen) BeforeOpen(this);
  OpenCursor(false);
  state_ = dsBrowse;
  ApplyFilterText();
  if (!indexFieldNames_.empty()) SetIndexFieldNames(indexFieldNames_);
  else if (!indexName_.empty()) SetIndexName(indexName_);
  size_t lo, hi;
  VisibleBounds(lo, hi);
  bof_ = true;
  eof_ = !SeekFrom(static_cast<long>(lo), 1);
  DoAfterOpen();
  if (!eof_) DoAfterScroll();
}

// The pending edit is dropped without Cancel's events. The index and filter settings are kept, so
// the next Open rebuilds them; only the active index, the range and the cursor are reset.
void TDataSet::Close() {
  if (!Active()) return;
  if (BeforeClose) BeforeClose(this);
  state_ = dsBrowse;  // a pending edit is dropped
  editBuf_.clear();
  editSet_.clear();
  CloseCursor();
  state_ = dsInactive;
  curId_ = 0;
  curPos_ = -1;
  index_ = nullptr;
  rangeActive_ = false;
  bof_ = eof_ = true;
  DoAfterClose();
}

void TDataSet::SetActive(bool active) { active ? Open() : Close(); }

void TDataSet::OpenCursor(bool) {
  // Definitions first: CreateFields builds default fields from them. The parameter is not used
  // here.
  InternalInitFieldDefs();
  CreateFields();
}

void TDataSet::CloseCursor() {
  // The records go with the cursor; clones keep their own reference.
  UseStore(std::make_shared<TRecordStore>());
}

void TDataSet::UseStore(std::shared_ptr<TRecordStore> Store) {
  // The dataset's notify link joins the new store's list, so NotifyCursors on that store reaches
  // it; the old store's entry is dropped the next time that store notifies, since it no longer
  // matches.
  store_ = std::move(Store);
  if (notifyLink_) store_->cursors.push_back(notifyLink_);
}

void TDataSet::SetNotifyCallback(TDataSetNotifyEvent Callback) {
  // An empty callback drops the link, so the weak references stores hold to it expire. A new
  // callback with a link already made only replaces the callback, leaving the store's list as it
  // is.
  notifyCallback_ = std::move(Callback);
  if (!notifyCallback_) {
    notifyLink_.reset();
    return;
  }
  if (notifyLink_) return;
  notifyLink_ = std::make_shared<TDataSet*>(this);
  store_->cursors.push_back(notifyLink_);
}

void TDataSet::NotifyCursors(bool Self) {
  // Stale entries are pruned first: expired links and datasets now on another store. The live ones
  // are locked into shared_ptrs so they outlive the callbacks; the store is checked again per call
  // because a callback may move a dataset to another store. This dataset is called only when Self
  // is true.
  std::vector<std::weak_ptr<TDataSet*>>& links = store_->cursors;
  if (links.empty()) return;
  // a callback may change the list (a dataset reopened, a callback set)
  std::vector<std::shared_ptr<TDataSet*>> live;
  links.erase(std::remove_if(links.begin(), links.end(),
                             [&](const std::weak_ptr<TDataSet*>& w) {
                               std::shared_ptr<TDataSet*> l = w.lock();
                               if (!l || (*l)->store_ != store_) return true;
                               live.push_back(std::move(l));
                               return false;
                             }),
              links.end());
  for (const auto& l : live) {
    TDataSet* d = *l;
    if ((d != this || Self) && d->notifyCallback_ && d->store_ == store_) d->notifyCallback_(d);
  }
}

void TDataSet::CreateFields() {
  // Only default fields are rebuilt. AddField marks the fields persistent, so the flag is set back
  // to false after them, or the next Open would keep these as if they were declared.
  if (!persistentFields_) {
    ++fieldsGen_;
    fields_.clear();
    fieldIndex_.clear();
    for (const auto& d : FieldDefs.Items()) AddField(d);
    persistentFields_ = false;
  }
  // The store's types are indexed by field index, matching the cells of every row.
  store_->types.clear();
  for (auto& f : fields_) store_->types.push_back(f->DataType());
}

void TDataSet::CreateDataSet() {
  // Records come with a fresh empty store; Open then builds the fields. Without fields or
  // definitions there is nothing to lay the rows out by.
  if (Active()) Close();
  if (fields_.empty() && FieldDefs.Count() == 0) Fail("Missing data provider or data packet");
  UseStore(std::make_shared<TRecordStore>());
  Open();
}

TField* TDataSet::AddField(const TFieldDef& def) {
  // Fields change only while closed. The folded name catches duplicates that differ only in case;
  // the field's index is its place in fields_, and fieldsGen_ makes LocateFields resolve its names
  // again.
  if (Active()) Fail("Cannot perform this operation on an open dataset");
  if (def.Name.empty()) Fail("Field name missing");
  std::string key = Fold(def.Name);
  if (fieldIndex_.count(key)) Fail("Duplicate field name '" + def.Name + "'");
  ++fieldsGen_;
  auto f = std::make_unique<TField>(this, def, static_cast<int>(fields_.size()));
  fieldIndex_[key] = static_cast<int>(fields_.size());
  fields_.push_back(std::move(f));
  persistentFields_ = true;
  return fields_.back().get();
}

void TDataSet::ClearFields() {
  // Also bumps fieldsGen_, for the cached locate fields.
  if (Active()) Fail("Cannot perform this operation on an open dataset");
  ++fieldsGen_;
  fields_.clear();
  fieldIndex_.clear();
  persistentFields_ = false;
}

void TDataSet::FieldIndexError(int index) {
  // Raised as a list error, not a database error.
  throw rtl::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

TField* TDataSet::FindField(const std::string& name) const {
  // a name as it was declared needs no folding: names are unique in any case
  constexpr std::size_t kScanUpTo = 16;
  // Up to 16 fields a case-exact scan is tried first; a miss, as "name" against a field declared
  // "Name", still falls to the folded map.
  if (fields_.size() <= kScanUpTo)
    for (const auto& f : fields_)
      if (f->FieldName() == name) return f.get();
  auto it = fieldIndex_.find(Fold(name));
  return it == fieldIndex_.end() ? nullptr : fields_[static_cast<size_t>(it->second)].get();
}

TField* TDataSet::FieldByName(const std::string& name) const {
  // Raises where FindField answers null.
  TField* f = FindField(name);
  if (!f) Fail("Field '" + name + "' not found");
  return f;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const {
  // The first unknown name raises; a name given twice appears twice.
  std::vector<TField*> out;
  ForEachFieldName(names, [&](std::string_view n) {
    out.push_back(FieldByName(std::string(n)));
    return true;
  });
  return out;
}

std::vector<TFieldDef> TDataSet::CurrentFieldDefs() const {
  // Built from the live fields rather than FieldDefs, so field settings changed after opening
  // (read-only, required, provider flags, display label) are carried; Hidden comes from pfHidden.
  std::vector<TFieldDef> out;
  for (const auto& f : fields_) {
    TFieldDef d;
    d.Name = f->FieldName();
    d.DataType = f->DataType();
    d.Size = f->Size();
    d.Precision = f->Precision();
    d.Required = f->Required;
    d.ReadOnly = f->ReadOnly;
    d.Hidden = (f->ProviderFlags & pfHidden) != 0;
    d.ProviderFlags = f->ProviderFlags;
    if (f->HasDisplayLabel()) d.DisplayLabel = f->DisplayLabel();
    out.push_back(d);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Orders, visibility

OrderRef TDataSet::Order() const {
  // The cursor's order: the active index's tree, or the natural order.
  if (index_) return OrderRef(index_->tree);
  return OrderRef(store_->natural);
}

size_t TDataSet::OrderPos(const Row* r) const {
  // Where r falls in the current order, by its key values for an index or its nat for the natural
  // order, with the id breaking ties; the caller checks that the slot really holds r.
  return index_ ? store_->IndexPos(*index_, r->v, r->id) : store_->NaturalPos(r->nat, r->id);
}

bool TDataSet::RowMatchesFilter(const Row* r) const {
  // The filter expression is tried first, then OnFilterRecord; a row passes only when both accept
  // it.
  if (filterExpr_) {
    // Each cell is given to the expression by type, a cell without a value as Null.
    auto get = [&](int f) -> FilterValue {
      const CellView c = r->v[static_cast<size_t>(f)];
      if (!c.HasValue()) return FilterValue::Null();
      TFieldType t = store_->types[static_cast<size_t>(f)];
      if (IsTextType(t) || IsBytesType(t)) return FilterValue::Text(std::string(c.s));
      if (IsDateType(t)) return FilterValue::Date(c.d);
      if (t == ftFloat) return FilterValue::Number(c.d);
      if (t == ftBoolean) return FilterValue::Bool(c.i != 0);
      // Currency and BCD cells hold integers in ten-thousandths: 12345 is given as 1.2345.
      if (t == ftCurrency || t == ftBCD) return FilterValue::Number(static_cast<double>(c.i) / 10000.0);
      return FilterValue::Number(static_cast<double>(c.i));
    };
    if (!filterExpr_->Matches(get)) return false;
  }
  if (OnFilterRecord) {
    // The handler reads the record through the fields: make it current for the call.
    auto* self = const_cast<TDataSet*>(this);
    // The cursor is saved and put back both after the handler and when it raises; a zero version
    // makes any position read during the call be looked up afresh.
    std::uint32_t saveId = curId_;
    long savePos = curPos_;
    std::uint64_t saveVer = curVersion_;
    self->curId_ = r->id;
    self->curVersion_ = 0;
    bool accept = true;
    try {
      OnFilterRecord(self, accept);
    } catch (...) {
      self->curId_ = saveId;
      self->curPos_ = savePos;
      self->curVersion_ = saveVer;
      throw;
    }
    self->curId_ = saveId;
    self->curPos_ = savePos;
    self->curVersion_ = saveVer;
    if (!accept) return false;
  }
  return true;
}

// A filter counts only while filtered_ is on.
bool TDataSet::Passes(const Row* r) const { return !filtered_ || RowMatchesFilter(r); }

void TDataSet::VisibleBounds(size_t& lo, size_t& hi) const {
  // The whole order is visible unless a range is set on an active index.
  const auto& ord = Order();
  lo = 0;
  hi = ord.size();
  if (!rangeActive_ || !index_) return;
  const IndexSpec& spec = index_->spec;
  size_t ns = 0, ne = 0;
  // ns and ne are one past the last index field assigned in each bound, not a count of leading
  // ones: for index fields A;B;C with A and C assigned, ns is 3.
  for (size_t k = 0; k < spec.fields.size(); ++k) {
    if (rangeStart_[static_cast<size_t>(spec.fields[k])].state != Cell::kUnassigned) ns = k + 1;
    if (rangeEnd_[static_cast<size_t>(spec.fields[k])].state != Cell::kUnassigned) ne = k + 1;
  }
  lo = store_->LowerBound(*index_, rangeStart_, ns, false);
  hi = store_->UpperBound(*index_, rangeEnd_, ne);
  // A start past the end leaves an empty view rather than an inverted one.
  if (hi < lo) hi = lo;
}

long TDataSet::FreedPos() const {
  // In natural order, where the freed row's nat would fall now; under an index, the position last
  // taken, which now holds the row after it.
  if (!index_) return static_cast<long>(store_->NaturalPos(curNat_, 0));
  return curPos_;
}

long TDataSet::CurrentPosOf(std::uint32_t id) {
  // A zero version makes CurrentPos look the row up.
  curId_ = id;
  curVersion_ = 0;
  return CurrentPos();
}

long TDataSet::CurrentPos() const {
  // -1 with no current row.
  if (curId_ == 0) return -1;
  if (curVersion_ == store_->version && curPos_ >= 0) {
    // no order changed since the position was taken: it still holds the row
    assert(static_cast<size_t>(curPos_) < Order().size() && Order()[static_cast<size_t>(curPos_)] == RowAtCursor());
    return curPos_;
  }
  // The cached position is stale: the row is looked up in the order and the position kept only
  // when that slot holds it. A deleted or freed row, or one whose slot holds another, gives -1.
  Row* r = RowAtCursor();
  const auto& ord = Order();
  if (r && !r->deleted) {
    size_t p = OrderPos(r);
    if (p < ord.size() && ord[p] == r) {
      curPos_ = static_cast<long>(p);
      curVersion_ = store_->version;
      return curPos_;
    }
  }
  return -1;
}

void TDataSet::SetCursorRow(Row* r) const {
  // The row is cached with the store's serial and free count, so RowAtCursor reuses it until
  // either changes. r must belong to this store.
  assert(store_->Get(r->id) == r);
  curId_ = r->id;
  curRow_ = r;
  curRowId_ = r->id;
  curRowSerial_ = store_->serial;
  curRowFrees_ = store_->frees;
}

Row* TDataSet::RowAtCursor() const {
  const TRecordStore& s = *store_;
  // The cached row is fetched again whenever the id, the store's serial or its free count has
  // moved since it was taken.
  if (curRowId_ != curId_ || curRowSerial_ != s.serial || curRowFrees_ != s.frees) {
    curRow_ = s.Get(curId_);
    curRowId_ = curId_;
    curRowSerial_ = s.serial;
    curRowFrees_ = s.frees;
  }
  // rows move in `all` only by being freed, which bumps frees
  assert(curRow_ == s.Get(curId_));
  return curRow_;
}

Row* TDataSet::CurrentRow() const {
  // Null also for a row that was freed or is marked deleted.
  if (state_ == dsInactive || curId_ == 0) return nullptr;
  Row* r = RowAtCursor();
  if (!r || r->deleted) return nullptr;
  return r;
}

bool TDataSet::SeekFrom(long pos, int dir) {
  // A start below lo is moved up to lo unless moving backwards, and one at or past hi down to hi -
  // 1 unless moving forwards. With lo 2, hi 5, pos 7 and dir -1 the walk starts at 4. The first
  // row that passes the filter becomes current, with its position and the store's version.
  size_t lo, hi;
  VisibleBounds(lo, hi);
  const auto& ord = Order();
  if (pos < static_cast<long>(lo)) {
    if (dir < 0) return false;
    pos = static_cast<long>(lo);
  }
  if (pos >= static_cast<long>(hi)) {
    if (dir > 0) return false;
    pos = static_cast<long>(hi) - 1;
  }
  for (long p = pos; p >= static_cast<long>(lo) && p < static_cast<long>(hi); p += dir) {
    Row* r = ord[static_cast<size_t>(p)];
    if (Passes(r)) {
      SetCursorRow(r);
      curNat_ = r->nat;
      curPos_ = p;
      curVersion_ = store_->version;
      return true;
    }
  }
  return false;
}

void TDataSet::SetCurrentRow(Row* row) {
  // No row leaves the cursor on nothing, with both bof_ and eof_ set.
  if (row) PlaceOn(row);
  else curId_ = 0;
  bof_ = eof_ = row == nullptr;
}

void TDataSet::GotoRow(Row* r, long posInOrder) {
  // Runs inside DoScrollTo, between the scroll events.
  DoScrollTo([&] {
    // a post made by the move may have shifted the order: trust the position only when it still holds r
    const auto& ord = Order();
    if (posInOrder >= 0 && static_cast<size_t>(posInOrder) < ord.size() && ord[static_cast<size_t>(posInOrder)] == r) {
      SetCursorRow(r);
      curNat_ = r->nat;
      curPos_ = posInOrder;
      curVersion_ = store_->version;
    } else {
      // The slot no longer holds r: its place is found afresh.
      PlaceOn(r);
    }
    bof_ = eof_ = false;
  });
}

void TDataSet::PlaceOn(Row* r) {
  // Under an index the position is taken now. In natural order, or for a deleted row, which no
  // order holds, the version stays 0 and CurrentPos looks it up when needed.
  SetCursorRow(r);
  curNat_ = r->nat;
  if (!index_ || r->deleted) {
    // the natural position is found when a move needs it (FreedPos covers a freed row)
    curVersion_ = 0;
    return;
  }
  curPos_ = static_cast<long>(OrderPos(r));
  curVersion_ = store_->version;
}

bool TDataSet::IsEmpty() const {
  // Stops at the first visible row that passes the filter.
  CheckActive();
  size_t lo, hi;
  VisibleBounds(lo, hi);
  const auto& ord = Order();
  for (size_t p = lo; p < hi; ++p)
    if (Passes(ord[p])) return false;
  return true;
}

int TDataSet::RecordCount() const {
  // Unfiltered, the count is the width of the view; filtered, every row in it is tested.
  CheckActive();
  size_t lo, hi;
  VisibleBounds(lo, hi);
  if (!IsFiltered()) return static_cast<int>(hi - lo);
  const auto& ord = Order();
  int n = 0;
  for (size_t p = lo; p < hi; ++p)
    if (Passes(ord[p])) ++n;
  return n;
}

int TDataSet::RecNo() const {
  // 1-based within the view: 0 while inserting or off any position. Unfiltered, lo 3 and pos 5
  // give 3; filtered, the passing rows from lo through pos are counted.
  if (state_ == dsInsert) return 0;
  long pos = CurrentPos();
  if (pos < 0) return 0;
  size_t lo, hi;
  VisibleBounds(lo, hi);
  if (!IsFiltered()) return static_cast<int>(pos - static_cast<long>(lo)) + 1;
  const auto& ord = Order();
  int n = 0;
  for (size_t p = lo; p <= static_cast<size_t>(pos); ++p)
    if (Passes(ord[p])) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  // bof_ is set even when a row is found; with none the cursor is cleared and eof_ set too.
  DoScrollTo([&] {
    size_t lo, hi;
    VisibleBounds(lo, hi);
    bool found = SeekFrom(static_cast<long>(lo), 1);
    bof_ = true;
    eof_ = !found;
    if (!found) curId_ = 0;
  });
}

void TDataSet::Last() {
  DoScrollTo([&] {
    // InternalLast runs before the bounds are taken, so the last row is sought in the view as it
    // stands after it.
    InternalLast();
    size_t lo, hi;
    VisibleBounds(lo, hi);
    bool found = SeekFrom(static_cast<long>(hi) - 1, -1);
    eof_ = true;
    bof_ = !found;
    if (!found) curId_ = 0;
  });
}

int TDataSet::MoveBy(int n) {
  // A pending edit is posted first. BeforeScroll fires even when already at the end that way;
  // AfterScroll only when a move was tried. The answer is the signed number of steps taken.
  CheckActive();
  CheckBrowseMode();
  int moved = 0;
  if (BeforeScroll) BeforeScroll(this);
  if ((n > 0 && !eof_) || (n < 0 && !bof_)) {
    bof_ = eof_ = false;
    int dir = n > 0 ? 1 : -1;
    while (n != 0) {
      long pos = CurrentPos();
      // The current row has no place in the view (deleted, freed, or moved out of it by a post).
      if (pos < 0) {
        // the current record left the view: continue from where it would be
        Row* r = RowAtCursor();
        size_t lo, hi;
        VisibleBounds(lo, hi);
        // a freed record: its last known position now holds the one after it
        long p = r ? static_cast<long>(OrderPos(r)) : std::max(FreedPos(), static_cast<long>(lo));
        // Forwards starts at the row's own place p, backwards one before it. With p 4 moving
        // forwards and nothing found, the cursor falls back to the nearest row from 3 backwards.
        if (!SeekFrom(dir > 0 ? p : p - 1, dir)) {
          // nothing that way: stay on the nearest record the other way
          if (!SeekFrom(dir > 0 ? p - 1 : p, -dir)) curId_ = 0;
          (dir > 0 ? eof_ : bof_) = true;
          break;
        }
      } else {
        std::uint32_t keep = curId_;
        bool found = SeekFrom(pos + dir, dir);
        // Only a forward move at the end asks for more records, then retries from the kept row's
        // refreshed position.
        if (!found && dir > 0 && FetchMore()) found = SeekFrom(CurrentPosOf(keep) + 1, dir);
        if (!found) {
          // records fetched meanwhile may have moved it: its place is found again
          CurrentPosOf(keep);
          (dir > 0 ? eof_ : bof_) = true;
          break;
        }
      }
      // Each step counts once; n reaches 0 or the loop stops at an end.
      moved += dir;
      n -= dir;
    }
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

// ---------------------------------------------------------------------------
// Editing

void TDataSet::CheckBrowseMode() {
  // Posts a pending edit or insert; a key being set is dropped without a search.
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) Post();
  else if (state_ == dsSetKey) state_ = dsBrowse;
}

void TDataSet::Edit() {
  CheckActive();
  // Checked before anything else, so a read-only dataset raises even while already editing... then
  // an edit under way is kept as it is.
  if (ReadOnly) Fail("Cannot modify a read-only dataset");
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckBrowseMode();
  // With no current row, editing becomes inserting.
  if (CurrentRow() == nullptr) {
    Insert();
    return;
  }
  if (BeforeEdit) BeforeEdit(this);
  Row* r = CurrentRow();
  if (!r) Fail("Cannot perform this operation on an empty dataset");
  // nothing is copied: cells are held once a field is given a value
  editBuf_.resize(fields_.size());
  // Every field starts unset, so EditCell reads it from the row until it is given a value.
  editSet_.assign(fields_.size(), 0);
  state_ = dsEdit;
  modified_ = false;
  if (AfterEdit) AfterEdit(this);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::Insert() { StartInsert(false); }
void TDataSet::Append() { StartInsert(true); }

void TDataSet::StartInsert(bool append) {
  // The new row goes before the current row when inserting, at the end when appending (an id of
  // 0).
  CheckActive();
  if (ReadOnly) Fail("Cannot modify a read-only dataset");
  CheckBrowseMode();
  if (BeforeInsert) BeforeInsert(this);
  if (BeforeScroll) BeforeScroll(this);
  insertAppend_ = append;
  Row* r = append ? nullptr : CurrentRow();
  insertBeforeId_ = r ? r->id : 0;
  // every value Unassigned; the cells keep their storage for the next record
  editBuf_.resize(fields_.size());
  for (Cell& c : editBuf_) {
    c.state = Cell::kUnassigned;
    c.i = 0;
    c.s.clear();
  }
  // Every field reads from the buffer, so one left alone posts as Unassigned.
  editSet_.assign(fields_.size(), 1);
  state_ = dsInsert;
  modified_ = false;
  DoOnNewRecord();
  if (AfterInsert) AfterInsert(this);
  DoAfterScroll();
}

void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  // Values go to fields by position; empty variants stay Unassigned and values beyond the field
  // count are ignored. A failed value or Post cancels the insert and raises again.
  Append();
  try {
    for (size_t k = 0; k < values.size() && k < fields_.size(); ++k)
      if (!values[k].IsEmpty()) fields_[k]->SetValue(values[k]);
    Post();
  } catch (...) {
    Cancel();
    throw;
  }
}

void TDataSet::DoPost() {
  CheckActive();
  // Posting in dsSetKey only leaves that state.
  if (state_ == dsSetKey) {
    state_ = dsBrowse;
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  // Required fields are checked through EditCell, so an edited field left unset counts with the
  // row's own value.
  DoBeforePost();
  for (auto& f : fields_)
    if (f->Required && !EditCell(static_cast<size_t>(f->Index())).HasValue())
      Fail("Field '" + f->DisplayLabel() + "' must have a value");
  // After the store is written: browse state, a place for the cursor, then the other cursors, then
  // the events.
  InternalPost();
  state_ = dsBrowse;  // editBuf_ keeps its storage for the next edit
  modified_ = false;
  ResyncAfterChange();
  NotifyCursors(false);
  AfterChange();
  DoAfterPost();
}

void TDataSet::InternalPost() {
  TRecordStore& s = *store_;
  // The key clash is checked before a row is made, so a violation leaves the store untouched.
  if (state_ == dsInsert) {
    if (s.UniqueClash(editBuf_, nullptr)) Fail("Key violation");
    Row* r = s.NewRow(editBuf_);
    // Inserted only while changes are logged, so an unlogged insert is not reported as a change.
    r->status = LogChanges ? usInserted : usUnmodified;
    Row* before = insertAppend_ ? nullptr : s.Get(insertBeforeId_);
    s.Link(r, before);
    if (LogChanges) s.log.push_back(LogEntry{r->id, ukInsert, {}, usUnmodified, false});
    if (s.keepUndo) s.NextUndo(r->id, ukInsert, usUnmodified, false);
    PlaceOn(r);
  } else {
    // The edited row must still be current.
    Row* r = CurrentRow();
    if (!r) Fail("Record not found");
    bool unique = false;
    for (const auto& ix : s.indexes) unique = unique || ix->spec.unique;
    // The clash check runs only when some index is unique, comparing the merged values against
    // every row but this one.
    if (unique && s.UniqueClash(EditedValues(r), r)) Fail("Key violation");
    const size_t n = std::min(editSet_.size(), r->v.size());
    // The undo step keeps all the row's values as they were before this post.
    if (s.keepUndo) s.NextUndo(r->id, ukModify, r->status, r->HasOld()).before.Assign(r->v);
    if (LogChanges) {
      const bool hadOld = r->HasOld();
      const TUpdateStatus was = r->status;
      RowValues before;
      if (r->status == usUnmodified) {
        // the first change: the values before it are the row's old values, where undoing it reads them
        r->EmplaceOld(r->v.Cells(s.types));
        r->status = usModified;
      } else {
        before.Assign(r->v);
      }
      s.log.push_back(LogEntry{r->id, ukModify, std::move(before), was, hadOld});
    }
    bool keyChanged = false, grows = false;
    // keyChanged stops being tested once true, and only index fields can set it; grows marks a
    // string value longer than the stored one.
    for (size_t k = 0; k < n; ++k) {
      if (!editSet_[k]) continue;
      const CellView now = r->v[k];
      if (!keyChanged && !SameView(s.types[k], now, editBuf_[k])) keyChanged = s.IsIndexField(k);
      // a longer text than the record has room for
      if (ReprOf(s.types[k]) == CellRepr::Str && editBuf_[k].state == Cell::kValue &&
          editBuf_[k].s.size() > now.s.size())
        grows = true;
    }
    // the row still sits where its old values put it
    std::vector<Cell> before;
    // The old values are needed to find the row's old place in each index.
    if (keyChanged) r->v.CopyTo(s.types, before);
    if (grows) {
      // the record is built again once with every new value
      viewScratch_.resize(r->v.size());
      // A mix of the new values and the row's own, written in one Assign.
      for (size_t k = 0; k < viewScratch_.size(); ++k)
        viewScratch_[k] = k < n && editSet_[k] ? CellView(editBuf_[k]) : r->v[k];
      r->v.Assign(s.types, viewScratch_.data(), viewScratch_.size());
    } else {
      // Otherwise each set value is written in place.
      for (size_t k = 0; k < n; ++k)
        if (editSet_[k]) r->v.Set(s.types, k, editBuf_[k]);
    }
    // Only a changed key moves the row within the indexes.
    if (keyChanged) s.Reindex(r, before);
  }
}

CellView TDataSet::EditCell(size_t i) const {
  // While editing, a field not given a value reads from the current row, or as empty without a row
  // or past its cells.
  if (state_ == dsEdit && !editSet_[i]) {
    const Row* r = CurrentRow();
    return r && i < r->v.size() ? r->v[i] : CellView();
  }
  return editBuf_[i];
}

const std::vector<Cell>& TDataSet::EditedValues(const Row* r) {
  // The row's values overlaid with the set fields; the reference is to editScratch_, so it is
  // overwritten by the next call.
  r->v.CopyTo(store_->types, editScratch_);
  for (size_t k = 0; k < editSet_.size() && k < editScratch_.size(); ++k)
    if (editSet_[k]) editScratch_[k] = editBuf_[k];
  return editScratch_;
}

void TDataSet::ResyncAfterChange() {
  // The current record may have left the range or the filter: take the next visible one.
  Row* r = RowAtCursor();
  if (r && !r->deleted && CurrentPos() >= 0 && Passes(r)) {
    bof_ = eof_ = false;
    return;
  }
  // A freed row: the cursor goes forwards from its old place, clamped at 0, or else to the row
  // before it; with neither, it is left on nothing.
  if (!r) {
    long keep = FreedPos();
    bof_ = false;
    eof_ = !SeekFrom(keep < 0 ? 0 : keep, 1);
    if (eof_ && !SeekFrom(keep - 1, -1)) bof_ = true, curId_ = 0;
    return;
  }
  // The row is in the store but out of view. When its slot holds it the search starts one past it;
  // otherwise p already points where it would be.
  long p = static_cast<long>(OrderPos(r));
  const auto& ord = Order();
  if (p < static_cast<long>(ord.size()) && ord[static_cast<size_t>(p)] == r) ++p;
  bof_ = false;
  if (SeekFrom(p, 1)) {
    eof_ = false;
  } else if (SeekFrom(p - 1, -1)) {
    eof_ = true;
  } else {
    curId_ = 0;
    bof_ = eof_ = true;
  }
}

void TDataSet::Cancel() {
  CheckActive();
  // Only leaves the key state.
  if (state_ == dsSetKey) {
    state_ = dsBrowse;
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  if (BeforeCancel) BeforeCancel(this);
  // Nothing was written to the store, so dropping the state discards the edit; the cursor is then
  // checked against the view.
  state_ = dsBrowse;
  modified_ = false;
  ResyncAfterChange();
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  if (ReadOnly) Fail("Cannot modify a read-only dataset");
  // Deleting while inserting only cancels the new row.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (CurrentRow() == nullptr) Fail("Cannot perform this operation on an empty dataset");
  DoBeforeDelete();
  if (BeforeScroll) BeforeScroll(this);
  // Any edit under way is dropped, not posted.
  state_ = dsBrowse;
  InternalDelete();
  ResyncAfterChange();
  NotifyCursors(false);
  AfterChange();
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::InternalDelete() {
  TRecordStore& s = *store_;
  // The row's values are passed so it can be found in each index.
  Row* r = CurrentRow();
  long pos = CurrentPos();
  s.Unlink(r, r->v);
  // The position it had, so FreedPos finds the row that now takes its place.
  curPos_ = pos;
  if (s.keepUndo) s.NextUndo(r->id, ukDelete, r->status, r->HasOld());
  // With logging, the row stays as a deleted change holding its old values; an inserted row keeps
  // its Inserted status, which ChangedRows skips once deleted.
  if (LogChanges) {
    s.log.push_back(LogEntry{r->id, ukDelete, {}, r->status, r->HasOld()});
    if (r->status == usUnmodified) r->EmplaceOld(r->v.Cells(s.types));
    if (r->status != usInserted) r->status = usDeleted;
    r->deleted = true;
  } else if (s.keepUndo) {
    // held until the change is kept
    r->deleted = true;
    s.undoFree.push_back(r->id);
  } else {
    // Neither logged nor undoable: the row is freed at once.
    s.Free(r);
  }
}

void TDataSet::Refresh() {
  // A pending edit is posted before the refresh.
  CheckActive();
  CheckBrowseMode();
  DoBeforeRefresh();
  InternalRefresh();
  ResyncAfterChange();
  DoAfterRefresh();
}

void TDataSet::EmptyDataSet() {
  CheckActive();
  // A pending edit is dropped, not posted.
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  store_->Clear();
  curId_ = 0;
  bof_ = eof_ = true;
  AfterChange();
}

// ---------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() const {
  // A bookmark is the row id; 0 when there is no current row.
  Row* r = CurrentRow();
  return r ? r->id : 0;
}

bool TDataSet::BookmarkValid(TBookmark b) const {
  // A bookmark of a freed or deleted row is not valid.
  Row* r = store_->Get(b);
  return r && !r->deleted;
}

void TDataSet::GotoBookmark(TBookmark b) {
  // Raises before the scroll events fire.
  Row* r = store_->Get(b);
  if (!r || r->deleted) Fail("Record not found");
  DoScrollTo([&] {
    PlaceOn(r);
    bof_ = eof_ = false;
  });
}

int TDataSet::CompareBookmarks(TBookmark a, TBookmark b) const {
  // Positions in the current order; a bookmark of no live row gives -1 and sorts before every live
  // one.
  auto posOf = [&](TBookmark m) -> long {
    Row* r = store_->Get(m);
    if (!r || r->deleted) return -1;
    return static_cast<long>(OrderPos(r));
  };
  long x = posOf(a), y = posOf(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Change log

int TDataSet::ChangeCount() const { return static_cast<int>(store_->log.size()); }

TUpdateStatus TDataSet::UpdateStatus() const {
  // A row being inserted reports Inserted before it exists.
  if (state_ == dsInsert) return usInserted;
  Row* r = CurrentRow();
  return r ? r->status : usUnmodified;
}

void TDataSet::SetSavePoint(int point) {
  // The point is a log length: with 5 entries and point 3 the last two are undone, newest first.
  // The version bump drops every cached position.
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  TRecordStore& s = *store_;
  if (point < 0 || point > static_cast<int>(s.log.size())) Fail("Invalid save point");
  while (static_cast<int>(s.log.size()) > point) {
    LogEntry e = std::move(s.log.back());
    s.log.pop_back();
    s.Undo(std::move(e));
  }
  ++s.version;
  ResyncAfterChange();
}

// Undoes the whole log.
void TDataSet::CancelUpdates() { SetSavePoint(0); }

void TDataSet::StartUndoableChange() {
  // An open change is kept first. undoStore_ holds the store itself, so the change ends on it even
  // if this dataset moves to another.
  EndUndoableChange(true);
  TRecordStore& s = *store_;
  s.undoUsed = 0;
  s.undoFree.clear();
  s.keepUndo = true;
  undoStore_ = store_;
  undoLogSize_ = s.log.size();
}

void TDataSet::EndUndoableChange(bool keep) {
  // Nothing open: nothing to do.
  if (!undoStore_) return;
  // Dropping undoes back to the start: no undo steps and the log length recorded then.
  if (!keep) UndoTo(TUndoMark{0, undoLogSize_});
  std::shared_ptr<TRecordStore> held = std::move(undoStore_);
  undoStore_.reset();
  TRecordStore& s = *held;
  s.keepUndo = false;
  // Kept: the rows held for undo are freed; one whose delete was undone is no longer deleted and
  // stays.
  if (keep)
    for (std::uint32_t id : s.undoFree)
      if (Row* r = s.Get(id); r && r->deleted) s.Free(r);
  s.undoUsed = 0;
  s.undoFree.clear();
}

TDataSet::TUndoMark TDataSet::UndoMark() const {
  // Needs an open undoable change.
  assert(undoStore_);
  return TUndoMark{undoStore_->undoUsed, undoStore_->log.size()};
}

void TDataSet::UndoTo(const TUndoMark& mark) {
  assert(undoStore_);
  if (!undoStore_) return;
  TRecordStore& s = *undoStore_;
  const bool own = undoStore_ == store_;
  if (own && (state_ == dsEdit || state_ == dsInsert)) Cancel();
  // Log entries past the mark are discarded; the undo steps past it are what bring the rows back,
  // newest first.
  if (s.log.size() > mark.log) s.log.erase(s.log.begin() + static_cast<long>(mark.log), s.log.end());
  while (s.undoUsed > mark.undo) s.Undo(std::move(s.undo[--s.undoUsed]));
  ++s.version;
  // rows of undone deletes are linked again; the ones still held stay in undoFree
  if (own && Active()) ResyncAfterChange();
}

std::vector<Row*> TDataSet::ChangedRows() const {
  std::vector<Row*> out;
  // Ids are 1-based places in all, so all.size() + 1 flags cover every id.
  std::vector<bool> seen(store_->all.size() + 1, false);
  for (const auto& e : store_->log) {
    // Each row once, in the order of its first log entry.
    if (seen[e.rowId]) continue;
    seen[e.rowId] = true;
    Row* r = store_->Get(e.rowId);
    if (!r || r->status == usUnmodified) continue;
    // A row inserted and then deleted is no change at all.
    if (r->status == usInserted && r->deleted) continue;
    out.push_back(r);
  }
  return out;
}

Row* TDataSet::RowById(std::uint32_t id) const { return store_->Get(id); }

void TDataSet::MergeRow(Row* r) { MergeRows({r}); }

void TDataSet::MergeRows(const std::vector<Row*>& rows) {
  TRecordStore& s = *store_;
  // Ids are 1-based places in all, hence the extra flag.
  std::vector<bool> merged(s.all.size() + 1, false);
  for (Row* r : rows) merged[r->id] = true;
  // Every log entry of the merged rows is dropped, keeping the others in order.
  s.log.erase(std::remove_if(s.log.begin(), s.log.end(), [&](const LogEntry& e) { return merged[e.rowId]; }),
              s.log.end());
  for (Row* r : rows) {
    // Deleted rows go; the rest become unmodified rows without old values, assigned marks or
    // errors.
    if (r->deleted) {
      s.Free(r);
    } else {
      r->status = usUnmodified;
      r->ResetOld();
      r->ClearAssigned();
      r->ClearError();
    }
  }
  ++s.version;
}

void TDataSet::MergeChangeLog() {
  // A pending edit is posted first, so it is merged too.
  CheckActive();
  CheckBrowseMode();
  TRecordStore& s = *store_;
  std::vector<std::uint32_t> ids;
  for (const auto& e : s.log) ids.push_back(e.rowId);
  s.log.clear();
  // A row logged several times is visited once per entry.
  for (std::uint32_t id : ids) {
    Row* r = s.Get(id);
    if (!r) continue;
    if (r->deleted) {
      s.Free(r);
    } else {
      r->status = usUnmodified;
      r->ResetOld();
      r->ClearError();
    }
  }
  ++s.version;
}

void TDataSet::RevertRecord() {
  CheckActive();
  // A pending edit is dropped before reverting.
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  Row* r = CurrentRow();
  if (!r) return;
  TRecordStore& s = *store_;
  // Undo every logged change of this row, newest first, keeping other rows' entries.
  std::vector<LogEntry> mine;
  std::vector<LogEntry> rest;
  // The log is split while keeping each side's order, so SetSavePoint(0) undoes only this row's
  // entries before the rest are put back.
  for (auto& e : s.log) (e.rowId == r->id ? mine : rest).push_back(std::move(e));
  s.log = std::move(mine);
  SetSavePoint(0);
  s.log = std::move(rest);
}

void TDataSet::StoreRowValues(Row* r, const std::vector<Cell>& values) {
  const std::vector<TFieldType>& types = store_->types;
  // Unassigned values keep the row's own; a deleted row is in no index, so it is not moved.
  std::vector<Cell> before = r->v.Cells(types);
  std::vector<Cell> after = before;
  for (size_t k = 0; k < values.size() && k < after.size(); ++k)
    if (values[k].state != Cell::kUnassigned) after[k] = values[k];
  r->v.Assign(types, after);
  if (!r->deleted) store_->Reindex(r, before);
}

void TDataSet::LoadRows(const std::vector<TFieldDef>& defs, std::vector<std::unique_ptr<Row>> rows) {
  // Open builds fields from the new definitions.
  if (Active()) Close();
  InstallRows(defs, std::move(rows));
  Open();
}

void TDataSet::InstallRows(const std::vector<TFieldDef>& defs, std::vector<std::unique_ptr<Row>> rows) {
  // Only while closed.
  if (Active()) Fail("Cannot perform this operation on an open dataset");
  FieldDefs.Clear();
  for (const auto& d : defs) FieldDefs.Items().push_back(d);
  if (persistentFields_) {
    // persistent fields stay only when they match the records
    bool same = fields_.size() == defs.size();
    for (size_t k = 0; same && k < defs.size(); ++k)
      same = rtl::AnsiSameText(fields_[k]->FieldName(), defs[k].Name) && fields_[k]->DataType() == defs[k].DataType;
    if (!same) ClearFields();
  }
  // A fresh store typed by the definitions, field by field.
  UseStore(std::make_shared<TRecordStore>());
  for (const auto& d : defs) store_->types.push_back(d.DataType);
  AppendRows(std::move(rows));
}

void TDataSet::AppendRows(std::vector<std::unique_ptr<Row>> rows) {
  TRecordStore& s = *store_;
  // New rows continue the natural order one step apart: after a last nat of 7, rows get 8, 9 and
  // so on.
  double nat = s.natural.empty() ? 0.0 : s.natural.back()->nat;
  s.all.reserve(s.all.size() + rows.size());
  for (auto& r : rows) {
    // Ids continue the 1-based places in all.
    r->id = static_cast<std::uint32_t>(s.all.size() + 1);
    // A row laid out for another field count is rebuilt to the store's types.
    if (r->v.size() != s.types.size()) r->v.Assign(s.types, r->v.Cells(s.types));
    assert(s.LaidOut(r->v));
    r->nat = ++nat;
    s.NatPush(r.get());
    s.all.push_back(std::move(r));
  }
  // Each index is sorted once after every row is in.
  for (auto& ix : s.indexes) s.SortIndex(*ix);
  ++s.version;
  // A cursor on nothing moves to the first visible row.
  if (Active() && curId_ == 0) {
    size_t lo, hi;
    VisibleBounds(lo, hi);
    eof_ = !SeekFrom(static_cast<long>(lo), 1);
  } else if (Active()) {
    eof_ = false;
  }  NotifyCursors(true);
}

// ---------------------------------------------------------------------------
// Indexes, keys, ranges

IndexSpec& TDataSet::IndexSpecOf(std::string_view names, bool unique) {
  // Kept between calls: switching indexes allocates nothing.
  if (!indexSpec_) indexSpec_ = std::make_unique<IndexSpec>();
  // The returned reference is that one spec, overwritten by the next call.
  IndexSpec& s = *indexSpec_;
  s.fields.clear();
  ForEachFieldName(names, [&](std::string_view n) {
    s.fields.push_back(FieldByName(std::string(n))->Index());
    return true;
  });
  // Descending and case-insensitive flags start off for every field; SetIndexName sets them
  // afterwards.
  s.desc.assign(s.fields.size(), false);
  s.caseIns.assign(s.fields.size(), false);
  s.unique = unique;
  return s;
}

void TDataSet::SetIndexFieldNames(const std::string& names) {
  // A pending edit is posted first. The names replace any index name; while closed they are only
  // remembered for Open.
  if (Active()) CheckBrowseMode();
  indexFieldNames_ = names;
  if (!names.empty()) indexName_.clear();
  if (!Active()) return;
  std::uint32_t keep = curId_;
  if (names.empty()) {
    // No names: natural order.
    index_ = nullptr;
  } else {
    index_ = store_->AddIndex(IndexSpecOf(names, false));
  }
  KeepPositionAfterIndexChange(keep);
}

void TDataSet::KeepPositionAfterIndexChange(std::uint32_t keep) {
  // Switching indexes always drops the range.
  rangeActive_ = false;
  curId_ = keep;
  curVersion_ = 0;
  // Every live row is in every order: its place in the new one is looked up
  // when a move needs it, not here.
  const Row* r = keep == 0 ? nullptr : RowAtCursor();
  // A row that is gone, deleted or filtered out sends the cursor to the first record.
  if (!r || r->deleted || !Passes(r)) {
    First();
    return;
  }
  assert(CurrentPos() >= 0);
}

void TDataSet::SetIndexName(const std::string& name) {
  // The name replaces any field names; while closed it is only remembered for Open.
  if (Active()) CheckBrowseMode();
  indexName_ = name;
  if (!name.empty()) indexFieldNames_.clear();
  if (!Active()) return;
  std::uint32_t keep = curId_;
  if (name.empty()) {
    index_ = nullptr;
  } else {
    const TIndexDef* d = IndexDefs.Find(name);
    if (!d) Fail("Index '" + name + "' not found");
    // Unique when marked ixUnique or ixPrimary.
    IndexSpec& spec = IndexSpecOf(d->Fields, (d->Options & (ixUnique | ixPrimary)) != 0);
    for (std::size_t k = 0; k < spec.fields.size(); ++k) {
      const std::string& field = fields_[static_cast<std::size_t>(spec.fields[k])]->FieldName();
      // A field is descending, or case-insensitive, either for the whole index or when named in
      // the index's list for it.
      spec.desc[k] = (d->Options & ixDescending) || HasFieldName(d->DescFields, field);
      spec.caseIns[k] = (d->Options & ixCaseInsensitive) || HasFieldName(d->CaseInsFields, field);
    }
    index_ = store_->AddIndex(spec);
  }
  KeepPositionAfterIndexChange(keep);
}

std::vector<TField*> TDataSet::IndexFields() const {
  std::vector<TField*> out;
  if (index_)
    for (int f : index_->spec.fields) out.push_back(fields_[static_cast<size_t>(f)].get());
  return out;
}

void TDataSet::SetKey() {
  CheckActive();
  CheckBrowseMode();
  // A fresh key, every field unassigned.
  keyBuf_.assign(fields_.size(), Cell());
  keyAssigned_.assign(fields_.size(), false);
  state_ = dsSetKey;
}

void TDataSet::EditKey() {
  CheckActive();
  CheckBrowseMode();
  // The previous key is kept unless the field count changed.
  if (keyBuf_.size() != fields_.size()) {
    keyBuf_.assign(fields_.size(), Cell());
    keyAssigned_.assign(fields_.size(), false);
  }
  state_ = dsSetKey;
}

bool TDataSet::SearchKey(const std::vector<Cell>& key, int nFields, bool partialLast, bool nearest) {
  if (!index_) Fail("No index is active for a key search");
  const IndexSpec& spec = index_->spec;
  // n is clamped to 0 through the index field count.
  size_t n = nFields <= 0 ? 0 : static_cast<size_t>(nFields);
  if (n > spec.fields.size()) n = spec.fields.size();
  size_t lo, hi;
  VisibleBounds(lo, hi);
  IndexTree::Iter at = store_->LowerAt(*index_, key, n, partialLast);
  // A start before the range moves up to its first row.
  if (at.pos < lo) at = index_->tree.Seek(lo);
  for (; at.pos < hi; at.Next()) {
    const size_t p = at.pos;
    Row* r = at.row();
    // An exact search stops at the first row whose key differs; a nearest one takes the first
    // passing row at or after the key.
    if (!nearest && !store_->KeyEquals(*index_, at.prefix(), r, key, n, partialLast)) return false;
    if (Passes(r)) {
      DoScrollTo([&] {
        SetCursorRow(r);
        curPos_ = static_cast<long>(p);
        curVersion_ = store_->version;
        bof_ = eof_ = false;
      });
      return true;
    }
  }
  // Nothing at or after the key: the nearest search lands on the last visible row, with eof_ set.
  if (nearest) {
    DoScrollTo([&] {
      size_t l2, h2;
      VisibleBounds(l2, h2);
      bool found = SeekFrom(static_cast<long>(h2) - 1, -1);
      eof_ = true;
      bof_ = !found;
    });
  }
  return false;
}

namespace {
size_t AssignedKeyCount(const IndexSpec& spec, const std::vector<bool>& assigned) {
  // Only the leading assigned index fields count: for A;B;C with A and C assigned the count is 1.
  size_t n = 0;
  while (n < spec.fields.size() && assigned[static_cast<size_t>(spec.fields[n])]) ++n;
  return n;
}
}  // namespace

bool TDataSet::GotoKey() {
  CheckActive();
  if (!index_) Fail("No index is active for a key search");
  // The key state ends before the search; KeyFieldCount, when positive, overrides the assigned
  // count.
  state_ = dsBrowse;
  size_t n = KeyFieldCount > 0 ? static_cast<size_t>(KeyFieldCount) : AssignedKeyCount(index_->spec, keyAssigned_);
  return SearchKey(keyBuf_, static_cast<int>(n), false, false);
}

void TDataSet::GotoNearest() {
  CheckActive();
  if (!index_) Fail("No index is active for a key search");
  // The key state ends before the search, as in GotoKey.
  state_ = dsBrowse;
  size_t n = KeyFieldCount > 0 ? static_cast<size_t>(KeyFieldCount) : AssignedKeyCount(index_->spec, keyAssigned_);
  SearchKey(keyBuf_, static_cast<int>(n), false, true);
}

std::vector<Cell> TDataSet::KeyFromValues(const std::vector<Variant>& values, size_t& count) const {
  if (!index_) Fail("No index is active for a key search");
  // The key is laid out by field index with only the index's fields filled.
  std::vector<Cell> key(fields_.size());
  FillKey(values, key, count);
  return key;
}

void TDataSet::FillKey(const std::vector<Variant>& values, std::vector<Cell>& key, size_t& count) const {
  key.resize(fields_.size());
  // Values go to index fields in index order: for an index on field 3 then field 1, values[0]
  // fills key[3]. Extra values are ignored.
  count = std::min(values.size(), index_->spec.fields.size());
  for (size_t k = 0; k < count; ++k) {
    int f = index_->spec.fields[k];
    key[static_cast<size_t>(f)] =
        VariantToCell(store_->types[static_cast<size_t>(f)], values[k], fields_[static_cast<size_t>(f)]->FieldName());
  }
}

bool TDataSet::DoFindKey(const std::vector<Variant>& values) {
  CheckActive();
  CheckBrowseMode();
  if (!index_) Fail("No index is active for a key search");
  size_t n;
  // searchKey_ is reused so repeated searches keep its storage.
  FillKey(values, searchKey_, n);
  return SearchKey(searchKey_, static_cast<int>(n), false, false);
}

void TDataSet::FindNearest(const std::vector<Variant>& values) {
  CheckActive();
  CheckBrowseMode();
  size_t n;
  auto key = KeyFromValues(values, n);
  SearchKey(key, static_cast<int>(n), false, true);
}

void TDataSet::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  CheckActive();
  CheckBrowseMode();
  size_t n;
  // Each bound fills only as many index fields as it has values; the rest stay Unassigned, which
  // VisibleBounds leaves out.
  rangeStart_ = KeyFromValues(startValues, n);
  rangeEnd_ = KeyFromValues(endValues, n);
  rangeActive_ = true;
  First();
}

void TDataSet::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  // With no range the cursor stays; otherwise it goes to the first record.
  if (!rangeActive_) return;
  rangeActive_ = false;
  First();
}

// ---------------------------------------------------------------------------
// Locate / Lookup

StoreIndex* TDataSet::FindServingIndex(const std::vector<int>& fields, bool caseIns, size_t& matched) const {
  // The first index whose leading fields, as many as wanted, are all wanted ones in any order, and
  // whose case mode suits every text field among them; only string and wide string fields are
  // searched without case.
  for (auto& ixp : store_->indexes) {
    StoreIndex* ix = ixp.get();
    if (ix->spec.fields.size() < fields.size()) continue;
    bool ok = true;
    for (size_t k = 0; k < fields.size() && ok; ++k) {
      int f = ix->spec.fields[k];
      ok = std::find(fields.begin(), fields.end(), f) != fields.end();
      TFieldType t = store_->types[static_cast<size_t>(f)];
      bool wantCi = caseIns && (t == ftString || t == ftWideString);
      if (ok && IsTextType(t) && ix->spec.caseIns[k] != wantCi) ok = false;
    }
    if (ok) {
      matched = fields.size();
      return ix;
    }
  }
  return nullptr;
}

namespace {
bool CellMatches(TFieldType t, CellView have, const Cell& want, TLocateOptions o) {
  // A null key value matches only a null cell.
  if (!want.HasValue()) return !have.HasValue();
  if (!have.HasValue()) return false;
  if (IsTextType(t)) {
    bool ci = (o & loCaseInsensitive) && (t == ftString || t == ftWideString);
    std::string_view h = have.s;
    // A partial key compares only as many characters as the key has.
    if (o & loPartialKey) h = h.substr(0, want.s.size());
    return ci ? rtl::AnsiSameText(h, want.s) : h == want.s;
  }
  return CompareViews(t, have, want, false) == 0;
}
}  // namespace

const std::vector<int>& TDataSet::LocateFields(const std::string& keyFields) const {
  // Resolved again when the names, the field generation or an empty cache say so; an empty list
  // raises.
  if (keyFields != locateNames_ || locateGen_ != fieldsGen_ || locateFields_.empty()) {
    std::vector<int> f;
    for (TField* fld : GetFieldList(keyFields)) f.push_back(fld->Index());
    if (f.empty()) Fail("No key fields given");
    locateFields_ = std::move(f);
    locateNames_ = keyFields;
    locateGen_ = fieldsGen_;
  }
  return locateFields_;
}

// posInOrder is set only when the row's position in this cursor's order is known for certain; -1
// otherwise.
Row* TDataSet::FindRow(const std::vector<int>& fields, const std::vector<Cell>& key, TLocateOptions options,
                       long* posInOrder) const {
  TRecordStore& s = *store_;
  if (posInOrder) *posInOrder = -1;
  if (fields.size() == 1 && !(options & loPartialKey) && !rangeActive_ && !filtered_) {
    // one small integer field with an index on it alone: the index's prefix is the key
    for (const auto& ixp : s.indexes) {
      const StoreIndex& ix = *ixp;
      // Only an index on that field alone whose prefix holds the whole key.
      if (ix.spec.fields.size() != 1 || ix.spec.fields[0] != fields[0] || !s.PrefixIsExact(ix.spec)) continue;
      std::uint64_t kp = s.Prefix(ix.spec, key);
      const IndexTree::Iter q = TRecordStore::PrefixLower(ix, kp);
      if (q.AtEnd() || q.prefix() != kp) return nullptr;
      bool ours = index_ == &ix;
      // with several matches another order decides which comes first
      if (!ours) {
        IndexTree::Iter next = q;
        next.Next();
        // break leaves the fast path for the general search.
        if (!next.AtEnd() && next.prefix() == kp) break;
      }
      if (posInOrder && ours) *posInOrder = static_cast<long>(q.pos);
      return q.row();
    }
  }
  auto matches = [&](const Row* r) {
    for (int f : fields) {
      size_t i = static_cast<size_t>(f);
      if (!CellMatches(s.types[i], r->v[i], key[i], options)) return false;
    }
    return true;
  };
  size_t lo, hi;
  VisibleBounds(lo, hi);
  // Range rows are judged by their place in the current order, then by the filter.
  auto visible = [&](Row* r) {
    if (rangeActive_) {
      size_t p = OrderPos(r);
      if (p < lo || p >= hi) return false;
    }
    return Passes(r);
  };
  const auto& ord = Order();
  size_t matched = 0;
  StoreIndex* ix = FindServingIndex(fields, (options & loCaseInsensitive) != 0, matched);
  if (ix && (options & loPartialKey)) {
    // a prefix search needs the only text field to be the last one searched
    for (size_t k = 0; k + 1 < fields.size(); ++k)
      if (IsTextType(s.types[static_cast<size_t>(ix->spec.fields[k])])) ix = nullptr;
  }
  // No serving index: the view is scanned in order.
  if (!ix) {
    for (size_t p = lo; p < hi; ++p)
      if (matches(ord[p]) && Passes(ord[p])) return ord[p];
    return nullptr;
  }
  // equal keys are contiguous in the serving index: binary search, then walk the run
  size_t n = fields.size();
  bool partial = (options & loPartialKey) != 0;
  Row* best = nullptr;
  size_t bestPos = 0;
  for (IndexTree::Iter q = s.LowerAt(*ix, key, n, partial); !q.AtEnd(); q.Next()) {
    Row* r = q.row();
    if (!s.KeyEquals(*ix, q.prefix(), r, key, n, partial)) break;
    if (!matches(r) || !visible(r)) continue;
    // The serving index is the cursor's order: the first match is the answer.
    if (ord.Is(ix->tree)) {
      if (posInOrder) *posInOrder = static_cast<long>(q.pos);
      return r;
    }
    if (!best) {
      best = r;
      continue;
    }
    // several candidates: the first in this cursor's order wins
    if (bestPos == 0) bestPos = OrderPos(best) + 1;
    size_t p = OrderPos(r) + 1;
    if (p < bestPos) best = r, bestPos = p;
  }
  return best;
}

bool TDataSet::DoLocate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
  CheckActive();
  CheckBrowseMode();
  const std::vector<int>& fields = LocateFields(keyFields);
  locateKey_.resize(fields_.size());
  for (size_t k = 0; k < fields.size(); ++k) {
    Variant v;
    // One field takes a plain value; otherwise a one-dimensional array with one element per field,
    // read from its low bound.
    if (fields.size() == 1 && !keyValues.IsArray()) {
      v = keyValues;
    } else {
      if (!keyValues.IsArray() || keyValues.DimCount() != 1 || keyValues.ElementCount() != fields.size())
        Fail("The number of key values does not match the number of key fields");
      v = keyValues.GetElement({keyValues.LowBound(1) + static_cast<int>(k)});
    }
    TField* f = fields_[static_cast<size_t>(fields[k])].get();
    // Key cells sit at their field's index in locateKey_.
    locateKey_[static_cast<size_t>(fields[k])] = VariantToCell(f->DataType(), v, f->FieldName());
  }
  long pos = -1;
  Row* r = FindRow(fields, locateKey_, options, &pos);
  if (!r) return false;
  GotoRow(r, pos);
  return true;
}

Variant TDataSet::Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) {
  CheckActive();
  // The cursor and flags are saved and scroll events silenced, so a found row leaves the cursor
  // where it was.
  std::uint32_t keepId = curId_;
  long keepPos = curPos_;
  double keepNat = curNat_;
  bool keepBof = bof_, keepEof = eof_;
  auto saveBefore = BeforeScroll, saveAfter = AfterScroll;
  BeforeScroll = nullptr;
  AfterScroll = nullptr;
  Variant result = Variant::Null();
  try {
    if (Locate(keyFields, keyValues, 0)) {
      auto list = GetFieldList(resultFields);
      // One result field gives its value; several give an array; no match gives Null.
      if (list.size() == 1) {
        result = list[0]->Value();
      } else {
        std::vector<Variant> vals;
        for (TField* f : list) vals.push_back(f->Value());
        result = rtl::VarArrayOf(vals);
      }
    }
  } catch (...) {
    BeforeScroll = saveBefore;
    AfterScroll = saveAfter;
    throw;
  }
  BeforeScroll = saveBefore;
  AfterScroll = saveAfter;
  curId_ = keepId;
  curPos_ = keepPos;
  curNat_ = keepNat;
  // A zero version makes the restored position be looked up afresh.
  curVersion_ = 0;
  bof_ = keepBof;
  eof_ = keepEof;
  return result;
}

// ---------------------------------------------------------------------------
// Filters

void TDataSet::ApplyFilterText() {
  // No text or no fields: no expression at all.
  if (filterText_.empty() || fields_.empty()) {
    filterExpr_.reset();
    return;
  }
  FilterBinding b;
  // Names resolve to field indexes, -1 when unknown; dates in the text are read with
  // FormatSettings.
  b.fieldIndex = [this](const std::string& n) {
    TField* f = FindField(n);
    return f ? f->Index() : -1;
  };
  b.isDateField = [this](int i) { return IsDateType(fields_[static_cast<size_t>(i)]->DataType()); };
  b.textToDate = [this](const std::string& s, double& d) { return TextToDate(s, FormatSettings, d); };
  filterExpr_ = std::make_unique<TFilterExpr>(filterText_, b, (filterOptions_ & foCaseInsensitive) != 0,
                                              (filterOptions_ & foNoPartialCompare) != 0);
}

void TDataSet::SetFilter(const std::string& text) {
  // A text that fails to parse raises and leaves the old text in place.
  std::string keep = filterText_;
  filterText_ = text;
  try {
    if (Active() || !fields_.empty()) ApplyFilterText();
  } catch (...) {
    filterText_ = keep;
    throw;
  }
  if (Active() && filtered_) First();
}

void TDataSet::SetFiltered(bool on) {
  // Unchanged: the cursor stays. Otherwise a pending edit is posted and the cursor goes to the
  // first record.
  if (filtered_ == on) return;
  if (Active()) CheckBrowseMode();
  filtered_ = on;
  if (Active()) First();
}

void TDataSet::SetFilterOptions(TFilterOptions o) {
  // The expression is rebuilt for the new options only when there is text and fields.
  filterOptions_ = o;
  if (!filterText_.empty() && !fields_.empty()) ApplyFilterText();
  if (Active() && filtered_) First();
}

// ---------------------------------------------------------------------------
// Clones

void TDataSet::CloneCursor(TDataSet* source, bool reset, bool keepSettings) {
  // The clone shares the source's store; fields are rebuilt from the source's current definitions
  // with their read-only, required, flag and label settings.
  if (!source || !source->Active()) Fail("Cannot perform this operation on a closed dataset");
  if (Active()) Close();
  ++fieldsGen_;
  fields_.clear();
  fieldIndex_.clear();
  FieldDefs.Clear();
  for (const auto& d : source->CurrentFieldDefs()) FieldDefs.Items().push_back(d);
  for (int k = 0; k < source->FieldCount(); ++k) {
    TField* src = source->Fields(k);
    TFieldDef d = FieldDefs[k];
    TField* f = AddField(d);
    f->ReadOnly = src->ReadOnly;
    f->Required = src->Required;
    f->ProviderFlags = src->ProviderFlags;
    if (src->HasDisplayLabel()) f->SetDisplayLabel(src->DisplayLabel());
  }
  IndexDefs = source->IndexDefs;
  FormatSettings = source->FormatSettings;
  UseStore(source->store_);
  LogChanges = source->LogChanges;
  // Index and filter settings are copied only when keepSettings is set and reset is not.
  if (!reset && keepSettings) {
    indexName_ = source->indexName_;
    indexFieldNames_ = source->indexFieldNames_;
    filterText_ = source->filterText_;
    filtered_ = source->filtered_;
    filterOptions_ = source->filterOptions_;
    OnFilterRecord = source->OnFilterRecord;
  } else {
    indexName_.clear();
    indexFieldNames_.clear();
    filterText_.clear();
    filtered_ = false;
    filterOptions_ = 0;
  }
  // Opening must not recreate fields nor drop the shared records.
  state_ = dsBrowse;
  ApplyFilterText();
  if (!indexFieldNames_.empty()) SetIndexFieldNames(indexFieldNames_);
  else if (!indexName_.empty()) SetIndexName(indexName_);
  // A range is copied only when the clone ended on the same index as the source.
  if (!reset && keepSettings && source->rangeActive_ && index_ == source->index_) {
    rangeStart_ = source->rangeStart_;
    rangeEnd_ = source->rangeEnd_;
    rangeActive_ = true;
  }
  size_t lo, hi;
  VisibleBounds(lo, hi);
  bof_ = true;
  eof_ = !SeekFrom(static_cast<long>(lo), 1);
}

// ---------------------------------------------------------------------------
// Provider support defaults

int TDataSet::PSExecuteStatement(const std::string&, const std::vector<Variant>&) {
  // Raises unless an override runs statements.
  Fail("Dataset " + Name + " does not execute statements");
}
void TDataSet::PSExecute() { Fail("Dataset " + Name + " does not execute commands"); }
void TDataSet::PSSetCommandText(const std::string&) {}

void TDataSet::PSExecuteCommand(const std::string& text, const Variant& params) {
  // A given text is set for the call, and the command's own text is put back afterwards even when
  // the call raises; an empty text runs the current command.
  const std::string own = text.empty() ? std::string() : PSGetCommandText();
  rtl::TScopeExit restore([&] {
    if (!text.empty()) PSSetCommandText(own);
  });
  if (!text.empty()) PSSetCommandText(text);
  if (!params.IsEmpty()) PSSetParams(params);
  PSExecute();
}
void TDataSet::PSSetParams(const Variant&) {}
std::string TDataSet::PSGetDefaultOrder() { return ""; }

std::string TDataSet::PSGetKeyFields() {
  // Names of the fields flagged pfInKey, in field order, joined by semicolons; empty when none.
  std::string out;
  for (auto& f : fields_)
    if (f->ProviderFlags & pfInKey) out += (out.empty() ? "" : ";") + f->FieldName();
  return out;
}

}  // namespace ds
