// The deployment engine: brings a SQL Server database into line with the
// expected schema held in its seven collections. One Execute connects,
// creates the database when asked to, reads the live catalog into a private
// second instance (the reader), compares kind by kind, builds drop and create
// scripts that keep the rows of rebuilt tables, runs them and saves them to a
// script file.
//
// The owner's scripts run on one connection in one transaction with
// XACT_ABORT on: the first failed batch rolls them back and Execute answers
// false. Database creation and the login lists run under the connection
// account, outside that transaction. Every error text reaches OnError and the
// trace; traces and the saved script never hold a password in clear.
//
// Runs in the calling thread; one instance runs one Execute at a time.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/deploy/CarriedSchema.h"
#include "corvane/deploy/DeployItems.h"
#include "corvane/deploy/DeployProgress.h"

namespace deploy {

enum TDeployDatabaseOption {
  ddoShowProgress,
  ddoGenerateCreateScripts,
  ddoModifyDatabase,
  ddoCreateDatabaseIfNotExist,
  ddoForceSQL2005DatabaseCompLevel,
  ddoDeleteStoredProcedures,
  ddoDeleteFunctions,
  ddoDeleteTriggers,
  ddoDeleteIndexes,
  ddoDeleteDomains,
  ddoDeleteTables,
  ddoDeleteViews,
  ddoDeleteUsers,
};
using TDeployDatabaseOptions = unsigned;
constexpr TDeployDatabaseOptions OptionBit(TDeployDatabaseOption o) { return 1u << o; }
constexpr TDeployDatabaseOptions kAllDeployOptions = 8191;
constexpr TDeployDatabaseChecks kAllDeployChecks = 254;

// Texts of the engine.
inline constexpr char kTextFaltanDatos[] =
    "Faltan datos de conexi\xF3n. No se puede obtener informaci\xF3n de la base de datos.";
inline constexpr char kTextNoConecta[] = "No se pudo conectar al motor de base de datos.";

class TDeployDatabase;

using TDeployDatabaseErrorEvent =
    std::function<void(TDeployDatabase* Sender, TDeployDatabaseState aEstado, const std::string& aErrorDescripcion)>;
using TDeployDatabaseProgressEvent =
    std::function<void(TDeployDatabase* Sender, TDeployDatabaseState aEstado, TDeployDatabaseCheck aTipo,
                       TDeployItem* aElement, int aTotal, int aProgreso)>;

class TDeployDatabase : public TDeployOwner {
 public:
  TDeployDatabase();
  ~TDeployDatabase() override;
  TDeployDatabase(const TDeployDatabase&) = delete;
  TDeployDatabase& operator=(const TDeployDatabase&) = delete;

  TDeployDatabaseChecks Checks = kAllDeployChecks;
  std::string ConnUser;
  std::string ConnPass;
  std::string Database = "Vorten";
  std::string FileName;
  TDeployDatabaseOptions Options = kAllDeployOptions;
  std::string OwnerUser;
  std::string OwnerPass;
  std::string Server;
  std::string Provider = kDefaultProvider;

  TDeployDatabaseErrorEvent OnError;
  TDeployDatabaseProgressEvent OnProgress;
  TOnExecuteScript OnExecuteScript;
  TOnExecuteScriptError OnExecuteScriptError;

  // The logins' passwords (login name -> password), from their settings; a
  // login without one uses DefaultLoginPassword.
  std::map<std::string, std::string> LoginPasswords;
  // Only missing objects are created: nothing that exists is dropped or
  // rebuilt (set while the schema carried is partial).
  bool CreateOnly = false;
  // Makes the connections of the catalog server objects; empty: the layer's default.
  TConnectionFactory ConnectionFactory;
  // One trace line; empty: the debug trace (common/SysTools.h).
  std::function<void(const std::string&)> Trace;
  // Makes the progress shown with ddoShowProgress; empty: a TTraceProgress.
  std::function<std::unique_ptr<TDeployProgress>()> ProgressFactory;

  TDeployCollectionTablas& Tablas() { return *tablas_; }
  TDeployCollectionViews& Views() { return *views_; }
  TDeployCollectionStoredProcs& StoredProcs() { return *procs_; }
  TDeployCollectionUsuarios& Usuarios() { return *usuarios_; }
  TDeployCollectionDominios& DominiosCollection() { return *dominios_; }
  TDeployCollectionFunctions& Funciones() { return *funciones_; }
  TDeployCollectionTriggers& Triggers() { return *triggers_; }

  bool DeleteStoredProcedures() const { return Has(ddoDeleteStoredProcedures); }
  bool DeleteFunctions() const { return Has(ddoDeleteFunctions); }
  bool DeleteTriggers() const { return Has(ddoDeleteTriggers); }
  bool DeleteDomains() const { return Has(ddoDeleteDomains); }
  bool DeleteTables() const { return Has(ddoDeleteTables); }
  bool DeleteViews() const { return Has(ddoDeleteViews); }
  bool DeleteUsers() const { return Has(ddoDeleteUsers); }
  void SetDeleteStoredProcedures(bool v) { Set(ddoDeleteStoredProcedures, v); }
  void SetDeleteFunctions(bool v) { Set(ddoDeleteFunctions, v); }
  void SetDeleteTriggers(bool v) { Set(ddoDeleteTriggers, v); }
  void SetDeleteIndexes(bool v) { Set(ddoDeleteIndexes, v); }
  void SetDeleteDomains(bool v) { Set(ddoDeleteDomains, v); }
  void SetDeleteTables(bool v) { Set(ddoDeleteTables, v); }
  void SetDeleteViews(bool v) { Set(ddoDeleteViews, v); }
  void SetDeleteUsers(bool v) { Set(ddoDeleteUsers, v); }

