// Shared by the benchmarks that compare the database modules with plain ODBC:
// a module host that keeps quiet, and a plain ODBC connection to SQLite with
// a database file attached as vorten_owner.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <stdexcept>
#include <string>

#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/db/Odbc.h"

namespace bench {

class TQuietHost : public corvane::TModuleHost {
 public:
  void LogEvent(const std::string&, int, int) override {}
  void SaveConfiguration() override {}
  std::string ApplicationPath() override { return "/tmp/"; }
  int GetCommandTimeOut() override { return 30; }
  bool GetComitentesMasivos() override { return false; }
  std::string GetTestConnTimeOut() override { return "0"; }
  bool GetSchedule(rtl::TDateTime&, rtl::TDateTime&) override { return false; }
  rtl::TDateTime Now() override { return 0; }
  int WaitHint() override { return 0; }
  void SetWaitHint(int) override {}
  void ReportStatusAndProcessRequests() override {}
  bool Stopping() override { return false; }
  bool WaitForStop(int) override { return false; }
};

// Throws a runtime_error carrying only the name of the failed step. SQL_SUCCEEDED also accepts
// SQL_SUCCESS_WITH_INFO, so warnings pass.
inline void Check(SQLRETURN rc, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(what);
}

class TPlainOdbc {
 public:
  // Connects to an in-memory SQLite database and attaches File to it, so tables named
  // vorten_owner.<table> resolve to the file. The ODBC 3 version is set before the connection
  // handle is allocated on the environment.
  explicit TPlainOdbc(const std::string& File) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), "env");
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), "dbc");
    std::string cs = db::ResolveDriver("Driver=SQLite3;Database=:memory:");
    Check(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          "connect");
    SQLHSTMT st = Statement();
    std::string attach = "attach database '" + File + "' as vorten_owner";
    SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(attach.data()), SQL_NTS);
    // The statement is freed before the result is checked, so a failed attach throws without
    // keeping the handle.
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    Check(rc, "attach");
  }
  // Teardown runs child first: disconnect, then the connection handle, then the environment.
  ~TPlainOdbc() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // Copies are deleted, since two copies would free the same handles twice.
  TPlainOdbc(const TPlainOdbc&) = delete;
  TPlainOdbc& operator=(const TPlainOdbc&) = delete;

  // A new statement handle; the caller frees it.
  SQLHSTMT Statement() {
    SQLHSTMT st = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), "stmt");
    return st;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

}  // namespace bench
