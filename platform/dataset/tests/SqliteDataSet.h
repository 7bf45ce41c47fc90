// A dataset whose provider-support hooks run on a real SQLite database, for tests.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

namespace ds::testing {

// Owns one SQLite connection and closes it in the destructor; copying is deleted so two objects
// can never close the same handle.
class SqliteDb {
 public:
  SqliteDb() {
    // ":memory:" gives each SqliteDb its own empty database that is gone once the handle closes,
    // so every test starts with no tables.
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) throw EDatabaseError("sqlite open failed");
  }
  ~SqliteDb() { sqlite3_close(db_); }
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  sqlite3* Handle() const { return db_; }

  void Exec(const std::string& sql) {
    char* err = nullptr;
    // On failure SQLite hands back a message it allocated; it is copied before sqlite3_free
    // releases it, and "?" is used when no message was given.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string m = err ? err : "?";
      sqlite3_free(err);
      throw EDatabaseError(m);
    }
  }
  // Runs a statement with parameters; answers the rows it changed.
  int Run(const std::string& sql, const std::vector<Variant>& params) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw EDatabaseError(std::string(sqlite3_errmsg(db_)) + " in " + sql);
    // SQLite numbers parameters from 1, so params[0] binds to the first marker.
    for (size_t k = 0; k < params.size(); ++k) Bind(st, static_cast<int>(k + 1), params[k]);
    // A single step runs the statement; SQLITE_ROW is accepted as well as SQLITE_DONE, so a
    // statement that yields rows does not raise.
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw EDatabaseError(sqlite3_errmsg(db_));
    return sqlite3_changes(db_);
  }
  // Every row of a query as "a|b|c" texts (NULL as "<null>").
  std::vector<std::string> Rows(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw EDatabaseError(sqlite3_errmsg(db_));
    std::vector<std::string> out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) line += "|";
        const unsigned char* t = sqlite3_column_text(st, c);
        // A NULL column has no text, so a row (1, NULL, 'x') comes out as "1|<null>|x".
        line += t ? reinterpret_cast<const char*>(t) : "<null>";
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    return out;
  }
  static void Bind(sqlite3_stmt* st, int i, const Variant& v) {
    // Empty and Null both bind SQL NULL; text is bound with SQLITE_TRANSIENT, so SQLite keeps its
    // own copy. Floats bind as double, and any other kind goes through AsInt64.
    if (v.IsEmpty() || v.IsNull()) sqlite3_bind_null(st, i);
    else if (v.IsString()) sqlite3_bind_text(st, i, v.AsString().c_str(), -1, SQLITE_TRANSIENT);
    else if (v.IsFloat()) sqlite3_bind_double(st, i, v.AsDouble());
    else sqlite3_bind_int64(st, i, v.AsInt64());
  }

 private:
  sqlite3* db_ = nullptr;
};

// Hooks of a table in the database; the records come from the test.
class SqliteTableDataSet : public TDataSet {
 public:
  SqliteTableDataSet(SqliteDb& db, const std::string& table) : db_(db) { TableName = table; }
  int PSExecuteStatement(const std::string& sql, const std::vector<Variant>& params) override {
    // The statement is recorded before it runs, so a test sees the SQL even when the run throws.
    statements.push_back(sql);
    return db_.Run(sql, params);
  }
  void PSStartTransaction() override {
    db_.Exec("BEGIN");
    // The flag is set only after BEGIN succeeds; a failed BEGIN leaves it as it was.
    inTransaction_ = true;
  }
  void PSEndTransaction(bool commit) override {
    db_.Exec(commit ? "COMMIT" : "ROLLBACK");
    inTransaction_ = false;
  }
  bool PSInTransaction() override { return inTransaction_; }
  // Identifiers are quoted with double quotes, which SQLite accepts.
  std::string PSGetQuoteChar() override { return "\""; }
  std::vector<std::string> statements;

 private:
  SqliteDb& db_;
  bool inTransaction_ = false;
};

}  // namespace ds::testing
