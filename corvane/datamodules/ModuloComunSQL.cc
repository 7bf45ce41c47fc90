/*
 * Keeps the owner and writer passwords for the whole process behind one lock, and reads deployment
 * settings from accesoDatos, adding any missing child with an enciphered default.
 * TdmComunSQL::ConfigureConnection stores the deciphered connection string and fills ConfigMain
 * and ConfigBackup from their "deploy" nodes. RebuildDatabase first loads any configured schema
 * file, then either rebuilds the SQLite file or calls DeployRun twice, main then backup. DeployRun
 * defaults to RunDeployment, which builds a fresh engine for each run.
 */
#include "corvane/datamodules/ModuloComunSQL.h"


#include "common/ConnectionStringProp.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/SqliteSchema.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// Guards both passwords; each holds its compiled default until a setter replaces it.
rtl::TMutex passwordsLock;
std::string ownerPassword GUARDED_BY(passwordsLock) = kDefaultOwnerPassword;
std::string writerPassword GUARDED_BY(passwordsLock) = kDefaultWriterPassword;

// The child's text; a missing child is added with Default, and Complete cleared.
std::string GetOrAddSubKey(xml::IXMLNode Parent, const std::string& Name, const std::string& Default,
                           bool& Complete) {
  // A child that exists is returned as written, even when empty; only an absent one takes Default
  // and clears Complete, which tells the caller to save.
  xml::IXMLNode child = common::FindSubKey(Parent, Name, false);
  if (child) return common::GetKeyValue(child);
  common::PutSubKey(Parent, Name, Default, false);
  Complete = false;
  return Default;
}

// The child user@name=Name, added (and Complete cleared) when missing.
xml::IXMLNode UserNode(xml::IXMLNode Node, const std::string& Name, bool& Complete) {
  // User nodes are told apart by their name attribute; a new one is added with empty text.
  xml::IXMLNode user = common::FindSubKeyByAttribute(Node, "user", "name", Name, false);
  if (user) return user;
  Complete = false;
  return common::PutSubKeyByAttribute(Node, "user", "", "name", Name, false);
}

}  // namespace

std::string OwnerPassword() {
  rtl::TMutexLock g(passwordsLock);
  return ownerPassword;
}

void SetOwnerPassword(const std::string& Password) {
  rtl::TMutexLock g(passwordsLock);
  ownerPassword = Password;
}

std::string WriterPassword() {
  rtl::TMutexLock g(passwordsLock);
  return writerPassword;
}

void SetWriterPassword(const std::string& Password) {
  rtl::TMutexLock g(passwordsLock);
  writerPassword = Password;
}

// ConfigureConnection passes a Database pointer only for the backup defaults, "<catalog>_backup".
TConfigDeploy BuildConfigDeploy(const std::string& ConnString, const std::string* Database) {
  TConfigDeploy c;
  c.Server = common::ConnStrDataSource(ConnString);
  c.Database = Database ? *Database : common::ConnStrInitialCatalog(ConnString);
  c.ConnUser = common::ConnStrUserID(ConnString);
  c.ConnPass = common::ConnStrPassword(ConnString);
  c.Provider = common::ConnStrProvider(ConnString);
  c.OwnerUser = kOwnerLogin;
  c.OwnerPass = OwnerPassword();
  return c;
}

TdmComunSQL::TdmComunSQL(rtl::TComponent* AOwner, TModuleHost& Host) : TdmComunBase(AOwner, Host) {
  // The default runner; tests may replace DeployRun.
  DeployRun = [this](const TConfigDeploy& Config, const std::string& FileName) {
    return RunDeployment(Config, FileName);
  };
}

TdmComunSQL::~TdmComunSQL() = default;

void TdmComunSQL::ddVORTENError(const std::string& StateText, const std::string& Description) {
  // The description is masked so that passwords quoted by the engine never reach the log.
  DoLog(rtl::Format("Error %s : %s", StateText, MaskSecrets(Description)), kLogError);
}

