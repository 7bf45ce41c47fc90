/*
 * Builds the ADO module's table queries and runs its small utility statements. kADOTables pairs
 * each served query name with the vorten_owner table it reads. NewTableQueries makes one
 * TModuleQuery for each entry it keeps and binds it to a TModuleConnection; the statement comes
 * from TableStatement and the key fields from the carried schema. A TModuleQuery opens its linked
 * connection just before its cursor, so connections stay closed until the first read. The Consulta
 * functions check the table name first, then reuse one query for a count or an insert.
 */
#include "corvane/datamodules/ModuleQueries.h"

#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/datamodules/SqlLiterals.h"
#include "corvane/deploy/CarriedSchema.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

// Two entries read the client-account table under different spellings: quComitentes ("Comiten")
// and quComitentesMasivos ("comiten"). TableStatement gives both of them fixed statements instead
// of the schema-ordered one. For every other entry, the Table text is the name looked up in the
// carried schema.
const std::array<TServedTable, 130> kADOTables = {
    TServedTable{"quAdministracionBajas", "AdministracionBajas"},
    TServedTable{"quAfectaLimites", "afeclimi"},
    TServedTable{"quAgentes", "Agentes"},
    TServedTable{"quAuditoria", "Auditoria"},
    TServedTable{"quBackNo", "BACKNO"},
    TServedTable{"quBoleto", "boleto"},
    TServedTable{"quBooks", "Books"},
    TServedTable{"quCalificacionesEmisores", "calificacionesEmisores"},
    TServedTable{"quCalificacionesTitulos", "calificacionesTitulos"},
    TServedTable{"quCambiosLimites", "CambiosLimites"},
    TServedTable{"quCarteraTraslado", "CarteraTraslado"},
    TServedTable{"quCertificados", "certif"},
    TServedTable{"quClases", "clases"},
    TServedTable{"quClientesInstitucionales", "ClientesInstitucionales"},
    TServedTable{"quCodComitentes", "CodComi"},
    TServedTable{"quCodigoCRYL", "codcryl"},
    TServedTable{"quCodigoTit", "CODTIT"},
    TServedTable{"quComitentes", "Comiten"},
    TServedTable{"quComitentesMasivos", "comiten"},
    TServedTable{"quConfiguracion", "Configuracion"},
    TServedTable{"quConfiguracionOfertas", "cfgofe"},
    TServedTable{"quConfiguracionOrdenes", "conford"},
    TServedTable{"quConfirmaciones", "confirm"},
    TServedTable{"quContratosOCT", "ContratosOCT"},
    TServedTable{"quControlOfertas", "Ctroftas"},
    TServedTable{"quCotiz", "Cotiz"},
    TServedTable{"quCotizaciones", "cotiza"},
    TServedTable{"quCotizacionesEnviadas", "ENVCOTIZ"},
    TServedTable{"quCotizacionGarantiasOCT", "CotizacionGarantiasOCT"},
    TServedTable{"quCotizReglas", "CotizReglas"},
    TServedTable{"quCreadoresMercadoPorTitulo", "CreadoresMercadoPorTitulo"},
    TServedTable{"quCtrRec", "ctrrec"},
    TServedTable{"quDataEntry", "dentry"},
    TServedTable{"quDerivaciones", "derivs"},
    TServedTable{"quDetalleLiquidacion", "Detliq"},
    TServedTable{"quDetfac", "detfac"},
    TServedTable{"quDetotc", "detotc"},
    TServedTable{"quDetOTC3", "detotc3"},
    TServedTable{"QuDisposicionesComplementariasOCT", "DispCompOCT"},
    TServedTable{"quEmisores", "emisores"},
    TServedTable{"quEspecies", "Especies"},
    TServedTable{"quEstgar", "estgar"},
    TServedTable{"quFlujos", "flujos"},
    TServedTable{"quGrupoOperadores", "GOPERS"},
    TServedTable{"quGrupoRuedas", "GRUEDAS"},
    TServedTable{"quGrupos", "GRUPOS"},
    TServedTable{"quHistoricoRuedas", "HRUEDAS"},
    TServedTable{"quIndices", "INDICES"},
    TServedTable{"quIndicesDiarios", "IndicesDiarios"},
    TServedTable{"quInstrucciones", "instrucs"},
    TServedTable{"quInstrumentosME", "InstrumentosME"},
    TServedTable{"quIntegrantesGrupos", "IGRUPOS"},
    TServedTable{"quLicitaciones", "Lici"},
    TServedTable{"quLimitesInternos", "INTERNOS"},
    TServedTable{"quLimitesOfertasPorComitente", "LimitesOfertasPorComitente"},
    TServedTable{"quLimitesPorAgente", "Limites1"},
    TServedTable{"quLimitesPorOferta", "LIMOFTAS"},
    TServedTable{"quLimitesPorOperador", "limoper"},
    TServedTable{"quLimitesPorOrden", "LimOrden"},
    TServedTable{"quListasTitulos", "ListaTit"},
    TServedTable{"quLogClavesOrdenes", "LOrdCla"},
    TServedTable{"quLogConversaciones", "LOGCON"},
    TServedTable{"quLogLimites", "Loglim"},
    TServedTable{"quLogOfertas", "LogOfertas"},
    TServedTable{"quLogOfertasYOpers", "LogOfertasYOpers"},
    TServedTable{"quLogOrdenesME", "LogOrdenesME"},
    TServedTable{"quLogos", "Logos"},
    TServedTable{"quMemoria", "MEMORIA"},
    TServedTable{"quMovimientosGarantiasOCT", "MovimientosGarantiasOCT"},
    TServedTable{"quNetos", "NETOS"},
    TServedTable{"quNetosGarantiasOCT", "NetosGarantiasOCT"},
    TServedTable{"quNetosLiquidacion", "Netliq"},
    TServedTable{"quNetotc", "netotc"},
    TServedTable{"quNetOTC3", "netotc3"},
    TServedTable{"quNews", "NEWS"},
    TServedTable{"quNombres", "NOMBRES"},
    TServedTable{"quNumeradores", "Numerad"},
    TServedTable{"quNumeros", "Numeros"},
    TServedTable{"quOfertas", "Ofertas"},
    TServedTable{"quOperaciones", "operac"},
    TServedTable{"quOperacionesALiquidar", "liquidar"},
    TServedTable{"quOperacionesGarantiasVinculadas", "OperacionesGarantiasVinculadas"},
    TServedTable{"quOperacionesGarantizadas", "opgarant"},
    TServedTable{"quOperacionesPropias", "propias"},
    TServedTable{"quOperadores", "oper"},
    TServedTable{"quOpxcta", "opxcta"},
    TServedTable{"quOrdenes", "ordenes"},
    TServedTable{"quOrdenesAutomatizacion", "OrdAuto"},
    TServedTable{"quOrdenesClaves", "OrdCla"},
    TServedTable{"quOrdenesME", "OrdenesME"},
    TServedTable{"quOrdenesReglas", "ORDREGLA"},
    TServedTable{"quParticipantesME", "ParticipantesME"},
    TServedTable{"quPending", "Pending"},
    TServedTable{"quPexcta", "pexcta"},
    TServedTable{"quPizarras", "pizarras"},
    TServedTable{"quPizarrasPub", "PIZARRASPUB"},
    TServedTable{"quPlazos", "PLAZOS"},
    TServedTable{"quPorcentajesClases", "porcclas"},
    TServedTable{"quPorcentajesEspecies", "porcesp"},
    TServedTable{"quPosicionDerivados", "PosicionDerivados"},
    TServedTable{"quPrecio", "precios"},
    TServedTable{"quPrecioOTC3", "precioOTC3"},
    TServedTable{"quPreciosReferencia", "preref"},
    TServedTable{"quPreConf", "PRECONF"},
    TServedTable{"quRanking", "RANKING"},
    TServedTable{"quRegistroOrdenes", "RegistroOrdenes"},
    TServedTable{"quRegistroOrdenesGlobal", "RegistroOrdenesGlobal"},
    TServedTable{"quRelOperacionInstrucciones", "relopins"},
    TServedTable{"quReportes", "reportes"},
    TServedTable{"quResidual", "RESIDUAL"},
    TServedTable{"quResopera", "Resopera"},
    TServedTable{"quResumenCierre", "rescie"},
    TServedTable{"quRuedas", "RUEDAS"},
    TServedTable{"quRuedasCuentasLiquidacion", "RuedasCuentasLiquidacion"},
    TServedTable{"qusolops", "solops"},
    TServedTable{"quswoper", "swoper"},
    TServedTable{"quSwprop", "swprop"},
    TServedTable{"quswrefr", "swrefr"},
    TServedTable{"quTablas", "TABLAS"},
    TServedTable{"quTenencia", "Tenencia"},
    TServedTable{"quTitulos", "titulos"},
    TServedTable{"quTitulosPadre", "TitulosPadre"},
    TServedTable{"quTOTRES", "TOTRES"},
    TServedTable{"quVOLNEG", "VOLNEG"},
    TServedTable{"quVolumen", "Volumen"},
    TServedTable{"quVolumenPorRueda", "VolumenPorRueda"},
    TServedTable{"quxcambio", "xcambio"},
    TServedTable{"quxofertas", "xofertas"},
    TServedTable{"quxofertas5", "xofertas5"},
    TServedTable{"quxruedas", "xruedas"},
};

