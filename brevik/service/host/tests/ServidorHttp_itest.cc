// The HTTP layer's workers with a handler that blocks: requests past the
// number of workers wait their turn, and every one is answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  TServidorPrueba(int Hilos, int HilosEspera, TManejadorHttp M) {
    TOpcionesHttp o;
    o.Puerto = 0;
    o.Hilos = Hilos;
    o.HilosEspera = HilosEspera;
    Servidor = std::make_unique<TServidorHttp>(o, std::move(M));
    Puerto = Servidor->Escuchar();
    Hilo = std::thread([this] { Servidor->Servir(); });
  }
  ~TServidorPrueba() {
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

}  // namespace
}  // namespace brevik
