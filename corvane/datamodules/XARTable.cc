#include "corvane/datamodules/XARTable.h"

#include <cctype>
#include <cmath>
#include <fstream>
#include <utility>

#include "platform/db/ParadoxTable.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

void TXARTable::PSStartTransaction() {
  if (!NoTransactions()) {
    db::TTable::PSStartTransaction();
    return;
  }
  batch_ = true;
}

void TXARTable::PSEndTransaction(bool commit) {
  if (!NoTransactions()) {
    db::TTable::PSEndTransaction(commit);
    return;
  }
  // nothing applied is taken back: the batch is written whatever the outcome
  batch_ = false;
  if (!sql_ || !sql_->InTransaction()) return;
  const long long rows = std::exchange(batchRows_, 0);
  sql_->Commit();
  Changed(rows);
}

bool TXARTable::PSInTransaction() { return NoTransactions() ? batch_ : db::TTable::PSInTransaction(); }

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

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The statement with its "?" markers (outside quoted texts and names) named
// :p1, :p2 ... and the values under those names; Columns receives, per
// marker, the column it stands for: the name before "= ?", or in an insert
// the name at its place in the column list ("" when neither).
std::string NameMarkers(const std::string& sql, const std::vector<rtl::Variant>& params, db::TLocalSqlParams& named,
                        std::vector<std::string>& columns) {
  std::string out, word, lastName;
  std::vector<std::string> listed;  // the first parenthesised names of an insert
  const bool insert = rtl::SameText(sql.substr(0, 6), "insert");
  int group = 0;          // parenthesised groups opened so far
  bool inGroup = false;
  bool afterEquals = false;
  size_t valueAt = 0;     // markers met inside the values group
  char quote = 0;
  auto endWord = [&] {
    if (word.empty()) return;
    lastName = word;
    if (insert && inGroup && group == 1) listed.push_back(word);
    word.clear();
    afterEquals = false;
  };
  for (char c : sql) {
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
      continue;
    }
    if (IsNameChar(c)) {
      word += c;
      out += c;
      continue;
    }
    endWord();
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '(') {
      ++group;
      inGroup = true;
    } else if (c == ')') {
      inGroup = false;
    } else if (c == '=') {
      afterEquals = true;
    } else if (c == '?') {
      if (named.size() >= params.size()) throw rtl::EDatabaseError("More parameter markers than values in: " + sql);
      std::string column;
      if (afterEquals) column = lastName;
      else if (insert && group == 2 && valueAt < listed.size()) column = listed[valueAt++];
      columns.push_back(column);
      const std::string name = "p" + std::to_string(named.size() + 1);
      named.emplace_back(name, params[named.size()]);
      out += ":" + name;
      afterEquals = false;
      continue;
    }
    out += c;
  }
  if (named.size() != params.size()) throw rtl::EDatabaseError("More values than parameter markers in: " + sql);
  return out;
}

constexpr double kMsPerDay = 86400000.0;

// A time of day in milliseconds as the engine's SQL shows it: "hh:mm:ss",
// with ".zzz" when there are milliseconds.
std::string TimeText(std::int64_t ms) {
  std::string text = rtl::FormatDateTime("hh:nn:ss", rtl::TDateTime(static_cast<double>(ms) / kMsPerDay));
  if (ms % 1000) text += "." + std::to_string(1000 + ms % 1000).substr(1);
  return text;
}

// A date-time value bound to a Paradox time or timestamp column becomes
// the text that column shows, so that it compares equal and is stored.
void FitToColumn(std::uint16_t type, rtl::Variant& value) {
  if (value.VarType() != rtl::varDate || (type != db::fldPdxTime && type != db::fldPdxTimestamp)) return;
  const double dt = value.AsDouble();
  if (type == db::fldPdxTime) {
    const auto ms = static_cast<std::int64_t>(std::llround((dt - std::floor(dt)) * kMsPerDay));
    value = rtl::Variant(TimeText(ms % static_cast<std::int64_t>(kMsPerDay)));
    return;
  }
  const auto total = static_cast<std::int64_t>(std::llround(dt * kMsPerDay));
  const auto perDay = static_cast<std::int64_t>(kMsPerDay);
  std::int64_t day = total / perDay, ms = total % perDay;
  if (ms < 0) {
    --day;
    ms += perDay;
  }
  value = rtl::Variant(rtl::FormatDateTime("yyyy-mm-dd", rtl::TDateTime(static_cast<double>(day))) + " " + TimeText(ms));
}

// What identifies a table file's layout: a Paradox table's fields, a dBase
// table's header after its date and record count.
std::string LayoutSignature(const std::string& path, db::TLocalLayout* paradox) {
  if (rtl::SameText(path.size() >= 4 ? path.substr(path.size() - 4) : path, ".DBF")) {
    std::ifstream in(path, std::ios::binary);
    char head[10] = {};
    in.read(head, sizeof head);
    const size_t size = static_cast<unsigned char>(head[8]) | (static_cast<unsigned char>(head[9]) << 8);
    std::string bytes(size > 8 ? size - 8 : 0, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return std::string(head + 8, 2) + bytes;
  }
  *paradox = db::ReadParadoxLayout(path);
  std::string sig;
  for (const db::TLocalField& f : paradox->Fields)
    sig += f.Name + '\0' + std::to_string(f.Type) + ',' + std::to_string(f.Units1) + ',' + std::to_string(f.Units2) + ';';
  return sig;
}

}  // namespace

int TXARTable::PSExecuteStatement(const std::string& sql, const std::vector<rtl::Variant>& params) {
  db::TDatabase* database = OwnDatabase();
  if (!database) throw rtl::EDatabaseError("Dataset " + Name() + " has no database");
  const std::string folder = database->Folder();
  const std::vector<std::string> passwords =
      database->Session ? database->Session->Passwords() : std::vector<std::string>{};
  // a table rebuilt since the engine saw it is seen afresh (not inside a
  // batch, whose changes the engine holds)
  if (!sql_ || !sql_->InTransaction()) {
    db::TLocalLayout layout;
    const std::string signature = LayoutSignature(database->TablePath(TableName), &layout);
    if (!sql_ || folder != sqlFolder_ || passwords != sqlPasswords_ || signature != sqlLayout_) {
      sql_ = std::make_unique<db::TLocalSql>(folder, passwords);
      sqlFolder_ = folder;
      sqlPasswords_ = passwords;
      sqlLayout_ = signature;
    }
    sqlFields_ = std::move(layout.Fields);
    if (batch_) sql_->Begin();
  }
  db::TLocalSqlParams named;
  std::vector<std::string> columns;
  const std::string text = NameMarkers(sql, params, named, columns);
  for (size_t i = 0; i < named.size(); ++i)
    for (const db::TLocalField& f : sqlFields_)
      if (rtl::SameText(f.Name, columns[i])) FitToColumn(f.Type, named[i].second);
  const long long rows = sql_->Execute(text, named);
  if (sql_->InTransaction())
    batchRows_ += rows;
  else
    Changed(rows);
  return static_cast<int>(rows);
}

}  // namespace corvane
