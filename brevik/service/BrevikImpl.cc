/*
 * Implements the web-service operations of TBrevik. They check the caller's session, load the
 * configuration once per object, build a platform message and send it through the communications
 * link. They then wait for the answer the core files under the message's date-sequence key and
 * copy it into the output structures. The order, limit, valuation and trading operations share the
 * Operacion template, which takes a builder lambda and a mapper lambda. Login, Logout, StillAlive
 * and the two novelty operations talk to the core directly. Every operation returns a TWSResponse
 * code and text.
 */
#include "brevik/service/BrevikImpl.h"

#include <functional>

#include "brevik/messages/VortenMensajesWS.h"
#include "brevik/service/BrevikConfig.h"
#include "brevik/service/Evento.h"
#include "brevik/service/SoapCodec.h"
#include "brevik/service/dtmdlComunicaciones.h"
#include "brevik/service/dtmdlCore.h"
#include "common/AppTools.h"
#include "common/StrTools.h"
#include "common/SysTools.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// Returned when there is no core or the core has no novelty list for the session.
const char* kTextoNovedades = "Se produjo un error al obtener las novedades";
// Used by TradingConsultarEstado when the answer is positive but carries no status item.
const char* kTexto315 =
    "Verifique si el codigo 315 esta habilitado en el Servidor de Comunicaciones para enviar a los Sistemas "
    "Internos";

// Passes ' ' to common::StrToChar as the fallback character.
char Car(const std::string& S) {
  return common::StrToChar(S, ' ');
}
std::string Str(char C) {
  return std::string(1, C);
}
// Truncates to at most N characters; a shorter string comes back unchanged.
std::string Corte(const std::string& S, std::size_t N) {
  return S.substr(0, N);
}
std::string TrueFalse(bool B) {
  return B ? "True" : "False";
}

// Thrown from inside a builder lambda, so it comes after the session check and before anything is
// sent. Operacion has no handler, so it leaves Operacion without the "Salio de" debug line, e.g.
// "Falta el parámetro Orden".
template <class T>
const T& Requerido(const T* P, const char* Nombre) {
  if (!P) throw ESoapFault("Client", std::string("Falta el par\xe1metro ") + Nombre);
  return *P;
}

// An object already present is reused, not replaced, so any field the mapper does not set keeps
// its earlier value.
template <class T>
T& Crear(std::unique_ptr<T>& P) {
  if (!P) P = std::make_unique<T>();
  return *P;
}

// The closing layout of an answer, read again as the class T.
template <class T>
std::unique_ptr<T> LayoutComo(TObjDatosRta& Rta) {
  // Parses the last message's text again as class T. The answer must hold at least one message.
  return TMensajeBasico::Reconstruir<T>(Rta.FMessages.back()->Mensaje());
}

// The items of an answer (every message but the closing layout) of class T.
template <class T>
std::vector<T*> Items(TObjDatosRta& Rta) {
  std::vector<T*> r;
  // The condition i + 1 < size skips the last message and never underflows: with no messages the
  // loop does not run, and with three it visits indexes 0 and 1. Messages of other classes are
  // skipped.
  for (std::size_t i = 0; i + 1 < Rta.FMessages.size(); ++i)
    if (auto* m = dynamic_cast<T*>(Rta.FMessages[i].get())) r.push_back(m);
  return r;
}

// Puts the full session id into the "%s" of result text 3.
std::string SessionInvalida(const std::string& Sesion) {
  return rtl::Format(GetErrMsg(3), Sesion);
}

// The skeleton of the operations that send one message: session check,
// settings, the message built by Armar, send and wait, and Mapear on an
// accepted answer (or on any answer when Siempre). The response is code 3
// for an unknown session; 1 with the platform's text for a rejection.
// AlEnviar runs once the message has left, whatever the answer.
template <class Armar, class Mapear>
TWSResponse Operacion(TBrevik& B, const char* Nombre, const std::string& Sesion, Armar&& ArmarMsg,
                      Mapear&& MapearRta, bool Siempre, const std::function<void()>& AlEnviar = {}) {
  // The check comes first so the line is not built while debug output is off.
  if (DepuracionActiva()) Debug(std::string("Entro a ") + Nombre + " Sesion:" + SesionVisible(Sesion));
  TWSResponse r;
  // Reset true also restarts the session's time-out when a core exists.
  if (!TBrevik::SessionExist(Sesion, true)) {
    r = TBrevik::GetWSResponse(RtaSesionInvalida, SessionInvalida(Sesion));
  } else {
    // Must run before the builder, since DatosHeader takes the MAO from the configuration it
    // loads.
    B.CheckConfiguration();
    std::unique_ptr<TMensajeVORTEN> msg = ArmarMsg();
    std::unique_ptr<TObjDatosRta> rta;
    bool enviado = false;
    // enviado is true only if the link accepted the message, and rta is filled only if an answer
    // arrived in time.
    r = B.EnviarYEsperarRta(Sesion, *msg, rta, &enviado);
    // Runs only when the message left. Callers use it to clear an output list, so a send failure
    // leaves the caller's list as it was.
    if (enviado && AlEnviar) AlEnviar();
    if (r.Code == RtaOk && rta) {
      // A rejection turns the code into RtaError with the platform's text. With Siempre the mapper
      // still fills the outputs from the rejected answer.
      if (!rta->FAccepted) r = TBrevik::GetWSResponse(RtaError, rta->FText);
      if (rta->FAccepted || Siempre) MapearRta(*rta);
    }
  }
  // A response whose code was never assigned becomes the generic error naming this operation.
  if (r.Code == RtaNoAsignada) r = TBrevik::GetWSResponseErrCmd(Nombre);
  if (DepuracionActiva()) Debug(std::string("Salio de ") + Nombre + " Sesion:" + SesionVisible(Sesion));
  return r;
}

}  // namespace

