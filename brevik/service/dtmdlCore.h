// The request core of the web service: the requests waiting for an answer,
// the answers being collected, the session table, the order notifications
// kept per session, the handlers of received messages and the one-second
// timer.
//
// Threads: the SOAP threads send requests and collect answers, the link's
// reader (its thread, or a SOAP thread reading in its place, one at a time)
// runs ProcessMessage and every handler, the timer thread
// runs the tick procedures. FLockReceive guards the pending requests and the
// answers and is never held together with another lock of the core.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevik/messages/VORTENMensajes.h"
#include "brevik/service/Evento.h"
#include "platform/os/IniFiles.h"
#include "brevik/service/MensajesProcesos.h"
#include "brevik/service/ProcTimerThread.h"
#include "brevik/service/Sesiones.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

using os::TIniFile;

class TdtmdlComunicaciones;

// A request waiting for its answer: the caller's session and wait event
// (not owned).
struct TObjSession {
  std::string FId;
  TEvento* FEvent = nullptr;
};

// An answer: the items that arrived for the request in arrival order, then
// the closing 7020 layout. Owns its messages.
class TObjDatosRta {
 public:
  void AddMessage(std::unique_ptr<TMensajeVORTEN> Msg) { FMessages.push_back(std::move(Msg)); }
  // The closing layout: the last message once the answer is enabled.
  TMensajeVORTEN* Layout() const { return FEnabled && !FMessages.empty() ? FMessages.back().get() : nullptr; }

  bool FEnabled = false;  // the closing layout arrived
  std::string FSession;
  std::vector<std::unique_ptr<TMensajeVORTEN>> FMessages;
  bool FAccepted = false;
  std::string FText;
};

// Event letters of the order notifications.
constexpr char EventoAlta = 'A';
constexpr char EventoBaja = 'B';
constexpr char EventoModificacion = 'M';
constexpr char EventoCambioEstado = 'E';
constexpr char EventoAsignacion = 'O';

class TdtmdlCore : public rtl::TObject {
 public:
  struct TOpciones {
    // Milliseconds between ticks; 0: no timer thread (the owner calls
    // DoOnTimer).
    int IntervaloTimer = 1000;
    // Dates the order notifications.
    TReloj Reloj = RelojSistema;
  };

  // Switches the debug output on, registers the received messages and reads
  // SessionTimeOut of section GENERAL.
  explicit TdtmdlCore(const TIniFile& Ini) : TdtmdlCore(Ini, TOpciones{}) {}
  TdtmdlCore(const TIniFile& Ini, TOpciones Opciones);
  ~TdtmdlCore() override;

  // ---- Requests and answers (under FLockReceive)
  // Registers a pending request: its index, or -1 when the key is pending.
  int AddDispatchedMsg(const std::string& SecMsg, const std::string& Session, TEvento* Evt);
  // The link's send hook.
  int OnSendMesage(const std::string& Sec, const std::string& Session, TEvento* Evt) {
    return AddDispatchedMsg(Sec, Session, Evt);
  }
  // Removes a pending request and the items collected for it, giving back
  // its session and event; -1 when the key is not pending.
  int DropDispatchedMsg(const std::string& SecMsg, std::string* Session = nullptr, TEvento** Evt = nullptr);
  bool IsWaitingForResponse(const std::string& SecMsg);
  // Completes the answer of a pending key with its layout and wakes the
  // caller: 0. A key that is not pending: 1, and the layout is dropped.
  int FinishResponseMsg(const std::string& SecOrigen, std::unique_ptr<TMensajeVORTEN> Msg,
                        const std::string& Texto, bool Positivo);
  // Appends an item to the answer of a pending key (the check and the add
  // are one step): its index. A key that is not pending: -1, and the item
  // is dropped.
  int AddResponseMsgItem(const std::string& SecEnv, std::unique_ptr<TMensajeVORTEN> MsgRta);
  // Hands over the complete answer of the key when it belongs to Session;
  // otherwise none, and a complete answer of another session stays. When
  // the key is still pending for Session (the caller gave up), the request
  // and the items collected for it are removed, so a late answer is dropped.
  std::unique_ptr<TObjDatosRta> GetResponseOf(const std::string& SecOrigen, const std::string& Session);
  int PendingCount();
  int AnswerCount();

