/*
 * Runs SQL against the platform database and collects query answers. TDBQueryResults holds a grid
 * of Variants with column names, and every read and write is range-checked. TDBADOConnection opens
 * from an OLE DB-style string built by BuildConnectionString, converted for ODBC only at Open, and
 * remembers its parts so SetDatabase and SetConnected can reopen. Scripts are cut into batches and
 * run one at a time, and each error text is passed through MaskPasswordLiterals before it is
 * logged or handed to a callback.
 */
#include "corvane/deploy/DB_Connection.h"

#include <cctype>

#include "common/ConnectionStringProp.h"
#include "common/SysTools.h"
#include "corvane/deploy/BatchSplitter.h"
#include "platform/db/Odbc.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"

namespace deploy {

// ---------------------------------------------------------------------------
// TDBQueryResults

void TDBQueryResults::Reset() {
  rowCount_ = 0;
  names_.clear();
  values_.clear();
}

// Every row gets the same column count as names_, so GetValue's per-row bound agrees with
// ColumnName's bound.
void TDBQueryResults::SetSize(int rows, int columns) {
  names_.resize(static_cast<size_t>(columns));
  values_.resize(static_cast<size_t>(rows));
  for (auto& row : values_) row.resize(static_cast<size_t>(columns));
  rowCount_ = rows;
}

const Variant& TDBQueryResults::GetValue(int row, int column) const {
  // The row is checked before values_[row] is read, and the message reports 0 columns for a bad
  // row, so a bad row is never indexed.
  if (row < 0 || row >= rowCount_ || column < 0 || column >= static_cast<int>(values_[row].size()))
    throw EDBMissingCell(rtl::Format("La fila %d no tiene la columna %d (%d columnas)", row, column,
                                          row >= 0 && row < rowCount_ ? static_cast<int>(values_[row].size()) : 0));
  return values_[row][column];
}

void TDBQueryResults::SetValue(int row, int column, Variant value) {
  // GetValue is called only for its throw, so a write outside the grid fails and never grows it.
  GetValue(row, column);  // range check
  values_[row][column] = std::move(value);
}

bool TDBQueryResults::GetBoolean(int row, int column) const {
  const Variant& v = GetValue(row, column);
  // Null and empty cells read as false here, 0 in GetInteger and "" in GetString, and never reach
  // the Variant's conversion.
  return v.IsNull() || v.IsEmpty() ? false : v.AsBoolean();
}

int TDBQueryResults::GetInteger(int row, int column) const {
  const Variant& v = GetValue(row, column);
  return v.IsNull() || v.IsEmpty() ? 0 : v.AsInteger();
}

std::string TDBQueryResults::GetString(int row, int column) const {
  const Variant& v = GetValue(row, column);
  return v.IsNull() || v.IsEmpty() ? std::string() : v.AsString();
}

const std::string& TDBQueryResults::ColumnName(int column) const {
  if (column < 0 || column >= static_cast<int>(names_.size()))
    throw rtl::EDatabaseError(rtl::Format("No hay columna %d", column));
  return names_[column];
}

void TDBQueryResults::SetColumnName(int column, std::string name) {
  ColumnName(column);
  names_[column] = std::move(name);
}

// ---------------------------------------------------------------------------
// Connection strings and masking

std::string BuildConnectionString(const std::string& provider, const std::string& server,
                                  const std::string& password, const std::string& user,
                                  const std::string* database) {
  using common::OleDbQuoteValue;
  // An empty provider becomes kDefaultProvider. Initial Catalog is added only when database is
  // non-null, so ConnectServer opens without choosing a database.
  std::string s = "Provider=" + OleDbQuoteValue(provider.empty() ? std::string(kDefaultProvider) : provider) +
                  ";Password=" + OleDbQuoteValue(password) + ";Persist Security Info=True;User ID=" +
                  OleDbQuoteValue(user) + ";Data Source=" + OleDbQuoteValue(server);
  if (database) s += ";Initial Catalog=" + OleDbQuoteValue(*database);
  return s;
}

// Each value after "password" (any case), optional blanks and '=' is masked. 'x' becomes '****'
// and an N prefix is kept. A doubled-quote ''x'' becomes ''****'', and 0x hex becomes 0x****. For
// example "PASSWORD = N'a''b', CHECK" becomes "PASSWORD = N'****', CHECK".
std::string MaskPasswordLiterals(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  auto wordAt = [&](size_t p) {
    // The first letter is folded by setting bit 0x20. Callers only pass p with p + 8 <= size, so
    // text[p + 7] is in range.
    if ((text[p] | 0x20) != 'p') return false;
    for (size_t k = 1; k < 8; ++k)
      if (lower(text[p + k]) != "password"[k]) return false;
    return true;
  };
  while (i < text.size()) {
    // the text up to the next "password" goes on as it is
    size_t w = i;
    while (w + 8 <= text.size() && !wordAt(w)) ++w;
    // No "password" is left, so the rest is copied unchanged.
    if (w + 8 > text.size()) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, w - i);
    i = w;
    size_t j = i + 8;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    // A "password" with no '=' after it (a column name, say) copies only its first character. The
    // search then resumes one character on, so an overlapping later match is still found.
    if (j >= text.size() || text[j] != '=') {
      out += text[i++];
      continue;
    }
    ++j;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    out.append(text, i, j - i);
    if (j < text.size() && (text[j] == 'N' || text[j] == 'n') && j + 1 < text.size() && text[j + 1] == '\'')
      out += text[j++];
    // The value ends at the first doubled quote not followed by another. For ''ab''''c'' the
    // search skips the four-quote run and stops after c. An unclosed value masks to the end of the
    // text.
    if (j + 1 < text.size() && text[j] == '\'' && text[j + 1] == '\'') {
      // a literal inside a quoted statement: its quotes are doubled, a quote in it is four
      size_t k = j + 2;
      while ((k = text.find("''", k)) != std::string::npos && text.compare(k + 2, 2, "''") == 0) k += 4;
      out += "''****''";
      i = k == std::string::npos ? text.size() : k + 2;
    } else if (j < text.size() && text[j] == '\'') {
      size_t k = j + 1;
      while (k < text.size()) {
        if (text[k] == '\'') {
          if (k + 1 < text.size() && text[k + 1] == '\'') {
            k += 2;
            continue;
          }
          break;
        }
        ++k;
      }
      out += "'****'";
      // An unclosed literal consumes the rest of the text.
      i = k < text.size() ? k + 1 : k;
    } else if (j + 1 < text.size() && text[j] == '0' && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
      size_t k = j + 2;
      while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k]))) ++k;
      out += "0x****";
      i = k;
    } else {
      // Other values, such as a variable, are left as they are, and scanning continues after the
      // blanks.
      i = j;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// TDBADOConnection

TDBADOConnection::TDBADOConnection() : conn_(std::make_unique<db::TConnection>()) {}

// Close fires OnAfterDisconnect, so that handler must still be valid when an open connection is
// destroyed.
TDBADOConnection::~TDBADOConnection() { rtl::RunCleanup("TDBADOConnection::Close", [this] { Close(); }); }

bool TDBADOConnection::GetConnected() { return conn_->Connected(); }

void TDBADOConnection::SetConnected(bool value) {
  // Reconnecting reuses the last connection string, so the same server and database come back.
  if (value == GetConnected()) return;
  if (value)
    OpenConnectionString(connStr_);
  else
    Close();
}

void TDBADOConnection::ConnectServer(const std::string& provider, const std::string& server,
                                     const std::string& password, const std::string& user) {
  // The fields are set only after the open returns, so if it throws, the previous ones stay.
  // DatabaseName is cleared because no catalog was given.
  const std::string p = provider.empty() ? std::string(kDefaultProvider) : provider;
  OpenConnectionString(BuildConnectionString(p, server, password, user, nullptr));
  ServerName = server;
  UserName = user;
  Password = password;
  provider_ = p;
  DatabaseName.clear();
}

void TDBADOConnection::ConnectDatabase(const std::string& provider, const std::string& server,
                                       const std::string& password, const std::string& user,
                                       const std::string& database) {
  const std::string p = provider.empty() ? std::string(kDefaultProvider) : provider;
  OpenConnectionString(BuildConnectionString(p, server, password, user, &database));
  ServerName = server;
  UserName = user;
  Password = password;
  provider_ = p;
  DatabaseName = database;
}

void TDBADOConnection::OpenConnectionString(const std::string& connStr) {
  // The old connection is closed, and its OnAfterDisconnect fired, before the new one opens.
  Close();
  connStr_ = connStr;
  conn_->Open(db::OleDbToOdbc(connStr));
  if (OnAfterConnect) OnAfterConnect(this);
}

void TDBADOConnection::Close() {
  if (!conn_->Connected()) return;
  conn_->Close();
  if (OnAfterDisconnect) OnAfterDisconnect(this);
}

void TDBADOConnection::SetDatabase(const std::string& database) {
  // The comparison is case-sensitive, so the same name with other casing reconnects.
  if (database == DatabaseName) return;
  ConnectDatabase(provider_, ServerName, Password, UserName, database);
}

// After the first failure, ok stays false and later batches are skipped, not run. failedBatch
// receives the first failing batch only.
bool TDBConnection::RunEachBatch(std::string_view script, std::string* failedBatch,
                                 const std::function<bool(const std::string&)>& run, const TBatchCuts* known) {
  bool ok = true;
  auto each = [&](const std::string& batch) {
    if (!ok || run(batch)) return;
    ok = false;
    if (failedBatch) *failedBatch = batch;
  };
  if (known)
    ForEachBatch(script, *known, each);
  else
    ForEachBatch(script, each);
  return ok;
}

bool TDBConnection::RunBatches(std::string_view script, std::string* failedBatch, const TBatchCuts* known) {
  // A batch counts as done when ExecuteScript reports zero failures for it.
  return RunEachBatch(
      script, failedBatch, [this](const std::string& batch) { return ExecuteScript(batch) == 0; }, known);
}

// OnExecuteScript sees each batch before it runs. Only rtl::Exception is caught, and anything else
// propagates to the caller.
bool TDBADOConnection::RunBatch(const std::string& batch) {
  if (OnExecuteScript) OnExecuteScript(this, batch);
  try {
    conn_->Execute(batch);
    return true;
  } catch (const rtl::Exception& e) {
    const std::string error = MaskPasswordLiterals(e.what());
    common::DebugMessage("Error ejecutando script: " + error);
    if (OnExecuteScriptError) OnExecuteScriptError(this, batch, error);
    return false;
  }
}

int TDBADOConnection::ExecuteScript(const std::string& script) {
  int failed = 0;
  // Unlike RunBatches, every batch runs even after a failure. Three batches with the second
  // failing return 1.
  ForEachBatch(script, [&](const std::string& batch) { failed += RunBatch(batch) ? 0 : 1; });
  return failed;
}

bool TDBADOConnection::RunBatches(std::string_view script, std::string* failedBatch, const TBatchCuts* known) {
  // RunBatch is called directly instead of ExecuteScript, so each batch is not cut a second time.
  return RunEachBatch(script, failedBatch, [this](const std::string& batch) { return RunBatch(batch); }, known);
}

void TDBADOConnection::QueryInto(const std::string& sql, TDBQueryResults& results) {
  // Results are cleared before the query, so a throwing query leaves them empty instead of holding
  // the previous answer.
  results.Reset();
  db::TFetchOptions options;
  options.EnableBCD = false;
  db::TResultSet rs = conn_->Query(sql, {}, options);
  const int columns = static_cast<int>(rs.Fields.size());
  // The grid is sized before filling because SetColumnName and SetValue throw outside it.
  results.SetSize(static_cast<int>(rs.Rows.Count()), columns);
  for (int c = 0; c < columns; ++c) results.SetColumnName(c, rs.Fields[c].Name);
  for (int r = 0; r < static_cast<int>(rs.Rows.Count()); ++r)
    for (int c = 0; c < columns; ++c)
      results.SetValue(r, c, ds::CellToVariant(rs.Fields[c].DataType, rs.Rows.Get(static_cast<size_t>(r), static_cast<size_t>(c))));
}

void TDBADOConnection::BeginTrans() { conn_->BeginTrans(); }
void TDBADOConnection::CommitTrans() { conn_->CommitTrans(); }
void TDBADOConnection::RollbackTrans() { conn_->RollbackTrans(); }

}  // namespace deploy