// ---- Helpers --------------------------------------------------------------------

TWSResponse TBrevik::GetWSResponse(int32_t Code, const std::string& Text) {
  TWSResponse r;
  r.Code = Code;
  r.RespMessage = Text;
  return r;
}

// For example, with "OrdenUsarNovedades" the text reads "Se ha producido un error al ejecutar el
// comando OrdenUsarNovedades".
TWSResponse TBrevik::GetWSResponseErrCmd(const std::string& Operacion) {
  return GetWSResponse(RtaError,
                       rtl::Format("Se ha producido un error al ejecutar el comando %s", Operacion));
}

// The "SE" lines are debug markers. The reset is skipped without a core, but the result still
// comes from brevik::SessionExist.
bool TBrevik::SessionExist(const std::string& Sesion, bool Reset) {
  Debug("SE 1");
  bool r = brevik::SessionExist(Sesion);
  if (DepuracionActiva()) Debug("SE 2 - Result:" + TrueFalse(r));
  if (r && Reset) {
    Debug("SE 3");
    if (TdtmdlCore* core = dtmdlCore()) core->ResetSessionTimeOutOf(Sesion);
  }
  return r;
}

void TBrevik::CheckConfiguration() {
  // The settings are read once for each TBrevik object. Later edits to Brevik.ini do not reach an
  // object that has already loaded them.
  if (FConfLoaded) return;
  const TConfigGeneral c = ConfiguracionGeneral();
  FDatosConfiguracion.MAO = common::StrToMAO(c.MAO);
  // Only the first character of ModuloApp is kept; the default " " gives ' '.
  FDatosConfiguracion.ModuloApp = Car(c.ModuloApp);
  // Converts seconds to milliseconds, e.g. the default of 20 becomes 20000.
  FDatosConfiguracion.ResponseTimeOut = static_cast<int64_t>(c.ResponseTimeOut) * 1000;
  FDatosConfiguracion.MaxActiveSessions = c.MaxActiveSessions;
  if (DepuracionActiva())
    Debug("MAO:" + common::MAOToStr(FDatosConfiguracion.MAO) +
          " -ModuloApp:" + Str(FDatosConfiguracion.ModuloApp) +
          " - MaxActiveSessions:" + rtl::IntToStr(FDatosConfiguracion.MaxActiveSessions));
  FConfLoaded = true;
}

// Date and hour share one timestamp, and the sequence comes from SecuenciaProxMsg. Builders call
// this before ArmarMensaje so that the text they build carries this header.
void TBrevik::DatosHeader(TMensajeVORTEN& Msg) {
  Msg.SetMAO(FDatosConfiguracion.MAO);
  rtl::TDateTime ahora = common::GetAppDateTime();
  Msg.Fecha = ahora;
  Msg.Hora = ahora;
  Msg.Secuencia = SecuenciaProxMsg();
}

TWSResponse TBrevik::EnviarYEsperarRta(const std::string& Sesion, TMensajeVORTEN& Msg,
                                       std::unique_ptr<TObjDatosRta>& Rta, bool* Sent) {
  // The header's date-sequence is the key under which the core files the answer, so DatosHeader
  // must already have run.
  std::string key = Msg.FechaSecuencia();
  // Built first, because both the early expiry and a missing answer return it.
  const TWSResponse vencida = GetWSResponse(RtaError, "Timeout - No llego respuesta para " + key);
  long long espera = FDatosConfiguracion.ResponseTimeOut;
  if (espera > 0) {
    // The wait is counted from FLlegada, not from now. With 20000 ms and a request that arrived 5
    // s ago, the wait is 15000 ms. If it arrived 21 s ago the result is -1000, and the call
    // returns without sending.
    espera = std::chrono::duration_cast<std::chrono::milliseconds>(
                 FLlegada + std::chrono::milliseconds(espera) - std::chrono::steady_clock::now())
                 .count();
    if (espera <= 0) {
      // Its time ran out while it waited for a worker.
      if (Sent) *Sent = false;
      Debug(vencida.RespMessage);
      return vencida;
    }
  }
  TEvento evento;
  TdtmdlComunicaciones* link = dtmdlComunicaciones();
  // With no link the result is EnvioSinConexion, and no message is sent.
  int res = link ? link->EnviarMensaje(Sesion, Msg, &evento) : EnvioSinConexion;
  if (Sent) *Sent = res == EnvioOk;
  if (res != EnvioOk) {
    // The text of a login holds its password: never give it back in clear.
    return GetWSResponse(res, rtl::Format("No se ha podido enviar el mensaje %s Err: %s",
                                          OcultarClaves(Msg.Mensaje()), GetErrMsg(res)));
  }
  if (DepuracionActiva()) Debug("Espera por respuesta de " + key);
  // link is not null here, because only a real send can return EnvioOk.
  link->EsperarRespuesta(evento, espera);
  TdtmdlCore* core = dtmdlCore();
  if (core) Rta = core->GetResponseOf(key, Sesion);
  // An answer missing from the core after the wait counts as a time-out.
  TWSResponse r = Rta ? GetWSResponse(RtaOk, "Llego Respuesta") : vencida;
  Debug(r.RespMessage);
  return r;
}

// ---- Session operations -------------------------------------------------------------

