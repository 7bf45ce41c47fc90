// The in-memory dataset: fields, records, a cursor with states and events,
// indexes, key search, ranges, filters, bookmarks, a change log with save
// points, and clones that share the records.
//
// Records live in a TRecordStore shared by a dataset and its clones; each
// dataset has its own fields, cursor, index, range and filter. Nothing here
// is thread safe: one thread uses a dataset and its clones at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dataset/CellTypes.h"
#include "platform/dataset/Filter.h"
#include "platform/dataset/HugeMemory.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace ds {

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

// Provider flags of a field (a bit set).
enum TProviderFlag : std::uint8_t { pfInUpdate = 1, pfInWhere = 2, pfInKey = 4, pfHidden = 8 };
using TProviderFlags = std::uint8_t;

enum TLocateOption : std::uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = std::uint8_t;
enum TFilterOption : std::uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = std::uint8_t;
enum TIndexOption : std::uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
};
using TIndexOptions = std::uint8_t;

// ---------------------------------------------------------------------------
// Field definitions

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  TProviderFlags ProviderFlags = pfInUpdate | pfInWhere;
  std::string DisplayLabel;  // empty: the name
};

// A list of definitions with a Name, found by name in any letter case.
template <class T>
class TNamedDefs {
 public:
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises rtl::EListError outside 0..Count-1.
  T& operator[](int i) {
    if (i < 0 || i >= Count()) throw rtl::EListError("List index out of bounds (" + std::to_string(i) + ")");
    return items_[static_cast<size_t>(i)];
  }
  const T& operator[](int i) const { return const_cast<TNamedDefs&>(*this)[i]; }
  // Position by name (any letter case), -1 when missing.
  int IndexOf(const std::string& name) const {
    for (size_t k = 0; k < items_.size(); ++k)
      if (rtl::AnsiSameText(items_[k].Name, name)) return static_cast<int>(k);
    return -1;
  }
  const T* Find(const std::string& name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
  }
  void Delete(int i) {
    (void)(*this)[i];
    items_.erase(items_.begin() + i);
  }
  std::vector<T>& Items() { return items_; }
  const std::vector<T>& Items() const { return items_; }

 protected:
  std::vector<T> items_;
};

class TFieldDefs : public TNamedDefs<TFieldDef> {
 public:
  TFieldDef& Add(const std::string& name, TFieldType type, int size = 0, bool required = false);
};

// ---------------------------------------------------------------------------
// Fields

class TField {
 public:
  TField(TDataSet* dataSet, const TFieldDef& def, int index);

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int Size() const { return size_; }
  int Precision() const { return precision_; }
  // Zero-based position among the dataset's fields.
  int Index() const { return index_; }
  int FieldNo() const { return index_ + 1; }
  TDataSet* DataSet() const { return dataSet_; }

