/*
 * Keeps the requests sent to the communications server and builds their answers. The link's send
 * hook registers each request key with the caller's session and event. The reader passes each line
 * to ProcessMessage, whose handlers append items to the key's answer or close it with its 7020
 * layout and wake the caller, who then takes the answer with GetResponseOf. Order notifications go
 * to the session table instead. FLockReceive alone guards the two maps, and events are set and
 * debug lines written after it is released. CheckAndCreateCore makes the process's single core and
 * wires it to the link through a creation hook, and LiberarCore frees it after the link.
 */
#include "brevik/service/dtmdlCore.h"

#include <cassert>
#include <cstdlib>
#include <mutex>

#include "brevik/messages/VORTENMensajesSistemaInterno.h"
#include "brevik/messages/VortenMensajesWS.h"
#include "brevik/service/BrevikConfig.h"
#include "brevik/service/dtmdlComunicaciones.h"
#include "common/SysTools.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// The "True"/"False" text of the debug lines.
std::string BoolTexto(bool b) {
  return b ? "True" : "False";
}

}  // namespace

// The timer is built from the options before the session table, which is handed that timer. A null
// clock in the options falls back to RelojSistema.
TdtmdlCore::TdtmdlCore(const TIniFile& Ini, TOpciones Opciones) : FTimer(Opciones.IntervaloTimer) {
  common::SetDebugMessage(true);
  FMensajes.MensajesEbcdicEnASCII = true;
  RegistrarMensajes();
  FManejadorSesiones = std::make_unique<TSessions>(FTimer, Opciones.Reloj ? Opciones.Reloj : RelojSistema);
  FManejadorSesiones->SetSessionTimeOut(
      Ini.ReadInteger(SeccionGeneral, ClaveSessionTimeOut, DefSessionTimeOut));
}

// The handlers come off the dispatcher before the session table they write to is freed.
TdtmdlCore::~TdtmdlCore() {
  DesregistrarMensajes();
  FManejadorSesiones.reset();
}

// ---- Requests and answers -------------------------------------------------------

// Debug lines are written after FLockReceive is released.

int TdtmdlCore::AddDispatchedMsg(const std::string& SecMsg, const std::string& Session, TEvento* Evt) {
  if (DepuracionActiva()) Debug("AddDispatchedMsg " + SecMsg);
  rtl::TMutexLock g(FLockReceive);
  // The index returned is the key's place in the sorted map, so it moves as other keys come and
  // go. Callers can rely only on it being -1 or not.
  auto [it, nuevo] = FMsgsEnviados.emplace(SecMsg, TObjSession{Session, Evt});
  if (!nuevo) return -1;
  // the key's last answer was collected or given up with its request
  assert(FMsgsRecibidos.count(SecMsg) == 0);
  // The event starts unset, so a wait on it ends only with this request's answer.
  if (Evt) Evt->ResetEvent();
  return static_cast<int>(std::distance(FMsgsEnviados.begin(), it));
}

int TdtmdlCore::DropDispatchedMsg(const std::string& SecMsg, std::string* Session, TEvento** Evt) {
  rtl::TMutexLock g(FLockReceive);
  auto it = FMsgsEnviados.find(SecMsg);
  if (it == FMsgsEnviados.end()) return -1;
  int ix = static_cast<int>(std::distance(FMsgsEnviados.begin(), it));
  // Both out pointers are optional. Only the key is needed to drop a request.
  if (Session) *Session = it->second.FId;
  if (Evt) *Evt = it->second.FEvent;
  FMsgsEnviados.erase(it);
  // the items collected for it go with it
  FMsgsRecibidos.erase(SecMsg);
  return ix;
}

bool TdtmdlCore::IsWaitingForResponse(const std::string& SecMsg) {
  rtl::TMutexLock g(FLockReceive);
  return FMsgsEnviados.count(SecMsg) != 0;
}