void TdmComunSQL::ConfigureConnection(xml::IXMLNode AccesoDatos) {
  TdmComunBase::ConfigureConnection(AccesoDatos);
  // connString_ is what IsSQLite and the SQLite rebuild read later.
  connString_ = DecodeConnString(common::GetSubKeyValue(AccesoDatos, "connString", true));
  schemaFile_ = rtl::Trim(common::GetSubKeyValueDef(AccesoDatos, "archivoEsquema", ""));
  // These values serve only as defaults for children missing from the configuration.
  const TConfigDeploy defaults = BuildConfigDeploy(connString_, nullptr);
  Host().LogEvent("Provider utilizado:" + defaults.Provider, kLogInfo, kMask28);
  // ok is false only when the main deploy node could not be made, in which case the backup node is
  // not read.
  const bool ok = ReadDeployNode(ConfigMain, defaults, "vorten", AccesoDatos);
  // The writer login's password beside the owner's; absent keeps the one in force.
  if (xml::IXMLNode node = common::FindSubKeyById(AccesoDatos, "deploy", "vorten", false))
    if (xml::IXMLNode writer = common::FindSubKeyByAttribute(node, "user", "name", "writer", false))
      if (const std::string p = DecodeConfigValue(common::GetSubKeyValueDef(writer, "password", "")); !p.empty())
        SetWriterPassword(p);
  // The main database checks seven kinds of objects; the backup checks only domains, tables and
  // users.
  ConfigMain.Checks = deploy::CheckBit(deploy::ddcDominios) | deploy::CheckBit(deploy::ddcStoredProcs) |
                      deploy::CheckBit(deploy::ddcTablas) | deploy::CheckBit(deploy::ddcUsuarios) |
                      deploy::CheckBit(deploy::ddcViews) | deploy::CheckBit(deploy::ddcFunciones) |
                      deploy::CheckBit(deploy::ddcTriggers);
  const std::string backupName = rtl::Format("%s_backup", defaults.Database);
  const TConfigDeploy backupDefaults = BuildConfigDeploy(connString_, &backupName);
  if (ok) {
    ReadDeployNode(ConfigBackup, backupDefaults, "backup", AccesoDatos);
    ConfigBackup.Checks = deploy::CheckBit(deploy::ddcDominios) | deploy::CheckBit(deploy::ddcTablas) |
                          deploy::CheckBit(deploy::ddcUsuarios);
    // This comes from the backup node, so a configured database name overrides the
    // "<catalog>_backup" default.
    BackupDb = "[" + ConfigBackup.Database + "]";
    BackupPrefix = BackupDb + ".";
  }
  // the embedded SQLite default has no backup database
  if (IsSQLite()) {
    BackupDb.clear();
    BackupPrefix.clear();
  }
}

bool TdmComunSQL::ReadDeployNode(TConfigDeploy& Target, const TConfigDeploy& Defaults, const std::string& Id,
                                 xml::IXMLNode Key) {
  bool complete = true;
  // A missing node is added with its id attribute, and the configuration is saved right away.
  xml::IXMLNode node = common::FindSubKeyById(Key, "deploy", Id, false);
  if (!node) {
    node = common::PutSubKeyByAttribute(Key, "deploy", "", "id", Id, false);
    complete = false;
    Host().SaveConfiguration();
    if (!node) return false;
  }
  // Each value is stored enciphered; when it is missing, the enciphered default is written and the
  // deciphered form is returned.
  Target.Server = DecodeConfigValue(GetOrAddSubKey(node, "server", EncodeConfigValue(Defaults.Server), complete));
  Target.Database =
      DecodeConfigValue(GetOrAddSubKey(node, "database", EncodeConfigValue(Defaults.Database), complete));
  xml::IXMLNode conn = UserNode(node, "conn", complete);
  Target.ConnUser =
      DecodeConfigValue(GetOrAddSubKey(conn, "username", EncodeConfigValue(Defaults.ConnUser), complete));
  Target.ConnPass =
      DecodeConfigValue(GetOrAddSubKey(conn, "password", EncodeConfigValue(Defaults.ConnPass), complete));
  xml::IXMLNode owner = UserNode(node, "owner", complete);
  Target.OwnerUser =
      DecodeConfigValue(GetOrAddSubKey(owner, "username", EncodeConfigValue(Defaults.OwnerUser), complete));
  Target.OwnerPass =
      DecodeConfigValue(GetOrAddSubKey(owner, "password", EncodeConfigValue(Defaults.OwnerPass), complete));
  // The provider is never stored in the node; it always comes from the connection string.
  Target.Provider = Defaults.Provider;
  // One save covers every child added by the six reads above.
  if (!complete) Host().SaveConfiguration();
  bool unused = true;  // a flag added here does not call for a save
  // Any letter case of "si" means true and any other text means false; a missing flag is added as
  // "si".
  auto flag = [&](const char* name) { return rtl::SameText(GetOrAddSubKey(node, name, "si", unused), "si"); };
  Target.DeleteStoredProcedures = flag("deleteStoredProcedures");
  Target.DeleteFunctions = flag("deleteFunctions");
  Target.DeleteTriggers = flag("deleteTriggers");
  Target.DeleteIndexes = flag("deleteIndexes");
  Target.DeleteDomains = flag("deleteDomains");
  Target.DeleteTables = flag("deleteTables");
  Target.DeleteViews = flag("deleteViews");
  Target.DeleteUsers = flag("deleteUsers");
  return true;
}

// SQL modules take no maintenance lock; AcquireMutex always answers true.
void TdmComunSQL::InitMutex(xml::IXMLNode) { Host().LogEvent("Mutex no se inicia en SQL", kLogInfo, kMask28); }