TWSResponse TBrevik::Login(const std::string& Clave) {
  Debug("Entro a Login");
  // Login creates the core and the connection if needed. It then reserves a session id and sends
  // the login under that id.
  TdtmdlCore& core = CheckAndCreateCore();
  TWSResponse r;
  if (!CheckAndCreateConnection()) {
    r = GetWSResponse(RtaSinConexion, GetErrMsg(2));
  } else {
    CheckConfiguration();
    // The limit check and the new session are one step of the core.
    std::string id = core.AddSession(FDatosConfiguracion.MaxActiveSessions);
    if (id.empty()) {
      r = GetWSResponse(RtaLimiteSesiones,
                        rtl::Format(GetErrMsg(4), rtl::IntToStr(FDatosConfiguracion.MaxActiveSessions)));
    } else {
      TLogin login;
      // Set before DatosHeader and ArmarMensaje so that the built text follows it.
      login.NoEncriptarYASCII = true;
      DatosHeader(login);
      // The password is cut to 20 characters. OcultarClaves masks a 20-character field, so the
      // password never shows in a log line or reply.
      login.Password = Corte(Clave, 20);
      login.Modulo = FDatosConfiguracion.ModuloApp;
      login.Version.clear();
      login.Audio = false;
      login.Video = false;
      login.ArmarMensaje();
      std::unique_ptr<TObjDatosRta> rta;
      r = EnviarYEsperarRta(id, login, rta);
      // On acceptance the response text is the new session id.
      if (r.Code == RtaOk)
        r = rta->FAccepted ? GetWSResponse(RtaOk, id) : GetWSResponse(RtaError, rta->FText);
      // Any failure, the time-out included, drops the reserved session so it no longer counts
      // against the limit.
      if (r.Code != RtaOk) core.DropAndCheckSessions(id);
    }
  }
  Debug("Salio de Login");
  return r;
}

// Only drops the session in the core; no message goes to the platform. An unknown id returns
// RtaError naming it.
TWSResponse TBrevik::Logout(const std::string& Sesion) {
  TdtmdlCore& core = CheckAndCreateCore();
  CheckConfiguration();
  if (DepuracionActiva()) Debug("Entro a Logout Sesion:" + SesionVisible(Sesion));
  TWSResponse r = core.DropAndCheckSessions(Sesion)
                      ? GetWSResponse(RtaOk, "")
                      : GetWSResponse(RtaError, rtl::Format("No se encontro la sesi\xf3n %s", Sesion));
  if (DepuracionActiva()) Debug("Salio de Logout Sesion:" + SesionVisible(Sesion));
  return r;
}

// Only checks the session and restarts its time-out.
TWSResponse TBrevik::StillAlive(const std::string& Sesion) {
  return SessionExist(Sesion, true) ? GetWSResponse(RtaOk, "")
                                    : GetWSResponse(RtaSesionInvalida, SessionInvalida(Sesion));
}

TWSResponse TBrevik::OrdenNovedades(const std::string& Sesion, TDatosNovedadesOrdenes& Novedades) {
  if (!SessionExist(Sesion, true)) return GetWSResponse(RtaSesionInvalida, SessionInvalida(Sesion));
  CheckConfiguration();
  // Cleared after the session check, so an invalid session leaves the caller's list untouched. A
  // core error leaves it empty.
  Novedades.clear();
  TdtmdlCore* core = dtmdlCore();
  std::optional<TNovedadesOrdenes> lista;
  if (core) lista = core->GetNovedadesOrdenOf(Sesion);
  if (!lista) return GetWSResponse(RtaError, kTextoNovedades);
  for (const auto& item : *lista) {
    TDatosNovedadesOrden& n = Novedades.emplace_back();
    n.OrdenTipo = Str(item.FOrdenTipo);
    n.OrdenNro = item.FOrdenNro;
    n.Eventos = item.FEventos;
  }
  return GetWSResponse(RtaOk, "");
}

TWSResponse TBrevik::OrdenUsarNovedades(const std::string& Sesion, int32_t Vigencia) {
  if (!SessionExist(Sesion, true)) return GetWSResponse(RtaSesionInvalida, SessionInvalida(Sesion));
  TdtmdlCore* core = dtmdlCore();
  // Fails with the generic error when there is no core or the core refuses the interval.
  if (core && core->SetNovedadesOrdenInterval(Sesion, Vigencia)) return GetWSResponse(RtaOk, "");
  return GetWSResponseErrCmd("OrdenUsarNovedades");
}

// ---- Orders ---------------------------------------------------------------------------

TWSResponse TBrevik::OrdenConsultarOrdenes(const std::string& Sesion, const std::string& Rueda,
                                           const std::string& Especie, char TipoOperacion, char TipoOrden,
                                           TArrayOfIdOrden& Ordenes) {
  // The list is cleared once the request has left and then refilled from the answer's items. A
  // rejected answer leaves it empty, since Siempre is false.
  TWSResponse r = Operacion(
      *this, "OrdenConsultarOrdenes", Sesion,
      [&] {
        auto m = std::make_unique<TMensConsultaOrdenesIngresadasIntExtSI>();
        DatosHeader(*m);
        m->Rueda = Corte(Rueda, 4);
        m->Especie = Corte(Especie, 15);
        // The parameter TipoOperacion fills the message's TipoOrden field, and TipoOrden fills
        // OrdenTipo.
        m->TipoOrden = TipoOperacion;
        m->OrdenTipo = TipoOrden;
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) {
        for (auto* item : Items<TMensNovedadOrdenIntExtSI>(rta)) {
          TIdOrden& id = Ordenes.emplace_back();
          id.Tipo = Str(item->OrdenTipo);
          id.Numero = item->NroOrden;
        }
      },
      false, [&] { Ordenes.clear(); });
  return r;
}

