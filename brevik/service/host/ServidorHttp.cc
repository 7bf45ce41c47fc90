#include "brevik/service/host/ServidorHttp.h"

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <deque>
#include <map>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

#include "brevik/service/host/LectorHttp.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

namespace {

using asio::ip::tcp;

const char* Razon(int Estado) {
  switch (Estado) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string Respuesta(int Estado, const std::string& ContentType, const std::string& Cuerpo, bool KeepAlive,
                      const char* Extra = "") {
  std::string r;
  r.reserve(Cuerpo.size() + 160);
  r += "HTTP/1.1 ";
  r += std::to_string(Estado);
  r += ' ';
  r += Razon(Estado);
  r += "\r\nContent-Type: ";
  r += ContentType;
  r += "\r\nContent-Length: ";
  r += std::to_string(Cuerpo.size());
  r += KeepAlive ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n";
  r += Extra;
  r += "\r\n";
  r += Cuerpo;
  return r;
}

std::string Error(int Estado) {
  return Respuesta(Estado, "text/plain", std::string(Razon(Estado)) + "\n", false);
}

// Workers taking whole requests in arrival order. A request goes straight
// to the worker idle the shortest time, woken on a semaphore of its own:
// the wake-up takes no lock the others wait for, and the few workers in use
// stay warm. Requests wait in a queue only while every worker is busy.
class TPoolTrabajo {
 public:
  explicit TPoolTrabajo(int Hilos) : FObreros(static_cast<std::size_t>(Hilos)) {
    for (auto& o : FObreros) o.Hilo = std::thread([this, yo = &o] { Bucle(*yo); });
  }
  ~TPoolTrabajo() { Terminar(); }
  void Agregar(std::function<void()> Trabajo) {
    TObrero* libre = nullptr;
    {
      rtl::TMutexLock g(FLock);
      if (FFin) return;
      if (FLibres.empty()) {
        FCola.push_back(std::move(Trabajo));
        return;
      }
      libre = FLibres.back();
      FLibres.pop_back();
      libre->Trabajo = std::move(Trabajo);
    }
    libre->Despertar.release();
  }
  // Work not yet started is dropped; work running ends first.
  void Terminar() {
    std::vector<TObrero*> libres;
    {
      rtl::TMutexLock g(FLock);
      FFin = true;
      FCola.clear();
      libres.swap(FLibres);
    }
    // Woken without work: they end.
    for (TObrero* o : libres) o->Despertar.release();
    for (auto& o : FObreros)
      if (o.Hilo.joinable()) o.Hilo.join();
  }

 private:
  struct TObrero {
    std::binary_semaphore Despertar{0};
    std::function<void()> Trabajo;  // set under FLock while idle, read after Despertar
    std::thread Hilo;
  };

  void Bucle(TObrero& Yo) {
    for (;;) {
      std::function<void()> t;
      {
        rtl::TMutexLock g(FLock);
        if (FFin) return;
        if (!FCola.empty()) {
          t = std::move(FCola.front());
          FCola.pop_front();
        } else {
          FLibres.push_back(&Yo);
        }
      }
      if (!t) {
        // What was handed over before the release is seen after it.
        Yo.Despertar.acquire();
        if (!Yo.Trabajo) return;  // the pool ends
        t = std::move(Yo.Trabajo);
        Yo.Trabajo = nullptr;
      }
      t();
    }
  }

  rtl::TMutex FLock;
  std::deque<std::function<void()>> FCola GUARDED_BY(FLock);
  std::vector<TObrero*> FLibres GUARDED_BY(FLock);  // idle, the last to become idle at the back
  bool FFin GUARDED_BY(FLock) = false;
  std::deque<TObrero> FObreros;
};

// The places for deferred requests: at most a fixed number run at once; the
// rest wait in arrival order for a worker leaving a deferred request.
class TPuestosEspera {
 public:
  explicit TPuestosEspera(int Puestos) : FLibres(Puestos) {}
  // True: a place is the caller's, to run Trabajo now. False: Trabajo waits
  // (or is dropped once the server ends).
  bool Entrar(std::function<void()>& Trabajo) {
    rtl::TMutexLock g(FLock);
    if (FFin) return false;
    if (FLibres > 0) {
      --FLibres;
      return true;
    }
    FCola.push_back(std::move(Trabajo));
    return false;
  }
  // For the holder of a place whose request ended: the next waiting one, to
  // run in the same place, or nothing (the place is given back).
  std::function<void()> Siguiente() {
    rtl::TMutexLock g(FLock);
    std::function<void()> t;
    if (!FFin && !FCola.empty()) {
      t = std::move(FCola.front());
      FCola.pop_front();
    } else {
      ++FLibres;
    }
    return t;
  }
  // Waiting requests are dropped and none starts any more.
  void Terminar() {
    std::deque<std::function<void()>> cola;
    {
      rtl::TMutexLock g(FLock);
      FFin = true;
      cola.swap(FCola);
    }
  }

 private:
  rtl::TMutex FLock;
  int FLibres GUARDED_BY(FLock);
  std::deque<std::function<void()>> FCola GUARDED_BY(FLock);
  bool FFin GUARDED_BY(FLock) = false;
};

}  // namespace

struct TServidorHttp::TImpl {
  class TConexion;

