/*
 * Runs the local-table module: a session, three databases (VORTEN, PUBLICA, BACKUP), their
 * queries, two table-definition sets and one table per served file. ConfigureConnection must run
 * before use. It claims a private folder under a named mutex, resolves the aliases, finishes cut
 * restructures, installs the process-wide passwords and reads the dBase-copy, pack, migration and
 * layout settings. RebuildDatabase then deletes and rewrites indexes, runs the definitions against
 * three targets, fixes a few fields and may migrate the data. A bound dBase copy follows its
 * Paradox source through the source's delete and post events.
 */
#include "corvane/datamodules/ModuloComunBDE.h"

#include <filesystem>

#include "common/AppTools.h"
#include "common/CryptTools.h"
#include "common/DBTools.h"
#include "common/StrTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/BdeTables.h"
#include "corvane/datamodules/CarriedTableDefs.h"
#include "corvane/datamodules/SqlLiterals.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/Odbc.h"
#include "platform/db/ParadoxCipher.h"
#include "platform/db/ParadoxTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Marker file of a private folder: its lock says an instance holds the folder.
constexpr char kPrivateMarker[] = "instancia.lock";
// The candidate folders are PrivateDirBase + "_0" up to "_99".
constexpr int kPrivateDirs = 100;

// Shared by every module in the process. Passwords are kept passed through XorCrypt and are read
// only by ConfigureConnection, so they must be set before it runs to reach a module's session.
struct TBdeSettings {
  rtl::TMutex Lock;
  std::vector<std::string> SessionPasswords GUARDED_BY(Lock);  // scrambled
  std::string DefinitionsPassword GUARDED_BY(Lock);          // scrambled
};

// A function-local static, built on first use.
TBdeSettings& Settings() {
  static TBdeSettings s;
  return s;
}

template <class T>
T* Make(rtl::TComponent* owner, const char* name) {
  auto* c = new T(owner);
  c->SetName(name);
  return c;
}

// The database takes its alias and name, and joins the given session.
db::TDatabase* MakeDatabase(TdmComunBDE* owner, const char* name, const char* alias, const char* dbName,
                            db::TSession* session) {
  auto* d = Make<db::TDatabase>(owner, name);
  d->AliasName = alias;
  d->DatabaseName = dbName;
  d->Session = session;
  return d;
}

// Case-insensitive suffix test: "limoper.DB" ends with ".db".
bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && rtl::SameText(s.substr(s.size() - tail.size()), tail);
}

void CheckLocalTableName(const std::string& Table) {
  if (!IsLocalTableName(Table)) throw EDataModuleError("\"" + Table + "\" no es un nombre de tabla");
}

}  // namespace

const char* const TdmComunBDE::kMutexName = "{A68C6282-DC10-4566-90E3-AF7361BA5A0C}";

// Replaces the whole list rather than adding to it.
void SetBdeSessionPasswords(const std::vector<std::string>& Passwords) {
  std::vector<std::string> scrambled;
  for (const std::string& p : Passwords) scrambled.push_back(common::XorCrypt(p));
  rtl::TMutexLock g(Settings().Lock);
  Settings().SessionPasswords = std::move(scrambled);
}

void SetBdeDefinitionsPassword(const std::string& Password) {
  rtl::TMutexLock g(Settings().Lock);
  Settings().DefinitionsPassword = common::XorCrypt(Password);
}

// One dBase copy: the Paradox table, its copy and the key fields of both.
struct TdmComunBDE::TDbaseCopy {
  // The Paradox table whose BeforeDelete and AfterPost events drive the copy.
  db::TTable* Source;
  db::TTable* Copy;
  // Paired by position with SourceKeys. When ByIndex is set, these are ignored and the copy's
  // index fields are used instead.
  std::vector<std::string> CopyKeys;
  std::vector<std::string> SourceKeys;
  bool ByIndex;  // the copy's key fields are its index fields
};

