// Build and parse of the login (7000) and layout (7020) platform messages.
#include <benchmark/benchmark.h>

#include <string>

#include "brevik/messages/Mensajes.h"
#include "brevik/messages/VORTENMensajes.h"

namespace {

using namespace brevik;

// Any header will do: the clock's date and time, kept from build to build.
void Cabecera(TMensajeVORTEN& m) {
  // The values are fixed, so every build and parse in this file works on the same header content.
  m.SetMAO(common::TMAO{'A', "123", "45"});
  m.Secuencia = 42;
  m.NoInicializarFechaHora = true;
}

void Login(TLogin& m) {
  Cabecera(m);
  m.Password = "secreto1";
  m.Modulo = 'W';
  m.UserName = "operador";
  m.UltSecDirecta = "24031500042";
  m.NoEncriptarYASCII = true;
}

void Layout(TLayout& m) {
  Cabecera(m);
  m.CodReg = 7000;
  m.FechaOpeCli = "240315";
  m.NroOpeCli = "00042";
  m.Rechazo = 'S';
  m.Texto = "Bienvenido";
}

// Times only ArmarMensaje on one filled message that is reused on each pass. Mensaje().data() goes
// through DoNotOptimize so the built text is not dropped, and one item is counted per iteration.
template <class T, void (*Llenar)(T&)>
void BM_Armar(benchmark::State& state) {
  T m;
  Llenar(m);
  for (auto _ : state) {
    m.ArmarMensaje();
    benchmark::DoNotOptimize(m.Mensaje().data());
  }
  state.SetItemsProcessed(state.iterations());
}

template <class T, void (*Llenar)(T&)>
void BM_Reconstruir(benchmark::State& state) {
  T m;
  Llenar(m);
  // The text is built once before the loop, so the timed part is only CrearMensaje on that fixed
  // string.
  m.ArmarMensaje();
  const std::string texto = m.Mensaje();
  TFabricaMensajes f;
  // Both codes are registered whichever type T is, so the login and layout parse lines use the
  // same factory setup.
  f.RegistrarMensaje("7000", &ClaseMensaje<TLogin>);
  f.RegistrarMensaje("7020", &ClaseMensaje<TLayout>);
  for (auto _ : state) {
    std::unique_ptr<TMensajeBasico> p = f.CrearMensaje(texto);
    benchmark::DoNotOptimize(p.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// Name replaces the template-derived name with a short label in the report.
BENCHMARK(BM_Armar<TLogin, Login>)->Name("LoginBuild");
BENCHMARK(BM_Reconstruir<TLogin, Login>)->Name("LoginParse");
BENCHMARK(BM_Armar<TLayout, Layout>)->Name("LayoutBuild");
BENCHMARK(BM_Reconstruir<TLayout, Layout>)->Name("LayoutParse");

}  // namespace
