// Build and parse of the largest internal-system message (a trade
// registration), and enciphering of a 128-character region by DES and AES.
#include <benchmark/benchmark.h>

#include <string>

#include "brevik/messages/Encripcion.h"
#include "brevik/messages/VORTENMensajesSistemaInterno.h"

namespace {

using namespace brevik;

void Trading(TMensAltaTradingSI& m) {
  m.SetMAO(common::TMAO{'A', "123", "45"});
  m.Secuencia = 42;
  m.Registro = 411;
  m.Especie = "AL30";
  m.Cantidad = 1000;
  m.Precio = 55.5L;
  m.Rueda = "CPRA";
  m.ComitenteOrigen = "CLI001";
  m.ComitenteContra = "CLI002";
  m.Total = 55500;
  m.Texto = "TRADE";
}

void BM_ArmarTrading(benchmark::State& state) {
  TMensAltaTradingSI m;
  Trading(m);
  for (auto _ : state) {
    m.ArmarMensaje();
    benchmark::DoNotOptimize(m.Mensaje().data());
  }
}
BENCHMARK(BM_ArmarTrading);

void BM_ReconstruirTrading(benchmark::State& state) {
  TMensAltaTradingSI m;
  Trading(m);
  m.ArmarMensaje();
  const std::string texto = m.Mensaje();
  TMensAltaTradingSI r;
  for (auto _ : state) {
    r.SetMensaje(texto);
    benchmark::DoNotOptimize(r.Cantidad);
  }
}
BENCHMARK(BM_ReconstruirTrading);

// The day key of "123456  ".
const std::string Clave = "\xC6\xF1\xC6\xF2\xC6\xF3\xC6\xF4\xC6\xF5\xC6\xF6\xF4\xF0\xF4\xF0";

void BM_Region(benchmark::State& state) {
  const auto modo = static_cast<TModoEncripcion>(state.range(0));
  const std::string claro = "0132" + std::string(128, 'X');
  int largo = 0;
  for (auto _ : state) {
    std::string t = claro;
    largo = EncriptarMensaje(modo, t, 4, Clave, false, 1, 128);
    DesencriptarMensaje(modo, t, 4, Clave, false, 1, largo);
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_Region)->Arg(meDES)->Arg(meAES);

}  // namespace