// The alias resolver and warning sink are installed through global db functions. The warning sink
// captures this, and the destructor removes it.
TdmComunBDE::TdmComunBDE(rtl::TComponent* AOwner, TModuleHost& Host) : TdmComunBase(AOwner, Host) {
  db::SetLocalAliasResolver(common::GetAliasPath);
  db::SetLocalTableWarnings([this](const std::string& line) { DoLog(line, kLogWarning); });
  Session = Make<db::TSession>(this, "Session");
  dbVORTEN = MakeDatabase(this, "dbVORTEN", "VORTEN", "bdVORTEN", Session);
  dbPublica = MakeDatabase(this, "dbPublica", "PUBLICA", "bdPUBLICA", Session);
  dbBackup = MakeDatabase(this, "dbBackup", "BACKUP", "dbBackup", Session);
  quQuery = Make<db::TQuery>(this, "quQuery");
  quQuery->Database = dbVORTEN;
  quQueryPub = Make<db::TQuery>(this, "quQueryPub");
  quQueryPub->Database = dbPublica;
  quQueryBackup = Make<db::TQuery>(this, "quQueryBackup");
  quQueryBackup->Database = dbBackup;

  // Lets a definition set find one of the three databases by DatabaseName, ignoring case; any
  // other name gives nullptr.
  auto lookup = [this](const std::string& name) -> db::TDatabase* {
    if (rtl::SameText(name, dbVORTEN->DatabaseName)) return dbVORTEN;
    if (rtl::SameText(name, dbPublica->DatabaseName)) return dbPublica;
    if (rtl::SameText(name, dbBackup->DatabaseName)) return dbBackup;
    return nullptr;
  };
  // Both definition sets are configured the same way, except for their names. They share the error
  // and progress handlers.
  for (TDatabaseDef** def : {&DBDefVORTEN, &DBDefPUBLICA}) {
    const bool vorten = def == &DBDefVORTEN;
    *def = Make<TDatabaseDef>(this, vorten ? "DBDefVORTEN" : "DBDefPUBLICA");
    (*def)->BackupDir = "BKUP";
    (*def)->DatabaseName = vorten ? "bdVORTEN" : "bdPUBLICA";
    (*def)->Options = tdoMakeBackup | tdoCopyRecords;
    (*def)->DatabaseLookup = lookup;
    (*def)->Session = Session;
    (*def)->OnError = [this](TDatabaseDef& s, TTableDef& t, int, TTableDefState) { DBDefPUBLICA2Error(s, t); };
    (*def)->SetOnProgress(
        [this](TDatabaseDef& s, TTableDef& t, int, TTableDefState st) { DBDefVORTENProgress(s, t, st); });
  }

  quBorrar = Make<db::TQuery>(this, "quBorrar");
  quCopiar = Make<db::TQuery>(this, "quCopiar");
  backup = Make<db::TTable>(this, "backup");
  // Appends or updates rows from quCopiar into backup.
  batch = Make<db::TBatchMove>(this, "batch");
  batch->Source = quCopiar;
  batch->Destination = backup;
  batch->Mode = db::batAppendUpdate;
  quConsulta = Make<db::TQuery>(this, "quConsulta");
  quConsulta->Database = dbVORTEN;
  taDepurar = Make<TXARTable>(this, "taDepurar");
  taDepurar->Database = dbVORTEN;
  taDepurar->TableName = "depurar.db";
  Parapack = Make<db::TTable>(this, "Parapack");
  taLimitesPorOperador = Make<db::TTable>(this, "taLimitesPorOperador");
  taLimitesPorOperador->Database = dbVORTEN;
  taLimitesPorOperador->TableName = "limoper.db";
  taOpGarVin = Make<db::TTable>(this, "taOpGarVin");
  taOpGarVin->Database = dbPublica;
  taOpGarVin->TableName = "OPGARVIN.DBF";
  taOpGarVin->SetIndexFieldNames("SECOP;TITULO;TIPOGTIA");
  // Each served table joins PUBLICA or VORTEN as its entry says.
  for (const TBdeServedTable& t : kBdeServedTables) {
    auto* table = Make<TXARTable>(this, t.Component);
    table->Database = t.Publica ? dbPublica : dbVORTEN;
    table->DatabaseName = table->Database->DatabaseName;
    table->TableName = t.File;
    servedTables_.push_back(table);
  }
  // CODIGO is the index that the "titulos" dBase copy, bound with ByIndex, uses as its key.
  if (auto* titula = dynamic_cast<db::TTable*>(FindComponent("taTitula"))) titula->SetIndexFieldNames("CODIGO");

  DataSetPrefix = "ta";
  MutexName = kMutexName;
  // An executable "srv" gives "<temp>/srv", and the folders tried are "<temp>/srv_0" onward.
  PrivateDirBase = (fs::temp_directory_path() / fs::path(common::ExeName()).stem()).string();
}

