// The purge operations of the two SQL Server modules (also on the embedded
// SQLite default): table check, column type, backup copy and delete.
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/ModuloComunSDAC.h"
#include "corvane/datamodules/PurgeCondition.h"
#include "corvane/datamodules/PurgeSQL.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

std::string Value(ds::TDataSet& Rule, const char* Field) { return Rule.FieldByName(Field)->AsString(); }

// Gives :Fecha its value for a kind "P" rule; What names the step in the
// message of a type that cannot be used ("depuración" or "backup").
void SetPurgeDate(TdmComunBase& Module, db::TADOQuery& Query, const std::string& TypeName, ds::TDataSet& Rule,
                  const char* What) {
  rtl::Variant value;
  // When the column type has no date form, this call does not set :Fecha; the type is only logged
  // at info level and the statement still runs.
  if (PurgeDateValue(TypeName, Module.PurgeKeepDate(Rule), value)) {
    Query.Parameters.ParamByName("Fecha").Value = value;
    return;
  }
  Module.DoLog(rtl::Format("El tipo de campo %s en la tabla %s para el campo %s no se pudo procesar al hacer %s",
                           TypeName, Value(Rule, "TablaSource"), Value(Rule, "CampoFecha"), What),
               kLogInfo);
}

// The connection a module query runs on, opened.
db::TConnection& OpenConnection(TModuleQuery& Query) {
  // A query without a Link uses its connection as it stands.
  if (Query.Link) Query.Link->EnsureOpen();
  return Query.ActiveConnection();
}

// The delete of a purge on a new query of the main connection; Timeout < 0
// sets none. Answers the rows deleted; raises what preparing or running raises.
long long RunPurgeDelete(TdmComunBase& Module, TModuleConnection& Main, ds::TDataSet& Rule, const std::string& Where,
                         const std::string& TypeName, int Timeout) {
  // The query is created for this delete alone and is destroyed when the function returns.
  TModuleQuery q(nullptr);
  q.Link = &Main;
  q.Connection = &Main.Connection();
  q.SQL.SetText(PurgeDeleteSQL(Value(Rule, "TablaSource"), Where));
  // A Timeout of -1, as the SDAC module passes, keeps a new query's own timeout.
  if (Timeout >= 0) q.CommandTimeout = Timeout;
  if (Module.RulePurgeKind(Rule) == kPurgePartial) SetPurgeDate(Module, q, TypeName, Rule, "depuraci\xF3n");
  // Opening and executing are not caught here: their exceptions reach HacerDepuracion.
  Main.EnsureOpen();
  return q.ExecSQL();
}

const char kNoBackupDb[] = "No hay base de datos de backup: la tabla no se depura.";

}  // namespace

// ---- ADO

std::string TdmComunADO::AdaptExpression(const std::string& Expression) { return ReplaceBooleanWords(Expression); }

// The alias is ignored. The table is looked up on quConsulta's connection, through SQLite or SQL
// Server as that connection reports.
bool TdmComunADO::TableExists(const std::string&, const std::string& Table) {
  return PurgeTableExists(OpenConnection(*quConsulta), Table);
}

// The main connection is opened first. A column that is not found answers kNoColumnType.
std::string TdmComunADO::ColumnTypeName(const std::string& Table, const std::string& Column) {
  return PurgeColumnTypeName(dbVORTEN.EnsureOpen(), Table, Column);
}

// Gets the date column's type once, then runs the delete with the configured purge timeout. A
// failure of the delete itself is logged and answers false, so the rule stays due.
bool TdmComunADO::HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) {
  const std::string tabla = Value(Rule, "TablaSource");
  const bool partial = RulePurgeKind(Rule) == kPurgePartial;
  // errors of the type lookup reach the caller
  const std::string type = partial ? ColumnTypeName(tabla, Value(Rule, "CampoFecha")) : std::string();
  const int timeout = Host().GetDepurarTimeOut();
  // The timeout is logged only when it differs from a new query's own timeout; were that 30 and
  // the setting 300, "TimeOut Comando:300" is logged.
  if (timeout != TModuleQuery(nullptr).CommandTimeout) DoLog(rtl::Format("TimeOut Comando:%d", timeout), kLogInfo);
  try {
    const long long rows = RunPurgeDelete(*this, dbVORTEN, Rule, Where, type, timeout);
    DoLog(rtl::Format("Se depuraron %d filas de la tabla %s", rows, tabla), kLogInfo);
    return true;
  } catch (const std::exception& e) {
    DoLog(rtl::Format("ADO HacerDepuracion->[%s]", e.what()), kLogError);
    return false;
  }
}