// IsSDACTable matches these against TServedTable::Query without regard to case. The array size
// must equal the one in the header's extern declaration.
const std::array<const char*, 5> kSDACAbsent = {"quComitentesMasivos", "quCotizReglas", "quLogOfertasYOpers",
                                                "quOperacionesGarantiasVinculadas",
                                                "quRuedasCuentasLiquidacion"};

// A linear scan that gives false as soon as a name matches. With ForSDAC set, NewTableQueries
// therefore keeps 130 - 5 = 125 queries.
bool IsSDACTable(const TServedTable& T) {
  for (const char* name : kSDACAbsent)
    if (rtl::SameText(name, T.Query)) return false;
  return true;
}

// An already open connection is returned untouched. Otherwise LoginTimeout is copied and the OLE
// DB string is converted to ODBC at this moment, so changes made while the connection is closed
// take effect on the next open.
db::TConnection& TModuleConnection::EnsureOpen() {
  if (!conn_.Connected()) {
    conn_.LoginTimeout = LoginTimeout;
    conn_.Open(db::OleDbToOdbc(ConnectionString));
  }
  return conn_;
}

// Opening the link first means the base class finds a live connection. Without a Link the query
// depends on its own connection settings.
void TModuleQuery::OpenCursor(bool infoQuery) {
  if (Link) Link->EnsureOpen();
  xar::TXARADOQuery::OpenCursor(infoQuery);
}

