// The purge operations of the Paradox/dBase module: table check, backup by
// batch move, delete through the local SQL engine and pack.
#include <filesystem>

#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/datamodules/PurgeCondition.h"
#include "corvane/datamodules/SqlLiterals.h"
#include "platform/db/LocalFiles.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// Each call reads the row the rule dataset currently stands on, so all reads for one rule must
// happen before the cursor moves.
std::string Value(ds::TDataSet& Rule, const char* Field) { return Rule.FieldByName(Field)->AsString(); }

// The fields of the older purge table, copied by name.
const char* const kPurgeFields[] = {"AliasSource", "TablaSource", "TipoProceso", "Periodicidad",
                                    "Ultimoproceso", "DejarDias", "Backup", "AliasBackup",
                                    "TablaBackup", "CampoFecha", "ExprAdicional", "Depurar"};

}  // namespace

// Turns the parameter words :Verdadero and :Falso of a rule's extra condition into the literals
// true and false, in any letter case and outside quoted texts. For example, "Activo = :verdadero"
// becomes "Activo = true".
std::string TdmComunBDE::AdaptExpression(const std::string& Expression) {
  return ReplaceWords(Expression, {{":Verdadero", "true"}, {":Falso", "false"}});
}

// An extension already written in Table is returned upper-cased, so "Clientes.dbf" gives ".DBF".
// Without one, the alias decides: "PUBLICA" in any case gives ".dbf" and any other alias gives
// ".db". PackTable compares the result with SameText, so the letter case does not change its
// choice.
std::string TdmComunBDE::TableExtension(const std::string& Table, const std::string& Alias) {
  const std::string ext = std::filesystem::path(Table).extension().string();
  if (!ext.empty()) return rtl::UpperCase(ext);
  return rtl::UpperCase(Alias) == "PUBLICA" ? ".dbf" : ".db";
}

// Checks the rule in a fixed order and stops at the first fault, answering its message, or "" when
// the rule may run. The order is: source table name, backup table name when Backup is "S", date
// column for a partial rule, day count, and the extra condition. Names are only checked as local
// table names here, not against the carried schema. The condition is checked after
// AdaptExpression, so the checker sees true and false rather than the parameter words.
std::string TdmComunBDE::PurgeRuleFault(ds::TDataSet& Rule) {
  auto table = [](const std::string& t) {
    return IsLocalTableName(t) ? std::string() : "\"" + t + "\" no es un nombre de tabla";
  };
  std::string why = table(Value(Rule, "TablaSource"));
  if (why.empty() && Value(Rule, "Backup") == "S") why = table(Value(Rule, "TablaBackup"));
  if (why.empty() && RulePurgeKind(Rule) == kPurgePartial) why = CheckPurgeColumn(Value(Rule, "CampoFecha"));
  // The count is read only to validate the text; PurgeKeepDate reads it again when the date is
  // needed.
  int days = 0;
  if (why.empty() && !ReadPurgeDays(Value(Rule, "Dejardias"), days))
    why = "Dejardias \"" + Value(Rule, "Dejardias") + "\" no es un n\xFAmero de d\xED" "as";
  const std::string expr = Value(Rule, "ExprAdicional");
  if (why.empty() && !rtl::TrimRight(expr).empty()) why = CheckPurgeCondition(AdaptExpression(expr));
  return why;
}

// Searches the alias's database folder for the table's file, ignoring letter case. Any exception
// while resolving the alias or searching is logged and answers false, and the purge loop then
// skips the rule.
bool TdmComunBDE::TableExists(const std::string& Alias, const std::string& Table) {
  try {
    const std::string folder = DatabaseOfAlias(PhysicalAlias(Alias)).Folder();
    return !db::FindFileNoCase(folder, Table + TableExtension(Table, Alias)).empty();
  } catch (const std::exception&) {
    Host().LogEvent("La tabla no existe ...", kLogInfo, kMask28);
    return false;
  }
}

