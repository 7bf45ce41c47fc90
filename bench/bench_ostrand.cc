// The updater against a loopback FTP server: a 100 MB download through the
// engine against the curl program fetching the same file, and unpacking a
// 100 MB zip through the archive layer against bsdtar. Median of 5 runs each.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "ostrand/Actualizador.h"
#include "ostrand/Archives.h"
#include "ostrand/tests/FtpServer.h"

namespace {

namespace fs = std::filesystem;
using ostrand::test::FtpServer;
using ostrand::test::RunProgram;
using ostrand::test::TempDir;

constexpr std::size_t kSize = 100u << 20;

std::string Bytes(std::size_t size) {
  std::string data(size, '\0');
  std::mt19937_64 rng(7);
  // Half random, half repeated text: neither all compressible nor all noise.
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = (i / 4096) % 2 ? 0x2020617461646f6cULL : rng();
    std::memcpy(&data[i], &v, std::min<std::size_t>(8, size - i));
  }
  return data;
}

struct Fixture {
  TempDir root, local, work;
  std::unique_ptr<FtpServer> server;
  Fixture() {
    std::string data = Bytes(kSize);
    ostrand::test::WriteFile(root.path() + "big.bin", data);
    ostrand::test::WriteFile(root.path() + "lista.txt", "big.bin,01/02/2008,10:30:00,,\n");
    ostrand::test::WriteFile(work.path() + "big.bin", data);
    RunProgram({"bsdtar", "--format", "zip", "-cf", work.path() + "big.zip", "big.bin"}, work.path());
    server = std::make_unique<FtpServer>(root.path(), "prueba", "secreto");
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_EngineDownload(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.local.path() + "big.bin");
    ostrand::TActualizadorArchivos u;
    u.HostFTP = "127.0.0.1";
    u.PuertoFTP = f.server->port;
    u.UsuarioFTP = "prueba";
    u.PasswordFTP = "secreto";
    u.ArchivoConfiguracion = "lista.txt";
    u.dirRemoto = "\\";
    u.dirActLocal = f.local.path();
    state.ResumeTiming();
    u.Run();
    if (fs::file_size(f.local.path() + "big.bin") != kSize) state.SkipWithError("incomplete");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_CurlProgramDownload(benchmark::State& state) {
  Fixture& f = Shared();
  std::string url = "ftp://127.0.0.1:" + std::to_string(f.server->port) + "/big.bin";
  for (auto _ : state) {
    if (RunProgram({"curl", "-s", "--user", "prueba:secreto", "-o", f.work.path() + "curl.bin", url}) != 0)
      state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_EngineUnzip(benchmark::State& state) {
  Fixture& f = Shared();
  TempDir out;
  for (auto _ : state) {
    ostrand::TExtractResult r = ostrand::ExtractArchive(f.work.path() + "big.zip", out.path(), {"big.bin"},
                                                        ostrand::TMatchRule::IgnoreCase, {}, nullptr);
    if (r.Written != 1) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_BsdtarUnzip(benchmark::State& state) {
  Fixture& f = Shared();
  TempDir out;
  for (auto _ : state) {
    if (RunProgram({"bsdtar", "-xf", f.work.path() + "big.zip", "-C", out.path()}) != 0)
      state.SkipWithError("bsdtar failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

#define RUNS ->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_EngineDownload) RUNS;
BENCHMARK(BM_CurlProgramDownload) RUNS;
BENCHMARK(BM_EngineUnzip) RUNS;
BENCHMARK(BM_BsdtarUnzip) RUNS;

}  // namespace
