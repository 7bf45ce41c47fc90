// The records of a dataset and its clones, their orders and the change log.
// Internal to the engine; datasets, packets and providers reach it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dataset/CellTypes.h"
#include "platform/dataset/HugeMemory.h"
#include "platform/dataset/IndexTree.h"

namespace ds {

// A set of field positions, held only by the rows that have one: one
// pointer, to the count and the bits.
class TFieldSet {
 public:
  bool empty() const { return size() == 0; }
  std::size_t size() const { return w_ ? static_cast<std::size_t>(w_[0]) : 0; }
  // n positions, all in or all out of the set.
  void assign(std::size_t n, bool in) {
    if (n == 0) {
      w_.reset();
      return;
    }
    const std::size_t words = 1 + (n + 63) / 64;
    w_ = std::make_unique<std::uint64_t[]>(words);
    w_[0] = n;
    for (std::size_t k = 1; k < words; ++k) w_[k] = in ? ~std::uint64_t{0} : 0;
  }
  void clear() { w_.reset(); }
  // positions past the set's size are out of it
  bool operator[](std::size_t i) const { return i < size() && ((w_[1 + i / 64] >> (i % 64)) & 1u); }
  void set(std::size_t i) {
    if (i < size()) w_[1 + i / 64] |= std::uint64_t{1} << (i % 64);
  }
  // The count and the bits, for reading them ahead; nullptr when empty.
  const std::uint64_t* Words() const { return w_.get(); }

 private:
  std::unique_ptr<std::uint64_t[]> w_;
};

// Memory for records carved from 64 KiB chunks, one chunk at a time per
// carver; a chunk is freed when the last piece carved from it is, and any
// thread may release a piece. Bulk loads (query results, packets) carve from
// their thread's carver, appended records from their store's, so that a
// long-lived record never holds a chunk of another dataset's short-lived
// ones. Values rebuilt by edits take their memory from the heap.
// A carver's first kHeapChunks chunks come from the heap; past them (a big
// load) it takes its chunks from regions of one huge page each, whose
// chunks give their memory back as they are freed.
constexpr std::size_t kMaxCarved = 4096;
class RowCarver {
 public:
  static constexpr std::size_t kHeapChunks = 128;
  RowCarver() = default;
  RowCarver(const RowCarver&) = delete;
  RowCarver& operator=(const RowCarver&) = delete;
  ~RowCarver();
  void* Carve(std::size_t bytes);  // bytes at most kMaxCarved; 8-byte aligned

