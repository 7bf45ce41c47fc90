/*
 * Collects records for a dataset one at a time. Add flushes the record under construction into
 * rows_ as a carved Row and restarts the shared RowBuilder with the field types. The setters then
 * write into that builder until the next Add or Take. Count and Get treat the unflushed record as
 * the last one and read it from the builder. Take flushes and moves every record out, and LoadRows
 * and InstallRows hand them to the dataset.
 */
#include "platform/dataset/RowBatch.h"

#include "platform/dataset/RecordStore.h"

#include <cstring>

namespace ds {

TRowBatch::TRowBatch() : cur_(std::make_unique<RowBuilder>()) {}
TRowBatch::TRowBatch(const std::vector<TFieldDef>& fields) : cur_(std::make_unique<RowBuilder>()) {
  types_.reserve(fields.size());
  for (const auto& f : fields) types_.push_back(f.DataType);
}
TRowBatch::~TRowBatch() = default;
// Clearing pending_ keeps the moved-from batch from flushing through its now null builder.
TRowBatch::TRowBatch(TRowBatch&& o) noexcept
    : types_(std::move(o.types_)), rows_(std::move(o.rows_)), cur_(std::move(o.cur_)), pending_(o.pending_) {
  o.pending_ = false;
}
TRowBatch& TRowBatch::operator=(TRowBatch&& o) noexcept {
  types_ = std::move(o.types_);
  rows_ = std::move(o.rows_);
  cur_ = std::move(o.cur_);
  pending_ = o.pending_;
  o.pending_ = false;
  return *this;
}

void TRowBatch::Reserve(std::size_t n) { rows_.reserve(n); }

void TRowBatch::Add() {
  Flush();
  // A moved-from batch has no builder, so one is made again here.
  if (!cur_) cur_ = std::make_unique<RowBuilder>();
  cur_->Start(types_);
  pending_ = true;
}

void TRowBatch::Flush() {
  if (!pending_) return;
  auto row = Row::NewCarved();
  cur_->Finish(row->v);
  rows_.push_back(std::move(row));
  pending_ = false;
}

RowBuilder& TRowBatch::Last(std::size_t f) {
  // Setters need a record started by Add, so before the first Add, or after Take, any setter
  // throws.
  if (!pending_ || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(f) + ")");
  return *cur_;
}

void TRowBatch::SetNull(std::size_t f) { Last(f).SetNull(f); }
void TRowBatch::SetInt(std::size_t f, std::int64_t v) { Last(f).SetNumber(f, v); }

void TRowBatch::SetFloat(std::size_t f, double v) {
  std::int64_t bits;
  // The double is stored as its raw bit pattern in the number slot, copied with memcpy so no
  // numeric conversion happens.
  std::memcpy(&bits, &v, sizeof bits);
  Last(f).SetNumber(f, bits);
}

void TRowBatch::SetText(std::size_t f, std::string_view v) { Last(f).SetText(f, v); }

void TRowBatch::Set(std::size_t f, Cell c) { Last(f).Set(f, c); }

Cell TRowBatch::Get(std::size_t r, std::size_t f) const {
  if (r >= Count() || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(r) + ")");
  Cell c;
  // Index rows_.size() is the pending record, still held by the builder.
  ViewToCell(types_[f], r == rows_.size() ? (*cur_)[f] : rows_[r]->v[f], c);
  return c;
}

std::vector<std::unique_ptr<Row>> TRowBatch::Take() {
  Flush();
  std::vector<std::unique_ptr<Row>> out = std::move(rows_);
  // Cleared explicitly so the batch is empty whatever state the move leaves rows_ in.
  rows_.clear();
  return out;
}

void LoadRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows) { d.LoadRows(defs, rows.Take()); }

void InstallRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows) {
  d.InstallRows(defs, rows.Take());
}

void ForEachRecord(const TDataSet& d, const std::function<void(const std::vector<Cell>&)>& fn) {
  const TRecordStore& s = d.Store();
  std::vector<Cell> values;
  for (const Row* r : s.natural) {
    // One values vector is reused for every record, so fn must copy what it wants to keep.
    r->v.CopyTo(s.types, values);
    fn(values);
  }
}

}  // namespace ds