// Connection points at the link's connection object even while it is closed; OpenCursor opens it
// later. With a null Link, Connection is not assigned.
TModuleQuery* NewModuleQuery(rtl::TComponent* Owner, const std::string& Name, TModuleConnection* Link) {
  auto* q = new TModuleQuery(Owner);
  q->SetName(Name);
  q->Link = Link;
  if (Link) q->Connection = &Link->Connection();
  q->EnableBCD = false;
  return q;
}

// The output keeps the order of kADOTables, minus any skipped entries, and every query shares the
// single Link.
std::vector<TModuleQuery*> NewTableQueries(rtl::TComponent* Owner, TModuleConnection* Link, bool ForSDAC) {
  std::vector<TModuleQuery*> out;
  for (const TServedTable& t : kADOTables) {
    if (ForSDAC && !IsSDACTable(t)) continue;
    TModuleQuery* q = NewModuleQuery(Owner, t.Query, Link);
    for (const std::string& line : TableStatement(t)) q->SQL.Add(line);
    q->KeyFields = TableKeyFields(t);
    out.push_back(q);
  }
  return out;
}

// Keys are joined with ";", so KeyColumns {"mercado", "codcli"} give "mercado;codcli". A table the
// carried schema cannot find, or one with no key columns, gives "".
std::string TableKeyFields(const TServedTable& T) {
  const deploy::TCarriedTable* t = deploy::CarriedSchema().FindTable(T.Table);
  if (!t) return "";
  std::string keys;
  for (const auto& k : t->KeyColumns) keys += (keys.empty() ? "" : ";") + k;
  return keys;
}

