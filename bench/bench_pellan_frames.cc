// Relay frames of 1 KB of data: built, parsed, and re-assembled from a stream
// cut into random chunks, against memcpy of the same bytes.
//   bench_pellan_frames --benchmark_counters_tabular=true
// Compare the bytes_per_second of each case with Memcpy's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pellan/MultimediaComun.h"

namespace {

constexpr int kFrames = 1024;
constexpr int kDataSize = 1024;

const std::vector<pellan::TMMPacket>& Packets() {
  static const std::vector<pellan::TMMPacket> packets = [] {
    std::mt19937 rng(7);
    std::vector<pellan::TMMPacket> out(kFrames);
    for (int i = 0; i < kFrames; ++i) {
      std::string data(kDataSize, '\0');
      for (char& c : data) c = static_cast<char>(rng());
      out[i].PacketType = pellan::ptAudioBlock;
      out[i].MemberId = 7;
      out[i].Sequence = i + 1;
      pellan::SetPacketData(out[i], data.data(), kDataSize);
    }
    return out;
  }();
  return packets;
}

const std::string& Stream() {
  static const std::string stream = [] {
    std::string s;
    for (const auto& p : Packets()) pellan::AppendFrame(p, s);
    return s;
  }();
  return stream;
}

// Chunk sizes from 1 byte to 8 KB, fixed by the seed.
const std::vector<size_t>& Chunks() {
  static const std::vector<size_t> chunks = [] {
    std::mt19937 rng(11);
    std::vector<size_t> out;
    for (size_t at = 0; at < Stream().size();) {
      const size_t n = std::min<size_t>(Stream().size() - at, 1 + rng() % 8192);
      out.push_back(n);
      at += n;
    }
    return out;
  }();
  return chunks;
}

void Memcpy(benchmark::State& state) {
  const std::string& src = Stream();
  std::string dst(src.size(), '\0');
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(Memcpy);

void BuildFrames(benchmark::State& state) {
  std::string out;
  out.reserve(Stream().size());
  for (auto _ : state) {
    out.clear();
    for (const auto& p : Packets()) pellan::AppendFrame(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Stream().size()));
}
BENCHMARK(BuildFrames);

void ParseFrames(benchmark::State& state) {
  const std::string& s = Stream();
  pellan::TMMPacket p;
  for (auto _ : state) {
    size_t at = 0;
    while (pellan::ParsePacket(std::string_view(s).substr(at), p) == pellan::prWhole)
      at += static_cast<size_t>(pellan::FrameLength(p));
    benchmark::DoNotOptimize(p.Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(ParseFrames);

void ReassembleRandomChunks(benchmark::State& state) {
  const std::string& s = Stream();
  pellan::TMMReceiver rx;
  size_t delivered = 0;
  rx.OnPacket = [&](pellan::TMMReceiver*, const pellan::TMMPacket& p) { delivered += p.Data.size(); };
  for (auto _ : state) {
    size_t at = 0;
    for (size_t n : Chunks()) {
      rx.Feed(std::string_view(s).substr(at, n));
      at += n;
    }
  }
  if (delivered != static_cast<size_t>(state.iterations()) * kFrames * kDataSize) state.SkipWithError("frames lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(ReassembleRandomChunks);

}  // namespace
