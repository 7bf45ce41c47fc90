// The request core's receive path: a received layout line parsed and matched
// to its pending request, with many requests pending; and the masking of
// login passwords applied to every logged message text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "brevik/service/BrevikConfig.h"
#include "brevik/service/dtmdlCore.h"
#include "common/SysTools.h"

namespace {

std::string Clave(int seq) {
  char b[32];
  std::snprintf(b, sizeof b, "240315%05d", seq);
  return b;
}

std::string Layout(int seq) {
  char b[64];
  std::snprintf(b, sizeof b, "0047A0010024031512000000007702006012403150%04dS\n", seq);
  return b;
}

void BM_LayoutMatchedToItsRequest(benchmark::State& state) {
  common::SetDebugOutput([](const std::string&) {});
  brevik::TIniFile ini("/nonexistent/Brevik.ini");
  brevik::TdtmdlCore core(ini, brevik::TdtmdlCore::TOpciones{0, brevik::RelojSistema});
  const int pendientes = static_cast<int>(state.range(0));
  brevik::TEvento evt;
  for (int i = 1; i <= pendientes; ++i) core.AddDispatchedMsg(Clave(10000 + i), "S", &evt);
  const std::string linea = Layout(1);  // answers key 24031500001
  for (auto _ : state) {
    core.AddDispatchedMsg(Clave(1), "S", &evt);
    core.ProcessMessage(linea);
    benchmark::DoNotOptimize(core.GetResponseOf(Clave(1), "S"));
  }
  state.SetItemsProcessed(state.iterations());
  common::SetDebugOutput(nullptr);
}
BENCHMARK(BM_LayoutMatchedToItsRequest)->Arg(1)->Arg(1000);

void BM_OcultarClaves(benchmark::State& state) {
  std::string login =
      "0167A0010024031510203000042"
      "7000" +
      std::string(136, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(brevik::OcultarClaves(login));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(login.size()));
}
BENCHMARK(BM_OcultarClaves);

}  // namespace
