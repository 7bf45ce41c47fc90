/*
 * Builds the SQL Server module that reaches the database through the access pack, with two
 * connections: dbVORTEN carries the table queries, while quQuery, quConsulta and qubackup run on
 * dbQuery. The constructor creates the queries and leaves both connections closed.
 * ConfigureConnection runs the shared SQL set-up, splits the deciphered connection string into the
 * access pack's settings, and then gives both connections the same provider, string and login
 * timeout. The empty-table check, the insert and the row count are all handed to shared helpers
 * that run on quConsulta.
 */
#include "corvane/datamodules/ModuloComunSDAC.h"

#include "common/ConnectionStringProp.h"
#include "common/XMLConfigTools.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

TdmComunSDAC::TdmComunSDAC(rtl::TComponent* AOwner, TModuleHost& Host) : TdmComunSQL(AOwner, Host) {
  tableQueries_ = NewTableQueries(this, &dbVORTEN, true);
  // the connection's data-type rule: server numerics of precision 3 to 7 without scale arrive as integers
  for (TModuleQuery* q : tableQueries_) q->SmallDecimalsAsInteger = true;
  // These three queries share dbQuery, so single statements and counts use a connection other than
  // the one behind the table queries.
  quQuery = NewModuleQuery(this, "quQuery", &dbQuery);
  quConsulta = NewModuleQuery(this, "quConsulta", &dbQuery);
  qubackup = NewModuleQuery(this, "qubackup", &dbQuery);
  // Both connections start closed; they get a connection string only in ConfigureConnection.
  dbVORTEN.Close();
  dbQuery.Close();
  DataSetPrefix = "qu";
}

TdmComunSDAC::~TdmComunSDAC() = default;

void TdmComunSDAC::ConfigureConnection(xml::IXMLNode AccesoDatos) {
  // The inherited set-up runs first, as the base requires; connString is deciphered again here to
  // take its parts.
  TdmComunSQL::ConfigureConnection(AccesoDatos);
  std::string cs = DecodeConnString(common::GetSubKeyValue(AccesoDatos, "connString", true));
  Server = common::ConnStrDataSource(cs);
  Database = common::ConnStrInitialCatalog(cs);
  Username = common::ConnStrUserID(cs);
  Password = common::ConnStrPassword(cs);
  // The value is trimmed before it is parsed: " 20 " gives 20, while "abc" or "" gives 15;
  // tiempoReintentando falls back to 300 the same way.
  ConnectionTimeout = rtl::StrToIntDef(rtl::Trim(common::GetSubKeyValue(AccesoDatos, "connTimeOut", true)), 15);
  TiempoReintentando =
      rtl::StrToIntDef(rtl::Trim(common::GetSubKeyValue(AccesoDatos, "tiempoReintentando", true)), 300);
  // For the "sa" login, the writer login and the current writer password replace the user and
  // password in the string. The result is saved enciphered, so later starts read the writer login
  // directly.
  if (Username == "sa") {
    cs = common::SetConnStrPassword(common::SetConnStrUserID(cs, kWriterLogin), WriterPassword());
    Username = common::ConnStrUserID(cs);
    Password = common::ConnStrPassword(cs);
    common::PutSubKey(AccesoDatos, "connString", EncodeConfigValue(cs), false);
    Host().SaveConfiguration();
  }
  // Both connections use the possibly rewritten string, never the original "sa" one.
  dbVORTEN.Provider = common::ConnStrProvider(cs);
  dbVORTEN.ConnectionString = cs;
  dbVORTEN.LoginTimeout = ConnectionTimeout;
  dbQuery.Provider = dbVORTEN.Provider;
  dbQuery.ConnectionString = cs;
  dbQuery.LoginTimeout = ConnectionTimeout;
}

ds::TDataSet* TdmComunSDAC::FindDataSet(const std::string& TableName) {
  // "QueryPub" also gives quQuery; any other name goes to the inherited lookup of DataSetPrefix +
  // name, so "X" looks for the component "quX".
  if (rtl::SameText(TableName, "query") || rtl::SameText(TableName, "querypub")) return quQuery;
  return TdmComunSQL::FindDataSet(TableName);
}

bool TdmComunSDAC::IsTableEmpty(const std::string& Table) { return ConsultaIsTableEmpty(*quConsulta, Table); }

void TdmComunSDAC::InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) {
  ConsultaInsertRecord(*quConsulta, Table, Fields, Values);
}

int TdmComunSDAC::RowCount(const std::string& Table) {
  // The helper's messages go to the log at debug level.
  return ConsultaRowCount(*quConsulta, Table, [this](const std::string& line) { DoLog(line, kLogDebug); });
}

}  // namespace corvane
