// SQL over local tables: each Paradox (.DB) or dBase (.DBF) file a statement
// names becomes a SQLite virtual table, so statements run in SQLite's
// dialect. Table names are found in the alias folder in any letter case,
// written bare ("Ordenes"), with their extension (detotc3.db, "swoper.dbf")
// or with an alias prefix ("BACKUP\swoper.dbf"). Changes are written back
// whole (ParadoxTable.h, DbaseTable.h) when their transaction commits: each
// statement on its own, or the statements of a transaction together.
//
// Values as SQL sees them: integers (short, long, autoincrement, logical
// 0/1), reals (number, money, BCD, dBase numeric), texts (alpha, memo,
// dBase character, in the tables' 8-bit code page), blobs (binary, OLE,
// graphic, bytes), and dates as 'YYYY-MM-DD' texts, times as 'HH:MM:SS',
// timestamps as 'YYYY-MM-DD HH:MM:SS', so that a bound date compares.
//
// Thread safety: one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Variant.h"

namespace db {

struct TLocalSqlColumn {
  std::string Name;
  std::string DeclaredType;  // the table's column type; "" for an expression
};

struct TLocalSqlResult {
  std::vector<TLocalSqlColumn> Columns;
  std::vector<std::vector<rtl::Variant>> Rows;  // Null, Int64, Double, String or bytes
};

using TLocalSqlParams = std::vector<std::pair<std::string, rtl::Variant>>;

class TLocalSql {
 public:
  // `folder`: the default alias's folder; `passwords`: those of protected tables.
  explicit TLocalSql(std::string folder, std::vector<std::string> passwords = {});
  ~TLocalSql();
  TLocalSql(const TLocalSql&) = delete;
  TLocalSql& operator=(const TLocalSql&) = delete;

  // Another alias a statement may name as prefix ("BACKUP\").
  void SetAlias(const std::string& alias, const std::string& folder);

  // Runs a statement; ":name" parameters are bound by name (a date variant
  // as 'YYYY-MM-DD', with the time when it has one). Answers the rows it
  // changed. Raises rtl::EDatabaseError with SQLite's message.
  long long Execute(const std::string& sql, const TLocalSqlParams& params = {});
  TLocalSqlResult Query(const std::string& sql, const TLocalSqlParams& params = {});

  // A transaction: the statements until Commit change the tables in memory
  // only; Commit writes each changed table once (a failed write takes the
  // transaction back and raises). Inside it a statement that fails takes
  // back its own changes and raises; the others stand. Rollback drops them.
  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // The statement with every table name replaced by its virtual table
  // (created on the way). Exposed for tests.
  std::string Translate(const std::string& sql);

 private:
  static bool IsTableWord(const std::string& word);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace db
