// The conference client's media paths against their libraries alone:
// - AudioPath: 8 members' GSM blocks decoded, queued and mixed into one output
//   block, against LibgsmDecode: libgsm decoding the same blocks (goal: at
//   least 90% of its speed).
// - MjpgCodecLayer: 640 x 480 DIB frames through the codec layer, against
//   LibjpegDirect: libjpeg-turbo compressing the same frames with the same
//   settings and the same habit with its output buffer (goal: at least 90%).
// The ...Vs... cases run both sides in turn in one thread (bench/Paired.h).
//   bench_pellan_media --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <gsm.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench/Paired.h"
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

// libgsm decoding every member's blocks, alone.
class TLibgsmSide {
 public:
  TLibgsmSide() : FOut(kGsmBlockSamples) {
    int one = 1;
    for (int m = 0; m < kMembers; ++m) {
      FHandles.push_back(gsm_create());
      gsm_option(FHandles.back(), GSM_OPT_WAV49, &one);
    }
  }
  ~TLibgsmSide() {
    for (gsm h : FHandles) gsm_destroy(h);
  }
  TLibgsmSide(const TLibgsmSide&) = delete;
  TLibgsmSide& operator=(const TLibgsmSide&) = delete;
  void Run() {
    const auto& blocks = MemberBlocks();
    for (int b = 0; b < kBlocks; ++b)
      for (int m = 0; m < kMembers; ++m) {
        auto* in = reinterpret_cast<gsm_byte*>(const_cast<char*>(blocks[m].data())) + b * kGsmBlockBytes;
        gsm_decode(FHandles[m], in, FOut.data());
        gsm_decode(FHandles[m], in + 33, FOut.data() + 160);
        benchmark::DoNotOptimize(FOut.data());
      }
  }

 private:
  std::vector<gsm> FHandles;
  std::vector<gsm_signal> FOut;
};

// The client's path: every member's blocks decoded, queued and mixed.
class TAudioPathSide {
 public:
  TAudioPathSide() : FQueues(kMembers) {
    for (int m = 0; m < kMembers; ++m) {
      FDecoders.push_back(std::make_unique<TAudioConverter>());
      FDecoders.back()->InputFormat = Gsm610Format();
      FDecoders.back()->OutputFormat = PcmFormat(1, 8000, 16);
      std::string e;
      FDecoders.back()->Open(e);
      FSources.push_back({&FQueues[m], 80, 1000});
    }
  }
  void Run() {
    const auto& blocks = MemberBlocks();
    for (int b = 0; b < kBlocks; ++b) {
      for (int m = 0; m < kMembers; ++m) {
        std::string pcm;  // as the engine does: a new chunk per block, moved into the queue
        FDecoders[m]->Convert(std::string_view(blocks[m]).substr(b * kGsmBlockBytes, kGsmBlockBytes), pcm);
        QueueChunk(FQueues[m], std::move(pcm), false, 4);
      }
      benchmark::DoNotOptimize(MixAudio(FSources, 16));
    }
  }

 private:
  std::vector<std::unique_ptr<TAudioConverter>> FDecoders;
  std::vector<std::deque<std::string>> FQueues;
  std::vector<TMixSource> FSources;
};

constexpr double kBlocksPerRun = double(kBlocks) * kMembers;

void LibgsmDecode(benchmark::State& State) {
  TLibgsmSide side;
  for (auto _ : State) side.Run();
  State.counters["blocks/s"] = benchmark::Counter(kBlocksPerRun, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(LibgsmDecode);

void AudioPath(benchmark::State& State) {
  TAudioPathSide side;
  for (auto _ : State) side.Run();
  State.counters["blocks/s"] = benchmark::Counter(kBlocksPerRun, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(AudioPath);

// Both in turn; "ours" and "ref" in blocks per second.
void AudioPathVsLibgsm(benchmark::State& State) {
  TAudioPathSide ours;
  TLibgsmSide ref;
  bench::RunPaired(State, kBlocksPerRun, [&] { ours.Run(); }, [&] { ref.Run(); });
}
BENCHMARK(AudioPathVsLibgsm)->UseManualTime()->MinTime(1);

constexpr int kW = 640, kH = 480;

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < 8; ++i) out.push_back(TestPatternDib(kW, kH, i * 7));
    return out;
  }();
  return frames;
}

// Frames through the codec layer, which keeps its output buffer.
class TLayerSide {
 public:
  TLayerSide() {
    std::string e;
    FCompressor.Open(kFourCCMjpg, kW, kH, 8500, e);
  }
  void Run() {
    const auto& f = Frames()[FNext++ % Frames().size()];
    bool key;
    FCompressor.Compress(f.data(), f.size(), FOut, key);
    benchmark::DoNotOptimize(FOut.data());
  }

 private:
  TVideoCompressor FCompressor;
  std::string FOut;
  size_t FNext = 0;
};

// libjpeg-turbo directly with the same settings, keeping its output buffer
// as the layer does: the buffer's size handed back to jpeg_mem_dest, and a
// buffer libjpeg grew kept in place of the old one, which is freed.
class TLibjpegSide {
 public:
  TLibjpegSide() {
    FC.err = jpeg_std_error(&FErr);
    jpeg_create_compress(&FC);
  }
  ~TLibjpegSide() {
    jpeg_destroy_compress(&FC);
    std::free(FBuffer);
  }
  TLibjpegSide(const TLibjpegSide&) = delete;
  TLibjpegSide& operator=(const TLibjpegSide&) = delete;
  void Run() {
    const auto& f = Frames()[FNext++ % Frames().size()];
    unsigned char* out = FBuffer;
    unsigned long size = FCapacity;
    jpeg_mem_dest(&FC, &out, &size);
    FC.image_width = kW;
    FC.image_height = kH;
    FC.input_components = 3;
    FC.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&FC);
    jpeg_set_quality(&FC, 85, TRUE);
    FC.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&FC, TRUE);
    while (FC.next_scanline < FC.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(f.data() + static_cast<size_t>(kH - 1 - FC.next_scanline) * DibStride(kW));
      jpeg_write_scanlines(&FC, &row, 1);
    }
    jpeg_finish_compress(&FC);
    if (out != FBuffer) {
      std::free(FBuffer);
      FBuffer = out;
      FCapacity = size;
    }
    benchmark::DoNotOptimize(FBuffer);
  }

 private:
  jpeg_compress_struct FC{};
  jpeg_error_mgr FErr{};
  unsigned char* FBuffer = nullptr;
  unsigned long FCapacity = 0;
  size_t FNext = 0;
};

void MjpgCodecLayer(benchmark::State& State) {
  TLayerSide side;
  for (auto _ : State) side.Run();
  State.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(MjpgCodecLayer);

void LibjpegDirect(benchmark::State& State) {
  TLibjpegSide side;
  for (auto _ : State) side.Run();
  State.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(LibjpegDirect);

// Both in turn, one frame each; "ours" and "ref" in frames per second.
void MjpgLayerVsLibjpeg(benchmark::State& State) {
  TLayerSide ours;
  TLibjpegSide ref;
  bench::RunPaired(State, 1, [&] { ours.Run(); }, [&] { ref.Run(); });
}
BENCHMARK(MjpgLayerVsLibjpeg)->UseManualTime()->MinTime(1);

}  // namespace
