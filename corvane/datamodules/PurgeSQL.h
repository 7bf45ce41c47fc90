// The purge statements of the SQL Server modules, and the catalog reads they
// need on either engine behind the ODBC connection: SQL Server's T-SQL, or
// the embedded SQLite default, whose vorten_owner file is read through its
// own catalog (sqlite_master, table_info).
#pragma once

#include <string>
#include <vector>

#include "platform/db/Odbc.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

namespace corvane {

// The schema of every purged table.
inline constexpr char kPurgeSchema[] = "vorten_owner";
// ColumnTypeName's answer when the column is not found.
inline constexpr char kNoColumnType[] = "NULO";

// T-SQL texts; the names must have been checked as identifiers.
std::string SqlServerTableExistsSQL(const std::string& Table);
std::string SqlServerColumnTypeSQL(const std::string& Table, const std::string& Column);
std::string SqlServerKeyColumnsSQL(const std::string& Table);
// The statements of a purge and of its backup, one line per item. Where is
// the purge's WHERE text ("" for none).
std::string PurgeDeleteSQL(const std::string& Table, const std::string& Where);
std::vector<std::string> BackupDeleteLines(const std::string& BackupDb, const std::string& BackupTable,
                                           const std::string& SourceTable, const std::vector<std::string>& Keys,
                                           const std::string& Where);
std::vector<std::string> BackupInsertLines(const std::string& BackupDb, const std::string& BackupTable,
                                           const std::string& SourceTable, const std::string& Where);

// Whether the connection reaches SQLite.
bool IsSQLiteConnection(db::TConnection& Connection);
// Whether vorten_owner holds the table.
bool PurgeTableExists(db::TConnection& Connection, const std::string& Table);
// The column's type name ("datetime", "decimal", "varchar", ...), kNoColumnType
// when the column is not found.
std::string PurgeColumnTypeName(db::TConnection& Connection, const std::string& Table, const std::string& Column);
// The primary-key columns of the table, in the catalog's order.
std::vector<std::string> PurgeKeyColumns(db::TConnection& Connection, const std::string& Table);

// The value of :Fecha for a column of TypeName: the keep date as a date-time
// for "datetime", the integer written "yymmdd" for "decimal"; false (no
// value) for any other type.
bool PurgeDateValue(const std::string& TypeName, rtl::TDateTime KeepDate, rtl::Variant& Value);

}  // namespace corvane
