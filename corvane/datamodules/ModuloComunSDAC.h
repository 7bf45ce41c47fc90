// TdmComunSDAC: the module for accesoDatos/tipo "SDAC": the same database as
// TdmComunADO through the same ODBC driver, with its own set-up and
// statements. 125 table queries (no paged client accounts and four more
// absent), no backup query, and the access pack's field types: a decimal of
// precision 3 to 7 without scale arrives as an integer field.
#pragma once

#include <string>
#include <vector>

#include "corvane/datamodules/ModuleQueries.h"
#include "corvane/datamodules/ModuloComunSQL.h"

namespace corvane {

// The connections outlive the queries (see TADOConnections).
struct TSDACConnections {
  TModuleConnection dbVORTEN;
  TModuleConnection dbQuery;
};

class TdmComunSDAC : public TSDACConnections, public TdmComunSQL {
 public:
  TdmComunSDAC(rtl::TComponent* AOwner, TModuleHost& Host);
  ~TdmComunSDAC() override;

  TModuleQuery* quQuery = nullptr;
  TModuleQuery* quConsulta = nullptr;
  TModuleQuery* qubackup = nullptr;
  const std::vector<TModuleQuery*>& TableQueries() const { return tableQueries_; }

  // Reads connTimeOut (required; 15 when not a number) and
  // tiempoReintentando (required; 300 when not a number); the "sa" login
  // becomes the writer's, written back enciphered.
  void ConfigureConnection(xml::IXMLNode AccesoDatos) override;
  // "query"/"querypub" give quQuery (any case); no "querybackup".
  ds::TDataSet* FindDataSet(const std::string& TableName) override;
  void CloseTables() override {}
  bool CreatePurgeFile() override { return false; }
  bool IsTableEmpty(const std::string& Table) override;
  void InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) override;
  int RowCount(const std::string& Table) override;
  // Tests nothing.
  void TestConnection(bool& GiveUp) override { GiveUp = false; }
  void AfterRebuild() override {}

  bool HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) override;
  bool TableExists(const std::string& Alias, const std::string& Table) override;
  bool BackupRows(ds::TDataSet& Rule, const std::string& Where) override;
  std::string AdaptExpression(const std::string& Expression) override;
  // The type name of the column of a vorten_owner table; "NULO" when none.
  std::string ColumnTypeName(const std::string& Table, const std::string& Column);

  // The connection settings as the access pack holds them.
  std::string Server, Database, Username, Password;
  int ConnectionTimeout = 15;
  int TiempoReintentando = 300;

 private:
  std::vector<TModuleQuery*> tableQueries_;
};

}  // namespace corvane
