// The session table of the web service and the order notifications kept for
// each session.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brevik/service/ProcTimerThread.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

// What happened to one order since the session last asked: event letters
// (A added, B deleted, M modified, E state changed, O operator assigned),
// each once, in order of first arrival.
struct TItemNovedadOrden {
  TItemNovedadOrden(char pTipo, std::string pEventos, long double pNro)
      : FOrdenTipo(pTipo), FOrdenNro(pNro), FEventos(std::move(pEventos)) {}
  // Appends the letter when it is new; the time of the last event is the
  // caller's (Ahora).
  void EventoAdd(char Evento, uint64_t Ahora);

  char FOrdenTipo;
  long double FOrdenNro;
  std::string FEventos;
  uint64_t FUltimaNotificacion = 0;  // clock milliseconds of the last event
};

using TNovedadesOrdenes = std::vector<TItemNovedadOrden>;

// One session. Its notification list is used only under FLock.
class TSession {
 public:
  TSession(std::string Id, int TimeOut, TReloj Reloj);

  const std::string& Id() const { return FId; }
  // FTimeOutConf and FTimeOutPass := Value ticks.
  void ResetTimeOut(int Value);
  void DecTimeOut();
  bool IsTimedOut() const;
  int TimeOutPass() const;

  // Interval > 0 starts (or empties) the list; otherwise the list is dropped.
  bool SetNovedadesOrdenInterval(int Interval);
  int NovedadesOrdenesInterval();
  void NovedadesOrdenesAdd(char Tipo, long double Numero, char Novedad);
  // The notifications in list order, the list emptied; none when the
  // session does not collect them.
  std::optional<TNovedadesOrdenes> GetNovedadesOrdenes();
  void ClearAllNovedadesOrdenes();
  // Removes items whose last event is more than the interval ago.
  void ClearOldNovedadesOrdenes();
  // Type character followed by the number as FloatToStr gives it.
  static std::string GetKeyOfNovedadOrden(char Tipo, long double Numero);

 private:
  friend class TSessions;  // names FLock in its lock order
  const std::string FId;
  TReloj FReloj;
  mutable rtl::TMutex FLock;
  // Present only while notifications are on: key -> item, in arrival order.
  std::unique_ptr<std::vector<std::pair<std::string, TItemNovedadOrden>>> FNovedadesOrdenes GUARDED_BY(FLock);
  int FNovedadesOrdenesInterval GUARDED_BY(FLock) = 0;  // milliseconds
  int FTimeOutConf GUARDED_BY(FLock) = 0;
  int FTimeOutPass GUARDED_BY(FLock) = 0;
};

// The sessions by id. Every access goes through FLock; lock order (FLock's
// declaration): the timer's lock, FLock, a session's lock.
class TSessions {
 public:
  // Registers ClearOldNovedadesOrdenes on Timer; Reloj dates notifications.
  TSessions(TTemporizador& Timer, TReloj Reloj);
  ~TSessions();
  TSessions(const TSessions&) = delete;
  TSessions& operator=(const TSessions&) = delete;

  // A new session with a random id, unless MaxActiveSessions > 0 and that
  // many sessions exist already: then no session is made and the result is
  // empty. The check and the add are one step.
  std::string New(int MaxActiveSessions = 0);
  bool Delete(const std::string& Id);
  bool Exist(const std::string& Id);
  int Count();
  void ClearAll();
  // Restarts the session's count at the table's time-out; false when unknown.
  bool ResetTimeOutOf(const std::string& Session);
  bool SetNovedadesOrdenInterval(const std::string& Session, int Interval);
  // The session's notifications (the session's list is emptied); none when
  // the session is unknown or does not collect them.
  std::optional<TNovedadesOrdenes> GetNovedadesOrdenOf(const std::string& Session);
  // Every session that collects notifications records the event.
  void AddNovedadOrden(char TipoOrden, char Evento, long double NroOrden);
  void ClearOldNovedadesOrdenes();
  // Counts a tick on every session and removes the timed-out ones.
  void KillOldSessions();
  // Seconds (ticks) without a call after which a session ends; 0: never.
  // Registers KillOldSessions on the timer when it becomes non-zero and
  // removes it when it becomes 0.
  void SetSessionTimeOut(int Value) EXCLUDES(FLock);
  int SessionTimeOut();

  // A new session id: decimal text of 63 random bits from the system's
  // cryptographic generator.
  static std::string NuevoId();

 private:
  TTemporizador& FTimer;
  TReloj FReloj;
  rtl::TMutex FLock ACQUIRED_AFTER(TTemporizador::FLockTimer) ACQUIRED_BEFORE(TSession::FLock);
  std::map<std::string, std::unique_ptr<TSession>> FSessionsList GUARDED_BY(FLock);
  int FSessionTimeOut GUARDED_BY(FLock) = 0;
};

}  // namespace brevik
