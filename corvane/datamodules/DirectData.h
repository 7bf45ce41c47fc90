// The direct data operations of the ADO module: reads, deletes and writes
// asked for by clients, and the bulk load of client accounts. Client text
// never changes what a statement does: the table must be one of the carried
// schema's tables, field and order lists plain identifiers (ASC or DESC in
// an order), a condition one of the filter grammar, written back with its
// literals bound; anything else raises EDataModuleError before a statement
// is sent.
#pragma once

#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/datamodules/SqlDialect.h"
#include "platform/dataset/Params.h"
#include "platform/rtl/Variant.h"

namespace corvane {

// A statement and the values of its "?" markers, in order.
struct TDirectStatement {
  std::string Text;
  std::vector<rtl::Variant> Values;
};

// The table as statements name it: "[vorten_owner]." + Table for a table of
// the carried schema written alone, or after "[vorten_owner]." or
// "vorten_owner." (any case), which is then kept as written. Raises
// EDataModuleError for any other name.
std::string CheckedTableName(const std::string& Table);
// Raises EDataModuleError unless Fields is empty, "*" or identifiers
// separated by ",".
void CheckFieldList(const std::string& Fields);
// Raises EDataModuleError unless Order is empty or items separated by ",",
// each an identifier optionally followed by ASC or DESC.
void CheckOrder(const std::string& Order);
// A condition rewritten with its literals bound; an empty one stays empty.
// Raises EDataModuleError for a text outside the grammar or a column name
// that is no identifier.
TDirectStatement ConditionStatement(const std::string& Condition);
// Raises EDataModuleError as ConditionStatement does; for texts that, once
// accepted, run as written (a purge rule's extra expression).
void CheckCondition(const std::string& Condition);

// GET_DATA's statement. A page is asked for when PageNumber and RowsPerPage
// are both above 0.
TDirectStatement GetDataStatement(const std::string& Table, const std::string& Fields, int RowsPerPage,
                                  int PageNumber, const std::string& Order, const std::string& Condition,
                                  TSqlDialect Dialect = TSqlDialect::SqlServer);
// DELETE_DATA's statement; an empty condition is refused.
TDirectStatement DeleteDataStatement(const std::string& Table, const std::string& Condition);
// UPDATE_DATA's statement with ":name" markers (update when the key exists,
// else insert; see UpdateElseInsert); parameter names must be identifiers.
std::string UpdateDataStatement(const std::string& Table, const ds::TParams& Keys, const ds::TParams& Values,
                                TSqlDialect Dialect = TSqlDialect::SqlServer);

// The channels of the direct operations' error lines: the file too, since
// the client's answer (0, or nothing) does not say what failed.
inline constexpr int kDirectDataErrorMask = kMask29;

// Booleans in the bulk load's trace lines.
inline const char* TraceBool(bool B) { return B ? "-1" : "0"; }

}  // namespace corvane
