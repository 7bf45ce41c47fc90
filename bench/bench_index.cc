// Inserting into a cache with an index on its key: new keys falling between
// existing ones (a cache keyed by name or account) against keys after the
// last one (an ever-rising order number), into caches of 10,000 to 1,000,000
// rows. Counters: per_insert_us (CPU time per insertion) and rows.
// The goals: between keys at least 0.8 of the rate after the last key at
// 1,000,000 rows, and the time per insertion flat (within 20%) from 10,000 to
// 1,000,000 rows.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/HugeMemory.h"

namespace {

using ds::Variant;

constexpr int kBatch = 10000;  // insertions timed per iteration, at most a tenth of the rows
constexpr int kGap = 1000;     // existing keys are k * kGap: room for kGap - 1 keys between two

// Keys as 32-bit integers, or as texts of one stem (an account's code).
Variant KeyOf(bool text, long long k) {
  if (!text) return Variant(static_cast<int>(k));
  char buf[24];
  std::snprintf(buf, sizeof buf, "CTA-%010lld", k);
  return Variant(std::string(buf));
}

// A cache of rows keyed k * kGap for k < rows, indexed on its key.
struct Cache {
  Cache(bool text, int rows) : text(text), rows(rows) {
    d = std::make_unique<ds::TDataSet>();
    d->FieldDefs.Add("CLAVE", text ? ds::ftString : ds::ftInteger, 16);
    d->FieldDefs.Add("NOMBRE", ds::ftString, 20);
    d->FieldDefs.Add("IMPORTE", ds::ftFloat);
    d->CreateDataSet();
    d->LogChanges = false;
    for (int k = 0; k < rows; ++k)
      d->AppendRecord({KeyOf(text, static_cast<long long>(k) * kGap), Variant("nombre " + std::to_string(k)),
                       Variant(k * 0.5)});
    d->SetIndexFieldNames("CLAVE");
  }
  bool text;
  int rows;
  std::unique_ptr<ds::TDataSet> d;
  int inserted = 0;
};

// between: keys k * kGap + j for random k, j rising by one per batch; else
// keys after the last one. The cache is built again once the insertions
// have grown it by a tenth.
void Insert(benchmark::State& state, bool text, bool between) {
  const int rows = static_cast<int>(state.range(0));
  const int perBatch = std::min(kBatch, rows / 10);
  std::unique_ptr<Cache> c;
  std::mt19937 rng(7);
  int batch = 0;
  long long next = static_cast<long long>(rows) * kGap;
  std::vector<Variant> keys(static_cast<size_t>(perBatch));
  for (auto _ : state) {
    state.PauseTiming();
    if (!c || c->inserted + perBatch > rows / 10) {
      c.reset();
      c = std::make_unique<Cache>(text, rows);
      batch = 0;
      next = static_cast<long long>(rows) * kGap;
    }
    ++batch;
    for (int k = 0; k < perBatch; ++k)
      keys[static_cast<size_t>(k)] =
          between ? KeyOf(text, static_cast<long long>(rng() % static_cast<unsigned>(rows)) * kGap + batch)
                  : KeyOf(text, next++);
    state.ResumeTiming();
    for (int k = 0; k < perBatch; ++k)
      c->d->AppendRecord({keys[static_cast<size_t>(k)], Variant("nuevo"), Variant(1.5)});
    c->inserted += perBatch;
  }
  state.SetItemsProcessed(state.iterations() * perBatch);
  state.counters["per_insert_us"] = benchmark::Counter(static_cast<double>(state.iterations() * perBatch) / 1e6,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rows"] = rows;
}

void BM_Insert_IntegerBetween(benchmark::State& state) { Insert(state, false, true); }
void BM_Insert_IntegerAfterLast(benchmark::State& state) { Insert(state, false, false); }
void BM_Insert_TextBetween(benchmark::State& state) { Insert(state, true, true); }
void BM_Insert_TextAfterLast(benchmark::State& state) { Insert(state, true, false); }

// Memory per row of a cache of a million rows with its index: loaded and
// indexed, then after a tenth more rows inserted between its keys. Counted as
// bench_dataset counts it: the heap in use and the huge pages the engine maps.
std::size_t HeapInUse() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd + ds::HugeBytesHeld();
}

void BM_Memory_IndexedCache(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const std::size_t before = HeapInUse();
    Cache c(false, rows);
    state.counters["bytes_per_row"] = static_cast<double>(HeapInUse() - before) / rows;
    std::mt19937 rng(3);
    for (int k = 0; k < rows / 10; ++k)
      c.d->AppendRecord({KeyOf(false, static_cast<long long>(rng() % static_cast<unsigned>(rows)) * kGap + 1),
                         Variant("nuevo"), Variant(1.5)});
    state.counters["bytes_per_row_after_inserts"] =
        static_cast<double>(HeapInUse() - before) / (rows + rows / 10);
  }
}
BENCHMARK(BM_Memory_IndexedCache)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);

#define SIZES Arg(10000)->Arg(100000)->Arg(1000000)->Iterations(8)->Repetitions(3)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_Insert_IntegerBetween)->SIZES;
BENCHMARK(BM_Insert_IntegerAfterLast)->SIZES;
BENCHMARK(BM_Insert_TextBetween)->SIZES;
BENCHMARK(BM_Insert_TextAfterLast)->SIZES;

}  // namespace