 private:
  void* NewChunk();
  void* chunk_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t chunks_ = 0;     // chunks started so far
  void* region_ = nullptr;     // the region chunks are taken from
  std::size_t regionNext_ = 0; // its next chunk
};
// The calling thread's carver.
RowCarver& ThreadCarver();
inline void* CarveRowMemory(std::size_t bytes) { return ThreadCarver().Carve(bytes); }
void ReleaseRowMemory(void* p);

// Where the values of the records of one list of field types sit in their
// blocks; one per list, shared by every record and kept for the whole run.
// A record is laid out narrow (integers in the bytes their type needs, text
// ends in 2 bytes) or, when a value or the block does not fit that, wide
// (every number in 8 bytes, text ends in 4).
struct RowLayout {
  static constexpr std::uint8_t kText = 0;  // otherwise the narrow width of the number: 1, 2, 4 or 8
  struct FieldAt {
    std::uint8_t kind = kText;
    bool firstText = false;   // the first text field: its characters start at textBase
    std::uint32_t off[2]{};   // the number's slot, or the text's end entry; narrow, wide
  };
  std::vector<TFieldType> types;
  std::vector<FieldAt> at;
  std::vector<std::uint32_t> texts;  // the text fields, in order
  std::uint32_t textBase[2]{};       // where the characters start (after the end entries)
  // The layout of records of the types (found once per list, then cached per thread).
  static const RowLayout* For(const std::vector<TFieldType>& types);
};

// The values of a record in one block: the layout and two flags in 8 bytes,
// a 2-bit state per field, the numbers' slots, the end of each text, then
// the texts' characters in field order.
class RowValues {
 public:
  RowValues() = default;
  RowValues(RowValues&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  RowValues& operator=(RowValues&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~RowValues() { Release(p_); }
  void swap(RowValues& o) noexcept { std::swap(p_, o.p_); }

  std::size_t size() const { return p_ ? Layout(p_)->at.size() : 0; }
  bool empty() const { return size() == 0; }
  CellView operator[](std::size_t k) const { return ViewAt(p_, k); }
  // A value for each of types: cells[k] for k < n, Unassigned after.
  void Assign(const std::vector<TFieldType>& types, const Cell* cells, std::size_t n);
  void Assign(const std::vector<TFieldType>& types, const CellView* cells, std::size_t n);
  // The same for a new record: its first block is carved (by default from the thread's carver).
  void AssignCarved(const std::vector<TFieldType>& types, const CellView* cells, std::size_t n,
                    RowCarver* from = nullptr);
  void AssignCarved(const std::vector<TFieldType>& types, const Cell* cells, std::size_t n, RowCarver& from);
  void Assign(const std::vector<TFieldType>& types, const std::vector<Cell>& cells) {
    Assign(types, cells.data(), cells.size());
  }
  // Every value Unassigned.
  void Reset(const std::vector<TFieldType>& types) { Assign(types, static_cast<const Cell*>(nullptr), 0); }
  // The same values as another record's.
  void Assign(const RowValues& o);
  // The same for a new record: a copy of the other's block, carved (by default from the thread's carver).
  void AssignCarved(const RowValues& o, RowCarver* from = nullptr);
  // Whether the other record's block holds the same bytes (so the same values).
  bool SameBytes(const RowValues& o) const;
  // The layout of the block (nullptr when there is none) and whether it is the wide one.
  const RowLayout* BlockLayout() const { return p_ ? Layout(p_) : nullptr; }
  bool WideBlock() const { return p_ && Wide(p_); }
  void Set(const std::vector<TFieldType>& types, std::size_t k, const Cell& c);
  // The values as cells, reusing the storage `out` has.
  void CopyTo(const std::vector<TFieldType>& types, std::vector<Cell>& out) const;
  std::vector<Cell> Cells(const std::vector<TFieldType>& types) const {
    std::vector<Cell> out;
    CopyTo(types, out);
    return out;
  }
  // The block, for reading it ahead.
  const char* Block() const { return p_; }
  std::size_t BlockSize() const { return p_ ? SizeOf(p_) : 0; }

 private:
  static constexpr std::uintptr_t kCarved = 1;  // the block was carved from a chunk
  static constexpr std::uintptr_t kWide = 2;    // the wide layout
  static constexpr std::uintptr_t kFlags = 7;
  static constexpr std::size_t kHead = 8;
  static constexpr std::size_t kMaxBytes = 0x7FFFFFFF;
  static std::uintptr_t HeadOf(const char* p) {
    std::uintptr_t h;
    std::memcpy(&h, p, sizeof h);
    return h;
  }
  static const RowLayout* Layout(const char* p) {
    return reinterpret_cast<const RowLayout*>(HeadOf(p) & ~kFlags);
  }
  static bool Wide(const char* p) { return (HeadOf(p) & kWide) != 0; }
  static std::uint32_t EndAt(const char* p, std::size_t off, bool wide) {
    if (wide) {
      std::uint32_t e;
      std::memcpy(&e, p + off, 4);
      return e;
    }
    std::uint16_t e;
    std::memcpy(&e, p + off, 2);
    return e;
  }
  static void PutEnd(char* p, std::size_t off, bool wide, std::size_t end) {
    if (wide) {
      const auto e = static_cast<std::uint32_t>(end);
      std::memcpy(p + off, &e, 4);
    } else {
      const auto e = static_cast<std::uint16_t>(end);
      std::memcpy(p + off, &e, 2);
    }
  }
  static std::size_t SizeOf(const char* p);
  static void PutState(char* p, std::size_t k, std::uint8_t st) {
    char& b = p[kHead + k / 4];
    const int sh = static_cast<int>(2 * (k % 4));
    b = static_cast<char>((static_cast<std::uint8_t>(b) & ~(3u << sh)) | ((st & 3u) << sh));
  }
  // A block of bytes, carved or from the heap.
  static char* Allocate(std::size_t bytes, RowCarver* carve, std::uintptr_t& flag);
  static void Release(char* p);
  template <class C>
  void Build(const std::vector<TFieldType>& types, const C* cells, std::size_t n, RowCarver* carve = nullptr);
  static CellView ViewAt(const char* p, std::size_t k);
  friend class RowBuilder;
  char* p_ = nullptr;
};

inline CellView RowValues::ViewAt(const char* p, std::size_t k) {
  CellView c;
  const RowLayout& l = *Layout(p);
  const bool w = Wide(p);
  c.state = static_cast<Cell::State>((static_cast<std::uint8_t>(p[kHead + k / 4]) >> (2 * (k % 4))) & 3u);
  const RowLayout::FieldAt& f = l.at[k];
  const char* s = p + f.off[w];
  if (f.kind == RowLayout::kText) {
    const std::uint32_t end = EndAt(p, f.off[w], w);
    const std::uint32_t start = f.firstText ? l.textBase[w] : EndAt(p, f.off[w] - (w ? 4 : 2), w);
    c.s = std::string_view(p + start, end - start);
    return c;
  }
  switch (w ? 8 : f.kind) {
    case 1: c.i = static_cast<std::int8_t>(*s); break;
    case 2: {
      std::int16_t x;
      std::memcpy(&x, s, 2);
      c.i = x;
      break;
    }
    case 4: {
      std::int32_t x;
      std::memcpy(&x, s, 4);
      c.i = x;
      break;
    }
    default: std::memcpy(&c.i, s, 8); break;
  }
  return c;
}

// Builds the values of one record value by value, then makes the record's
// block of them; the storage is kept from one record to the next.
class RowBuilder {
 public:
  // Every value of a record of the types Unassigned.
  void Start(const std::vector<TFieldType>& types);
  std::size_t size() const { return n_; }
  void SetNull(std::size_t k) { SetSlot(k, Cell::kNull, 0); }
  void SetNumber(std::size_t k, std::int64_t v) { SetSlot(k, Cell::kValue, v); }
  void SetText(std::size_t k, std::string_view v);
  void Set(std::size_t k, const Cell& c);
  CellView operator[](std::size_t k) const;
  // The values built, as out's own block (a new record's carved from the
  // thread's carver).
  void Finish(RowValues& out) const;

 private:
  void SetSlot(std::size_t k, std::uint8_t state, std::int64_t v);
  bool IsText(std::size_t k) const { return layout_->at[k].kind == RowLayout::kText; }
  const RowLayout* layout_ = nullptr;  // outlives the list Start was given
  std::size_t n_ = 0;
  std::vector<std::uint8_t> state_;
  std::vector<std::int64_t> num_;  // numbers; for texts where their characters start in text_
  std::vector<std::uint32_t> len_;
  std::string text_;
};

// Values to compare or search by: a record's, or a list of cells.
class ValuesRef {
 public:
  ValuesRef(const std::vector<Cell>& c) : cells_(c.data()), n_(c.size()) {}  // NOLINT
  ValuesRef(const RowValues& r) : row_(&r), n_(r.size()) {}                  // NOLINT
  CellView operator[](std::size_t k) const { return row_ ? (*row_)[k] : CellView(cells_[k]); }
  std::size_t size() const { return n_; }
  // The record the values are read from; nullptr for a list of cells.
  const RowValues* Record() const { return row_; }

 private:
  const Cell* cells_ = nullptr;
  const RowValues* row_ = nullptr;
  std::size_t n_ = 0;
};

// The last apply's error for a row.
struct RowError {
  std::int32_t code = 0;
  std::string message;
};

// What only some rows have: values before the logged changes, the fields a
// delta's change gave a value, the last apply's error, the delta's row id.
struct RowExtra {
  std::vector<Cell> old;
  bool hasOld = false;
  TFieldSet assigned;
  std::unique_ptr<RowError> error;
  std::uint32_t srcId = 0;
  bool Idle() const { return !hasOld && old.capacity() == 0 && assigned.empty() && !error && srcId == 0; }
};

// What a look-up, a move and an edit read, in 32 bytes.
struct Row {
  // A new row, carved (by default from the thread's carver).
  static std::unique_ptr<Row> NewCarved(RowCarver* from = nullptr) {
    Row* r = new ((from ? *from : ThreadCarver()).Carve(sizeof(Row))) Row;
    r->carved = true;
    return std::unique_ptr<Row>(r);
  }
  static void operator delete(Row* p, std::destroying_delete_t) {
    const bool c = p->carved;
    p->~Row();
    if (c) ReleaseRowMemory(p);
    else ::operator delete(p);
  }
  RowValues v;            // current values
  std::uint32_t id = 0;   // position in TRecordStore::all plus one
  TUpdateStatus status = usUnmodified;
  bool deleted = false;   // removed from every order, kept for the delta
  bool carved = false;    // the row's memory was carved (NewCarved)
  double nat = 0;         // key of the natural (insertion) order

  // Values before the logged changes; Old() only when HasOld().
  bool HasOld() const { return x_ && x_->hasOld; }
  // The extra part's memory when there is one, for reading it ahead.
  const void* ExtraBlock() const { return x_.get(); }
  std::vector<Cell>& Old() const { return x_->old; }
  std::vector<Cell>& EmplaceOld(std::vector<Cell> values) {
    RowExtra& x = Extra();
    x.old = std::move(values);
    x.hasOld = true;
    return x.old;
  }
  // Marks the old values held, their storage kept for the caller to fill.
  std::vector<Cell>& KeepOld() {
    RowExtra& x = Extra();
    x.hasOld = true;
    return x.old;
  }
  void ResetOld() {
    if (!x_) return;
    x_->old = std::vector<Cell>();
    x_->hasOld = false;
    Trim();
  }
  // A modified row read from a delta: the fields its change gave a value (held in v).
  const TFieldSet& Assigned() const {
    static const TFieldSet none;
    return x_ ? x_->assigned : none;
  }
  TFieldSet& MutableAssigned() { return Extra().assigned; }
  void ClearAssigned() {
    if (!x_) return;
    x_->assigned.clear();
    Trim();
  }
  // The last apply's error, when it failed.
  const RowError* Error() const { return x_ ? x_->error.get() : nullptr; }
  void SetError(RowError e) { Extra().error = std::make_unique<RowError>(std::move(e)); }
  void ClearError() {
    if (!x_) return;
    x_->error.reset();
    Trim();
  }
  // The row id of the delta packet the row came from; 0 when none.
  std::uint32_t SrcId() const { return x_ ? x_->srcId : 0; }
  void SetSrcId(std::uint32_t id) {
    if (!x_ && id == 0) return;
    Extra().srcId = id;
    Trim();
  }
  // Everything but the values and the storage of the old ones, as a new row has.
  void ClearForReuse() {
    status = usUnmodified;
    deleted = false;
    nat = 0;
    id = 0;
    if (!x_) return;
    x_->hasOld = false;
    x_->assigned.clear();
    x_->error.reset();
    x_->srcId = 0;
  }

 private:
  RowExtra& Extra() {
    if (!x_) x_ = std::make_unique<RowExtra>();
    return *x_;
  }
  void Trim() {
    if (x_ && x_->Idle()) x_.reset();
  }
  std::unique_ptr<RowExtra> x_;
};

// Copies a value of the type; the text part only for the types that hold text.
inline void CopyCell(TFieldType t, Cell& to, const Cell& from) {
  to.state = from.state;
  to.i = from.i;
  if (ReprOf(t) == CellRepr::Str) to.s = from.s;
  else if (!to.s.empty()) to.s.clear();
}

// Copies a row's values (one per type), reusing the storage `to` has.
inline void CopyCells(const std::vector<TFieldType>& types, std::vector<Cell>& to, const std::vector<Cell>& from) {
  if (types.size() != from.size()) {
    to = from;
    return;
  }
  to.resize(from.size());
  for (std::size_t k = 0; k < from.size(); ++k) CopyCell(types[k], to[k], from[k]);
}

struct IndexSpec {
  std::vector<int> fields;
  std::vector<bool> desc;
  std::vector<bool> caseIns;
  bool unique = false;
  bool operator==(const IndexSpec&) const = default;
};

// Rows sorted by their key, ties by id; every live row is in every index.
// Each entry holds a number that never decreases along the order (a coarse
// key of the first field, or of the first two: see TRecordStore::Folds), so
// searches narrow down on the tree's numbers before they read a record.
struct StoreIndex {
  IndexSpec spec;
  // Indexes whose prefix holds only the start of a case-sensitive text (see
  // TRecordStore::HasRest) keep the next bytes of the key beside it once more
  // than kRestRun rows share a prefix: (prefix, rest) pairs never decrease
  // along the order. Rests are 0 otherwise.
  static constexpr std::size_t kRestRun = 16;
  bool hasRest = false;
  IndexTree tree;
  // The last row inserted and its position, while the tree has not changed
  // since: a cursor placed on a row just posted finds it without a search.
  const Row* lastRow = nullptr;
  std::size_t lastPos = 0;
  std::uint64_t lastChanges = 0;

  std::size_t size() const { return tree.size(); }
  // The entry at pos, one descent each; REQUIRES: pos < size().
  Row* RowAt(std::size_t pos) const { return tree.At(pos).row; }
  std::uint64_t PrefixAt(std::size_t pos) const { return tree.At(pos).prefix; }
  std::uint64_t RestAt(std::size_t pos) const { return tree.At(pos).rest; }
};

// The live rows in their natural (insertion) order: a tree of row pointers
// keyed by their nat, so that a row goes in or out anywhere in O(log n).
// Read by position (one descent each) or walked from the start.
class NaturalOrder {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Row*;
    using difference_type = std::ptrdiff_t;
    using pointer = Row* const*;
    using reference = Row*;
    const_iterator() = default;
    explicit const_iterator(IndexTree::Iter it) : it_(it) {}
    Row* operator*() const { return it_.row(); }
    const_iterator& operator++() {
      it_.Next();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      it_.Next();
      return was;
    }
    bool operator==(const const_iterator& o) const { return it_.leaf == o.it_.leaf && it_.slot == o.it_.slot; }

   private:
    IndexTree::Iter it_;
  };
  std::size_t size() const { return tree_.size(); }
  bool empty() const { return tree_.empty(); }
  // REQUIRES: pos < size().
  Row* operator[](std::size_t pos) const { return tree_.At(pos).row; }
  Row* back() const { return tree_.Last().row; }
  const_iterator begin() const { return const_iterator(tree_.Begin()); }
  const_iterator end() const { return const_iterator(IndexTree::Iter{}); }
  const IndexTree& Tree() const { return tree_; }

 private:
  friend struct TRecordStore;
  IndexTree tree_;
};

// The rows of an order by position: the natural order's or an index's
// tree. Positions read one after another cost no descent each (the view
// keeps its last place); a view outlives no change of its order's shape
// that it does not see (it checks the tree's change count).
class OrderRef {
 public:
  OrderRef(const NaturalOrder& n) : tree_(&n.Tree()) {}  // NOLINT
  OrderRef(const IndexTree& t) : tree_(&t) {}            // NOLINT
  std::size_t size() const { return tree_->size(); }
  bool empty() const { return size() == 0; }
  Row* operator[](std::size_t pos) const { return tree_->RowAt(pos, finger_); }
  bool Is(const IndexTree& t) const { return tree_ == &t; }