// The warning sink is unhooked first, since it points at this module.
TdmComunBDE::~TdmComunBDE() {
  db::SetLocalTableWarnings(nullptr);
  CloseTables();
  Session->RemoveAllPasswords();
}

std::string TdmComunBDE::ReadMigrateTo(xml::IXMLNode AccesoDatos) { return corvane::ReadMigrateTo(AccesoDatos); }

// Every component that is a db::TTable, in component order.
std::vector<db::TTable*> TdmComunBDE::TableComponents() const {
  std::vector<db::TTable*> out;
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* t = dynamic_cast<db::TTable*>(Components(i))) out.push_back(t);
  return out;
}

// A table that fails to close is logged, and the loop goes on to the rest.
void TdmComunBDE::CloseTables() {
  for (db::TTable* t : TableComponents()) {
    try {
      t->Close();
    } catch (const std::exception& e) {
      DoLog(rtl::Format("Error cerrando %s: %s", t->Name(), e.what()), kLogError);
    }
  }
}

// ---- Mutex

void TdmComunBDE::InitMutex(xml::IXMLNode Root) {
  xml::IXMLNode app = common::FindSubKey(Root, "aplicacion", false);
  // Only "si", in any case, enables the mutex, and it is the default when the key is absent. If
  // the mutex cannot be created, AcquireMutex later gives false.
  useMutex_ = rtl::SameText(common::GetSubKeyValueDef(app, kClaveUsarMutex, "si"), "si");
  if (!useMutex_) return;
  std::string why;
  mutex_ = os::TNamedMutex::Create(MutexName, &why);
  Host().LogEvent(mutex_ ? "Mutex Creado!!" : "No pude crear el mutex!!", kLogDebug, kMask28);
}

// There are up to MutexTries waits of MutexWaitMs each, so 3 tries of 5000 ms can take 15 s. A
// failed wait uses up a try.
bool TdmComunBDE::AcquireMutex() {
  if (!useMutex_) return true;
  if (!mutex_) return false;
  bool acquired = false;
  for (int attempt = 1; attempt <= MutexTries && !acquired; ++attempt) {
    Host().LogEvent(rtl::Format("Trying to get Lock (%d of %d)", attempt, MutexTries), kLogInfo, kMask28);
    switch (mutex_->Wait(MutexWaitMs)) {
      case os::TWaitResult::Failed:
        Host().LogEvent("Lock WAIT_FAILED", kLogInfo, kMask28);
        break;
      case os::TWaitResult::Abandoned:
        // the dead holder's ownership is this one: taken, released once
        Host().LogEvent("Lock WAIT_ABANDONED_0", kLogInfo, kMask28);
        acquired = true;
        Host().LogEvent("Mutex Obtenido", kLogInfo, kMask28);
        break;
      case os::TWaitResult::TimedOut:
        Host().LogEvent(rtl::Format("Lock WAIT_TIME_OUT (%d ms)", MutexWaitMs), kLogInfo, kMask28);
        break;
      case os::TWaitResult::Signaled:
        acquired = true;
        Host().LogEvent("Mutex Obtenido", kLogInfo, kMask28);
        break;
    }
  }
  // OnNoMutex is told only when every try failed.
  if (!acquired && OnNoMutex) OnNoMutex(this);
  return acquired;
}

void TdmComunBDE::ReleaseMutex() {
  if (!mutex_) return;
  Host().LogEvent("Unlocking", kLogInfo, kMask28);
  mutex_->Release();
}

// ---- Configuration

