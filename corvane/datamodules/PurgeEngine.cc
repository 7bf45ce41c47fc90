// The purge loop of the base module: the rules of depuracion.xml run one by
// one through the back end's statements, under the maintenance lock.
#include <filesystem>

#include "common/VORTENComun.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/datamodules/PurgeCondition.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

std::string Value(ds::TDataSet& Rule, const char* Field) { return Rule.FieldByName(Field)->AsString(); }

// The comparison is exact: "s" or "S " counts as not set.
bool IsS(ds::TDataSet& Rule, const char* Field) { return Value(Rule, Field) == "S"; }

// The lock given back however the run ends.
class TMutexScope {
 public:
  // The constructor takes no lock. A scope is built only after AcquireMutex succeeded, so the
  // destructor releases a lock that is held.
  explicit TMutexScope(TdmComunBase& m) : m_(m) {}
  ~TMutexScope() { m_.ReleaseMutex(); }
  TMutexScope(const TMutexScope&) = delete;
  TMutexScope& operator=(const TMutexScope&) = delete;

 private:
  TdmComunBase& m_;
};

}  // namespace

int TdmComunBase::RulePurgeKind(ds::TDataSet& Rule) {
  const std::string tipo = rtl::UpperCase(Value(Rule, "TipoProceso"));
  // Only the first letter counts, upper-cased, so "parcial" passes "P". An empty TipoProceso
  // passes a single space.
  return PurgeKind(tipo.empty() ? std::string(" ") : tipo.substr(0, 1));
}

// Today's date at midnight minus DejarDias days; with "30" the date is 30 days before today, and
// an empty text keeps today. An unreadable count throws, so the backup or delete that asked for
// the date fails.
rtl::TDateTime TdmComunBase::PurgeKeepDate(ds::TDataSet& Rule) {
  int days = 0;
  if (!ReadPurgeDays(Value(Rule, "Dejardias"), days))
    throw EDataModuleError("Dejardias \"" + Value(Rule, "Dejardias") + "\" no es un n\xFAmero de d\xED" "as");
  return rtl::DateOf(Host().Now()).Value - days;
}

// For a partial rule with CampoFecha "Alta" and condition "Activo = 1", this gives " where Alta <
// :Fecha and Activo = 1". A rule of another kind without a condition gives "". The condition
// passes through the module's AdaptExpression, so each back end gets its own literals.
std::string TdmComunBase::BuildPurgeWhere(ds::TDataSet& Rule) {
  const int kind = RulePurgeKind(Rule);
  std::string where;
  if (kind == kPurgePartial) where = " where " + Value(Rule, "CampoFecha") + " < :Fecha";
  const std::string expr = Value(Rule, "ExprAdicional");
  if (!rtl::TrimRight(expr).empty()) where += (kind == kPurgePartial ? " and " : " where ") + AdaptExpression(expr);
  return where;
}

// The same order of checks as the Paradox module, but each table must be an identifier of the
// carried schema. An empty TablaBackup skips its check, and the condition is checked as written,
// before AdaptExpression.
std::string TdmComunBase::PurgeRuleFault(ds::TDataSet& Rule) {
  std::string why = CheckPurgeTable(Value(Rule, "TablaSource"));
  if (why.empty() && IsS(Rule, "Backup") && !Value(Rule, "TablaBackup").empty())
    why = CheckPurgeTable(Value(Rule, "TablaBackup"));
  if (why.empty() && RulePurgeKind(Rule) == kPurgePartial) why = CheckPurgeColumn(Value(Rule, "CampoFecha"));
  int days = 0;
  if (why.empty() && !ReadPurgeDays(Value(Rule, "Dejardias"), days))
    why = "Dejardias \"" + Value(Rule, "Dejardias") + "\" no es un n\xFAmero de d\xED" "as";
  const std::string expr = Value(Rule, "ExprAdicional");
  if (why.empty() && !rtl::TrimRight(expr).empty()) why = CheckPurgeCondition(expr);
  return why;
}

// Edits the XML file directly. Every element whose Ultimoproceso is missing or does not read as a
// date gets today's date, so that rule next becomes due Periodicidad days from today. A missing or
// unnamed file is left alone. Any exception is logged and swallowed, and the file is then not
// saved.
void TdmComunBase::RepairPurgeFile() {
  const std::string file = prXML.XMLDataFile();
  try {
    if (file.empty() || !std::filesystem::exists(file)) return;
    xml::TXMLDocument doc;
    doc.LoadFromFile(file);
    const std::string today = common::DateToVORTEN(true, rtl::DateOf(Host().Now()));
    for (xml::IXMLNode child = doc.DocumentElement().FirstChild(); child; child = child.NextSibling()) {
      if (!child.IsElement()) continue;
      xml::IXMLNode ultimo = common::FindSubKey(child, "Ultimoproceso", false);
      const std::string value = ultimo ? common::GetKeyValue(ultimo) : std::string();
      if (common::VORTENToDate(value).Value != 0) continue;
      common::PutSubKey(child, "Ultimoproceso", today, false);
      Host().LogEvent("UltimoProceso - " + common::GetSubKeyValueDef(child, "TablaSource", "") +
                          " corregida en Depuracion",
                      kLogInfo, kMask29);
    }
    doc.SaveToFile(file);
  } catch (const std::exception&) {
    Host().LogEvent("Error al corregir archivo XML de Depuracion", kLogError, kMask29);
  }
}

