// The production index of a dBase table (.MDX): its tag list read, and
// character expression tags ("+" of character fields, DTOS of a date)
// written whole beside the table. See docs/formats/dbase.md.
#pragma once

#include <string>
#include <vector>

#include "platform/db/LocalTable.h"

namespace db {

// Refuses tags the writer cannot build: raises rtl::EDatabaseError
// "<file>: index <tag>: <fault>".
void CheckDbaseIndexes(const std::string& file, const TLocalLayout& layout);

// The bytes of the .MDX of `table` (checked by CheckDbaseIndexes; field
// widths as written). `tableName` is the table's file name without folder.
std::string BuildDbaseMdx(const std::string& mdxPath, const std::string& tableName, const TLocalTable& table);

// The tags of an .MDX as index descriptions: a tag over one field names it
// in KeyFields, any other carries its expression (lixExpression). Every page
// the tags use is checked against the file's size, and the leaves against a
// table of `numRecords` records. Raises rtl::EDatabaseError "<mdx>: <fault>".
std::vector<TLocalIndex> ReadDbaseMdx(const std::string& mdxPath, const TLocalLayout& layout, size_t numRecords);

}  // namespace db
