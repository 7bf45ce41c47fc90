// LogEvent to the text file and the memory log table, against the same
// lines formatted and written (and flushed) with fprintf in the same run.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/SysTools.h"
#include "corvane/service/ServiceLog.h"

namespace {

const std::string kText = "Se aplicaron 12 cambios en prOrdenes desde 10.0.0.15:51234 (cdOrdenes)";

std::string TempFile(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()))).string();
}

void BM_LogEventFileAndMemory(benchmark::State& state) {
  common::DebugMessageEnabled = false;  // trace is off in a running service
  const std::string file = TempFile("bench-log-");
  {
    corvane::TServiceLog log("srvComun0");
    log.SetLogFileName(file);
    corvane::TLogSettings s;
    s.GrabarArchivo = s.LogMemoria = s.Reset = true;
    log.SetSettings(s);
    for (auto _ : state) log.LogEvent(kText, corvane::kTipoInformacion, corvane::kCanalArchivo | corvane::kCanalMemoria);
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_LogEventFileAndMemory);

void BM_LogEventFileOnly(benchmark::State& state) {
  common::DebugMessageEnabled = false;
  const std::string file = TempFile("bench-log1-");
  {
    corvane::TServiceLog log("srvComun0");
    log.SetLogFileName(file);
    corvane::TLogSettings s;
    s.GrabarArchivo = s.Reset = true;
    log.SetSettings(s);
    for (auto _ : state) log.LogEvent(kText, corvane::kTipoInformacion, corvane::kCanalArchivo);
    state.SetItemsProcessed(state.iterations());
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_LogEventFileOnly);

// The reference: the same line ("yyyy-mm-dd hh:nn:ss zzz: Información: <text> ")
// stamped with localtime_r and written with fprintf and fflush.
void BM_FprintfReference(benchmark::State& state) {
  const std::string file = TempFile("bench-ref-");
  std::FILE* f = std::fopen(file.c_str(), "wb");
  for (auto _ : state) {
    timeval tv;
    ::gettimeofday(&tv, nullptr);
    std::tm tm;
    ::localtime_r(&tv.tv_sec, &tm);
    std::fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d %03d: %s: %s \n", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), "Informaci\xC3\xB3n",
                 kText.c_str());
    std::fflush(f);
  }
  state.SetItemsProcessed(state.iterations());
  std::fclose(f);
  std::filesystem::remove(file);
}
BENCHMARK(BM_FprintfReference);

}  // namespace

namespace {

void BM_LogEventMemoryOnly(benchmark::State& state) {
  common::DebugMessageEnabled = false;
  corvane::TServiceLog log("srvComun0");
  corvane::TLogSettings s;
  s.LogMemoria = true;
  log.SetSettings(s);
  for (auto _ : state) log.LogEvent(kText, corvane::kTipoInformacion, corvane::kCanalMemoria);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogEventMemoryOnly);

}  // namespace
