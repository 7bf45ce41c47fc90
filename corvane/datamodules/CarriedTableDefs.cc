/*
 * Keeps the table layouts the service checks its local tables against. They come from a
 * compiled-in text in the layout format, parsed on first use, or from a file loaded later that
 * replaces it. ParseTableLayouts turns text into per-database lists of tables with their fields
 * and indexes. CarriedTableLayouts and LoadTableLayoutFile share one mutex-guarded pointer to the
 * parsed result, and LoadCarriedDefinitions copies one database's list into a TDatabaseDef.
 * Readers get a copy, so a later load never changes layouts already handed out.
 */
#include "corvane/datamodules/CarriedTableDefs.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The compiled-in layouts, in the layout file format.
constexpr std::string_view kCarried = R"LAYOUTS(# The expected layouts of the data service's local tables.
format 1

database VORTEN
table Votaciones.DB paradox level=0
table codcryl.DB paradox level=0
table conford.DB paradox level=0
field 1 NombreArchivo 257 30 0
field 2 CampoArchivo 257 30 0
field 3 Valor 267 1 0
index "" 3 1,2
table Especies.DB paradox level=0
table GRUEDAS.DB paradox level=0
table LOrdCla.DB paradox level=0
table NETOS.DB paradox level=0
table Numerad.DB paradox level=0
field 1 Nombre 257 10 0
field 2 Numero 267 1 0
index "" 3 1
table OBLIGS.DB paradox level=0
table OrdCla.DB paradox level=0
table PLAZOS.DB paradox level=0
table RESIDUAL.DB paradox level=0
table Tenencia.DB paradox level=0
table TOTRES.DB paradox level=0
table VOLNEG.DB paradox level=0
table certif.DB paradox level=0
table rescie.DB paradox level=0
table INTERNOS.DB paradox level=0
table LimOrden.DB paradox level=0
table listatit.DB paradox level=0
table Precios.DB paradox level=0
table preref.DB paradox level=0
table DetOtc.DB paradox level=0
table Limites1.DB paradox level=0
table porcclas.DB paradox level=0
table porcesp.DB paradox level=0
table valoriz.DB paradox level=0
table tasasval.DB paradox level=0
table Logos.DB paradox level=0
table NETOTC.DB paradox level=0
table cotiz.DB paradox level=0
table LIMOFTAS.DB paradox level=0
table Loglim.DB paradox level=0
table MEMORIA.DB paradox level=0
table opxcta.DB paradox level=0
table OrdAuto.DB paradox level=0
table solops.DB paradox level=0
table GOPERS.DB paradox level=0
table clases.DB paradox level=0
table CambiosLimites.DB paradox level=0
table TitulosPadre.DB paradox level=0
table Emisores.DB paradox level=0
table Flujos.DB paradox level=0
table CalificacionesEmisores.DB paradox level=0
table CalificacionesTitulos.DB paradox level=0
table Detfac.DB paradox level=0
table estgar.DB paradox level=0
table limoper.DB paradox level=0
table boleto.DB paradox level=0
table Ctroftas.DB paradox level=0
table afeclimi.DB paradox level=0
table CodComi.DB paradox level=0
table CODTIT.DB paradox level=0
table Comiten.DB paradox level=0
table ctrrec.DB paradox level=0
table Detliq.DB paradox level=0
table derivs.DB paradox level=0
table ENVCOTIZ.DB paradox level=0
table GRUPOS.DB paradox level=0
table HRUEDAS.DB paradox level=0
table IGRUPOS.DB paradox level=0
table INDICES.DB paradox level=0
table instrucs.DB paradox level=0
table lici.DB paradox level=0
table LOGCON.DB paradox level=0
table NETLIQ.DB paradox level=0
table NEWS.DB paradox level=0
table Ofertas.DB paradox level=0
table opgarant.DB paradox level=0
table ordenes.DB paradox level=0
table ORDREGLA.DB paradox level=0
table pexcta.DB paradox level=0
table PIZARRAS.DB paradox level=0
table PRECONF.DB paradox level=0
table RANKING.DB paradox level=0
table relopins.DB paradox level=0
table reportes.DB paradox level=0
table Resopera.DB paradox level=0
table RTITULOS.DB paradox level=0
table RUEDAS.DB paradox level=0
table TABLAS.DB paradox level=0
table dentry.DB paradox level=0
table TITULOS.DB paradox level=0
table NOMBRES.DB paradox level=0
table Agentes.DB paradox level=0
table oper.DB paradox level=0
table cfgofe.DB paradox level=0
table CarteraTraslado.DB paradox level=0
table Pending.DB paradox level=0
table Numeros.DB paradox level=0
table Auditoria.DB paradox level=0
table BACKNO.DB paradox level=0
table cotiza.DB paradox level=0
table confirm.DB paradox level=0
table liquidar.DB paradox level=0
table operac.DB paradox level=0
table propias.DB paradox level=0
table xruedas.DB paradox level=0
table CreadoresMercadoPorTitulo.DB paradox level=0
table DetOtc3.DB paradox level=0
table NETOTC3.DB paradox level=0
table PrecioOTC3.DB paradox level=0
table LogOfertas.DB paradox level=0
table ContratosOCT.DB paradox level=0
table CotizacionGarantiasOCT.DB paradox level=0
table DispCompOCT.DB paradox level=0
table MovimientosGarantiasOCT.DB paradox level=0
table NetosGarantiasOCT.DB paradox level=0
table RegistroOrdenes.DB paradox level=0
table LimitesOfertasPorComitente.DB paradox level=0
table Configuracion.DB paradox level=0
table ClientesInstitucionales.DB paradox level=0
table Books.DB paradox level=0
table typtype.DB paradox level=0
table VolumenPorRueda.DB paradox level=7
table Volumen.DB paradox level=7
table InstrumentosME.DB paradox level=0
table ParticipantesME.DB paradox level=0
table OrdenesME.DB paradox level=0
table LogOrdenesME.DB paradox level=0
table RegistroOrdenesGlobal.DB paradox level=0
table AdministracionBajas.DB paradox level=0
table IndicesDiarios.DB paradox level=0
table PosicionDerivados.DB paradox level=0
table CotizReglas.DB paradox level=0
table LogOfertasYOpers.DB paradox level=0
table RuedasCuentasLiquidacion.DB paradox level=0
table OperacionesGarantiasVinculadas.DB paradox level=0