  // The whole run with the component's server, database and accounts; `out`
  // receives the kinds found different.
  bool Execute(TDeployDatabaseChecks& out);
  bool Execute();
  bool ExecuteOn(const std::string& server, const std::string& database, const std::string& connUser,
                 const std::string& connPass, const std::string& ownerUser, const std::string& ownerPass,
                 TDeployDatabaseChecks& out);

  static std::string GetStateText(int state);
  static std::string GetCheckText(int kind);
  static std::string GetProgressText(TDeployDatabaseState state, TDeployDatabaseCheck kind, TDeployItem* element);
  virtual void DoProgress(TDeployDatabaseState state, int total, int step, TDeployDatabaseCheck kind,
                          TDeployItem* element, bool itemBar);
  // The progress shown now, or nullptr.
  TDeployProgress* Progress() const { return progress_.get(); }

  // The login lines that call sp_addlogin become CREATE LOGIN statements
  // with the login's password (its setting, else the one the line carried).
  void RewriteLoginScripts(rtl::TStringList& list);

  // TDeployOwner
  TDMODatabase* GetDMODatabase() override;
  TDMOServer* GetDMOServer() override;
  bool GenerateCreateScripts() const override { return Has(ddoGenerateCreateScripts); }
  TDeployCollectionDominios* Dominios() override { return dominios_.get(); }
  void CollectionProgress(TDeployDatabaseState state, TDeployDatabaseCheck kind, TDeployItem* item, int total,
                          int position) override;
  void BuildError(const std::string& text) override;

 private:
  class TSession;
  bool Has(TDeployDatabaseOption o) const { return (Options & OptionBit(o)) != 0; }
  void Set(TDeployDatabaseOption o, bool v) { Options = v ? (Options | OptionBit(o)) : (Options & ~OptionBit(o)); }
  void DebugTrace(const std::string& text) const;
  void DoError(TDeployDatabaseState state, const std::string& text);
  std::unique_ptr<TDMOServer> NewServer();
  bool Connect(std::string user, std::string password);
  bool Disconnect();
  void ClearCollections();
  bool EnsureDatabase(const std::string& name, const std::string& user, const std::string& password);
  bool DatabaseExists(std::string user, std::string password);
  bool CreateDatabase(const std::string& name, const std::string& user, const std::string& password);
  bool LoadFromDatabase();
  bool CompareWith(TDeployDatabase& reader, TDeployDatabaseChecks& out);
  bool ApplyChanges(TDeployDatabaseChecks& kinds, TDeployDatabase& reader, TListaObjetosAModificar* lists[8]);
  std::unique_ptr<TSession> OpenSession(std::string user, std::string password, bool inTransaction);
  // The scripts as text: lines each ended by CR LF; the stretches of
  // `known` are not cut again.
  bool RunScript(TSession& session, std::string_view script, const TBatchCuts* known = nullptr);
  bool ExecuteScript(const std::string& user, const std::string& password, bool inTransaction,
                     std::string_view script, const TBatchCuts* known = nullptr);
  void SaveScript(const std::string& text);
  void CloseProgress();
  TDeployCollectionDatabaseItem& CollectionOf(TDeployDatabaseCheck kind);

  std::unique_ptr<TDeployCollectionUsuarios> usuarios_;
  std::unique_ptr<TDeployCollectionTablas> tablas_;
  std::unique_ptr<TDeployCollectionViews> views_;
  std::unique_ptr<TDeployCollectionStoredProcs> procs_;
  std::unique_ptr<TDeployCollectionDominios> dominios_;
  std::unique_ptr<TDeployCollectionFunctions> funciones_;
  std::unique_ptr<TDeployCollectionTriggers> triggers_;
  std::unique_ptr<TDMOServer> server_;
  TDMODatabase* database_ = nullptr;
  std::unique_ptr<TDeployProgress> progress_;
  std::string progressText_;  // the last progress line, its room kept for the next
};

// The stored properties of the platform database's deployment (checks,
// database, options, server, provider, accounts) and its expected schema
// filled from `schema`, the users' passwords made from LoginPasswords (a
// hash made now for hashed logins). Sets CreateOnly when the schema does not
// describe every column.
void LoadCarriedSchema(TDeployDatabase& target, const TCarriedSchema& schema);

// The password a login uses when its setting is not given: the platform's
// defaults for vorten_reader, vorten_owner and vorten_writer; for any other
// login a random one, made once per process and never shown.
std::string DefaultLoginPassword(const std::string& login);

// SQL Server's password hash: "0x0200", a 4-byte salt and the SHA-512 of the
// password (UTF-16LE) followed by the salt, in hexadecimal capitals. The salt
// comes from getrandom unless given (4 bytes).
std::string LoginPasswordHash(const std::string& password, const std::string& salt = "");

}  // namespace deploy