  bool ReadOnly = false;
  bool Required = false;
  bool Visible = true;
  TProviderFlags ProviderFlags = pfInUpdate | pfInWhere;
  void SetDisplayLabel(const std::string& s) { displayLabel_ = s; }
  // The label, or the field name when none was given.
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }
  bool HasDisplayLabel() const { return !displayLabel_.empty(); }

  // The current value: from the edit buffer while editing, the key buffer in
  // dsSetKey, else the current record (Unassigned on an empty dataset).
  Variant Value() const;
  void SetValue(const Variant& v);
  // Unassigned and Null both count as null.
  bool IsNull() const;
  void Clear();  // sets Null

  std::string AsString() const;
  std::int32_t AsInteger() const;
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  rtl::Currency AsCurrency() const;
  double AsDateTime() const;
  bool AsBoolean() const;
  void SetAsString(const std::string& v);
  void SetAsInteger(std::int32_t v) { SetValue(Variant(v)); }
  void SetAsLargeInt(std::int64_t v) { SetValue(Variant(static_cast<long long>(v))); }
  void SetAsFloat(double v) { SetValue(Variant(v)); }
  void SetAsCurrency(rtl::Currency v) { SetValue(Variant(v)); }
  void SetAsDateTime(double v) { SetValue(Variant::FromDateTime(v)); }
  void SetAsBoolean(bool v) { SetValue(Variant(v)); }

  // The value before the record's changes since the change log was last merged
  // (the current value for an unchanged record).
  Variant OldValue() const;
  // The value the record's change gave the field; Unassigned when the field did
  // not change (or the record is a delete).
  Variant NewValue() const;
  // Gives the current record a new value outside edit mode, as a resolver's
  // handlers do on a delta record: it becomes the record's new value.
  void SetNewValue(const Variant& v);
  // Raw access for the engine: the current cell, and setting one of the field's type.
  const Cell& CurCell() const;
  void SetCell(Cell c);
  // The current value's bytes, without a copy, when the field is a text one
  // holding a value; false when it is not a text or holds none.
  bool TextView(std::string_view& out) const;
  // Reads a date from text with the dataset's format settings.
  bool TextToDateValue(const std::string& text, double& value) const;

  // The text shown for the value (OnGetText when set, else AsString) and the
  // text typed into it (OnSetText when set, else SetAsString).
  std::string Text() const;
  std::string DisplayText() const;
  void SetText(const std::string& text);

  // Raised by SetValue before the value is stored.
  std::function<void(TField* Sender)> OnValidate;
  std::function<void(TField* Sender)> OnChange;
  std::function<void(TField* Sender, std::string& Text, bool DisplayText)> OnGetText;
  std::function<void(TField* Sender, const std::string& Text)> OnSetText;

 private:
  TDataSet* dataSet_;
  std::string name_;
  TFieldType type_;
  int size_;
  int precision_;
  int index_;
  std::string displayLabel_;
  mutable Cell cur_;  // what CurCell answers for a stored record
  CellView CurView() const;
  // Puts c into the edit buffer; c is left with the value it replaced.
  void PutEdit(Cell& c);
  friend class TDataSet;
};

// ---------------------------------------------------------------------------
// Index definitions

struct TIndexDef {
  std::string Name;
  std::string Fields;         // ";"-separated
  std::string DescFields;     // fields sorted descending
  std::string CaseInsFields;  // fields compared ignoring case
  TIndexOptions Options = 0;
};

class TIndexDefs : public TNamedDefs<TIndexDef> {
 public:
  TIndexDef& Add(const std::string& name, const std::string& fields, TIndexOptions options);
  // The index on exactly these fields, else one whose fields start with them;
  // caseInsensitiveOnly accepts only indexes marked case-insensitive. nullptr when none.
  const TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitiveOnly) const;
  void Update() {}
};

// A record position that survives moves: the record's identity.
using TBookmark = std::uint32_t;

