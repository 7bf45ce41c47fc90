#include "platform/dataset/RowBatch.h"

#include "platform/dataset/RecordStore.h"

namespace ds {

TRowBatch::TRowBatch() = default;
TRowBatch::TRowBatch(const std::vector<TFieldDef>& fields) {
  types_.reserve(fields.size());
  for (const auto& f : fields) types_.push_back(f.DataType);
}
TRowBatch::~TRowBatch() = default;
TRowBatch::TRowBatch(TRowBatch&&) noexcept = default;
TRowBatch& TRowBatch::operator=(TRowBatch&&) noexcept = default;

void TRowBatch::Reserve(std::size_t n) { rows_.reserve(n); }

void TRowBatch::Add() {
  Flush();
  cur_.resize(types_.size());
  for (Cell& c : cur_) {
    c.state = Cell::kUnassigned;
    c.i = 0;
    c.s.clear();
  }
  pending_ = true;
}

void TRowBatch::Flush() {
  if (!pending_) return;
  auto row = std::make_unique<Row>();
  row->v.Assign(types_, cur_);
  rows_.push_back(std::move(row));
  pending_ = false;
}

Cell& TRowBatch::Last(std::size_t f) {
  if (!pending_ || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(f) + ")");
  return cur_[f];
}

void TRowBatch::SetNull(std::size_t f) {
  Cell& c = Last(f);
  c.state = Cell::kNull;
  c.i = 0;
  c.s.clear();
}

void TRowBatch::SetInt(std::size_t f, std::int64_t v) {
  Cell& c = Last(f);
  c.state = Cell::kValue;
  c.i = v;
}

void TRowBatch::SetFloat(std::size_t f, double v) {
  Cell& c = Last(f);
  c.state = Cell::kValue;
  c.d = v;
}

void TRowBatch::SetText(std::size_t f, std::string_view v) {
  Cell& c = Last(f);
  c.state = Cell::kValue;
  c.s.assign(v.data(), v.size());
}

void TRowBatch::Set(std::size_t f, Cell c) { Last(f) = std::move(c); }

Cell TRowBatch::Get(std::size_t r, std::size_t f) const {
  if (r >= Count() || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(r) + ")");
  if (r == rows_.size()) return cur_[f];
  Cell c;
  ViewToCell(types_[f], rows_[r]->v[f], c);
  return c;
}

std::vector<std::unique_ptr<Row>> TRowBatch::Take() {
  Flush();
  std::vector<std::unique_ptr<Row>> out = std::move(rows_);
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
    r->v.CopyTo(s.types, values);
    fn(values);
  }
}

}  // namespace ds