std::vector<std::string> TableStatement(const TServedTable& T) {
  const std::string query = T.Query;
  // These names are compared exactly, with case, unlike IsSDACTable. The paged text is built for
  // SQL Server here; TdmComunADO::ConfigureConnection later replaces it in the module's dialect.
  if (query == "quComitentesMasivos") return {ComitentesMasivosSQL(TSqlDialect::SqlServer)};
  // quComitentes keeps a fixed order by mercado,codcli rather than the schema's key order.
  if (query == "quComitentes") return {"select * ", "from vorten_owner.Comiten ", "order by mercado,codcli "};
  std::vector<std::string> lines = {"select * ", std::string("from vorten_owner.") + T.Table + " "};
  const deploy::TCarriedTable* t = deploy::CarriedSchema().FindTable(T.Table);
  // Without known key columns no "order by" line is added. Keys {"a","b"} give "order by a,b ".
  if (t && !t->KeyColumns.empty()) {
    std::string order;
    for (const auto& k : t->KeyColumns) order += (order.empty() ? "" : ",") + k;
    lines.push_back("order by " + order + " ");
  }
  return lines;
}

// count(*) over() puts the total row count, TotRows, on every row of the page. The offset
// expression makes :Pagina count from 1: page 3 at 50 rows a page skips (3-1)*50 = 100 rows and
// takes the next 50.
std::string ComitentesMasivosSQL(TSqlDialect Dialect) {
  return "select *,count(*) over() as TotRows from [vorten_owner].[comiten] order by mercado,codcli" +
         PageClause(Dialect, "( :Pagina -1 )*:RegsPorPagina", ":RegsPorPagina");
}

// Gives the dialect's no-rows form of quComitentes's select, keeping its columns and order.
std::string ComitentesTop0SQL(TSqlDialect Dialect) {
  return SelectNoRows(Dialect, "* from vorten_owner.Comiten order by mercado,codcli");
}

namespace {

// The qualified flag selects the schema-qualified check, which RowCount uses. The message quotes
// the refused name.
void CheckTableName(const std::string& Table, bool qualified) {
  if (qualified ? !IsQualifiedName(Table) : !IsIdentifier(Table))
    throw EDataModuleError("\"" + Table + "\" is not a table name");
}

}  // namespace

// The query is closed before its text changes and again after reading, so quConsulta is left
// closed for the next statement.
bool ConsultaIsTableEmpty(TModuleQuery& Consulta, const std::string& Table) {
  CheckTableName(Table, false);
  Consulta.Close();
  Consulta.SQL.SetText(rtl::Format(" select count(*) 'cant' from vorten_owner.%s", Table));
  Consulta.Open();
  const int cant = Consulta.FieldByName("cant")->AsInteger();
  Consulta.Close();
  return cant <= 0;
}

void ConsultaInsertRecord(TModuleQuery& Consulta, const std::string& Table, const std::string& Fields,
                          const std::string& Values) {
  // The name is checked and the lists parsed before anything is sent, so a refused name or list
  // raises with no statement run.
  CheckTableName(Table, false);
  const TInsertValues row = ParseInsertLists(Fields, Values);
  std::string names, markers;
  for (size_t i = 0; i < row.Fields.size(); ++i) {
    names += (i ? "," : "") + row.Fields[i];
    // One "?" is added per field, in the same order as row.Values; three fields give "?,?,?".
    markers += i ? ",?" : "?";
  }
  // A linked query's connection is opened first, since links start closed. The insert then runs
  // through Execute on the active connection, not through the query's SQL text.
  if (Consulta.Link) Consulta.Link->EnsureOpen();
  db::TConnection& c = Consulta.ActiveConnection();
  c.Execute("INSERT INTO vorten_owner." + Table + "(" + names + ") VALUES (" + markers + ")", row.Values);
}

int ConsultaRowCount(TModuleQuery& Consulta, const std::string& Table,
                     const std::function<void(const std::string&)>& LogDebug) {
  // Schema-qualified names such as "vorten_owner.Comiten" are accepted, so no schema prefix is
  // added to the statement.
  CheckTableName(Table, true);
  Consulta.Close();
  Consulta.SQL.SetText(rtl::Format("Select count(*) as cant from %s", Table));
  Consulta.Open();
  int result = -1;
  // Only reading the field is guarded; a failure in Open propagates to the caller.
  try {
    result = Consulta.FieldByName("cant")->AsInteger();
  } catch (const std::exception& e) {
    if (LogDebug) LogDebug(rtl::Format("Tabla %s error %s", Table, e.what()));
    result = -1;
  }
  Consulta.Close();
  return result;
}

}  // namespace corvane
