// The codecs against an independent implementation: Debian's ffmpeg tool,
// run as a separate program.
#include <gtest/gtest.h>
#include <gsm.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pellan/MediaCodecs.h"
#include "pellan/MediaDevices.h"
#include "pellan/tests/Pellan_support.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using testing::RunProcess;
using testing::Tone16;

struct TempDir {
  fs::path Path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "pellan-codec-XXXXXX").string();
    Path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(Path); }
  std::string operator/(const std::string& Name) const { return (Path / Name).string(); }
};

void WriteFile(const std::string& Path, const std::string& Bytes) { std::ofstream(Path, std::ios::binary) << Bytes; }

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Le32(uint32_t V) { return {char(V), char(V >> 8), char(V >> 16), char(V >> 24)}; }

// A WAV file whose fmt chunk is the record's WAVEFORMATEX with its extra bytes.
std::string WavFile(const TAudioFormatRecord& F, const std::string& Data, uint32_t Samples) {
  const std::string fmt(F.Bytes.data(), 18 + F.ExtraSize());
  const std::string body = "WAVE" + std::string("fmt ") + Le32(static_cast<uint32_t>(fmt.size())) + fmt + "fact" +
                           Le32(4) + Le32(Samples) + "data" + Le32(static_cast<uint32_t>(Data.size())) + Data;
  return "RIFF" + Le32(static_cast<uint32_t>(body.size())) + body;
}

bool Ffmpeg(const std::vector<std::string>& Args) {
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), Args.begin(), Args.end());
  return RunProcess("/usr/bin/ffmpeg", all).second == 0;
}

// Top-down RGB888 of a bottom-up BGR DIB.
std::vector<uint8_t> DibToRgb(const std::vector<uint8_t>& Dib, int W, int H) {
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[(static_cast<size_t>(y) * W + x) * 3 + c] =
            Dib[static_cast<size_t>(DibStride(W)) * (H - 1 - y) + x * 3 + (2 - c)];
  return rgb;
}

double Psnr(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  if (A.size() != B.size() || A.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < A.size(); ++i) se += (double(A[i]) - B[i]) * (double(A[i]) - B[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / A.size()));
}

TEST(MediaCodecs, OurGsmBlocksDecodeWithFfmpegsOwnDecoderToOurPcm) {
  TempDir dir;
  const std::string pcm = Tone16(440, 8000, 8000);  // one second
  TAudioConverter enc;
  enc.InputFormat = PcmFormat(1, 8000, 16);
  enc.OutputFormat = Gsm610Format();
  std::string error;
  ASSERT_TRUE(enc.Open(error)) << error;
  std::string gsm;
  EXPECT_EQ(enc.Convert(pcm, gsm), pcm.size());
  ASSERT_EQ(gsm.size(), 25u * kGsmBlockBytes);  // 8000 samples = 25 blocks of 320

  TAudioConverter dec;
  dec.InputFormat = Gsm610Format();
  dec.OutputFormat = PcmFormat(1, 8000, 16);
  ASSERT_TRUE(dec.Open(error)) << error;
  std::string ours;
  dec.Convert(gsm, ours);
  ASSERT_EQ(ours.size(), pcm.size());

  WriteFile(dir / "in.wav", WavFile(Gsm610Format(), gsm, 8000));
  // gsm_ms is ffmpeg's own decoder (its libgsm wrapper is libgsm_ms).
  ASSERT_TRUE(Ffmpeg({"-c:a", "gsm_ms", "-i", dir / "in.wav", "-f", "s16le", "-c:a", "pcm_s16le", dir / "out.raw"}));
  EXPECT_EQ(ReadFile(dir / "out.raw"), ours);
}

TEST(MediaCodecs, GsmBlocksMatchLibgsmDirectly) {
  // Our framing against libgsm's WAV49 calls made here by hand.
  const std::string pcm = Tone16(1000, 8000, 640);
  TAudioConverter enc;
  enc.InputFormat = PcmFormat(1, 8000, 16);
  enc.OutputFormat = Gsm610Format();
  std::string error, ours;
  ASSERT_TRUE(enc.Open(error));
  enc.Convert(pcm, ours);
  gsm g = gsm_create();
  int one = 1;
  gsm_option(g, GSM_OPT_WAV49, &one);
  std::string theirs(2 * kGsmBlockBytes, '\0');
  std::vector<gsm_signal> s(640);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<gsm_signal>(GetInt16(pcm.data() + 2 * i));
  for (int b = 0; b < 2; ++b) {
    auto* out = reinterpret_cast<gsm_byte*>(theirs.data()) + b * kGsmBlockBytes;
    gsm_encode(g, s.data() + b * 320, out);
    gsm_encode(g, s.data() + b * 320 + 160, out + 32);
  }
  gsm_destroy(g);
  EXPECT_EQ(ours, theirs);
}

