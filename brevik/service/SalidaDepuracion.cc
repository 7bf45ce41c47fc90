#include "brevik/service/SalidaDepuracion.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/rtl/Cp1252.h"

namespace brevik {

namespace {

constexpr auto kReintentoSyslog = std::chrono::seconds(10);
constexpr auto kIntervalo = std::chrono::milliseconds(20);  // between the writer's rounds

void EscribirTodo(int Fd, const std::string& s) {
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    ssize_t n = ::write(Fd, s.data() + hecho, s.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool DestinoDepuracion(const std::string& Nombre, TDestinoDepuracion& Destino) {
  std::string n;
  for (char c : Nombre) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (n == "syslog") Destino = TDestinoDepuracion::Syslog;
  else if (n == "stderr") Destino = TDestinoDepuracion::Stderr;
  else if (n == "file") Destino = TDestinoDepuracion::Archivo;
  else if (n == "none") Destino = TDestinoDepuracion::Ninguno;
  else return false;
  return true;
}

TSalidaDepuracion::TSalidaDepuracion(TOpcionesDepuracion Opciones) : FOpciones(std::move(Opciones)) {
  if (FOpciones.Destino == TDestinoDepuracion::Syslog) ConectarSyslog();
  if (FOpciones.Destino == TDestinoDepuracion::Archivo)
    FArchivo = ::open(FOpciones.Archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (FOpciones.Destino != TDestinoDepuracion::Ninguno) FHilo = std::thread([this] { Bucle(); });
}

TSalidaDepuracion::~TSalidaDepuracion() {
  Detener();
  if (FSyslog >= 0) ::close(FSyslog);
  if (FArchivo >= 0) ::close(FArchivo);
}

// One datagram socket, connected once. A system log that is not listening
// (or went away) is looked for again at most every kReintentoSyslog, never
// on every line; records meanwhile are lost, as datagrams to a missing log.
void TSalidaDepuracion::ConectarSyslog() {
  FProximoIntento = std::chrono::steady_clock::now() + kReintentoSyslog;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (FOpciones.SocketSyslog.size() >= sizeof a.sun_path) return;
  std::memcpy(a.sun_path, FOpciones.SocketSyslog.c_str(), FOpciones.SocketSyslog.size() + 1);
  FSyslog = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FSyslog < 0) return;
  if (::connect(FSyslog, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(FSyslog);
    FSyslog = -1;
  }
}

void TSalidaDepuracion::Escribir(std::string Linea) {
  if (FOpciones.Destino == TDestinoDepuracion::Ninguno) return;
  if (FFin.load()) {
    Salida(Linea);
    return;
  }
  const std::size_t antes = FEnCola.fetch_add(1);
  if (antes >= FOpciones.MaxCola) {
    FEnCola.fetch_sub(1);
    FDescartadas.fetch_add(1);
    FPorInformar.fetch_add(1);
    return;
  }
  auto* nodo = new TNodo{FPila.load(std::memory_order_relaxed), std::move(Linea)};
  while (!FPila.compare_exchange_weak(nodo->Sig, nodo)) {
  }
  // The writer wakes on its own every kIntervalo: callers wake it only
  // when the queue fills, so a line costs no system call of theirs.
  if (antes == FOpciones.MaxCola / 2) FHay.notify_one();
  // Stopped meanwhile: what is queued is written at once.
  if (FFin.load()) Vaciar();
}

void TSalidaDepuracion::Vaciar() {
  TNodo* n = FPila.exchange(nullptr);
  TNodo* orden = nullptr;
  std::size_t cuantos = 0;
  while (n) {
    TNodo* sig = n->Sig;
    n->Sig = orden;
    orden = n;
    n = sig;
    ++cuantos;
  }
  FEnCola.fetch_sub(cuantos);
  while (orden) {
    std::unique_ptr<TNodo> nodo(orden);
    orden = orden->Sig;
    Salida(nodo->Linea);
  }
}

void TSalidaDepuracion::Detener() {
  FFin.store(true);
  {
    std::lock_guard<std::mutex> g(FLock);
  }
  FHay.notify_all();
  if (FHilo.joinable()) FHilo.join();
  Vaciar();
}

std::uint64_t TSalidaDepuracion::Descartadas() const {
  return FDescartadas.load();
}

void TSalidaDepuracion::Bucle() {
  for (;;) {
    {
      std::unique_lock<std::mutex> g(FLock);
      FHay.wait_for(g, kIntervalo, [this] { return FFin.load() || FEnCola.load() > FOpciones.MaxCola / 2; });
    }
    const bool fin = FFin.load();
    const std::uint64_t perdidas = FPorInformar.exchange(0);
    if (perdidas > 0)
      Salida("[Brevik] Se descartaron " + std::to_string(perdidas) +
             " l\xedneas de depuraci\xf3n: la cola estaba llena");
    Vaciar();
    if (fin) return;
  }
}

void TSalidaDepuracion::Salida(const std::string& Linea) {
  const std::string texto = rtl::Cp1252ToUtf8(Linea);
  std::lock_guard<std::mutex> g(FLockSalida);
  switch (FOpciones.Destino) {
    case TDestinoDepuracion::Syslog: {
      if (FSyslog < 0 && std::chrono::steady_clock::now() >= FProximoIntento) ConectarSyslog();
      if (FSyslog < 0) return;
      // <user.debug>, the time as the local system log writes it, the program.
      char cab[64];
      std::time_t t = std::time(nullptr);
      std::tm tm{};
      localtime_r(&t, &tm);
      std::size_t n = std::strftime(cab, sizeof cab, "<15>%b %e %H:%M:%S ", &tm);
      std::string rec(cab, n);
      rec += FOpciones.Identidad + "[" + std::to_string(::getpid()) + "]: " + texto;
      if (::send(FSyslog, rec.data(), rec.size(), MSG_NOSIGNAL) < 0 && errno != EINTR && errno != EMSGSIZE) {
        ::close(FSyslog);
        FSyslog = -1;
      }
      break;
    }
    case TDestinoDepuracion::Stderr:
      EscribirTodo(2, texto + "\n");
      break;
    case TDestinoDepuracion::Archivo:
      if (FArchivo >= 0) EscribirTodo(FArchivo, texto + "\n");
      break;
    case TDestinoDepuracion::Ninguno:
      break;
  }
}

}  // namespace brevik
