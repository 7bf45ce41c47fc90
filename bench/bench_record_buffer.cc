// Record buffer and variant stream speed against memcpy of the same bytes.
//   bench_record_buffer --benchmark_counters_tabular=true
// Compare the bytes_per_second of each case with its Memcpy reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/VarStream.h"

namespace {

// About 1 MB of text fields of 1 to 200 bytes; about one byte in 64 needs escaping.
const std::vector<std::string>& Fields() {
  static const std::vector<std::string> fields = [] {
    std::mt19937 rng(42);
    const char specials[] = {'\r', '\n', '\0', 0x12, 0x14, 0x7F};
    std::vector<std::string> out;
    std::size_t total = 0;
    while (total < (1u << 20)) {
      std::string f(1 + rng() % 200, ' ');
      for (char& c : f) c = (rng() % 64 == 0) ? specials[rng() % 6] : static_cast<char>(' ' + rng() % 95);
      total += f.size();
      out.push_back(std::move(f));
    }
    return out;
  }();
  return fields;
}

std::size_t FieldBytes() {
  std::size_t n = 0;
  for (const auto& f : Fields()) n += f.size();
  return n;
}

const std::string& Filled() {
  static const std::string data = [] {
    xar::TMWBuffer b;
    for (const auto& f : Fields()) b.AppendField(f);
    return b.DataBuffer();
  }();
  return data;
}

// The same bytes as one stream: escaping and un-escaping alone.
const std::string& Joined() {
  static const std::string joined = [] {
    std::string s;
    for (const auto& f : Fields()) s += f;
    return s;
  }();
  return joined;
}

void BM_RecordBufferWrite(benchmark::State& state) {
  xar::TMWBuffer b;
  for (auto _ : state) {
    b.Rewrite();
    for (const auto& f : Fields()) b.AppendField(f);
    benchmark::DoNotOptimize(b.DataBuffer().data());
  }
  state.SetBytesProcessed(state.iterations() * FieldBytes());
}
BENCHMARK(BM_RecordBufferWrite);

void BM_RecordBufferRead(benchmark::State& state) {
  xar::TMWBuffer b(Filled());
  const int n = static_cast<int>(Fields().size());
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < n; ++i) got += b.GetStreamField(i).size();
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * FieldBytes());
}
BENCHMARK(BM_RecordBufferRead);

// memcpy of the same bytes, the reference for each case.
void Memcpy(benchmark::State& state, const std::string& src) {
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * src.size());
}

void BM_RecordBufferMemcpy(benchmark::State& state) { Memcpy(state, Joined()); }
BENCHMARK(BM_RecordBufferMemcpy);

// The same fields copied one by one without escaping, for the cost of going
// field by field: appended to one string with a terminator each, and each
// copied into a string of its own.
void BM_FieldsAppendedUnescaped(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const auto& f : Fields()) {
      out.append(f);
      out.push_back('\x12');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * FieldBytes());
}
BENCHMARK(BM_FieldsAppendedUnescaped);

void BM_FieldsCopiedUnescaped(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t got = 0;
    for (const auto& f : Fields()) {
      std::string copy(f);
      benchmark::DoNotOptimize(copy.data());
      got += copy.size();
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(state.iterations() * FieldBytes());
}
BENCHMARK(BM_FieldsCopiedUnescaped);

void BM_EscapeWhole(benchmark::State& state) {
  std::string out;
  out.reserve(2 * Joined().size());
  for (auto _ : state) {
    out.clear();
    xar::TMWBuffer::EscapeTo(out, Joined());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Joined().size());
}
BENCHMARK(BM_EscapeWhole);

void BM_UnescapeWhole(benchmark::State& state) {
  xar::TMWBuffer b;
  b.AppendStreamField(Joined());
  for (auto _ : state) {
    std::string field = b.GetStreamField(0);
    benchmark::DoNotOptimize(field.data());
  }
  state.SetBytesProcessed(state.iterations() * Joined().size());
}
BENCHMARK(BM_UnescapeWhole);

rtl::Variant MixedArray() {
  rtl::Variant a = rtl::VarArrayCreate({{0, 9999}}, rtl::varVariant);
  for (int i = 0; i < 10000; ++i) {
    switch (i % 4) {
      case 0: a[i] = i * 37; break;
      case 1: a[i] = i * 0.25; break;
      case 2: a[i] = "agente " + std::to_string(i); break;
      default: a[i] = (i % 8) == 3; break;
    }
  }
  return a;
}

void BM_VariantArrayWrite(benchmark::State& state) {
  const rtl::Variant a = MixedArray();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out;
    xar::WriteVariantStream(out, a);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_VariantArrayWrite);

void BM_VariantArrayRead(benchmark::State& state) {
  std::string bytes;
  xar::WriteVariantStream(bytes, MixedArray());
  for (auto _ : state) {
    rtl::Variant v;
    xar::ReadVariantStream(bytes, v);
    benchmark::DoNotOptimize(v.ElementCount());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_VariantArrayRead);

const std::string& ArrayStream() {
  static const std::string bytes = [] {
    std::string out;
    xar::WriteVariantStream(out, MixedArray());
    return out;
  }();
  return bytes;
}

void BM_VariantArrayMemcpy(benchmark::State& state) { Memcpy(state, ArrayStream()); }
BENCHMARK(BM_VariantArrayMemcpy);

// The array's stream as a record-buffer field: escaping and un-escaping alone
// (its integers put many zero bytes to escape), against the memcpy above.
void BM_VariantArrayEscape(benchmark::State& state) {
  xar::TMWBuffer b;
  for (auto _ : state) {
    b.Rewrite();
    b.AppendStreamField(ArrayStream());
    benchmark::DoNotOptimize(b.DataBuffer().data());
  }
  state.SetBytesProcessed(state.iterations() * ArrayStream().size());
}
BENCHMARK(BM_VariantArrayEscape);

void BM_VariantArrayUnescape(benchmark::State& state) {
  xar::TMWBuffer b;
  b.AppendStreamField(ArrayStream());
  for (auto _ : state) {
    std::string field = b.GetStreamField(0);
    benchmark::DoNotOptimize(field.data());
  }
  state.SetBytesProcessed(state.iterations() * ArrayStream().size());
}
BENCHMARK(BM_VariantArrayUnescape);

}  // namespace