TWSResponse TBrevik::OrdenNueva(const std::string& Sesion, const TDatosOrdenNueva* Orden,
                                std::unique_ptr<TIdOrden>& IdOrden) {
  // Set by the builder so the mapper can report the order type that was sent.
  char ordenTipo = ' ';
  return Operacion(
      *this, "OrdenNueva", Sesion,
      [&] {
        const TDatosOrdenNueva& o = Requerido(Orden, "Orden");
        auto m = std::make_unique<TMensRegistracionOrdenAltaSI>();
        // AppOrigen is set before the header and text are built.
        m->AppOrigen = aoSistemaInterno;
        DatosHeader(*m);
        m->Registro = 601;
        m->Comitente = o.Comitente;
        m->CantidadOrden = o.CantidadOrden;
        m->EstadoOrden = Car(o.EstadoOrden);
        m->Observaciones = o.Observaciones;
        m->CompraVenta = Car(o.CompraVenta);
        m->Especie = Corte(o.Especie, 15);
        m->PlazoVuelta = o.PlazoVuelta;
        m->FechaOrden = common::VORTENToDate(o.FechaOrden);
        m->HoraOrden = common::VORTENToTime(o.HoraOrden);
        m->CodigoRueda = Corte(o.CodigoRueda, 4);
        m->CantidadMinima = o.CantidadMinima;
        m->TipoLote = Car(o.TipoLote);
        m->Enteliq = Car(o.Enteliq);
        m->TipoLiq = Car(o.TipoLiq);
        m->TipoOpOrigen = Car(o.TipoOpOrigen);
        m->PermisoCambio = Car(o.PermisoCambio);
        m->OrdenTipo = ordenTipo = Car(o.OrdenTipo);
        m->OperadorVORTEN = Corte(o.OperadorVORTEN, 2);
        m->GrupoEconomico = Corte(o.GrupoEconomico, 18);
        m->DuenioCAP = Car(o.DuenioCAP);
        m->ValorCAP = o.ValorCAP;
        m->PrecioMinimo = o.PrecioMinimo;
        m->PrecioMaximo = o.PrecioMaximo;
        m->DiasValidez = o.DiasValidez;
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) {
        TIdOrden& id = Crear(IdOrden);
        id.Tipo = Str(ordenTipo);
        // The new number comes from the closing layout's date, time and sequence.
        common::TSecuenciaXAR reg = common::ObtenerRegistroSecuenciaXAR(
            static_cast<TMensajeVORTEN&>(*rta.FMessages.back()).FechaHoraSecuencia());
        rtl::TDateTime cuando(reg.Fecha.Value + reg.Hora.Value);
        // "yymmddhh" gives 8 digits and "%.5d" gives 5, so the number has 13 digits, e.g. sequence
        // 77 ends it in "00077".
        std::string numero = rtl::FormatDateTime("yymmddhh", cuando) + rtl::Format("%.5d", reg.Secuencia);
        id.Numero = rtl::StrToFloat(numero);
      },
      false);
}

namespace {

// The messages of an order identified by type and number.
template <class T>
std::unique_ptr<T> MensajeOrden(int Codigo, const std::string& OrdenTipo, long double OrdenNro) {
  auto m = std::make_unique<T>();
  // Codigo 0 leaves the class's own Registro in place.
  if (Codigo) m->Registro = Codigo;
  m->OrdenTipo = Car(OrdenTipo);
  m->OrdenNro = OrdenNro;
  return m;
}

// A request about one order that carries nothing more, built.
template <class T>
std::function<std::unique_ptr<TMensajeVORTEN>()> PedidoOrden(TBrevik& B, int Codigo,
                                                             const std::string& OrdenTipo,
                                                             long double OrdenNro) {
  // OrdenTipo and B are captured by reference. The lambda must run while the caller's arguments
  // still live, as it does inside Operacion.
  return [&B, Codigo, &OrdenTipo, OrdenNro] {
    auto m = MensajeOrden<T>(Codigo, OrdenTipo, OrdenNro);
    B.DatosHeader(*m);
    m->ArmarMensaje();
    return std::unique_ptr<TMensajeVORTEN>(std::move(m));
  };
}

// The first order of an answer to 7710, or nullptr.
const TMensNovedadOrdenIntExtSI* PrimeraOrden(TObjDatosRta& Rta) {
  // Only the first order is used; any others in the answer are ignored.
  auto items = Items<TMensNovedadOrdenIntExtSI>(Rta);
  return items.empty() ? nullptr : items.front();
}

// For operations whose answer carries nothing but acceptance or rejection.
void Nada(TObjDatosRta&) {}

}  // namespace

TWSResponse TBrevik::OrdenEliminar(const std::string& Sesion, const std::string& OrdenTipo,
                                   long double OrdenNro) {
  return Operacion(*this, "OrdenEliminar", Sesion,
                   PedidoOrden<TMensRegistracionOrdenBajaSI>(*this, 602, OrdenTipo, OrdenNro), Nada, false);
}

TWSResponse TBrevik::OrdenModificar(const std::string& Sesion, const TDatosOrdenModificacion* Orden) {
  return Operacion(
      *this, "OrdenModificar", Sesion,
      [&] {
        const TDatosOrdenModificacion& o = Requerido(Orden, "Orden");
        // The header is added after MensajeOrden and before ArmarMensaje, so the built text
        // includes it.
        auto m = MensajeOrden<TMensRegistracionOrdenModificacionSI>(603, o.OrdenTipo, o.OrdenNro);
        DatosHeader(*m);
        m->Cantidad = o.Cantidad;
        m->GrupoEconomico = Corte(o.GrupoEconomico, 18);
        m->DuenioCAP = Car(o.DuenioCAP);
        m->ValorCAP = o.ValorCAP;
        m->PrecioMinimo = o.PrecioMinimo;
        m->PrecioMaximo = o.PrecioMaximo;
        m->ArmarMensaje();
        return m;
      },
      Nada, false);
}