int TdtmdlCore::FinishResponseMsg(const std::string& SecOrigen, std::unique_ptr<TMensajeVORTEN> Msg,
                                  const std::string& Texto, bool Positivo) {
  if (DepuracionActiva()) Debug("FinishResponseMsg " + SecOrigen);
  TObjSession req;
  bool encontrado = false;
  {
    rtl::TMutexLock g(FLockReceive);
    auto pend = FMsgsEnviados.find(SecOrigen);
    if (pend != FMsgsEnviados.end()) {
      encontrado = true;
      // The request is copied out before it is erased, because the session and event are still
      // needed after the lock is released.
      req = pend->second;
      FMsgsEnviados.erase(pend);
      auto& rta = FMsgsRecibidos[SecOrigen];
      if (!rta) rta = std::make_unique<TObjDatosRta>();
      // one answer per request: items so far were collected for this caller
      assert(!rta->FEnabled && (rta->FMessages.empty() || rta->FSession == req.FId));
      rta->FSession = req.FId;
      rta->AddMessage(std::move(Msg));
      rta->FAccepted = Positivo;
      rta->FText = Texto;
      rta->FEnabled = true;
      // Held past the lock: the caller may end its wait and free the event
      // as soon as the lock is let go.
      if (req.FEvent) req.FEvent->Retener();
    }
  }
  // Woken once the lock is free, so that the caller takes it at once.
  if (req.FEvent) req.FEvent->SetEventYSoltar();
  // When the key is not pending, Msg is freed as the function returns.
  if (!encontrado) {
    Debug("DropDispatchedMsg BAD");
    return 1;
  }
  Debug("DropDispatchedMsg OK");
  if (DepuracionActiva())
    Debug("FinishResponseMsg " + SecOrigen + " Session=" + SesionVisible(req.FId) + " Enabled:" + "True" +
          " Accepted: " + BoolTexto(Positivo) + " Text: " + Texto);
  return 0;
}

int TdtmdlCore::AddResponseMsgItem(const std::string& SecEnv, std::unique_ptr<TMensajeVORTEN> MsgRta) {
  int ix = -1;
  {
    rtl::TMutexLock g(FLockReceive);
    auto pend = FMsgsEnviados.find(SecEnv);
    if (pend != FMsgsEnviados.end()) {
      auto& rta = FMsgsRecibidos[SecEnv];
      if (!rta) rta = std::make_unique<TObjDatosRta>();
      assert(!rta->FEnabled && (rta->FMessages.empty() || rta->FSession == pend->second.FId));
      rta->FSession = pend->second.FId;
      rta->AddMessage(std::move(MsgRta));
      // The index counts this answer's items from 0. For example, the third item for a key returns
      // 2.
      ix = static_cast<int>(rta->FMessages.size()) - 1;
    }
  }
  // A key that is not pending means the item is freed here with MsgRta.
  if (ix < 0) {
    if (DepuracionActiva()) Debug("No se encontr\xf3 sesion para el pedido " + SecEnv);
    return -1;
  }
  if (DepuracionActiva()) Debug("AddResponseMsgItem " + SecEnv);
  return ix;
}

std::unique_ptr<TObjDatosRta> TdtmdlCore::GetResponseOf(const std::string& SecOrigen,
                                                        const std::string& Session) {
  if (DepuracionActiva()) Debug("GetResponseOf Sec=" + SecOrigen + " Session=" + SesionVisible(Session));
  rtl::TMutexLock g(FLockReceive);
  std::unique_ptr<TObjDatosRta> r;
  auto it = FMsgsRecibidos.find(SecOrigen);
  // A complete answer is handed over only to its own session and only once, because the entry
  // leaves the map with it.
  if (it != FMsgsRecibidos.end() && it->second->FSession == Session && it->second->FEnabled) {
    r = std::move(it->second);
    FMsgsRecibidos.erase(it);
  }
  auto pend = FMsgsEnviados.find(SecOrigen);
  // a complete answer ended its request
  assert(!r || pend == FMsgsEnviados.end());
  // A partial answer is removed here, but a complete one is only ever handed over by the branch
  // above.
  if (pend != FMsgsEnviados.end() && pend->second.FId == Session) {
    FMsgsEnviados.erase(pend);
    auto parcial = FMsgsRecibidos.find(SecOrigen);
    if (parcial != FMsgsRecibidos.end() && !parcial->second->FEnabled) FMsgsRecibidos.erase(parcial);
  }
  return r;
}

