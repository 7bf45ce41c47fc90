/*
 * Builds the process-lifetime tables that describe IBrevik's SOAP types and operations. Each
 * Descripcion() returns a function-local static TClaseSoap that pairs a class name with its
 * properties, given as member pointer plus element name. ClasesIBrevik and ArreglosIBrevik gather
 * those descriptions, and the latter maps each published array name to its element class. Each
 * operation has a parameter record: a factory (Crear) makes an empty record, and an invoker lambda
 * casts it back with Par and calls the IBrevik method with its members in argument order.
 * OperacionesIBrevik builds the operation table once, and BuscarOperacion finds an entry by name.
 */
#include "brevik/service/BrevikIntf.h"

#include <deque>
#include <string_view>

namespace brevik {

// Scans the properties in their listed order and compares names exactly, so case matters. With
// duplicate names the first wins, and an unknown name gives nullptr. The pointer returned points
// into Propiedades, so it lives as long as the description, and every description here is a
// static.
const TPropiedadSoap* TClaseSoap::Buscar(std::string_view N) const {
  for (const auto& p : Propiedades)
    if (N == p.Nombre) return &p;
  return nullptr;
}

// The static is built on the first call only, and C++ makes that first build thread-safe. Later
// calls return the same object, so the addresses kept in ClasesIBrevik stay valid until the
// process exits.
const TClaseSoap& TWSResponse::Descripcion() {
  // The string is the published class name. Each Prop names one member and the element name that
  // Buscar will match against.
  static const TClaseSoap d{"TWSResponse",
                            {
                                Prop<&TWSResponse::Code>("Code"),
                                Prop<&TWSResponse::RespMessage>("RespMessage"),
                            }};
  return d;
}

// Also the element class of the NombreArrayOfIdOrden array in ArreglosIBrevik, and the OrdenNueva
// operation's output type.
const TClaseSoap& TIdOrden::Descripcion() {
  static const TClaseSoap d{"TIdOrden",
                            {
                                Prop<&TIdOrden::Tipo>("Tipo"),
                                Prop<&TIdOrden::Numero>("Numero"),
                            }};
  return d;
}

// Describes the in object of OrdenNueva. If a property is added to the struct, it needs its own
// Prop line here before Buscar can find it by name.
const TClaseSoap& TDatosOrdenNueva::Descripcion() {
  static const TClaseSoap d{"TDatosOrdenNueva",
                            {
                                Prop<&TDatosOrdenNueva::Comitente>("Comitente"),
                                Prop<&TDatosOrdenNueva::CantidadOrden>("CantidadOrden"),
                                Prop<&TDatosOrdenNueva::EstadoOrden>("EstadoOrden"),
                                Prop<&TDatosOrdenNueva::Observaciones>("Observaciones"),
                                Prop<&TDatosOrdenNueva::CompraVenta>("CompraVenta"),
                                Prop<&TDatosOrdenNueva::Especie>("Especie"),
                                Prop<&TDatosOrdenNueva::PlazoVuelta>("PlazoVuelta"),
                                Prop<&TDatosOrdenNueva::FechaOrden>("FechaOrden"),
                                Prop<&TDatosOrdenNueva::HoraOrden>("HoraOrden"),
                                Prop<&TDatosOrdenNueva::CodigoRueda>("CodigoRueda"),
                                Prop<&TDatosOrdenNueva::CantidadMinima>("CantidadMinima"),
                                Prop<&TDatosOrdenNueva::TipoLote>("TipoLote"),
                                Prop<&TDatosOrdenNueva::Enteliq>("Enteliq"),
                                Prop<&TDatosOrdenNueva::TipoLiq>("TipoLiq"),
                                Prop<&TDatosOrdenNueva::TipoOpOrigen>("TipoOpOrigen"),
                                Prop<&TDatosOrdenNueva::PermisoCambio>("PermisoCambio"),
                                Prop<&TDatosOrdenNueva::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosOrdenNueva::OperadorVORTEN>("OperadorVORTEN"),
                                Prop<&TDatosOrdenNueva::GrupoEconomico>("GrupoEconomico"),
                                Prop<&TDatosOrdenNueva::DuenioCAP>("DuenioCAP"),
                                Prop<&TDatosOrdenNueva::ValorCAP>("ValorCAP"),
                                Prop<&TDatosOrdenNueva::PrecioMinimo>("PrecioMinimo"),
                                Prop<&TDatosOrdenNueva::PrecioMaximo>("PrecioMaximo"),
                                Prop<&TDatosOrdenNueva::DiasValidez>("DiasValidez"),
                            }};
  return d;
}

// Describes the in object of OrdenModificar. The order is addressed by OrdenTipo and OrdenNro, the
// same pair the other order operations take as plain parameters.
const TClaseSoap& TDatosOrdenModificacion::Descripcion() {
  static const TClaseSoap d{"TDatosOrdenModificacion",
                            {
                                Prop<&TDatosOrdenModificacion::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosOrdenModificacion::OrdenNro>("OrdenNro"),
                                Prop<&TDatosOrdenModificacion::Cantidad>("Cantidad"),
                                Prop<&TDatosOrdenModificacion::GrupoEconomico>("GrupoEconomico"),
                                Prop<&TDatosOrdenModificacion::DuenioCAP>("DuenioCAP"),
                                Prop<&TDatosOrdenModificacion::ValorCAP>("ValorCAP"),
                                Prop<&TDatosOrdenModificacion::PrecioMinimo>("PrecioMinimo"),
                                Prop<&TDatosOrdenModificacion::PrecioMaximo>("PrecioMaximo"),
                            }};
  return d;
}

// Describes the out object of OrdenConsultarDatos, which is handed back through the unique_ptr in
// PConsultarDatos.
const TClaseSoap& TDatosConsultaOrden::Descripcion() {
  static const TClaseSoap d{"TDatosConsultaOrden",
                            {
                                Prop<&TDatosConsultaOrden::Destinatario>("Destinatario"),
                                Prop<&TDatosConsultaOrden::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosConsultaOrden::NroOrden>("NroOrden"),
                                Prop<&TDatosConsultaOrden::Rueda>("Rueda"),
                                Prop<&TDatosConsultaOrden::Especie>("Especie"),
                                Prop<&TDatosConsultaOrden::Tipo>("Tipo"),
                                Prop<&TDatosConsultaOrden::Divulgacion>("Divulgacion"),
                                Prop<&TDatosConsultaOrden::Vigencia>("Vigencia"),
                                Prop<&TDatosConsultaOrden::EnteLiquidador>("EnteLiquidador"),
                                Prop<&TDatosConsultaOrden::TipoLiquidacion>("TipoLiquidacion"),
                                Prop<&TDatosConsultaOrden::Cantidad>("Cantidad"),
                                Prop<&TDatosConsultaOrden::CantidadMin>("CantidadMin"),
                                Prop<&TDatosConsultaOrden::TipoOpOrigen>("TipoOpOrigen"),
                                Prop<&TDatosConsultaOrden::ClaseOferta>("ClaseOferta"),
                                Prop<&TDatosConsultaOrden::Cliente>("Cliente"),
                                Prop<&TDatosConsultaOrden::TipoOpDestino>("TipoOpDestino"),
                                Prop<&TDatosConsultaOrden::ClienteDestino>("ClienteDestino"),
                                Prop<&TDatosConsultaOrden::PlazoVuelta>("PlazoVuelta"),
                                Prop<&TDatosConsultaOrden::EstadoOrden>("EstadoOrden"),
                                Prop<&TDatosConsultaOrden::Texto>("Texto"),
                                Prop<&TDatosConsultaOrden::PrecioXCta>("PrecioXCta"),
                                Prop<&TDatosConsultaOrden::GrupoEconomico>("GrupoEconomico"),
                                Prop<&TDatosConsultaOrden::ValorCAP>("ValorCAP"),
                                Prop<&TDatosConsultaOrden::DuenioCAP>("DuenioCAP"),
                                Prop<&TDatosConsultaOrden::PrecioMinimo>("PrecioMinimo"),
                                Prop<&TDatosConsultaOrden::PrecioMaximo>("PrecioMaximo"),
                                Prop<&TDatosConsultaOrden::DiasValidez>("DiasValidez"),
                                Prop<&TDatosConsultaOrden::ConsumidoAcumulado>("ConsumidoAcumulado"),
                                Prop<&TDatosConsultaOrden::EjecutadoAcumulado>("EjecutadoAcumulado"),
                            }};
  return d;
}

// Describes the out object of OrdenConsultarConsumidos. Its two accumulated fields share their
// names with properties of TDatosConsultaOrden and TDatosMovimientoOrden, but each class looks
// them up in its own list.
const TClaseSoap& TDatosConsumidosOrden::Descripcion() {
  static const TClaseSoap d{"TDatosConsumidosOrden",
                            {
                                Prop<&TDatosConsumidosOrden::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosConsumidosOrden::NroOrden>("NroOrden"),
                                Prop<&TDatosConsumidosOrden::ConsumidoAcumulado>("ConsumidoAcumulado"),
                                Prop<&TDatosConsumidosOrden::EjecutadoAcumulado>("EjecutadoAcumulado"),
                            }};
  return d;
}

// Element class of the NombreDatosMovimientosOrden array, so one TDatosMovimientoOrden is
// described for each movement of the order.
const TClaseSoap& TDatosMovimientoOrden::Descripcion() {
  static const TClaseSoap d{"TDatosMovimientoOrden",
                            {
                                Prop<&TDatosMovimientoOrden::SecuenciaOrden>("SecuenciaOrden"),
                                Prop<&TDatosMovimientoOrden::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosMovimientoOrden::OrdenNro>("OrdenNro"),
                                Prop<&TDatosMovimientoOrden::Estado>("Estado"),
                                Prop<&TDatosMovimientoOrden::Accion>("Accion"),
                                Prop<&TDatosMovimientoOrden::OpVorten>("OpVorten"),
                                Prop<&TDatosMovimientoOrden::Cantidad>("Cantidad"),
                                Prop<&TDatosMovimientoOrden::ConsumidoAcumulado>("ConsumidoAcumulado"),
                                Prop<&TDatosMovimientoOrden::EjecutadoAcumulado>("EjecutadoAcumulado"),
                                Prop<&TDatosMovimientoOrden::Motivo>("Motivo"),
                                Prop<&TDatosMovimientoOrden::DatoAdicional>("DatoAdicional"),
                                Prop<&TDatosMovimientoOrden::PrecioMinimo>("PrecioMinimo"),
                                Prop<&TDatosMovimientoOrden::PrecioMaximo>("PrecioMaximo"),
                                Prop<&TDatosMovimientoOrden::DiasValidez>("DiasValidez"),
                            }};
  return d;
}

// Element class of the NombreDatosNovedadesOrdenes array that OrdenNovedades fills.
const TClaseSoap& TDatosNovedadesOrden::Descripcion() {
  static const TClaseSoap d{"TDatosNovedadesOrden",
                            {
                                Prop<&TDatosNovedadesOrden::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosNovedadesOrden::OrdenNro>("OrdenNro"),
                                Prop<&TDatosNovedadesOrden::Eventos>("Eventos"),
                            }};
  return d;
}

// Describes the in object of ControlarAplicarLimites and ControlarAplicarLimitesOperacion. Both
// operations share this one description.
const TClaseSoap& TDatosCtrlLimites::Descripcion() {
  static const TClaseSoap d{"TDatosCtrlLimites",
                            {
                                Prop<&TDatosCtrlLimites::Destinatario>("Destinatario"),
                                Prop<&TDatosCtrlLimites::Valor>("Valor"),
                                Prop<&TDatosCtrlLimites::Accion>("Accion"),
                                Prop<&TDatosCtrlLimites::Destino>("Destino"),
                                Prop<&TDatosCtrlLimites::BidOffer>("BidOffer"),
                            }};
  return d;
}

// Describes the out object that both limit operations return through RtaCtrl.
const TClaseSoap& TDatosCtrlLimitesOut::Descripcion() {
  static const TClaseSoap d{"TDatosCtrlLimitesOut",
                            {
                                Prop<&TDatosCtrlLimitesOut::Valor>("Valor"),
                                Prop<&TDatosCtrlLimitesOut::ConsumidoOfertas>("ConsumidoOfertas"),
                                Prop<&TDatosCtrlLimitesOut::ConsumidoOperaciones>("ConsumidoOperaciones"),
                                Prop<&TDatosCtrlLimitesOut::DefinidoOfertas>("DefinidoOfertas"),
                                Prop<&TDatosCtrlLimitesOut::DefinidoOperaciones>("DefinidoOperaciones"),
                            }};
  return d;
}

// This is soap::TDatosTNE, the SOAP-side record. SetDatosTNE in TBrevik copies it into
// TDatosTNETrading. It is nested as the DatosTNE property of TDatosValorizacionIn and of
// TDatosAltaTrading.
const TClaseSoap& soap::TDatosTNE::Descripcion() {
  static const TClaseSoap d{"TDatosTNE",
                            {
                                Prop<&soap::TDatosTNE::FechaEmision>("FechaEmision"),
                                Prop<&soap::TDatosTNE::FechaVencimiento>("FechaVencimiento"),
                                Prop<&soap::TDatosTNE::PeriodicidadPago>("PeriodicidadPago"),
                                Prop<&soap::TDatosTNE::ModalidadPago>("ModalidadPago"),
                                Prop<&soap::TDatosTNE::PeriodicidadReinversion>("PeriodicidadReinversion"),
                                Prop<&soap::TDatosTNE::ModalidadReinversion>("ModalidadReinversion"),
                                Prop<&soap::TDatosTNE::TasaFacial>("TasaFacial"),
                                Prop<&soap::TDatosTNE::Premio>("Premio"),
                                Prop<&soap::TDatosTNE::CodigoDeEmisor>("CodigoDeEmisor"),
                            }};
  return d;
}

// Describes the in object of ValorizarOperacion and ControlarAplicarLimitesOperacion. DatosTNE is
// a nested object described by soap::TDatosTNE::Descripcion.
const TClaseSoap& TDatosValorizacionIn::Descripcion() {
  static const TClaseSoap d{"TDatosValorizacionIn",
                            {
                                Prop<&TDatosValorizacionIn::Rueda>("Rueda"),
                                Prop<&TDatosValorizacionIn::Especie>("Especie"),
                                Prop<&TDatosValorizacionIn::Cantidad>("Cantidad"),
                                Prop<&TDatosValorizacionIn::PrecioOTasa>("PrecioOTasa"),
                                Prop<&TDatosValorizacionIn::EnteLiq>("EnteLiq"),
                                Prop<&TDatosValorizacionIn::Fecha>("Fecha"),
                                Prop<&TDatosValorizacionIn::PlazoVuelta>("PlazoVuelta"),
                                Prop<&TDatosValorizacionIn::VigenciaTasa>("VigenciaTasa"),
                                Prop<&TDatosValorizacionIn::IndCorreccion>("IndCorreccion"),
                                Prop<&TDatosValorizacionIn::FechaFija>("FechaFija"),
                                Prop<&TDatosValorizacionIn::BaseAnual2>("BaseAnual2"),
                                Prop<&TDatosValorizacionIn::TipoDias2>("TipoDias2"),
                                Prop<&TDatosValorizacionIn::DatosTNE>("DatosTNE"),
                                Prop<&TDatosValorizacionIn::CantGarantia>("CantGarantia"),
                                Prop<&TDatosValorizacionIn::ValorIndice>("ValorIndice"),
                                Prop<&TDatosValorizacionIn::DiasAyer>("DiasAyer"),
                                Prop<&TDatosValorizacionIn::Opciones>("Opciones"),
                            }};
  return d;
}

// Both outputs of ValorizarOperacion, the cash one and the future one, use this single
// description.
const TClaseSoap& TDatosValorizacionOut::Descripcion() {
  static const TClaseSoap d{"TDatosValorizacionOut",
                            {
                                Prop<&TDatosValorizacionOut::Residual>("Residual"),
                                Prop<&TDatosValorizacionOut::FechaLiq>("FechaLiq"),
                                Prop<&TDatosValorizacionOut::FechaVto>("FechaVto"),
                                Prop<&TDatosValorizacionOut::Interes>("Interes"),
                                Prop<&TDatosValorizacionOut::Plazo>("Plazo"),
                                Prop<&TDatosValorizacionOut::PlazoCalculado>("PlazoCalculado"),
                                Prop<&TDatosValorizacionOut::Dias>("Dias"),
                                Prop<&TDatosValorizacionOut::PlazoVuelta>("PlazoVuelta"),
                                Prop<&TDatosValorizacionOut::FechaLiqPlazoVuelta>("FechaLiqPlazoVuelta"),
                                Prop<&TDatosValorizacionOut::Precio>("Precio"),
                                Prop<&TDatosValorizacionOut::Tasa>("Tasa"),
                                Prop<&TDatosValorizacionOut::Total>("Total"),
                                Prop<&TDatosValorizacionOut::TotalDolares>("TotalDolares"),
                                Prop<&TDatosValorizacionOut::TotalEmision>("TotalEmision"),
                                Prop<&TDatosValorizacionOut::PU>("PU"),
                                Prop<&TDatosValorizacionOut::DiasAlVtoTitulo>("DiasAlVtoTitulo"),
                                Prop<&TDatosValorizacionOut::TasaFacialTitulo>("TasaFacialTitulo"),
                                Prop<&TDatosValorizacionOut::HuboFlujosIntermedios>("HuboFlujosIntermedios"),
                                Prop<&TDatosValorizacionOut::TasaNeta>("TasaNeta"),
                            }};
  return d;
}

// Describes the in object of TradingNuevo. Its DatosTNE member reuses the soap::TDatosTNE
// description.
const TClaseSoap& TDatosAltaTrading::Descripcion() {
  static const TClaseSoap d{"TDatosAltaTrading",
                            {
                                Prop<&TDatosAltaTrading::Especie>("Especie"),
                                Prop<&TDatosAltaTrading::PlazoVuelta>("PlazoVuelta"),
                                Prop<&TDatosAltaTrading::Destinatario>("Destinatario"),
                                Prop<&TDatosAltaTrading::Cantidad>("Cantidad"),
                                Prop<&TDatosAltaTrading::Precio>("Precio"),
                                Prop<&TDatosAltaTrading::TipoOpOr>("TipoOpOr"),
                                Prop<&TDatosAltaTrading::TipoOpDe>("TipoOpDe"),
                                Prop<&TDatosAltaTrading::EnteLiq>("EnteLiq"),
                                Prop<&TDatosAltaTrading::TipoLiq>("TipoLiq"),
                                Prop<&TDatosAltaTrading::Rueda>("Rueda"),
                                Prop<&TDatosAltaTrading::ComitenteOrigen>("ComitenteOrigen"),
                                Prop<&TDatosAltaTrading::ComitenteContra>("ComitenteContra"),
                                Prop<&TDatosAltaTrading::IdAdicionalContra>("IdAdicionalContra"),
                                Prop<&TDatosAltaTrading::IdAdicional2Contra>("IdAdicional2Contra"),
                                Prop<&TDatosAltaTrading::VigenciaTasa>("VigenciaTasa"),
                                Prop<&TDatosAltaTrading::IndCorreccion>("IndCorreccion"),
                                Prop<&TDatosAltaTrading::PrecioIdaSelic>("PrecioIdaSelic"),
                                Prop<&TDatosAltaTrading::Interes>("Interes"),
                                Prop<&TDatosAltaTrading::Total>("Total"),
                                Prop<&TDatosAltaTrading::TotalDolar>("TotalDolar"),
                                Prop<&TDatosAltaTrading::PlazoCobertura>("PlazoCobertura"),
                                Prop<&TDatosAltaTrading::PorcAfecSettle>("PorcAfecSettle"),
                                Prop<&TDatosAltaTrading::PorcAfecPrice>("PorcAfecPrice"),
                                Prop<&TDatosAltaTrading::OrdenTipo>("OrdenTipo"),
                                Prop<&TDatosAltaTrading::OrdenNro>("OrdenNro"),
                                Prop<&TDatosAltaTrading::Texto>("Texto"),
                                Prop<&TDatosAltaTrading::TipoTrading>("TipoTrading"),
                                Prop<&TDatosAltaTrading::DatosTNE>("DatosTNE"),
                                Prop<&TDatosAltaTrading::CuentaCliente>("CuentaCliente"),
                                Prop<&TDatosAltaTrading::NomContraInt>("NomContraInt"),
                                Prop<&TDatosAltaTrading::NomCustodioInt>("NomCustodioInt"),
                                Prop<&TDatosAltaTrading::FechaConcertacion>("FechaConcertacion"),
                                Prop<&TDatosAltaTrading::HoraConcertacion>("HoraConcertacion"),
                                Prop<&TDatosAltaTrading::ValorIndice>("ValorIndice"),
                                Prop<&TDatosAltaTrading::EspecieGarantia>("EspecieGarantia"),
                                Prop<&TDatosAltaTrading::CantidadGarantia>("CantidadGarantia"),
                                Prop<&TDatosAltaTrading::PrecioGarantia>("PrecioGarantia"),
                                Prop<&TDatosAltaTrading::TasaEquiGarantia>("TasaEquiGarantia"),
                                Prop<&TDatosAltaTrading::PorcentajeGarantia>("PorcentajeGarantia"),
                                Prop<&TDatosAltaTrading::ValorizacionGarantia>("ValorizacionGarantia"),
                                Prop<&TDatosAltaTrading::ValorizacionFutura>("ValorizacionFutura"),
                                Prop<&TDatosAltaTrading::ValorizacionDolarFutura>("ValorizacionDolarFutura"),
                                Prop<&TDatosAltaTrading::CodDemora>("CodDemora"),
                                Prop<&TDatosAltaTrading::MotDemora>("MotDemora"),
                                Prop<&TDatosAltaTrading::CompraVenta>("CompraVenta"),
                            }};
  return d;
}

// Describes the out object of TradingConsultarEstado.
const TClaseSoap& TDatosEstadoTrading::Descripcion() {
  static const TClaseSoap d{"TDatosEstadoTrading",
                            {
                                Prop<&TDatosEstadoTrading::Id>("Id"),
                                Prop<&TDatosEstadoTrading::Estado>("Estado"),
                                Prop<&TDatosEstadoTrading::SecHost>("SecHost"),
                                Prop<&TDatosEstadoTrading::CodRtaHost>("CodRtaHost"),
                                Prop<&TDatosEstadoTrading::MsgRtaHost>("MsgRtaHost"),
                            }};
  return d;
}

// Holds one pointer for each of the 15 Descripcion functions defined above. Building the vector
// calls each of them, so every description exists once this returns. Built once and then shared by
// all callers.
const std::vector<const TClaseSoap*>& ClasesIBrevik() {
  static const std::vector<const TClaseSoap*> c{
      &TWSResponse::Descripcion(),           &TIdOrden::Descripcion(),
      &TDatosOrdenNueva::Descripcion(),      &TDatosOrdenModificacion::Descripcion(),
      &TDatosConsultaOrden::Descripcion(),   &TDatosConsumidosOrden::Descripcion(),
      &TDatosMovimientoOrden::Descripcion(), &TDatosNovedadesOrden::Descripcion(),
      &TDatosCtrlLimites::Descripcion(),     &TDatosCtrlLimitesOut::Descripcion(),
      &soap::TDatosTNE::Descripcion(),       &TDatosValorizacionIn::Descripcion(),
      &TDatosValorizacionOut::Descripcion(), &TDatosAltaTrading::Descripcion(),
      &TDatosEstadoTrading::Descripcion(),
  };
  return c;
}

// Maps each of the three published array names to the description of one element. Each name is a
// constant declared alongside IBrevik.
const std::vector<TArregloPublicado>& ArreglosIBrevik() {
  static const std::vector<TArregloPublicado> a{
      {NombreArrayOfIdOrden, &TIdOrden::Descripcion()},
      {NombreDatosMovimientosOrden, &TDatosMovimientoOrden::Descripcion()},
      {NombreDatosNovedadesOrdenes, &TDatosNovedadesOrden::Descripcion()},
  };
  return a;
}

namespace {

// Narrows a text parameter to a single character. "AB" gives 'A' and "" gives ' '; characters
// after the first are dropped.
char Car(const std::string& S) {
  return S.empty() ? ' ' : S[0];
}

// Parameter records of the operations, one member per parameter in order.
struct PClave {
  // The login key is the only parameter of Login.
  std::string Clave;
};
struct PSesion {
  // Shared by Logout and StillAlive, whose only parameter is the session.
  std::string Sesion;
};
struct PConsultarOrdenes {
  // TipoOperacion and TipoOrden are kept as text, the form in which they arrive. The invoker
  // passes them to the operation through Car.
  std::string Sesion, Rueda, Especie, TipoOperacion, TipoOrden;
  // Output parameter; the operation fills it through the reference it receives.
  TArrayOfIdOrden Ordenes;
};
struct POrdenNueva {
  std::string Sesion;
  // In object. It stays null unless it is filled, and the invoker passes get(), so the operation
  // may receive nullptr.
  std::unique_ptr<TDatosOrdenNueva> Orden;
  // Output; the operation may allocate into it through the reference.
  std::unique_ptr<TIdOrden> IdOrden;
};
// Shared by OrdenEliminar and by any other call that needs only a session plus an order's type and
// number.
struct POrden {
  std::string Sesion, OrdenTipo;
  // Order numbers travel as long double, the same type as in the IBrevik signatures.
  long double OrdenNro = 0;
};
struct POrdenModificar {
  std::string Sesion;
  std::unique_ptr<TDatosOrdenModificacion> Orden;
};
struct PActualizarConsumidos {
  std::string Sesion, OrdenTipo;
  // The three amounts are read in the order OrdenNro, CantAsignada, CantEjecutada, which matches
  // their Prop order below.
  long double OrdenNro = 0, CantAsignada = 0, CantEjecutada = 0;
};
struct PAsignar {
  std::string Sesion, OrdenTipo;
  long double OrdenNro = 0;
  // Operador comes after OrdenNro, matching both its Prop position and its argument position in
  // OrdenAsignar.
  std::string Operador;
};
struct PConsultarDatos {
  std::string Sesion, OrdenTipo;
  long double OrdenNro = 0;
  // Output; filled by OrdenConsultarDatos.
  std::unique_ptr<TDatosConsultaOrden> Orden;
};
struct PConsultarConsumidos {
  std::string Sesion, OrdenTipo;
  long double OrdenNro = 0;
  // Output; filled by OrdenConsultarConsumidos.
  std::unique_ptr<TDatosConsumidosOrden> Consumidos;
};
struct PConsultarMovimientos {
  std::string Sesion, OrdenTipo;
  long double OrdenNro = 0;
  // Output array, passed by reference to OrdenConsultarMovimientos.
  TDatosMovimientosOrden Movimientos;
};
struct PNovedades {
  std::string Sesion;
  // Output array, passed by reference to OrdenNovedades.
  TDatosNovedadesOrdenes Novedades;
};
struct PUsarNovedades {
  std::string Sesion;
  // Passed to OrdenUsarNovedades as is; zero is the default when nothing sets it.
  int32_t Vigencia = 0;
};
struct PLimites {
  std::string Sesion;
  // Both pointers start null. DatosCtrl is an in object, and RtaCtrl is the output the operation
  // fills.
  std::unique_ptr<TDatosCtrlLimites> DatosCtrl;
  std::unique_ptr<TDatosCtrlLimitesOut> RtaCtrl;
};
struct PValorizar {
  std::string Sesion;
  std::unique_ptr<TDatosValorizacionIn> DatosValorizacion;
  // Two separate outputs, both filled by one ValorizarOperacion call.
  std::unique_ptr<TDatosValorizacionOut> ValorizacionContado, ValorizacionFuturo;
};
struct PLimitesOperacion {
  std::string Sesion;
  std::unique_ptr<TDatosValorizacionIn> DatosValorizacion;
  // Two in objects in this record: DatosValorizacion and DatosCtrl. Either can stay null and be
  // passed on as nullptr.
  std::unique_ptr<TDatosCtrlLimites> DatosCtrl;
  std::unique_ptr<TDatosCtrlLimitesOut> RtaCtrl;
};
struct PTradingNuevo {
  std::string Sesion;
  std::unique_ptr<TDatosAltaTrading> DatosTrading;
  // Output string that TradingNuevo writes through its reference parameter.
  std::string Id;
};
struct PTradingEstado {
  std::string Sesion, Id;
  // Output; filled by TradingConsultarEstado.
  std::unique_ptr<TDatosEstadoTrading> DatosEstado;
};

// Makes a value-initialised P owned through shared_ptr<void>. make_shared keeps P's own deleter,
// so dropping the last owner still runs ~P and frees any unique_ptr members.
template <class P>
std::shared_ptr<void> Crear() {
  return std::make_shared<P>();
}

// An unchecked cast. p must come from Crear<P> of the same table entry; any other type here is
// undefined behaviour.
template <class P>
P& Par(void* p) {
  return *static_cast<P*>(p);
}

// kSalida and kCaracter are named flags for Prop's second and third arguments, so each call below
// says what it sets instead of a bare true.
constexpr bool kSalida = true;
constexpr bool kCaracter = true;

// Parameter classes live for the process (the operation table points at them).
const TClaseSoap* Clase(const char* Nombre, std::vector<TPropiedadSoap> Props) {
  static std::deque<TClaseSoap> clases;  // filled once, under the table's static initialisation
  // emplace_back returns a reference to the new element, and its address is what the operation
  // entry keeps.
  return &clases.emplace_back(TClaseSoap{Nombre, std::move(Props)});
}

// Builds 19 entries, one for each IBrevik operation. Each holds the operation name, a parameter
// class of the same name, the record factory and the invoker. Each parameter class lists the Props
// in method-argument order, with outputs marked kSalida.
std::vector<TOperacionSoap> CrearOperaciones() {
  std::vector<TOperacionSoap> o;
  // The entry's four parts, in order: the name BuscarOperacion matches, the parameter class, the
  // factory, and an invoker that unpacks the record into the call.
  o.push_back({"Login", Clase("Login", {Prop<&PClave::Clave>("Clave")}), &Crear<PClave>,
               [](IBrevik& s, void* p) { return s.Login(Par<PClave>(p).Clave); }});
  // Logout and StillAlive share the PSesion record, yet each gets its own parameter class with its
  // own name.
  o.push_back({"Logout", Clase("Logout", {Prop<&PSesion::Sesion>("Sesion")}), &Crear<PSesion>,
               [](IBrevik& s, void* p) { return s.Logout(Par<PSesion>(p).Sesion); }});
  o.push_back({"StillAlive", Clase("StillAlive", {Prop<&PSesion::Sesion>("Sesion")}), &Crear<PSesion>,
               [](IBrevik& s, void* p) { return s.StillAlive(Par<PSesion>(p).Sesion); }});
  // The two type parameters are flagged kCaracter and stored as strings in the record. The invoker
  // then reduces each one to a char with Car.
  o.push_back({"OrdenConsultarOrdenes",
               Clase("OrdenConsultarOrdenes",
                     {Prop<&PConsultarOrdenes::Sesion>("Sesion"), Prop<&PConsultarOrdenes::Rueda>("Rueda"),
                      Prop<&PConsultarOrdenes::Especie>("Especie"),
                      Prop<&PConsultarOrdenes::TipoOperacion>("TipoOperacion", false, kCaracter),
                      Prop<&PConsultarOrdenes::TipoOrden>("TipoOrden", false, kCaracter),
                      Prop<&PConsultarOrdenes::Ordenes>("Ordenes", kSalida)}),
               &Crear<PConsultarOrdenes>, [](IBrevik& s, void* p) {
                 auto& a = Par<PConsultarOrdenes>(p);
                 // For example, TipoOperacion "C" reaches the operation as 'C', and an absent or
                 // empty TipoOrden reaches it as ' '.
                 return s.OrdenConsultarOrdenes(a.Sesion, a.Rueda, a.Especie, Car(a.TipoOperacion),
                                                Car(a.TipoOrden), a.Ordenes);
               }});
  // IdOrden is flagged as output. The invoker passes the unique_ptr itself, so whatever OrdenNueva
  // allocates stays owned by the record.
  o.push_back({"OrdenNueva",
               Clase("OrdenNueva", {Prop<&POrdenNueva::Sesion>("Sesion"), Prop<&POrdenNueva::Orden>("Orden"),
                                    Prop<&POrdenNueva::IdOrden>("IdOrden", kSalida)}),
               &Crear<POrdenNueva>, [](IBrevik& s, void* p) {
                 auto& a = Par<POrdenNueva>(p);
                 // Orden.get() hands over the in object without giving up ownership, and the
                 // record frees it when it is destroyed.
                 return s.OrdenNueva(a.Sesion, a.Orden.get(), a.IdOrden);
               }});
  // Takes only inputs; the result is the TWSResponse alone.
  o.push_back({"OrdenEliminar",
               Clase("OrdenEliminar", {Prop<&POrden::Sesion>("Sesion"), Prop<&POrden::OrdenTipo>("OrdenTipo"),
                                       Prop<&POrden::OrdenNro>("OrdenNro")}),
               &Crear<POrden>, [](IBrevik& s, void* p) {
                 auto& a = Par<POrden>(p);
                 return s.OrdenEliminar(a.Sesion, a.OrdenTipo, a.OrdenNro);
               }});
  // The Orden in object is passed as a raw pointer, which may be null.
  o.push_back({"OrdenModificar",
               Clase("OrdenModificar",
                     {Prop<&POrdenModificar::Sesion>("Sesion"), Prop<&POrdenModificar::Orden>("Orden")}),
               &Crear<POrdenModificar>, [](IBrevik& s, void* p) {
                 auto& a = Par<POrdenModificar>(p);
                 return s.OrdenModificar(a.Sesion, a.Orden.get());
               }});
  // All five parameters are inputs; the result is the TWSResponse alone.
  o.push_back(
      {"OrdenActualizarConsumidos",
       Clase("OrdenActualizarConsumidos", {Prop<&PActualizarConsumidos::Sesion>("Sesion"),
                                           Prop<&PActualizarConsumidos::OrdenTipo>("OrdenTipo"),
                                           Prop<&PActualizarConsumidos::OrdenNro>("OrdenNro"),
                                           Prop<&PActualizarConsumidos::CantAsignada>("CantAsignada"),
                                           Prop<&PActualizarConsumidos::CantEjecutada>("CantEjecutada")}),
       &Crear<PActualizarConsumidos>, [](IBrevik& s, void* p) {
         auto& a = Par<PActualizarConsumidos>(p);
         return s.OrdenActualizarConsumidos(a.Sesion, a.OrdenTipo, a.OrdenNro, a.CantAsignada,
                                            a.CantEjecutada);
       }});
  // Operador is the last input, after the order is identified.
  o.push_back(
      {"OrdenAsignar",
       Clase("OrdenAsignar", {Prop<&PAsignar::Sesion>("Sesion"), Prop<&PAsignar::OrdenTipo>("OrdenTipo"),
                              Prop<&PAsignar::OrdenNro>("OrdenNro"), Prop<&PAsignar::Operador>("Operador")}),
       &Crear<PAsignar>, [](IBrevik& s, void* p) {
         auto& a = Par<PAsignar>(p);
         return s.OrdenAsignar(a.Sesion, a.OrdenTipo, a.OrdenNro, a.Operador);
       }});
  // The single output is the Orden element, filled through the unique_ptr reference.
  o.push_back(
      {"OrdenConsultarDatos",
       Clase("OrdenConsultarDatos",
             {Prop<&PConsultarDatos::Sesion>("Sesion"), Prop<&PConsultarDatos::OrdenTipo>("OrdenTipo"),
              Prop<&PConsultarDatos::OrdenNro>("OrdenNro"), Prop<&PConsultarDatos::Orden>("Orden", kSalida)}),
       &Crear<PConsultarDatos>, [](IBrevik& s, void* p) {
         auto& a = Par<PConsultarDatos>(p);
         return s.OrdenConsultarDatos(a.Sesion, a.OrdenTipo, a.OrdenNro, a.Orden);
       }});
  // The single output is Consumidos.
  o.push_back(
      {"OrdenConsultarConsumidos",
       Clase("OrdenConsultarConsumidos", {Prop<&PConsultarConsumidos::Sesion>("Sesion"),
                                          Prop<&PConsultarConsumidos::OrdenTipo>("OrdenTipo"),
                                          Prop<&PConsultarConsumidos::OrdenNro>("OrdenNro"),
                                          Prop<&PConsultarConsumidos::Consumidos>("Consumidos", kSalida)}),
       &Crear<PConsultarConsumidos>, [](IBrevik& s, void* p) {
         auto& a = Par<PConsultarConsumidos>(p);
         return s.OrdenConsultarConsumidos(a.Sesion, a.OrdenTipo, a.OrdenNro, a.Consumidos);
       }});
  // Movimientos is an array output, whose element class is registered in ArreglosIBrevik.
  o.push_back({"OrdenConsultarMovimientos",
               Clase("OrdenConsultarMovimientos",
                     {Prop<&PConsultarMovimientos::Sesion>("Sesion"),
                      Prop<&PConsultarMovimientos::OrdenTipo>("OrdenTipo"),
                      Prop<&PConsultarMovimientos::OrdenNro>("OrdenNro"),
                      Prop<&PConsultarMovimientos::Movimientos>("Movimientos", kSalida)}),
               &Crear<PConsultarMovimientos>, [](IBrevik& s, void* p) {
                 auto& a = Par<PConsultarMovimientos>(p);
                 return s.OrdenConsultarMovimientos(a.Sesion, a.OrdenTipo, a.OrdenNro, a.Movimientos);
               }});
  // Novedades is an array output, whose element class is registered in ArreglosIBrevik.
  o.push_back({"OrdenNovedades",
               Clase("OrdenNovedades", {Prop<&PNovedades::Sesion>("Sesion"),
                                        Prop<&PNovedades::Novedades>("Novedades", kSalida)}),
               &Crear<PNovedades>, [](IBrevik& s, void* p) {
                 auto& a = Par<PNovedades>(p);
                 return s.OrdenNovedades(a.Sesion, a.Novedades);
               }});
  // Both parameters are inputs; Vigencia is an int32_t.
  o.push_back({"OrdenUsarNovedades",
               Clase("OrdenUsarNovedades",
                     {Prop<&PUsarNovedades::Sesion>("Sesion"), Prop<&PUsarNovedades::Vigencia>("Vigencia")}),
               &Crear<PUsarNovedades>, [](IBrevik& s, void* p) {
                 auto& a = Par<PUsarNovedades>(p);
                 return s.OrdenUsarNovedades(a.Sesion, a.Vigencia);
               }});
  // DatosCtrl is passed as a possibly-null pointer; RtaCtrl is the output.
  o.push_back({"ControlarAplicarLimites",
               Clase("ControlarAplicarLimites",
                     {Prop<&PLimites::Sesion>("Sesion"), Prop<&PLimites::DatosCtrl>("DatosCtrl"),
                      Prop<&PLimites::RtaCtrl>("RtaCtrl", kSalida)}),
               &Crear<PLimites>, [](IBrevik& s, void* p) {
                 auto& a = Par<PLimites>(p);
                 return s.ControlarAplicarLimites(a.Sesion, a.DatosCtrl.get(), a.RtaCtrl);
               }});
  // Two outputs in a row: ValorizacionContado, then ValorizacionFuturo, in the same order as the
  // method's parameters.
  o.push_back(
      {"ValorizarOperacion",
       Clase("ValorizarOperacion",
             {Prop<&PValorizar::Sesion>("Sesion"), Prop<&PValorizar::DatosValorizacion>("DatosValorizacion"),
              Prop<&PValorizar::ValorizacionContado>("ValorizacionContado", kSalida),
              Prop<&PValorizar::ValorizacionFuturo>("ValorizacionFuturo", kSalida)}),
       &Crear<PValorizar>, [](IBrevik& s, void* p) {
         auto& a = Par<PValorizar>(p);
         return s.ValorizarOperacion(a.Sesion, a.DatosValorizacion.get(), a.ValorizacionContado,
                                     a.ValorizacionFuturo);
       }});
  // DatosValorizacion and DatosCtrl are both in objects and both are passed with get(); RtaCtrl is
  // the output.
  o.push_back({"ControlarAplicarLimitesOperacion",
               Clase("ControlarAplicarLimitesOperacion",
                     {Prop<&PLimitesOperacion::Sesion>("Sesion"),
                      Prop<&PLimitesOperacion::DatosValorizacion>("DatosValorizacion"),
                      Prop<&PLimitesOperacion::DatosCtrl>("DatosCtrl"),
                      Prop<&PLimitesOperacion::RtaCtrl>("RtaCtrl", kSalida)}),
               &Crear<PLimitesOperacion>, [](IBrevik& s, void* p) {
                 auto& a = Par<PLimitesOperacion>(p);
                 return s.ControlarAplicarLimitesOperacion(a.Sesion, a.DatosValorizacion.get(),
                                                           a.DatosCtrl.get(), a.RtaCtrl);
               }});
  // Id is an output string rather than an object. The operation writes it directly into the
  // record.
  o.push_back({"TradingNuevo",
               Clase("TradingNuevo", {Prop<&PTradingNuevo::Sesion>("Sesion"),
                                      Prop<&PTradingNuevo::DatosTrading>("DatosTrading"),
                                      Prop<&PTradingNuevo::Id>("Id", kSalida)}),
               &Crear<PTradingNuevo>, [](IBrevik& s, void* p) {
                 auto& a = Par<PTradingNuevo>(p);
                 return s.TradingNuevo(a.Sesion, a.DatosTrading.get(), a.Id);
               }});
  // Id here is an input, the value TradingNuevo returned. DatosEstado is the output.
  o.push_back({"TradingConsultarEstado",
               Clase("TradingConsultarEstado",
                     {Prop<&PTradingEstado::Sesion>("Sesion"), Prop<&PTradingEstado::Id>("Id"),
                      Prop<&PTradingEstado::DatosEstado>("DatosEstado", kSalida)}),
               &Crear<PTradingEstado>, [](IBrevik& s, void* p) {
                 auto& a = Par<PTradingEstado>(p);
                 return s.TradingConsultarEstado(a.Sesion, a.Id, a.DatosEstado);
               }});
  return o;
}

}  // namespace

// The table is built on the first call only, with thread-safe static initialisation, so Clase's
// deque is filled exactly once. Entries point at those deque classes, and both live until the
// process exits.
const std::vector<TOperacionSoap>& OperacionesIBrevik() {
  static const std::vector<TOperacionSoap> o = CrearOperaciones();
  return o;
}

// Scans the 19 entries in table order and matches names exactly and case-sensitively. Returns
// nullptr for an unknown name; a found entry stays valid for the process lifetime.
const TOperacionSoap* BuscarOperacion(std::string_view Nombre) {
  for (const auto& op : OperacionesIBrevik())
    if (Nombre == op.Nombre) return &op;
  return nullptr;
}

}  // namespace brevik
