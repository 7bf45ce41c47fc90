// Records built outside a dataset (a query's result, a file's table), handed
// to a dataset whole with LoadRows or InstallRows below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds {

class RowBuilder;

class TRowBatch {
 public:
  TRowBatch();
  // Records with a value for each of the fields.
  explicit TRowBatch(const std::vector<TFieldDef>& fields);
  ~TRowBatch();
  TRowBatch(TRowBatch&&) noexcept;
  TRowBatch& operator=(TRowBatch&&) noexcept;

  std::size_t Count() const { return rows_.size() + (pending_ ? 1 : 0); }
  bool Empty() const { return Count() == 0; }
  std::size_t FieldCount() const { return types_.size(); }
  void Reserve(std::size_t n);

  // Appends a record whose values are all Unassigned; the setters below fill
  // the last one.
  void Add();
  void SetNull(std::size_t f);
  void SetInt(std::size_t f, std::int64_t v);
  void SetFloat(std::size_t f, double v);
  void SetText(std::size_t f, std::string_view v);
  void Set(std::size_t f, Cell c);

  // A value of record r.
  Cell Get(std::size_t r, std::size_t f) const;

  // The engine's records, taken out (the batch is left empty).
  std::vector<std::unique_ptr<Row>> Take();

 private:
  RowBuilder& Last(std::size_t f);
  // The record being filled goes into rows_.
  void Flush();
  std::vector<TFieldType> types_;
  std::vector<std::unique_ptr<Row>> rows_;
  std::unique_ptr<RowBuilder> cur_;  // the last record's values, built in place
  bool pending_ = false;
};

// TDataSet::LoadRows and InstallRows with the records of a batch (left empty).
void LoadRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows);
void InstallRows(TDataSet& d, const std::vector<TFieldDef>& defs, TRowBatch&& rows);

// Calls fn with the values of every record of d (deleted ones left out), in
// the order they were added.
void ForEachRecord(const TDataSet& d, const std::function<void(const std::vector<Cell>&)>& fn);

}  // namespace ds