int TdtmdlCore::PendingCount() {
  rtl::TMutexLock g(FLockReceive);
  return static_cast<int>(FMsgsEnviados.size());
}

int TdtmdlCore::AnswerCount() {
  rtl::TMutexLock g(FLockReceive);
  // The count includes answers still being collected, not only complete ones.
  return static_cast<int>(FMsgsRecibidos.size());
}

// ---- Received lines -------------------------------------------------------------

void TdtmdlCore::ProcessMessage(const std::string& Msg) {
  if (DepuracionActiva()) Debug("ProcessMessage " + OcultarClaves(Msg));
  // A line whose code is not registered, or that does not make a TMensajeVORTEN, leaves v empty.
  // The parsed object is then freed by m on return.
  std::unique_ptr<TMensajeBasico> m = FMensajes.CrearMensaje(Msg);
  TMensajeRecibido v(dynamic_cast<TMensajeVORTEN*>(m.get()));
  if (!v) {
    if (DepuracionActiva()) Debug("NO HAY MENSAJE REGISTRADO " + FMensajes.GetLastError());
    return;
  }
  // From here v owns the message, so m lets go of it. Otherwise the message would be freed twice.
  m.release();
  // Handlers may move the message out of v, as Layouts does, so a later handler for the same code
  // can find it empty.
  FDespachador.Execute(v);
}

namespace {

// A received message: its codes, its class and its handler.
struct TRegistroCore {
  // The message codes given to the dispatcher. A code of 0 fills an unused slot.
  int Codigos[2];  // 0: none
  // The same codes as text, for the factory.
  const char* CodigosFabrica;
  TClaseMensaje Clase;
  void (TdtmdlCore::*Manejador)(TMensajeRecibido&);
};

const TRegistroCore kRegistros[] = {
    {{7020}, "7020", ClaseMensaje<TLayout>, &TdtmdlCore::Layouts},
    {{171, 271}, "0171,0271", ClaseMensaje<TMensNovedadOrdenIntExtSI>, &TdtmdlCore::NovedadOrdenIntExt},
    {{607}, "0607", ClaseMensaje<TMensRegistracionOrdenRtaRecuperoSI>, &TdtmdlCore::MovimientosOrden},
    {{315}, "0315", ClaseMensaje<TMensEstadoTradingSI>, &TdtmdlCore::EstadoTrading},
    {{601}, "0601", ClaseMensaje<TMensRegistracionOrdenAltaSIFromHost>, &TdtmdlCore::AltaRegistroOrden},
    {{602}, "0602", ClaseMensaje<TMensRegistracionOrdenBajaSIFromHost>, &TdtmdlCore::BajaRegistroOrden},
    {{603},
     "0603",
     ClaseMensaje<TMensRegistracionOrdenModificacionSIFromHost>,
     &TdtmdlCore::ModificacionRegistroOrden},
    {{604},
     "0604",
     ClaseMensaje<TMensRegistracionOrdenActualizacionEstadoSIFromHost>,
     &TdtmdlCore::CambioEstadoRegistroOrden},
    {{606},
     "0606",
     ClaseMensaje<TMensRegistracionOrdenAsignacionOperadorSIFromHost>,
     &TdtmdlCore::AsignacionRegistroOrden},
};

}  // namespace