TWSResponse TBrevik::OrdenActualizarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                               long double OrdenNro, long double CantAsignada,
                                               long double CantEjecutada) {
  return Operacion(
      *this, "OrdenActualizarConsumidos", Sesion,
      [&] {
        auto m = MensajeOrden<TMensRegistracionOrdenActualizacionConsumidoManualSI>(605, OrdenTipo, OrdenNro);
        DatosHeader(*m);
        // CantAsignada fills the consumed total and CantEjecutada the executed total.
        m->ConsumidoAcumulado = CantAsignada;
        m->EjecutadoAcumulado = CantEjecutada;
        m->ArmarMensaje();
        return m;
      },
      Nada, false);
}

TWSResponse TBrevik::OrdenAsignar(const std::string& Sesion, const std::string& OrdenTipo,
                                  long double OrdenNro, const std::string& Operador) {
  return Operacion(
      *this, "OrdenAsignar", Sesion,
      [&] {
        auto m = MensajeOrden<TMensRegistracionOrdenAsignacionOperadorSI>(606, OrdenTipo, OrdenNro);
        DatosHeader(*m);
        m->OperadorAsignado = Corte(Operador, 2);
        m->ArmarMensaje();
        return m;
      },
      Nada, false);
}

TWSResponse TBrevik::OrdenConsultarDatos(const std::string& Sesion, const std::string& OrdenTipo,
                                         long double OrdenNro, std::unique_ptr<TDatosConsultaOrden>& Orden) {
  // Uses the query class's own Registro (code 0). An answer with no order leaves Orden as it was,
  // which may be null.
  return Operacion(
      *this, "OrdenConsultarDatos", Sesion,
      PedidoOrden<TMensConsultaOrdenIngresadaIntExtSI>(*this, 0, OrdenTipo, OrdenNro),
      [&](TObjDatosRta& rta) {
        const TMensNovedadOrdenIntExtSI* p = PrimeraOrden(rta);
        if (!p) return;
        const TMensNovedadOrdenIntExtSI& i = *p;
        TDatosConsultaOrden& o = Crear(Orden);
        o.Destinatario = common::MAOToStr(i.Destinatario);
        o.OrdenTipo = Str(i.OrdenTipo);
        o.NroOrden = i.NroOrden;
        o.Rueda = i.Rueda;
        o.Especie = i.Especie;
        o.Tipo = Str(i.Tipo);
        o.Divulgacion = i.Divulgacion;
        o.Vigencia = i.Vigencia;
        o.EnteLiquidador = Str(i.EnteLiquidador);
        o.TipoLiquidacion = Str(i.TipoLiquidacion);
        o.Cantidad = i.Cantidad;
        o.CantidadMin = i.CantidadMin;
        o.TipoOpOrigen = Str(i.TipoOpOrigen);
        o.ClaseOferta = Str(i.ClaseOferta);
        o.Cliente = i.Cliente;
        o.TipoOpDestino = Str(i.TipoOpDestino);
        o.ClienteDestino = i.ClienteDestino;
        o.PlazoVuelta = i.PlazoVuelta;
        o.EstadoOrden = Str(i.EstadoOrden);
        o.Texto = i.Texto;
        o.PrecioXCta = i.PrecioXCta;
        o.GrupoEconomico = i.GrupoEconomico;
        o.ValorCAP = i.ValorCAP;
        // DuenioCAP arrives as a value, not a character, and is turned into its character first.
        o.DuenioCAP = Str(common::DuenioCAPToChar(i.DuenioCAP));
        o.PrecioMinimo = i.PrecioMinimo;
        o.PrecioMaximo = i.PrecioMaximo;
        o.DiasValidez = i.DiasValidez;
        o.ConsumidoAcumulado = i.ConsumidoAcumulado;
        o.EjecutadoAcumulado = i.EjecutadoAcumulado;
      },
      false);
}

TWSResponse TBrevik::OrdenConsultarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                              long double OrdenNro,
                                              std::unique_ptr<TDatosConsumidosOrden>& Consumidos) {
  // Sends the same request as OrdenConsultarDatos but keeps only the two accumulated totals.
  return Operacion(
      *this, "OrdenConsultarConsumidos", Sesion,
      PedidoOrden<TMensConsultaOrdenIngresadaIntExtSI>(*this, 0, OrdenTipo, OrdenNro),
      [&](TObjDatosRta& rta) {
        const TMensNovedadOrdenIntExtSI* p = PrimeraOrden(rta);
        if (!p) return;
        const TMensNovedadOrdenIntExtSI& i = *p;
        TDatosConsumidosOrden& c = Crear(Consumidos);
        c.OrdenTipo = Str(i.OrdenTipo);
        c.NroOrden = i.NroOrden;
        c.ConsumidoAcumulado = i.ConsumidoAcumulado;
        c.EjecutadoAcumulado = i.EjecutadoAcumulado;
      },
      false);
}