void TdmComunBDE::SetPrivateDir() {
  // Without the mutex no folder is chosen and privateDir_ is left unchanged. TRelease releases the
  // mutex on every later exit, including a throw.
  if (!AcquireMutex()) return;
  struct TRelease {
    TdmComunBDE* m;
    ~TRelease() { m->ReleaseMutex(); }
  } release{this};
  std::string chosen;
  for (int n = 0; n < kPrivateDirs && chosen.empty(); ++n) {
    const std::string dir = PrivateDirBase + "_" + std::to_string(n);
    try {
      fs::create_directories(dir);
      // The first folder whose marker can be locked wins. The lock stays in privateLock_ and holds
      // the folder for this instance.
      auto lock = os::TPrivateFolderLock::TryLock((fs::path(dir) / kPrivateMarker).string());
      // Throwing inside the try only logs and moves on to the next number.
      if (!lock) throw EDataModuleError("lo usa otra instancia");
      privateLock_ = std::move(lock);
      chosen = dir;
    } catch (const std::exception& e) {
      DoLog(rtl::Format("Error al configurar el directorio privado '%s' : %s", dir, e.what()), kLogDebug);
    }
  }
  // All 100 folders failed.
  if (chosen.empty()) {
    DoLog("El valor netDir (\"" + netDir_ + "\") en la configuracin podra ser erroneo", kLogWarning);
    throw EDataModuleError("Demasiados directorios privados");
  }
  privateDir_ = chosen;
  std::error_code ec;
  // Files left by a previous holder are removed, but the marker is kept. Subfolders are left, and
  // errors are ignored.
  for (const auto& entry : fs::directory_iterator(chosen, ec)) {
    if (entry.path().filename() == kPrivateMarker) continue;
    if (entry.is_regular_file(ec)) fs::remove(entry.path(), ec);
  }
}

void TdmComunBDE::ConfigureConnection(xml::IXMLNode AccesoDatos) {
  TdmComunBase::ConfigureConnection(AccesoDatos);
  const std::string netDir = common::GetSubKeyValueDef(AccesoDatos, "netDir", "nada");
  // "nada", in any case, means netDir is not set.
  if (rtl::LowerCase(netDir) != "nada") netDir_ = netDir;
  SetPrivateDir();

  // Each alias is required; its entry's path attribute gives its folder.
  auto alias = [&](const char* name) {
    // The true arguments make each alias required, so a missing one raises. A path attribute, when
    // present, registers the alias's folder.
    const std::string value = common::GetSubKeyValueByName(AccesoDatos, "alias", name, true);
    xml::IXMLNode entry = common::FindSubKeyByName(AccesoDatos, "alias", name, true);
    const std::string path = common::GetKeyAttributeDef(entry, "path", "");
    if (!path.empty()) common::SetAliasPath(value, path);
    return value;
  };
  dbVORTEN->AliasName = alias("VORTEN");
  dbPublica->AliasName = alias("PUBLICA");
  backupAlias_ = alias("BACKUP");
  dbBackup->AliasName = backupAlias_;
  rebuildAlias_ = alias("REBUILD");
  // The lock files (*.net, *.lck) of the alias folders are left alone:
  // other programs may be holding them.
  BackupPrefix = "BACKUP\\";
  // restructures and table writes a crash cut are completed or undone
  // before anything reads
  for (const std::string& a : {dbVORTEN->AliasName, dbPublica->AliasName, backupAlias_, rebuildAlias_}) {
    const std::string folder = common::GetAliasPath(a);
    // An alias with no resolved folder is skipped. Recovery errors are logged per folder, and the
    // remaining folders are still handled.
    if (folder.empty()) continue;
    try {
      for (const std::string& line : UndoCutRestructures(folder)) DoLog(line, kLogWarning);
      db::FinishInterruptedReplaces(folder);
    } catch (const std::exception& e) {
      DoLog(rtl::Format("Error en %s : %s .", folder, e.what()), kLogError);
    }
  }

  {
    rtl::TMutexLock g(Settings().Lock);
    for (const std::string& s : Settings().SessionPasswords) {
      const std::string p = common::XorCrypt(s);
      // Each stored password is passed through XorCrypt again before use, and empty results are
      // skipped.
      if (!p.empty()) Session->AddPassword(p);
    }
    if (!Settings().DefinitionsPassword.empty())
      DBDefVORTEN->SetPassword(common::XorCrypt(Settings().DefinitionsPassword));
  }

  lockRetry_ = rtl::StrToInt(common::GetSubKeyValueDef(AccesoDatos, "bdeLockRetry", "5"));
  // Index rebuilding is on unless reconstruirIndices says otherwise.
  rebuildIndexes_ = common::StrToBoolean(common::GetSubKeyValueDef(AccesoDatos, "reconstruirIndices", "si"), false);

  // The grabarDBF section is optional, and each of its flags defaults to "no".
  if (xml::IXMLNode grabar = common::FindSubKey(AccesoDatos, "grabarDBF", false)) {
    auto flag = [&](const char* name) {
      return common::StrToBoolean(common::GetSubKeyValueDef(grabar, name, "no"), false);
    };
    auto table = [this](const char* name) { return dynamic_cast<db::TTable*>(FindComponent(name)); };
    // The copy's key comes from taTitula's index (CODIGO) and is paired with the source's
    // "codigo".
    if (flag("titulos")) BindDbaseCopy(table("taTitulos"), table("taTitula"), {}, {"codigo"}, true);
    if (flag("resumenFinal"))
      BindDbaseCopy(table("taResopera"), table("taCierre"), {"TIPORESUME", "FECHA", "HORA", "INDESPECIE", "CODIGOTITU"},
                    {"TipoResumen", "Fecha", "Hora", "IndEspecie", "CodigoTitulo"}, false);
    if (flag("resumen"))
      BindDbaseCopy(table("taResumenCierre"), table("taResumen"), {"MERCADO", "FECHA", "TITULO"},
                    {"Mercado", "Fecha", "Titulo"}, false);
    if (flag("opGarVin"))
      BindDbaseCopy(table("taOperacionesGarantiasVinculadas"), taOpGarVin, {"SECOP", "TITULO", "TIPOGTIA"},
                    {"SecuenciaOp", "Titulo", "TipoGtia"}, false);
  }

  std::string pack;
  try {
    // A missing pack entry gives "dbase". Any value other than ambas, paradox or ninguna also
    // gives pmDbase.
    pack = common::GetSubKeyValueByName(AccesoDatos, "pack", "base", true);
  } catch (const std::exception&) {
    pack = "dbase";
  }
  pack = rtl::Trim(pack);
  packMode_ = pack == "ambas" ? pmAmbas : pack == "paradox" ? pmParadox : pack == "ninguna" ? pmNinguna : pmDbase;
  migrateTo_ = ReadMigrateTo(AccesoDatos);

  // A layout file, when named, replaces the carried table layouts.
  const std::string layouts = common::GetSubKeyValueDef(AccesoDatos, "archivoTablas", "");
  if (!layouts.empty()) {
    // A path starting with '/' is used as is; anything else is relative to the application path.
    const std::string path = layouts[0] == '/' ? layouts : Host().ApplicationPath() + layouts;
    LoadTableLayoutFile(path, [this](const std::string& line) { DoLog(line, kLogError); });
  }
  // Runs after the layout file, so the definitions see whichever layouts are in force.
  LoadCarriedDefinitions(*DBDefVORTEN, "VORTEN");
  LoadCarriedDefinitions(*DBDefPUBLICA, "PUBLICA");
}