void TdtmdlCore::RegistrarMensajes() {
  for (const auto& r : kRegistros) {
    FMensajes.RegistrarMensajes(r.CodigosFabrica, r.Clase);
    // Each nonzero code gets the same handler, so 0171 and 0271 both reach NovedadOrdenIntExt.
    for (int c : r.Codigos)
      if (c) FDespachador.Add(c, MetodoMensaje(this, r.Manejador));
  }
}

void TdtmdlCore::DesregistrarMensajes() {
  for (const auto& r : kRegistros) {
    // Removed in the reverse order of RegistrarMensajes, dispatcher first, then factory.
    for (int c : r.Codigos)
      if (c) FDespachador.Remove(c, MetodoMensaje(this, r.Manejador));
    FMensajes.DesregistrarMensajes(r.CodigosFabrica);
  }
}

template <class T>
void TdtmdlCore::Notificacion(TMensajeRecibido& Msg, char Evento) {
  // A message that is not a T is ignored, so no notification is recorded.
  if (auto* m = dynamic_cast<T*>(Msg.get()))
    FManejadorSesiones->AddNovedadOrden(m->OrdenTipo, Evento, m->OrdenNro);
}

void TdtmdlCore::AltaRegistroOrden(TMensajeRecibido& Msg) {
  Notificacion<TMensRegistracionOrdenAltaSI>(Msg, EventoAlta);
}
void TdtmdlCore::BajaRegistroOrden(TMensajeRecibido& Msg) {
  Notificacion<TMensRegistracionOrdenBajaSI>(Msg, EventoBaja);
}
void TdtmdlCore::ModificacionRegistroOrden(TMensajeRecibido& Msg) {
  Notificacion<TMensRegistracionOrdenModificacionSI>(Msg, EventoModificacion);
}
void TdtmdlCore::CambioEstadoRegistroOrden(TMensajeRecibido& Msg) {
  Notificacion<TMensRegistracionOrdenActualizacionEstadoSI>(Msg, EventoCambioEstado);
}
void TdtmdlCore::AsignacionRegistroOrden(TMensajeRecibido& Msg) {
  Notificacion<TMensRegistracionOrdenAsignacionOperadorSI>(Msg, EventoAsignacion);
}

void TdtmdlCore::Layouts(TMensajeRecibido& Msg) {
  auto* l = dynamic_cast<TLayout*>(Msg.get());
  if (!l) return;
  // Key, text and result are copied before Msg is handed over. FinishResponseMsg still uses them
  // after the woken caller may have freed the answer that holds the layout.
  const std::string key = l->FechaSecuenciaOpeCli();
  const std::string texto = l->Texto;
  const bool positivo = l->Positivo();
  FinishResponseMsg(key, std::move(Msg), texto, positivo);
}

void TdtmdlCore::ItemRespuesta(TMensajeRecibido& Msg) {
  // An earlier handler may already have taken the message.
  if (!Msg) return;
  const std::string key = Msg->FechaSecuencia();
  AddResponseMsgItem(key, std::move(Msg));
}

void TdtmdlCore::AfterCreateComm(TdtmdlComunicaciones* Sender) {
  {
    rtl::TMutexLock g(FLockLink);
    // A null Sender clears the link that LinkCerrar closes.
    FLink = Sender;
  }
  if (!Sender) return;
  // The hooks capture this, so the core must outlive the link's threads. LiberarCore frees the
  // link first for that reason.
  Sender->OnProcessMessage = [this](const std::string& l) { ProcessMessage(l); };
  Sender->OnSendMessage = [this](const std::string& k, const std::string& s, TEvento* e) {
    return OnSendMesage(k, s, e);
  };
  Sender->OnClearAllSessions = [this] { ClearAllSessions(); };
}

// ---- Sessions -------------------------------------------------------------------

std::string TdtmdlCore::AddSession(int MaxActiveSessions) {
  return FManejadorSesiones->New(MaxActiveSessions);
}

bool TdtmdlCore::DropSession(const std::string& Value) {
  return FManejadorSesiones->Delete(Value);
}

