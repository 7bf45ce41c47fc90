// The reference read of the benchmarks that compare with SQLite: a SELECT
// stepped through with SQLite's C interface, every column of every row read.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

// A new SQLite file (an old one removed) with `schema` run and a transaction
// begun for the rows; the caller commits and closes it.
inline sqlite3* NewFile(const std::string& file, const std::string& schema) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, (schema + ";begin").c_str(), nullptr, nullptr, nullptr);
  return db;
}

// A checksum of the values; rows, when given, counts the rows.
inline std::int64_t StepEveryColumn(sqlite3* db, const char* sql, int* rows = nullptr) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  const int cols = sqlite3_column_count(st);
  std::int64_t sum = 0;
  int n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    ++n;
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: sum += sqlite3_column_int64(st, c); break;
        case SQLITE_FLOAT: sum += static_cast<std::int64_t>(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT: sum += sqlite3_column_bytes(st, c) + *sqlite3_column_text(st, c); break;
        default: break;
      }
    }
  }
  sqlite3_finalize(st);
  if (rows) *rows = n;
  return sum;
}

}  // namespace bench