// ---- Lookups

ds::TDataSet* TdmComunBDE::FindDataSet(const std::string& TableName) {
  if (rtl::SameText(TableName, "query")) return quQuery;
  // Unlike the ADO module, "querypub" gets its own query on PUBLICA.
  if (rtl::SameText(TableName, "querypub")) return quQueryPub;
  if (rtl::SameText(TableName, "querybackup")) return quQueryBackup;
  return TdmComunBase::FindDataSet(TableName);
}

// Maps the four logical names, ignoring case, to the configured aliases. Any other name comes back
// upper-cased: "misc" gives "MISC".
std::string TdmComunBDE::PhysicalAlias(const std::string& Alias) {
  const std::string a = rtl::UpperCase(Alias);
  if (a == "PUBLICA") return dbPublica->AliasName;
  if (a == "VORTEN") return dbVORTEN->AliasName;
  if (a == "REBUILD") return rebuildAlias_;
  if (a == "BACKUP") return backupAlias_;
  return a;
}

// An alias not found among the three databases or earlier extras gets a new database named after
// it. That database is kept in aliasDatabases_, so repeated calls reuse it.
db::TDatabase& TdmComunBDE::DatabaseOfAlias(const std::string& Alias) {
  for (db::TDatabase* d : {dbVORTEN, dbPublica, dbBackup})
    if (rtl::SameText(d->AliasName, Alias)) return *d;
  for (const auto& d : aliasDatabases_)
    if (rtl::SameText(d->AliasName, Alias)) return *d;
  auto d = std::make_unique<db::TDatabase>(nullptr);
  d->AliasName = Alias;
  d->DatabaseName = Alias;
  d->Session = Session;
  aliasDatabases_.push_back(std::move(d));
  return *aliasDatabases_.back();
}

// ---- The module's own statements