// Reads the table's layout to find the column's field type. It is true only for the Paradox or
// dBase date types, so a date kept as a number gets the yymmdd form in SetPurgeDate. An empty
// column answers false without touching the table; a column missing from the layout throws.
bool TdmComunBDE::IsDateField(const std::string& Column, const std::string& Alias, const std::string& Table) {
  if (Column.empty()) return false;
  db::TTable t(nullptr);
  t.Database = &DatabaseOfAlias(PhysicalAlias(Alias));
  t.TableName = Table + TableExtension(Table, Alias);
  const db::TLocalLayout layout = t.Layout();
  const int i = layout.FieldIndex(Column);
  if (i < 0) throw EDataModuleError("Field '" + Column + "' not found in " + t.TableName);
  const std::uint16_t type = layout.Fields[static_cast<size_t>(i)].Type;
  return type == db::fldPdxDate || type == db::fldDbfDate;
}

namespace {

// :Fecha of a kind "P" rule: the keep date for a date column, else the
// number written as yymmdd.
void SetPurgeDate(TdmComunBDE& m, db::TQuery& q, ds::TDataSet& Rule) {
  // The keep date is today minus DejarDias. For a numeric column it is sent as the integer of its
  // two-digit year, month and day, so rows stamped earlier compare smaller.
  const rtl::TDateTime keep = m.PurgeKeepDate(Rule);
  rtl::Variant v;
  if (m.IsDateField(Value(Rule, "CampoFecha"), Value(Rule, "AliasSource"), Value(Rule, "TablaSource")))
    v = rtl::Variant(keep);
  else
    v = rtl::Variant(rtl::StrToInt(rtl::FormatDateTime("yymmdd", keep)));
  // The query's SQL must hold :Fecha, which it does when the WHERE comes from BuildPurgeWhere for
  // a partial rule.
  q.Params.ParamByName("Fecha").Value = v;
}

}  // namespace

namespace {

// Leaves a working table without a name once its job is done, so that no
// later walk over the module's tables takes it for one of them.
struct TForgetName {
  db::TTable* Table;
  // The destructor runs on every exit from the owning scope, returns and exceptions alike.
  ~TForgetName() {
    Table->Close();
    Table->TableName.clear();
  }
};

}  // namespace

// Copies the rows the delete will take. A query selects the source rows with the delete's WHERE
// and :Fecha, the backup table is bound, and the batch move runs. It answers false on any
// exception, or when the batch counted any problem or key violation; the caller then skips the
// delete.
bool TdmComunBDE::BackupRows(ds::TDataSet& Rule, const std::string& Where) {
  TForgetName forget{backup};
  try {
    const std::string source = Value(Rule, "TablaSource");
    const std::string aliasSource = Value(Rule, "AliasSource");
    quCopiar->Close();
    quCopiar->SQL.Clear();
    // The copy reads the table the delete will empty: same database, same file.
    quCopiar->Database = &DatabaseOfAlias(PhysicalAlias(aliasSource));
    quCopiar->SQL.Add("select * from " + source + TableExtension(source, aliasSource));
    quCopiar->SQL.Add(Where);
    if (RulePurgeKind(Rule) == kPurgePartial) SetPurgeDate(*this, *quCopiar, Rule);
    quCopiar->Open();
    backup->Close();
    backup->Database = &DatabaseOfAlias(PhysicalAlias(Value(Rule, "AliasBackup")));
    backup->TableName = Value(Rule, "TablaBackup");
    // Opening with the new database and name raises if the backup table cannot be opened, so the
    // failure comes before any rows move.
    backup->Open();
    backup->Close();
    batch->Execute();
    quCopiar->Close();
    // A row the backup could not take would be lost by the delete.
    if (batch->ProblemCount > 0 || batch->KeyViolCount > 0) {
      // For example, 3 problem rows and 2 key violations are logged as 5 rows not copied.
      DoLog(rtl::Format("Backup de %s incompleto: %d filas no copiadas.", source,
                        batch->ProblemCount + batch->KeyViolCount),
            kLogError);
      return false;
    }
    return true;
  } catch (const std::exception&) {
    // Closing here keeps the query from staying open into the next rule; the backup table is
    // closed and unnamed by forget.
    quCopiar->Close();
    return false;
  }
}