struct MjpgFixture : ::testing::Test {
  static constexpr int W = 320, H = 240;
  TempDir dir;
  std::vector<uint8_t> dib = TestPatternDib(W, H, 3);
  std::vector<uint8_t> source = DibToRgb(dib, W, H);

  std::string Compress(int Quality) {
    TVideoCompressor c;
    std::string error, out;
    bool key = false;
    EXPECT_TRUE(c.Open(MakeFourCC("MJPG"), W, H, Quality, error)) << error;
    EXPECT_TRUE(c.Compress(dib.data(), dib.size(), out, key));
    EXPECT_TRUE(key);
    return out;
  }
  std::vector<uint8_t> DecodeOurs(const std::string& Frame) {
    TVideoDecompressor d;
    TBitmapInfoHeader h;
    h.Width = W;
    h.Height = H;
    h.BitCount = 24;
    h.Compression = kFourCCMjpg;
    h.SizeImage = static_cast<uint32_t>(DibStride(W) * H);
    std::string error;
    EXPECT_TRUE(d.Open(h.Bytes().data(), error)) << error;
    std::vector<uint8_t> rgb;
    int w = 0, hh = 0;
    EXPECT_TRUE(d.Decode(Frame.data(), Frame.size(), rgb, w, hh));
    EXPECT_EQ(w, W);
    EXPECT_EQ(hh, H);
    return rgb;
  }
};

TEST_F(MjpgFixture, OurFramesDecodeWithFfmpegAndOursAt40dB) {
  const std::string frame = Compress(8500);
  const TBitmapInfoHeader out = [] {
    TVideoCompressor c;
    std::string e;
    c.Open(MakeFourCC("mjpg"), W, H, 8500, e);
    return c.OutputFormat();
  }();
  EXPECT_EQ(out.Compression, kFourCCMjpg);
  EXPECT_EQ(out.BitCount, 24);
  EXPECT_EQ(out.SizeImage, static_cast<uint32_t>(W * H * 3));

  WriteFile(dir / "f.jpg", frame);
  ASSERT_TRUE(Ffmpeg({"-f", "mjpeg", "-i", dir / "f.jpg", "-f", "rawvideo", "-pix_fmt", "rgb24", dir / "f.rgb"}));
  const std::string raw = ReadFile(dir / "f.rgb");
  EXPECT_GE(Psnr(std::vector<uint8_t>(raw.begin(), raw.end()), source), 40.0);
  EXPECT_GE(Psnr(DecodeOurs(frame), source), 40.0);
}

TEST_F(MjpgFixture, FfmpegsOwnFramesDecodeWithOursAt40dB) {
  WriteFile(dir / "src.bgr", std::string(dib.begin(), dib.end()));
  // The DIB is bottom-up: ffmpeg flips it back.
  ASSERT_TRUE(Ffmpeg({"-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "320x240", "-i", dir / "src.bgr", "-vf", "vflip",
                      "-c:v", "mjpeg", "-q:v", "2", "-f", "mjpeg", dir / "ff.jpg"}));
  EXPECT_GE(Psnr(DecodeOurs(ReadFile(dir / "ff.jpg")), source), 40.0);
}

TEST_F(MjpgFixture, FrameWithoutHuffmanTablesDecodes) {
  std::string frame = Compress(8500);
  // Drop every DHT segment (FF C4, then a big-endian length).
  size_t removed = 0;
  for (size_t i = 2; i + 4 < frame.size();) {
    if (uint8_t(frame[i]) == 0xFF && uint8_t(frame[i + 1]) == 0xC4) {
      const size_t len = (uint8_t(frame[i + 2]) << 8) | uint8_t(frame[i + 3]);
      frame.erase(i, 2 + len);
      ++removed;
    } else if (uint8_t(frame[i]) == 0xFF && uint8_t(frame[i + 1]) == 0xDA) {
      break;  // start of scan: no more tables
    } else if (uint8_t(frame[i]) == 0xFF) {
      i += 2 + ((uint8_t(frame[i + 2]) << 8) | uint8_t(frame[i + 3]));
    } else {
      ++i;
    }
  }
  ASSERT_GT(removed, 0u);
  EXPECT_GE(Psnr(DecodeOurs(frame), source), 40.0);
}

}  // namespace
}  // namespace pellan
