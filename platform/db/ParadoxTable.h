// Paradox tables (.DB with its primary index .PX and blob file .MB), read
// and written whole. Levels 3, 4, 5 and 7 are read; a table is written at
// its layout's level (4 when the layout gives 0), raised to the lowest level
// that holds its field types. Rows are written in key order, the .PX and the
// secondary indexes rebuilt, all files replaced together through temporary
// files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/db/LocalTable.h"

namespace db {

// The Paradox type byte of a physical type code (0 when not a Paradox type),
// and back (0 when unknown).
std::uint8_t PdxTypeByte(std::uint16_t type);
std::uint16_t PdxTypeCode(std::uint8_t typeByte);

// The 32-bit key stored in a table's header; 0 when it is not protected.
// Raises rtl::EDatabaseError naming the file when it is no table.
std::uint32_t ParadoxTableKey(const std::string& dbPath);

// Reads the table. A protected table opens when one of `passwords` gives
// its key; else rtl::EDatabaseError naming the file. Texts are converted from
// the header's code page to Windows-1252. The .PX is checked against the
// blocks when present. Raises rtl::EDatabaseError "<file>: <fault>" for a
// damaged header, block chain, index, blob or crypt area.
TLocalTable ReadParadoxTable(const std::string& dbPath, const std::vector<std::string>& passwords = {});

// Only the layout (header) of the table.
TLocalLayout ReadParadoxLayout(const std::string& dbPath);

// The records of a secondary index file (.Xnn, .XGn) as a table whose key
// fields are the index's; its .Ynn/.YGn is checked against it when present.
TLocalTable ReadParadoxSecondaryIndex(const std::string& xPath);

// Writes the table whole (enciphered when `password` is not empty), with its
// secondary indexes (.Xnn/.Ynn, .XGn/.YGn) rebuilt in the layout their files
// carry. Refuses, leaving the files as they were: a layout the format cannot
// hold, two rows with the same key ("Key violation"), a value that does not
// fit its field, and a secondary index this engine cannot rebuild (named in
// the error: a field not in the table, a damaged or enciphered index file).
// Null autoincrement values are numbered on.
void WriteParadoxTable(const std::string& dbPath, const TLocalTable& table, const std::string& password = "");

// The last autoincrement value once the table's null ones are numbered, as
// a write numbers them: on from AutoIncrement or the highest value held, in
// row order, field by field. With `rows` (the table's own or a copy of
// them) the null values there are numbered.
std::int64_t NumberAutoIncrements(const TLocalTable& table, std::vector<TLocalRow>* rows = nullptr);

// Raises the error a write of the row would raise (a value that does not fit
// its field), naming the file.
void CheckParadoxRow(const std::string& dbPath, const TLocalLayout& layout, const TLocalRow& row);

// True when every value of the row fits its field (a row to be written).
bool ParadoxRowFits(const TLocalLayout& layout, const TLocalRow& row);

}  // namespace db
