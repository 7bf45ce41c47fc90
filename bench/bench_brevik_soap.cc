// SOAP calls per second through brevik-host's HTTP layer with Brevik.so
// loaded, at 1, 8, 64 and 256 concurrent keep-alive clients, against the fake
// communications server; beside it, on the same layer and at the same
// concurrency, the host's static listing page and a minimal SOAP echo that
// parses the envelope and makes one round trip to the fake server per call,
// over one connection shared by every call as the service's link is (and,
// for comparison, over a connection of each worker's own); and the round
// trip to the fake server alone, without HTTP.
//
// The library's debug output goes where its default sink sends it (the
// system log), as in production.
//
// Beside the rate, each client line counts the whole process's CPU per
// request (cpu_us: clients, host, fake server) and its context switches per
// request (cambios): on a machine whose cores are all busy the rate follows
// the CPU per request rather than the latency.
//
// The clients send each request, headers and body, in one write, as SOAP
// client libraries do with a small body. The lines ending in "DosEscrituras"
// use cpp-httplib's client instead, which writes a POST's headers and its
// body apart (two segments, so the host wakes twice for one request).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <libxml/parser.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "brevik/service/SoapCodec.h"
#include "brevik/service/fakemc/FakeMC.h"
#include "brevik/service/host/BrevikHost.h"
#include "brevik/service/host/ServidorHttp.h"

namespace {

using namespace brevik;

constexpr int kHilosServidor = 96;  // above the 64 clients: each call blocks on the round trip

// A connection to the fake server on loopback, without Nagle delay.
int ConectarFake(int Puerto) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Puerto));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  int uno = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &uno, sizeof uno);
  return fd;
}

// The echo's link: like the service's, one connection to the fake server
// shared by every call, each call's line written by its caller and its
// answer matched by sequence by one reader thread.
class TEnlaceEco {
 public:
  explicit TEnlaceEco(int Puerto) {
    FFd = ConectarFake(Puerto);
    FLector = std::thread([this] { Leer(); });
  }
  ~TEnlaceEco() {
    shutdown(FFd, SHUT_RDWR);
    FLector.join();
    close(FFd);
  }
  bool Llamar() {
    const int sec = FSecuencia.fetch_add(1) % 99999 + 1;
    char s[8];
    std::snprintf(s, sizeof s, "%05d", sec);
    std::string l = TFakeMC::Mensaje("0113", "240315", s, "C000000001234") + "\n";
    TEspera espera;
    {
      std::lock_guard<std::mutex> g(FLock);
      FEsperas[sec] = &espera;
    }
    bool ok;
    {
      std::lock_guard<std::mutex> g(FLockEnvio);
      ok = send(FFd, l.data(), l.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(l.size());
    }
    {
      std::unique_lock<std::mutex> g(espera.Lock);
      if (ok && espera.Cond.wait_for(g, std::chrono::seconds(30), [&] { return espera.Llego; })) return true;
    }
    std::lock_guard<std::mutex> g(FLock);  // the reader is done with it
    FEsperas.erase(sec);
    return false;
  }

 private:
  struct TEspera {
    std::mutex Lock;  // guards Llego
    std::condition_variable Cond;
    bool Llego = false;
  };
  void Leer() {
    std::string buffer;
    char buf[4096];
    for (;;) {
      ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) return;
      buffer.append(buf, static_cast<std::size_t>(n));
      std::size_t lf;
      while ((lf = buffer.find('\n')) != std::string::npos) {
        // The layout's body: the request's code, date and sequence.
        const int sec = lf >= 46 ? std::atoi(buffer.substr(41, 5).c_str()) : 0;
        buffer.erase(0, lf + 1);
        std::lock_guard<std::mutex> g(FLock);
        auto it = FEsperas.find(sec);
        if (it == FEsperas.end()) continue;
        TEspera& e = *it->second;
        FEsperas.erase(it);
        std::lock_guard<std::mutex> ge(e.Lock);
        e.Llego = true;
        e.Cond.notify_one();
      }
    }
  }
  int FFd = -1;
  std::atomic<int> FSecuencia{0};
  std::mutex FLockEnvio;  // one line at a time on the socket
  std::mutex FLock;       // guards FEsperas
  std::map<int, TEspera*> FEsperas;
  std::thread FLector;
};

