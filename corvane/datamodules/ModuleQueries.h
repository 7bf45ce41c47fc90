// The connections and table queries of the SQL Server modules, and the list
// of tables they serve.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/datamodules/SqlDialect.h"
#include "corvane/framework/XARADOQuery.h"
#include "platform/db/Odbc.h"

namespace corvane {

// A module connection: the OLE DB connection string it is given (as the
// configuration has it) and the ODBC connection it opens from it on first
// use. One thread at a time.
class TModuleConnection {
 public:
  std::string Provider;
  // OLE DB; mapped to ODBC by db::OleDbToOdbc when opened.
  std::string ConnectionString;
  int LoginTimeout = 15;

  db::TConnection& Connection() { return conn_; }
  // Opens the connection when it is closed. Raises db::EOdbcError.
  db::TConnection& EnsureOpen();
  void Close() { conn_.Close(); }
  bool Connected() const { return conn_.Connected(); }

 private:
  db::TConnection conn_;
};

// A table query of a module: opens its module connection (Link) before it
// reads, since the module's connections stay closed until a dataset opens.
class TModuleQuery : public xar::TXARADOQuery {
 public:
  explicit TModuleQuery(rtl::TComponent* AOwner) : xar::TXARADOQuery(AOwner) {}

  TModuleConnection* Link = nullptr;  // observed; nullptr: ConnectionString

 protected:
  void OpenCursor(bool infoQuery) override;
};

// A query owned by Owner, named Name, reading through Link (nullptr: its
// own ConnectionString). EnableBCD false.
TModuleQuery* NewModuleQuery(rtl::TComponent* Owner, const std::string& Name, TModuleConnection* Link);
// The table queries of kADOTables (the access pack's 125 when ForSDAC), each
// with its statement and key fields, reading through Link.
std::vector<TModuleQuery*> NewTableQueries(rtl::TComponent* Owner, TModuleConnection* Link, bool ForSDAC);

// A served table: the query's component name ("qu" + the service's name for
// the table; one is spelled "Qu...") and the table it reads.
struct TServedTable {
  const char* Query;
  const char* Table;  // in schema vorten_owner
};

// The 130 table queries of the ADO module, by the names it serves.
extern const std::array<TServedTable, 130> kADOTables;
// The queries the access-pack module does not have (125 remain).
extern const std::array<const char*, 5> kSDACAbsent;
bool IsSDACTable(const TServedTable& T);

// The statement lines of a table query: "select * ", "from vorten_owner.<T> "
// and, when the carried schema knows the table's key, "order by k1,k2 ".
// quComitentesMasivos is the paged statement.
std::vector<std::string> TableStatement(const TServedTable& T);
// The key columns of the table (";"-separated), "" when none is known.
std::string TableKeyFields(const TServedTable& T);

// The statements both SQL Server modules run on their quConsulta.
// Table names must be identifiers (RowCount's may be schema-qualified):
// any other name raises EDataModuleError before anything runs.
//  " select count(*) 'cant' from vorten_owner.<T>": true when cant <= 0.
bool ConsultaIsTableEmpty(TModuleQuery& Consulta, const std::string& Table);
//  "INSERT INTO vorten_owner.<T>(<fields>) VALUES (?,...)" with the values
//  of ParseInsertLists bound.
void ConsultaInsertRecord(TModuleQuery& Consulta, const std::string& Table, const std::string& Fields,
                          const std::string& Values);
//  "Select count(*) as cant from <T>"; a statement that fails raises, a
//  value that cannot be read gives -1 after LogDebug("Tabla <T> error <msg>").
int ConsultaRowCount(TModuleQuery& Consulta, const std::string& Table,
                     const std::function<void(const std::string&)>& LogDebug);

// The paged client-account statement (":Pagina" counts from 1,
// ":RegsPorPagina" rows a page) and the statement quComitentes takes with
// comitentesMasivos on (no rows), in the module's dialect.
std::string ComitentesMasivosSQL(TSqlDialect Dialect);
std::string ComitentesTop0SQL(TSqlDialect Dialect);

}  // namespace corvane
