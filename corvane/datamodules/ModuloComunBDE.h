// TdmComunBDE: the module for Paradox and dBase tables (accesoDatos/tipo
// "BDE"), over the local table engine of platform/db.
//
// Databases: dbVORTEN (database name "bdVORTEN"), dbPublica ("bdPUBLICA")
// and dbBackup ("dbBackup"), each on an alias of accesoDatos whose folder
// the alias entry's path attribute gives. The service's tables are the
// components "ta" + their name; "query", "querypub" and "querybackup" are
// the free queries. Purge, rebuild and the choice of the private folder run
// under the maintenance mutex, which other processes on the machine share.
//
// Threads: the module belongs to the service thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "corvane/datamodules/CrtTbls.h"
#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/datamodules/XARTable.h"
#include "platform/db/DBTables.h"
#include "platform/os/NamedMutex.h"

namespace corvane {

// The passwords of protected tables that the module adds to its session
// (up to four; empty ones are skipped) and the default password of the
// main database's table definitions. Settings, empty unless the
// installation sets them; held scrambled, never logged.
void SetBdeSessionPasswords(const std::vector<std::string>& Passwords);
void SetBdeDefinitionsPassword(const std::string& Password);

// The aplicacion key that switches the maintenance mutex ("si" by default).
inline constexpr const char* kClaveUsarMutex = "usarMutex";

// How the purged tables are packed (accesoDatos/pack name="base").
enum TPackMode { pmDbase, pmParadox, pmAmbas, pmNinguna };

class TdmComunBDE : public TdmComunBase {
 public:
  TdmComunBDE(rtl::TComponent* AOwner, TModuleHost& Host);
  ~TdmComunBDE() override;

  // The maintenance mutex's name, shared with the other programs.
  static const char* const kMutexName;
  // accesoDatos/migrateto, "no" when absent.
  static std::string ReadMigrateTo(xml::IXMLNode AccesoDatos);

  // ---- Components (owned).
  db::TSession* Session = nullptr;
  db::TDatabase* dbVORTEN = nullptr;
  db::TDatabase* dbPublica = nullptr;
  db::TDatabase* dbBackup = nullptr;
  db::TQuery* quQuery = nullptr;
  db::TQuery* quQueryPub = nullptr;
  db::TQuery* quQueryBackup = nullptr;
  TDatabaseDef* DBDefVORTEN = nullptr;
  TDatabaseDef* DBDefPUBLICA = nullptr;
  db::TQuery* quBorrar = nullptr;
  db::TQuery* quCopiar = nullptr;
  db::TTable* backup = nullptr;
  db::TBatchMove* batch = nullptr;
  db::TQuery* quConsulta = nullptr;
  TXARTable* taDepurar = nullptr;
  db::TTable* Parapack = nullptr;
  db::TTable* taLimitesPorOperador = nullptr;
  db::TTable* taOpGarVin = nullptr;
  // The served tables, in component order.
  const std::vector<TXARTable*>& ServedTables() const { return servedTables_; }
  // Every table component (served, plain and working tables), in component order.
  std::vector<db::TTable*> TableComponents() const;

  // ---- What tests and installations may change before InitMutex.
  std::string MutexName;
  int MutexTries = 20;
  int MutexWaitMs = 30000;
  // The private folders are PrivateDirBase + "_0" to "_99"; by default the
  // temporary folder + the executable's name.
  std::string PrivateDirBase;

  // ---- What the configuration gave.
  const std::string& NetDir() const { return netDir_; }
  const std::string& PrivateDir() const { return privateDir_; }
  const std::string& BackupAlias() const { return backupAlias_; }
  const std::string& RebuildAlias() const { return rebuildAlias_; }
  int LockRetry() const { return lockRetry_; }
  bool RebuildIndexes() const { return rebuildIndexes_; }
  TPackMode PackMode() const { return packMode_; }
  const std::string& MigrateTo() const { return migrateTo_; }
  bool UsesMutex() const { return useMutex_; }
  // True when the last rebuild's copy into SQL Server failed or raised.
  bool MigrationFailed() const { return migrationFailed_; }

