#include "pellan/AudioMix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pellan {
namespace {

std::string Bytes16(std::initializer_list<int> Samples) {
  std::string b(2 * Samples.size(), '\0');
  size_t k = 0;
  for (int s : Samples) PutInt16(b.data() + 2 * k++, static_cast<int16_t>(s));
  return b;
}

int Sample16(const std::string& B, size_t K) { return GetInt16(B.data() + 2 * K); }

TEST(AudioMix, ScaleSampleTable) {
  struct Row {
    int value, volume, threshold, result;
  };
  const Row rows[] = {
      {-3, 50, 0, -1},          // trunc(-1.5)
      {3, 50, 0, 1},            {100, 100, 0, 100},     {100, 0, 0, 0},
      {127, 100, 128, 0},       {-128, 100, 128, -128},  // 8-bit gate at level 50
      {32767, 100, 32768, 0},   {-32768, 100, 32768, -32768},
      {-32768, 50, 32768, -16384},
  };
  for (const Row& r : rows) EXPECT_EQ(ScaleSample(r.value, r.volume, r.threshold), r.result) << r.value;
}

TEST(AudioMix, TwoLoudMembersSaturate) {
  std::deque<std::string> a{std::string(4, static_cast<char>(200))}, b{std::string(4, static_cast<char>(200))};
  const std::string out = MixAudio({{&a, 100, 0}, {&b, 100, 0}}, 8);
  EXPECT_EQ(out, std::string(4, static_cast<char>(255)));
  std::deque<std::string> c{Bytes16({30000, -30000})}, d{Bytes16({10000, -10000})};
  const std::string out16 = MixAudio({{&c, 100, 0}, {&d, 100, 0}}, 16);
  EXPECT_EQ(Sample16(out16, 0), 32767);
  EXPECT_EQ(Sample16(out16, 1), -32768);
}

TEST(AudioMix, VolumeAndGateInTheMix) {
  std::deque<std::string> a{Bytes16({-3, 8})};
  std::string out = MixAudio({{&a, 50, 0}}, 16);
  EXPECT_EQ(Sample16(out, 0), -1);
  EXPECT_EQ(Sample16(out, 1), 4);
  // Level 50: every sample is gated but the most negative one.
  std::deque<std::string> e{std::string("\x00\x01\x80\xFF", 4)};
  out = MixAudio({{&e, 100, 128}}, 8);
  EXPECT_EQ(out, std::string("\x00\x80\x80\x80", 4));
  std::deque<std::string> f{Bytes16({-32768, -32767, 32767, 0})};
  out = MixAudio({{&f, 100, 32768}}, 16);
  EXPECT_EQ(out, Bytes16({-32768, 0, 0, 0}));
}

TEST(AudioMix, BlockScalingMatchesScaleSampleForEverySample) {
  std::string all(2 * 65536, '\0');
  for (int v = -32768; v <= 32767; ++v) PutInt16(all.data() + 2 * (v + 32768), static_cast<int16_t>(v));
  struct Case {
    int volume, threshold;
  };
  std::vector<Case> cases;
  for (int volume = -129; volume <= 129; ++volume) cases.push_back({volume, 0});
  for (int volume : {37, 100, 1000, 70000, -70000}) cases.push_back({volume, 1000});
  for (const Case& c : cases) {
    std::string block = all;
    ScaleBlock(block, 16, c.volume, c.threshold);
    for (int v = -32768; v <= 32767; ++v) {
      const auto want = static_cast<int16_t>(ScaleSample(v, c.volume, c.threshold));
      if (Sample16(block, static_cast<size_t>(v + 32768)) != want) {
        ADD_FAILURE() << "sample " << v << " volume " << c.volume << " threshold " << c.threshold;
        break;
      }
    }
  }
}

TEST(AudioMix, LongChunksMixSampleBySample) {
  // 600 samples: more than one pass of the block loops and a part pass.
  constexpr size_t kSamples = 600;
  struct Source {
    int volume, threshold;
  };
  const Source sources[] = {{100, 0}, {37, 500}, {100, 0}, {70000, 0}, {-64, 2000}};
  std::vector<std::deque<std::string>> queues(std::size(sources));
  std::vector<std::vector<int>> values(std::size(sources));
  uint32_t seed = 12345;
  for (size_t s = 0; s < std::size(sources); ++s) {
    std::string chunk(2 * kSamples, '\0');
    for (size_t k = 0; k < kSamples; ++k) {
      seed = seed * 1103515245u + 12345u;
      values[s].push_back(static_cast<int16_t>(seed >> 8));
      PutInt16(chunk.data() + 2 * k, static_cast<int16_t>(values[s].back()));
    }
    queues[s].push_back(chunk);
  }
  std::vector<TMixSource> mix;
  for (size_t s = 0; s < std::size(sources); ++s) mix.push_back({&queues[s], sources[s].volume, sources[s].threshold});
  const std::string out = MixAudio(mix, 16);
  ASSERT_EQ(out.size(), 2 * kSamples);
  for (size_t k = 0; k < kSamples; ++k) {
    int want = static_cast<int16_t>(ScaleSample(values[0][k], sources[0].volume, sources[0].threshold));
    for (size_t s = 1; s < std::size(sources); ++s)
      want = std::clamp(want + ScaleSample(values[s][k], sources[s].volume, sources[s].threshold), -32768, 32767);
    ASSERT_EQ(Sample16(out, k), want) << "sample " << k;
  }
}

TEST(AudioMix, ShortestFirstChunkIsMixed) {
  std::deque<std::string> a{std::string(400, static_cast<char>(128))}, b{std::string(300, static_cast<char>(128))};
  const std::string out = MixAudio({{&a, 100, 0}, {&b, 100, 0}}, 8);
  EXPECT_EQ(out.size(), 300u);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a.front().size(), 100u);
  EXPECT_TRUE(b.empty());
  std::deque<std::string> none;
  EXPECT_EQ(MixAudio({{&none, 100, 0}}, 8), "");
}

