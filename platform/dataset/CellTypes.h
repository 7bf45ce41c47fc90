// The values a dataset's records hold: field types, one stored value (a
// cell) and its conversions, the record states of the change log. Below
// both the dataset and its record store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dataset/HugeMemory.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace ds {

using rtl::Variant;

// Errors of datasets and fields.
using EDatabaseError = rtl::EDatabaseError;

enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftFixedChar = 18,
  ftWideString = 24,
  ftLargeint = 25,
};

// True for the types whose values are held as text or bytes.
constexpr bool IsTextType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftMemo;
}
constexpr bool IsBytesType(TFieldType t) { return t == ftBytes || t == ftVarBytes || t == ftBlob; }
constexpr bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}
constexpr bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }
// True for a known type code.
constexpr bool IsValidFieldType(int c) {
  return (c >= ftString && c <= ftMemo) || c == ftFixedChar || c == ftWideString || c == ftLargeint;
}

// A record's state in the change log, and the kind of a change.
enum TUpdateStatus : std::uint8_t { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };
enum TUpdateKind : std::uint8_t { ukModify = 0, ukInsert = 1, ukDelete = 2 };

class TDataSet;
class TField;
struct TRecordStore;
struct Row;
struct StoreIndex;
class OrderRef;
struct IndexSpec;
// Rows in an order (an index's, or the natural one).
using RowOrder = std::vector<Row*, HugeAllocator<Row*>>;

// One stored value: Unassigned, Null or a value of the field's type.
// Integers, Booleans and currency (scaled by 10000) use i; floats and dates d;
// texts and bytes s.
struct Cell {
  enum State : std::uint8_t { kUnassigned = 0, kNull = 1, kValue = 2 };
  State state = kUnassigned;
  union {
    std::int64_t i;
    double d;
  };
  std::string s;
  Cell() : i(0) {}
  bool HasValue() const { return state == kValue; }
};

// A value as a record holds it, or a view of a Cell: the state, the number
// and, for texts and bytes, the characters where they are kept.
struct CellView {
  Cell::State state = Cell::kUnassigned;
  union {
    std::int64_t i;
    double d;
  };
  std::string_view s;
  CellView() : i(0) {}
  CellView(const Cell& c) : state(c.state), i(c.i), s(c.s) {}  // NOLINT: a cell reads as its view
  bool HasValue() const { return state == Cell::kValue; }
};

// How a type's values are held in a cell: i, d or s.
enum class CellRepr : std::uint8_t { Int, Dbl, Str };
constexpr CellRepr ReprOf(TFieldType t) {
  if (IsTextType(t) || IsBytesType(t)) return CellRepr::Str;
  if (t == ftFloat || IsDateType(t)) return CellRepr::Dbl;
  return CellRepr::Int;
}

// Same state and value (Unassigned and Null are different from each other).
bool SameView(TFieldType t, CellView a, CellView b);
inline bool SameCell(TFieldType t, const Cell& a, const Cell& b) { return SameView(t, a, b); }
// Orders two values of the type: Null and Unassigned first.
int CompareCells(TFieldType t, const Cell& a, const Cell& b, bool caseInsensitive);
// The same for views.
int CompareViews(TFieldType t, CellView a, CellView b, bool caseInsensitive);
// A view's value as a cell of the type (the storage `to` has reused).
void ViewToCell(TFieldType t, CellView from, Cell& to);
Variant ViewToVariant(TFieldType t, CellView c);
// Converts between a stored value and a variant of the field's type;
// raises EDatabaseError / rtl::EConvertError when the value does not fit.
Variant CellToVariant(TFieldType t, const Cell& c);
Cell VariantToCell(TFieldType t, const Variant& v, const std::string& fieldName);
// The same into a cell, reusing the storage it has.
void VariantIntoCell(TFieldType t, const Variant& v, const std::string& fieldName, Cell& c);

}  // namespace ds
