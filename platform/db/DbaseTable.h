// dBase tables (.DBF, levels 3 and 4), read and written whole: character,
// numeric, logical and date fields, the deleted mark and pack. The file's
// name keeps the letter case it was given (or that the existing file has).
// The production index (.MDX) is not written: a table whose layout names
// index tags gets its .DBF only, and an existing .MDX beside it is removed
// so that no stale index stays.
#pragma once

#include <string>

#include "platform/db/LocalTable.h"

namespace db {

// Reads every row, the deleted ones with their mark in Deleted. Texts keep
// their trailing blanks trimmed; blank numeric, date and logical values are
// null. Raises rtl::EDatabaseError "<file>: <fault>" for a damaged file.
TLocalTable ReadDbaseTable(const std::string& dbfPath);

// Writes the table whole through a temporary file. Refuses a layout the
// format cannot hold and a value that does not fit its field.
void WriteDbaseTable(const std::string& dbfPath, const TLocalTable& table);

// Rewrites the table without its deleted rows; answers how many went.
size_t PackDbaseTable(const std::string& dbfPath);

}  // namespace db
