// Names and values that configured text may put into the modules'
// statements: names must be plain identifiers and values SQL literals, which
// are then bound as parameters, so no configured text changes what a
// statement does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Variant.h"

namespace corvane {

// [A-Za-z_][A-Za-z0-9_]*
bool IsIdentifier(std::string_view Text);
// An identifier, or two joined by "." (schema.table).
bool IsQualifiedName(std::string_view Text);
// A local table's name: an identifier, optionally with ".db" or ".dbf" (any case).
bool IsLocalTableName(std::string_view Text);

// The columns and bound values of one configured row.
struct TInsertValues {
  std::vector<std::string> Fields;
  std::vector<rtl::Variant> Values;
};

// Parses a comma-separated list of column names and one of SQL literals:
//   'text' or N'text' (a quote doubled inside), a number (-12, 3.5, 1e3),
//   NULL, and dates {d 'yyyy-mm-dd'}, {ts 'yyyy-mm-dd hh:mm:ss[.fff]'},
//   {t 'hh:mm:ss'}.
// Blanks around items are ignored. Raises EDataModuleError naming the item
// for a column that is no identifier, a value that is no literal, an empty
// list or lists of different lengths.
TInsertValues ParseInsertLists(const std::string& Fields, const std::string& Values);

}  // namespace corvane