db::TDatabase& TdmComunBDE::ConsultaDatabase(const std::string& Table) {
  // ".db" files go to VORTEN; anything else, such as "ofertas.dbf", goes to PUBLICA.
  return EndsWithNoCase(Table, ".db") ? *dbVORTEN : *dbPublica;
}

// Any failure, including a refused name, is logged at debug level and gives -1.
int TdmComunBDE::RowCount(const std::string& Table) {
  try {
    quConsulta->Close();
    quConsulta->SQL.Clear();
    quConsulta->Database = &ConsultaDatabase(Table);
    CheckLocalTableName(Table);
    quConsulta->SQL.SetText(rtl::Format("Select count(*) as cant from %s", Table));
    quConsulta->Open();
    const int cant = quConsulta->FieldByName("cant")->AsInteger();
    quConsulta->Close();
    return cant;
  } catch (const std::exception& e) {
    DoLog(rtl::Format("Tabla %s error %s", Table, e.what()), kLogDebug);
    return -1;
  }
}

// Any failure gives false, so the table is then treated as not empty.
bool TdmComunBDE::IsTableEmpty(const std::string& Table) {
  try {
    CheckLocalTableName(Table);
    quConsulta->Close();
    quConsulta->Database = &ConsultaDatabase(Table);
    quConsulta->SQL.SetText(rtl::Format(" select count(*) as cant  from %s", Table));
    quConsulta->Open();
    const int cant = quConsulta->FieldByName("cant")->AsInteger();
    quConsulta->Close();
    return cant <= 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Named markers :p0, :p1, … are bound in field order, so two fields give ":p0,:p1". The text is
// kept on quConsulta, but it runs through the database's SQL executor.
void TdmComunBDE::InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) {
  CheckLocalTableName(Table);
  const TInsertValues row = ParseInsertLists(Fields, Values);
  std::string names, markers;
  db::TLocalSqlParams params;
  for (size_t i = 0; i < row.Fields.size(); ++i) {
    names += (i ? "," : "") + row.Fields[i];
    const std::string p = "p" + std::to_string(i);
    markers += (i ? ",:" : ":") + p;
    params.emplace_back(p, row.Values[i]);
  }
  quConsulta->Close();
  quConsulta->Database = &ConsultaDatabase(Table);
  quConsulta->SQL.SetText("INSERT INTO " + Table + "(" + names + ") VALUES (" + markers + ")");
  quConsulta->Database->Sql().Execute(quConsulta->SQL.Text(), params);
}

// ---- Rebuild

void TdmComunBDE::DeleteIndexFiles(const std::string& Folder, const std::string& BackupDir) {
  // Extensions are lower-cased, so ".PX" and ".XG0" match. A primary index (.px) is removed only
  // after a backup copy succeeds. Secondary index files (.xg*, .yg*) are always removed. Directory
  // errors are ignored.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Folder, ec)) {
    const std::string ext = rtl::LowerCase(entry.path().extension().string());
    if (ext == ".px") {
      // a table that cannot be read afterwards still has its index in the backups
      const fs::path kept = fs::path(Folder) / BackupDir / entry.path().filename();
      std::error_code copied;
      fs::create_directories(kept.parent_path(), copied);
      if (!copied) fs::copy_file(entry.path(), kept, fs::copy_options::overwrite_existing, copied);
      if (copied) {
        DoLog(rtl::Format("No se pudo copiar %s a %s: %s", entry.path().string(), kept.string(), copied.message()),
              kLogError);
        continue;
      }
    }
    if (ext == ".px" || ext.rfind(".xg", 0) == 0 || ext.rfind(".yg", 0) == 0) fs::remove(entry.path(), ec);
  }
  DoLog(rtl::Format("Se realiz\xF3 el borrado de indices en el path '%s'.", Folder), kLogDebug);
}

// Reads every keyed .db table and writes it back, which writes its primary index again. Unkeyed
// tables are skipped, and errors are logged per file.
void TdmComunBDE::RewritePrimaryIndexes(const std::string& Folder) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(Folder, ec)) {
    if (!rtl::SameText(entry.path().extension().string(), ".db")) continue;
    const std::string path = entry.path().string();
    try {
      const std::vector<std::string>& pw = Session->Passwords();
      db::TLocalTable t = db::ReadParadoxTable(path, pw);
      if (t.Layout.KeyFieldCount() == 0) continue;
      std::string password;
      // When the table carries a key, the session password with the same key is used; if several
      // match, the last one wins.
      if (const std::uint32_t key = db::ParadoxTableKey(path))
        for (const std::string& p : pw)
          if (db::PdxPasswordKey(p) == key) password = p;
      db::WriteParadoxTable(path, t, password);
    } catch (const std::exception& e) {
      DoLog(rtl::Format("Error en %s : %s .", path, e.what()), kLogError);
    }
  }
}

