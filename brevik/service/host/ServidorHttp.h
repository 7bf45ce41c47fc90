// An HTTP/1.1 server on asio for a handler that may block: connections are
// read by one event thread without a thread of their own, and only a whole
// request (headers and body) goes to one of a pool of worker threads.
//
// Bounds, each refused with its status and the connection closed:
// - a body past MaxCuerpo, with Content-Length or chunked: 413 as soon as
//   the bound is passed, nothing kept past it;
// - headers past 64 KiB: 431; a request line or header that does not parse: 400;
// - a request not whole within PlazoPeticionMs of its first byte (or of the
//   connection's start): 408;
// - connections past MaxConexiones in all or MaxConexionesPorPar from one
//   address: 503 at once, without reading.
// A kept-alive connection serves up to KeepAliveMax requests and is closed
// after KeepAliveMs without a new one.
//
// A handler that would wait long (on a server behind it) defers the request
// instead of answering: it is run again in one of HilosEspera places, on the
// same worker when a place is free, else once a deferred request ends. The
// pool has Hilos + HilosEspera workers, so at least Hilos are always left
// for the requests answered at once: they never queue behind those that wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace brevik {

struct TOpcionesHttp {
  std::string Direccion = "127.0.0.1";  // listening address
  int Puerto = 8080;                    // 0: a free port chosen by the system
  int Hilos = 64;                       // workers beside those of deferred requests
  int HilosEspera = 64;                 // deferred requests running at once (0: no bound)
  std::size_t MaxCuerpo = 1 << 20;      // bytes of a request body
  int PlazoPeticionMs = 10000;          // a whole request, headers and body
  int MaxConexiones = 1024;             // open connections in all
  int MaxConexionesPorPar = 256;        // open connections from one address
  int Backlog = 511;                    // listen queue; the system caps it at somaxconn
  int KeepAliveMax = 1000;              // requests served on one connection
  int KeepAliveMs = 30000;              // idle time allowed between requests
};

struct TPeticionHttp {
  std::string Metodo;
  std::string Ruta;      // percent-decoded, without the query
  std::string Consulta;  // after "?", "" when none
  std::string ContentType;
  std::string SoapAction;
  std::string Host;
  std::string Cuerpo;
  // When the request was whole, for the handler's own deadlines.
  std::chrono::steady_clock::time_point Llegada;
  bool Diferida = false;  // this run is on a worker for deferred requests
  // On a deferred run: what the first run kept (TRespuestaHttp::Guardado).
  std::shared_ptr<void> Guardado;
};

struct TRespuestaHttp {
  int Estado = 200;
  std::string ContentType = "text/plain";
  std::string Contenido;
  // Set by the handler instead of an answer, on a first run only: run the
  // request again on a worker for deferred requests.
  bool Diferir = false;
  // With Diferir: what the first run made of the request, handed to the
  // deferred run in TPeticionHttp::Guardado and freed after it.
  std::shared_ptr<void> Guardado = nullptr;
};

// Runs on a worker thread, several at once.
using TManejadorHttp = std::function<void(const TPeticionHttp&, TRespuestaHttp&)>;

// Counters for tests and monitoring; safe to read from any thread.
struct TEstadoHttp {
  int Conexiones = 0;      // open now
  long Rechazadas = 0;     // refused at accept (503)
  long Vencidas = 0;       // closed by the request deadline (408)
  long Atendidas = 0;      // requests handed to the handler
};

// Thread safety: Detener and Estado may be called from any thread while
// Servir runs.
class TServidorHttp {
 public:
  TServidorHttp(TOpcionesHttp Opciones, TManejadorHttp Manejador);
  ~TServidorHttp();
  TServidorHttp(const TServidorHttp&) = delete;
  TServidorHttp& operator=(const TServidorHttp&) = delete;

  // Binds and listens; gives the bound port. Raises std::runtime_error.
  int Escuchar();
  // Serves until Detener: the calling thread runs the event loop. On return
  // every worker has finished its request. REQUIRES: Escuchar succeeded.
  void Servir();
  void Detener();
  TEstadoHttp Estado() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace brevik
