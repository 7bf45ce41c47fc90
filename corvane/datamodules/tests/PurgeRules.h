// Purge files for the purge engine's tests: depuracion.xml written from
// rows, and the Ultimoproceso of one rule read back from the file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/XMLConfigTools.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "platform/xml/XMLDoc.h"

namespace corvane::testing {

struct TRule {
  std::string Tabla{};
  std::string Tipo = "P";
  std::string Periodicidad = "1";
  std::string Ultimo = "20240101";
  std::string Dejar = "7";
  std::string Backup = "N";
  std::string CampoFecha = "fecha";
  std::string Expr{};
  std::string Depurar = "S";
  std::string TablaBackup{};
  std::string Alias = "vorten";
  std::string AliasBackup{};
};

inline std::string PurgeDocument(const std::vector<TRule>& Rules) {
  xml::TXMLDocument doc;
  doc.LoadFromXML("<?xml version=\"1.0\" standalone=\"yes\"?><Depuracion/>");
  for (const TRule& r : Rules) {
    xml::IXMLNode d = doc.DocumentElement().AddChild("Datos");
    for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
             {"AliasSource", r.Alias}, {"TablaSource", r.Tabla}, {"TipoProceso", r.Tipo},
             {"Periodicidad", r.Periodicidad}, {"Ultimoproceso", r.Ultimo}, {"Dejardias", r.Dejar},
             {"Backup", r.Backup}, {"AliasBackup", r.AliasBackup}, {"TablaBackup", r.TablaBackup},
             {"CampoFecha", r.CampoFecha}, {"ExprAdicional", r.Expr}, {"Depurar", r.Depurar}})
      d.AddChild(name).SetText(value);
  }
  return doc.SaveToXML();
}

// Whether the host logged Text.
inline bool Logged(const TFakeHost& Host, const std::string& Text) {
  for (const auto& l : Host.Log)
    if (l.Text == Text) return true;
  return false;
}

// Ultimoproceso of the first rule of Table in the file ("" when none).
inline std::string UltimoInFile(const std::string& File, const std::string& Table) {
  xml::TXMLDocument doc;
  doc.LoadFromFile(File);
  for (xml::IXMLNode d = doc.DocumentElement().FirstChild(); d; d = d.NextSibling()) {
    if (!d.IsElement() || common::GetSubKeyValueDef(d, "TablaSource", "") != Table) continue;
    return common::GetSubKeyValueDef(d, "Ultimoproceso", "");
  }
  return "";
}

}  // namespace corvane::testing
