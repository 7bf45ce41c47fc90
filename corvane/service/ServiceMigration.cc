// The move of a Paradox/dBase installation to SQL Server at module creation.
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/service/ServiceComun.h"

namespace corvane {

namespace {
constexpr int kCanales31 = kCanalArchivo | kCanalClientes | kCanalMemoria | kCanalEventos | kCanalConsola;
}  // namespace

std::unique_ptr<TdmComunBase> TsrvComun::MigrateBdeToAdo(const std::string& MigrateTo) {
  if (!IsMigrationTarget(MigrateTo)) {
    LogEvent("accesoDatos/migrateto no es una cadena de conexi\xF3n: no se migra y se sigue en BDE",
             kTipoError, kCanales31);
    return nullptr;
  }
  auto moduleLog = [this](TdmComunBase*, const std::string& t, int k) { Log->DataModuleLog(nullptr, t, k); };
  auto failed = [this](const std::string& Why) {
    LogEvent("La migraci\xF3n a SQL Server no se complet\xF3 (" + Why +
                 "); la configuraci\xF3n no se modifica y se reintenta en el pr\xF3ximo inicio",
             kTipoError, kCanales31);
    return std::unique_ptr<TdmComunBase>();
  };

  // The new accesoDatos is made apart and enters the configuration only
  // after the data is in.
  xml::TXMLDocument draft;
  draft.LoadFromXML("<accesoDatos/>");
  xml::IXMLNode nuevo = draft.DocumentElement();
  nuevo.SetAttribute("tipo", "ADO");
  nuevo.AddChild("connString").SetText(EncodeConfigValue(MigrateTo));

  std::unique_ptr<TdmComunBase> ado;
  try {
    ado = NewModule(taADO);
    LogEvent("Configura Base en ado", kTipoInformacion, kCanales31);
    ado->SetOnLog(moduleLog);
    ado->ConfigureConnection(nuevo);
    if (!ado->RebuildDatabase()) return failed("no se pudo construir la base SQL");
  } catch (const std::exception& e) {
    return failed(MaskSecrets(e.what()));
  }

  try {
    std::unique_ptr<TdmComunBase> bde = NewModule(taBDE);
    bde->SetOnLog(moduleLog);
    LogEvent("Configura base bde", kTipoInformacion, kCanales31);
    xml::IXMLNode acceso;
    Config.WithRoot([&](xml::IXMLNode root) { acceso = common::FindSubKey(root, "accesoDatos", true); });
    bde->ConfigureConnection(acceso);
    LogEvent("Reconstruye y copia", kTipoInformacion, kCanales31);
    // The Paradox module's rebuild stands even when its copy failed: that is asked apart.
    bool copied = bde->RebuildDatabase();
    if (auto* paradox = dynamic_cast<TdmComunBDE*>(bde.get())) copied = copied && !paradox->MigrationFailed();
    if (!copied) return failed("no se pudieron copiar los datos");
  } catch (const std::exception& e) {
    return failed(MaskSecrets(e.what()));
  }

  try {
    Config.WithRoot([&](xml::IXMLNode root) {
      bool keys = false;
      for (xml::IXMLNode n = root.FirstChild(); n && !keys; n = n.NextSibling()) keys = n.IsElement();
      if (!keys) return;
      xml::IXMLNode viejo = common::FindSubKey(root, "accesoDatos", true);
      xml::IXMLNode kept = root.AddChild("Migrado").AppendCopy(viejo);
      // The kept copy does not hold the target's password in clear.
      if (xml::IXMLNode m = common::FindSubKey(kept, "migrateto", false)) m.SetText(MaskMigrateTo(m.Text()));
      root.RemoveChild(viejo);
      root.AppendCopy(nuevo);
    });
    Config.SaveConfiguration();
  } catch (const std::exception& e) {
    // The document in memory goes back to the file's.
    Config.LoadConfiguration(Config.FileName());
    return failed(e.what());
  }
  Config.LoadConfiguration(Config.FileName());
  LogEvent("Retorna ModuloAdo", kTipoInformacion, kCanales31);
  return ado;
}

}  // namespace corvane
