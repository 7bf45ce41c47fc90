/*
 * Keeps the web service's sessions in a map under one lock, and for each session a list of order
 * notifications under that session's own lock. TSessions takes its table lock and then calls into
 * a session, so the table lock always comes before a session's lock. The timer enters through the
 * same methods: ClearOldNovedadesOrdenes from construction on, and KillOldSessions only while a
 * time-out is set. A session's count runs down one per KillOldSessions tick and the session ends
 * at zero. Notifications are collected only while a session's interval is positive, and
 * GetNovedadesOrdenes hands them over once, emptying the list.
 */
#include "brevik/service/Sesiones.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "brevik/service/BrevikConfig.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

void TItemNovedadOrden::EventoAdd(char Evento, uint64_t Ahora) {
  // A repeated letter only refreshes the time: events A, M, A give "AM", dated at the second A.
  if (FEventos.find(Evento) == std::string::npos) FEventos.push_back(Evento);
  FUltimaNotificacion = Ahora;
}

// ---- TSession ---------------------------------------------------------------

TSession::TSession(std::string Id, int TimeOut, TReloj Reloj) : FId(std::move(Id)), FReloj(std::move(Reloj)) {
  ResetTimeOut(TimeOut);
}

void TSession::ResetTimeOut(int Value) {
  rtl::TMutexLock g(FLock);
  FTimeOutConf = FTimeOutPass = Value;
}

void TSession::DecTimeOut() {
  rtl::TMutexLock g(FLock);
  // When the configured value is 0 the count never moves, and IsTimedOut needs it to be at least
  // 1, so such a session never times out.
  if (FTimeOutConf > 0) --FTimeOutPass;
}

bool TSession::IsTimedOut() const {
  rtl::TMutexLock g(FLock);
  // With ResetTimeOut(3), three DecTimeOut calls bring the count to 0, and the session is timed
  // out on the third tick.
  return FTimeOutConf >= 1 && FTimeOutPass <= 0;
}

int TSession::TimeOutPass() const {
  rtl::TMutexLock g(FLock);
  return FTimeOutPass;
}

bool TSession::SetNovedadesOrdenInterval(int Interval) {
  rtl::TMutexLock g(FLock);
  FNovedadesOrdenesInterval = Interval;
  if (Interval > 0) {
    // Setting a positive interval on a session that already collects empties its pending
    // notifications instead of keeping them.
    if (FNovedadesOrdenes)
      FNovedadesOrdenes->clear();
    else
      FNovedadesOrdenes = std::make_unique<std::vector<std::pair<std::string, TItemNovedadOrden>>>();
  } else {
    FNovedadesOrdenes.reset();
  }
  return true;
}

int TSession::NovedadesOrdenesInterval() {
  rtl::TMutexLock g(FLock);
  return FNovedadesOrdenesInterval;
}

std::string TSession::GetKeyOfNovedadOrden(char Tipo, long double Numero) {
  // The number goes through double, so orders that differ only beyond double precision share a
  // key.
  return std::string(1, Tipo) + rtl::FloatToStr(static_cast<double>(Numero));
}

void TSession::NovedadesOrdenesAdd(char Tipo, long double Numero, char Novedad) {
  rtl::TMutexLock g(FLock);
  if (FNovedadesOrdenesInterval <= 0 || !FNovedadesOrdenes) return;
  const std::string key = GetKeyOfNovedadOrden(Tipo, Numero);
  auto& l = *FNovedadesOrdenes;
  // A linear search keeps arrival order; its cost grows with the number of orders pending.
  auto it = std::find_if(l.begin(), l.end(), [&](const auto& e) { return e.first == key; });
  if (it == l.end()) it = l.insert(l.end(), {key, TItemNovedadOrden(Tipo, "", Numero)});
  it->second.EventoAdd(Novedad, FReloj());
}