// Builds the delete from the table file name plus the WHERE and runs it on the source alias's
// database. The inner try separates a failed execution from a failed preparation. After ExecSQL
// the table is packed whether or not the delete succeeded, and the answer is true only when
// ExecSQL returned. Errors while preparing skip the pack and answer false.
bool TdmComunBDE::HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) {
  try {
    const std::string source = Value(Rule, "TablaSource");
    const std::string alias = Value(Rule, "AliasSource");
    const std::string statement = "delete from " + source + TableExtension(source, alias) + Where;
    Host().LogEvent("Condici\xF3n: " + statement, kLogDebug, kMask28);
    quBorrar->Close();
    quBorrar->Database = &DatabaseOfAlias(PhysicalAlias(alias));
    quBorrar->SQL.SetText(statement);
    if (RulePurgeKind(Rule) == kPurgePartial) SetPurgeDate(*this, *quBorrar, Rule);
    bool done = false;
    try {
      const long long rows = quBorrar->ExecSQL();
      DoLog(rtl::Format("Se depuraron %d filas de la tabla %s", rows, source), kLogInfo);
      done = true;
    } catch (const std::exception& e) {
      DoLog(rtl::Format("Error al ejecutar la depuraci\xF3n. SQL: %s. Error: %s.", statement, e.what()), kLogError);
    }
    // PackTable catches its own errors and only logs them, so a pack failure never changes the
    // answer.
    PackTable(Rule);
    return done;
  } catch (const std::exception& e) {
    DoLog(rtl::Format("Error preparando la depuraci\xF3n: %s.", e.what()), kLogError);
    return false;
  }
}

// packMode_ picks the file kinds to pack: pmNinguna none, pmDbase the .DBF files, pmParadox the
// .DB files, and pmAmbas both. For example, a .dbf table under pmParadox returns at the first
// extension test.
void TdmComunBDE::PackTable(ds::TDataSet& Rule) {
  if (packMode_ == pmNinguna) return;
  const std::string source = Value(Rule, "TablaSource");
  const std::string alias = Value(Rule, "AliasSource");
  const std::string ext = TableExtension(source, alias);
  if (rtl::SameText(ext, ".DBF") && packMode_ != pmDbase && packMode_ != pmAmbas) return;
  if (rtl::SameText(ext, ".DB") && packMode_ != pmParadox && packMode_ != pmAmbas) return;
  // The error text is kept so that logging happens after the try, wrapped in the message of the
  // older pack function.
  std::string failure;
  TForgetName forget{Parapack};
  try {
    Parapack->Close();
    Parapack->Database = &DatabaseOfAlias(PhysicalAlias(alias));
    Parapack->TableName = source + ext;
    // The Open and Close bind the table to its database and name, and raise before the pack if it
    // cannot be opened.
    Parapack->Open();
    Parapack->Close();
    // Paradox tables are written whole, so only dBase files hold deleted rows.
    Parapack->PackTable();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty())
    DoLog(rtl::Format("Error depurando archivos: %s.", rtl::Format("function oldpackear fall ->%s", failure)),
          kLogError);
}

// Rebuilds depuracion.xml from the older depurar.db table. It answers false without writing
// anything when that table's file is not in the main database folder. Otherwise the XML file is
// overwritten with an empty root, and each taDepurar row is appended, copying those kPurgeFields
// columns that exist on both sides.
bool TdmComunBDE::CreatePurgeFile() {
  try {
    if (db::FindFileNoCase(dbVORTEN->Folder(), "depurar.db").empty()) return false;
    os::ReplaceFileBytes(Host().ApplicationPath() + "depuracion.xml", "<Depuracion/>");
    ds::TDataSet& d = *cddepurarXml;
    d.Close();
    d.Open();
    taDepurar->Close();
    taDepurar->Open();
    taDepurar->First();
    while (!taDepurar->Eof()) {
      d.Append();
      for (const char* name : kPurgeFields) {
        ds::TField* from = taDepurar->FindField(name);
        ds::TField* to = d.FindField(name);
        // A column missing on either side is skipped instead of failing, so an older table without
        // it still converts.
        if (from && to) to->SetValue(from->Value());
      }
      d.Post();
      taDepurar->Next();
    }
    taDepurar->Close();
    // If any row fails to apply, all pending changes are cancelled; the function still answers
    // true.
    if (cddepurarXml->ApplyUpdates(-1) > 0) cddepurarXml->CancelUpdates();
    return true;
  } catch (const std::exception&) {
    // By now the XML file may already hold only the empty root written above.
    taDepurar->Close();
    return false;
  }
}

}  // namespace corvane
