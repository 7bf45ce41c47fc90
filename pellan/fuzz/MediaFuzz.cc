// libFuzzer entry: another member's audio and video as its packets carry
// them. Even first byte: two 129-byte audio format records (the member's and
// the PCM it decodes to), then audio blocks converted; odd: a 40-byte bitmap header, then a frame decoded. What
// comes out must have the size its format says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pellan/MediaCodecs.h"
#include "pellan/MultimediaComun.h"

namespace {

void Audio(std::string_view in) {
  // As an audio start carries them: the compressed format, then the PCM one.
  if (in.size() < 2 * pellan::kAudioFormatSize) return;
  pellan::TAudioConverter c;
  std::memcpy(c.InputFormat.Bytes.data(), in.data(), pellan::kAudioFormatSize);
  std::memcpy(c.OutputFormat.Bytes.data(), in.data() + pellan::kAudioFormatSize, pellan::kAudioFormatSize);
  in.remove_prefix(2 * pellan::kAudioFormatSize);
  std::string error;
  if (!c.Open(error)) return;
  std::string out;
  const std::size_t used = c.Convert(in, out);
  const std::size_t block = static_cast<std::size_t>(c.InputBlockBytes());
  if (used > in.size() || block == 0 || used % block != 0 || in.size() - used >= block) {
    std::fprintf(stderr, "%zu of %zu bytes used in blocks of %zu\n", used, in.size(), block);
    std::abort();
  }
}

void Video(std::string_view in) {
  if (in.size() < pellan::kBitmapInfoHeaderSize) return;
  pellan::TVideoDecompressor d;
  std::string error;
  if (!d.Open(in.data(), error)) return;
  in.remove_prefix(pellan::kBitmapInfoHeaderSize);
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  if (!d.Decode(in.data(), in.size(), rgb, width, height)) return;
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    std::fprintf(stderr, "a %dx%d frame of %zu bytes\n", width, height, rgb.size());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) Audio(in);
  else Video(in);
  return 0;
}