// The next name of a ";"-separated list from at on, blanks trimmed and empty
// items skipped, as a view into the list; empty past the last one.
inline std::string_view NextFieldName(std::string_view names, std::size_t& at) {
  while (at <= names.size()) {
    std::size_t end = names.find(';', at);
    if (end == std::string_view::npos) end = names.size();
    std::size_t b = at, e = end;
    at = end + 1;
    while (b < e && static_cast<unsigned char>(names[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(names[e - 1]) <= ' ') --e;
    if (b < e) return names.substr(b, e - b);
  }
  return {};
}

// Calls each(name) for every name of a list (NextFieldName) in turn while it
// answers true.
template <class F>
void ForEachFieldName(std::string_view names, F each) {
  std::size_t at = 0;
  for (std::string_view name = NextFieldName(names, at); !name.empty(); name = NextFieldName(names, at))
    if (!each(name)) return;
}
// The names ForEachFieldName walks, counted and copied.
int CountFieldNames(std::string_view names);
std::vector<std::string> SplitFieldNames(const std::string& names);

// ---------------------------------------------------------------------------
// The dataset

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

class TDataSet {
 public:
  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  std::string Name;
  TFieldDefs FieldDefs;
  TIndexDefs IndexDefs;
  // The date and time format used where texts meet date fields (filters, AsString).
  rtl::TFormatSettings FormatSettings = rtl::FormatSettings();

  // --- open / close
  void Open();
  void Close();
  void SetActive(bool active);
  bool Active() const { return state_ != dsInactive; }
  TDataSetState State() const { return state_; }
  // Creates fields from FieldDefs (when there are none) and opens an empty dataset.
  void CreateDataSet();

  // --- fields
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // By position; raises rtl::EListError outside 0..FieldCount-1.
  TField* Fields(int index) const {
    if (index < 0 || index >= FieldCount()) FieldIndexError(index);
    return fields_[static_cast<size_t>(index)].get();
  }
  // By name ignoring case; FieldByName raises "Field '<name>' not found".
  TField* FieldByName(const std::string& name) const;
  TField* FindField(const std::string& name) const;
  // The fields named in a ";"-separated list; raises for an unknown name.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  // Adds a field before opening (a persistent field); later opens keep it.
  TField* AddField(const TFieldDef& def);
  void ClearFields();

  // --- navigation
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by n records (negative: backwards); answers how many were moved.
  int MoveBy(int n);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const;
  // Records visible through the range and filter.
  int RecordCount() const;
  // One-based position among the visible records, 0 when there is none.
  int RecNo() const;

  // --- editing
  void Edit();
  void Append();
  void Insert();
  // Posts a pending edit or insert (through DoPost, which descendants extend).
  void Post() { DoPost(); }
  void Cancel();
  void Delete();
  // Appends a record with the values in field order and posts it.
  void AppendRecord(const std::vector<Variant>& values);
  // Posts a pending edit or insert.
  void CheckBrowseMode();
  bool Modified() const { return modified_; }

  // --- bookmarks
  TBookmark GetBookmark() const;
  bool BookmarkValid(TBookmark b) const;
  void GotoBookmark(TBookmark b);
  // <0, 0 or >0 by position in the current order; invalid bookmarks come first.
  int CompareBookmarks(TBookmark a, TBookmark b) const;

  // --- controls
  void DisableControls() { ++disableCount_; }
  void EnableControls() {
    if (disableCount_ > 0) --disableCount_;
  }
  bool ControlsDisabled() const { return disableCount_ > 0; }

  void Refresh();
  // Removes every record without logging deletes; the change log is emptied.
  void EmptyDataSet();

  // --- indexes and keys
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& names);
  // Fields of the active index (empty when none).
  std::vector<TField*> IndexFields() const;
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const std::vector<Variant>& values) { return DoFindKey(values); }
  void FindNearest(const std::vector<Variant>& values);
  // Number of key fields that GotoKey uses; 0 means every assigned key field.
  int KeyFieldCount = 0;

  // --- ranges over the active index
  void SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues);
  void CancelRange();
  bool RangeActive() const { return rangeActive_; }

  // --- search
  // Moves to the first record whose fields equal the values (one value, or
  // a variant array with one element per field); false leaves the cursor.
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    return DoLocate(keyFields, keyValues, options);
  }
  // The values of resultFields (one value or an array) of the first matching record; Null when none.
  Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields);

  // --- filters
  const std::string& Filter() const { return filterText_; }
  // Parses the text now; malformed text raises EFilterError and keeps the old filter.
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool on);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TFilterOptions o);
  // True when a filter text or handler is in force.
  bool IsFiltered() const { return filtered_ && (filterExpr_ || OnFilterRecord); }

  // --- change log (logged only when LogChanges is true)
  bool LogChanges = false;
  int ChangeCount() const;
  // The position of the change log; assigning an earlier one undoes the later changes.
  int SavePoint() const { return ChangeCount(); }
  void SetSavePoint(int point);
  void MergeChangeLog();
  void CancelUpdates();
  // Undoes the changes of the current record.
  void RevertRecord();
  // Posts and deletes from here on, through this dataset or any sharing its
  // records, form one change that EndUndoableChange(false) takes back
  // entirely, logged or not; EndUndoableChange(true) keeps it.
  void StartUndoableChange();
  void EndUndoableChange(bool keep);
  // Where the running undoable change stands; UndoTo(mark) takes back what
  // followed the mark and leaves the change running, its earlier part kept
  // for EndUndoableChange to decide. REQUIRES: an undoable change runs.
  struct TUndoMark {
    std::size_t undo = 0, log = 0;
  };
  TUndoMark UndoMark() const;
  void UndoTo(const TUndoMark& mark);
  bool InUndoableChange() const { return undoStore_ != nullptr; }
  TUpdateStatus UpdateStatus() const;

  // --- clones
  // Shares source's records; reset: no index, filter or range; keepSettings:
  // the source's index, filter and range.
  void CloneCursor(TDataSet* source, bool reset, bool keepSettings = false);

  // --- cursor notification
  // Callback(this) after the records this dataset reads changed under it: a
  // post or delete through another dataset sharing them (a clone), or rows
  // appended to them (a load, a fetch, this dataset's own too). It follows
  // the dataset to the records of a reopening; an empty callback removes it.
  // Called on the thread that made the change.
  void SetNotifyCallback(TDataSetNotifyEvent Callback);

  // --- provider support (overridden by datasets that reach a database)
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*commit*/) {}
  virtual bool PSInTransaction() { return false; }
  virtual void PSReset() {}
  // True when closing and opening reads the records again from a source (a
  // query, a provider); records that live only in memory would be lost.
  virtual bool PSCanReload() { return false; }
  // True when the records are only a copy of what a database holds (a
  // query's result): a provider lets go of them once a client in the process
  // has taken them all, and the next fetch reads the database again.
  virtual bool PSCanReleaseRecords() { return false; }
  virtual int PSExecuteStatement(const std::string& sql, const std::vector<Variant>& params);
  virtual void PSExecute();
  virtual void PSSetCommandText(const std::string& text);
  // The text PSSetCommandText gave, or the dataset's own; empty when none.
  virtual std::string PSGetCommandText() { return ""; }
  // Runs Text once with the packed Params (the dataset's own command when
  // Text is empty, its own params when Params is empty); the dataset's
  // command stays what it was, so its next open or refresh does not run
  // Text again.
  virtual void PSExecuteCommand(const std::string& text, const Variant& params);
  virtual void PSSetParams(const Variant& packedParams);
  virtual std::string PSGetTableName() { return TableName; }
  virtual std::string PSGetDefaultOrder();
  // Fields with pfInKey, ";"-separated.
  virtual std::string PSGetKeyFields();
  virtual std::string PSGetQuoteChar() { return ""; }
  std::string TableName;

  // --- events, in the order they fire
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;

  // --- engine access for packets, providers and resolvers
  TRecordStore& Store() const;
  std::shared_ptr<TRecordStore> SharedStore() const { return store_; }
  // The current record, nullptr when there is none.
  Row* CurrentRow() const;
  // Field definitions from the fields.
  std::vector<TFieldDef> CurrentFieldDefs() const;
  // Replaces the records (change log emptied) and fields; opens the dataset.
  void LoadRows(const std::vector<TFieldDef>& defs, std::vector<std::unique_ptr<Row>> rows);
  // The same for a closed dataset, leaving it closed (an override of OpenCursor uses it).
  void InstallRows(const std::vector<TFieldDef>& defs, std::vector<std::unique_ptr<Row>> rows);
  // Appends stored rows without logging them.
  void AppendRows(std::vector<std::unique_ptr<Row>> rows);
  // Called when a forward move finds no more records; true when records were added.
  virtual bool FetchMore() { return false; }
  // Parameters of the dataset's command, packed (Unassigned when it has none).
  virtual Variant PSGetParams() { return Variant(); }
  bool ReadOnly = false;
  // Rows in change-log order that carry a change (deleted, inserted, modified).
  std::vector<Row*> ChangedRows() const;
  Row* RowById(std::uint32_t id) const;
  // Ends the changes of a row as applied (deleted rows go away).
  void MergeRow(Row* row);
  void MergeRows(const std::vector<Row*>& rows);
  // Writes values into a row as if posted without logging (server-assigned values).
  void StoreRowValues(Row* row, const std::vector<Cell>& values);
  // Moves the cursor onto a row without events.
  void SetCurrentRow(Row* row);
  // Moves the cursor onto a live row as a move does (posting, scroll events).
  void GotoRow(Row* row, long posInOrder = -1);
  // The first visible row (in this cursor's order) whose fields match the key
  // (cells by field position), using an index that serves when there is one.
  // posInOrder, when given, receives the row's position in the active order or -1 when unknown.
  Row* FindRow(const std::vector<int>& fields, const std::vector<Cell>& key, TLocateOptions options,
               long* posInOrder = nullptr) const;
  // The index of the cursor's order, nullptr for the natural order.
  const StoreIndex* ActiveIndex() const { return index_; }
  // Positions of a ";"-separated field list (cached).
  const std::vector<int>& LocateFields(const std::string& keyFields) const;

 protected:
  // Override points of opening and closing.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InternalRefresh() {}
  // Before Last moves: by default fetches every record still to come.
  virtual void InternalLast() {
    while (FetchMore()) {
    }
  }
  // After a dataset's properties were read from its definition.
  virtual void Loaded() {}
  virtual void InternalInitFieldDefs() {}
  virtual void DoOnNewRecord();
  // Fire the event of the same name; a descendant adds its own steps around the base call.
  virtual void DoBeforePost() { if (BeforePost) BeforePost(this); }
  virtual void DoAfterPost() { if (AfterPost) AfterPost(this); }
  virtual void DoBeforeDelete() { if (BeforeDelete) BeforeDelete(this); }
  virtual void DoAfterDelete() { if (AfterDelete) AfterDelete(this); }
  virtual void DoAfterOpen() { if (AfterOpen) AfterOpen(this); }
  virtual void DoAfterClose() { if (AfterClose) AfterClose(this); }
  virtual void DoBeforeRefresh() { if (BeforeRefresh) BeforeRefresh(this); }
  virtual void DoAfterRefresh() { if (AfterRefresh) AfterRefresh(this); }
  virtual void DoAfterScroll() { if (AfterScroll) AfterScroll(this); }
  // What Post, FindKey and Locate do; an override calls the base for the engine's part.
  virtual void DoPost();
  virtual bool DoFindKey(const std::vector<Variant>& values);
  virtual bool DoLocate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  // Called after a record was posted or deleted through the cursor.
  virtual void AfterChange() {}
  void CreateFields();
  void DataChanged();
  void ResyncAfterChange();

 private:
  friend class TField;
  struct Cursor;
  [[noreturn]] static void FieldIndexError(int index);
  // Visible positions [lo, hi) of the active order.
  void VisibleBounds(size_t& lo, size_t& hi) const;
  OrderRef Order() const;
  // Where a row is, or would be, in the active order.
  size_t OrderPos(const Row* r) const;
  void StartInsert(bool append);
  // Makes a live row current, with its position.
  void PlaceOn(Row* r);
  void KeepPositionAfterIndexChange(std::uint32_t keep);
  bool Passes(const Row* r) const;
  bool RowMatchesFilter(const Row* r) const;
  // Moves to the first passing record at or after (dir 1) / before (dir -1) pos.
  bool SeekFrom(long pos, int dir);
  long CurrentPos() const;
  long CurrentPosOf(std::uint32_t id);
  // Where the current record was when it has been freed since.
  long FreedPos() const;
  template <class Move>
  void DoScrollTo(Move move) {
    CheckActive();
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(this);
    move();
    DoAfterScroll();
  }
  void CheckActive() const;
  void CheckBrowse() const;
  void InternalPost();
  void InternalDelete();
  void ApplyFilterText();
  // The index spec of the named fields, ascending and case-sensitive (a
  // scratch of this dataset's, valid until the next call).
  IndexSpec& IndexSpecOf(std::string_view names, bool unique);
  StoreIndex* FindServingIndex(const std::vector<int>& fields, bool caseIns, size_t& matched) const;
  bool SearchKey(const std::vector<Cell>& key, int nFields, bool partialLast, bool nearest);
  std::vector<Cell> KeyFromValues(const std::vector<Variant>& values, size_t& count) const;
  void FillKey(const std::vector<Variant>& values, std::vector<Cell>& key, size_t& count) const;
  void AfterStateChange() {}

  std::shared_ptr<TRecordStore> store_;
  std::vector<std::unique_ptr<TField>> fields_;
  std::unique_ptr<IndexSpec> indexSpec_;  // IndexSpecOf's
  std::unordered_map<std::string, int> fieldIndex_;  // upper-cased name -> position
  TDataSetState state_ = dsInactive;
  bool bof_ = true, eof_ = true;
  bool modified_ = false;
  int disableCount_ = 0;
  mutable std::uint32_t curId_ = 0;
  // the row of curId_ as last found in the store (RowAtCursor)
  mutable Row* curRow_ = nullptr;
  mutable std::uint32_t curRowId_ = 0;
  mutable std::uint64_t curRowSerial_ = 0, curRowFrees_ = 0;
  // The store's row of curId_, live or deleted; nullptr when it was freed.
  Row* RowAtCursor() const;
  // Makes a row of the store the cursor's.
  void SetCursorRow(Row* r) const;
  mutable long curPos_ = -1;
  double curNat_ = 0;  // natural-order key of the current record
  mutable std::uint64_t curVersion_ = 0;
  // Edit and insert buffer: in dsEdit only the cells marked in editSet_ are
  // held (the others are read from the record); in dsInsert every cell.
  std::vector<Cell> editBuf_;
  std::vector<std::uint8_t> editSet_;
  std::vector<Cell> editScratch_;  // a whole record's values, built when needed
  std::vector<CellView> viewScratch_;  // the same as views, for building a record
  Cell valueScratch_;  // a value being converted for the edit buffer
  // The value a field has in the edit or insert buffer.
  CellView EditCell(size_t i) const;
  // The record's values as the pending edit would leave them, in editScratch_.
  const std::vector<Cell>& EditedValues(const Row* r);
  std::vector<Cell> keyBuf_;
  std::vector<Cell> searchKey_;  // scratch of FindKey
  std::vector<bool> keyAssigned_;
  bool insertAppend_ = false;
  std::uint32_t insertBeforeId_ = 0;
  std::string indexName_, indexFieldNames_;
  StoreIndex* index_ = nullptr;
  std::vector<bool> indexCaseIns_;
  bool rangeActive_ = false;
  std::vector<Cell> rangeStart_, rangeEnd_;
  std::string filterText_;
  bool filtered_ = false;
  TFilterOptions filterOptions_ = 0;
  std::unique_ptr<TFilterExpr> filterExpr_;
  bool persistentFields_ = false;
  std::uint64_t fieldsGen_ = 0;  // bumped when the field list changes
  mutable std::string locateNames_;
  mutable std::vector<int> locateFields_;
  mutable std::uint64_t locateGen_ = 0;
  std::vector<Cell> locateKey_;
  std::shared_ptr<TRecordStore> undoStore_;  // the records an undoable change runs on
  // The notify callback, and the link the store keeps of this dataset while
  // one is set (weakly: it expires with the dataset).
  TDataSetNotifyEvent notifyCallback_;
  std::shared_ptr<TDataSet*> notifyLink_;
  // store_ := Store, with this dataset's notify link.
  void UseStore(std::shared_ptr<TRecordStore> Store);
  // Calls the notify callbacks of the datasets reading store_ (this one's
  // too when Self is set).
  void NotifyCursors(bool Self);
  size_t undoLogSize_ = 0;
};

}  // namespace ds
