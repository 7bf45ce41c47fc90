// PosEx and the sorted string list at 1,000,000 entries.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/StrTools.h"
#include "platform/rtl/StringList.h"

namespace {

// A text of `n` characters with the separator only at its end.
std::string Haystack(size_t n, bool nested) {
  std::string s;
  while (s.size() + 1 < n) s += nested ? "f('a,b',[x;y]) " : "abcdefgh ";
  // Trims an overshooting last chunk, or pads with spaces, to exactly n - 1 characters so the
  // result is n long.
  s.resize(n - 1, ' ');
  return s + ";";
}

void BM_PosExPlain(benchmark::State& state) {
  const std::string s = Haystack(state.range(0), false);
  // The nested chunk itself contains `;` inside brackets, so the last `;` is the only one the
  // other variants' flags are set up to skip past.
  for (auto _ : state) benchmark::DoNotOptimize(common::PosEx(";", s, 0));
  // Reports throughput as the whole haystack per call, even though PosEx may read less.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PosExPlain)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_PosExSkipping(benchmark::State& state) {
  const std::string s = Haystack(state.range(0), true);
  for (auto _ : state) benchmark::DoNotOptimize(common::PosEx(";", s, 1 | 2 | 4));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PosExSkipping)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_PosExIgnoreCase(benchmark::State& state) {
  const std::string s = Haystack(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(common::PosEx(";", s, 16));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PosExIgnoreCase)->Arg(4096);

constexpr int kEntries = 1000000;

std::vector<std::string> Keys(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint64_t> d;
  std::vector<std::string> keys;
  keys.reserve(n);
  // Each key is "CLI" followed by a random 64-bit number of up to 20 digits; the same seed always
  // gives the same keys.
  for (int i = 0; i < n; ++i) keys.push_back("CLI" + std::to_string(d(rng)));
  return keys;
}

// One list shared by the list benchmarks, filled once.
rtl::TStringList& BigList() {
  // Built on the first call and kept for the whole run, so the fill and sort are paid once,
  // outside every timed loop.
  static rtl::TStringList* list = [] {
    auto* l = new rtl::TStringList;
    for (const auto& k : Keys(kEntries, 1)) l->Add(k);
    // Sorting once after all Adds is the cost BM_StringListFillBySort times.
    l->SetSorted(true);
    return l;
  }();
  return *list;
}

void BM_StringListFillBySort(benchmark::State& state) {
  const auto keys = Keys(kEntries, 1);
  for (auto _ : state) {
    rtl::TStringList l;
    for (const auto& k : keys) l.Add(k);
    l.SetSorted(true);
    benchmark::DoNotOptimize(l.Count());
  }
}
BENCHMARK(BM_StringListFillBySort)->Unit(benchmark::kMillisecond)->Iterations(1);

// Adds a new key to the sorted list of 1,000,000 and deletes it again.
void BM_StringListSortedInsert(benchmark::State& state) {
  rtl::TStringList& l = BigList();
  const auto keys = Keys(4096, 2);
  size_t i = 0;
  for (auto _ : state) {
    // Add on the sorted list returns the index where the key landed, so Delete at that index
    // restores the 1,000,000 entries untimed.
    int at = l.Add(keys[i++ % keys.size()]);
    state.PauseTiming();
    l.Delete(at);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StringListSortedInsert)->Unit(benchmark::kMicrosecond);

void BM_StringListFind(benchmark::State& state) {
  rtl::TStringList& l = BigList();
  // Seed 1 matches BigList, so every key searched is present.
  const auto keys = Keys(kEntries, 1);
  size_t i = 0;
  int index;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l.Find(keys[i], index));
    // 7919 shares no factor with 1,000,000, so the index visits every key before repeating, in
    // scattered order.
    i = (i + 7919) % keys.size();
  }
}
BENCHMARK(BM_StringListFind);

void BM_StringListIndexOfName(benchmark::State& state) {
  rtl::TStringList l;
  for (int i = 0; i < 1000; ++i) l.Add("clave" + std::to_string(i) + "=valor");
  // "clave999" is the last of the 1,000 entries added.
  for (auto _ : state) benchmark::DoNotOptimize(l.IndexOfName("clave999"));
}
BENCHMARK(BM_StringListIndexOfName);

}  // namespace
