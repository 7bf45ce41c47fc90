// TdmComunADO: the module for accesoDatos/tipo "ADO" (SQL Server through
// FreeTDS) and for the embedded default (Provider "SQLite", the database
// file attached as vorten_owner on every connection, so the statements run
// unchanged).
//
// It owns three connections (dbVORTEN, dbQuery, dbBackup), one query per
// served table ("qu" + the table's service name, reading one table of
// vorten_owner ordered by its key columns) and the utility queries quQuery
// ("query", "querypub"), quQueryBackup ("querybackup"), quConsulta (the
// module's own statements) and quBackup (purge backups).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvane/datamodules/ModuleQueries.h"
#include "corvane/datamodules/ModuloComunSQL.h"
#include "platform/dataset/Params.h"

namespace corvane {

// The connections live in a base constructed before the module and freed
// after it, so that they outlive the queries the module owns.
struct TADOConnections {
  TModuleConnection dbVORTEN;
  TModuleConnection dbQuery;
  TModuleConnection dbBackup;
};

class TdmComunADO : public TADOConnections, public TdmComunSQL {
 public:
  TdmComunADO(rtl::TComponent* AOwner, TModuleHost& Host);
  ~TdmComunADO() override;

  TModuleQuery* quQuery = nullptr;
  TModuleQuery* quQueryBackup = nullptr;
  TModuleQuery* quConsulta = nullptr;
  TModuleQuery* quBackup = nullptr;
  // The table queries in the order of kADOTables.
  const std::vector<TModuleQuery*>& TableQueries() const { return tableQueries_; }

  // Also keeps connString, makes the connections' strings (the "sa" login
  // becomes the owner's, written back enciphered), the command time-out and
  // the paged client-account mode.
  void ConfigureConnection(xml::IXMLNode AccesoDatos) override;
  // "query"/"querypub" give quQuery, "querybackup" quQueryBackup (any case).
  ds::TDataSet* FindDataSet(const std::string& TableName) override;
  void CloseTables() override {}
  bool CreatePurgeFile() override { return false; }
  bool IsTableEmpty(const std::string& Table) override;
  void InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) override;
  // The table name must be an identifier, optionally qualified by a schema.
  int RowCount(const std::string& Table) override;
  // Connects to "master" with the configured string until it succeeds, the
  // service stops, or (outside the schedule's hours) the first failure;
  // waits testConnTimeOut seconds between tries.
  void TestConnection(bool& GiveUp) override;
  void AfterRebuild() override {}

  bool HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) override;
  bool TableExists(const std::string& Alias, const std::string& Table) override;
  bool BackupRows(ds::TDataSet& Rule, const std::string& Where) override;
  std::string AdaptExpression(const std::string& Expression) override;
  // The type name of the column of a vorten_owner table; "NULO" when none.
  std::string ColumnTypeName(const std::string& Table, const std::string& Column);

  // ---- Direct data operations, each on a connection of its own
  // (DirectData.cc). Names and conditions are checked first: a refused one
  // raises EDataModuleError and nothing is sent.
  // The selected rows as a data packet; errors raise.
  rtl::Variant GetData(const std::string& Table, const std::string& Fields, int RowsPerPage, int PageNumber,
                       const std::string& Order, const std::string& Condition);
  // Rows deleted; 0 after a failure, which is logged.
  int DeleteData(const std::string& Table, const std::string& Condition);
  // Rows changed by the update-or-insert; 0 after a failure, which is logged.
  int UpdateData(const std::string& Table, const ds::TParams& Keys, const ds::TParams& Values);
  // Loads client accounts (comiten) from Rows by the origin and key rules;
  // answers the letters of what was done ("A" inserted, "M" updated, "B"
  // deleted; each once, in order of first success), also left in Result.
  // A failed lookup raises; a failed insert, update or delete is logged and
  // adds no letter.
  std::string UpdateComitentes(char OriginRule, char KeyRule, std::string& Result, ds::TDataSet& Rows,
                               bool MixedPlacement, bool ReportCuit);

 private:
  std::vector<TModuleQuery*> tableQueries_;
};

}  // namespace corvane