std::optional<TNovedadesOrdenes> TSession::GetNovedadesOrdenes() {
  rtl::TMutexLock g(FLock);
  if (!FNovedadesOrdenes) return std::nullopt;
  TNovedadesOrdenes r;
  r.reserve(FNovedadesOrdenes->size());
  // Items are copied in arrival order and the list is then cleared, so each notification is
  // delivered once.
  for (auto& e : *FNovedadesOrdenes) r.push_back(e.second);
  FNovedadesOrdenes->clear();
  return r;
}

void TSession::ClearAllNovedadesOrdenes() {
  rtl::TMutexLock g(FLock);
  if (FNovedadesOrdenes) FNovedadesOrdenes->clear();
}

void TSession::ClearOldNovedadesOrdenes() {
  rtl::TMutexLock g(FLock);
  if (FNovedadesOrdenesInterval <= 0 || !FNovedadesOrdenes) return;
  const uint64_t ahora = FReloj();
  const uint64_t vida = static_cast<uint64_t>(FNovedadesOrdenesInterval);
  auto& l = *FNovedadesOrdenes;
  for (auto it = l.begin(); it != l.end();) {
    // The first test keeps an item dated ahead of the clock from underflowing the unsigned
    // difference; such items stay. With an interval of 5000, last 1000: at 6001 the difference is
    // 5001 and the item is removed; at 6000 it is kept.
    if (ahora > it->second.FUltimaNotificacion && ahora - it->second.FUltimaNotificacion > vida) {
      if (DepuracionActiva())
        Debug("Elimina novedad antigua " + it->first + " Sesion:" + SesionVisible(FId) +
              " Eventos:" + it->second.FEventos);
      it = l.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- TSessions --------------------------------------------------------------

namespace {

common::TMethod ProcTimer(TSessions* s, const char* key, void (TSessions::*fn)()) {
  // Removal passes the same object and key again, in a freshly made method.
  return common::MakeMethod(s, key, [s, fn](rtl::TObject*) { (s->*fn)(); });
}

common::TMethod ProcClearOld(TSessions* s) {
  return ProcTimer(s, "ClearOldNovedadesOrdenes", &TSessions::ClearOldNovedadesOrdenes);
}
common::TMethod ProcKillOld(TSessions* s) {
  return ProcTimer(s, "KillOldSessions", &TSessions::KillOldSessions);
}

}  // namespace

TSessions::TSessions(TTemporizador& Timer, TReloj Reloj) : FTimer(Timer), FReloj(std::move(Reloj)) {
  FTimer.OnTimerAdd(ProcClearOld(this));
}

TSessions::~TSessions() {
  FTimer.OnTimerRemove(ProcKillOld(this));
  FTimer.OnTimerRemove(ProcClearOld(this));
}

std::string TSessions::NuevoId() {
  uint64_t v = 0;
  unsigned char* p = reinterpret_cast<unsigned char*>(&v);
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked, so this loops until all eight are set; EINTR
  // retries and any other error throws.
  while (got < sizeof v) {
    ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw rtl::Exception("getrandom: " + rtl::IntToStr(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  // Dropping one bit leaves a non-negative int64, at most 19 decimal digits.
  return rtl::IntToStr(static_cast<int64_t>(v >> 1));
}

std::string TSessions::New(int MaxActiveSessions) {
  rtl::TMutexLock g(FLock);
  // The count check and the insert share one lock hold, so concurrent calls cannot exceed the
  // maximum.
  if (MaxActiveSessions > 0 && static_cast<int>(FSessionsList.size()) >= MaxActiveSessions) return {};
  std::string id;
  // A rare clash with an existing id draws again, so ids stay unique in the table.
  do id = NuevoId();
  while (FSessionsList.count(id));
  FSessionsList.emplace(id, std::make_unique<TSession>(id, FSessionTimeOut, FReloj));
  return id;
}

bool TSessions::Delete(const std::string& Id) {
  std::unique_ptr<TSession> s;
  {
    rtl::TMutexLock g(FLock);
    auto it = FSessionsList.find(Id);
    if (it == FSessionsList.end()) return false;
    // The session is moved out so that it is destroyed when s goes out of scope, after the lock is
    // released.
    s = std::move(it->second);
    FSessionsList.erase(it);
  }
  return true;
}

bool TSessions::Exist(const std::string& Id) {
  rtl::TMutexLock g(FLock);
  return FSessionsList.count(Id) != 0;
}

int TSessions::Count() {
  rtl::TMutexLock g(FLock);
  return static_cast<int>(FSessionsList.size());
}

void TSessions::ClearAll() {
  rtl::TMutexLock g(FLock);
  FSessionsList.clear();
}

bool TSessions::ResetTimeOutOf(const std::string& Session) {
  rtl::TMutexLock g(FLock);
  auto it = FSessionsList.find(Session);
  if (it == FSessionsList.end()) return false;
  // The count restarts at the table's current time-out, not at the one the session was made with.
  it->second->ResetTimeOut(FSessionTimeOut);
  return true;
}

bool TSessions::SetNovedadesOrdenInterval(const std::string& Session, int Interval) {
  rtl::TMutexLock g(FLock);
  auto it = FSessionsList.find(Session);
  if (it == FSessionsList.end()) return false;
  return it->second->SetNovedadesOrdenInterval(Interval);
}

std::optional<TNovedadesOrdenes> TSessions::GetNovedadesOrdenOf(const std::string& Session) {
  rtl::TMutexLock g(FLock);
  auto it = FSessionsList.find(Session);
  if (it == FSessionsList.end()) {
    if (DepuracionActiva())
      Debug("Entro a OrdenNovedades Sesion:" + SesionVisible(Session) + " y no encontro la sesion");
    return std::nullopt;
  }
  return it->second->GetNovedadesOrdenes();
}

void TSessions::AddNovedadOrden(char TipoOrden, char Evento, long double NroOrden) {
  rtl::TMutexLock g(FLock);
  if (DepuracionActiva())
    Debug("Agrega novedad " + std::string(1, TipoOrden) + rtl::FloatToStr(static_cast<double>(NroOrden)) +
          " Evento: " + std::string(1, Evento));
  // Sessions whose interval is not positive ignore the event inside NovedadesOrdenesAdd.
  for (auto& [id, s] : FSessionsList) s->NovedadesOrdenesAdd(TipoOrden, NroOrden, Evento);
}

void TSessions::ClearOldNovedadesOrdenes() {
  rtl::TMutexLock g(FLock);
  for (auto& [id, s] : FSessionsList) s->ClearOldNovedadesOrdenes();
}

void TSessions::KillOldSessions() {
  rtl::TMutexLock g(FLock);
  if (FSessionTimeOut <= 0) return;
  for (auto it = FSessionsList.begin(); it != FSessionsList.end();) {
    // The count is lowered first, so a session is removed on the very tick its count reaches 0.
    it->second->DecTimeOut();
    if (it->second->IsTimedOut())
      it = FSessionsList.erase(it);
    else
      ++it;
  }
}

void TSessions::SetSessionTimeOut(int Value) {
  int anterior;
  {
    rtl::TMutexLock g(FLock);
    anterior = FSessionTimeOut;
    // Returning on an unchanged value keeps the timer registration from being added twice.
    if (anterior == Value) return;
  }
  if (DepuracionActiva()) Debug("SessionTimeOut=" + rtl::IntToStr(Value));
  // The timer is called without FLock held, since its lock comes first. For example, 0→30 adds the
  // callback, 30→0 removes it, and 30→60 changes neither.
  if (anterior == 0)
    FTimer.OnTimerAdd(ProcKillOld(this));
  else if (Value == 0)
    FTimer.OnTimerRemove(ProcKillOld(this));
  rtl::TMutexLock g(FLock);
  FSessionTimeOut = Value;
}

int TSessions::SessionTimeOut() {
  rtl::TMutexLock g(FLock);
  return FSessionTimeOut;
}

}  // namespace brevik
