// The service's maintenance runs besides the rebuild: purges (at start-up
// and on demand), the purge table served to clients, and the start-up data
// checks of the agent number and the operators' limits.
#include <filesystem>

#include "common/XMLConfigTools.h"
#include "corvane/service/PurgeDefaults.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The operator's fields copied to its new limits row.
const char* const kLimitFields[] = {"VolglobalOfertas", "Volglobalopers", "Netglobalofertas", "Netglobalopers"};

}  // namespace

void TsrvComun::RunPurge() {
  std::string markers;
  try {
    TdmComunBase& m = GetDataModule();
    const std::string file = HomeFolder() + "depuracion.xml";
    if (!std::filesystem::exists(file) && !m.CreatePurgeFile()) {
      markers += "exist depurar db";
      SaveDefaultPurgeFile(file);
      markers += " Luego de eddb ";
    }
    Console.SetStatus("Depurando datos.", 7);
    LogEvent("Se comenz\xF3 la depuraci\xF3n de la base.", kTipoInformacion, 24);
    markers += " Antes depuracion Archivos ";
    m.DepuracionArchivos();
    markers += " Luego depuraci\xF3n archivos ";
    LogEvent("Se finaliz\xF3 la depuraci\xF3n de la base con \xE9xito.", kTipoInformacion, 24);
    // back to the idle status
    Console.SetStatus("Corvane", 0);
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error depurando archivos: %s.", e.what()) + " " + markers, kTipoError, 31);
  }
}

void TsrvComun::PurgeOnDemand() {
  LogEvent("Desactivando hilo grabaci\xF3n por depuracion", kTipoDebug, 25);
  cldService->SetApplyThreadActive(false);
  masComun->Stop();
  SaveAndCloseCaches();
  cachesOpened_ = false;
  RunPurge();
  try {
    Log->PurgeMemoryLog();
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
  }
  // Serving goes on whatever the purge did.
  OpenCaches();
  masComun->Start();
  Console.SetStatus(displayName_, -1);
}

void TsrvComun::ExportPurgeProvider() {
  TdmComunBase& m = GetDataModule();
  if (!prDepuracion) {
    prDepuracion = new xar::TXARProvider(this);
    prDepuracion->SetName("prDepuracion");
    prDepuracion->RefreshKeyFieldNames = "AliasSource;TablaSource;TipoProceso";
    prDepuracion->ResolveToDataSet = true;
    prDepuracion->UpdateMode = ds::upWhereKeyOnly;
    // a client's change reaches depuracion.xml at once
    prDepuracion->AfterApplyUpdates = [this](ds::TCustomProvider*, rtl::Variant&) {
      xar::TXARClientDataSet& d = *GetDataModule().cddepurarXml;
      if (d.ChangeCount() > 0 && d.ApplyUpdates(0) > 0) {
        d.CancelUpdates();
        LogEvent("Error grabando depuracion.xml", kTipoError, 31);
      }
    };
  }
  prDepuracion->DataSet = m.cddepurarXml.get();
  prDepuracion->Exported = true;
  prDepuracion->SetAppServer(masComun);
}

void TsrvComun::CheckAgentNumber() {
  const std::string agent = Config.GetNroAgente();
  if (agent == "none") return;
  // the number is a secret: its value never reaches the log
  LogEvent("Nro Agente ****", kTipoDebug, 31);
  xar::TXARClientDataSet* numeros = Cache("Numeros");
  if (!numeros->Active()) numeros->Open();
  if (numeros->IsEmpty()) {
    numeros->Append();
    numeros->FieldByName("Agente")->SetAsString(agent);
    numeros->Post();
    LogEvent("Insertando ****", kTipoDebug, 31);
  } else {
    numeros->First();
    if (numeros->FieldByName("Agente")->AsString() != agent) {
      numeros->Edit();
      numeros->FieldByName("Agente")->SetAsString(agent);
      numeros->Post();
    }
  }
  // The key is dropped only once the number is in the database.
  if (numeros->ChangeCount() > 0 && (numeros->ApplyUpdates(0) > 0 || numeros->ChangeCount() > 0)) {
    numeros->CancelUpdates();
    LogEvent("Error grabando Nro Agente: se reintenta en el pr\xF3ximo inicio.", kTipoError, 31);
    return;
  }
  numeros->Refresh();
  Config.WithRoot([](xml::IXMLNode root) {
    xml::IXMLNode app = common::FindSubKey(root, kSeccionAplicacion, false);
    const char* clave = NombreClave(TClaveAplicacion::NroAgente);
    if (app && common::FindSubKey(app, clave, false)) common::DeleteSubKey(app, clave, false);
  });
  Config.SaveConfiguration();
}

void TsrvComun::CopyOperatorLimits() {
  xar::TXARClientDataSet* numeros = Cache("Numeros");
  if (!numeros->Active() || numeros->IsEmpty()) return;
  numeros->First();
  const std::string agente = numeros->FieldByName("Agente")->AsString();
  const rtl::Variant market(agente.substr(0, 1));
  const rtl::Variant code(agente.size() > 1 ? agente.substr(1, 3) : std::string());
  xar::TXARClientDataSet* operadores = Cache("Operadores");
  xar::TXARClientDataSet* limites = Cache("LimitesPorOperador");
  if (!operadores->Active()) return;
  // the range is taken on the index mercado;agente;operador
  const std::string index = operadores->IndexFieldNames();
  if (index.empty()) operadores->SetIndexFieldNames("mercado;agente;operador");
  operadores->SetRange({market, code}, {market, code});
  if (!operadores->IsEmpty() && limites->Active()) {
    for (operadores->First(); !operadores->Eof(); operadores->Next()) {
      const std::string key = rtl::UpperCase(operadores->FieldByName("operador")->AsString());
      if (limites->Locate("operador", rtl::Variant(key), ds::loCaseInsensitive)) continue;
      limites->Append();
      limites->FieldByName("operador")->SetAsString(key);
      for (const char* f : kLimitFields)
        if (ds::TField* from = operadores->FindField(f))
          if (ds::TField* to = limites->FindField(f)) to->SetValue(from->Value());
      limites->Post();
    }
    try {
      if (limites->ChangeCount() > 0 && limites->ApplyUpdates(0) > 0)
        throw EXARCorvane("no se pudieron grabar los cambios");
    } catch (const std::exception& e) {
      LogEvent(rtl::Format("Error copiando l\xEDmites de operadores. %s.", e.what()), kTipoError, 31);
      limites->CancelUpdates();
    }
    limites->First();
  }
  operadores->CancelRange();
  if (index.empty()) operadores->SetIndexFieldNames("");
  operadores->First();
}

}  // namespace corvane
