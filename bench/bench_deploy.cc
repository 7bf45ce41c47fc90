// Splitting a deployment script into batches against a plain scan of the
// same text for "GO" in the same run.
//   bench_deploy --benchmark_counters_tabular=true
// Compare the bytes_per_second of SplitBatches with PlainScanForGo.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "corvane/deploy/BatchSplitter.h"

namespace {

// About 10 MB in 100,000 batches, each a few lines with literals, a bracketed
// name, a comment and a "GO" line.
const std::string& Script() {
  static const std::string s = [] {
    std::string out;
    out.reserve(11u << 20);
    for (int i = 0; i < 100000; ++i) {
      out += "-- row " + std::to_string(i) + " of the load, going on\r\n";
      out += "IF NOT EXISTS (SELECT 1 FROM [dbo].[valoriz] WHERE n_valorizacion = " + std::to_string(i) +
             ")\r\n\tINSERT INTO [dbo].[valoriz] (n_valorizacion, fecha, especie, descripcion) VALUES (" +
             std::to_string(i) + ", '20260307', 'GGAL', 'to go home')\r\nGO\r\n";
    }
    return out;
  }();
  return s;
}

void SplitBatches(benchmark::State& state) {
  const std::string& s = Script();
  size_t batches = 0;
  for (auto _ : state) {
    auto b = deploy::SplitBatches(s);
    batches = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["batches"] = static_cast<double>(batches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(SplitBatches)->Unit(benchmark::kMillisecond);

// As the batch runner takes them: one at a time.
void ForEachBatch(benchmark::State& state) {
  const std::string& s = Script();
  size_t batches = 0, bytes = 0;
  for (auto _ : state) {
    batches = bytes = 0;
    deploy::ForEachBatch(s, [&](const std::string& b) {
      ++batches;
      bytes += b.size();
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["batches"] = static_cast<double>(batches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(ForEachBatch)->Unit(benchmark::kMillisecond);

void PlainScanForGo(benchmark::State& state) {
  const std::string_view s = Script();
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t p = s.find("GO"); p != std::string_view::npos; p = s.find("GO", p + 2)) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(PlainScanForGo)->Unit(benchmark::kMillisecond);

}  // namespace
