// TBrevik: the 19 operations of IBrevik over the request core and the link
// to the communications server. One object serves one call; the settings
// are read from Brevik.ini once per object.
//
// Ordinary failures are answered with a TWSResponse code and text; an
// exception while building a message or mapping its answer (a value too
// wide for its field, an in object left out) reaches the caller, which
// answers with a SOAP fault.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "brevik/messages/VORTENMensajesSistemaInterno.h"
#include "brevik/service/BrevikIntf.h"
#include "common/VORTENComun.h"

namespace brevik {

class TdtmdlCore;
class TObjDatosRta;

struct TDatosConfiguracion {
  common::TMAO MAO;
  char ModuloApp = ' ';
  int64_t ResponseTimeOut = 0;  // milliseconds
  int32_t MaxActiveSessions = 0;
};

class TBrevik : public IBrevik {
 public:
  TBrevik() = default;
  // Llegada: when the call arrived; its response time-out counts from there.
  explicit TBrevik(std::chrono::steady_clock::time_point Llegada) : FLlegada(Llegada) {}

  TWSResponse Login(const std::string& Clave) override;
  TWSResponse Logout(const std::string& Sesion) override;
  TWSResponse StillAlive(const std::string& Sesion) override;
  TWSResponse OrdenConsultarOrdenes(const std::string& Sesion, const std::string& Rueda,
                                    const std::string& Especie, char TipoOperacion, char TipoOrden,
                                    TArrayOfIdOrden& Ordenes) override;
  TWSResponse OrdenNueva(const std::string& Sesion, const TDatosOrdenNueva* Orden,
                         std::unique_ptr<TIdOrden>& IdOrden) override;
  TWSResponse OrdenEliminar(const std::string& Sesion, const std::string& OrdenTipo,
                            long double OrdenNro) override;
  TWSResponse OrdenModificar(const std::string& Sesion, const TDatosOrdenModificacion* Orden) override;
  TWSResponse OrdenActualizarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                        long double OrdenNro, long double CantAsignada,
                                        long double CantEjecutada) override;
  TWSResponse OrdenAsignar(const std::string& Sesion, const std::string& OrdenTipo, long double OrdenNro,
                           const std::string& Operador) override;
  TWSResponse OrdenConsultarDatos(const std::string& Sesion, const std::string& OrdenTipo,
                                  long double OrdenNro, std::unique_ptr<TDatosConsultaOrden>& Orden) override;
  TWSResponse OrdenConsultarConsumidos(const std::string& Sesion, const std::string& OrdenTipo,
                                       long double OrdenNro,
                                       std::unique_ptr<TDatosConsumidosOrden>& Consumidos) override;
  TWSResponse OrdenConsultarMovimientos(const std::string& Sesion, const std::string& OrdenTipo,
                                        long double OrdenNro, TDatosMovimientosOrden& Movimientos) override;
  TWSResponse OrdenNovedades(const std::string& Sesion, TDatosNovedadesOrdenes& Novedades) override;
  TWSResponse OrdenUsarNovedades(const std::string& Sesion, int32_t Vigencia) override;
  TWSResponse ControlarAplicarLimites(const std::string& Sesion, const TDatosCtrlLimites* DatosCtrl,
                                      std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) override;
  TWSResponse ValorizarOperacion(const std::string& Sesion, const TDatosValorizacionIn* DatosValorizacion,
                                 std::unique_ptr<TDatosValorizacionOut>& ValorizacionContado,
                                 std::unique_ptr<TDatosValorizacionOut>& ValorizacionFuturo) override;
  TWSResponse ControlarAplicarLimitesOperacion(const std::string& Sesion,
                                               const TDatosValorizacionIn* DatosValorizacion,
                                               const TDatosCtrlLimites* DatosCtrl,
                                               std::unique_ptr<TDatosCtrlLimitesOut>& RtaCtrl) override;
  TWSResponse TradingNuevo(const std::string& Sesion, const TDatosAltaTrading* DatosTrading,
                           std::string& Id) override;
  TWSResponse TradingConsultarEstado(const std::string& Sesion, const std::string& Id,
                                     std::unique_ptr<TDatosEstadoTrading>& DatosEstado) override;

  // Loads the settings once per object.
  void CheckConfiguration();
  const TDatosConfiguracion& DatosConfiguracion() const { return FDatosConfiguracion; }

  static TWSResponse GetWSResponse(int32_t Code, const std::string& Text);
  static TWSResponse GetWSResponseErrCmd(const std::string& Operacion);
  // True when the core knows the session; with Reset its time-out restarts.
  static bool SessionExist(const std::string& Sesion, bool Reset);
  static void ParamsValorizacionToMensaje(const TDatosValorizacionIn& Datos, TParValorizacion& Par);
  static void DatosValorizacionToRespuesta(const TDatosValorizacion& Datos, TDatosValorizacionOut& Rta);
  static std::string RtaValorizacionToStr(const TDatosValorizacionOut& Rta);
  static void SetDatosTNE(const soap::TDatosTNE& Datos, TDatosTNETrading& Tne);

  // The message's market, agent and operator from the settings, the date
  // and time now, and the next sequence.
  void DatosHeader(TMensajeVORTEN& Msg);
  // Sends the built message under the session and waits for its answer
  // until the call's arrival plus ResponseTimeOut; a call whose time ran
  // out before it could send answers the time-out at once, sending nothing.
  // Sent tells whether the message left (a failure to queue it: false).
  TWSResponse EnviarYEsperarRta(const std::string& Sesion, TMensajeVORTEN& Msg,
                                std::unique_ptr<TObjDatosRta>& Rta, bool* Sent = nullptr);

 private:
  bool FConfLoaded = false;
  TDatosConfiguracion FDatosConfiguracion;
  std::chrono::steady_clock::time_point FLlegada = std::chrono::steady_clock::now();
};

}  // namespace brevik
