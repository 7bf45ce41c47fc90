// The conference client's media paths against their libraries alone:
// - AudioPath: 8 members' GSM blocks decoded, queued and mixed into one output
//   block, against LibgsmDecode: libgsm decoding the same blocks (goal: at
//   least 80% of its speed).
// - MjpgCodecLayer: 640 x 480 DIB frames through the codec layer, against
//   LibjpegDirect: libjpeg-turbo compressing the same frames with the same
//   settings (goal: at least 90%).
//   bench_pellan_media --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "pellan/AudioMix.h"
#include "pellan/MediaCodecs.h"
#include "pellan/MediaDevices.h"

namespace {

using namespace pellan;

constexpr int kMembers = 8;
constexpr int kBlocks = 50;  // per member: 50 blocks of 40 ms, two seconds

// Each member's GSM blocks of a tone of its own.
const std::vector<std::string>& MemberBlocks() {
  static const std::vector<std::string> blocks = [] {
    std::vector<std::string> out;
    for (int m = 0; m < kMembers; ++m) {
      std::string pcm(static_cast<size_t>(kBlocks) * kGsmBlockSamples * 2, '\0');
      for (int i = 0; i < kBlocks * kGsmBlockSamples; ++i)
        PutInt16(pcm.data() + 2 * i, static_cast<int16_t>(6000 * std::sin(0.05 * (m + 1) * i)));
      TAudioConverter enc;
      enc.InputFormat = PcmFormat(1, 8000, 16);
      enc.OutputFormat = Gsm610Format();
      std::string e, gsm;
      enc.Open(e);
      enc.Convert(pcm, gsm);
      out.push_back(gsm);
    }
    return out;
  }();
  return blocks;
}

void LibgsmDecode(benchmark::State& State) {
  const auto& blocks = MemberBlocks();
  std::vector<gsm> handles;
  int one = 1;
  for (int m = 0; m < kMembers; ++m) {
    handles.push_back(gsm_create());
    gsm_option(handles.back(), GSM_OPT_WAV49, &one);
  }
  std::vector<gsm_signal> out(kGsmBlockSamples);
  for (auto _ : State) {
    for (int b = 0; b < kBlocks; ++b)
      for (int m = 0; m < kMembers; ++m) {
        auto* in = reinterpret_cast<gsm_byte*>(const_cast<char*>(blocks[m].data())) + b * kGsmBlockBytes;
        gsm_decode(handles[m], in, out.data());
        gsm_decode(handles[m], in + 33, out.data() + 160);
        benchmark::DoNotOptimize(out.data());
      }
  }
  for (gsm h : handles) gsm_destroy(h);
  State.counters["blocks/s"] = benchmark::Counter(double(kBlocks) * kMembers, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(LibgsmDecode);

void AudioPath(benchmark::State& State) {
  const auto& blocks = MemberBlocks();
  std::vector<std::unique_ptr<TAudioConverter>> decoders;
  std::vector<std::deque<std::string>> queues(kMembers);
  std::vector<TMixSource> sources;
  for (int m = 0; m < kMembers; ++m) {
    decoders.push_back(std::make_unique<TAudioConverter>());
    decoders.back()->InputFormat = Gsm610Format();
    decoders.back()->OutputFormat = PcmFormat(1, 8000, 16);
    std::string e;
    decoders.back()->Open(e);
    sources.push_back({&queues[m], 80, 1000});
  }
  for (auto _ : State) {
    for (int b = 0; b < kBlocks; ++b) {
      for (int m = 0; m < kMembers; ++m) {
        std::string pcm;  // as the engine does: a new chunk per block, moved into the queue
        decoders[m]->Convert(std::string_view(blocks[m]).substr(b * kGsmBlockBytes, kGsmBlockBytes), pcm);
        QueueChunk(queues[m], std::move(pcm), false, 4);
      }
      benchmark::DoNotOptimize(MixAudio(sources, 16));
    }
  }
  State.counters["blocks/s"] = benchmark::Counter(double(kBlocks) * kMembers, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(AudioPath);

constexpr int kW = 640, kH = 480;

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 8; ++i) out.push_back(TestPatternDib(kW, kH, i * 7));
    return out;
  }();
  return frames;
}

void MjpgCodecLayer(benchmark::State& State) {
  TVideoCompressor c;
  std::string e, out;
  c.Open(kFourCCMjpg, kW, kH, 8500, e);
  bool key;
  size_t i = 0;
  for (auto _ : State) {
    const auto& f = Frames()[i++ % Frames().size()];
    c.Compress(f.data(), f.size(), out, key);
    benchmark::DoNotOptimize(out.data());
  }
  State.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(MjpgCodecLayer);

void LibjpegDirect(benchmark::State& State) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  size_t i = 0;
  for (auto _ : State) {
    const auto& f = Frames()[i++ % Frames().size()];
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(f.data() + static_cast<size_t>(kH - 1 - c.next_scanline) * DibStride(kW));
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    benchmark::DoNotOptimize(buf);
  }
  jpeg_destroy_compress(&c);
  std::free(buf);
  State.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(LibjpegDirect);

}  // namespace
