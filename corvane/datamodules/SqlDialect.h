// The SQL dialects the SQL Server modules speak: SQL Server's T-SQL, and
// SQLite's for the embedded default. The statement builders write every
// statement once and ask here only for the pieces the two dialects spell
// differently.
#pragma once

#include <string>

namespace corvane {

enum class TSqlDialect { SqlServer, SQLite };

// The tail that keeps Count rows after skipping Offset (both SQL
// expressions, parameters allowed), written after the ORDER BY:
//   SQL Server " OFFSET <Offset> ROWS FETCH NEXT <Count> ROWS ONLY"
//   SQLite     " LIMIT <Count> OFFSET <Offset>"
std::string PageClause(TSqlDialect Dialect, const std::string& Offset, const std::string& Count);

// A select of no rows with the columns of Rest ("* from t order by k"):
//   SQL Server "select top 0 <Rest>", SQLite "select <Rest> LIMIT 0".
std::string SelectNoRows(TSqlDialect Dialect, const std::string& Rest);

// Updates the rows of Table that match Where with Set, or inserts Values
// into Columns when none matches (Columns and Values are lists separated by
// ",", without parentheses).
//   SQL Server: one statement, "if exists (...) update ... else insert ...".
//   SQLite: the update, then an insert that adds the row only when the
//   update changed none (changes() = 0); the caller runs the two in one
//   transaction on one connection. The rows changed are the sum of both.
std::string UpdateElseInsert(TSqlDialect Dialect, const std::string& Table, const std::string& Where,
                             const std::string& Set, const std::string& Columns, const std::string& Values);

}  // namespace corvane