  // ---- The operations.
  void CloseTables() override;
  void ConfigureConnection(xml::IXMLNode AccesoDatos) override;
  void InitMutex(xml::IXMLNode Root) override;
  bool AcquireMutex() override;
  void ReleaseMutex() override;
  bool NullStringsToEmpty() override { return true; }
  // A save writes each change to its table's file.
  bool SavesWriteToStorage() const override { return true; }
  ds::TDataSet* FindDataSet(const std::string& TableName) override;
  std::string PhysicalAlias(const std::string& Alias) override;
  int RowCount(const std::string& Table) override;
  bool IsTableEmpty(const std::string& Table) override;
  void InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) override;
  bool RebuildDatabase() override;
  void AfterRebuild() override;
  void TestConnection(bool& GiveUp) override { GiveUp = false; }

  // ---- Purge (PurgeBDE.cc).
  bool TableExists(const std::string& Alias, const std::string& Table) override;
  bool HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) override;
  bool BackupRows(ds::TDataSet& Rule, const std::string& Where) override;
  // ":Verdadero" and ":Falso" outside quoted texts become true and false.
  std::string AdaptExpression(const std::string& Expression) override;
  bool CreatePurgeFile() override;
  // Table names may carry their extension; tables are checked as files.
  std::string PurgeRuleFault(ds::TDataSet& Rule) override;
  // The upper-cased extension of Table when it has one, else ".dbf" for the
  // alias PUBLICA and ".db" for any other.
  std::string TableExtension(const std::string& Table, const std::string& Alias);
  bool IsDateField(const std::string& Column, const std::string& Alias, const std::string& Table);
  void PackTable(ds::TDataSet& Rule);

  // The handlers of the table definitions.
  void DBDefPUBLICA2Error(TDatabaseDef& Sender, TTableDef& Table);
  void DBDefVORTENProgress(TDatabaseDef& Sender, TTableDef& Table, TTableDefState State);

  // The database of a physical alias: one of the three, or one of the
  // module's own for another alias.
  db::TDatabase& DatabaseOfAlias(const std::string& Alias);

 private:
  struct TDbaseCopy;
  void SetPrivateDir();
  void BindDbaseCopy(db::TTable* Source, db::TTable* Copy, std::vector<std::string> CopyKeys,
                     std::vector<std::string> SourceKeys, bool ByIndex);
  void DeleteDbaseCopy(const TDbaseCopy& c, ds::TDataSet& Source);
  void AppendDbaseCopy(const TDbaseCopy& c, ds::TDataSet& Source);
  // Deletes the index files of a folder, each .PX copied first to the
  // tables' backup folder (`BackupDir` inside it); one that cannot be copied stays.
  void DeleteIndexFiles(const std::string& Folder, const std::string& BackupDir);
  void RewritePrimaryIndexes(const std::string& Folder);
  db::TDatabase& ConsultaDatabase(const std::string& Table);
  void RunDefinitions(TDatabaseDef& Def, const std::string& DatabaseName);

  std::vector<TXARTable*> servedTables_;
  std::vector<std::unique_ptr<TDbaseCopy>> copies_;
  std::vector<std::unique_ptr<db::TDatabase>> aliasDatabases_;
  std::unique_ptr<os::TNamedMutex> mutex_;
  std::unique_ptr<os::TPrivateFolderLock> privateLock_;
  bool useMutex_ = false;
  std::string netDir_;
  std::string privateDir_;
  std::string backupAlias_;
  std::string rebuildAlias_;
  int lockRetry_ = 5;
  bool rebuildIndexes_ = true;
  TPackMode packMode_ = pmDbase;
  std::string migrateTo_ = "no";
  bool migrationFailed_ = false;
  std::vector<std::string> sessionPasswords_;
};

}  // namespace corvane
