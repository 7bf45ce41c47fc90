// SOAP calls per second through brevik-host's server with Brevik.so loaded,
// 8 concurrent HTTP clients, against the fake communications server; beside
// it the same host answering the static listing page, and the codec alone.
//
// The library writes its debug lines to standard error and syslog on every
// call (its debug output is always on): run with 2>/dev/null.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "brevik/service/SoapCodec.h"
#include "brevik/service/fakemc/FakeMC.h"
#include "brevik/service/host/BrevikHost.h"

namespace {

using namespace brevik;

// One host and one fake server for the whole run, with one open session.
struct TEntorno {
  TFakeMC Fake;
  std::string Carpeta;
  std::unique_ptr<TBrevikHost> Host;
  std::thread Servidor;
  int Puerto = 0;
  std::string Sesion;

  TEntorno() {
    int mc = Fake.Start();
    Carpeta = std::filesystem::temp_directory_path() / ("bench_brevik_" + std::to_string(getpid()));
    std::filesystem::create_directories(Carpeta);
    std::filesystem::copy_file(BREVIK_LIBRARY, Carpeta + "/Brevik.so",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(Carpeta + "/Brevik.ini")
        << "[GENERAL]\nMAO=A00102\nMaxActiveSessions=0\n[CONNECTION]\nPort=" << mc << "\n";
    TOpcionesHost o;
    o.Libreria = Carpeta + "/Brevik.so";
    o.Puerto = 0;
    o.Hilos = 32;
    Host = std::make_unique<TBrevikHost>(o);
    Puerto = Host->Iniciar();
    Servidor = std::thread([this] { Host->Servir(); });
    httplib::Client c("127.0.0.1", Puerto);
    const TOperacionSoap* op = BuscarOperacion("Login");
    auto par = op->CrearParametros();
    auto r = c.Post("/soap/IBrevik", CodificarLlamada(*op, par.get(), false), "text/xml");
    Sesion = DecodificarRespuesta(r->body, *op, par.get()).RespMessage;
  }
  ~TEntorno() {
    Host->Detener();
    Servidor.join();
    Host.reset();
    std::filesystem::remove_all(Carpeta);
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

void BM_SoapOrdenEliminar(benchmark::State& state) {
  TEntorno& e = Entorno();
  httplib::Client c("127.0.0.1", e.Puerto);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  std::string cuerpo = Eliminar(e.Sesion);
  for (auto _ : state) {
    auto r = c.Post("/soap/IBrevik", cuerpo, "text/xml");
    if (!r || r->status != 200 || r->body.find("Llego Respuesta") == std::string::npos) {
      state.SkipWithError("call failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoapOrdenEliminar)->Threads(8)->UseRealTime();

void BM_PaginaEstatica(benchmark::State& state) {
  TEntorno& e = Entorno();
  httplib::Client c("127.0.0.1", e.Puerto);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto r = c.Get("/");
    if (!r || r->status != 200) {
      state.SkipWithError("page failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PaginaEstatica)->Threads(8)->UseRealTime();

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
BENCHMARK(BM_CodecOrdenEliminar);

}  // namespace
