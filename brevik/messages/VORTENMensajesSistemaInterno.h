// The messages between the members' internal systems and the communications
// server: order registration and its notifications, order queries, limit
// checks, valuation, trading registration and its state, and the answers.
//
// Every body follows the 31-character header in the fixed style, field by
// field; reading follows the same order. Numbers that do not fit their field
// are refused when the message is built (rtl::EConvertError): a quantity or
// a price is never sent cut. Texts are cut to their field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "brevik/messages/InfoAdicional.h"
#include "brevik/messages/VORTENMensajes.h"
#include "common/VORTENComun.h"

namespace brevik {

enum TAppOrigen : uint8_t { aoHost = 0, aoSistemaInterno = 1 };

// Sign style of both numeric kinds in the streams of these messages;
// ssDefault unless the application sets it at start-up.
extern common::TSignStyle RepresentacionValoresNegativos;
// Says which codes travel in the delimited style; not installed (nullptr)
// in this system. Install at start-up only.
extern common::TRegistroDelimitadoProc RegistroDelimitadoProcSI;

// Writes or reads the fields of a body in order, one call per field, so that
// a class lists its fields once for both directions. The marks are those of
// the field tables: C, X n, N n, F i.d, D6, D8, T6, T4, K17, B, MAO.
class TCamposSI {
 public:
  TCamposSI(TVORTENStream& Stream, bool Leyendo) : FStream(Stream), FLeyendo(Leyendo) {}

  bool Leyendo() const { return FLeyendo; }
  TVORTENStream& Stream() { return FStream; }

  void C(char& Valor);
  void X(std::string& Valor, int Ancho);
  void N(int32_t& Valor, int Ancho);
  void N(int64_t& Valor, int Ancho);
  void F(long double& Valor, int Enteros, int Decimales);
  void D6(rtl::TDateTime& Valor) { Fecha(Valor, false); }
  void D8(rtl::TDateTime& Valor) { Fecha(Valor, true); }
  void T6(rtl::TDateTime& Valor) { Hora(Valor, true); }
  void T4(rtl::TDateTime& Valor) { Hora(Valor, false); }
  void K17(common::TSecuenciaXAR& Valor);
  void B(bool& Valor);
  void MAO(common::TMAO& Valor);
  // A character written as given and skipped when reading.
  void Relleno(char Valor);

 private:
  void Fecha(rtl::TDateTime& Valor, bool LongYear);
  void Hora(rtl::TDateTime& Valor, bool WithSeconds);

  TVORTENStream& FStream;
  bool FLeyendo;
};

// Base of the internal-system messages. A new message comes from the
// internal system (aoSistemaInterno); the FromHost classes mark what the
// server sends.
class TMensajeVortenSI : public TMensajeVORTEN {
 public:
  TMensajeVortenSI() = default;

  bool EsRegistroDelimitado() override;

  TAppOrigen AppOrigen = aoSistemaInterno;

 protected:
  TMensajeVortenSI(const TMensajeVortenSI&) = default;

  std::unique_ptr<TStreamMensaje> CrearStreamMensaje() override;
  void LLenarMensaje() override;
  void ReconstruirMensaje() override;
  // The body's fields in order, for both directions.
  virtual void Campos(TCamposSI& /*Campos*/) {}
};

// ObtenerCopia for a message class T deriving from Base.
template <class T, class Base>
class TCopiaSI : public Base {
 public:
  using Base::Base;
  std::unique_ptr<TMensajeBasico> ObtenerCopia() const override {
    return std::unique_ptr<TMensajeBasico>(new T(static_cast<const T&>(*this)));
  }
};

// ---- Answers ------------------------------------------------------------------

// Code 7020: the answer to an internal-system request.
class TMensLayoutSI : public TCopiaSI<TMensLayoutSI, TMensajeVortenSI> {
 public:
  TMensLayoutSI();

