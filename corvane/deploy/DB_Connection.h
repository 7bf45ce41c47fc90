// The connection through which the catalog object model talks to a database:
// connect to a server or a database, switch database, run a script batch by
// batch, query into a results object, transactions.
//
// TDBADOConnection reaches the database through db::TConnection (unixODBC):
// OLE DB connection strings are mapped by db::OleDbToOdbc, so SQL Server goes
// through FreeTDS, and the "SQLite" and "PostgreSQL" providers reach those
// engines. One connection serves one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Variant.h"

namespace db {
class TConnection;
}

namespace deploy {

using rtl::Variant;

class TDBConnection;
class TBatchCuts;

// Before each batch of a script (Sender, sql).
using TOnExecuteScript = std::function<void(void* Sender, const std::string& sql)>;
// A batch that failed (Sender, sql, error); the script goes on.
using TOnExecuteScriptError =
    std::function<void(void* Sender, const std::string& sql, const std::string& error)>;
// After connecting / after disconnecting.
using TDBConnectionEvent = std::function<void(TDBConnection* connection)>;

// A cell asked of a query result that does not have it.
class EDBMissingCell : public rtl::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// One query result: column names and rows of values, 0-based.
class TDBQueryResults {
 public:
  int RowCount() const { return rowCount_; }
  int ColumnCount() const { return static_cast<int>(names_.size()); }
  void Reset();
  void SetSize(int rows, int columns);
  // Raises EDBMissingCell naming the cell when it does not exist, so a
  // row shorter than its reader expects is an error, never a read past it.
  const Variant& GetValue(int row, int column) const;
  void SetValue(int row, int column, Variant value);
  // The value converted; false / 0 when it is null.
  bool GetBoolean(int row, int column) const;
  int GetInteger(int row, int column) const;
  std::string GetString(int row, int column) const;
  const std::string& ColumnName(int column) const;
  void SetColumnName(int column, std::string name);

 private:
  int rowCount_ = 0;
  std::vector<std::string> names_;
  std::vector<std::vector<Variant>> values_;
};

class TDBConnection {
 public:
  virtual ~TDBConnection() = default;

  std::string ServerName;
  std::string UserName;
  std::string Password;
  std::string DatabaseName;  // the current database; "" after ConnectServer
  Variant Reserved;
  TDBConnectionEvent OnAfterConnect;
  TDBConnectionEvent OnAfterDisconnect;
  TOnExecuteScript OnExecuteScript;
  TOnExecuteScriptError OnExecuteScriptError;

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual void ConnectServer(const std::string& provider, const std::string& server, const std::string& password,
                             const std::string& user) = 0;
  virtual void ConnectDatabase(const std::string& provider, const std::string& server,
                               const std::string& password, const std::string& user,
                               const std::string& database) = 0;
  virtual void OpenConnectionString(const std::string& connStr) = 0;
  virtual void Close() = 0;
  // Reconnects with the database as initial catalog when the name differs
  // (exact comparison) from the current one.
  virtual void SetDatabase(const std::string& database) = 0;
  // Runs the script batch by batch (see BatchSplitter.h); a failing batch is
  // reported through OnExecuteScriptError and the trace and the next one
  // runs. Answers how many batches failed.
  virtual int ExecuteScript(const std::string& script) = 0;
  // Runs the script batch by batch as ExecuteScript does, but stops at the
  // first batch that fails (whose text goes to `failedBatch` when given):
  // true when every batch ran. Each batch is sent as the splitter cuts it;
  // the stretches of `known` are not cut again.
  virtual bool RunBatches(std::string_view script, std::string* failedBatch = nullptr,
                          const TBatchCuts* known = nullptr);
  // Raises on failure.
  virtual void QueryInto(const std::string& sql, TDBQueryResults& results) = 0;
  virtual void BeginTrans() = 0;
  virtual void CommitTrans() = 0;
  virtual void RollbackTrans() = 0;

 protected:
  // RunBatches over `run`, which sends one batch and answers whether it ran.
  bool RunEachBatch(std::string_view script, std::string* failedBatch,
                    const std::function<bool(const std::string&)>& run, const TBatchCuts* known = nullptr);
};

// The provider used when none is given.
inline constexpr char kDefaultProvider[] = "SQLOLEDB.1";

// "Provider=%s;Password=%s;Persist Security Info=True;User ID=%s;Data
// Source=%s" (and ";Initial Catalog=%s" when a database is given), each value
// quoted the OLE DB way when it holds ";" or a quote; an empty provider is
// kDefaultProvider.
std::string BuildConnectionString(const std::string& provider, const std::string& server,
                                  const std::string& password, const std::string& user,
                                  const std::string* database);

// The text with password literals ("password = '...'", "password=N'...'",
// "0x... hashed") masked, as traces and error texts may carry it.
std::string MaskPasswordLiterals(const std::string& text);

class TDBADOConnection : public TDBConnection {
 public:
  TDBADOConnection();
  ~TDBADOConnection() override;

  bool GetConnected() override;
  void SetConnected(bool value) override;
  void ConnectServer(const std::string& provider, const std::string& server, const std::string& password,
                     const std::string& user) override;
  void ConnectDatabase(const std::string& provider, const std::string& server, const std::string& password,
                       const std::string& user, const std::string& database) override;
  void OpenConnectionString(const std::string& connStr) override;
  void Close() override;
  void SetDatabase(const std::string& database) override;
  int ExecuteScript(const std::string& script) override;
  bool RunBatches(std::string_view script, std::string* failedBatch = nullptr,
                  const TBatchCuts* known = nullptr) override;
  void QueryInto(const std::string& sql, TDBQueryResults& results) override;
  void BeginTrans() override;
  void CommitTrans() override;
  void RollbackTrans() override;

  const std::string& Provider() const { return provider_; }
  db::TConnection& Connection() { return *conn_; }

 private:
  // One batch: false when it failed (reported).
  bool RunBatch(const std::string& batch);
  std::unique_ptr<db::TConnection> conn_;
  std::string provider_;
  std::string connStr_;  // the OLE DB text last opened
};

// A placeholder: never connected, every operation does nothing.
class TDBBDEConnection : public TDBConnection {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  void ConnectServer(const std::string&, const std::string&, const std::string&, const std::string&) override {}
  void ConnectDatabase(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&) override {}
  void OpenConnectionString(const std::string&) override {}
  void Close() override {}
  void SetDatabase(const std::string&) override {}
  int ExecuteScript(const std::string&) override { return 0; }
  void QueryInto(const std::string&, TDBQueryResults&) override {}
  void BeginTrans() override {}
  void CommitTrans() override {}
  void RollbackTrans() override {}
};

}  // namespace deploy