// One line to the fake server and its answer, on a connection of the calling thread's own:
// the echo without the link's shared connection, for comparison.
class TIdaYVuelta {
 public:
  explicit TIdaYVuelta(int Puerto) {
    FFd = ConectarFake(Puerto);
  }
  ~TIdaYVuelta() { close(FFd); }
  bool Llamar() {
    FSecuencia = FSecuencia % 99999 + 1;
    char sec[8];
    std::snprintf(sec, sizeof sec, "%05d", FSecuencia);
    std::string l = TFakeMC::Mensaje("0113", "240315", sec, "C000000001234") + "\n";
    if (send(FFd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return false;
    for (;;) {
      auto lf = FBuffer.find('\n');
      if (lf != std::string::npos) {
        FBuffer.erase(0, lf + 1);
        return true;
      }
      char buf[4096];
      ssize_t n = recv(FFd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      FBuffer.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int FFd = -1;
  int FSecuencia = 0;
  std::string FBuffer;
};


const char* kEcoRespuesta =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body><NS1:EcoResponse "
    "xmlns:NS1=\"urn:Eco\"><return>Llego Respuesta</return></NS1:EcoResponse></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// The echo's answer: the envelope parsed, one round trip.
template <class F>
void ResponderEco(const TPeticionHttp& p, TRespuestaHttp& r, F&& IdaYVuelta) {
  xmlDoc* d = xmlReadMemory(p.Cuerpo.data(), static_cast<int>(p.Cuerpo.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  bool ok = d && IdaYVuelta();
  xmlFreeDoc(d);
  r.Estado = ok ? 200 : 500;
  r.ContentType = "text/xml; charset=utf-8";
  r.Contenido = kEcoRespuesta;
}

// brevik-host serving Brevik.so in a folder of its own, with Brevik.ini
// pointing at the fake server on port PuertoMC.
struct THostBrevik {
  std::string Carpeta;
  std::unique_ptr<TBrevikHost> Host;
  std::thread Hilo;
  int Puerto = 0;

  THostBrevik(const std::string& Nombre, int PuertoMC, const std::string& General, TOpcionesHost o) {
    Carpeta = std::filesystem::temp_directory_path() / (Nombre + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(Carpeta);
    // BENCH_BREVIK_LIBRARY names another build of the library, to compare two.
    const char* libreria = std::getenv("BENCH_BREVIK_LIBRARY");
    std::filesystem::copy_file(libreria && *libreria ? libreria : BREVIK_LIBRARY, Carpeta + "/Brevik.so",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(Carpeta + "/Brevik.ini") << "[GENERAL]\nMAO=A00102\nMaxActiveSessions=0\n"
                                           << General << "[CONNECTION]\nPort=" << PuertoMC << "\n";
    o.Libreria = Carpeta + "/Brevik.so";
    o.Puerto = 0;
    Host = std::make_unique<TBrevikHost>(o);
    Puerto = Host->Iniciar();
    Hilo = std::thread([this] { Host->Servir(); });
  }
  ~THostBrevik() {
    Host->Detener();
    Hilo.join();
    Host.reset();
    std::filesystem::remove_all(Carpeta);
  }
};

// A Login's request envelope.
std::string LlamadaLogin() {
  const TOperacionSoap* op = BuscarOperacion("Login");
  auto par = op->CrearParametros();
  return CodificarLlamada(*op, par.get(), false);
}

// A new session through the host on Puerto.
std::string Login(int Puerto) {
  httplib::Client c("127.0.0.1", Puerto);
  const TOperacionSoap* op = BuscarOperacion("Login");
  auto par = op->CrearParametros();
  auto r = c.Post("/soap/IBrevik", LlamadaLogin(), "text/xml");
  return DecodificarRespuesta(r->body, *op, par.get()).RespMessage;
}

constexpr int kMaxClientes = 256;

TOpcionesHost Hilos(int N) {
  TOpcionesHost o;
  o.Hilos = N;
  o.HilosEspera = N;
  // Every client comes from 127.0.0.1: room for all of them, and for a
  // client reconnecting after KeepAliveMax requests while the host has not
  // yet seen its old connection end (else refused with 503).
  o.MaxConexionesPorPar = 2 * kMaxClientes;
  return o;
}

// The host with Brevik.so, the echo server and one fake server for the
// whole run, with one open session.
struct TEntorno {
  TFakeMC Fake;
  std::unique_ptr<THostBrevik> Brevik;
  std::unique_ptr<TEnlaceEco> EnlaceEco;
  std::unique_ptr<TServidorHttp> Eco, EcoPropia;
  std::thread HiloEco, HiloEcoPropia;
  int Puerto = 0, PuertoEco = 0, PuertoEcoPropia = 0;
  std::string Sesion;

  TEntorno() {
    int mc = Fake.Start();
    Brevik = std::make_unique<THostBrevik>("bench_brevik", mc, "", Hilos(kHilosServidor));
    Puerto = Brevik->Puerto;

    TOpcionesHttp e;
    e.Puerto = 0;
    e.Hilos = kHilosServidor;
    EnlaceEco = std::make_unique<TEnlaceEco>(mc);
    Eco = std::make_unique<TServidorHttp>(e, [this](const TPeticionHttp& p, TRespuestaHttp& r) {
      ResponderEco(p, r, [this] { return EnlaceEco->Llamar(); });
    });
    PuertoEco = Eco->Escuchar();
    HiloEco = std::thread([this] { Eco->Servir(); });
    EcoPropia = std::make_unique<TServidorHttp>(e, [mc](const TPeticionHttp& p, TRespuestaHttp& r) {
      thread_local TIdaYVuelta ida(mc);
      ResponderEco(p, r, [] { return ida.Llamar(); });
    });
    PuertoEcoPropia = EcoPropia->Escuchar();
    HiloEcoPropia = std::thread([this] { EcoPropia->Servir(); });
    Sesion = Login(Puerto);
  }
  ~TEntorno() {
    EcoPropia->Detener();
    HiloEcoPropia.join();
    Eco->Detener();
    HiloEco.join();
    EnlaceEco.reset();
    Brevik.reset();
  }
};

TEntorno& Entorno() {
  static TEntorno e;
  return e;
}

std::string Eliminar(const std::string& Sesion) {
  const TOperacionSoap* op = BuscarOperacion("OrdenEliminar");
  auto par = op->CrearParametros();
  *static_cast<std::string*>(op->Parametros->Buscar("Sesion")->Campo(par.get())) = Sesion;
  *static_cast<std::string*>(op->Parametros->Buscar("OrdenTipo")->Campo(par.get())) = "C";
  *static_cast<long double*>(op->Parametros->Buscar("OrdenNro")->Campo(par.get())) = 1234;
  return CodificarLlamada(*op, par.get(), false);
}

// Seconds of CPU used by the whole process so far.
double CpuProceso() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Context switches of the whole process so far: each a thread that stopped
// to wait (or was put off its core).
double CambiosProceso() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw);
}

// A keep-alive HTTP/1.1 client that sends each request, headers and body,
// in one write, with the headers cpp-httplib's client sends; it reads a
// response with Content-Length.
class TClienteUnaEscritura {
 public:
  TClienteUnaEscritura(int Puerto, const char* Metodo, const char* Ruta, const std::string& Cuerpo)
      : FPuerto(Puerto) {
    FPeticion = std::string(Metodo) + " " + Ruta + " HTTP/1.1\r\nAccept: */*\r\nHost: 127.0.0.1:" +
                std::to_string(Puerto) + "\r\nUser-Agent: cpp-httplib/0.11.4\r\n";
    if (std::string_view(Metodo) == "POST")
      FPeticion += "Content-Length: " + std::to_string(Cuerpo.size()) + "\r\nContent-Type: text/xml\r\n";
    FPeticion += "\r\n" + Cuerpo;
  }
  ~TClienteUnaEscritura() { Cerrar(); }
  TClienteUnaEscritura(const TClienteUnaEscritura&) = delete;
  TClienteUnaEscritura& operator=(const TClienteUnaEscritura&) = delete;

  // One request and its response; false when it failed.
  bool Pedir(int& Estado, std::string& Cuerpo) {
    if (FFd < 0) {
      FFd = ConectarFake(FPuerto);
      timeval tv{30, 0};
      setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      FLeido.clear();
    }
    if (send(FFd, FPeticion.data(), FPeticion.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(FPeticion.size()))
      return Fallo();
    std::size_t fin;
    while ((fin = FLeido.find("\r\n\r\n")) == std::string::npos)
      if (!Recibir()) return Fallo();
    const std::string_view cab(FLeido.data(), fin + 2);
    if (cab.size() < 12 || cab.compare(0, 5, "HTTP/") != 0) return Fallo();
    Estado = std::atoi(FLeido.c_str() + 9);
    const std::string largo(Campo(cab, "content-length"));
    if (largo.empty()) return Fallo();
    const std::size_t n = std::strtoul(largo.c_str(), nullptr, 10);
    const bool cerrar = Campo(cab, "connection") == "close";
    while (FLeido.size() < fin + 4 + n)
      if (!Recibir()) return Fallo();
    Cuerpo.assign(FLeido, fin + 4, n);
    FLeido.erase(0, fin + 4 + n);
    if (cerrar) Cerrar();
    return true;
  }

 private:
  // The value of a header (Nombre in lower case), "" when absent.
  static std::string_view Campo(std::string_view Cab, const char* Nombre) {
    const std::size_t l = std::strlen(Nombre);
    for (std::size_t i = Cab.find("\r\n"); i != std::string_view::npos && i + 2 < Cab.size();
         i = Cab.find("\r\n", i + 2)) {
      std::string_view linea = Cab.substr(i + 2, Cab.find("\r\n", i + 2) - i - 2);
      if (linea.size() > l && linea[l] == ':' && strncasecmp(linea.data(), Nombre, l) == 0) {
        linea.remove_prefix(l + 1);
        while (!linea.empty() && linea.front() == ' ') linea.remove_prefix(1);
        return linea;
      }
    }
    return {};
  }
  bool Recibir() {
    char buf[16384];
    const ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FLeido.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  bool Fallo() {
    Cerrar();
    return false;
  }
  void Cerrar() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }
  int FPuerto;
  int FFd = -1;
  std::string FPeticion;
  std::string FLeido;
};

// The figures of a client line: calls per second, and over the first
// client's window the whole process's CPU (clients, host, fake server) and
// context switches per request; every client makes as many requests.
class TMedida {
 public:
  TMedida() : FCpu0(CpuProceso()), FCambios0(CambiosProceso()) {}
  void Informar(benchmark::State& state) const {
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0 && state.iterations() > 0) {
      const double n = static_cast<double>(state.iterations() * state.threads());
      state.counters["cpu_us"] = (CpuProceso() - FCpu0) * 1e6 / n;
      state.counters["cambios"] = (CambiosProceso() - FCambios0) / n;
    }
  }

 private:
  double FCpu0, FCambios0;
};

// Each client thread: its own keep-alive connection, one request after
// another, each sent in one write.
void Cliente(benchmark::State& state, int Puerto, const char* Metodo, const char* Ruta, const std::string& Cuerpo,
             const char* Esperado) {
  TClienteUnaEscritura c(Puerto, Metodo, Ruta, Cuerpo);
  int estado = 0;
  std::string cuerpo;
  TMedida m;
  for (auto _ : state) {
    if (!c.Pedir(estado, cuerpo) || estado != 200 || cuerpo.find(Esperado) == std::string::npos) {
      state.SkipWithError("call failed");
      break;
    }
  }
  m.Informar(state);
}

// The same with cpp-httplib's client: a POST's headers and body in two writes.
template <class F>
void ClienteDosEscrituras(benchmark::State& state, int Puerto, F&& Peticion, const char* Esperado) {
  httplib::Client c("127.0.0.1", Puerto);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(30, 0);
  TMedida m;
  for (auto _ : state) {
    auto r = Peticion(c);
    if (!r || r->status != 200 || r->body.find(Esperado) == std::string::npos) {
      state.SkipWithError("call failed");
      break;
    }
  }
  m.Informar(state);
}

void BM_SoapOrdenEliminar(benchmark::State& state) {
  TEntorno& e = Entorno();
  Cliente(state, e.Puerto, "POST", "/soap/IBrevik", Eliminar(e.Sesion), "Llego Respuesta");
}
BENCHMARK(BM_SoapOrdenEliminar)->Threads(1)->Threads(8)->Threads(64)->Threads(kMaxClientes)->UseRealTime()->MinTime(2);

void BM_EcoSoapIdaYVuelta(benchmark::State& state) {
  TEntorno& e = Entorno();
  Cliente(state, e.PuertoEco, "POST", "/soap/Eco", Eliminar(e.Sesion), "Llego Respuesta");
}
BENCHMARK(BM_EcoSoapIdaYVuelta)->Threads(1)->Threads(8)->Threads(64)->Threads(kMaxClientes)->UseRealTime()->MinTime(2);

void BM_EcoSoapConexionPropia(benchmark::State& state) {
  TEntorno& e = Entorno();
  Cliente(state, e.PuertoEcoPropia, "POST", "/soap/Eco", Eliminar(e.Sesion), "Llego Respuesta");
}
BENCHMARK(BM_EcoSoapConexionPropia)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);

// The three sides with cpp-httplib's client, at 8 clients.
void BM_SoapOrdenEliminarDosEscrituras(benchmark::State& state) {
  TEntorno& e = Entorno();
  std::string cuerpo = Eliminar(e.Sesion);
  ClienteDosEscrituras(
      state, e.Puerto, [&](httplib::Client& c) { return c.Post("/soap/IBrevik", cuerpo, "text/xml"); },
      "Llego Respuesta");
}
BENCHMARK(BM_SoapOrdenEliminarDosEscrituras)->Threads(8)->UseRealTime()->MinTime(2);

void BM_EcoSoapIdaYVueltaDosEscrituras(benchmark::State& state) {
  TEntorno& e = Entorno();
  std::string cuerpo = Eliminar(e.Sesion);
  ClienteDosEscrituras(
      state, e.PuertoEco, [&](httplib::Client& c) { return c.Post("/soap/Eco", cuerpo, "text/xml"); },
      "Llego Respuesta");
}
BENCHMARK(BM_EcoSoapIdaYVueltaDosEscrituras)->Threads(8)->UseRealTime()->MinTime(2);

void BM_PaginaEstaticaDosEscrituras(benchmark::State& state) {
  TEntorno& e = Entorno();
  ClienteDosEscrituras(state, e.Puerto, [](httplib::Client& c) { return c.Get("/"); }, "IBrevik");
}
BENCHMARK(BM_PaginaEstaticaDosEscrituras)->Threads(8)->UseRealTime()->MinTime(2);

// The round trip alone: each client thread sends a request line straight to
// the fake server on a connection of its own and waits for the answer,
// without HTTP. A SOAP call costs at least a page's latency plus this one,
// so at a given number of clients the calls per second stay below
// 1 / (1 / page + 1 / round trip).
void BM_IdaYVueltaSola(benchmark::State& state) {
  TEntorno& e = Entorno();
  TIdaYVuelta ida(e.Fake.Port());
  for (auto _ : state) {
    if (!ida.Llamar()) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IdaYVueltaSola)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinTime(2);

void BM_PaginaEstatica(benchmark::State& state) {
  TEntorno& e = Entorno();
  Cliente(state, e.Puerto, "GET", "/", "", "IBrevik");
}
BENCHMARK(BM_PaginaEstatica)->Threads(1)->Threads(8)->Threads(64)->Threads(kMaxClientes)->UseRealTime()->MinTime(2);

// A StillAlive while 70 clients call Login again and again against a
// communications server that answers no login within the time-out (5 s):
// 64 of them hold every worker kept for calls that wait, the rest queue.
// The StillAlive needs nothing from that server.
struct TEntornoLento {
  TFakeMC Fake;
  std::unique_ptr<THostBrevik> Brevik;
  std::vector<std::thread> Logins;
  std::atomic<bool> Parar{false};
  int Puerto = 0;
  std::string Sesion;
  static constexpr int kLogins = 70;

  TEntornoLento() {
    int mc = Fake.Start();
    // The host's default workers: 64 places for calls that wait.
    Brevik = std::make_unique<THostBrevik>("bench_brevik_lento", mc, "ResponseTimeOut=5\n", TOpcionesHost{});
    Puerto = Brevik->Puerto;
    Sesion = Login(Puerto);
    const std::string login = LlamadaLogin();
    TFakeMC::TRespuesta lenta;
    lenta.DemoraMs = 600000;
    Fake.SetRespuesta("7000", lenta);
    for (int i = 0; i < kLogins; ++i)
      Logins.emplace_back([this, login] {
        TClienteUnaEscritura cli(Puerto, "POST", "/soap/IBrevik", login);
        int estado = 0;
        std::string cuerpo;
        while (!Parar.load() && cli.Pedir(estado, cuerpo)) {
        }
      });
    Fake.EsperarCodigo("7000", 30000, 1 + 64);
  }
  ~TEntornoLento() {
    Parar = true;
    for (auto& t : Logins) t.join();
    Brevik.reset();
    Fake.Stop();
  }
};

void BM_StillAliveConLoginsEsperando(benchmark::State& state) {
  TEntornoLento e;
  const TOperacionSoap* op = BuscarOperacion("StillAlive");
  auto par = op->CrearParametros();
  *static_cast<std::string*>(op->Parametros->Buscar("Sesion")->Campo(par.get())) = e.Sesion;
  Cliente(state, e.Puerto, "POST", "/soap/IBrevik", CodificarLlamada(*op, par.get(), false),
          "StillAliveResponse");
}
BENCHMARK(BM_StillAliveConLoginsEsperando)->UseRealTime()->MinTime(2);

// Decoding a request and encoding its response, without HTTP or the link.
void BM_CodecOrdenEliminar(benchmark::State& state) {
  std::string cuerpo = Eliminar("1234567890");
  TWSResponse rta{0, "Llego Respuesta"};
  for (auto _ : state) {
    TLlamadaSoap l = DecodificarLlamada(cuerpo);
    benchmark::DoNotOptimize(CodificarRespuesta(*l.Operacion, rta, l.Parametros.get()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodecOrdenEliminar)->Threads(1)->Threads(8);

}  // namespace