// Two statements on quBackup. The first removes from the backup table the rows whose keys match
// the rows to be purged; the second inserts those rows. A rerun therefore does not collide with
// keys copied before. An empty TablaBackup means a backup table of the source's name.
bool TdmComunADO::BackupRows(ds::TDataSet& Rule, const std::string& Where) {
  // Without a backup database there is no copy, so nothing may be deleted.
  if (BackupDb.empty()) {
    DoLog(kNoBackupDb, kLogError);
    return false;
  }
  // TRestore puts the general timeout back on every exit, including the early return and the
  // catch.
  const int general = quBackup->CommandTimeout;
  struct TRestore {
    TModuleQuery* q;
    int timeout;
    ~TRestore() { q->CommandTimeout = timeout; }
  } restore{quBackup, general};
  try {
    const std::string source = Value(Rule, "TablaSource");
    const std::string backup = Value(Rule, "TablaBackup").empty() ? source : Value(Rule, "TablaBackup");
    const bool partial = RulePurgeKind(Rule) == kPurgePartial;
    const std::string type = partial ? ColumnTypeName(source, Value(Rule, "CampoFecha")) : std::string();
    const int timeout = Host().GetDepurarTimeOut();
    quBackup->CommandTimeout = timeout;
    if (timeout != general) DoLog(rtl::Format("TimeOut de quBackUp en %d", timeout), kLogInfo);
    quBackup->Close();
    quBackup->SQL.Clear();
    // The key columns come from quBackup's connection, which is opened here.
    const std::vector<std::string> keys = PurgeKeyColumns(OpenConnection(*quBackup), source);
    // The copy replaces its rows by key: a table without one is not copied.
    if (keys.empty()) {
      DoLog(rtl::Format("La tabla %s no tiene clave primaria: no se hace backup.", source), kLogError);
      return false;
    }
    // Both statements take the delete's WHERE: the copy holds what is deleted.
    for (const std::string& line : BackupDeleteLines(BackupDb, backup, source, keys, Where)) quBackup->SQL.Add(line);
    // :Fecha is set after each SQL reset, because replacing the text replaces the parameters too.
    if (partial) SetPurgeDate(*this, *quBackup, type, Rule, "backup");
    DoLog("BACKUP (DELETE) ADO SQL: " + quBackup->SQL.Text(), kLogDebug);
    // If this statement raises, the catch answers false and the insert never runs.
    quBackup->ExecSQL();
    quBackup->Close();
    quBackup->SQL.Clear();
    for (const std::string& line : BackupInsertLines(BackupDb, backup, source, Where)) quBackup->SQL.Add(line);
    if (partial) SetPurgeDate(*this, *quBackup, type, Rule, "backup");
    DoLog("BACKUP (INSERT) ADO SQL: " + quBackup->SQL.Text(), kLogDebug);
    quBackup->ExecSQL();
    quBackup->Close();
    return true;
  } catch (const std::exception&) {
    DoLog("Error realizando backup.", kLogError);
    return false;
  }
}

// ---- SDAC

std::string TdmComunSDAC::AdaptExpression(const std::string& Expression) { return ReplaceBooleanWords(Expression); }

bool TdmComunSDAC::TableExists(const std::string&, const std::string& Table) {
  return PurgeTableExists(OpenConnection(*quConsulta), Table);
}

std::string TdmComunSDAC::ColumnTypeName(const std::string& Table, const std::string& Column) {
  return PurgeColumnTypeName(dbVORTEN.EnsureOpen(), Table, Column);
}

bool TdmComunSDAC::HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) {
  const std::string tabla = Value(Rule, "TablaSource");
  const bool partial = RulePurgeKind(Rule) == kPurgePartial;
  const std::string type = partial ? ColumnTypeName(tabla, Value(Rule, "CampoFecha")) : std::string();
  try {
    const long long rows = RunPurgeDelete(*this, dbVORTEN, Rule, Where, type, -1);
    DoLog(rtl::Format("Se depuraron %d filas de la tabla %s", rows, tabla), kLogInfo);
    return true;
  } catch (const std::exception& e) {
    DoLog(rtl::Format("SDAC HacerDepuracion->[%s]", e.what()), kLogError);
    return false;
  }
}

// Only the insert is built: there is no key delete before it, and TablaBackup is used as given,
// with no fall back to the source name. The command timeout is left as it stands.
bool TdmComunSDAC::BackupRows(ds::TDataSet& Rule, const std::string& Where) {
  if (BackupDb.empty()) {
    DoLog(kNoBackupDb, kLogError);
    return false;
  }
  try {
    qubackup->Close();
    qubackup->SQL.Clear();
    const bool partial = RulePurgeKind(Rule) == kPurgePartial;
    const std::string source = Value(Rule, "TablaSource");
    const std::string type = partial ? ColumnTypeName(source, Value(Rule, "CampoFecha")) : std::string();
    for (const std::string& line : BackupInsertLines(BackupDb, Value(Rule, "TablaBackup"), source, Where))
      qubackup->SQL.Add(line);
    if (partial) SetPurgeDate(*this, *qubackup, type, Rule, "backup");
    DoLog("BACKUP SDAC SQL: " + qubackup->SQL.Text(), kLogDebug);
    // Opens the connection before executing; the returned reference is not needed.
    OpenConnection(*qubackup);
    qubackup->ExecSQL();
    return true;
  } catch (const std::exception&) {
    DoLog("Error realizando backup.", kLogError);
    return false;
  }
}

}  // namespace corvane
