// An SQLite database reached through SQLite's own C interface, for
// TConnection: statements run and rows stepped straight into records, with
// the field types and values that the SQLite ODBC driver gives for the same
// columns, and parameters stored as that driver stores them, so that files
// written by either road read the same on both. Columns of the exact decimal
// form (SqliteDecimal.h) are the exception: a value an INSERT or UPDATE
// writes to one through a marker is stored rounded to the column's scale,
// as exact text, and every connection has the collation they declare.
//
// Thread safety: one TSqliteDatabase serves one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/Odbc.h"
#include "platform/rtl/DateTime.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// A field type as the SQLite ODBC driver describes a column declared with
// `declType` (any letter case); an empty declared type gives ftString.
ds::TFieldDef SqliteFieldOf(const std::string& name, const std::string& declType);

// A scaled-by-10000 currency as exact decimal text ("-12.3400").
std::string ScaledDecimalText(std::int64_t scaled);
// A timestamp as the SQLite ODBC driver stores one: "2024-01-02 10:20:30.123".
std::string SqliteTimestampText(rtl::TDateTime value);

class TSqliteDatabase {
 public:
  TSqliteDatabase() = default;
  ~TSqliteDatabase();
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Opens `file` (":memory:" for a private in-memory one), created when
  // missing, waiting up to busyMs on a locked database. Raises EOdbcError.
  void Open(const std::string& file, int busyMs);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  // Whether a transaction is open (false after an error rolled it back).
  bool InTransaction() const;

  // Every statement of `sql` run whole, "?" markers taking `params` in order;
  // rows changed by its INSERT, UPDATE and DELETE statements (0 when there
  // are none; -1 when no statement ran). timeoutSec > 0 interrupts a statement that runs longer.
  // A text that is one INSERT, UPDATE, DELETE or REPLACE is prepared once and
  // kept (up to kKeptStatements texts) for the next Execute of the same text;
  // any other statement run here drops what was kept, since it may change a
  // table the kept statements write.
  long long Execute(const std::string& sql, const std::vector<Variant>& params, int timeoutSec);
  static constexpr std::size_t kKeptStatements = 64;
  // Statements prepared since Open: a kept statement run again is not prepared again.
  std::uint64_t PrepareCount() const { return prepares_; }
  // The first statement of `sql` that returns columns, with its records;
  // statements before it are run whole.
  TResultSet Query(const std::string& sql, const std::vector<Variant>& params, int timeoutSec);

 private:
  // Binds `marks` parameters from params[next], advancing next.
  void BindAll(sqlite3_stmt* st, int marks, const std::vector<Variant>& params, size_t& next,
               const std::string& sql);
  void BindAll(sqlite3_stmt* st, const std::vector<int>& scales, const std::vector<Variant>& params, size_t& next,
               const std::string& sql);
  sqlite3_stmt* Prepare(const char*& tail, const char* end, const std::string& sql);
  // A kept statement run again; false when sql is not kept.
  bool ExecuteKept(const std::string& sql, const std::vector<Variant>& params, long long& changed);
  void Keep(const std::string& sql, sqlite3_stmt* st, std::vector<int> scales);
  void DropKept();

  // A statement kept for its text, with the scales of the exact decimal
  // columns its markers write and the schema changes it had seen then.
  struct TKept {
    sqlite3_stmt* St = nullptr;
    std::vector<int> Scales;
    int Reprepares = 0;
    std::uint64_t LastUse = 0;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, TKept> kept_;  // finalized by Close
  std::uint64_t uses_ = 0;
  std::uint64_t prepares_ = 0;
};

}  // namespace db