database PUBLICA
table xofertas5.DBF dbase level=4
table xcambio.DBF dbase level=4
table xofertas.DBF dbase level=4
table pizarras.DBF dbase level=4
table swrefr.DBF dbase level=4
table cierre.DBF dbase level=4
table TITULOS.DBF dbase level=4
table resumen.DBF dbase level=4
table Swprop.DBF dbase level=4
table swoper.DBF dbase level=4
table OPGARVIN.DBF dbase level=4
field 1 SECOP 513 17 0
field 2 TITULO 513 20 0
field 3 TIPOGTIA 513 1 0
field 4 CANTIDAD 514 19 4
field 5 FECHA 517 8 0
index PRINCIPAL 16 0 "SECOP+TITULO+TIPOGTIA"
)LAYOUTS";

// Guards layoutsInUse, which stays null until the first CarriedTableLayouts call or a successful
// file load.
rtl::TMutex layoutsMutex;
// Points to const data, so a load replaces the whole set by swapping the pointer.
std::shared_ptr<const TCarriedLayouts> layoutsInUse GUARDED_BY(layoutsMutex);

// Splits a line into tokens: words and quoted texts ("" is an empty token;
// \" and \\ inside). Answers false for an unclosed quote.
bool Tokens(std::string_view line, std::vector<std::string>& out) {
  // Examples: index "" 3 1,2 gives the four tokens index, an empty token, 3 and "1,2". The
  // OPGARVIN index line gives five tokens, the last being the expression without its quotes.
  std::size_t i = 0;
  while (i < line.size()) {
    // Carriage returns count as blanks, so a file with CRLF line ends splits the same way as one
    // with LF.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string t;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash takes the next character literally; a backslash at the very end leaves the
        // quote unclosed.
        if (c == '\\' && i < line.size()) c = line[i++];
        t += c;
      }
      if (!closed) return false;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') t += line[i++];
    }
    out.push_back(std::move(t));
  }
  return true;
}

}  // namespace

