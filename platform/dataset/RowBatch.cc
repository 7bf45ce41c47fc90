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
  rows_.push_back(std::make_unique<Row>());
  rows_.back()->v.resize(types_.size());
}

Cell& TRowBatch::Last(std::size_t f) {
  if (rows_.empty() || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(f) + ")");
  return rows_.back()->v[f];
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
  if (r >= rows_.size() || f >= types_.size()) throw rtl::EListError("List index out of bounds (" + std::to_string(r) + ")");
  return rows_[r]->v[f];
}

std::vector<std::unique_ptr<Row>> TRowBatch::Take() {
  std::vector<std::unique_ptr<Row>> out = std::move(rows_);
  rows_.clear();
  return out;
}

void LoadRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows) { d.LoadRows(defs, rows.Take()); }

void InstallRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows) {
  d.InstallRows(defs, rows.Take());
}

void ForEachRecord(const TDataSet& d, const std::function<void(const std::vector<Cell>&)>& fn) {
  for (const Row* r : d.Store().natural) fn(r->v);
}

}  // namespace ds
