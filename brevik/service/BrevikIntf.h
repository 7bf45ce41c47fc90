// The SOAP interface IBrevik: its remotable classes, arrays, the 19
// operations in interface order, and the namespaces it is published under.
// Texts are Windows-1252 inside; the codec converts at the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brevik/service/SoapRemotable.h"

namespace brevik {

// The interface's namespace is the types' namespace below with "-IBrevik" appended.
inline constexpr const char* NamespaceIBrevik = "urn:BrevikIntf-IBrevik";
inline constexpr const char* NamespaceTiposBrevik = "urn:BrevikIntf";
inline constexpr const char* NombreIBrevik = "IBrevik";
inline constexpr const char* GuidIBrevik = "{BB30F34B-ED74-4AC7-A506-F7E31CEE3F18}";

// Result codes of TWSResponse.
constexpr int32_t RtaNoAsignada = -1;
// RtaOk is zero and RtaNoAsignada negative, so any Code above zero is one of the failures listed
// here.
constexpr int32_t RtaOk = 0;
constexpr int32_t RtaError = 1;
constexpr int32_t RtaSinConexion = 2;
constexpr int32_t RtaSesionInvalida = 3;
constexpr int32_t RtaLimiteSesiones = 4;

// Every operation returns one of these. Code starts at RtaNoAsignada, so a response that was never
// given a code reads as -1, not as success.
struct TWSResponse {
  int32_t Code = RtaNoAsignada;
  std::string RespMessage;
  static const TClaseSoap& Descripcion();
};

// Tipo and Numero have the shapes of the OrdenTipo text and long double OrdenNro that most
// operations below take.
struct TIdOrden {
  std::string Tipo;
  // Numbers default to 0, so an amount that was left unset cannot be told apart from a zero one.
  long double Numero = 0;
  static const TClaseSoap& Descripcion();
};

// Input of OrdenNueva, which answers with a TIdOrden. CompraVenta and the other codes are texts
// here, unlike the char parameters of OrdenConsultarOrdenes.
struct TDatosOrdenNueva {
  std::string Comitente;
  long double CantidadOrden = 0;
  std::string EstadoOrden;
  std::string Observaciones;
  std::string CompraVenta;
  std::string Especie;
  int32_t PlazoVuelta = 0;
  std::string FechaOrden;
  std::string HoraOrden;
  std::string CodigoRueda;
  long double CantidadMinima = 0;
  std::string TipoLote;
  std::string Enteliq;
  std::string TipoLiq;
  std::string TipoOpOrigen;
  std::string PermisoCambio;
  std::string OrdenTipo;
  std::string OperadorVORTEN;
  std::string GrupoEconomico;
  std::string DuenioCAP;
  long double ValorCAP = 0;
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;
  static const TClaseSoap& Descripcion();
};

// Input of OrdenModificar. The order is named inside the record by OrdenTipo and OrdenNro, since
// that operation takes no separate identity.
struct TDatosOrdenModificacion {
  std::string OrdenTipo;
  long double OrdenNro = 0;
  long double Cantidad = 0;
  std::string GrupoEconomico;
  std::string DuenioCAP;
  long double ValorCAP = 0;
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  static const TClaseSoap& Descripcion();
};

// Filled by OrdenConsultarDatos. Its last two fields are also carried by TDatosConsumidosOrden and
// TDatosMovimientoOrden.
struct TDatosConsultaOrden {
  std::string Destinatario;
  std::string OrdenTipo;
  long double NroOrden = 0;
  std::string Rueda;
  std::string Especie;
  std::string Tipo;
  int32_t Divulgacion = 0;
  int32_t Vigencia = 0;
  std::string EnteLiquidador;
  std::string TipoLiquidacion;
  long double Cantidad = 0;
  long double CantidadMin = 0;
  std::string TipoOpOrigen;
  std::string ClaseOferta;
  std::string Cliente;
  std::string TipoOpDestino;
  std::string ClienteDestino;
  int32_t PlazoVuelta = 0;
  std::string EstadoOrden;
  std::string Texto;
  long double PrecioXCta = 0;
  std::string GrupoEconomico;
  long double ValorCAP = 0;
  std::string DuenioCAP;
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  static const TClaseSoap& Descripcion();
};

// Filled by OrdenConsultarConsumidos.
struct TDatosConsumidosOrden {
  std::string OrdenTipo;
  long double NroOrden = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  static const TClaseSoap& Descripcion();
};

// One element of TDatosMovimientosOrden, the array OrdenConsultarMovimientos fills. SecuenciaOrden
// is a text, not a number.
struct TDatosMovimientoOrden {
  std::string SecuenciaOrden;
  std::string OrdenTipo;
  long double OrdenNro = 0;
  std::string Estado;
  std::string Accion;
  std::string OpVorten;
  long double Cantidad = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  std::string Motivo;
  std::string DatoAdicional;
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;
  static const TClaseSoap& Descripcion();
};

// One element of TDatosNovedadesOrdenes, the array OrdenNovedades fills. Eventos is a single text
// for each order.
struct TDatosNovedadesOrden {
  std::string OrdenTipo;
  long double OrdenNro = 0;
  std::string Eventos;
  static const TClaseSoap& Descripcion();
};

// Input of both ControlarAplicarLimites and ControlarAplicarLimitesOperacion; either one may
// receive nullptr in its place.
struct TDatosCtrlLimites {
  std::string Destinatario;
  long double Valor = 0;
  std::string Accion;
  std::string Destino;
  std::string BidOffer;
  static const TClaseSoap& Descripcion();
};

// Result of both limit operations: Valor plus the consumed and defined amounts, each split between
// offers and operations.
struct TDatosCtrlLimitesOut {
  long double Valor = 0;
  long double ConsumidoOfertas = 0;
  long double ConsumidoOperaciones = 0;
  long double DefinidoOfertas = 0;
  long double DefinidoOperaciones = 0;
  static const TClaseSoap& Descripcion();
};

// Named apart from the message record of the same name.
namespace soap {
struct TDatosTNE {
  std::string FechaEmision;
  std::string FechaVencimiento;
  std::string PeriodicidadPago;
  std::string ModalidadPago;
  std::string PeriodicidadReinversion;
  std::string ModalidadReinversion;
  long double TasaFacial = 0;
  long double Premio = 0;
  std::string CodigoDeEmisor;
  static const TClaseSoap& Descripcion();
};
}  // namespace soap

// Holds its bond data from creation on (an empty TDatosTNE).
struct TDatosValorizacionIn {
  std::string Rueda;
  std::string Especie;
  long double Cantidad = 0;
  long double PrecioOTasa = 0;
  std::string EnteLiq;
  std::string Fecha;
  int32_t PlazoVuelta = 0;
  int32_t VigenciaTasa = 0;
  int32_t IndCorreccion = 0;
  std::string FechaFija;
  long double BaseAnual2 = 0;
  std::string TipoDias2;
  soap::TDatosTNE DatosTNE;
  long double CantGarantia = 0;
  long double ValorIndice = 0;
  int32_t DiasAyer = 0;
  int32_t Opciones = 0;
  static const TClaseSoap& Descripcion();
};

// Shape of both ValorizacionContado and ValorizacionFuturo. HuboFlujosIntermedios is a text, not a
// bool.
struct TDatosValorizacionOut {
  long double Residual = 0;
  std::string FechaLiq;
  std::string FechaVto;
  long double Interes = 0;
  int32_t Plazo = 0;
  int32_t PlazoCalculado = 0;
  int32_t Dias = 0;
  int32_t PlazoVuelta = 0;
  std::string FechaLiqPlazoVuelta;
  long double Precio = 0;
  long double Tasa = 0;
  long double Total = 0;
  long double TotalDolares = 0;
  long double TotalEmision = 0;
  long double PU = 0;
  int32_t DiasAlVtoTitulo = 0;
  long double TasaFacialTitulo = 0;
  std::string HuboFlujosIntermedios;
  long double TasaNeta = 0;
  static const TClaseSoap& Descripcion();
};

// Holds its bond data from creation on (an empty TDatosTNE).
struct TDatosAltaTrading {
  // Input of TradingNuevo, which answers with an Id string of the same form that
  // TradingConsultarEstado takes.
  std::string Especie;
  int32_t PlazoVuelta = 0;
  std::string Destinatario;
  long double Cantidad = 0;
  long double Precio = 0;
  std::string TipoOpOr;
  std::string TipoOpDe;
  std::string EnteLiq;
  std::string TipoLiq;
  std::string Rueda;
  std::string ComitenteOrigen;
  std::string ComitenteContra;
  int32_t IdAdicionalContra = 0;
  int32_t IdAdicional2Contra = 0;
  int32_t VigenciaTasa = 0;
  int32_t IndCorreccion = 0;
  long double PrecioIdaSelic = 0;
  long double Interes = 0;
  long double Total = 0;
  long double TotalDolar = 0;
  int32_t PlazoCobertura = 0;
  long double PorcAfecSettle = 0;
  long double PorcAfecPrice = 0;
  std::string OrdenTipo;
  long double OrdenNro = 0;
  std::string Texto;
  std::string TipoTrading;
  soap::TDatosTNE DatosTNE;
  std::string CuentaCliente;
  std::string NomContraInt;
  std::string NomCustodioInt;
  std::string FechaConcertacion;
  std::string HoraConcertacion;
  long double ValorIndice = 0;
  std::string EspecieGarantia;
  long double CantidadGarantia = 0;
  long double PrecioGarantia = 0;
  long double TasaEquiGarantia = 0;
  long double PorcentajeGarantia = 0;
  long double ValorizacionGarantia = 0;
  long double ValorizacionFutura = 0;
  long double ValorizacionDolarFutura = 0;
  std::string CodDemora;
  std::string MotDemora;
  std::string CompraVenta;
  static const TClaseSoap& Descripcion();
};

// Filled by TradingConsultarEstado. Every field is text, the host's sequence and answer code
// included.
struct TDatosEstadoTrading {
  std::string Id;
  std::string Estado;
  std::string SecHost;
  std::string CodRtaHost;
  std::string MsgRtaHost;
  static const TClaseSoap& Descripcion();
};

// Char arrays with static storage, not pointers to literals, because a string literal cannot be a
// template argument, while a named array can.
inline constexpr char NombreArrayOfIdOrden[] = "TArrayOfIdOrden";
inline constexpr char NombreDatosMovimientosOrden[] = "TDatosMovimientosOrden";
inline constexpr char NombreDatosNovedadesOrdenes[] = "TDatosNovedadesOrdenes";
using TArrayOfIdOrden = TArregloSoap<TIdOrden, NombreArrayOfIdOrden>;
using TDatosMovimientosOrden = TArregloSoap<TDatosMovimientoOrden, NombreDatosMovimientosOrden>;
using TDatosNovedadesOrdenes = TArregloSoap<TDatosNovedadesOrden, NombreDatosNovedadesOrdenes>;

// Every remotable class in the order it is published.
const std::vector<const TClaseSoap*>& ClasesIBrevik();
// The three arrays: name and element class, in the order published.
struct TArregloPublicado {
  const char* Nombre;
  const TClaseSoap* Elemento;
};
const std::vector<TArregloPublicado>& ArreglosIBrevik();

// The interface. In-out parameters are passed by reference: an object the
// client left out is nullptr and an operation that fills it creates it. An
// in object left out is nullptr too. A character parameter is the first
// character of the text sent (a blank when empty).
class IBrevik {
 public:
  // Virtual, so deleting an implementation through an IBrevik pointer runs its own destructor.
  virtual ~IBrevik() = default;
  // The only operation without Sesion; each of the other 18 takes it first.
  virtual TWSResponse Login(const std::string& Clave) = 0;
  virtual TWSResponse Logout(const std::string& Sesion) = 0;
  virtual TWSResponse StillAlive(const std::string& Sesion) = 0;
  // Filtered by Rueda, Especie and the two characters. Ordenes is an array passed by reference and
  // filled in place.
  virtual TWSResponse OrdenConsultarOrdenes(const std::string& Sesion, const std::string& Rueda,
                                            const std::string& Especie, char TipoOperacion, char TipoOrden,
                                            TArrayOfIdOrden& Ordenes) = 0;
  // Orden is only read and may be nullptr, so an implementation checks it before use.
  virtual TWSResponse OrdenNueva(const std::string& Sesion, const TDatosOrdenNueva* Orden,
                                 std::unique_ptr<TIdOrden>& IdOrden) = 0;
  virtual TWSResponse OrdenEliminar(const std::string& Sesion, const std::string& OrdenTipo,
                                    long double OrdenNro) = 0;
  // Only reads its record, which may be nullptr. It gives nothing back but the response.
  virtual TWSResponse OrdenModificar(const std::string& Sesion, const TDatosOrdenModificacion* Orden) = 0;
  virtual TWSResponse OrdenActualizarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                                long double OrdenNro, long double CantAsignada,
                                                long double CantEjecutada) = 0;
  virtual TWSResponse OrdenAsignar(const std::string& Sesion, const std::string& OrdenTipo,
                                   long double OrdenNro, const std::string& Operador) = 0;
  // Named by the same type and number pair as OrdenEliminar, OrdenAsignar and the other order
  // queries.
  virtual TWSResponse OrdenConsultarDatos(const std::string& Sesion, const std::string& OrdenTipo,
                                          long double OrdenNro,
                                          std::unique_ptr<TDatosConsultaOrden>& Orden) = 0;
  virtual TWSResponse OrdenConsultarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                               long double OrdenNro,
                                               std::unique_ptr<TDatosConsumidosOrden>& Consumidos) = 0;
  virtual TWSResponse OrdenConsultarMovimientos(const std::string& Sesion, const std::string& OrdenTipo,
                                                long double OrdenNro,
                                                TDatosMovimientosOrden& Movimientos) = 0;
  // Takes nothing but the session and fills the array by reference.
  virtual TWSResponse OrdenNovedades(const std::string& Sesion, TDatosNovedadesOrdenes& Novedades) = 0;
  virtual TWSResponse OrdenUsarNovedades(const std::string& Sesion, int32_t Vigencia) = 0;
  virtual TWSResponse ControlarAplicarLimites(const std::string& Sesion, const TDatosCtrlLimites* DatosCtrl,
                                              std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) = 0;
  // Two outputs of one shape. Each is nullptr or existing independently of the other, so each is
  // handled on its own.
  virtual TWSResponse ValorizarOperacion(const std::string& Sesion,
                                         const TDatosValorizacionIn* DatosValorizacion,
                                         std::unique_ptr<TDatosValorizacionOut>& ValorizacionContado,
                                         std::unique_ptr<TDatosValorizacionOut>& ValorizacionFuturo) = 0;
  // Takes both input records. Either may be nullptr.
  virtual TWSResponse ControlarAplicarLimitesOperacion(const std::string& Sesion,
                                                       const TDatosValorizacionIn* DatosValorizacion,
                                                       const TDatosCtrlLimites* DatosCtrl,
                                                       std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) = 0;
  // Id is a plain string, in and out; nothing marks it as unset but its content.
  virtual TWSResponse TradingNuevo(const std::string& Sesion, const TDatosAltaTrading* DatosTrading,
                                   std::string& Id) = 0;
  virtual TWSResponse TradingConsultarEstado(const std::string& Sesion, const std::string& Id,
                                             std::unique_ptr<TDatosEstadoTrading>& DatosEstado) = 0;
};

// One operation of the interface: its parameters as a class (in order, the
// in-out ones marked Salida), how to make a parameter record, and the call.
struct TOperacionSoap {
  const char* Nombre;
  const TClaseSoap* Parametros;
  // A shared_ptr<void> keeps the deleter of the type it was made from, so the record is destroyed
  // as its own type.
  std::shared_ptr<void> (*CrearParametros)();
  // Parametros must point to a record made by this same operation's CrearParametros, because the
  // void pointer carries no type.
  TWSResponse (*Invocar)(IBrevik& Servicio, void* Parametros);
};

// The 19 operations in interface order.
const std::vector<TOperacionSoap>& OperacionesIBrevik();
const TOperacionSoap* BuscarOperacion(std::string_view Nombre);

}  // namespace brevik
