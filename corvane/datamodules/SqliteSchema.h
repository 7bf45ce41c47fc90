// The carried schema in SQLite's dialect, for the embedded default: the
// database file is attached as vorten_owner, and a rebuild creates every
// carried table, key and index that is missing, dropping and altering
// nothing. A table of which no column is known is left out.
#pragma once

#include <string>
#include <vector>

#include "corvane/deploy/CarriedSchema.h"

namespace corvane {

// The column's type as SQLite and its ODBC driver read it back: SQL Server
// names the driver knows are kept ("varchar(15)", "int", "datetime"); the
// rest map to one it knows (image -> blob, uniqueidentifier -> varchar(36),
// ...). DECIMAL, money and smallmoney take the exact decimal form
// (db::ExactDecimalType: "decimal text(19,4)"), which CREATE TABLE declares
// with its collation; a file made before keeps the columns it has.
std::string SqliteColumnType(const deploy::TCarriedColumn& Column);

// CREATE TABLE vorten_owner."T" (...) with NOT NULL, defaults the dialect
// accepts and the primary key "pk_T"; then one CREATE [UNIQUE] INDEX IF NOT
// EXISTS per carried index (named T_<index>, index names being per schema
// in SQLite) but one on the primary key's columns, which the key's own index
// is. Empty for a table without known columns.
std::vector<std::string> SqliteCreateTable(const deploy::TCarriedTable& Table);
std::vector<std::string> SqliteCreateIndexes(const deploy::TCarriedTable& Table);

// The carried tables of which no column is known.
std::vector<std::string> SqliteTablesLeftOut();

class TSqliteRebuild {
 public:
  // Opens the OLE DB string (Provider "SQLite": the Data Source file,
  // created when missing, attached as vorten_owner) and creates what is
  // missing. Raises db::EOdbcError.
  void Run(const std::string& OleDbConnString);
  // Log lines of what was created, one per table.
  std::vector<std::string> Created;
};

}  // namespace corvane
