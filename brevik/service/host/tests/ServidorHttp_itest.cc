// The HTTP layer's workers with a handler that blocks: requests past the
// number of workers wait their turn, and every one is answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brevik/service/host/ServidorHttp.h"

namespace brevik {
namespace {

// A handler that holds each request until let go, counting those inside.
class TManejadorRetenido {
 public:
  void operator()(const TPeticionHttp& P, TRespuestaHttp& R) {
    std::unique_lock<std::mutex> g(FLock);
    ++FDentro;
    ++FEmpezados;
    FMaxDentro = std::max(FMaxDentro, FDentro);
    FCambio.notify_all();
    FCambio.wait(g, [this] { return FSueltos > 0; });
    --FSueltos;
    --FDentro;
    R.Contenido = "hecho " + P.Ruta;
  }
  // Waits until N requests have entered the handler in all.
  bool EsperarEmpezados(int N) {
    std::unique_lock<std::mutex> g(FLock);
    return FCambio.wait_for(g, std::chrono::seconds(30), [&] { return FEmpezados >= N; });
  }
  void Soltar(int N) {
    std::lock_guard<std::mutex> g(FLock);
    FSueltos += N;
    FCambio.notify_all();
  }
  int Empezados() {
    std::lock_guard<std::mutex> g(FLock);
    return FEmpezados;
  }
  int MaxDentro() {
    std::lock_guard<std::mutex> g(FLock);
    return FMaxDentro;
  }

 private:
  std::mutex FLock;
  std::condition_variable FCambio;
  int FDentro = 0, FEmpezados = 0, FMaxDentro = 0, FSueltos = 0;
};

struct TServidorPrueba {
  explicit TServidorPrueba(int Hilos, TManejadorRetenido& M)
      : TServidorPrueba(Hilos, 0, [&M](const TPeticionHttp& p, TRespuestaHttp& r) { M(p, r); }) {}
  TServidorPrueba(int Hilos, int HilosEspera, TManejadorHttp M)
      : TServidorPrueba(Opciones(Hilos, HilosEspera), std::move(M)) {}
  TServidorPrueba(TOpcionesHttp o, TManejadorHttp M) {
    o.Puerto = 0;
    Servidor = std::make_unique<TServidorHttp>(o, std::move(M));
    Puerto = Servidor->Escuchar();
    Hilo = std::thread([this] { Servidor->Servir(); });
  }
  ~TServidorPrueba() { Detener(); }
  static TOpcionesHttp Opciones(int Hilos, int HilosEspera) {
    TOpcionesHttp o;
    o.Hilos = Hilos;
    o.HilosEspera = HilosEspera;
    return o;
  }
  void Detener() {
    Servidor->Detener();
    if (Hilo.joinable()) Hilo.join();
  }
  // Awaits the count of requests handed to the workers (or waiting for one).
  bool EsperarAtendidas(long N) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Servidor->Estado().Atendidas < N)
      if (std::chrono::steady_clock::now() > fin) return false;
      else std::this_thread::yield();
    return true;
  }
  std::unique_ptr<TServidorHttp> Servidor;
  int Puerto = 0;
  std::thread Hilo;
};