TCarriedLayouts ParseTableLayouts(std::string_view text, const std::string& source) {
  TCarriedLayouts out;
  std::vector<TCarriedTable>* list = nullptr;
  TCarriedTable* table = nullptr;
  int lineNo = 0;
  bool format = false;
  std::size_t start = 0;
  // Always throws, carrying the current line number, so nothing after a failing call in the same
  // branch runs.
  auto fail = [&](const std::string& fault) -> void {
    throw rtl::EConvertError(source + ", line " + std::to_string(lineNo) + ": " + fault);
  };
  // The value is range-checked as a 64-bit integer before it is narrowed; for example, "level=101"
  // fails with its range 0 to 100.
  auto number = [&](const std::string& s, long lo, long hi, const char* what) -> long {
    std::int64_t v = 0;
    if (!rtl::TryStrToInt64(s, v) || v < lo || v > hi)
      fail(std::string(what) + " '" + s + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return static_cast<long>(v);
  };
  // The <= also reads text after the last newline. For "a\n" the lines are "a" and then an empty
  // line, which is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNo;
    std::vector<std::string> t;
    if (!Tokens(line, t)) fail("a quoted text is not closed");
    // A line whose first token is a quoted "" is no comment, because [0] of the empty string reads
    // its terminating '\0'; it falls through to "unknown item".
    if (t.empty() || t[0][0] == '#') continue;
    const std::string& word = t[0];
    // The first line that is neither blank nor a comment must be exactly "format 1".
    if (!format) {
      if (word != "format" || t.size() != 2 || t[1] != "1") fail("the first item must be 'format 1'");
      format = true;
    } else if (word == "database") {
      if (t.size() != 2) fail("'database' takes one name");
      if (rtl::AnsiSameText(t[1], "VORTEN")) list = &out.Vorten;
      else if (rtl::AnsiSameText(t[1], "PUBLICA")) list = &out.Publica;
      else fail("unknown database '" + t[1] + "' (VORTEN or PUBLICA)");
      // A second header for a database whose list already holds tables is refused.
      if (!list->empty()) fail("database " + t[1] + " appears twice");
      // Clears the current table so that field lines cannot attach to a table of the previous
      // database.
      table = nullptr;
    } else if (word == "table") {
      if (!list) fail("a table before its database");
      if (t.size() < 3 || t.size() > 4) fail("'table' takes a name, a type and level=<n>");
      TCarriedTable ct;
      ct.Name = t[1];
      // The extension is taken from the last dot and upper-cased: "Precios.db" gives ".DB", and a
      // name without a dot gives "", which fails.
      const std::string ext = rtl::AnsiUpperCase(ct.Name.substr(ct.Name.rfind('.') == std::string::npos ? ct.Name.size() : ct.Name.rfind('.')));
      if (ct.Name.find(';') != std::string::npos || (ext != ".DB" && ext != ".DBF"))
        fail("table name '" + ct.Name + "' must end in .DB or .DBF and hold no ';'");
      // Duplicates are found without regard to case, within the same database only.
      for (const TCarriedTable& other : *list)
        if (rtl::AnsiSameText(other.Name, ct.Name)) fail("table " + ct.Name + " appears twice");
      if (t[2] == "paradox") ct.Layout.TableType = db::lttParadox;
      else if (t[2] == "dbase") ct.Layout.TableType = db::lttDBase;
      else if (t[2] == "default") ct.Layout.TableType = db::lttDefault;
      else fail("table type '" + t[2] + "' (paradox, dbase or default)");
      if (t.size() == 4) {
        if (t[3].rfind("level=", 0) != 0) fail("'" + t[3] + "' (level=<n>)");
        ct.Layout.Level = static_cast<std::int32_t>(number(t[3].substr(6), 0, 100, "level"));
      }
      list->push_back(std::move(ct));
      // Set again after every push, since a push may move the vector's earlier elements.
      table = &list->back();
    } else if (word == "field") {
      if (!table) fail("a field before its table");
      // All field lines of a table must come before its first index line.
      if (!table->Layout.Indexes.empty()) fail("fields come before the indexes");
      if (t.size() < 6 || t.size() > 7) fail("'field' takes a number, a name, a type, units 1 and units 2");
      TTableFieldDesc f;
      f.Number = static_cast<std::uint16_t>(number(t[1], 1, 65535, "field number"));
      // Fields must be numbered 1, 2, 3 and so on, with no gaps and no repeats.
      if (f.Number != table->Layout.Fields.size() + 1) fail("fields are numbered from 1 in order");
      f.Name = t[2];
      if (f.Name.empty()) fail("a field needs a name");
      f.Type = static_cast<std::uint16_t>(number(t[3], 1, 65535, "field type"));
      f.Units1 = static_cast<std::int16_t>(number(t[4], -32768, 32767, "units 1"));
      f.Units2 = static_cast<std::int16_t>(number(t[5], -32768, 32767, "units 2"));
      if (t.size() == 7) {
        if (t[6].rfind("subtype=", 0) != 0) fail("'" + t[6] + "' (subtype=<n>)");
        f.SubType = static_cast<std::uint16_t>(number(t[6].substr(8), 0, 65535, "subtype"));
      }
      table->Layout.Fields.push_back(std::move(f));
    } else if (word == "index") {
      // An index needs at least one field line before it, since key numbers are checked against
      // the field count.
      if (!table || table->Layout.Fields.empty()) fail("an index before the fields of its table");
      if (t.size() < 4 || t.size() > 5) fail("'index' takes a name, flags, key fields and an optional expression");
      TTableIndexDesc ix;
      ix.Name = t[1];
      ix.Flags = static_cast<std::uint8_t>(number(t[2], 0, 31, "index flags"));
      std::size_t p = 0;
      // Splits the key list on commas; the <= makes the piece after the last comma count. "1,2"
      // gives {1, 2}, while "1,,2" or a trailing comma yields an empty piece, which fails as a
      // number. Key 0 is accepted, as in OPGARVIN's "0".
      while (p <= t[3].size()) {
        std::size_t comma = t[3].find(',', p);
        if (comma == std::string::npos) comma = t[3].size();
        long k = number(t[3].substr(p, comma - p), 0, static_cast<long>(table->Layout.Fields.size()), "key field");
        ix.KeyFields.push_back(static_cast<std::uint16_t>(k));
        p = comma + 1;
      }
      if (ix.KeyFields.size() > kMaxKeyFields) fail("more than 16 key fields");
      if (t.size() == 5) ix.Expression = t[4];
      // The expression flag and a present expression must agree. OPGARVIN's index has flags 16
      // with its expression, while the index with flags 3 has none.
      if (((ix.Flags & db::lixExpression) != 0) != !ix.Expression.empty())
        fail("an expression index (flag 16) needs its expression, and only it");
      table->Layout.Indexes.push_back(std::move(ix));
    } else {
      fail("unknown item '" + word + "'");
    }
  }
  // Empty text, or text holding only comments, never sets format and is refused.
  if (!format) fail("the first item must be 'format 1'");
  return out;
}

