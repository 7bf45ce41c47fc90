#include "corvane/service/CacheItems.h"

namespace corvane {

using xar::mcoEnhancedAutoIncrement;
using xar::mcoRefreshOnExecuteCommand;
using xar::XarOpt;

// table, refresh keys, AutoIncField, cache options, provider options,
// exported, repeat, ChangeThreShold, source provider, IndexFieldNames
const TCacheItem kCacheItems[kCacheItemCount] = {
    {"AfectaLimites", "Tipo;Secuencia;TipoContraparte;CodigoContraparte;MercadoContraparte", "", 0, 0, true, false, 0, "", ""},  // 1
    {"Agentes", "mercado;agente", "", 0, 0, true, false, 0, "", ""},  // 2
    {"Auditoria", "Registro", "Registro", XarOpt(mcoEnhancedAutoIncrement), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 3
    {"BackNo", "ID", "ID", XarOpt(mcoEnhancedAutoIncrement) | XarOpt(mcoRefreshOnExecuteCommand), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 4
    {"Boleto", "agrupacion;boleto;NroAnulacion", "", 0, 0, true, false, 0, "", ""},  // 5
    {"CalificacionesEmisores", "emisor;TipoCalificacion;TipoPlazo;FechaInicio;FechaFin;Calificadora", "", 0, 0, true, false, 0, "", ""},  // 6
    {"CalificacionesTitulos", "titulo;TipoCalificacion;TipoPlazo;FechaInicio;FechaFin;Calificadora", "", 0, 0, true, false, 0, "", ""},  // 7
    {"CambiosLimites", "TipoDador;CodigoDador;TipoReceptor;CodigoReceptor", "", 0, 0, true, false, 0, "", ""},  // 8
    {"CarteraTraslado", "Fecha;Hora;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 9
    {"Certificados", "mercado;certificado", "", 0, 0, true, false, 0, "", ""},  // 10
    {"Clases", "clase;tiponego", "", 0, 0, true, false, 0, "", ""},  // 11
    {"CodComitentes", "mercado;codcli;mercadocontra;agentecontra", "", 0, 0, true, false, 0, "", ""},  // 12
    {"CodigoCRYL", "tipodato;codigoxar", "", 0, 0, true, false, 0, "", ""},  // 13
    {"CodigoTit", "fijo;variable", "", 0, 0, true, false, 0, "", ""},  // 14
    {"Comitentes", "mercado;codcli", "", 0, 0, true, false, 0, "", ""},  // 15
    {"ConfiguracionOfertas", "rueda;TipoNego;agente", "", 0, 0, true, false, 0, "", ""},  // 16
    {"ConfiguracionOrdenes", "NombreArchivo;CampoArchivo", "", 0, 0, true, false, 0, "", ""},  // 17
    {"Confirmaciones", "fecha;secuencia", "", 0, 0, true, false, 0, "", ""},  // 18
    {"ControlOfertas", "Operador;SecPropia;Tipo", "", 0, 0, true, false, 0, "", ""},  // 19
    {"ConfiguracionOrdenes", "", "", 0, 0, true, true, 0, "", ""},  // 20
    {"Confirmaciones", "", "", 0, 0, true, true, 0, "", ""},  // 21
    {"ControlOfertas", "", "", 0, 0, true, true, 0, "", ""},  // 22
    {"Cotiz", "Mercado;Agente;NroOper;Especie;HoraCotiz;NECodEmisor;Modo;Rueda", "", 0, 0, true, false, 0, "", ""},  // 23
    {"Cotizaciones", "Id;Modo", "Id", XarOpt(mcoEnhancedAutoIncrement) | XarOpt(mcoRefreshOnExecuteCommand), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 24
    {"CotizacionesEnviadas", "Titulo;Tipo;Mercado;Agente", "", 0, 0, true, false, 0, "", ""},  // 25
    {"CtrRec", "Secuencia", "", 0, 0, true, false, 0, "", ""},  // 26
    {"DataEntry", "Formulario;Clave;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 27
    {"Derivaciones", "Tipo;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 28
    {"DetalleLiquidacion", "Secuencia;Fecha;FechaOperacion;HoraOperacion;SecuenciaOperacion", "", 0, 0, true, false, 0, "", ""},  // 29
    {"Detfac", "Rueda;Fecha;TipoNegociacion;Titulo13;Plazo;Memotecnico;CompraVenta", "", 0, 0, true, false, 0, "", ""},  // 30
    {"Detotc", "Fecha;Secuencia;FechaOperacion;HoraOperacion;SecuenciaOperacion", "", 0, 0, true, false, 0, "", ""},  // 31
    {"Especies", "Especie", "", 0, 0, true, false, 0, "", ""},  // 32
    {"Emisores", "Codigo", "", 0, 0, true, false, 0, "", ""},  // 33
    {"Estgar", "MercadoDador;AgenteDador;MercadoReceptor;AgenteReceptor;TipoNego;Titulo;NroVto", "", 0, 0, true, false, 0, "", ""},  // 34
    {"Flujos", "CodTitulo;Fecha;FechaInicio;FechaFin", "", 0, 0, true, false, 0, "", ""},  // 35
    {"GrupoOperadores", "ID_Nombre;Mercado;Agente;Operador", "", 0, 0, true, false, 0, "", ""},  // 36
    {"GrupoRuedas", "Rueda;Grupo", "", 0, 0, true, false, 0, "", ""},  // 37
    {"Grupos", "Codigo", "", 0, 0, true, false, 0, "", ""},  // 38
    {"HistoricoRuedas", "Operador;Fecha;Hora;Orden", "", 0, 0, true, false, 0, "", ""},  // 39
    {"Indices", "Tipo;Fecha;Periodo", "", 0, 0, true, false, 500, "", ""},  // 40
    {"Instrucciones", "Tipo;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 41
    {"IntegrantesGrupos", "Grupo;Mercado;Agente", "", 0, 0, true, false, 0, "", ""},  // 42
    {"Licitaciones", "Secuencia", "", 0, 0, true, false, 0, "", ""},  // 43
    {"LimitesInternos", "Oper;Especie;Plazo;TipoNegociacion;Emisor", "", 0, 0, true, false, 0, "", ""},  // 44
    {"LimitesPorAgente", "Moneda;Tipoch;Codigoch;TipoDador;CodigoDador;TipoReceptor;CodigoReceptor;Plazo;Grupo;TipoNeg", "", 0, 0, true, false, 0, "", ""},  // 45
    {"LimitesPorOferta", "Rueda", "", 0, 0, true, false, 0, "", ""},  // 46
    {"LimitesPorOperador", "Operador", "", 0, 0, true, false, 0, "", ""},  // 47
    {"LimitesPorOrden", "TipoDador;CodigoDador;TipoReceptor;CodigoReceptor;TipoNeg;CodigoTitulo", "", 0, 0, true, false, 0, "", ""},  // 48
    {"ListasTitulos", "Codigo;OrigenSecuencia;Secuencia;Orden", "", 0, 0, true, false, 0, "", ""},  // 49
    {"LogClavesOrdenes", "sucursal;operador", "Id", 0, kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 50
    {"LogConversaciones", "Fecha;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 51
    {"LogLimites", "SecPropia", "", 0, 0, true, false, 0, "", ""},  // 52
    {"Logos", "Mercado;Agente", "", 0, 0, true, false, 0, "", ""},  // 53
    {"Memoria", "Operador;Ambito;Nombre", "", 0, 0, true, false, 0, "", ""},  // 54
    {"Netos", "Agente;Moneda", "", 0, 0, true, false, 0, "", ""},  // 55
    {"NetosLiquidacion", "TipoLiquidacion;Secuencia;FechaLiquidacion;Moneda;AgenteOrigen;AgenteDestino;Titulo;DatoVariable", "", 0, 0, true, false, 0, "", ""},  // 56
    {"Netotc", "Fecha;Secuencia;Contraparte;TipoNegociacion;Titulo;DatoVariable;PlazoVta;Paso", "", 0, 0, true, false, 0, "", ""},  // 57
    {"News", "Secuencia;Operador;Tipo", "", 0, 0, true, false, 0, "", ""},  // 58
    {"Nombres", "operador;ID", "Id", XarOpt(mcoEnhancedAutoIncrement), kPoNoReset | kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 59
    {"Numeradores", "Nombre", "", 0, 0, true, false, 0, "", ""},  // 60
    {"Numeros", "Registro", "Registro", XarOpt(mcoEnhancedAutoIncrement) | XarOpt(mcoRefreshOnExecuteCommand), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 61
    {"Ofertas", "Mercado;Agente;Operador;Id", "Id", XarOpt(mcoEnhancedAutoIncrement), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 62
    {"Operaciones", "Fecha;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 63
    {"OperacionesALiquidar", "Origen;Tipo;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 64
    {"OperacionesGarantizadas", "Tipo;Secuenciaop", "", 0, 0, true, false, 0, "", ""},  // 65
    {"OperacionesPropias", "SecuenciaXAR", "", 0, 0, true, false, 0, "", ""},  // 66
    {"Operadores", "mercado;agente;operador", "", 0, 0, true, false, 0, "", ""},  // 67
    {"OpxCta", "TipoOperacion;SecuenciaOperacion", "", 0, 0, true, false, 0, "", ""},  // 68
    {"Ordenes", "OrdenTipo;OrdenNro", "", 0, 0, true, false, 0, "", ""},  // 69
    {"OrdenesAutomatizacion", "Operador;Rueda;XCtaComitente", "", 0, 0, true, false, 0, "", ""},  // 70
    {"OrdenesClaves", "Sucursal;Operador", "", 0, 0, true, false, 0, "", ""},  // 71
    {"OrdenesReglas", "OperadorVorten;Especie;Operacion;Comitente", "", 0, 0, true, false, 0, "", ""},  // 72
    {"Pending", "Id", "ID", XarOpt(mcoEnhancedAutoIncrement), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 73
    {"Pexcta", "TipoDador;MercadoDador;CodigoDador;TipoReceptor;MercadoReceptor;CodigoReceptor", "", 0, 0, true, false, 0, "", ""},  // 74
    {"Pizarras", "Codigo;Identificacion;Ocurrencia", "", 0, 0, true, false, 0, "", ""},  // 75
    {"PizarrasPub", "clave", "", 0, 0, true, false, 0, "", ""},  // 76
    {"Plazos", "Agente", "", 0, 0, true, false, 0, "", ""},  // 77
    {"PorcentajesClases", "Clase", "", 0, 0, true, false, 0, "", ""},  // 78
    {"PorcentajesEspecies", "Especie", "", 0, 0, true, false, 0, "", ""},  // 79
    {"Precio", "Fecha;Tipo;Especie;Metodo", "", 0, 0, true, false, 0, "", ""},  // 80
    {"PreciosReferencia", "Tiponeg;Titulo;Cupon;Moneda;Plazo;VigenciaTasa;IndexadorCorreccion;NegociaCupon", "", 0, 0, true, false, 0, "", ""},  // 81
    {"PreConf", "Operador;Fecha;Hora", "", 0, 0, true, false, 0, "", ""},  // 82
    {"Ranking", "FechaDesde;FechaHasta;Agente", "", 0, 0, true, false, 0, "", ""},  // 83
    {"RelOperacionInstrucciones", "OrigenOp;TipoOp;SecuenciaOp;Tipo;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 84
    {"Reportes", "Secuencia", "", 0, 0, true, false, 0, "", ""},  // 85
    {"Residual", "Titulo;NroCupon", "", 0, 0, true, false, 0, "", ""},  // 86
    {"Resopera", "TipoResumen;Fecha;Hora;IndEspecie;CodigoTitulo", "", 0, 0, true, false, 0, "", ""},  // 87
    {"ResumenCierre", "Mercado;Fecha;Titulo", "", XarOpt(mcoRefreshOnExecuteCommand), 0, true, false, 0, "", ""},  // 88
    {"Ruedas", "Codigo;Identificacion;Ocurrencia", "", 0, 0, true, false, 0, "", ""},  // 89
    {"Solops", "", "", 0, 0, false, false, 0, "", ""},  // 90
    {"Swoper", "clave", "", 0, 0, true, false, 0, "", ""},  // 91
    {"Swprop", "secuenciam", "", 0, 0, true, false, 0, "", ""},  // 92
    {"Swrefr", "clave", "", 0, 0, true, false, 0, "", ""},  // 93
    {"Tablas", "tabla;subc;occ", "", 0, 0, true, false, 0, "", "tabla;subc;occ"},  // 94
    {"Tenencia", "CodigoComitte;Especie;TieneCupon;Cupon;Moneda", "", 0, 0, true, false, 0, "", ""},  // 95
    {"Titulos", "codigo", "", 0, 0, true, false, 0, "", ""},  // 96
    {"TitulosPadre", "", "", 0, 0, false, false, 0, "", ""},  // 97
    {"TotRes", "TipoResumen;Fecha;Hora;IndicadorEspecie", "", 0, 0, true, false, 0, "", ""},  // 98
    {"VolNeg", "TipoResumen;Fecha;Hora;TipoTitulo", "", 0, 0, true, false, 0, "", ""},  // 99
    {"Volumen", "Ambiente;IndicadorAccion", "", 0, 0, true, false, 0, "", ""},  // 100
    {"XCambio", "clave", "", 0, 0, true, false, 0, "", ""},  // 101
    {"XOfertas", "clave", "", 0, 0, true, false, 0, "", ""},  // 102
    {"XOfertas5", "clave", "", 0, 0, true, false, 0, "", ""},  // 103
    {"XRuedas", "codigo", "", 0, 0, true, false, 0, "", ""},  // 104
    {"NetOTC3", "Fecha;Secuencia;Tercero;Contraparte;TipoNegociacion;Titulo;DatoVariable;PlazoVta;Paso", "", 0, 0, true, false, 0, "", ""},  // 105
    {"DetOTC3", "Fecha;Secuencia;FechaOperacion;HoraOperacion;SecuenciaOperacion", "", 0, 0, true, false, 0, "", ""},  // 106
    {"PrecioOTC3", "Fecha;Tipo;Especie;Metodo", "", 0, 0, true, false, 0, "", ""},  // 107
    {"CreadoresMercadoPorTitulo", "Titulo;Orden", "", 0, 0, true, false, 0, "", ""},  // 108
    {"LogOfertas", "Evento;SecuenciaMsg;TipoOf", "", 0, 0, true, false, 0, "", ""},  // 109
    {"DisposicionesComplementariasOCT", "Tipo;Mercado;AgenteReceptor;TipoNego;Titulo;Plazo", "", 0, 0, true, false, 0, "", ""},  // 110
    {"ContratosOCT", "mercado;AgenteContraparte;TipoNego", "", 0, 0, true, false, 0, "", ""},  // 111
    {"CotizacionGarantiasOCT", "Mercado;Fecha;Hora;Titulo", "", 0, 0, true, false, 0, "", ""},  // 112
    {"NetosGarantiasOCT", "MercadoContra;AgenteContra;TipoNego;Plazo;Titulo;TituloGtia", "", 0, 0, true, false, 0, "prNetosGarantiasOCTsrc", ""},  // 113
    {"MovimientosGarantiasOCT", "MercadoContra;AgenteContra;TipoNego;Plazo;Titulo;TituloGtia;Fecha;Hora;Secuencia", "", 0, 0, true, false, 0, "prMovimientosGarantiasOCTsrc", ""},  // 114
    {"RegistroOrdenes", "SecXAROrden", "", 0, 0, true, false, 0, "", ""},  // 115
    {"LimitesOfertasPorComitente", "Dador;TipoDador;Receptor;TipoReceptor;TipoNego", "", 0, 0, true, false, 0, "", ""},  // 116
    {"Configuracion", "opcion", "", 0, 0, true, false, 0, "", ""},  // 117
    {"ClientesInstitucionales", "Tipo;Codigo", "", 0, 0, true, false, 0, "", ""},  // 118
    {"Books", "SecLicitacion;SecOferta;SecOperacion", "", 0, 0, true, false, 0, "", ""},  // 119
    {"VolumenPorRueda", "Ambiente;IndicadorAccion;Rueda", "", 0, 0, true, false, 0, "", ""},  // 120
    {"InstrumentosME", "MercadoExterno;Codigo", "", 0, 0, true, false, 0, "", ""},  // 121
    {"ParticipantesME", "Codigo", "", 0, 0, true, false, 0, "", ""},  // 122
    {"OrdenesME", "NroOrigen", "", 0, 0, true, false, 0, "", ""},  // 123
    {"LogOrdenesME", "ID", "", 0, 0, true, false, 0, "", ""},  // 124
    {"RegistroOrdenesGlobal", "FechaEvento;HoraEvento;SecuenciaEvento", "", 0, 0, true, false, 0, "", ""},  // 125
    {"AdministracionBajas", "Tipo;Fecha;Hora;Secuencia", "", 0, 0, true, false, 0, "", ""},  // 126
    {"IndicesDiarios", "TIPO;AMBIENTE;FECHA;HORA", "", 0, 0, true, false, 500, "", ""},  // 127
    {"PosicionDerivados", "Fecha;AgenteContra;Comitente;AgenteNegociador;TipoNego;Titulo;ParteVariable;PlazoVta", "", 0, 0, true, false, 0, "", ""},  // 128
    {"CotizReglas", "Operador;TipoAgente;FiltroAgente;TipoEspecie;FiltroEspecie", "", 0, 0, true, false, 0, "", ""},  // 129
    {"LogOfertasYOpers", "Id", "Id", XarOpt(mcoEnhancedAutoIncrement), kPoAutoRefresh | kPoPropagateChanges, true, false, 0, "", ""},  // 130
    {"RuedasCuentasLiquidacion", "Rueda", "", 0, 0, true, false, 0, "", ""},  // 131
    {"OperacionesGarantiasVinculadas", "SecuenciaOp;Titulo;TipoGtia", "", 0, 0, true, false, 0, "", ""},  // 132
};

std::string SourceProviderName(const TCacheItem& Item) {
  if (Item.SourceProvider[0]) return Item.SourceProvider;
  return std::string("pr") + Item.Table + "Src";
}

const TEncryptedFields kEncryptedLists[kEncryptedListCount] = {
    {"prClientesInstitucionalesSrc", "NroCuenta1;NroCuenta2;NroCuenta3;NroCuenta4;NroCuenta5", false},
    {"prAgentesSrc", "Tipo;Estado;AmbientesHab;Ambiente;EstadoOTC;Puestos", false},
    {"prLimitesPorOfertaSrc",
     "volmaxponer;cantmaxponer;volmaxsacar;cantmaxsacar;volactponer;cantactponer;volactsacar;cantactsacar", false},
    {"prNumerosSrc", "agente;keyXarsop;AmbientesHab;Ambiente;Puestos", false},
    {"prPizarrasSrc", "Datos", false},
    {"prRuedasSrc", "Datos", false},
    {"prTablasSrc", "Significado", true},
};

}  // namespace corvane