  // ---- Received lines (the link's reader thread)
  // Parses one line and runs the handlers of its code.
  void ProcessMessage(const std::string& Msg);
  void RegistrarMensajes();
  void DesregistrarMensajes();
  // Wires the link to the core.
  void AfterCreateComm(TdtmdlComunicaciones* Sender);

  // ---- Sessions
  // A new session unless MaxActiveSessions > 0 and that many exist (the
  // check and the add are one step); empty when none was made.
  std::string AddSession(int MaxActiveSessions = 0);
  bool DropSession(const std::string& Value);
  // DropSession, then CheckActiveSessions.
  bool DropAndCheckSessions(const std::string& Value);
  // Closes the link when no session is left.
  void CheckActiveSessions();
  void ClearAllSessions();
  int SessionCount();
  bool SessionExists(const std::string& Session);
  bool ResetSessionTimeOutOf(const std::string& Session);
  std::optional<TNovedadesOrdenes> GetNovedadesOrdenOf(const std::string& Sesion);
  bool SetNovedadesOrdenInterval(const std::string& Sesion, int Interval);
  TSessions& Sessions() { return *FManejadorSesiones; }

  // ---- Timer
  void DoOnTimer() { FTimer.DoOnTimer(); }
  void OnTimerAdd(const common::TMethod& Proc) { FTimer.OnTimerAdd(Proc); }
  void OnTimerRemove(const common::TMethod& Proc) { FTimer.OnTimerRemove(Proc); }

  TFabricaMensajes& Mensajes() { return FMensajes; }
  TMensajesProcesos& Despachador() { return FDespachador; }

  // ---- Handlers of received messages
  void Layouts(TMensajeRecibido& Msg);
  // Items of a pending answer: 0171 and 0271, 0607, 0315.
  void NovedadOrdenIntExt(TMensajeRecibido& Msg) { ItemRespuesta(Msg); }
  void MovimientosOrden(TMensajeRecibido& Msg) { ItemRespuesta(Msg); }
  void EstadoTrading(TMensajeRecibido& Msg) { ItemRespuesta(Msg); }
  // Order notifications 0601, 0602, 0603, 0604, 0606: events A, B, M, E, O.
  void AltaRegistroOrden(TMensajeRecibido& Msg);
  void BajaRegistroOrden(TMensajeRecibido& Msg);
  void ModificacionRegistroOrden(TMensajeRecibido& Msg);
  void CambioEstadoRegistroOrden(TMensajeRecibido& Msg);
  void AsignacionRegistroOrden(TMensajeRecibido& Msg);

 private:
  void LinkCerrar();
  // The item's key is its own header's date and sequence.
  void ItemRespuesta(TMensajeRecibido& Msg);
  template <class T>
  void Notificacion(TMensajeRecibido& Msg, char Evento);

  rtl::TMutex FLockReceive;
  std::map<std::string, TObjSession> FMsgsEnviados GUARDED_BY(FLockReceive);
  std::map<std::string, std::unique_ptr<TObjDatosRta>> FMsgsRecibidos GUARDED_BY(FLockReceive);
  TMensajesProcesos FDespachador;
  TFabricaMensajes FMensajes;  // the link's reader only, after creation
  TTemporizador FTimer;
  std::unique_ptr<TSessions> FManejadorSesiones;
  rtl::TMutex FLockLink;
  TdtmdlComunicaciones* FLink GUARDED_BY(FLockLink) = nullptr;
};

// The process's core, made on first use from GetIni (logs "Se crea el modulo
// principal"); it wires itself to the process's link when that is created.
TdtmdlCore& CheckAndCreateCore();
// The process's core, or nullptr before CheckAndCreateCore.
TdtmdlCore* dtmdlCore();
// True when the process's core exists and knows the session.
bool SessionExist(const std::string& Session);
// Frees the process's link, then its core (library end).
void LiberarCore();

}  // namespace brevik