// Runs three passes: the module's own database with backup and record copying, the backup alias
// with copying only, and the rebuild alias with no options. Def is left pointing at the rebuild
// alias.
void TdmComunBDE::RunDefinitions(TDatabaseDef& Def, const std::string& DatabaseName) {
  Def.DatabaseName = DatabaseName;
  Def.Options = tdoMakeBackup | tdoCopyRecords;
  Def.Execute();
  Def.DatabaseName = backupAlias_;
  Def.Options = tdoCopyRecords;
  Def.Execute();
  Def.DatabaseName = rebuildAlias_;
  Def.Options = 0;
  Def.Execute();
}

// Gives false only when index handling or the definitions raise. A failing AfterRebuild is logged
// and still gives true.
bool TdmComunBDE::RebuildDatabase() {
  try {
    if (rebuildIndexes_) {
      for (auto [d, def] : {std::pair{dbVORTEN, DBDefVORTEN}, std::pair{dbPublica, DBDefPUBLICA}}) {
        const std::string folder = d->Folder();
        DeleteIndexFiles(folder, def->BackupDir);
        // without its primary index a keyed table is unreadable to other readers
        RewritePrimaryIndexes(folder);
      }
    }
    RunDefinitions(*DBDefVORTEN, dbVORTEN->DatabaseName);
    RunDefinitions(*DBDefPUBLICA, dbPublica->DatabaseName);
    DoLog("actualizando archivos", kLogInfo);
    try {
      AfterRebuild();
      DoLog("Post-Reconstrucci\xF3n completado.", kLogInfo);
    } catch (const std::exception& e) {
      DoLog(std::string("Error ejecutando Post-Reconstrucci\xF3n: ") + e.what(), kLogError);
    }
  } catch (const std::exception& e) {
    DoLog(rtl::Format("Error chequeando base de datos : %s .", e.what()), kLogError);
    return false;
  }
  Host().LogEvent(rtl::Format("Conexin String %s ", MaskMigrateTo(migrateTo_)), kLogDebug, kMask28);
  // Migration runs only for a target longer than two characters. A failure sets migrationFailed_
  // but still returns true.
  if (migrateTo_.size() > 2) {
    try {
      migrationFailed_ = !MigrateData(migrateTo_, TableComponents(), dbPublica->DatabaseName, Host());
    } catch (const std::exception& e) {
      migrationFailed_ = true;
      DoLog(rtl::Format("se informa %s tratando de migrar datos se puede seguir en bde", e.what()), kLogInfo);
    }
  }
  return true;
}

void TdmComunBDE::DBDefPUBLICA2Error(TDatabaseDef& Sender, TTableDef& Table) {
  // The definition set's own error is preferred over the table's.
  const std::string text = Sender.LastError.empty() ? Table.ErrorText : Sender.LastError;
  DoLog(rtl::Format("Error en %s : %s %s .", Sender.DatabaseName, Table.TableName, text), kLogError);
}

void TdmComunBDE::DBDefVORTENProgress(TDatabaseDef&, TTableDef& Table, TTableDefState State) {
  switch (State) {
    case tdsChecking: case tdsBackingup: case tdsCreating: case tdsDone: case tdsError:
      // Only these five states are logged; tdsError lines are prefixed "ERROR ...".
      DoLog(rtl::Format("%s : Tabla %s", State == tdsError ? "ERROR ..." : "", Table.TableName), kLogDebug);
      break;
    default: break;
  }
}