  TOpcionesHttp Opciones;
  TManejadorHttp Manejador;
  asio::io_context Io{1};
  tcp::acceptor Aceptor{Io};
  std::unique_ptr<TPoolTrabajo> Pool;      // Hilos + HilosEspera workers
  std::unique_ptr<TPuestosEspera> Espera;  // HilosEspera places for deferred requests
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Guarda;
  // Event thread only.
  std::map<asio::ip::address, int> PorPar;
  std::map<TConexion*, std::weak_ptr<TConexion>> Abiertas;
  bool Detenido = false;
  // Any thread.
  std::atomic<int> NConexiones{0};
  std::atomic<long> Rechazadas{0}, Vencidas{0}, Atendidas{0};

  TImpl(TOpcionesHttp o, TManejadorHttp m) : Opciones(std::move(o)), Manejador(std::move(m)) {}

  void Aceptar();
  void Detener();
};

// One connection, driven by the event thread; a worker touches only the
// request it was handed and posts the answer back.
class TServidorHttp::TImpl::TConexion : public std::enable_shared_from_this<TConexion> {
 public:
  TConexion(TImpl& S, tcp::socket Socket, asio::ip::address Par)
      : FS(S), FSocket(std::move(Socket)), FTimer(S.Io), FPar(Par), FLector(S.Opciones.MaxCuerpo) {}

  void Empezar() {
    Plazo(FS.Opciones.PlazoPeticionMs, TPlazo::Peticion);
    Leer();
  }

  void Cerrar() {
    if (FCerrada) return;
    FCerrada = true;
    asio::error_code ec;
    FTimer.cancel();
    FSocket.shutdown(tcp::socket::shutdown_both, ec);
    FSocket.close(ec);
    FS.Abiertas.erase(this);
    if (--FS.PorPar[FPar] <= 0) FS.PorPar.erase(FPar);
    --FS.NConexiones;
  }

 private:
  // What the timer bounds: a request being read, the idle time between
  // requests, an answer being written, or the dropping of a refused body.
  enum class TPlazo { Peticion, Inactiva, Escritura, Descarte };