TWSResponse TBrevik::OrdenConsultarMovimientos(const std::string& Sesion, const std::string& OrdenTipo,
                                               long double OrdenNro, TDatosMovimientosOrden& Movimientos) {
  return Operacion(
      *this, "OrdenConsultarMovimientos", Sesion,
      PedidoOrden<TMensConsultaRegistrosOrdenIngresadaSI>(*this, 0, OrdenTipo, OrdenNro),
      [&](TObjDatosRta& rta) {
        // Produces one entry for each recovered record, in answer order. The list was cleared when
        // the request left.
        for (auto* i : Items<TMensRegistracionOrdenRtaRecuperoSI>(rta)) {
          TDatosMovimientoOrden& d = Movimientos.emplace_back();
          d.SecuenciaOrden = common::SecuenciaXAR(i->SecuenciaOrden);
          d.OrdenTipo = Str(i->OrdenTipo);
          d.OrdenNro = i->OrdenNro;
          d.Estado = Str(i->Estado);
          d.Accion = Str(i->Accion);
          d.OpVorten = i->OpVorten;
          d.Cantidad = i->Cantidad;
          d.ConsumidoAcumulado = i->ConsumidoAcumulado;
          d.EjecutadoAcumulado = i->EjecutadoAcumulado;
          d.Motivo = Str(i->Motivo);
          d.DatoAdicional = i->DatoAdicional;
          d.PrecioMinimo = i->PrecioMinimo;
          d.PrecioMaximo = i->PrecioMaximo;
          d.DiasValidez = i->DiasValidez;
        }
      },
      false, [&] { Movimientos.clear(); });
}

// ---- Limits and valuation ---------------------------------------------------------------

void TBrevik::ParamsValorizacionToMensaje(const TDatosValorizacionIn& D, TParValorizacion& P) {
  // Text fields are cut to their fixed widths (4, 15, 1 or 3 characters), and dates are converted
  // from the service's text format.
  P.Rueda = Corte(D.Rueda, 4);
  P.Especie = Corte(D.Especie, 15);
  P.Cantidad = D.Cantidad;
  P.PrecioOTasa = D.PrecioOTasa;
  P.EnteLiq = Corte(D.EnteLiq, 1);
  P.Fecha = common::VORTENToDate(D.Fecha);
  P.PlazoVuelta = D.PlazoVuelta;
  P.VigenciaTasa = D.VigenciaTasa;
  P.IndCorreccion = D.IndCorreccion;
  P.FechaFija = common::VORTENToDate(D.FechaFija);
  P.BaseAnual2 = D.BaseAnual2;
  P.TipoDias2 = Corte(D.TipoDias2, 1);
  P.DatosTNE.FechaEmision = common::VORTENToDate(D.DatosTNE.FechaEmision);
  P.DatosTNE.FechaVencimiento = common::VORTENToDate(D.DatosTNE.FechaVencimiento);
  P.DatosTNE.PeriodicidadPago = Corte(D.DatosTNE.PeriodicidadPago, 1);
  P.DatosTNE.ModalidadPago = Corte(D.DatosTNE.ModalidadPago, 1);
  P.DatosTNE.PeriodicidadReinversion = Corte(D.DatosTNE.PeriodicidadReinversion, 1);
  P.DatosTNE.ModalidadReinversion = Corte(D.DatosTNE.ModalidadReinversion, 1);
  P.DatosTNE.TasaFacial = D.DatosTNE.TasaFacial;
  P.DatosTNE.Premio = D.DatosTNE.Premio;
  P.DatosTNE.CodigoDeEmisor = Corte(D.DatosTNE.CodigoDeEmisor, 3);
  P.CantGarantia = D.CantGarantia;
  P.ValorIndice = D.ValorIndice;
  P.DiasAyer = D.DiasAyer;
  P.Opciones = D.Opciones;
}

void TBrevik::DatosValorizacionToRespuesta(const TDatosValorizacion& D, TDatosValorizacionOut& R) {
  // This first line shows R before the copy; the second shows the result.
  if (DepuracionActiva()) Debug(RtaValorizacionToStr(R));
  R.Residual = D.Residual;
  R.FechaLiq = common::DateToVORTEN(true, D.FechaLiq);
  R.FechaVto = common::DateToVORTEN(true, D.FechaVto);
  R.Interes = D.Interes;
  R.Plazo = D.Plazo;
  R.PlazoCalculado = D.PlazoCalculado;
  R.Dias = D.Dias;
  R.PlazoVuelta = D.PlazoVuelta;
  R.FechaLiqPlazoVuelta = common::DateToVORTEN(true, D.FechaLiqPlazoVuelta);
  R.Precio = D.Precio;
  R.Tasa = D.Tasa;
  R.Total = D.Total;
  R.TotalDolares = D.TotalDolares;
  R.TotalEmision = D.TotalEmision;
  R.PU = D.PU;
  R.DiasAlVtoTitulo = D.DiasAlVtoTitulo;
  R.TasaFacialTitulo = D.TasaFacialTitulo;
  // Keeps only the first letter of the yes/no text.
  R.HuboFlujosIntermedios = common::SINOStr(D.HuboFlujosIntermedios).substr(0, 1);
  R.TasaNeta = D.TasaNeta;
  if (DepuracionActiva()) Debug(RtaValorizacionToStr(R));
}

std::string TBrevik::RtaValorizacionToStr(const TDatosValorizacionOut& R) {
  std::string s;
  // Works on a copy, because the property accessor yields a writable void pointer.
  TDatosValorizacionOut copia = R;
  // Writes one "Nombre:valor" pair for each described property, joined by "-". Any type other than
  // integer or float is read as std::string, so such properties must be strings.
  for (const auto& p : TDatosValorizacionOut::Descripcion().Propiedades) {
    if (!s.empty()) s += "-";
    s += std::string(p.Nombre) + ":";
    void* c = p.Campo(&copia);
    switch (p.Tipo) {
      case TTipoSoap::Entero:
        s += rtl::IntToStr(*static_cast<int32_t*>(c));
        break;
      case TTipoSoap::Flotante:
        // The long double is narrowed to double before formatting.
        s += rtl::FloatToStr(static_cast<double>(*static_cast<long double*>(c)));
        break;
      default:
        s += *static_cast<std::string*>(c);
    }
  }
  return s;
}