bool TdtmdlCore::DropAndCheckSessions(const std::string& Value) {
  bool r = DropSession(Value);
  CheckActiveSessions();
  return r;
}

void TdtmdlCore::LinkCerrar() {
  TdtmdlComunicaciones* link;
  {
    rtl::TMutexLock g(FLockLink);
    // The pointer is copied, and CloseConnection runs without FLockLink. Closing calls back into
    // the core through OnClearAllSessions.
    link = FLink;
  }
  if (link) link->CloseConnection();
}

void TdtmdlCore::CheckActiveSessions() {
  if (SessionCount() == 0) LinkCerrar();
}

void TdtmdlCore::ClearAllSessions() {
  FManejadorSesiones->ClearAll();
}

int TdtmdlCore::SessionCount() {
  return FManejadorSesiones->Count();
}

bool TdtmdlCore::SessionExists(const std::string& Session) {
  return FManejadorSesiones->Exist(Session);
}

bool TdtmdlCore::ResetSessionTimeOutOf(const std::string& Session) {
  return FManejadorSesiones->ResetTimeOutOf(Session);
}

std::optional<TNovedadesOrdenes> TdtmdlCore::GetNovedadesOrdenOf(const std::string& Sesion) {
  return FManejadorSesiones->GetNovedadesOrdenOf(Sesion);
}

bool TdtmdlCore::SetNovedadesOrdenInterval(const std::string& Sesion, int Interval) {
  return FManejadorSesiones->SetNovedadesOrdenInterval(Sesion, Interval);
}

// ---- The process's core ---------------------------------------------------------

namespace {

// CheckAndCreateCore holds this lock while it adds the creation hook, which takes the unit's lock.
rtl::TMutex gLockCore ACQUIRED_BEFORE(gLockUnidad);
std::unique_ptr<TdtmdlCore> gCore GUARDED_BY(gLockCore);

// The link's creation hook of a core.
common::TMethod HookCore(TdtmdlCore* core) {
  // LiberarCore builds this method again for the same core to remove it.
  return common::MakeMethod(core, "AfterCreateComm", [core](rtl::TObject* Sender) {
    core->AfterCreateComm(dynamic_cast<TdtmdlComunicaciones*>(Sender));
  });
}

}  // namespace

TdtmdlCore& CheckAndCreateCore() {
  rtl::TMutexLock g(gLockCore);
  if (!gCore) {
    Debug("Se crea el modulo principal");
    gCore = std::make_unique<TdtmdlCore>(GetIni());
    // At the end of the process the link goes first (its reader thread calls
    // into the core), then the core; registered after the objects they use.
    static std::once_flag fin;
    // atexit is registered only once, even when a core is made again after LiberarCore.
    std::call_once(fin, [] { std::atexit(LiberarCore); });
    // Wired now when the link exists already, else when it is created.
    AddCreacionComunicacionesHook(HookCore(gCore.get()), true);
  }
  return *gCore;
}

TdtmdlCore* dtmdlCore() {
  rtl::TMutexLock g(gLockCore);
  return gCore.get();
}

bool SessionExist(const std::string& Session) {
  // The pointer is used after gLockCore is released.
  TdtmdlCore* core = dtmdlCore();
  if (DepuracionActiva()) Debug("SessionExist 1 Assigned=" + BoolTexto(core != nullptr));
  bool r = core && core->SessionExists(Session);
  Debug("SessionExist 2");
  return r;
}

void LiberarCore() {
  // The link goes first so that its reader stops calling into the core.
  LiberarComunicaciones();
  std::unique_ptr<TdtmdlCore> core;
  {
    rtl::TMutexLock g(gLockCore);
    // The core is taken out under the lock, so dtmdlCore returns nullptr from here on. It is
    // destroyed when this function returns, after its hook is removed.
    core = std::move(gCore);
  }
  if (core) RemoveCreacionComunicacionesHook(HookCore(core.get()));
}

}  // namespace brevik
