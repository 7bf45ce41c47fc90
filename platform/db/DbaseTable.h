// dBase tables (.DBF, levels 3 and 4), read and written whole: character,
// numeric, float, logical and date fields, the deleted mark and pack. Text
// is held in Windows-1252 and kept on disk in the code page of the table's
// language driver (437, 850 or 1252; see docs/formats/dbase.md). The file's
// name keeps the letter case it was given (or that the existing file has).
// The production index (.MDX, DbaseIndex.h) is rebuilt with every write
// from the layout's tags; a table without tags loses a stale .MDX.
#pragma once

#include <string>

#include "platform/db/LocalTable.h"

namespace db {

// Reads every row, the deleted ones with their mark in Deleted. The level is
// 4 when the file names a language driver (written for levels 0 and 4), else 3. Texts keep
// their trailing blanks trimmed; blank numeric, date and logical values are
// null. The layout's indexes are the tags of the .MDX the header points to
// (none when that file is missing); its LanguageDriver is the header's.
// Raises rtl::EDatabaseError "<file>: <fault>" for a damaged file, a
// language driver not known and bytes past the last whole record.
TLocalTable ReadDbaseTable(const std::string& dbfPath);

// Writes the table whole through a temporary file, with the layout's
// language driver (0x57 when not given, 0 for level 3). Refuses a layout
// the format cannot hold and a value that does not fit its field.
void WriteDbaseTable(const std::string& dbfPath, const TLocalTable& table);

// Rewrites the table without its deleted rows; answers how many went.
size_t PackDbaseTable(const std::string& dbfPath);

// Raises the error a write of the row would raise (a value that does not fit).
void CheckDbaseRow(const std::string& dbfPath, const TLocalLayout& layout, const TLocalRow& row);

// True when every value of the row fits its field (a row to be written).
bool DbaseRowFits(const TLocalLayout& layout, const TLocalRow& row);

}  // namespace db