  virtual bool TieneCodigoRechazo();
  virtual bool TieneTexto();
  // The request was accepted.
  bool Positivo() const;

  int32_t RegistroRespondido = 0;
  rtl::TDateTime FechaOpCliente;
  int32_t SecuenciaOpCliente = 0;
  char CodigoRta = ' ';
  std::string Texto;          // 58
  std::string CodigoRechazo;  // 2

 protected:
  void Campos(TCamposSI& Campos) override;
};

class TMensLayoutAltaTradingSI : public TCopiaSI<TMensLayoutAltaTradingSI, TMensLayoutSI> {
 public:
  common::TSecuenciaXAR ID;

 protected:
  void Campos(TCamposSI& Campos) override;
};

struct TRtaCtrlLimites {
  long double Valorizacion = 0;
  long double OfertasDefinido = 0;
  long double OfertasConsumido = 0;
  long double OperacionesDefinido = 0;
  long double OperacionesConsumido = 0;
};

class TMensLayoutCtlAplicLimitesSI : public TCopiaSI<TMensLayoutCtlAplicLimitesSI, TMensLayoutSI> {
 public:
  bool TieneCodigoRechazo() override { return false; }
  bool TieneTexto() override { return true; }

  TRtaCtrlLimites RtaCtrlLimites;

 protected:
  void Campos(TCamposSI& Campos) override;
};

struct TDatosValorizacion {
  long double Residual = 0;
  rtl::TDateTime FechaLiq;
  rtl::TDateTime FechaVto;
  long double Interes = 0;
  int32_t Plazo = 0;
  int32_t PlazoCalculado = 0;
  int32_t Dias = 0;
  int32_t PlazoVuelta = 0;
  rtl::TDateTime FechaLiqPlazoVuelta;
  long double Precio = 0;
  long double Tasa = 0;
  long double Total = 0;
  long double TotalDolares = 0;
  long double TotalEmision = 0;
  long double PU = 0;
  int32_t DiasAlVtoTitulo = 0;
  long double TasaFacialTitulo = 0;
  bool HuboFlujosIntermedios = false;
  long double TasaNeta = 0;
};

// The answer to a valuation (9961): spot and forward values.
class TMensLayoutValorizacionSI : public TCopiaSI<TMensLayoutValorizacionSI, TMensLayoutSI> {
 public:
  bool TieneCodigoRechazo() override { return false; }
  bool TieneTexto() override { return false; }

  TDatosValorizacion Contado;
  TDatosValorizacion Futuro;

 protected:
  void LLenarMensaje() override;
  void Campos(TCamposSI& Campos) override;
};

// ---- Order registration -------------------------------------------------------
// Codes are set by the caller (0601 to 0607). With AppOrigen aoHost the
// server's order key (and for a new order its number) travel too.

class TMensRegistracionOrdenAltaSI : public TCopiaSI<TMensRegistracionOrdenAltaSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  std::string Comitente;  // 18
  long double CantidadOrden = 0;
  char EstadoOrden = ' ';
  std::string Observaciones;  // 200
  char CompraVenta = ' ';
  common::TEspecie Especie;  // 15
  int32_t PlazoVuelta = 0;
  rtl::TDateTime FechaOrden;
  rtl::TDateTime HoraOrden;
  std::string CodigoRueda;  // 4
  long double CantidadMinima = 0;
  char TipoLote = ' ';
  char Enteliq = ' ';
  char TipoLiq = ' ';
  char TipoOpOrigen = ' ';
  char PermisoCambio = ' ';
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  std::string OperadorVORTEN;  // 2
  std::string GrupoEconomico;  // 18
  long double ValorCAP = 0;
  char DuenioCAP = ' ';
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

class TMensRegistracionOrdenBajaSI : public TCopiaSI<TMensRegistracionOrdenBajaSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  char OrdenTipo = ' ';
  long double OrdenNro = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

class TMensRegistracionOrdenModificacionSI
    : public TCopiaSI<TMensRegistracionOrdenModificacionSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  long double Cantidad = 0;
  std::string GrupoEconomico;  // 18
  long double ValorCAP = 0;
  char DuenioCAP = ' ';
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Received only.
class TMensRegistracionOrdenActualizacionEstadoSI
    : public TCopiaSI<TMensRegistracionOrdenActualizacionEstadoSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  char Estado = ' ';
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  char Motivo = ' ';
  std::string InfoAdicional;  // 50