void TdmComunBDE::AfterRebuild() {
  // Opens the table if needed and, through TRestore, closes it again on any exit, then edits each
  // row that fails the test.
  auto fix = [](db::TTable& t, const char* field, const std::function<bool(ds::TField*)>& needs,
                const rtl::Variant& value) {
    const bool was = t.Active();
    if (!was) t.Open();
    struct TRestore {
      db::TTable& t;
      bool was;
      ~TRestore() {
        if (!was) t.Close();
      }
    } restore{t, was};
    t.First();
    while (!t.Eof()) {
      ds::TField* f = t.FieldByName(field);
      if (needs(f)) {
        t.Edit();
        f->SetValue(value);
        t.Post();
      }
      t.Next();
    }
  };
  auto* vinculadas = dynamic_cast<db::TTable*>(FindComponent("taOperacionesGarantiasVinculadas"));
  auto* boleto = dynamic_cast<db::TTable*>(FindComponent("taBoleto"));
  // Empty TipoGtia values become "T", and null NroAnulacion values become 0.
  fix(*vinculadas, "TipoGtia", [](ds::TField* f) { return f->AsString().empty(); }, rtl::Variant(std::string("T")));
  fix(*boleto, "NroAnulacion", [](ds::TField* f) { return f->IsNull(); }, rtl::Variant(0));
}

// ---- dBase copies

void TdmComunBDE::BindDbaseCopy(db::TTable* Source, db::TTable* Copy, std::vector<std::string> CopyKeys,
                                std::vector<std::string> SourceKeys, bool ByIndex) {
  // copies_ holds each copy through a unique_ptr, so the pointer the handlers capture stays valid
  // as the vector grows. Any earlier BeforeDelete or AfterPost handler on Source is replaced.
  copies_.push_back(std::make_unique<TDbaseCopy>(
      TDbaseCopy{Source, Copy, std::move(CopyKeys), std::move(SourceKeys), ByIndex}));
  const TDbaseCopy* c = copies_.back().get();
  Source->BeforeDelete = [this, c](ds::TDataSet* d) { DeleteDbaseCopy(*c, *d); };
  Source->AfterPost = [this, c](ds::TDataSet* d) {
    // Removing the old copy row before appending makes an edit replace it rather than add a second
    // row.
    DeleteDbaseCopy(*c, *d);
    AppendDbaseCopy(*c, *d);
  };
}

void TdmComunBDE::DeleteDbaseCopy(const TDbaseCopy& c, ds::TDataSet& Source) {
  db::TTable& copy = *c.Copy;
  // Keys are paired up to the shorter list. For "titulos", {"CODIGO"} is paired with {"codigo"}
  // and located by a single value; for "resumen", three keys are located by a variant array.
  if (!copy.Active()) copy.Open();
  std::vector<std::string> copyKeys = c.CopyKeys;
  if (c.ByIndex) copyKeys = ds::SplitFieldNames(copy.IndexFieldNames());
  std::vector<std::string> names;
  std::vector<rtl::Variant> values;
  for (size_t i = 0; i < copyKeys.size() && i < c.SourceKeys.size(); ++i) {
    ds::TField* f = Source.FieldByName(c.SourceKeys[i]);
    const rtl::Variant v = f->Value();
    // a key only partly set could find another row: nothing is removed then
    if (!v.IsNull() && !ds::IsDateType(f->DataType()) && !v.IsString() && !v.IsNumeric()) {
      Host().LogEvent("Ocurri\xF3 un error ", kLogInfo, kMask28);
      return;
    }
    names.push_back(copyKeys[i]);
    values.push_back(v);
  }
  if (names.empty()) return;
  std::string keyFields;
  for (const std::string& n : names) keyFields += (keyFields.empty() ? "" : ";") + n;
  const rtl::Variant key = values.size() == 1 ? values[0] : rtl::VarArrayOf(values);
  // Only the first matching row is deleted, and no match deletes nothing.
  if (copy.Locate(keyFields, key, 0)) copy.Delete();
}

void TdmComunBDE::AppendDbaseCopy(const TDbaseCopy& c, ds::TDataSet& Source) {
  db::TTable& copy = *c.Copy;
  try {
    copy.Append();
    // Fields are copied by position up to the smaller count, so with 5 copy fields and 8 source
    // fields, the first 5 are copied.
    const int n = std::min(copy.FieldCount(), Source.FieldCount());
    for (int i = 0; i < n; ++i) copy.Fields(i)->SetValue(Source.Fields(i)->Value());
    copy.Post();
  } catch (const std::exception& e) {
    // A failed append is cancelled and logged without raising, so the source's post still stands.
    if (copy.State() == ds::dsInsert) copy.Cancel();
    Host().LogEvent(std::string("Error ") + e.what(), kLogError, kMask28);
  }
}

}  // namespace corvane