TCarriedLayouts CarriedTableLayouts() {
  rtl::TMutexLock lock(layoutsMutex);
  // The compiled-in text is parsed under the lock on first use. If parsing throws, the pointer
  // stays null and the next call parses again.
  if (!layoutsInUse) layoutsInUse = std::make_shared<const TCarriedLayouts>(ParseTableLayouts(kCarried, "carried layouts"));
  // The copy is made while the lock is held, so the caller keeps a snapshot no later load can
  // change.
  return *layoutsInUse;
}

bool LoadTableLayoutFile(const std::string& fileName, const std::function<void(const std::string&)>& log) {
  // Opened in binary so the bytes arrive unchanged; Tokens treats the carriage returns as blanks.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    if (log) log("Table layouts: cannot read " + fileName);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    // Parsing runs outside the lock, which is held only for the pointer swap; readers wait only
    // for that swap.
    auto loaded = std::make_shared<const TCarriedLayouts>(ParseTableLayouts(text.str(), fileName));
    rtl::TMutexLock lock(layoutsMutex);
    layoutsInUse = std::move(loaded);
  } catch (const rtl::Exception& e) {
    // On a parse error the pointer is never assigned, so the layouts in use stay as they were.
    if (log) log("Table layouts refused: " + e.Message());
    return false;
  }
  return true;
}

void LoadCarriedDefinitions(TDatabaseDef& def, const std::string& database) {
  // Works on a copy, so a concurrent load cannot change the lists while they are read.
  TCarriedLayouts all = CarriedTableLayouts();
  const std::vector<TCarriedTable>* tables = rtl::AnsiSameText(database, "VORTEN")    ? &all.Vorten
                                              : rtl::AnsiSameText(database, "PUBLICA") ? &all.Publica
                                                                                       : nullptr;
  if (!tables) throw rtl::EConvertError("No carried layouts for database " + database);
  std::vector<TDefinitionLine> lines;
  // Tables keep the order in which the layout text lists them.
  for (const TCarriedTable& t : *tables) lines.push_back({t.Name, t.Layout});
  def.SetDefinitions(lines);
}

}  // namespace corvane