 protected:
  void Campos(TCamposSI& Campos) override;
};

// No order key in either direction.
class TMensRegistracionOrdenActualizacionConsumidoManualSI
    : public TCopiaSI<TMensRegistracionOrdenActualizacionConsumidoManualSI, TMensajeVortenSI> {
 public:
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  char Motivo = ' ';
  std::string InfoAdicional;  // 50

 protected:
  void Campos(TCamposSI& Campos) override;
};

class TMensRegistracionOrdenAsignacionOperadorSI
    : public TCopiaSI<TMensRegistracionOrdenAsignacionOperadorSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  std::string OperadorAsignado;  // 2

 protected:
  void Campos(TCamposSI& Campos) override;
};

// One record of the answer to 7711; always carries the order key.
class TMensRegistracionOrdenRtaRecuperoSI
    : public TCopiaSI<TMensRegistracionOrdenRtaRecuperoSI, TMensajeVortenSI> {
 public:
  common::TSecuenciaXAR SecuenciaOrden;
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  char Estado = ' ';
  char Accion = ' ';
  std::string OpVorten;  // 2
  long double Cantidad = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;
  char Motivo = ' ';
  std::string DatoAdicional;  // 50
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// An order of the internal or external book (0171, 0271): the items of the
// answers to 7709 and 7710.
class TMensNovedadOrdenIntExtSI : public TCopiaSI<TMensNovedadOrdenIntExtSI, TMensajeVortenSI> {
 public:
  common::TMAO Destinatario;
  char OrdenTipo = ' ';
  long double NroOrden = 0;
  std::string Rueda;         // 4
  common::TEspecie Especie;  // 15
  char Tipo = ' ';
  int32_t Divulgacion = 0;
  int32_t Vigencia = 0;
  char EnteLiquidador = ' ';
  char TipoLiquidacion = ' ';
  long double Cantidad = 0;
  long double CantidadMin = 0;
  char TipoOpOrigen = ' ';
  char ClaseOferta = ' ';
  std::string Cliente;  // 18
  char TipoOpDestino = ' ';
  std::string ClienteDestino;  // 18
  int32_t PlazoVuelta = 0;     // one digit
  char EstadoOrden = ' ';
  std::string Texto;  // 100
  long double PrecioXCta = 0;
  std::string GrupoEconomico;  // 18
  long double ValorCAP = 0;
  common::TDueniosCAP DuenioCAP = common::dcNone;
  long double PrecioMinimo = 0;
  long double PrecioMaximo = 0;
  int32_t DiasValidez = 0;
  long double ConsumidoAcumulado = 0;
  long double EjecutadoAcumulado = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// ---- Queries --------------------------------------------------------------------

// Code 7709.
class TMensConsultaOrdenesIngresadasIntExtSI
    : public TCopiaSI<TMensConsultaOrdenesIngresadasIntExtSI, TMensajeVortenSI> {
 public:
  TMensConsultaOrdenesIngresadasIntExtSI();

  std::string Rueda;  // 4
  char TipoOrden = ' ';
  common::TEspecie Especie;  // 15
  char OrdenTipo = ' ';

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Code 7710.
class TMensConsultaOrdenIngresadaIntExtSI
    : public TCopiaSI<TMensConsultaOrdenIngresadaIntExtSI, TMensajeVortenSI> {
 public:
  TMensConsultaOrdenIngresadaIntExtSI();

  char OrdenTipo = ' ';
  long double OrdenNro = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Code 7711.
class TMensConsultaRegistrosOrdenIngresadaSI
    : public TCopiaSI<TMensConsultaRegistrosOrdenIngresadaSI, TMensajeVortenSI> {
 public:
  TMensConsultaRegistrosOrdenIngresadaSI();

  char OrdenTipo = ' ';
  long double OrdenNro = 0;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Code 7713.
class TMensConsultaEstadoTradingSI : public TCopiaSI<TMensConsultaEstadoTradingSI, TMensajeVortenSI> {
 public:
  TMensConsultaEstadoTradingSI();

  common::TSecuenciaXAR ID;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Code 315: the item of the answer to 7713.
class TMensEstadoTradingSI : public TCopiaSI<TMensEstadoTradingSI, TMensajeVortenSI> {
 public:
  TMensEstadoTradingSI();

  common::TSecuenciaXAR ID;
  char Estado = ' ';
  common::TSecuenciaXAR SecXAR;
  char CodRtaHost = ' ';
  std::string MsgRtaHost;  // 58

 protected:
  void Campos(TCamposSI& Campos) override;
};

// ---- Limits and valuation ---------------------------------------------------------

// Code 9960.
class TMensLimitesOperadorSI : public TCopiaSI<TMensLimitesOperadorSI, TMensajeVortenSI> {
 public:
  TMensLimitesOperadorSI();

  std::string Destinatario;  // 2
  long double Valor = 0;
  char Accion = ' ';
  char Destino = ' ';
  char BidOffer = ' ';

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Issue data of a security for a valuation; one-character texts as given.
struct TDatosTNE {
  rtl::TDateTime FechaEmision;
  rtl::TDateTime FechaVencimiento;
  std::string PeriodicidadPago;         // 1
  std::string ModalidadPago;            // 1
  std::string PeriodicidadReinversion;  // 1
  std::string ModalidadReinversion;     // 1
  long double TasaFacial = 0;
  long double Premio = 0;
  std::string CodigoDeEmisor;  // 3
};

struct TParValorizacion {
  std::string Rueda;         // 4
  common::TEspecie Especie;  // 15
  long double Cantidad = 0;
  long double PrecioOTasa = 0;
  std::string EnteLiq;  // 1
  rtl::TDateTime Fecha;
  int32_t PlazoVuelta = 0;
  int32_t VigenciaTasa = 0;
  int32_t IndCorreccion = 0;
  rtl::TDateTime FechaFija;
  long double BaseAnual2 = 0;
  std::string TipoDias2;  // 1
  TDatosTNE DatosTNE;
  long double CantGarantia = 0;
  long double ValorIndice = 0;
  int32_t DiasAyer = 0;
  int32_t Opciones = 0;
};

struct TDatosControlLimites {
  std::string Destinatario;  // 2
  char Accion = ' ';
  char Destino = ' ';
  char BidOffer = ' ';
};

// Code 9961.
class TMensValorizarSI : public TCopiaSI<TMensValorizarSI, TMensajeVortenSI> {
 public:
  TMensValorizarSI();

  TParValorizacion Datos;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// Code 9962.
class TMensValorizarControlarLimitesSI : public TCopiaSI<TMensValorizarControlarLimitesSI, TMensajeVortenSI> {
 public:
  TMensValorizarControlarLimitesSI();

  TParValorizacion DatosValorizacion;
  TDatosControlLimites DatosControl;

 protected:
  void Campos(TCamposSI& Campos) override;
};

// The fields of both valuation bodies, in order.
void CamposParValorizacion(TCamposSI& Campos, TParValorizacion& Datos);

// ---- Trading ----------------------------------------------------------------------

// The base of list and operation messages: the caller sets the header date
// and time (they are not stamped when built).
class TMensajeListaSI : public TMensajeVortenSI {
 public:
  TMensajeListaSI();

  common::TEspecie Especie;
  int32_t PlazoVuelta = 0;
  common::TCodigoAgente AgenDest;
  common::TCodigoOperador OperDest;
  char MercDest = ' ';
  rtl::TDateTime HoraVto;

 protected:
  TMensajeListaSI(const TMensajeListaSI&) = default;
};

// Owns the additional information of an operation. A copy of the message
// carries none: its kinds live outside this system and cannot be copied.
class TInfoAdicionalPropia {
 public:
  TInfoAdicionalPropia() = default;
  TInfoAdicionalPropia(const TInfoAdicionalPropia&) {}
  TInfoAdicionalPropia& operator=(const TInfoAdicionalPropia&) = delete;
  std::unique_ptr<TInfoAdicional> Info;
};

class TMensOperacionSI : public TMensajeListaSI {
 public:
  TMensOperacionSI() = default;

  TInfoAdicional* InfoAdicional() const { return FInfoAdicional.Info.get(); }
  // The message owns Info from here on (nullptr: none).
  void SetInfoAdicional(std::unique_ptr<TInfoAdicional> Info) { FInfoAdicional.Info = std::move(Info); }

  long double Cantidad = 0;
  long double Precio = 0;
  char TipoOpOr = ' ';
  char TipoOpDe = ' ';
  char EnteLiq = ' ';
  char TipoLiq = ' ';
  std::string Rueda;            // 4
  std::string ComitenteOrigen;  // 18
  std::string ComitenteContra;  // 18
  int64_t IdAdicionalContra = 0;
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
  char OrdenTipo = ' ';
  long double OrdenNro = 0;
  std::string Texto;  // 100
  char TipoTrading = ' ';

 protected:
  TMensOperacionSI(const TMensOperacionSI&) = default;

 private:
  TInfoAdicionalPropia FInfoAdicional;
};

// Issue data of a traded security.
struct TDatosTNETrading {
  rtl::TDateTime FechaEmision;
  rtl::TDateTime FechaVencimiento;
  char PeriodicidadPago = ' ';
  common::TModalidadTitulo ModalidadPago = common::tmtIndefinido;
  char PeriodicidadReinversion = ' ';
  common::TModalidadTitulo ModalidadReinversion = common::tmtIndefinido;
  long double TasaFacial = 0;
  long double Premio = 0;
  std::string CodigoDeEmisor;  // 3
};

// A trade registration; the caller sets the code: 311 (sell) or 411 (buy)
// for a trade of today, 313 or 413 for one concluded before today.
class TMensAltaTradingSI : public TCopiaSI<TMensAltaTradingSI, TMensOperacionSI> {
 public:
  // A trade of a previous day: 313, 413 and the codes of EsOperacionDeAyer.
  bool EsDeAyer() const;

  TDatosTNETrading DatosTNE;
  std::string CuentaCliente;   // 11
  std::string NomContraInt;    // 11
  std::string NomCustodioInt;  // 11
  rtl::TDateTime HoraConcertacion;
  long double ValorIndice = 0;
  common::TEspecie EspecieGarantia;  // 15
  long double CantidadGarantia = 0;
  long double PrecioGarantia = 0;
  long double TasaEquiGarantia = 0;
  long double PorcentajeGarantia = 0;
  long double ValorizacionGarantia = 0;
  long double ValorizacionFutura = 0;
  long double ValorizacionDolarFutura = 0;
  bool ModificoValorizacionGarantia = false;
  bool ModificoValorizacionSpot = false;
  bool ModificoValorizacionFutura = false;
  bool ModificoCantidad = false;
  std::string CodDemora;  // 2
  std::string MotDemora;  // 78
  // Read: the message carried the coverage fields.
  bool TrajoPorcAfect = false;

 protected:
  void LLenarMensaje() override;
  void Campos(TCamposSI& Campos) override;

 private:
  void CamposCartera(TCamposSI& Campos);
  void CamposOperacion(TCamposSI& Campos);
};

}  // namespace brevik
