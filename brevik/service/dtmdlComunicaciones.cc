/*
 * Keeps one TCP link to the server named in the ini file, over which newline-terminated message
 * lines are sent and received. A TConexion owns the socket plus a writer and a reader thread; the
 * outer object holds it in a shared_ptr guarded by FLockConexion, and senders and waiters copy
 * that pointer so the connection outlives the lock. An error reported by either thread closes the
 * connection from that thread without taking the lock, and each received line goes to
 * OnProcessMessage. A process-wide instance is created on demand by CheckAndCreateConnection,
 * announced to registered hooks and freed at exit.
 */
#include "brevik/service/dtmdlComunicaciones.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "brevik/service/BrevikConfig.h"
#include "brevik/service/ProcThreads.h"
#include "platform/rtl/SysUtils.h"

namespace brevik {

namespace {

// Shared by the whole process; each TdtmdlComunicaciones constructor resets it to 0.
std::atomic<int> gSecuencia{0};
constexpr int kMaxSecuencia = 99999;
// Send time-out of the socket: a blocked write returns to the writer's loop.
constexpr int kTimeOutEscrituraMs = 1000;

void LogLink(const std::string& s) {
  Debug(s);
}

// A connected socket, or -1. Waits at most TimeOutMs for the connect.
int AbrirSocket(const std::string& Host, int Port, int TimeOutMs) {
  // Tries each resolved address until one connects; the non-blocking connect lets poll bound the
  // wait per address.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(Host.c_str(), std::to_string(Port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r < 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // On EINTR the poll is retried with the full TimeOutMs again.
      do r = ::poll(&p, 1, TimeOutMs);
      while (r < 0 && errno == EINTR);
      // Connected only when poll reports the socket writable and SO_ERROR is zero; a poll time-out
      // (r == 0) counts as a failure.
      r = (r == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
    }
    if (r != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  // On success the socket is made blocking again, so the threads' reads block and their writes are
  // bounded only by the send time-out set below.
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Each line is a whole request: sent at once, not held back for the
  // acknowledgement of the one before.
  int uno = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  // 1000 ms gives {1 s, 0 us}; 1500 would give {1 s, 500000 us}.
  timeval tv{kTimeOutEscrituraMs / 1000, (kTimeOutEscrituraMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

// Lock-free increment that wraps: after 99999, or from a negative value, the next number is 1, so
// results run from 1 to 99999 and 0 is never returned.
int SecuenciaProxMsg() {
  int actual = gSecuencia.load();
  int proxima;
  do proxima = actual >= kMaxSecuencia || actual < 0 ? 1 : actual + 1;
  while (!gSecuencia.compare_exchange_weak(actual, proxima));
  return proxima;
}

// One connection: its socket and its two threads. The socket is closed only
// after both threads have stopped.
struct TdtmdlComunicaciones::TConexion {
  explicit TConexion(int fd) : FSocket(fd) {}
  // Shuts the socket down so blocked threads wake, then ends the threads, and only then closes the
  // descriptor; FreeThreads makes this unfit to run on one of the connection's own threads.
  ~TConexion() {
    Cerrar();
    FreeThreads();
    ::close(FSocket);
  }
  // Any thread: shuts the socket down and asks both threads to stop.
  void Cerrar() {
    // The exchange makes Cerrar idempotent: only the first caller shuts down and signals the
    // threads.
    if (FCerrada.exchange(true)) return;
    ::shutdown(FSocket, SHUT_RDWR);
    if (FSendThread) FSendThread->PedirFin(false);
    if (FReceiveThread) FReceiveThread->PedirFin(false);
  }
  // Not on a thread of this connection.
  void FreeThreads() {
    if (FSendThread) FSendThread->Terminate(false);
    if (FReceiveThread) FReceiveThread->Terminate(false);
    FSendThread.reset();
    FReceiveThread.reset();
  }
  const int FSocket;
  std::atomic<bool> FCerrada{false};
  std::unique_ptr<TProcThreadWrite> FSendThread;
  std::unique_ptr<TProcThreadRead> FReceiveThread;
};

TdtmdlComunicaciones::TdtmdlComunicaciones(const TIniFile& Ini) {
  gSecuencia.store(0);
  FServerIp = Ini.ReadString(SeccionConexion, ClaveIp, DefIp);
  FServerPort = Ini.ReadInteger(SeccionConexion, ClavePort, DefPort);
  int t = Ini.ReadInteger(SeccionGeneral, ClaveResponseTimeOut, DefResponseTimeOut);
  // The ini value is in seconds and a non-positive one falls back to the default; 5 gives 5000 ms,
  // used as the connect time-out.
  FConnectTimeOut = (t > 0 ? t : DefResponseTimeOut) * 1000;
}

TdtmdlComunicaciones::~TdtmdlComunicaciones() {
  rtl::TMutexLock g(FLockConexion);
  if (FConexion) FConexion->Cerrar();
  // The connection is destroyed here unless a sender or waiter still holds a copy, in which case
  // the last copy destroys it.
  FConexion.reset();
}

bool TdtmdlComunicaciones::Conectado() {
  rtl::TMutexLock g(FLockConexion);
  return FConexion && !FConexion->FCerrada.load();
}

bool TdtmdlComunicaciones::Conectar() {
  rtl::TMutexLock g(FLockConexion);
  if (FConexion && !FConexion->FCerrada.load()) return true;
  // Also runs OnClearAllSessions; the connect then happens under the lock, so concurrent callers
  // wait up to FConnectTimeOut for it.
  CloseConnectionLocked();
  if (DepuracionActiva())
    LogLink("Se va a conectar con la Ip:" + FServerIp + " Port:" + rtl::IntToStr(FServerPort));
  int fd = AbrirSocket(FServerIp, FServerPort, FConnectTimeOut);
  if (fd < 0) return false;
  auto con = std::make_shared<TConexion>(fd);
  TConexion* c = con.get();
  // Runs on a connection thread and captures the raw pointer, since CerrarDesdeHilo takes no lock
  // and FConexion may already hold another connection.
  auto onError = [this, c](int) { CerrarDesdeHilo(c); };
  // Writer first, then reader.
  c->FSendThread = std::make_unique<TProcThreadWrite>(fd, c, LogLink, onError);
  c->FReceiveThread = std::make_unique<TProcThreadRead>(fd, c, LogLink, onError);
  c->FReceiveThread->FOnDataInBuffer = [this](TProcThreadRead* r) { DataToRead(r); };
  c->FSendThread->Start();
  c->FReceiveThread->Start();
  // Published only after both threads have started.
  FConexion = std::move(con);
  return true;
}

int TdtmdlComunicaciones::EnviarMensaje(const std::string& Session, TMensajeVORTEN& Msg, TEvento* Evt) {
  // Built before the lock, which every sender waits for.
  std::string linea = Msg.Mensaje();
  linea.push_back('\n');
  // As debug lines show it; only built for them.
  const std::string visible = DepuracionActiva() ? OcultarClaves(linea) : std::string();
  // The key under which OnSendMessage records the pending request.
  const std::string clave = Msg.FechaSecuencia();
  std::shared_ptr<TConexion> con;
  {
    rtl::TMutexLock g(FLockConexion);
    if (!FConexion || FConexion->FCerrada.load()) return EnvioSinConexion;
    // The substr drops the trailing newline from the debug line.
    if (!visible.empty()) LogLink("EnviarMensaje: " + visible.substr(0, visible.size() - 1));
    // Called under the lock and before the line reaches the writer, so whatever it records exists
    // before a reply can be read; a negative result cancels the send.
    if (OnSendMessage && OnSendMessage(clave, Session, Evt) < 0) return EnvioRechazado;
    con = FConexion;
  }
  // Sent outside the lock; EnvioOk only says the writer was given the line.
  con->FSendThread->Enviar(linea, visible);
  return EnvioOk;
}

bool TdtmdlComunicaciones::EsperarRespuesta(TEvento& Evt, long long Ms) {
  std::shared_ptr<TConexion> con;
  {
    rtl::TMutexLock g(FLockConexion);
    con = FConexion;
  }
  // Without a connection only the event itself is waited for.
  if (!con) return Evt.WaitFor(Ms);
  return con->FReceiveThread->Esperar(Evt, Ms);
}

// The caller holds FLockConexion.
void TdtmdlComunicaciones::CloseConnectionLocked() {
  if (OnClearAllSessions) OnClearAllSessions();
  if (FConexion) FConexion->Cerrar();
  FConexion.reset();
}

// Leaves FConexion in place; the next Conectar sees FCerrada set and replaces it.
void TdtmdlComunicaciones::CerrarDesdeHilo(TConexion* Con) {
  if (OnClearAllSessions) OnClearAllSessions();
  Con->Cerrar();
}

void TdtmdlComunicaciones::CloseConnection() {
  // A non-null context marks a connection thread, which must not take FLockConexion or free its
  // own threads.
  if (const void* c = TProcThread::ContextoDelHilo()) {
    CerrarDesdeHilo(static_cast<TConexion*>(const_cast<void*>(c)));
    return;
  }
  rtl::TMutexLock g(FLockConexion);
  CloseConnectionLocked();
}

void TdtmdlComunicaciones::OnThreadError(int /*Kind*/) {
  CloseConnection();
}

void TdtmdlComunicaciones::DataToRead(TProcThreadRead* Sender) {
  std::string line;
  // Drains every complete line available at each notification.
  while (Sender->Extract(line)) {
    if (DepuracionActiva()) LogLink("OnDataToRead.Extract " + OcultarClaves(line));
    if (OnProcessMessage) OnProcessMessage(line);
  }
}

// ---- The process's link ---------------------------------------------------------

rtl::TMutex gLockUnidad;

namespace {

std::unique_ptr<TdtmdlComunicaciones> gComunicaciones GUARDED_BY(gLockUnidad);
common::TMethodList gHooks GUARDED_BY(gLockUnidad);

}  // namespace

// The pointer stays valid only until LiberarComunicaciones runs.
TdtmdlComunicaciones* dtmdlComunicaciones() {
  rtl::TMutexLock g(gLockUnidad);
  return gComunicaciones.get();
}

bool CheckAndCreateConnection() {
  TdtmdlComunicaciones* link;
  {
    rtl::TMutexLock g(gLockUnidad);
    if (!gComunicaciones) {
      LogLink("Se crea el modulo de Comunicaciones");
      // The exit handler is registered once, even if the instance is created again after being
      // freed.
      static std::once_flag fin;
      std::call_once(fin, [] { std::atexit(LiberarComunicaciones); });
      gComunicaciones = std::make_unique<TdtmdlComunicaciones>(GetIni());
      // Hooks run under gLockUnidad with the new instance, before any connect.
      gHooks.ExecuteNotifyEvent(gComunicaciones.get());
    }
    link = gComunicaciones.get();
  }
  LogLink("Se va a establecer una conexion con el MC");
  // Connecting happens outside gLockUnidad, so other callers of the process link are not held up
  // by it.
  return link->Conectar();
}

void LiberarComunicaciones() {
  std::unique_ptr<TdtmdlComunicaciones> link;
  {
    rtl::TMutexLock g(gLockUnidad);
    // The instance is destroyed after the lock is released, so its teardown does not hold
    // gLockUnidad.
    link = std::move(gComunicaciones);
  }
}

void AddCreacionComunicacionesHook(const common::TMethod& Hook, bool EjecutarSiExiste) {
  rtl::TMutexLock g(gLockUnidad);
  gHooks.Add(Hook);
  // With EjecutarSiExiste, a hook added after creation is called at once with the existing
  // instance, still under the lock.
  if (EjecutarSiExiste && gComunicaciones && Hook.Call) Hook.Call(gComunicaciones.get());
}

void RemoveCreacionComunicacionesHook(const common::TMethod& Hook) {
  rtl::TMutexLock g(gLockUnidad);
  gHooks.Remove(Hook);
}

}  // namespace brevik