// A kept-alive connection of its own, written and read byte for byte.
class TConexionCruda {
 public:
  explicit TConexionCruda(int Puerto) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConectada = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    // Only against a server that never answers: no test waits on it.
    timeval tv{30, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TConexionCruda() { ::close(FFd); }
  bool Conectada() const { return FConectada; }
  bool Enviar(const std::string& Bytes) {
    return ::send(FFd, Bytes.data(), Bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Bytes.size());
  }
  // The next answer's status and body (by its Content-Length); false when
  // the connection ended first.
  bool Respuesta(int& Estado, std::string& Cuerpo) {
    std::size_t fin;
    while ((fin = FLeido.find("\r\n\r\n")) == std::string::npos)
      if (!Recibir()) return false;
    const std::string cab = FLeido.substr(0, fin + 2);
    Estado = std::atoi(cab.c_str() + 9);
    const std::size_t largo = cab.find("Content-Length: ");
    if (largo == std::string::npos) return false;
    const std::size_t n = std::strtoul(cab.c_str() + largo + 16, nullptr, 10);
    while (FLeido.size() < fin + 4 + n)
      if (!Recibir()) return false;
    Cuerpo = FLeido.substr(fin + 4, n);
    FLeido.erase(0, fin + 4 + n);
    return true;
  }
  // True when the server closed the connection with nothing more sent.
  bool Cerrada() {
    char c;
    return FLeido.empty() && ::recv(FFd, &c, 1, 0) == 0;
  }

 private:
  bool Recibir() {
    char buf[65536];
    const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FLeido.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int FFd = -1;
  bool FConectada = false;
  std::string FLeido;
};

std::string Pedido(const std::string& Ruta) {
  return "GET " + Ruta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// The body the handler of Cuerpos gives for /<size>/<letter>.
std::string CuerpoDe(std::size_t Largo, char Letra) {
  std::string r(Largo, Letra);
  if (Largo > 0) r.back() = '$';
  return r;
}

TManejadorHttp Cuerpos() {
  return [](const TPeticionHttp& p, TRespuestaHttp& r) {
    const std::size_t barra = p.Ruta.rfind('/');
    r.Contenido = CuerpoDe(std::strtoul(p.Ruta.c_str() + 1, nullptr, 10), p.Ruta[barra + 1]);
  };
}

// N clients at once, each a GET of Prefijo + its number; Esperar gives the
// bodies of those answered 200 ("" for the others).
class TClientesALaVez {
 public:
  TClientesALaVez(int Puerto, const std::string& Prefijo, int N) : FCuerpos(static_cast<std::size_t>(N)) {
    for (int i = 0; i < N; ++i)
      FHilos.emplace_back([this, Puerto, Prefijo, i] {
        httplib::Client c("127.0.0.1", Puerto);
        c.set_read_timeout(30, 0);
        auto r = c.Get(Prefijo + std::to_string(i));
        if (r && r->status == 200) FCuerpos[static_cast<std::size_t>(i)] = r->body;
      });
  }
  ~TClientesALaVez() { Esperar(); }
  const std::vector<std::string>& Esperar() {
    for (auto& h : FHilos)
      if (h.joinable()) h.join();
    return FCuerpos;
  }

 private:
  std::vector<std::string> FCuerpos;
  std::vector<std::thread> FHilos;
};

TEST(ServidorHttp, RequestsPastTheWorkersWaitTheirTurnAndAllAreAnswered) {
  TManejadorRetenido m;
  TServidorPrueba s(2, m);
  constexpr int kClientes = 7;
  std::vector<std::string> cuerpos(kClientes);
  std::vector<std::thread> clientes;
  for (int i = 0; i < kClientes; ++i)
    clientes.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", s.Puerto);
      c.set_read_timeout(30, 0);
      // Two requests on one kept-alive connection: the worker freed by the
      // first takes queued work, and so does the next request.
      for (int k = 0; k < 2; ++k) {
        auto r = c.Get("/c" + std::to_string(i) + "-" + std::to_string(k));
        if (r && r->status == 200) cuerpos[i] += r->body + ";";
      }
    });
  ASSERT_TRUE(m.EsperarEmpezados(2));
  ASSERT_TRUE(s.EsperarAtendidas(kClientes));
  // Every first request is read and waits; only two are in the handler.
  EXPECT_EQ(m.Empezados(), 2);
  m.Soltar(2 * kClientes);
  for (auto& c : clientes) c.join();
  for (int i = 0; i < kClientes; ++i)
    EXPECT_EQ(cuerpos[i], "hecho /c" + std::to_string(i) + "-0;hecho /c" + std::to_string(i) + "-1;");
  EXPECT_EQ(m.Empezados(), 2 * kClientes);
  EXPECT_EQ(m.MaxDentro(), 2);
}

// Requests the handler defers wait on their own workers: with every one of
// them held, a request answered at once still goes through.
TEST(ServidorHttp, DeferredRequestsLeaveTheFirstWorkersFree) {
  TManejadorRetenido m;
  std::atomic<int> diferidas{0};
  TServidorPrueba s(1, 2, [&](const TPeticionHttp& p, TRespuestaHttp& r) {
    if (p.Ruta.rfind("/espera", 0) != 0) {
      r.Contenido = "al momento";
      return;
    }
    if (!p.Diferida) {
      ++diferidas;
      r.Diferir = true;
      return;
    }
    m(p, r);
  });
  constexpr int kEsperan = 4;
  TClientesALaVez clientes(s.Puerto, "/espera", kEsperan);
  ASSERT_TRUE(m.EsperarEmpezados(2));
  ASSERT_TRUE(s.EsperarAtendidas(kEsperan));
  httplib::Client c("127.0.0.1", s.Puerto);
  auto r = c.Get("/rapida");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "al momento");
  EXPECT_EQ(m.Empezados(), 2);
  m.Soltar(kEsperan);
  const auto& cuerpos = clientes.Esperar();
  for (int i = 0; i < kEsperan; ++i) EXPECT_EQ(cuerpos[i], "hecho /espera" + std::to_string(i));
  EXPECT_EQ(diferidas.load(), kEsperan);
  EXPECT_EQ(m.MaxDentro(), 2);
}

