// The conference client's codecs. Audio: PCM (format tag 1) and GSM 6.10
// (tag 0x31) in its WAV framing, 65-byte blocks of 320 samples, through
// libgsm. Video: uncompressed 24-bit RGB and MJPG through libjpeg-turbo
// (every frame a key frame). Any other format tag or FOURCC is refused with a
// text for the log.
//
// Frames handed to a compressor are DIBs: bottom-up rows of B, G, R bytes,
// each row padded to 4 bytes. Decoded frames are top-down RGB888 rows.
//
// Not thread-safe; each object belongs to one thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellan/MultimediaComun.h"

namespace pellan {

inline constexpr uint16_t kWaveFormatPcm = 0x0001;
inline constexpr uint16_t kWaveFormatGsm610 = 0x0031;
inline constexpr int kGsmBlockBytes = 65;
inline constexpr int kGsmBlockSamples = 320;

// A 129-byte audio format record.
TAudioFormatRecord PcmFormat(int Channels, int SamplesPerSec, int BitsPerSample);
// GSM 6.10 at 8000 Hz mono: block align 65, 1625 bytes a second, 2 extra bytes
// holding 320 samples a block.
TAudioFormatRecord Gsm610Format();

// One direction of an audio conversion: PCM to PCM (8 and 16 bits, same rate
// and channels), PCM to GSM 6.10 and GSM 6.10 to PCM (8000 Hz mono).
class TAudioConverter {
 public:
  TAudioConverter();
  ~TAudioConverter();
  TAudioConverter(const TAudioConverter&) = delete;
  TAudioConverter& operator=(const TAudioConverter&) = delete;

  TAudioFormatRecord InputFormat;
  TAudioFormatRecord OutputFormat;
  // Bytes handed to one Convert call; the sender sets it to the recorder's
  // buffer size, a receiver to the first block's length.
  int InputBufferSize = 256;

  // Opens the conversion from InputFormat to OutputFormat; false with the
  // log text ("Error: ...") when it is not supported.
  bool Open(std::string& Error);
  void Close();
  bool IsOpen() const { return FKind != TKind::Closed; }
  // Input bytes of one codec block (GSM: 65 coded or 320 samples; PCM: one sample frame).
  int InputBlockBytes() const { return FInBlock; }
  // Converts the whole blocks of In into Out (replaced); a trailing part
  // block is ignored. The number of input bytes used.
  size_t Convert(std::string_view In, std::string& Out);

 private:
  enum class TKind { Closed, Pcm, GsmEncode, GsmDecode };
  TKind FKind = TKind::Closed;
  int FInBits = 16, FOutBits = 16;
  int FInBlock = 1, FOutBlock = 1;
  struct TGsm;
  std::unique_ptr<TGsm> FGsm;
  std::vector<int16_t> FSamples;
};

// The 40-byte BITMAPINFOHEADER.
struct TBitmapInfoHeader {
  uint32_t Size = 40;
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
  void Write(char* P) const;
  static TBitmapInfoHeader Read(const char* P);
  std::array<char, kBitmapInfoHeaderSize> Bytes() const;
};

inline constexpr uint32_t kBiRgb = 0;
constexpr uint32_t MakeFourCC(const char (&S)[5]) {
  return uint32_t(uint8_t(S[0])) | uint32_t(uint8_t(S[1])) << 8 | uint32_t(uint8_t(S[2])) << 16 |
         uint32_t(uint8_t(S[3])) << 24;
}
inline constexpr uint32_t kFourCCMjpg = MakeFourCC("MJPG");
// Bytes of one DIB row: 3 bytes a pixel, padded to 4.
inline int DibStride(int Width) { return (Width * 3 + 3) & ~3; }
// The four characters of a FOURCC, as they stand.
std::string FourCCText(uint32_t FourCC);

// A compressor for 24-bit DIB frames of a fixed size, chosen by the
// handler's FOURCC (letter case ignored): "MJPG", or "DIB ", "RGB " or zero
// for uncompressed frames.
class TVideoCompressor {
 public:
  TVideoCompressor();
  ~TVideoCompressor();
  TVideoCompressor(const TVideoCompressor&) = delete;
  TVideoCompressor& operator=(const TVideoCompressor&) = delete;

  // Quality 0 to 10000 (anything above: the codec's default). False with the
  // log text when the handler is not supported or the size is not sane.
  bool Open(uint32_t Handler, int Width, int Height, int Quality, std::string& Error);
  void Close();
  bool IsOpen() const { return FOpen; }
  // The header a receiver needs (biCompression, biBitCount, biSizeImage filled).
  const TBitmapInfoHeader& OutputFormat() const { return FOut; }
  // Compresses one frame of exactly DibStride(Width) * Height bytes; false
  // when the size is wrong.
  bool Compress(const uint8_t* Frame, size_t Size, std::string& Out, bool& Key);

 private:
  bool FOpen = false;
  bool FMjpg = false;
  int FQuality = 75;
  TBitmapInfoHeader FOut;
  struct TJpeg;
  std::unique_ptr<TJpeg> FJpeg;
};

// A decoder for one member's frames, chosen by biCompression of its packet
// 101 header after the header is checked.
class TVideoDecompressor {
 public:
  TVideoDecompressor();
  ~TVideoDecompressor();
  TVideoDecompressor(const TVideoDecompressor&) = delete;
  TVideoDecompressor& operator=(const TVideoDecompressor&) = delete;

  // False with the log text for a header that fails the checks or names a
  // codec that is not supported (BI_RGB 24 or 32 bits, MJPG).
  bool Open(const char* Header, std::string& Error);
  void Close();
  bool IsOpen() const { return FOpen; }
  // Decodes one frame into top-down RGB888; false (Rgb untouched) when the
  // frame does not decode. Width and Height are the frame's own.
  bool Decode(const char* Data, size_t Size, std::vector<uint8_t>& Rgb, int& Width, int& Height);

 private:
  bool FOpen = false;
  TBitmapInfoHeader FIn;
  struct TJpeg;
  std::unique_ptr<TJpeg> FJpeg;
};

}  // namespace pellan