TEST(AudioMix, QueueKeepsTheFreshestChunk) {
  std::deque<std::string> q;
  for (const char* c : {"1", "2", "3", "4", "5"}) QueueChunk(q, c, false, 2);
  EXPECT_EQ(q, (std::deque<std::string>{"1", "2", "5"}));
  QueueChunk(q, "6", true, 2);  // muted: dropped
  EXPECT_EQ(q.back(), "5");
}

TEST(AudioMix, SequenceGapIsLoggedOnce) {
  int32_t last = 0;
  std::vector<std::string> log;
  for (int32_t s : {1, 2, 4, 5}) {
    const std::string t = AudioSequenceGap(9, last, s);
    if (!t.empty()) log.push_back(t);
  }
  EXPECT_EQ(log, std::vector<std::string>{"Error en sec audio miembro #9. Esperada=3 vino=4"});
}

TEST(AudioMix, AnnouncedFormatsAreChecked) {
  auto format = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t align, uint16_t bits, uint16_t extra) {
    TAudioFormatRecord f;
    PutInt16(&f.Bytes[0], static_cast<int16_t>(tag));
    PutInt16(&f.Bytes[2], static_cast<int16_t>(channels));
    PutInt32(&f.Bytes[4], static_cast<int32_t>(rate));
    PutInt16(&f.Bytes[12], static_cast<int16_t>(align));
    PutInt16(&f.Bytes[14], static_cast<int16_t>(bits));
    PutInt16(&f.Bytes[16], static_cast<int16_t>(extra));
    return f;
  };
  EXPECT_EQ(CheckAudioFormat(format(1, 1, 8000, 2, 16, 0)), "");
  EXPECT_EQ(CheckAudioFormat(format(0x31, 1, 8000, 65, 0, 2)), "");
  EXPECT_NE(CheckAudioFormat(format(1, 1, 8000, 2, 16, 112)), "");
  EXPECT_NE(CheckAudioFormat(format(1, 3, 8000, 2, 16, 0)), "");
  EXPECT_NE(CheckAudioFormat(format(1, 1, 0, 2, 16, 0)), "");
  EXPECT_NE(CheckAudioFormat(format(1, 1, 8000, 0, 16, 0)), "");
  EXPECT_NE(CheckAudioFormat(format(1, 1, 8000, 3, 24, 0)), "");
  auto header = [](int32_t w, int32_t h, uint16_t bits) {
    std::string b(kBitmapInfoHeaderSize, '\0');
    PutInt32(b.data(), kBitmapInfoHeaderSize);
    PutInt32(b.data() + 4, w);
    PutInt32(b.data() + 8, h);
    PutInt16(b.data() + 14, static_cast<int16_t>(bits));
    return b;
  };
  EXPECT_EQ(CheckBitmapInfoHeader(header(320, 240, 24).data()), "");
  EXPECT_EQ(CheckBitmapInfoHeader(header(320, -240, 24).data()), "");
  EXPECT_EQ(CheckBitmapInfoHeader(header(100000, 1, 24).data()), "Imagen de 100000x1");
  EXPECT_NE(CheckBitmapInfoHeader(header(320, 0, 24).data()), "");
  EXPECT_NE(CheckBitmapInfoHeader(header(320, 240, 7).data()), "");
}

}  // namespace
}  // namespace pellan
