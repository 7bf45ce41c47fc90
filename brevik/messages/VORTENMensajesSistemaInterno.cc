/*
 * Describes each internal-system message body once, in Campos, as a list of typed field calls on
 * TCamposSI. TCamposSI reads into each member or writes from it, depending on the direction it was
 * built with. TMensajeVortenSI first runs the header through TMensajeVORTEN, then wraps the same
 * stream in a TCamposSI and calls Campos. The order and widths in each Campos are therefore the
 * wire layout in both directions. Two globals, the negative-number sign style and the callback
 * deciding whether a code's body is delimited, shape every stream these messages create.
 */
#include "brevik/messages/VORTENMensajesSistemaInterno.h"

#include <algorithm>

namespace brevik {

// Copied into both sign styles of each stream when it is created.
common::TSignStyle RepresentacionValoresNegativos = common::ssDefault;
// While this is null, no internal-system body is delimited.
common::TRegistroDelimitadoProc RegistroDelimitadoProcSI = nullptr;

// ---- TCamposSI ------------------------------------------------------------------

void TCamposSI::C(char& Valor) {
  // A missing character reads as a blank.
  if (FLeyendo)
    Valor = FStream.ReadChar(' ');
  else
    FStream.WriteString(std::string(1, Valor), 1, ' ');
}

void TCamposSI::X(std::string& Valor, int Ancho) {
  // Reads up to Ancho characters without trimming, and writes padded to Ancho.
  if (FLeyendo)
    Valor = FStream.ReadString(Ancho, "");
  else
    FStream.WriteString(Valor, Ancho, ' ');
}

void TCamposSI::N(int64_t& Valor, int Ancho) {
  // A missing number reads as 0. Writing a zero in delimited style leaves an empty field.
  if (FLeyendo)
    Valor = FStream.ReadInteger(Ancho, 0);
  else
    FStream.WriteInteger(Ancho, Valor);
}

void TCamposSI::N(int32_t& Valor, int Ancho) {
  // The write path uses the copy; only reading stores the value back.
  int64_t v = Valor;
  N(v, Ancho);
  // A field of at most 9 digits always fits.
  if (FLeyendo) Valor = static_cast<int32_t>(v);
}

void TCamposSI::F(long double& Valor, int Enteros, int Decimales) {
  // The read width is Enteros plus Decimales. Example: F(x, 16, 2) reads 18 characters in the
  // fixed style.
  if (FLeyendo)
    Valor = FStream.ReadFloat(Enteros + Decimales, Decimales, 0);
  else
    FStream.WriteFloat(Enteros, Decimales, Valor);
}

void TCamposSI::Fecha(rtl::TDateTime& Valor, bool LongYear) {
  if (FLeyendo)
    Valor = FStream.ReadDate(LongYear ? 8 : 6, 0);
  else
    FStream.WriteDate(LongYear, Valor);
}

void TCamposSI::Hora(rtl::TDateTime& Valor, bool WithSeconds) {
  if (FLeyendo)
    Valor = FStream.ReadTime(WithSeconds ? 6 : 4, 0);
  else
    FStream.WriteTime(WithSeconds, Valor);
}

void TCamposSI::K17(common::TSecuenciaXAR& Valor) {
  if (FLeyendo)
    Valor = common::ObtenerRegistroSecuenciaXAR(FStream.ReadFechaHoraSec());
  else
    FStream.WriteFechaHoraSec(common::SecuenciaXAR(Valor));
}

void TCamposSI::B(bool& Valor) {
  if (FLeyendo)
    Valor = FStream.ReadBoolean(false);
  else
    FStream.WriteBoolean(Valor);
}

void TCamposSI::MAO(common::TMAO& Valor) {
  // On write s holds the formatted value. On read it starts empty, X fills it and StrToMAO splits
  // it.
  std::string s = FLeyendo ? std::string() : common::MAOToStr(Valor);
  X(s, 6);
  if (FLeyendo) Valor = common::StrToMAO(s);
}

void TCamposSI::Relleno(char Valor) {
  // C gets a copy, so on read the character is consumed and discarded.
  C(Valor);
}

// ---- TMensajeVortenSI ---------------------------------------------------------------

bool TMensajeVortenSI::EsRegistroDelimitado() {
  bool delimitado = false;
  // The callback sets the flag. With no callback the body is fixed-width.
  if (RegistroDelimitadoProcSI) RegistroDelimitadoProcSI(Registro, delimitado);
  return delimitado;
}

std::unique_ptr<TStreamMensaje> TMensajeVortenSI::CrearStreamMensaje() {
  auto s = std::make_unique<TVORTENStream>();
  s->VORTENIntSignStyle = RepresentacionValoresNegativos;
  s->VORTENFloatSignStyle = RepresentacionValoresNegativos;
  return s;
}

void TMensajeVortenSI::LLenarMensaje() {
  TMensajeVORTEN::LLenarMensaje();
  // Header first, then the body, in the same order as ReconstruirMensaje, so both directions
  // agree.
  TCamposSI c(StreamMensaje(), false);
  Campos(c);
}

void TMensajeVortenSI::ReconstruirMensaje() {
  TMensajeVORTEN::ReconstruirMensaje();
  TCamposSI c(StreamMensaje(), true);
  Campos(c);
}

// ---- Answers ------------------------------------------------------------------

namespace {

bool EnLista(char C, std::string_view Lista) {
  return Lista.find(C) != std::string_view::npos;
}

}  // namespace

TMensLayoutSI::TMensLayoutSI() {
  Registro = 7020;
  // Answers keep the date and time the caller put in the header.
  NoInicializarFechaHora = true;
}

bool TMensLayoutSI::Positivo() const {
  return EnLista(CodigoRta, "125COPRS");
}

bool TMensLayoutSI::TieneTexto() {
  // Unlike TLayout, answers to 7410 also always carry text.
  return !(EnLista(CodigoRta, "125LST") && RegistroRespondido != 7000 && RegistroRespondido != 7410);
}

bool TMensLayoutSI::TieneCodigoRechazo() {
  // Here 'N' carries a rejection code only when it answers 516.
  return CodigoRta == '3' || CodigoRta == '6' || (CodigoRta == 'N' && RegistroRespondido == 516);
}

void TMensLayoutSI::Campos(TCamposSI& c) {
  // RegistroRespondido and CodigoRta are read before TieneTexto and TieneCodigoRechazo, which test
  // them.
  c.N(RegistroRespondido, 4);
  c.D6(FechaOpCliente);
  c.N(SecuenciaOpCliente, 5);
  c.C(CodigoRta);
  if (TieneTexto()) c.X(Texto, 58);
  if (TieneCodigoRechazo()) c.X(CodigoRechazo, 2);
}

void TMensLayoutAltaTradingSI::Campos(TCamposSI& c) {
  TMensLayoutSI::Campos(c);
  c.K17(ID);
}

void TMensLayoutCtlAplicLimitesSI::Campos(TCamposSI& c) {
  TMensLayoutSI::Campos(c);
  // Five amounts of 16+2 digits, 90 characters in the fixed style.
  c.F(RtaCtrlLimites.Valorizacion, 16, 2);
  c.F(RtaCtrlLimites.OfertasDefinido, 16, 2);
  c.F(RtaCtrlLimites.OfertasConsumido, 16, 2);
  c.F(RtaCtrlLimites.OperacionesDefinido, 16, 2);
  c.F(RtaCtrlLimites.OperacionesConsumido, 16, 2);
}

namespace {

// Used for both Contado and Futuro, so both halves of the answer share one layout.
void CamposDatosValorizacion(TCamposSI& c, TDatosValorizacion& d) {
  c.F(d.Residual, 10, 8);
  c.D8(d.FechaLiq);
  c.D8(d.FechaVto);
  c.F(d.Interes, 16, 2);
  c.N(d.Plazo, 3);
  c.N(d.PlazoCalculado, 3);
  c.N(d.Dias, 3);
  c.N(d.PlazoVuelta, 3);
  c.D8(d.FechaLiqPlazoVuelta);
  c.F(d.Precio, 10, 8);
  c.F(d.Tasa, 10, 8);
  c.F(d.Total, 16, 2);
  c.F(d.TotalDolares, 16, 2);
  c.F(d.TotalEmision, 16, 2);
  c.F(d.PU, 10, 8);
  c.N(d.DiasAlVtoTitulo, 5);
  c.F(d.TasaFacialTitulo, 10, 8);
  c.B(d.HuboFlujosIntermedios);
  c.F(d.TasaNeta, 10, 8);
}

}  // namespace

void TMensLayoutValorizacionSI::LLenarMensaje() {
  // Set before the header is written, so every valuation answer reports 9961, the code
  // TMensValorizarSI uses.
  RegistroRespondido = 9961;
  TMensLayoutSI::LLenarMensaje();
}

void TMensLayoutValorizacionSI::Campos(TCamposSI& c) {
  TMensLayoutSI::Campos(c);
  CamposDatosValorizacion(c, Contado);
  CamposDatosValorizacion(c, Futuro);
}

// ---- Order registration -------------------------------------------------------

void TMensRegistracionOrdenAltaSI::Campos(TCamposSI& c) {
  // The key and OrdenNro are present only for host origin, and every later field shifts without
  // them. Both ends must therefore agree on AppOrigen.
  if (AppOrigen == aoHost) c.K17(SecuenciaOrden);
  c.X(Comitente, 18);
  c.F(CantidadOrden, 14, 4);
  c.C(EstadoOrden);
  c.X(Observaciones, 200);
  c.C(CompraVenta);
  c.X(Especie, 15);
  c.N(PlazoVuelta, 3);
  c.D6(FechaOrden);
  c.T6(HoraOrden);
  c.X(CodigoRueda, 4);
  c.F(CantidadMinima, 14, 4);
  c.C(TipoLote);
  c.C(Enteliq);
  c.C(TipoLiq);
  c.C(TipoOpOrigen);
  c.C(PermisoCambio);
  c.C(OrdenTipo);
  if (AppOrigen == aoHost) c.F(OrdenNro, 13, 0);
  c.X(OperadorVORTEN, 2);
  c.X(GrupoEconomico, 18);
  c.F(ValorCAP, 3, 2);
  c.C(DuenioCAP);
  c.F(PrecioMinimo, 10, 8);
  c.F(PrecioMaximo, 10, 8);
  c.N(DiasValidez, 4);
}

void TMensRegistracionOrdenBajaSI::Campos(TCamposSI& c) {
  if (AppOrigen == aoHost) c.K17(SecuenciaOrden);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
}

void TMensRegistracionOrdenModificacionSI::Campos(TCamposSI& c) {
  if (AppOrigen == aoHost) c.K17(SecuenciaOrden);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  c.F(Cantidad, 14, 4);
  c.X(GrupoEconomico, 18);
  c.F(ValorCAP, 3, 2);
  c.C(DuenioCAP);
  c.F(PrecioMinimo, 10, 8);
  c.F(PrecioMaximo, 10, 8);
}

void TMensRegistracionOrdenActualizacionEstadoSI::Campos(TCamposSI& c) {
  if (AppOrigen == aoHost) c.K17(SecuenciaOrden);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  c.C(Estado);
  c.F(ConsumidoAcumulado, 14, 4);
  c.F(EjecutadoAcumulado, 14, 4);
  c.C(Motivo);
  c.X(InfoAdicional, 50);
}

void TMensRegistracionOrdenActualizacionConsumidoManualSI::Campos(TCamposSI& c) {
  // This body never carries the order key, whatever the origin.
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  c.F(ConsumidoAcumulado, 14, 4);
  c.F(EjecutadoAcumulado, 14, 4);
  c.C(Motivo);
  c.X(InfoAdicional, 50);
}

void TMensRegistracionOrdenAsignacionOperadorSI::Campos(TCamposSI& c) {
  if (AppOrigen == aoHost) c.K17(SecuenciaOrden);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  c.X(OperadorAsignado, 2);
}

void TMensRegistracionOrdenRtaRecuperoSI::Campos(TCamposSI& c) {
  // The recovery answer always starts with the key.
  c.K17(SecuenciaOrden);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  c.C(Estado);
  c.C(Accion);
  c.X(OpVorten, 2);
  c.F(Cantidad, 14, 4);
  c.F(ConsumidoAcumulado, 14, 4);
  c.F(EjecutadoAcumulado, 14, 4);
  c.C(Motivo);
  c.X(DatoAdicional, 50);
  c.F(PrecioMinimo, 10, 8);
  c.F(PrecioMaximo, 10, 8);
  c.N(DiasValidez, 4);
}

void TMensNovedadOrdenIntExtSI::Campos(TCamposSI& c) {
  c.MAO(Destinatario);
  c.C(OrdenTipo);
  c.F(NroOrden, 13, 0);
  c.X(Rueda, 4);
  c.X(Especie, 15);
  c.C(Tipo);
  c.N(Divulgacion, 2);
  c.N(Vigencia, 3);
  c.C(EnteLiquidador);
  c.C(TipoLiquidacion);
  c.F(Cantidad, 14, 4);
  c.F(CantidadMin, 14, 4);
  c.C(TipoOpOrigen);
  c.C(ClaseOferta);
  c.X(Cliente, 18);
  c.C(TipoOpDestino);
  c.X(ClienteDestino, 18);
  c.N(PlazoVuelta, 1);
  c.C(EstadoOrden);
  c.X(Texto, 100);
  c.F(PrecioXCta, 10, 8);
  c.X(GrupoEconomico, 18);
  c.F(ValorCAP, 3, 2);
  // The enum travels as one character: it is converted before the field and converted back after a
  // read.
  char duenio = common::DuenioCAPToChar(DuenioCAP);
  c.C(duenio);
  if (c.Leyendo()) DuenioCAP = common::CharToDuenioCAP(duenio);
  c.F(PrecioMinimo, 10, 8);
  c.F(PrecioMaximo, 10, 8);
  c.N(DiasValidez, 4);
  c.F(ConsumidoAcumulado, 14, 4);
  c.F(EjecutadoAcumulado, 14, 4);
}

// ---- Queries --------------------------------------------------------------------

TMensConsultaOrdenesIngresadasIntExtSI::TMensConsultaOrdenesIngresadasIntExtSI() {
  Registro = 7709;
}

void TMensConsultaOrdenesIngresadasIntExtSI::Campos(TCamposSI& c) {
  c.X(Rueda, 4);
  c.C(TipoOrden);
  c.X(Especie, 15);
  c.C(OrdenTipo);
}

TMensConsultaOrdenIngresadaIntExtSI::TMensConsultaOrdenIngresadaIntExtSI() {
  Registro = 7710;
}

void TMensConsultaOrdenIngresadaIntExtSI::Campos(TCamposSI& c) {
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
}

TMensConsultaRegistrosOrdenIngresadaSI::TMensConsultaRegistrosOrdenIngresadaSI() {
  Registro = 7711;
}

void TMensConsultaRegistrosOrdenIngresadaSI::Campos(TCamposSI& c) {
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
}

TMensConsultaEstadoTradingSI::TMensConsultaEstadoTradingSI() {
  Registro = 7713;
}

void TMensConsultaEstadoTradingSI::Campos(TCamposSI& c) {
  c.K17(ID);
}

TMensEstadoTradingSI::TMensEstadoTradingSI() {
  Registro = 315;
}

void TMensEstadoTradingSI::Campos(TCamposSI& c) {
  c.K17(ID);
  c.C(Estado);
  c.K17(SecXAR);
  c.C(CodRtaHost);
  c.X(MsgRtaHost, 58);
}

// ---- Limits and valuation ---------------------------------------------------------

TMensLimitesOperadorSI::TMensLimitesOperadorSI() {
  Registro = 9960;
}

void TMensLimitesOperadorSI::Campos(TCamposSI& c) {
  c.X(Destinatario, 2);
  c.F(Valor, 16, 2);
  c.C(Accion);
  c.C(Destino);
  c.C(BidOffer);
}

// Shared by 9961 and 9962, so a 9962 body starts with the 9961 layout and adds the control fields
// after it.
void CamposParValorizacion(TCamposSI& c, TParValorizacion& d) {
  c.X(d.Rueda, 4);
  c.X(d.Especie, 15);
  c.F(d.Cantidad, 14, 4);
  c.F(d.PrecioOTasa, 10, 8);
  c.X(d.EnteLiq, 1);
  c.D6(d.Fecha);
  c.N(d.PlazoVuelta, 3);
  c.N(d.VigenciaTasa, 2);
  c.N(d.IndCorreccion, 2);
  c.D6(d.FechaFija);
  c.F(d.BaseAnual2, 10, 8);
  c.X(d.TipoDias2, 1);
  TDatosTNE& t = d.DatosTNE;
  c.D8(t.FechaEmision);
  c.D8(t.FechaVencimiento);
  c.X(t.PeriodicidadPago, 1);
  c.X(t.ModalidadPago, 1);
  c.X(t.PeriodicidadReinversion, 1);
  c.X(t.ModalidadReinversion, 1);
  c.F(t.TasaFacial, 10, 8);
  c.F(t.Premio, 14, 4);
  c.X(t.CodigoDeEmisor, 3);
  c.F(d.CantGarantia, 14, 4);
  c.F(d.ValorIndice, 10, 8);
  c.N(d.DiasAyer, 2);
  c.N(d.Opciones, 3);
}

TMensValorizarSI::TMensValorizarSI() {
  Registro = 9961;
}

void TMensValorizarSI::Campos(TCamposSI& c) {
  CamposParValorizacion(c, Datos);
}

TMensValorizarControlarLimitesSI::TMensValorizarControlarLimitesSI() {
  Registro = 9962;
}

void TMensValorizarControlarLimitesSI::Campos(TCamposSI& c) {
  CamposParValorizacion(c, DatosValorizacion);
  c.X(DatosControl.Destinatario, 2);
  c.C(DatosControl.Accion);
  c.C(DatosControl.Destino);
  c.C(DatosControl.BidOffer);
}

// ---- Trading ----------------------------------------------------------------------

TMensajeListaSI::TMensajeListaSI() {
  NoInicializarFechaHora = true;
}

bool TMensAltaTradingSI::EsDeAyer() const {
  return Registro == 313 || Registro == 413 || common::EsOperacionDeAyer(Registro);
}

void TMensAltaTradingSI::LLenarMensaje() {
  // The code is replaced before the header is written, so the header and the later Campos tests
  // both see the replaced code.
  if (InfoAdicional()) Registro = common::CodigoInfoAdicional(Registro);
  TMensOperacionSI::LLenarMensaje();
}

void TMensAltaTradingSI::Campos(TCamposSI& c) {
  // Registro is already read from the header, so it can pick between the two layouts.
  if (common::EsUnIncDecCartera(Registro))
    CamposCartera(c);
  else
    CamposOperacion(c);
}

void TMensAltaTradingSI::CamposCartera(TCamposSI& c) {
  c.X(Especie, 15);
  c.F(Cantidad, 14, 4);
  c.F(Precio, 10, 8);
  c.F(Interes, 16, 2);
  c.X(CodDemora, 2);
  c.X(MotDemora, 78);
}

void TMensAltaTradingSI::CamposOperacion(TCamposSI& c) {
  // Computed once. It places CodDemora and MotDemora after Interes and moves the two comitente
  // fields to near the end for earlier-day operations.
  const bool ayer = EsDeAyer();
  c.X(Especie, 15);
  c.C(MercDest);
  c.X(AgenDest, 3);
  c.X(OperDest, 2);
  c.F(Cantidad, 14, 4);
  c.F(Precio, 10, 8);
  c.C(TipoOpOr);
  c.C(TipoOpDe);
  c.C(EnteLiq);
  c.C(TipoLiq);
  c.X(Rueda, 4);
  c.F(Interes, 16, 2);
  if (ayer) {
    c.X(CodDemora, 2);
    c.X(MotDemora, 78);
  }
  c.F(PorcAfecSettle, 3, 2);
  c.F(PorcAfecPrice, 3, 2);
  c.N(PlazoCobertura, 1);
  // Records whether the PlazoCobertura field held characters. An empty delimited field gives
  // false, while a blank fixed-width field still counts as present.
  if (c.Leyendo()) TrajoPorcAfect = !c.Stream().ReadFieldBuffer().empty();
  if (!ayer) {
    c.X(ComitenteOrigen, 18);
    c.X(ComitenteContra, 18);
  }
  c.F(Total, 16, 2);
  c.F(TotalDolar, 16, 2);
  c.N(IdAdicionalContra, 9);
  c.N(IdAdicional2Contra, 6);
  // On read these fields fill locals that are thrown away. On write the same slots are filled
  // either by the additional information or by its empty form.
  if (c.Leyendo()) {
    // The additional-information block is read and discarded.
    char relleno = ' ';
    rtl::TDateTime fecha;
    int32_t numero = 0;
    c.C(relleno);
    c.D8(fecha);
    c.C(relleno);
    c.N(numero, 3);
    c.C(relleno);
  } else if (InfoAdicional()) {
    InfoAdicional()->LLenarMensajeTrading(c.Stream());
  } else {
    TInfoAdicional::LLenarMensajeTradingVacio(c.Stream());
  }
  c.N(PlazoVuelta, 3);
  c.N(VigenciaTasa, 2);
  c.N(IndCorreccion, 2);
  c.F(PrecioIdaSelic, 10, 8);
  c.D8(DatosTNE.FechaEmision);
  c.D8(DatosTNE.FechaVencimiento);
  c.C(DatosTNE.PeriodicidadPago);
  char modalidad = common::ModalidadTituloToChar(DatosTNE.ModalidadPago);
  c.C(modalidad);
  // As with DuenioCAP, the modality travels as one character and is converted back on read.
  if (c.Leyendo()) DatosTNE.ModalidadPago = common::CharToModalidadTitulo(modalidad);
  c.C(DatosTNE.PeriodicidadReinversion);
  modalidad = common::ModalidadTituloToChar(DatosTNE.ModalidadReinversion);
  c.C(modalidad);
  if (c.Leyendo()) DatosTNE.ModalidadReinversion = common::CharToModalidadTitulo(modalidad);
  c.F(DatosTNE.TasaFacial, 10, 8);
  c.F(DatosTNE.Premio, 14, 4);
  // One blank filler position; its character is discarded on read.
  c.Relleno(' ');
  c.X(CuentaCliente, 11);
  c.X(NomContraInt, 11);
  c.X(NomCustodioInt, 11);
  c.X(EspecieGarantia, 15);
  c.F(CantidadGarantia, 14, 4);
  c.F(PrecioGarantia, 10, 8);
  c.F(TasaEquiGarantia, 10, 8);
  c.F(ValorizacionGarantia, 16, 2);
  c.F(ValorizacionFutura, 16, 2);
  c.F(ValorizacionDolarFutura, 16, 2);
  c.B(ModificoValorizacionGarantia);
  c.B(ModificoValorizacionSpot);
  c.B(ModificoValorizacionFutura);
  c.T4(HoraConcertacion);
  c.F(PorcentajeGarantia, 2, 4);
  c.B(ModificoCantidad);
  c.F(ValorIndice, 10, 8);
  c.C(OrdenTipo);
  c.F(OrdenNro, 13, 0);
  if (ayer) {
    // Earlier-day operations carry the comitentes here instead of before the totals.
    c.X(ComitenteOrigen, 18);
    c.X(ComitenteContra, 18);
  }
  c.X(DatosTNE.CodigoDeEmisor, 3);
  c.X(Texto, 100);
  c.C(TipoTrading);
}

}  // namespace brevik