  void Plazo(int Ms, TPlazo Tipo) {
    FTipoPlazo = Tipo;
    FTimer.expires_after(std::chrono::milliseconds(Ms));
    FTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (ec || self->FCerrada) return;
      if (self->FTimer.expiry() > asio::steady_timer::clock_type::now()) return;  // re-armed
      self->Vencer();
    });
  }

  void Vencer() {
    if (FTrabajando) return;  // a whole request: the handler's own time
    if (FTipoPlazo != TPlazo::Peticion) return Cerrar();
    ++FS.Vencidas;
    if (!FLector.Empezada()) return Cerrar();
    Fallar(408);
  }

  // At most one read is outstanding.
  void Leer() {
    if (FLeyendo) return;
    FLeyendo = true;
    FSocket.async_read_some(asio::buffer(FBuf), [self = shared_from_this()](const asio::error_code& ec,
                                                                           std::size_t n) {
      self->FLeyendo = false;
      if (self->FCerrada) return;
      if (ec) return self->Cerrar();
      if (self->FDescartando) return self->Leer();
      self->FPendiente.append(self->FBuf.data(), n);
      self->Procesar();
    });
  }

  // Feeds what is buffered to the reader; reads more, refuses, or hands the
  // whole request to a worker.
  void Procesar() {
    bool empezada = FLector.Empezada();
    std::size_t usados = 0;
    TLectorHttp::TEstado e = FLector.Leer(FPendiente, usados);
    FPendiente.erase(0, usados);
    if (!empezada && FLector.Empezada() && FTipoPlazo != TPlazo::Peticion)
      Plazo(FS.Opciones.PlazoPeticionMs, TPlazo::Peticion);
    if (e == TLectorHttp::TEstado::Error) return Fallar(FLector.EstadoError());
    if (e == TLectorHttp::TEstado::Faltan) {
      if (FLector.EsperaContinuar) {
        FLector.EsperaContinuar = false;
        return Escribir("HTTP/1.1 100 Continue\r\n\r\n", true, /*Continuar=*/true);
      }
      return Leer();
    }
    Despachar();
  }

  void Despachar() {
    FTimer.cancel();
    FTrabajando = true;
    ++FS.Atendidas;
    const bool keep = FLector.KeepAlive() && ++FServidas < FS.Opciones.KeepAliveMax && !FS.Detenido;
    TPeticionHttp& p = FLector.Peticion();
    p.Llegada = std::chrono::steady_clock::now();
    p.Diferida = false;
    p.Guardado.reset();
    auto self = shared_from_this();
    FS.Pool->Agregar([self, keep] { self->Atender(keep); });
  }

  // On a worker: the request is this worker's until its answer is posted
  // or it is handed to a worker for deferred requests.
  void Atender(bool Keep) {
    TRespuestaHttp r;
    TPeticionHttp& p = FLector.Peticion();
    if (p.Metodo != "GET" && p.Metodo != "POST") {
      r.Estado = 405;
      r.Contenido = "Method Not Allowed\n";
    } else {
      try {
        FS.Manejador(p, r);
      } catch (const std::exception&) {
        r = TRespuestaHttp{500, "text/plain", "Internal Server Error\n"};
      }
      if (r.Diferir && !p.Diferida) {
        // Run again in a place for deferred requests: on this worker when
        // one is free (no hand-over to another thread), later otherwise.
        p.Diferida = true;
        p.Guardado = std::move(r.Guardado);
        if (!FS.Espera) return Atender(Keep);
        std::function<void()> t = [self = shared_from_this(), Keep] { self->Atender(Keep); };
        if (!FS.Espera->Entrar(t)) return;
        t();
        while ((t = FS.Espera->Siguiente())) t();
        return;
      }
      if (r.Diferir) r = TRespuestaHttp{500, "text/plain", "Internal Server Error\n"};
      p.Guardado.reset();
    }
    std::string salida =
        Respuesta(r.Estado, r.ContentType, r.Contenido, Keep, r.Estado == 405 ? "Allow: GET, POST\r\n" : "");
    asio::post(FS.Io, [self = shared_from_this(), Keep, salida = std::move(salida)]() mutable {
      self->FTrabajando = false;
      if (self->FCerrada) return;
      self->Escribir(std::move(salida), Keep, false);
    });
  }

  // Writes Salida; then the next request (Seguir), more of this one
  // (Continuar) or the end of the connection.
  void Escribir(std::string Salida, bool Seguir, bool Continuar) {
    FSalida = std::move(Salida);
    if (!Continuar) Plazo(FS.Opciones.PlazoPeticionMs, FDescartando ? TPlazo::Descarte : TPlazo::Escritura);
    asio::async_write(FSocket, asio::buffer(FSalida),
                      [self = shared_from_this(), Seguir, Continuar](const asio::error_code& ec, std::size_t) {
                        if (self->FCerrada) return;
                        if (ec) return self->Cerrar();
                        if (Continuar) return self->Leer();
                        if (!Seguir) return self->TerminarEscritura();
                        self->FLector.Reiniciar();
                        self->Plazo(self->FS.Opciones.KeepAliveMs, TPlazo::Inactiva);
                        if (!self->FPendiente.empty()) return self->Procesar();
                        self->Leer();
                      });
  }

  // A refused request: its status, then the rest of what the client sends
  // is read and dropped until it stops (so it reads the answer) or the
  // request deadline passes; nothing of it is kept.
  void Fallar(int Estado) {
    FDescartando = true;
    FPendiente.clear();
    FPendiente.shrink_to_fit();
    Escribir(Error(Estado), false, false);
  }

  void TerminarEscritura() {
    asio::error_code ec;
    FSocket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Cerrar();
    FDescartando = true;
    Plazo(FS.Opciones.PlazoPeticionMs, TPlazo::Descarte);
    Leer();
  }

  TImpl& FS;
  tcp::socket FSocket;
  asio::steady_timer FTimer;
  asio::ip::address FPar;
  TLectorHttp FLector;
  std::array<char, 16384> FBuf;
  std::string FPendiente;  // read, not yet fed to the reader
  std::string FSalida;     // being written
  int FServidas = 0;
  TPlazo FTipoPlazo = TPlazo::Peticion;
  bool FTrabajando = false;
  bool FLeyendo = false;
  bool FDescartando = false;
  bool FCerrada = false;
};

