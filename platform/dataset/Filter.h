// Filter expressions of datasets: a fixed grammar parsed into a tree and
// evaluated against a record. Nothing of the text is ever run as code.
//
//   expr    := and { OR and }
//   and     := not { AND not }
//   not     := NOT not | cmp
//   cmp     := sum [ op sum | IS [NOT] NULL | [NOT] LIKE sum | [NOT] IN ( sum {, sum} )
//              | [NOT] BETWEEN sum AND sum ]
//   op      := = | <> | != | < | > | <= | >=
//   sum     := prod { (+|-) prod }
//   prod    := unary { (*|/) unary }
//   unary   := - unary | primary
//   primary := number | 'text' | name | [name] | "name" | NULL | TRUE | FALSE
//            | UPPER(expr) | LOWER(expr) | TRIM(expr) | ( expr )
//
// A text compared with or subtracted from a date field is read as a date,
// so '2026-01-10' - Fecha > 2 counts days.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace ds {

class EFilterError : public rtl::EDatabaseError {
 public:
  using rtl::EDatabaseError::EDatabaseError;
};

// A value met while a filter is evaluated.
struct FilterValue {
  enum Kind { kNull, kNumber, kText, kDate, kBool };
  Kind kind = kNull;
  double num = 0;    // kNumber, kDate (day number), kBool (0/1)
  std::string text;  // kText
  static FilterValue Null() { return {}; }
  static FilterValue Number(double v) { return {kNumber, v, {}}; }
  static FilterValue Date(double v) { return {kDate, v, {}}; }
  static FilterValue Bool(bool v) { return {kBool, v ? 1.0 : 0.0, {}}; }
  static FilterValue Text(std::string v) { return {kText, 0, std::move(v)}; }
};

// How a filter reaches the fields of the dataset it filters.
struct FilterBinding {
  // Field position by name (any letter case), -1 when there is none.
  std::function<int(const std::string&)> fieldIndex;
  // True when the field holds dates or times (texts compared with it are dates).
  std::function<bool(int)> isDateField;
  // Reads a date from a text; false when the text is no date.
  std::function<bool(const std::string&, double&)> textToDate;
};

struct FilterNode;

class TFilterExpr {
 public:
  // Parses text; raises EFilterError naming the position of a fault.
  TFilterExpr(const std::string& text, const FilterBinding& binding, bool caseInsensitive,
              bool noPartialCompare);
  ~TFilterExpr();
  TFilterExpr(const TFilterExpr&) = delete;
  TFilterExpr& operator=(const TFilterExpr&) = delete;

  // True when the record whose field values `get` answers passes the filter.
  // A comparison with Null is false (NOT of it too); IS NULL tests for Null.
  bool Matches(const std::function<FilterValue(int)>& get) const;
  // The fields the expression reads.
  const std::vector<int>& Fields() const { return fields_; }

 private:
  std::unique_ptr<FilterNode> root_;
  std::vector<int> fields_;
  bool caseInsensitive_;
  bool noPartialCompare_;
  std::function<bool(const std::string&, double&)> textToDate_;
  friend struct FilterEval;
};

// A condition of the filter grammar written back as SQL: every literal but
// NULL becomes a "?" marker whose value is in Values, in marker order.
struct TSqlCondition {
  std::string Text;
  std::vector<rtl::Variant> Values;
};

// Parses Text with the filter grammar and writes it as SQL. Every column name
// goes to CheckName first, which raises for a name it refuses. Raises
// EFilterError for text outside the grammar (";", comments and sub-queries
// among it). Whole numbers are bound as 64-bit integers, others as doubles,
// texts as texts, TRUE and FALSE as Booleans.
TSqlCondition FilterToSql(const std::string& Text, const std::function<void(const std::string& Name)>& CheckName);

}  // namespace ds