 private:
  const IndexTree* tree_ = nullptr;
  mutable IndexTree::Finger finger_;
};

// The (prefix, rest) pairs a search has to look between.
struct PrefixRange {
  std::uint64_t lo = 0, loRest = 0;
  std::uint64_t hi = 0, hiRest = 0;
};

struct LogEntry {
  std::uint32_t rowId;
  TUpdateKind kind;
  RowValues before;  // values before a modify; none for a row's first one, whose old values they are
  TUpdateStatus beforeStatus;
  bool hadOld;
};

struct TRecordStore {
  std::vector<TFieldType> types;
  RowCarver carver;                       // for appended rows
  std::vector<std::unique_ptr<Row>> all;  // by id - 1; freed rows are null
  NaturalOrder natural;                   // live rows by nat
  std::vector<std::unique_ptr<StoreIndex>> indexes;
  std::vector<LogEntry> log;
  // While an undoable change runs: the entries that take back its posts and
  // deletes (kept whatever LogChanges says), and the rows its unlogged
  // deletes hold back until it is kept.
  // The first undoUsed entries of undo are the change's; the others keep
  // their storage for the next change.
  bool keepUndo = false;
  std::vector<LogEntry> undo;
  std::size_t undoUsed = 0;
  std::vector<std::uint32_t> undoFree;
  // The next entry of the running change, its values' storage reused.
  LogEntry& NextUndo(std::uint32_t rowId, TUpdateKind kind, TUpdateStatus status, bool hadOld) {
    if (undoUsed == undo.size()) undo.push_back(LogEntry{0, ukModify, {}, usUnmodified, false});
    LogEntry& e = undo[undoUsed++];
    e.rowId = rowId;
    e.kind = kind;
    e.beforeStatus = status;
    e.hadOld = hadOld;
    return e;
  }
  std::uint64_t version = 1;  // bumped on every change of an order
  std::uint64_t frees = 0;    // bumped whenever rows leave `all`
  // Datasets with a notify callback that read these records (or did: a
  // dataset moved to other records is skipped, an expired link dropped).
  std::vector<std::weak_ptr<TDataSet*>> cursors;
  const std::uint64_t serial = NextSerial();  // tells stores apart for the whole run

