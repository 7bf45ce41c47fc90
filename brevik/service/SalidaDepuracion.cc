#include "brevik/service/SalidaDepuracion.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

std::int64_t Nanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void EscribirTodo(int Fd, std::string_view s) {
  std::size_t hecho = 0;
  while (hecho < s.size()) {
    ssize_t n = ::write(Fd, s.data() + hecho, s.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace

// A slot of the ring: a line up to kEnLinea bytes is copied into it, a
// longer one into a block of its own.
struct TSalidaDepuracion::TRanura {
  static constexpr std::size_t kEnLinea = 200;
  std::atomic<std::uint64_t> Turno{0};
  std::uint32_t Largo = 0;
  std::unique_ptr<char[]> Largas;
  char Texto[kEnLinea];

  void Poner(std::string_view Linea) {
    Largo = static_cast<std::uint32_t>(Linea.size());
    char* d = Texto;
    if (Linea.size() > kEnLinea) {
      Largas.reset(new char[Linea.size()]);
      d = Largas.get();
    }
    if (!Linea.empty()) std::memcpy(d, Linea.data(), Linea.size());
  }
  std::string_view Linea() const { return {Largo > kEnLinea ? Largas.get() : Texto, Largo}; }
  void Soltar() {
    if (Largo > kEnLinea) Largas.reset();
  }
};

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
  FTamRanuras = FOpciones.MaxCola > 0 ? FOpciones.MaxCola : 1;
  if (FOpciones.Destino != TDestinoDepuracion::Ninguno) {
    FRanuras = std::make_unique<TRanura[]>(FTamRanuras);
    for (std::size_t i = 0; i < FTamRanuras; ++i) FRanuras[i].Turno.store(i, std::memory_order_relaxed);
  }
  {
    rtl::TMutexLock g(FLockSalida);
    if (FOpciones.Destino == TDestinoDepuracion::Syslog) ConectarSyslog();
    if (FOpciones.Destino == TDestinoDepuracion::Archivo)
      FArchivo = ::open(FOpciones.Archivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (FOpciones.Destino == TDestinoDepuracion::Ninguno ||
        (FOpciones.Destino == TDestinoDepuracion::Archivo && FArchivo < 0))
      CambiarToma(kNunca);
  }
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
  if (FOpciones.SocketSyslog.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, FOpciones.SocketSyslog.c_str(), FOpciones.SocketSyslog.size() + 1);
    FSyslog = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSyslog >= 0 && ::connect(FSyslog, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(FSyslog);
      FSyslog = -1;
    }
  }
  CambiarToma(FSyslog >= 0 ? 0 : Nanos(FProximoIntento));
}

void TSalidaDepuracion::CambiarToma(std::int64_t Desde) {
  if (FTomaDesde.exchange(Desde, std::memory_order_relaxed) == Desde) return;
  if (FOpciones.AlCambiarToma) FOpciones.AlCambiarToma(*this);
}

bool TSalidaDepuracion::TomaLineasDesde(std::int64_t Desde) {
  if (Desde == 0) return true;
  return Desde != kNunca && Nanos(std::chrono::steady_clock::now()) >= Desde;
}

void TSalidaDepuracion::Escribir(std::string_view Linea) {
  if (FOpciones.Destino == TDestinoDepuracion::Ninguno) return;
  // It would be dropped when written.
  if (!TomaLineas()) return;
  if (FFin.load()) {
    Salida(Linea);
    return;
  }
  // A lock-free bounded queue: a ticket is taken only with its slot free.
  std::uint64_t ticket = FProximo.load(std::memory_order_relaxed);
  TRanura* r;
  for (;;) {
    r = &FRanuras[ticket % FTamRanuras];
    const std::uint64_t turno = r->Turno.load(std::memory_order_acquire);
    if (turno == ticket) {
      if (FProximo.compare_exchange_weak(ticket, ticket + 1, std::memory_order_relaxed)) break;
    } else if (turno < ticket) {
      // The slot still holds the line of ticket - size: the queue is full.
      FDescartadas.fetch_add(1);
      FPorInformar.fetch_add(1);
      return;
    } else {
      ticket = FProximo.load(std::memory_order_relaxed);
    }
  }
  r->Poner(Linea);
  r->Turno.store(ticket + 1, std::memory_order_release);
  // The writer wakes on its own every kIntervalo: callers wake it only
  // when the queue fills, so a line costs no system call of theirs.
  if (ticket - FLeido.load(std::memory_order_relaxed) == FTamRanuras / 2) {
    // Under the writer's lock: a wake-up sent while it is between its check
    // and its wait would be lost, and the queue left to fill for a round.
    rtl::TMutexLock g(FLock);
    FHay.NotifyOne();
  }
  // Stopped meanwhile: what is queued is written at once.
  if (FFin.load()) Vaciar();
}

void TSalidaDepuracion::Vaciar() {
  if (!FRanuras) return;
  rtl::TMutexLock g(FLockVaciar);
  constexpr std::size_t kLote = 256;  // lines handed to Salida at a time
  std::string_view lineas[kLote];
  std::uint64_t leido = FLeido.load(std::memory_order_relaxed);
  for (;;) {
    // The lines queued from leido on, in order, up to the first slot still
    // being filled (taken next round).
    std::size_t n = 0;
    while (n < kLote) {
      const TRanura& r = FRanuras[(leido + n) % FTamRanuras];
      if (r.Turno.load(std::memory_order_acquire) != leido + n + 1) break;
      lineas[n] = r.Linea();
      ++n;
    }
    if (n == 0) return;
    Salida(lineas, n);
    for (std::size_t i = 0; i < n; ++i) {
      TRanura& r = FRanuras[(leido + i) % FTamRanuras];
      r.Soltar();
      r.Turno.store(leido + i + FTamRanuras, std::memory_order_release);
    }
    leido += n;
    FLeido.store(leido, std::memory_order_relaxed);
  }
}

void TSalidaDepuracion::Detener() {
  FFin.store(true);
  {
    rtl::TMutexLock g(FLock);
  }
  FHay.NotifyAll();
  if (FHilo.joinable()) FHilo.join();
  Vaciar();
}

std::uint64_t TSalidaDepuracion::Descartadas() const {
  return FDescartadas.load();
}

void TSalidaDepuracion::Bucle() {
  for (;;) {
    {
      rtl::TMutexLock g(FLock);
      FHay.WaitFor(FLock, kIntervalo, [this] {
        return FFin.load() || FProximo.load(std::memory_order_relaxed) - FLeido.load(std::memory_order_relaxed) >
                                  FTamRanuras / 2;
      });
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

namespace {

// Windows-1252 text appended to Destino in UTF-8 (plain ASCII as it stands).
void AgregarUtf8(std::string& Destino, std::string_view Linea) {
  for (char c : Linea)
    if (static_cast<unsigned char>(c) >= 0x80) {
      Destino += rtl::Cp1252ToUtf8(Linea);
      return;
    }
  Destino.append(Linea);
}

constexpr std::size_t kLoteSyslog = 64;             // records sent by one call
constexpr std::size_t kMaxRegistroRetenido = 4096;  // a longer record's memory is not kept

}  // namespace

void TSalidaDepuracion::Salida(const std::string_view* Lineas, std::size_t N) {
  rtl::TMutexLock g(FLockSalida);
  switch (FOpciones.Destino) {
    case TDestinoDepuracion::Syslog: {
      if (FSyslog < 0 && std::chrono::steady_clock::now() >= FProximoIntento) ConectarSyslog();
      if (FSyslog < 0) return;
      // <user.debug>, the time as the local system log writes it, the program.
      const std::time_t t = std::time(nullptr);
      if (t != FSegundoCabecera) {
        char cab[64];
        std::tm tm{};
        localtime_r(&t, &tm);
        std::size_t n = std::strftime(cab, sizeof cab, "<15>%b %e %H:%M:%S ", &tm);
        FCabecera.assign(cab, n);
        FCabecera += FOpciones.Identidad + "[" + std::to_string(::getpid()) + "]: ";
        FSegundoCabecera = t;
      }
      if (FRegistros.size() < kLoteSyslog) FRegistros.resize(kLoteSyslog);
      std::size_t k = 0;
      for (std::size_t i = 0; i < N && FSyslog >= 0; ++i) {
        std::string& r = FRegistros[k++];
        r.assign(FCabecera);
        AgregarUtf8(r, Lineas[i]);
        if (k == kLoteSyslog) {
          EnviarRegistros(k);
          k = 0;
        }
      }
      if (k > 0 && FSyslog >= 0) EnviarRegistros(k);
      break;
    }
    case TDestinoDepuracion::Stderr:
    case TDestinoDepuracion::Archivo: {
      const int fd = FOpciones.Destino == TDestinoDepuracion::Stderr ? 2 : FArchivo;
      if (fd < 0) return;
      FTexto.clear();
      for (std::size_t i = 0; i < N; ++i) {
        AgregarUtf8(FTexto, Lineas[i]);
        FTexto += '\n';
        if (FTexto.size() >= 64 * 1024) {
          EscribirTodo(fd, FTexto);
          FTexto.clear();
        }
      }
      EscribirTodo(fd, FTexto);
      if (FTexto.capacity() > 256 * 1024) std::string().swap(FTexto);
      break;
    }
    case TDestinoDepuracion::Ninguno:
      break;
  }
}

// The first N records of FRegistros, one datagram each. A record the log
// refuses for its size is dropped; any other failure closes the connection
// (looked for again later) and drops the rest.
void TSalidaDepuracion::EnviarRegistros(std::size_t N) {
  mmsghdr m[kLoteSyslog];
  iovec v[kLoteSyslog];
  for (std::size_t i = 0; i < N; ++i) {
    v[i].iov_base = FRegistros[i].data();
    v[i].iov_len = FRegistros[i].size();
    m[i] = mmsghdr{};
    m[i].msg_hdr.msg_iov = &v[i];
    m[i].msg_hdr.msg_iovlen = 1;
  }
  std::size_t hecho = 0;
  while (hecho < N) {
    const int r = ::sendmmsg(FSyslog, m + hecho, static_cast<unsigned>(N - hecho), MSG_NOSIGNAL);
    if (r > 0) {
      hecho += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && errno == EMSGSIZE) {
      ++hecho;
    } else {
      ::close(FSyslog);
      FSyslog = -1;
      CambiarToma(Nanos(FProximoIntento));
      return;
    }
  }
  for (std::size_t i = 0; i < N; ++i)
    if (FRegistros[i].capacity() > kMaxRegistroRetenido) std::string().swap(FRegistros[i]);
}

}  // namespace brevik