void TdmComunBase::DepuracionArchivos() {
  TModuleHost& host = Host();
  auto log = [&host](const std::string& text) { host.LogEvent(text, kLogInfo, kMask28); };
  // Without the lock no rule runs on this pass; nothing waits or retries.
  if (!AcquireMutex()) {
    host.LogEvent("No se ejecut\xF3 DepuracionArchivos por no poder obtener Mutex", kLogInfo, kMask29);
    return;
  }
  TMutexScope lock(*this);
  // The repair runs under the lock and before the dataset opens.
  RepairPurgeFile();
  ds::TDataSet& d = *cddepurarXml;
  d.Close();
  d.Open();
  if (d.Active()) d.First();
  while (d.Active() && !d.Eof()) {
    const std::string tabla = Value(d, "TablaSource");
    // A date in the future counts as never run.
    ds::TField* ultimo = d.FieldByName("Ultimoproceso");
    if (!ultimo->IsNull() && host.Now().Value < ultimo->AsDateTime()) {
      d.Edit();
      ultimo->Clear();
      d.Post();
    }
    int periodicidad = 0;
    // An unreadable Periodicidad skips the rule on every pass. It is logged only when the rule is
    // marked Depurar.
    if (!ReadPurgeDays(Value(d, "Periodicidad"), periodicidad)) {
      if (IsS(d, "Depurar"))
        log(rtl::Format("Regla de depuraci\xF3n omitida. Tabla:%s. Periodicidad \"%s\" no es un n\xFAmero de d\xED"
                        "as.",
                        tabla, Value(d, "Periodicidad")));
      d.Next();
      continue;
    }
    const double last = ultimo->IsNull() ? 0.0 : ultimo->AsDateTime();
    // With last run L and Periodicidad 7, the rule is due once now reaches L + 7. A null date
    // counts as 0, so it is always due, and a Periodicidad of 0 or blank is due on every pass.
    const bool due = host.Now().Value >= last + periodicidad;
    if (!due || !IsS(d, "Depurar")) {
      d.Next();
      continue;
    }
    // Faults are checked only for rules that would run, so idle rules are not logged.
    const std::string fault = PurgeRuleFault(d);
    if (!fault.empty()) {
      log(rtl::Format("Regla de depuraci\xF3n omitida. Tabla:%s. %s.", tabla, fault));
      d.Next();
      continue;
    }
    // A table that is not found is skipped silently; the rule stays due.
    if (!TableExists(Value(d, "AliasSource"), tabla)) {
      d.Next();
      continue;
    }
    log("Tabla:" + tabla);
    // Backup and delete take the same WHERE, so the copy is taken with the same filter the delete
    // uses.
    const std::string where = BuildPurgeWhere(d);
    if (IsS(d, "Backup")) {
      log("Comienzo Backup...");
      if (!BackupRows(d, where)) {
        log("No se pudo realizar el proceso de backup de la tabla.");
        // Nothing is deleted without its copy; the rule stays due.
        log("No se depur\xF3 la tabla por no tener su backup.");
        d.Next();
        continue;
      }
      log("Fin Backup...");
    }
    log("Comienzo de borrado  ...");
    // Ultimoproceso is stamped only after a successful delete; a failed one leaves the rule due on
    // the next pass.
    if (HacerDepuracion(d, where)) {
      const rtl::TDateTime today = rtl::DateOf(host.Now());
      const int recNo = d.RecNo();
      try {
        d.Edit();
        d.FieldByName("Ultimoproceso")->SetAsDateTime(today);
        d.Post();
        // A positive error count from ApplyUpdates(0) is thrown into the catch, which drops the
        // unsaved stamp, so the rule stays due.
        if (cddepurarXml->ApplyUpdates(0) > 0)
          throw EDataModuleError("no se pudo grabar " + prXML.XMLDataFile());
      } catch (const std::exception& e) {
        if (d.State() == ds::dsEdit || d.State() == ds::dsInsert) d.Cancel();
        if (d.ChangeCount() > 0) d.CancelUpdates();
        DoLog(rtl::Format("Error marcando registro de depuraci\xF3n: %s. Fecha:%s. Tabla:%s.", e.what(),
                          rtl::DateToStr(today), tabla),
              kLogError);
      }
      // an apply or a cancel may have moved the cursor
      if (d.RecNo() != recNo) {
        // For example, recNo 4 goes back to the first row and moves 3 rows on.
        d.First();
        d.MoveBy(recNo - 1);
      }
      log("depuraci\xF3n de tabla realizada.");
    } else {
      log("Error en la depuraci\xF3n de la tabla.");
    }
    d.Next();
  }
  // The pass leaves the cursor on the first rule.
  if (d.Active()) d.First();
  log("Fin de borrado ...");
}

}  // namespace corvane