void TBrevik::SetDatosTNE(const soap::TDatosTNE& D, TDatosTNETrading& T) {
  T.FechaEmision = common::VORTENToDate(D.FechaEmision);
  T.FechaVencimiento = common::VORTENToDate(D.FechaVencimiento);
  T.PeriodicidadPago = Car(D.PeriodicidadPago);
  // The two modality fields are converted to their enumerated kind; the other text fields keep
  // only their first character or, for the issuer code, 3.
  T.ModalidadPago = common::CharToModalidadTitulo(Car(D.ModalidadPago));
  T.PeriodicidadReinversion = Car(D.PeriodicidadReinversion);
  T.ModalidadReinversion = common::CharToModalidadTitulo(Car(D.ModalidadReinversion));
  T.TasaFacial = D.TasaFacial;
  T.Premio = D.Premio;
  T.CodigoDeEmisor = Corte(D.CodigoDeEmisor, 3);
}

namespace {

void LimitesARespuesta(TObjDatosRta& rta, std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) {
  // Runs with Siempre true, so RtaCtrl is created whenever an answer arrived, whether or not it
  // was accepted.
  auto l = LayoutComo<TMensLayoutCtlAplicLimitesSI>(rta);
  TDatosCtrlLimitesOut& o = Crear(RtaCtrl);
  o.Valor = l->RtaCtrlLimites.Valorizacion;
  o.DefinidoOfertas = l->RtaCtrlLimites.OfertasDefinido;
  o.ConsumidoOfertas = l->RtaCtrlLimites.OfertasConsumido;
  o.DefinidoOperaciones = l->RtaCtrlLimites.OperacionesDefinido;
  o.ConsumidoOperaciones = l->RtaCtrlLimites.OperacionesConsumido;
}

}  // namespace

TWSResponse TBrevik::ControlarAplicarLimites(const std::string& Sesion, const TDatosCtrlLimites* DatosCtrl,
                                             std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) {
  return Operacion(
      *this, "ControlarAplicarLimites", Sesion,
      [&] {
        const TDatosCtrlLimites& d = Requerido(DatosCtrl, "DatosCtrl");
        auto m = std::make_unique<TMensLimitesOperadorSI>();
        DatosHeader(*m);
        m->Destinatario = Corte(d.Destinatario, 2);
        m->Valor = d.Valor;
        m->Accion = Car(d.Accion);
        m->Destino = Car(d.Destino);
        m->BidOffer = Car(d.BidOffer);
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) { LimitesARespuesta(rta, RtaCtrl); }, true);
}

TWSResponse TBrevik::ValorizarOperacion(const std::string& Sesion,
                                        const TDatosValorizacionIn* DatosValorizacion,
                                        std::unique_ptr<TDatosValorizacionOut>& ValorizacionContado,
                                        std::unique_ptr<TDatosValorizacionOut>& ValorizacionFuturo) {
  // Switches the common debug messages on before anything else, even for an invalid session.
  // Nothing here switches them off again.
  common::SetDebugMessage(true);
  return Operacion(
      *this, "ValorizarOperacion", Sesion,
      [&] {
        const TDatosValorizacionIn& d = Requerido(DatosValorizacion, "DatosValorizacion");
        auto m = std::make_unique<TMensValorizarSI>();
        DatosHeader(*m);
        ParamsValorizacionToMensaje(d, m->Datos);
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) {
        // Both the spot and the future valuation come from the same closing layout.
        auto l = LayoutComo<TMensLayoutValorizacionSI>(rta);
        DatosValorizacionToRespuesta(l->Contado, Crear(ValorizacionContado));
        DatosValorizacionToRespuesta(l->Futuro, Crear(ValorizacionFuturo));
      },
      false);
}

TWSResponse TBrevik::ControlarAplicarLimitesOperacion(const std::string& Sesion,
                                                      const TDatosValorizacionIn* DatosValorizacion,
                                                      const TDatosCtrlLimites* DatosCtrl,
                                                      std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) {
  return Operacion(
      *this, "ControlarAplicarLimitesOperacion", Sesion,
      [&] {
        const TDatosValorizacionIn& v = Requerido(DatosValorizacion, "DatosValorizacion");
        const TDatosCtrlLimites& d = Requerido(DatosCtrl, "DatosCtrl");
        auto m = std::make_unique<TMensValorizarControlarLimitesSI>();
        DatosHeader(*m);
        ParamsValorizacionToMensaje(v, m->DatosValorizacion);
        m->DatosControl.Destinatario = Corte(d.Destinatario, 2);
        m->DatosControl.Accion = Car(d.Accion);
        m->DatosControl.Destino = Car(d.Destino);
        m->DatosControl.BidOffer = Car(d.BidOffer);
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) { LimitesARespuesta(rta, RtaCtrl); }, true);
}

// ---- Trading ----------------------------------------------------------------------------

