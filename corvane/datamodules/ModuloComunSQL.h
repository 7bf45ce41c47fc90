// TdmComunSQL: what the two SQL Server modules share. It reads the
// deployment settings of the main and the backup database from accesoDatos
// (writing the "deploy" nodes that are missing) and rebuilds both databases
// through the deployment engine. On the embedded SQLite default (Provider
// "SQLite") the rebuild runs no T-SQL: it creates the database file and every
// carried table, key and index that is missing, dropping nothing.
#pragma once

#include <functional>
#include <string>

#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/datamodules/SqlDialect.h"
#include "corvane/deploy/DeployDatabase.h"
#include "corvane/deploy/DeployItems.h"

namespace corvane {

// The owner's and the writer's passwords; settings whose defaults are these.
inline constexpr char kDefaultOwnerPassword[] = "trakmu_zebqi";
inline constexpr char kDefaultWriterPassword[] = "plokta_murvex";
inline constexpr char kOwnerLogin[] = "vorten_owner";
inline constexpr char kWriterLogin[] = "vorten_writer";
// The schema every table lives in (and the name SQLite's file is attached as).
inline constexpr char kOwnerSchema[] = "vorten_owner";

// Process-wide; any thread may read them, set them before the modules start.
std::string OwnerPassword();
void SetOwnerPassword(const std::string& Password);
std::string WriterPassword();
void SetWriterPassword(const std::string& Password);

// The settings handed to the deployment engine for one database.
struct TConfigDeploy {
  std::string Database;
  std::string ConnPass;
  std::string ConnUser;
  std::string OwnerUser;
  std::string OwnerPass;
  std::string Server;
  std::string Provider;
  deploy::TDeployDatabaseChecks Checks = 0;
  bool DeleteStoredProcedures = true;
  bool DeleteFunctions = true;
  bool DeleteTriggers = true;
  bool DeleteIndexes = true;
  bool DeleteDomains = true;
  bool DeleteTables = true;
  bool DeleteViews = true;
  bool DeleteUsers = true;
};

// The defaults taken from a connection string: Server, Database, ConnUser,
// ConnPass and Provider from its Data Source, Initial Catalog, User ID,
// Password and Provider; the owner login and password. A non-null Database
// replaces the catalog.
TConfigDeploy BuildConfigDeploy(const std::string& ConnString, const std::string* Database);

class TdmComunSQL : public TdmComunBase {
 public:
  TdmComunSQL(rtl::TComponent* AOwner, TModuleHost& Host);
  ~TdmComunSQL() override;
  bool SavesWriteToStorage() const override { return true; }

  TConfigDeploy ConfigMain;
  TConfigDeploy ConfigBackup;
  // "[" + backup database + "]".
  std::string BackupDb;

  // The deployment engine of the last SQL Server rebuild, loaded with the
  // carried schema (made afresh for each run, so that the logins' passwords
  // are those configured at that time).
  std::unique_ptr<deploy::TDeployDatabase> ddVORTEN;
  // One deployment run with the configuration and the script file; answers
  // the engine's result. By default it runs ddVORTEN, whose errors go to
  // ddVORTENError; tests may replace it.
  std::function<bool(const TConfigDeploy& Config, const std::string& FileName)> DeployRun;
  // The engine's error report: DoLog("Error <state text> : <description>", error).
  void ddVORTENError(const std::string& StateText, const std::string& Description);

  // ConfigureConnection: reads connString (required), archivoEsquema
  // (optional: a schema description file, relative to the application
  // folder, deployed in place of the carried schema) and both "deploy"
  // nodes; logs the provider.
  void ConfigureConnection(xml::IXMLNode AccesoDatos) override;
  void InitMutex(xml::IXMLNode Root) override;
  // SQL Server: the engine over ConfigMain, then over ConfigBackup. SQLite:
  // the carried tables created where missing in the attached file. With
  // archivoEsquema set, the file is read first and becomes the schema in
  // use; a file that cannot be read or parsed is logged as an error (naming
  // its line) and nothing is deployed.
  bool RebuildDatabase() override;
  bool AcquireMutex() override { return true; }
  void ReleaseMutex() override {}
  // The dialect of the configured provider: SQLite for the embedded default.
  TSqlDialect Dialect() const { return IsSQLite() ? TSqlDialect::SQLite : TSqlDialect::SqlServer; }

  // Reads (or writes, when missing) the node deploy@id=Id below Key into
  // Target; false when the node could not be made.
  bool ReadDeployNode(TConfigDeploy& Target, const TConfigDeploy& Defaults, const std::string& Id,
                      xml::IXMLNode Key);

 // Whether the configured provider is the embedded SQLite default.
  bool IsSQLite() const;

 protected:
  // The deciphered accesoDatos/connString.
  const std::string& ConfiguredConnString() const { return connString_; }
  // Creates the SQLite file and the carried tables it lacks.
  bool RebuildSQLite();
  // ddVORTEN with Config applied and FileName as its script file, executed.
  bool RunDeployment(const TConfigDeploy& Config, const std::string& FileName);
  // Loads the configured schema description, when one is set; false (logged) when refused.
  bool LoadSchemaFile();

 private:
  std::string connString_;
  std::string schemaFile_;
};

}  // namespace corvane