// What a first run keeps for the deferred run reaches it, on the same worker
// or after waiting for a place, and is freed once that run ends.
TEST(ServidorHttp, WhatTheFirstRunKeepsReachesTheDeferredRun) {
  TManejadorRetenido m;
  std::atomic<int> liberados{0};
  TServidorPrueba s(1, 1, [&](const TPeticionHttp& p, TRespuestaHttp& r) {
    if (!p.Diferida) {
      r.Diferir = true;
      r.Guardado = std::shared_ptr<std::string>(new std::string("guardado " + p.Ruta), [&](std::string* g) {
        ++liberados;
        std::default_delete<std::string>()(g);
      });
      return;
    }
    m(p, r);
    r.Contenido = p.Guardado ? *static_cast<const std::string*>(p.Guardado.get()) : "nada";
  });
  constexpr int kEsperan = 4;
  TClientesALaVez clientes(s.Puerto, "/d", kEsperan);
  // One in the only place, the others wait for it with what they kept.
  ASSERT_TRUE(m.EsperarEmpezados(1));
  ASSERT_TRUE(s.EsperarAtendidas(kEsperan));
  EXPECT_EQ(liberados.load(), 0);
  m.Soltar(kEsperan);
  const auto& cuerpos = clientes.Esperar();
  for (int i = 0; i < kEsperan; ++i) EXPECT_EQ(cuerpos[i], "guardado /d" + std::to_string(i));
  EXPECT_EQ(liberados.load(), kEsperan);
}

// Answers on one kept-alive connection come whole and in order, whether
// the socket takes them at once or only in part (bodies past what a
// loopback socket buffers), and so do two requests sent in one write.
TEST(ServidorHttp, AnswersOnOneConnectionComeWholeAndInOrder) {
  TServidorPrueba s(2, 0, Cuerpos());
  TConexionCruda c(s.Puerto);
  ASSERT_TRUE(c.Conectada());
  struct TCaso {
    std::vector<std::string> Rutas;  // sent in one write
    std::vector<std::pair<std::size_t, char>> Cuerpos;
  };
  const std::vector<TCaso> casos = {
      {{"/10/a"}, {{10, 'a'}}},
      {{"/16777216/b"}, {{16777216, 'b'}}},
      {{"/10/c"}, {{10, 'c'}}},
      {{"/3000000/d"}, {{3000000, 'd'}}},
      {{"/5/e", "/7/f"}, {{5, 'e'}, {7, 'f'}}},
      {{"/4194304/g", "/3/h"}, {{4194304, 'g'}, {3, 'h'}}},
      {{"/1/i"}, {{1, 'i'}}},
  };
  for (const auto& caso : casos) {
    std::string pedidos;
    for (const auto& r : caso.Rutas) pedidos += Pedido(r);
    ASSERT_TRUE(c.Enviar(pedidos));
    for (const auto& [largo, letra] : caso.Cuerpos) {
      int estado = 0;
      std::string cuerpo;
      ASSERT_TRUE(c.Respuesta(estado, cuerpo)) << caso.Rutas[0];
      EXPECT_EQ(estado, 200);
      EXPECT_EQ(cuerpo.size(), largo);
      EXPECT_TRUE(cuerpo == CuerpoDe(largo, letra)) << caso.Rutas[0];
    }
  }
}

// The idle time between requests still closes a connection after an answer
// its worker wrote.
TEST(ServidorHttp, IdleTimeAfterAnAnswerClosesTheConnection) {
  TOpcionesHttp o = TServidorPrueba::Opciones(2, 0);
  o.KeepAliveMs = 50;
  TServidorPrueba s(o, Cuerpos());
  TConexionCruda c(s.Puerto);
  ASSERT_TRUE(c.Conectada());
  for (char letra : {'a', 'b'}) {
    ASSERT_TRUE(c.Enviar(Pedido(std::string("/3/") + letra)));
    int estado = 0;
    std::string cuerpo;
    ASSERT_TRUE(c.Respuesta(estado, cuerpo));
    EXPECT_EQ(cuerpo, CuerpoDe(3, letra));
  }
  EXPECT_TRUE(c.Cerrada());
}

// Stopping the server while its workers answer kept-alive clients: every
// answer that arrives is whole, and the server ends.
TEST(ServidorHttp, StoppingWhileWorkersAnswerEndsCleanly) {
  TServidorPrueba s(4, 0, Cuerpos());
  constexpr int kClientes = 8;
  std::atomic<int> malas{0};
  std::vector<std::thread> clientes;
  for (int i = 0; i < kClientes; ++i)
    clientes.emplace_back([&] {
      TConexionCruda c(s.Puerto);
      int estado = 0;
      std::string cuerpo;
      while (c.Enviar(Pedido("/100/x")) && c.Respuesta(estado, cuerpo))
        if (estado != 200 || cuerpo != CuerpoDe(100, 'x')) ++malas;
    });
  ASSERT_TRUE(s.EsperarAtendidas(2000));
  s.Detener();
  for (auto& c : clientes) c.join();
  EXPECT_EQ(malas.load(), 0);
}

}  // namespace
}  // namespace brevik
