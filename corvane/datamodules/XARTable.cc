#include "corvane/datamodules/XARTable.h"

namespace corvane {

void TXARTable::PSStartTransaction() {
  if (!NoTransactions()) db::TTable::PSStartTransaction();
}

void TXARTable::PSEndTransaction(bool commit) {
  if (!NoTransactions()) db::TTable::PSEndTransaction(commit);
}

bool TXARTable::PSInTransaction() { return NoTransactions() || db::TTable::PSInTransaction(); }

void TXARTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) commandText_ = text;
}

db::TDatabase* TXARTable::OwnDatabase() const {
  if (Database) return Database;
  return SessionDatabase ? SessionDatabase(DatabaseName) : nullptr;
}

void TXARTable::Changed(long long rows) {
  if (rows > 0 && Active()) Close();
}

int TXARTable::ExecuteCommand() {
  if (BeforeExecuteCommand) BeforeExecuteCommand(this, commandText_);
  int rows = 0;
  if (db::TDatabase* database = OwnDatabase()) {
    db::TQuery q(nullptr);
    q.Database = database;
    q.SQL.SetText(commandText_);
    rows = static_cast<int>(q.ExecSQL());
    Changed(rows);
  }
  if (AfterExecuteCommand) AfterExecuteCommand(this, commandText_);
  return rows;
}

void TXARTable::PSExecute() { ExecuteCommand(); }

namespace {

// The statement with its "?" markers (outside quoted texts and names) named
// :p1, :p2 ... and the values under those names.
std::string NameMarkers(const std::string& sql, const std::vector<rtl::Variant>& params, db::TLocalSqlParams& named) {
  std::string out;
  char quote = 0;
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '?') {
      if (named.size() >= params.size()) throw rtl::EDatabaseError("More parameter markers than values in: " + sql);
      const std::string name = "p" + std::to_string(named.size() + 1);
      named.emplace_back(name, params[named.size()]);
      out += ":" + name;
      continue;
    }
    out += c;
  }
  if (named.size() != params.size()) throw rtl::EDatabaseError("More values than parameter markers in: " + sql);
  return out;
}

}  // namespace

int TXARTable::PSExecuteStatement(const std::string& sql, const std::vector<rtl::Variant>& params) {
  db::TDatabase* database = OwnDatabase();
  if (!database) throw rtl::EDatabaseError("Dataset " + Name() + " has no database");
  const std::string folder = database->Folder();
  const std::vector<std::string> passwords =
      database->Session ? database->Session->Passwords() : std::vector<std::string>{};
  if (!sql_ || folder != sqlFolder_ || passwords != sqlPasswords_) {
    sql_ = std::make_unique<db::TLocalSql>(folder, passwords);
    sqlFolder_ = folder;
    sqlPasswords_ = passwords;
  }
  db::TLocalSqlParams named;
  const std::string text = NameMarkers(sql, params, named);
  const long long rows = sql_->Execute(text, named);
  Changed(rows);
  return static_cast<int>(rows);
}

}  // namespace corvane