TWSResponse TBrevik::TradingNuevo(const std::string& Sesion, const TDatosAltaTrading* DatosTrading,
                                  std::string& Id) {
  return Operacion(
      *this, "TradingNuevo", Sesion,
      [&] {
        const TDatosAltaTrading& d = Requerido(DatosTrading, "DatosTrading");
        auto m = std::make_unique<TMensAltaTradingSI>();
        DatosHeader(*m);
        // The trade is from an earlier day when a concertación date is given and it falls before
        // today's application date. An empty date counts as today.
        bool deAyer = !d.FechaConcertacion.empty() && rtl::DateOf(common::GetAppDateTime()).Value >
                                                          common::VORTENToDate(d.FechaConcertacion).Value;
        // Buy trades get 411 or, when earlier, 413; sell trades get 311 or 313. Any other
        // character keeps the class's Registro.
        switch (Car(d.CompraVenta)) {
          case 'C':
            m->Registro = deAyer ? 413 : 411;
            break;
          case 'V':
            m->Registro = deAyer ? 313 : 311;
            break;
          default:
            break;
        }
        m->Especie = Corte(d.Especie, 15);
        // The destination text is split into market, agent and operator.
        common::TMAO dest = common::StrToMAO(d.Destinatario);
        m->MercDest = dest.Mercado;
        m->AgenDest = dest.Agente;
        m->OperDest = dest.Operador;
        m->Cantidad = d.Cantidad;
        m->Precio = d.Precio;
        m->TipoOpOr = Car(d.TipoOpOr);
        m->TipoOpDe = Car(d.TipoOpDe);
        m->EnteLiq = Car(d.EnteLiq);
        m->TipoLiq = Car(d.TipoLiq);
        m->Rueda = Corte(d.Rueda, 4);
        m->Interes = d.Interes;
        m->PorcAfecSettle = d.PorcAfecSettle;
        m->PorcAfecPrice = d.PorcAfecPrice;
        m->PlazoCobertura = d.PlazoCobertura;
        m->ComitenteOrigen = d.ComitenteOrigen;
        m->ComitenteContra = d.ComitenteContra;
        m->Total = d.Total;
        m->TotalDolar = d.TotalDolar;
        m->IdAdicionalContra = d.IdAdicionalContra;
        m->IdAdicional2Contra = d.IdAdicional2Contra;
        m->PlazoVuelta = d.PlazoVuelta;
        m->VigenciaTasa = d.VigenciaTasa;
        m->IndCorreccion = d.IndCorreccion;
        m->PrecioIdaSelic = d.PrecioIdaSelic;
        SetDatosTNE(d.DatosTNE, m->DatosTNE);
        m->CuentaCliente = d.CuentaCliente;
        m->NomContraInt = d.NomContraInt;
        m->NomCustodioInt = d.NomCustodioInt;
        m->EspecieGarantia = Corte(d.EspecieGarantia, 15);
        m->CantidadGarantia = d.CantidadGarantia;
        m->PrecioGarantia = d.PrecioGarantia;
        m->TasaEquiGarantia = d.TasaEquiGarantia;
        m->PorcentajeGarantia = d.PorcentajeGarantia;
        m->ValorizacionGarantia = d.ValorizacionGarantia;
        m->ValorizacionFutura = d.ValorizacionFutura;
        m->ValorizacionDolarFutura = d.ValorizacionDolarFutura;
        m->ValorIndice = d.ValorIndice;
        m->Fecha = common::VORTENToDate(d.FechaConcertacion);
        m->HoraConcertacion = common::VORTENToTime(d.HoraConcertacion);
        m->OrdenTipo = Car(d.OrdenTipo);
        m->TipoTrading = Car(d.TipoTrading);
        m->OrdenNro = d.OrdenNro;
        m->Texto = Corte(d.Texto, 100);
        m->CodDemora = Corte(d.CodDemora, 2);
        m->MotDemora = Corte(d.MotDemora, 80);
        m->ModificoValorizacionGarantia = false;
        m->ModificoValorizacionSpot = false;
        m->ModificoValorizacionFutura = false;
        // Of the four flags, only the quantity is marked as modified.
        m->ModificoCantidad = true;
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) { Id = common::SecuenciaXAR(LayoutComo<TMensLayoutAltaTradingSI>(rta)->ID); },
      false);
}

TWSResponse TBrevik::TradingConsultarEstado(const std::string& Sesion, const std::string& Id,
                                            std::unique_ptr<TDatosEstadoTrading>& DatosEstado) {
  // Set by the mapper only when the answer holds no status item. When set, it replaces the
  // response Operacion returns.
  TWSResponse mapeada;
  TWSResponse r = Operacion(
      *this, "TradingConsultarEstado", Sesion,
      [&] {
        auto m = std::make_unique<TMensConsultaEstadoTradingSI>();
        DatosHeader(*m);
        // The caller's id text is parsed back into the registro it was written from.
        m->ID = common::ObtenerRegistroSecuenciaXAR(Id);
        m->ArmarMensaje();
        return m;
      },
      [&](TObjDatosRta& rta) {
        auto items = Items<TMensEstadoTradingSI>(rta);
        if (items.empty()) {
          auto l = LayoutComo<TMensLayoutSI>(rta);
          // A positive answer without a status item gets the text that points to code 315;
          // otherwise the layout's own text is used.
          mapeada = GetWSResponse(RtaError, l->Positivo() ? std::string(kTexto315) : l->Texto);
          return;
        }
        const TMensEstadoTradingSI& i = *items.front();
        TDatosEstadoTrading& e = Crear(DatosEstado);
        e.Id = common::SecuenciaXAR(i.ID);
        e.Estado = Str(i.Estado);
        e.SecHost = common::SecuenciaXAR(i.SecXAR);
        e.CodRtaHost = Str(i.CodRtaHost);
        e.MsgRtaHost = i.MsgRtaHost;
      },
      false);
  // A mapped error wins over Operacion's result, which would otherwise report RtaOk for that
  // answer.
  return mapeada.Code != RtaNoAsignada ? mapeada : r;
}

}  // namespace brevik
