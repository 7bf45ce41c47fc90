#include "corvane/service/PurgeDefaults.h"

#include <filesystem>

#include "platform/os/FileIO.h"

namespace corvane {

namespace {

struct TPurgeRow {
  const char *Alias, *Tabla, *Tipo, *Ultimo, *Dejar, *Campo, *Expr;
};

// Periodicidad 1, Backup N, no backup alias or table, Depurar S in every row.
const TPurgeRow kRows[] = {
    {"vorten", "detotc3", "P", "20080617", "7", "FechaLiquidacion", ""},
    {"vorten", "netotc3", "P", "20080617", "7", "Fecha", ""},
    {"vorten", "auditoria", "P", "20080617", "7", "fecha", ""},
    {"vorten", "detotc", "P", "20080617", "7", "FechaLiquidacion", ""},
    {"vorten", "netotc", "P", "20080617", "7", "Fecha", ""},
    {"vorten", "derivs", "P", "20080617", "7", "fecha", ""},
    {"publica", "cierre", "P", "20080617", "30", "fecha", ""},
    {"publica", "swoper", "P", "20080617", "7", "fecha", "clave <> 'X'"},
    {"publica", "swprop", "P", "20080617", "7", "fecha", ""},
    {"publica", "swrefr", "T", "20080617", "0", "", ""},
    {"publica", "xcambio", "T", "20080617", "1", "fecha", ""},
    {"publica", "xofertas", "T", "20080617", "0", "", ""},
    {"publica", "xofertas5", "T", "20080617", "0", "", ""},
    {"vorten", "backno", "P", "20080617", "7", "fecha", ""},
    {"vorten", "boleto", "P", "20080617", "365", "fechaop", ""},
    {"vorten", "confirm", "P", "20080617", "7", "fecha", ""},
    {"vorten", "cotiz", "T", "20080617", "7", "fecha", ""},
    {"vorten", "cotiza", "T", "20080617", "7", "fecha", "titulo <> 'X'"},
    {"vorten", "envcotiz", "T", "20080617", "0", "", "titulo <> 'X'"},
    {"vorten", "instrucs", "P", "20080813", "7", "FechaLiquidacion", ""},
    {"vorten", "relopins", "P", "20080813", "7", "FechaLiquidacion", ""},
    {"vorten", "lici", "P", "20080617", "7", "FechaVtoPostulacion", ""},
    {"vorten", "liquidar", "P", "20080617", "7", "fechaliquidacion", ""},
    {"vorten", "logcon", "P", "20080617", "7", "fecha", ""},
    {"vorten", "loglim", "P", "20080617", "30", "fecha", ""},
    {"vorten", "news", "T", "20080617", "1", "", "secuencia<>'X'"},
    {"vorten", "operac", "P", "20080617", "7", "fecha", ""},
    {"vorten", "ordenes", "P", "20080617", "7", "fechaorden", "ordenestado in ('0','2','5','6','7')"},
    {"vorten", "preconf", "T", "20080617", "0", "", "operador <> 'X'"},
    {"vorten", "propias", "P", "20080617", "7", "fecha", ""},
    {"vorten", "resopera", "P", "20080617", "30", "fecha", ""},
    {"vorten", "totres", "P", "20080617", "30", "fecha", ""},
    {"vorten", "volneg", "P", "20080617", "30", "fecha", ""},
    {"vorten", "volumen", "T", "20080617", "0", "", "indicadoraccion <> 'X'"},
    {"vorten", "hruedas", "P", "20080617", "7", "fecha", ""},
    {"vorten", "pending", "T", "20080617", "0", "", ""},
    {"vorten", "logofertas", "P", "20080617", "5", "FechaMsg", ""},
    {"vorten", "rescie", "P", "20080617", "30", "fecha", ""},
    {"vorten", "CotizacionGarantiasOCT", "P", "20080617", "365", "fecha", ""},
    {"vorten", "MovimientosGarantiasOCT", "P", "20080617", "365", "fecha", ""},
    {"vorten", "detliq", "P", "20080617", "30", "fecha", ""},
    {"vorten", "netliq", "P", "20080617", "30", "fechaliquidacion", ""},
    {"vorten", "registroordenes", "P", "20080617", "365", "fechaorden", "estadoorden in ('0','2','5','6','7')"},
    {"vorten", "Books", "P", "20080617", "90", "FechaAdjudicacion", ""},
    {"vorten", "OrdenesME", "P", "20080617", "60", "Fecha", "estado in (' ','2','4','8','C')"},
    {"vorten", "LogOrdenesME", "P", "20080617", "60", "Fecha", "estado in (' ','2','4','8','C')"},
    {"vorten", "RegistroOrdenesGlobal", "P", "20080617", "7", "FechaEvento", ""},
    {"vorten", "IndicesDiarios", "P", "20080617", "5", "Fecha", ""},
    {"vorten", "PosicionDerivados", "P", "20080617", "5", "Fecha", ""},
    {"vorten", "LogOfertasYOpers", "P", "20181226", "1", "FechaEvento", ""},
    {"vorten", "OperacionesGarantiasVinculadas", "P", "20080617", "7", "Fecha", ""},
};

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

}  // namespace

std::string DefaultPurgeDocument() {
  std::string x = "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion>\n";
  auto el = [&x](const char* name, const std::string& value) {
    x += std::string("\t\t<") + name + ">" + Escape(value) + "</" + name + ">\n";
  };
  for (const TPurgeRow& r : kRows) {
    x += "\t<Datos>\n";
    el("AliasSource", r.Alias);
    el("TablaSource", r.Tabla);
    el("TipoProceso", r.Tipo);
    el("Periodicidad", "1");
    el("Ultimoproceso", r.Ultimo);
    el("Dejardias", r.Dejar);
    el("Backup", "N");
    el("AliasBackup", "");
    el("TablaBackup", "");
    el("CampoFecha", r.Campo);
    el("ExprAdicional", r.Expr);
    el("Depurar", "S");
    x += "\t</Datos>\n";
  }
  return x + "</Depuracion>\n";
}

bool SaveDefaultPurgeFile(const std::string& FileName) {
  if (std::filesystem::exists(FileName)) return false;
  os::ReplaceFileBytes(FileName, DefaultPurgeDocument());
  return true;
}

}  // namespace corvane