bool TdmComunSQL::IsSQLite() const { return rtl::SameText(common::ConnStrProvider(connString_), "SQLite"); }

bool TdmComunSQL::LoadSchemaFile() {
  if (schemaFile_.empty()) return true;
  // A leading "/" marks an absolute path; otherwise "esquema.txt" resolves to the application
  // folder + "esquema.txt".
  const std::string path = schemaFile_[0] == '/' ? schemaFile_ : Host().ApplicationPath() + schemaFile_;
  std::vector<std::string> lines;
  // Messages are collected first, so they can be logged as errors or as warnings once the outcome
  // is known.
  const bool ok = deploy::LoadSchemaDescription(path, [&lines](const std::string& l) { lines.push_back(l); });
  if (!ok) {
    // the refusal, naming the line at fault; nothing is deployed
    for (const auto& l : lines) DoLog(l, kLogError);
    return false;
  }
  for (const auto& l : lines) DoLog(l, kLogWarning);
  return true;
}

bool TdmComunSQL::RebuildDatabase() {
  bool result = false;
  try {
    // The schema file is read before either path, so a refused file stops both the SQLite and the
    // SQL Server rebuild.
    if (!LoadSchemaFile()) return false;
    if (IsSQLite()) return RebuildSQLite();
    if (!DeployRun) throw EDataModuleError("No deployment engine is available");
    const std::string path = Host().ApplicationPath();
    // The script name carries the run time as two-digit day, month, year, hour, minute and second,
    // with no separators.
    result = DeployRun(ConfigMain, path + "ReconstruccionBDVorten_" +
                                       rtl::FormatDateTime("ddmmyyhhmmss", Host().Now()) + ".SQL");
    // The backup database is deployed only after the main one succeeds.
    if (result)
      result = DeployRun(ConfigBackup, path + "ReconstruccionBDVortenBackup_" +
                                           rtl::FormatDateTime("ddmmyyhhmmss", Host().Now()) + ".SQL");
  } catch (const std::exception& e) {
    // Any std::exception from the steps above ends here, masked, and the rebuild answers false.
    DoLog(rtl::Format("Error chequeando base de datos : %s .", MaskSecrets(e.what())), kLogError);
    result = false;
  }
  return result;
}

bool TdmComunSQL::RunDeployment(const TConfigDeploy& Config, const std::string& FileName) {
  // a fresh engine per run; the owner login is created with the password the
  // module connects with
  ddVORTEN = std::make_unique<deploy::TDeployDatabase>();
  // Each login is created with the password that the module connects with.
  ddVORTEN->LoginPasswords[kWriterLogin] = WriterPassword();
  // The configured owner password is used only when the main owner user is the owner login;
  // otherwise the process-wide one applies, and this choice holds for the backup run too.
  ddVORTEN->LoginPasswords[kOwnerLogin] =
      rtl::SameText(ConfigMain.OwnerUser, kOwnerLogin) ? ConfigMain.OwnerPass : OwnerPassword();
  deploy::LoadCarriedSchema(*ddVORTEN, deploy::CarriedSchema());
  // Engine errors are routed to ddVORTENError, which masks and logs them.
  ddVORTEN->OnError = [this](deploy::TDeployDatabase*, deploy::TDeployDatabaseState state, const std::string& text) {
    ddVORTENError(deploy::TDeployDatabase::GetStateText(state), text);
  };
  deploy::TDeployDatabase& d = *ddVORTEN;
  d.Server = Config.Server;
  d.Database = Config.Database;
  d.ConnUser = Config.ConnUser;
  d.ConnPass = Config.ConnPass;
  d.OwnerUser = Config.OwnerUser;
  d.OwnerPass = Config.OwnerPass;
  d.Provider = Config.Provider;
  d.Checks = Config.Checks;
  d.SetDeleteStoredProcedures(Config.DeleteStoredProcedures);
  d.SetDeleteFunctions(Config.DeleteFunctions);
  d.SetDeleteTriggers(Config.DeleteTriggers);
  d.SetDeleteIndexes(Config.DeleteIndexes);
  d.SetDeleteDomains(Config.DeleteDomains);
  d.SetDeleteTables(Config.DeleteTables);
  d.SetDeleteViews(Config.DeleteViews);
  d.SetDeleteUsers(Config.DeleteUsers);
  d.FileName = FileName;
  deploy::TDeployDatabaseChecks found = 0;
  // The engine's result is passed straight back to RebuildDatabase.
  return d.Execute(found);
}

bool TdmComunSQL::RebuildSQLite() {
  TSqliteRebuild rebuild;
  // Each item that the rebuild created is logged as information; the answer is always true.
  rebuild.Run(connString_);
  for (const std::string& line : rebuild.Created) DoLog(line, kLogInfo);
  return true;
}

}  // namespace corvane
