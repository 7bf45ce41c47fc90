// The records of a dataset and its clones, their orders and the change log.
// Internal to the engine; datasets, packets and providers reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {

// A set of field positions; up to 64 fields are held without allocating.
class TFieldSet {
 public:
  bool empty() const { return n_ == 0; }
  std::size_t size() const { return n_; }
  // n positions, all in or all out of the set.
  void assign(std::size_t n, bool in) {
    n_ = n;
    bits_ = in ? ~std::uint64_t{0} : 0;
    more_.assign(n > 64 ? (n - 1) / 64 : 0, bits_);
  }
  void clear() { assign(0, false); }
  bool operator[](std::size_t i) const { return (Word(i) >> (i % 64)) & 1u; }
  void set(std::size_t i) { Word(i) |= std::uint64_t{1} << (i % 64); }

 private:
  std::uint64_t& Word(std::size_t i) { return i < 64 ? bits_ : more_[i / 64 - 1]; }
  const std::uint64_t& Word(std::size_t i) const { return i < 64 ? bits_ : more_[i / 64 - 1]; }
  std::size_t n_ = 0;
  std::uint64_t bits_ = 0;
  std::vector<std::uint64_t> more_;  // positions 64 and on
};

// What a look-up, a move and an edit read comes first, within one cache line.
struct Row {
  std::vector<Cell> v;    // current values
  std::uint32_t id = 0;   // position in TRecordStore::all plus one
  std::uint32_t srcId = 0;  // the row id of the delta packet the row came from
  TUpdateStatus status = usUnmodified;
  bool deleted = false;   // removed from every order, kept for the delta
  double nat = 0;         // key of the natural (insertion) order
  std::optional<std::vector<Cell>> old;  // values before the logged changes
  // a modified row read from a delta: the fields its change gave a value (held in v)
  TFieldSet assigned;
  std::int32_t errorCode = 0;  // the last apply's error for this row
  std::string errorMessage;
};

// Copies a value of the type; the text part only for the types that hold text.
inline void CopyCell(TFieldType t, Cell& to, const Cell& from) {
  to.state = from.state;
  to.i = from.i;
  if (ReprOf(t) == CellRepr::Str) to.s = from.s;
  else if (!to.s.empty()) to.s.clear();
}

// Exchanges two values of the type.
inline void SwapCells(TFieldType t, Cell& a, Cell& b) {
  std::swap(a.state, b.state);
  std::swap(a.i, b.i);
  if (ReprOf(t) == CellRepr::Str || !a.s.empty() || !b.s.empty()) a.s.swap(b.s);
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
// prefix[i] is a number that never decreases along the order (a coarse key of
// the first field), so searches narrow down on a flat array first.
struct StoreIndex {
  IndexSpec spec;
  std::vector<Row*> order;
  std::vector<std::uint64_t> prefix;
  // every kSampleStep-th prefix, small enough to stay in cache; insertions and
  // erasures since it was taken (drift) move a position by at most one each
  static constexpr std::size_t kSampleStep = 32;
  std::vector<std::uint64_t> sample;
  std::size_t drift = 0;
};

struct LogEntry {
  std::uint32_t rowId;
  TUpdateKind kind;
  std::vector<Cell> before;  // values before a modify
  TUpdateStatus beforeStatus;
  bool hadOld;
};

struct TRecordStore {
  std::vector<TFieldType> types;
  std::vector<std::unique_ptr<Row>> all;  // by id - 1; freed rows are null
  std::vector<Row*> natural;              // live rows by nat
  std::vector<double> natKeys;            // their nat keys, side by side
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
  const std::uint64_t serial = NextSerial();  // tells stores apart for the whole run

  Row* NewRow();
  Row* Get(std::uint32_t id) const { return id >= 1 && id <= all.size() ? all[id - 1].get() : nullptr; }
  void Free(Row* r) {
    ++frees;
    all[r->id - 1].reset();
  }

  // <0, 0, >0 comparing the first n key fields of two value lists.
  int CompareKeys(const IndexSpec& spec, const std::vector<Cell>& a, const std::vector<Cell>& b, size_t n,
                  bool partialLast = false) const;
  // Position of a row holding values/id within an index (lower bound).
  size_t IndexPos(const StoreIndex& ix, const std::vector<Cell>& values, std::uint32_t id) const;
  size_t NaturalPos(double nat, std::uint32_t id) const;
  void NatInsert(size_t pos, Row* r);
  void NatPush(Row* r);
  // First position whose first n key fields are not below key (and, with useId,
  // whose id is not below id among equal keys).
  size_t LowerBound(const StoreIndex& ix, const std::vector<Cell>& key, size_t n, bool partialLast,
                    std::uint32_t id = 0, bool useId = false) const;
  // First position whose first n key fields are above key.
  size_t UpperBound(const StoreIndex& ix, const std::vector<Cell>& key, size_t n) const;
  std::uint64_t Prefix(const IndexSpec& spec, const std::vector<Cell>& v) const;
  // First position whose prefix is not below kp; first one above kp from lo on.
  static size_t PrefixLower(const StoreIndex& ix, std::uint64_t kp);
  static size_t PrefixUpper(const StoreIndex& ix, size_t lo, std::uint64_t kp);
  static void Resample(StoreIndex& ix);
  // True when the prefix holds the whole first field (32-bit integers and Booleans).
  bool PrefixIsExact(const IndexSpec& spec) const;
  // The first n key fields of the row at pos equal the key.
  bool KeyEquals(const StoreIndex& ix, size_t pos, const std::vector<Cell>& key, size_t n, bool partialLast) const;
  void IndexInsert(StoreIndex& ix, size_t pos, Row* r) const;
  void IndexErase(StoreIndex& ix, size_t pos) const;

  // Puts a row into the natural order (at the end, before `before`, or at its
  // own place with keepNat) and into every index.
  void Link(Row* r, Row* before = nullptr, bool keepNat = false);
  // Takes a row out of every order; values are the ones it was linked with.
  void Unlink(Row* r, const std::vector<Cell>& values);
  // Moves a row whose values changed from `before` in the indexes it concerns
  // (`before` is borrowed during the call and left as it was).
  void Reindex(Row* r, std::vector<Cell>& before);
  // True when field f is a key field of an index.
  bool IsIndexField(size_t f) const {
    for (const auto& ix : indexes)
      for (int k : ix->spec.fields)
        if (static_cast<size_t>(k) == f) return true;
    return false;
  }
  // A row other than self whose key in a unique index equals values; nullptr when none.
  Row* UniqueClash(const std::vector<Cell>& values, const Row* self) const;
  StoreIndex* AddIndex(const IndexSpec& spec);
  void SortIndex(StoreIndex& ix) const;
  // Takes back one logged change of a row (a row freed since is skipped).
  void Undo(LogEntry e);
  // Drops every row, index content and log entry.
  void Clear();

 private:
  static std::uint64_t NextSerial();
};

}  // namespace ds