  // A new row holding values, last in `all`.
  Row* NewRow(const std::vector<Cell>& values);
  Row* Get(std::uint32_t id) const { return id >= 1 && id <= all.size() ? all[id - 1].get() : nullptr; }
  void Free(Row* r) {
    ++frees;
    all[r->id - 1].reset();
  }

  // <0, 0, >0 comparing the first n key fields of two value lists.
  int CompareKeys(const IndexSpec& spec, ValuesRef a, ValuesRef b, size_t n, bool partialLast = false) const;
  // Position of a row holding values/id within an index (lower bound).
  size_t IndexPos(const StoreIndex& ix, ValuesRef values, std::uint32_t id) const;
  size_t NaturalPos(double nat, std::uint32_t id) const;
  // The place of the first live row whose nat is not below nat.
  IndexTree::Iter NatLower(double nat) const;
  void NatInsert(size_t pos, Row* r);
  void NatPush(Row* r);
  void NatErase(size_t pos);
  // First position whose first n key fields are not below key (and, with useId,
  // whose id is not below id among equal keys).
  size_t LowerBound(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast,
                    std::uint32_t id = 0, bool useId = false) const {
    return LowerAt(ix, key, n, partialLast, id, useId).pos;
  }
  // The same place, to read the entries from it on.
  IndexTree::Iter LowerAt(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast,
                          std::uint32_t id = 0, bool useId = false) const;
  // Calls with(below) with the test LowerAt searches by, and returns what it returns.
  template <class With>
  auto WithBelow(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast, std::uint32_t id, bool useId,
                 const With& with) const;
  // First position whose first n key fields are above key.
  size_t UpperBound(const StoreIndex& ix, ValuesRef key, size_t n) const;
  std::uint64_t Prefix(const IndexSpec& spec, ValuesRef v) const;
  // The index keeps a rest beside the prefix: its first field is a
  // case-sensitive text, or it folds a case-sensitive text second field.
  bool HasRest(const IndexSpec& spec) const;
  // The key's next 8 bytes the prefix leaves out: of the first field (bytes
  // 7..14 of an unfolded text, 4..11 of a folded one the prefix does not hold
  // whole), or of the second one when the prefix holds the first whole (bytes
  // 3..10 of a text; a number whole).
  std::uint64_t Rest(const IndexSpec& spec, ValuesRef v) const;
  // The key field Rest reads for the values: 0 or 1.
  size_t RestField(const IndexSpec& spec, ValuesRef v) const;
  // The (prefix, rest) pairs of the rows of the index whose first n key fields can equal the key.
  PrefixRange PrefixSpan(const StoreIndex& ix, ValuesRef key, size_t n, bool partialLast) const;
  // Bits of a folded prefix (see Folds) that hold the second key field.
  static constexpr int kLowBits = 31;
  // The prefix holds the first key field and a coarse value of the second.
  bool Folds(const IndexSpec& spec) const;
  // The index folds and its prefix holds the key's first field whole.
  bool ExactFirst(const IndexSpec& spec, ValuesRef key, bool partialLast) const;
  static std::uint64_t FoldHead(TFieldType t, CellView c, bool& exact);
  static std::uint64_t FoldLow(TFieldType t, CellView c, bool caseIns);
  // A number that orders as the doubles do.
  static std::uint64_t FloatOrder(double d);
  // The first entry whose prefix is not below kp.
  static IndexTree::Iter PrefixLower(const StoreIndex& ix, std::uint64_t kp);
  // Starts keeping the rests of an index (that HasRest), every row's.
  void KeepRest(StoreIndex& ix) const;
  // True when the prefix holds the whole first field (32-bit integers and Booleans).
  bool PrefixIsExact(const IndexSpec& spec) const;
  // The first n key fields of the row at pos (or of an entry's row) equal the key.
  bool KeyEquals(const StoreIndex& ix, size_t pos, ValuesRef key, size_t n, bool partialLast) const {
    const IndexTree::Iter at = ix.tree.Seek(pos);
    return KeyEquals(ix, at.prefix(), at.row(), key, n, partialLast);
  }
  bool KeyEquals(const StoreIndex& ix, std::uint64_t prefix, const Row* r, ValuesRef key, size_t n,
                 bool partialLast) const;
  // Puts the row at its place in the index, found in the same descent.
  void IndexInsert(StoreIndex& ix, Row* r) const;
  void IndexErase(StoreIndex& ix, size_t pos) const;
  // The entry at pos follows the one before it (key, then id; prefix and
  // rest) and holds its row's prefix; true past the end. One comparison.
  bool InOrder(const StoreIndex& ix, size_t pos) const;
  // The same for the natural order: nat keys rise and match their rows.
  bool NatInOrder(size_t pos) const;
  // The record's block is laid out for this store's types.
  bool LaidOut(const RowValues& v) const;

  // Puts a row into the natural order (at the end, before `before`, or at its
  // own place with keepNat) and into every index.
  void Link(Row* r, Row* before = nullptr, bool keepNat = false);
  // Takes a row out of every order; values are the ones it was linked with.
  void Unlink(Row* r, ValuesRef values);
  // Moves a row whose values changed from `before` in the indexes it concerns.
  void Reindex(Row* r, ValuesRef before);
  // True when field f is a key field of an index.
  bool IsIndexField(size_t f) const {
    for (const auto& ix : indexes)
      for (int k : ix->spec.fields)
        if (static_cast<size_t>(k) == f) return true;
    return false;
  }
  // A row other than self whose key in a unique index equals values; nullptr when none.
  Row* UniqueClash(ValuesRef values, const Row* self) const;
  StoreIndex* AddIndex(const IndexSpec& spec);
  // distinct, when given, tells whether the rows were found in key order
  // with no two keys equal (false when they had to be sorted).
  void SortIndex(StoreIndex& ix, bool* distinct = nullptr) const;
  // Takes back one logged change of a row (a row freed since is skipped).
  void Undo(LogEntry e);
  // Drops every row, index content and log entry.
  void Clear();

 private:
  static std::uint64_t NextSerial();
};

}  // namespace ds
