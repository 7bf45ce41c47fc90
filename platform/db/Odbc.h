// Database access over unixODBC: connections opened by connection string,
// statements and queries with bound parameters, transactions, multi-statement
// batches and result sets read into the dataset engine's records.
//
// The same code reaches SQL Server (FreeTDS), SQLite and PostgreSQL through
// their ODBC drivers; a connection string naming kNativeSqliteDriver reaches
// SQLite through its own C interface behind the same TConnection. A driver named in "Driver=" that unixODBC does not know
// is looked up by its library file in the usual driver folders, so a machine
// needs no odbcinst.ini entry for the drivers that the project installs.
//
// Thread safety: one TConnection serves one thread at a time; different
// connections may be used on different threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RowBatch.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace db {

using rtl::Variant;

// A failure reported by the driver manager or a driver. The message carries
// what was being done, the SQLSTATE and the driver's text; connection strings
// and passwords in it are masked.
class EOdbcError : public rtl::EDatabaseError {
 public:
  EOdbcError(const std::string& message, std::string sqlState, int nativeError)
      : rtl::EDatabaseError(message), SqlState(std::move(sqlState)), NativeError(nativeError) {}
  std::string SqlState;  // of the first diagnostic record; "" when there was none
  int NativeError = 0;
};

// An ODBC connection string with the value of every password key (PWD,
// Password, any letter case, braced or not) replaced by "****".
std::string MaskConnectionString(const std::string& connStr);

// One attribute of an ODBC connection string (key matched in any letter case,
// braces removed); "" when absent.
std::string ConnStrAttribute(const std::string& connStr, const std::string& key);

// A value as ODBC's connection-string syntax needs it: braced, "}" doubled.
std::string BraceValue(const std::string& value);

// An OLE DB connection string ("Provider=SQLOLEDB.1;Data Source=host;Initial
// Catalog=db;User ID=u;Password=p"; values may be quoted with ' or ", the
// quote doubled inside) as an ODBC one, values braced:
//  - an empty provider, SQLOLEDB*, SQLNCLI*, MSOLEDBSQL*: FreeTDS, Data Source
//    "host", "host,port", "host\instance" or "(local)" (127.0.0.1);
//  - "SQLite": SQLite through its own C interface (kNativeSqliteDriver), an
//    in-memory main database with the Data Source file attached as
//    vorten_owner (see kAttachOwnerKey);
//  - "PostgreSQL": psqlODBC, Data Source "host" or "host,port".
// Persist Security Info and unknown keys are dropped. A string that already
// names a Driver or a DSN is kept. Raises EOdbcError for any other provider
// and for integrated security without a login.
std::string OleDbToOdbc(const std::string& connStr);

// An ODBC attribute that TConnection::Open reads itself and never passes to
// the driver: the SQLite file it attaches as "vorten_owner" on every open.
inline constexpr char kAttachOwnerKey[] = "XarAttachOwner";

// The "Driver=" name under which TConnection reaches SQLite through SQLite's
// own C interface instead of ODBC ("Database" the file, ":memory:" when
// absent; "Timeout" the busy wait in milliseconds, 100000 when absent).
// Naming the SQLite ODBC driver ("SQLite3") still goes through ODBC.
inline constexpr char kNativeSqliteDriver[] = "XarSQLite";

// The connection string with a "Driver=" name that unixODBC does not know
// replaced by the full path of the driver's library, when one is found.
std::string ResolveDriver(const std::string& connStr);

// A statement with ":name" parameter markers turned into "?", one marker per
// occurrence. Markers inside quotes, brackets, double quotes and comments, and
// "::" casts, are left alone.
struct TParsedSql {
  std::string Text;
  std::vector<std::string> Names;  // one per "?", in order
};
TParsedSql ParseParamMarkers(const std::string& sql);

// The statements of a batch separated by ";" outside quotes, brackets and
// comments; blank statements are left out.
std::vector<std::string> SplitStatements(const std::string& sql);

// How result columns become field types.
struct TFetchOptions {
  // Decimal columns with a scale up to 4 and a precision up to 18 become
  // ftBCD; otherwise, and with EnableBCD false, ftFloat.
  bool EnableBCD = true;
  // Decimal columns of precision 3 to 7 without decimals become ftInteger
  // (the SQL Server access pack's rule for its numeric type).
  bool SmallDecimalsAsInteger = false;
};

// The columns and records of one result set, ready for a dataset.
struct TResultSet {
  std::vector<ds::TFieldDef> Fields;
  ds::TRowBatch Rows;
  // The records into a dataset (opened); its change log is emptied.
  void LoadInto(ds::TDataSet& d);
};

class TConnection {
 public:
  TConnection();
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Connects; a connection already open is closed first. Raises EOdbcError
  // with the masked connection string on failure.
  void Open(const std::string& connStr);
  void Close();
  bool Connected() const;
  // The connection string given to Open, masked.
  std::string MaskedConnectionString() const;

  // Seconds a connect may take; 0: the driver's default.
  int LoginTimeout = 15;
  // Seconds a statement may take; 0: no limit.
  int CommandTimeout = 0;

  // Runs a statement or a batch of statements with positional parameters
  // ("?"); every result of the batch is drained, so an error of a later
  // statement raises too (statements before it stay done unless a
  // transaction is rolled back). Answers the rows changed (-1 when none is
  // known). Drivers that take one statement per call get the batch split.
  long long Execute(const std::string& sql, const std::vector<Variant>& params = {});
  // Runs a query; the first result set with its records.
  TResultSet Query(const std::string& sql, const std::vector<Variant>& params = {},
                   const TFetchOptions& options = {});

  // Manual-commit mode until CommitTrans or RollbackTrans.
  void BeginTrans();
  void CommitTrans();
  void RollbackTrans();
  bool InTransaction() const { return inTransaction_; }

  // The DBMS name ("SQLite", "PostgreSQL", "Microsoft SQL Server") and the
  // identifier quote character the driver reports ("" when none).
  std::string DbmsName();
  std::string IdentifierQuoteChar();

 private:
  friend class TThreadConnections;
  // Attaches an SQLite file as vorten_owner ("" attaches none); closes the
  // connection when that fails.
  void AttachOwner(const std::string& file);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string connStr_;  // as given to Open; never shown unmasked
  bool inTransaction_ = false;
};

}  // namespace db