void TServidorHttp::TImpl::Aceptar() {
  Aceptor.async_accept([this](const asio::error_code& ec, tcp::socket s) {
    if (Detenido) return;
    if (!ec) {
      asio::error_code e2;
      auto par = s.remote_endpoint(e2).address();
      if (e2) {
        s.close(e2);
      } else if (NConexiones.load() >= Opciones.MaxConexiones || PorPar[par] >= Opciones.MaxConexionesPorPar) {
        if (PorPar[par] == 0) PorPar.erase(par);
        ++Rechazadas;
        // One try without waiting: the client learns why, or simply sees the close.
        static const std::string kOcupado = Error(503);
        s.non_blocking(true, e2);
        s.write_some(asio::buffer(kOcupado), e2);
        s.shutdown(tcp::socket::shutdown_both, e2);
        s.close(e2);
      } else {
        s.set_option(tcp::no_delay(true), e2);
        ++PorPar[par];
        ++NConexiones;
        auto c = std::make_shared<TConexion>(*this, std::move(s), par);
        Abiertas[c.get()] = c;
        c->Empezar();
      }
    } else if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      // Out of descriptors: try again a little later rather than spin.
      auto t = std::make_shared<asio::steady_timer>(Io, std::chrono::milliseconds(50));
      t->async_wait([this, t](const asio::error_code&) {
        if (!Detenido) Aceptar();
      });
      return;
    }
    Aceptar();
  });
}

void TServidorHttp::TImpl::Detener() {
  if (Detenido) return;
  Detenido = true;
  asio::error_code ec;
  Aceptor.close(ec);
  std::vector<std::shared_ptr<TConexion>> todas;
  for (auto& [p, w] : Abiertas)
    if (auto c = w.lock()) todas.push_back(c);
  for (auto& c : todas) c->Cerrar();
  Guarda.reset();
}

TServidorHttp::TServidorHttp(TOpcionesHttp Opciones, TManejadorHttp Manejador)
    : FImpl(std::make_unique<TImpl>(std::move(Opciones), std::move(Manejador))) {}

TServidorHttp::~TServidorHttp() {
  if (FImpl->Espera) FImpl->Espera->Terminar();
  if (FImpl->Pool) FImpl->Pool->Terminar();
}

int TServidorHttp::Escuchar() {
  TImpl& i = *FImpl;
  asio::error_code ec;
  auto dir = asio::ip::make_address(i.Opciones.Direccion, ec);
  if (ec) throw std::runtime_error("cannot listen on " + i.Opciones.Direccion + ": not an address");
  tcp::endpoint ep(dir, static_cast<unsigned short>(i.Opciones.Puerto));
  i.Aceptor.open(ep.protocol(), ec);
  if (!ec) i.Aceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) i.Aceptor.bind(ep, ec);
  if (!ec) i.Aceptor.listen(i.Opciones.Backlog > 0 ? i.Opciones.Backlog : asio::socket_base::max_listen_connections, ec);
  if (ec) {
    asio::error_code e2;
    i.Aceptor.close(e2);
    throw std::runtime_error("cannot listen on " + i.Opciones.Direccion + ":" +
                             std::to_string(i.Opciones.Puerto) + ": " + ec.message());
  }
  return i.Aceptor.local_endpoint().port();
}

void TServidorHttp::Servir() {
  TImpl& i = *FImpl;
  const int espera = std::max(i.Opciones.HilosEspera, 0);
  if (espera > 0) i.Espera = std::make_unique<TPuestosEspera>(espera);
  i.Pool = std::make_unique<TPoolTrabajo>((i.Opciones.Hilos > 0 ? i.Opciones.Hilos : 1) + espera);
  i.Guarda.emplace(i.Io.get_executor());
  i.Aceptar();
  i.Io.run();
  // Running requests end; their answers are not written any more. Deferred
  // requests not yet running are dropped.
  if (i.Espera) i.Espera->Terminar();
  i.Pool->Terminar();
}

void TServidorHttp::Detener() {
  asio::post(FImpl->Io, [i = FImpl.get()] { i->Detener(); });
}

TEstadoHttp TServidorHttp::Estado() const {
  TEstadoHttp e;
  e.Conexiones = FImpl->NConexiones.load();
  e.Rechazadas = FImpl->Rechazadas.load();
  e.Vencidas = FImpl->Vencidas.load();
  e.Atendidas = FImpl->Atendidas.load();
  return e;
}

}  // namespace brevik
