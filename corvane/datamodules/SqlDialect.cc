/*
 * Builds the few SQL fragments the two dialects spell differently. Each builder tests only for
 * SQLite and otherwise returns the T-SQL form, so any other dialect value gets SQL Server text.
 * Offset, Count, Where, Set and Values are pasted in as given.
 */
#include "corvane/datamodules/SqlDialect.h"

namespace corvane {

std::string PageClause(TSqlDialect Dialect, const std::string& Offset, const std::string& Count) {
  if (Dialect == TSqlDialect::SQLite) return " LIMIT " + Count + " OFFSET " + Offset;
  return " OFFSET " + Offset + " ROWS FETCH NEXT " + Count + " ROWS ONLY";
}

std::string SelectNoRows(TSqlDialect Dialect, const std::string& Rest) {
  if (Dialect == TSqlDialect::SQLite) return "select " + Rest + " LIMIT 0";
  return "select top 0 " + Rest;
}

std::string UpdateElseInsert(TSqlDialect Dialect, const std::string& Table, const std::string& Where,
                             const std::string& Set, const std::string& Columns, const std::string& Values) {
  // SQLite has no if/else here, so the insert takes its row from a select without FROM, filtered
  // by changes(). Values therefore goes in bare, while the T-SQL branch wraps it in parentheses.
  if (Dialect == TSqlDialect::SQLite)
    return "update " + Table + " set " + Set + " where " + Where + "; insert into " + Table + " (" + Columns + ")" +
           " select " + Values + " where changes() = 0";
  return "if exists (select '1' from " + Table + " where " + Where + ")" + " update " + Table + " set " + Set +
         " where " + Where + " else " + " insert into " + Table + " (" + Columns + ")" + " values " + "(" + Values +
         ") ";
}

}  // namespace corvane
