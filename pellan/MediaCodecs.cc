#include "pellan/MediaCodecs.h"

#include <gsm.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "pellan/AudioMix.h"

namespace pellan {

// ---- Audio -----------------------------------------------------------------------

namespace {

void PutUInt16(char* P, uint16_t V) { PutInt16(P, static_cast<int16_t>(V)); }

TAudioFormatRecord WaveFormat(uint16_t Tag, int Channels, int Rate, int AvgBytes, int Align, int Bits, int Extra) {
  TAudioFormatRecord f;
  char* p = f.Bytes.data();
  PutUInt16(p, Tag);
  PutUInt16(p + 2, static_cast<uint16_t>(Channels));
  PutInt32(p + 4, Rate);
  PutInt32(p + 8, AvgBytes);
  PutUInt16(p + 12, static_cast<uint16_t>(Align));
  PutUInt16(p + 14, static_cast<uint16_t>(Bits));
  PutUInt16(p + 16, static_cast<uint16_t>(Extra));
  return f;
}

bool IsPcm(const TAudioFormatRecord& F) {
  return F.FormatTag() == kWaveFormatPcm && (F.BitsPerSample() == 8 || F.BitsPerSample() == 16);
}

bool IsGsm(const TAudioFormatRecord& F) {
  return F.FormatTag() == kWaveFormatGsm610 && F.Channels() == 1 && F.SamplesPerSec() == 8000 &&
         F.BlockAlign() == kGsmBlockBytes;
}

// PCM that pairs with GSM: 8000 Hz mono.
bool IsGsmPcm(const TAudioFormatRecord& F) { return IsPcm(F) && F.Channels() == 1 && F.SamplesPerSec() == 8000; }

int16_t ToSample16(const char* P, int Bits) {
  return Bits == 8 ? static_cast<int16_t>((static_cast<uint8_t>(*P) - 128) * 256) : GetInt16(P);
}

void PutSample(char* P, int16_t V, int Bits) {
  if (Bits == 8) *P = static_cast<char>((V >> 8) + 128);
  else PutInt16(P, V);
}

}  // namespace

TAudioFormatRecord PcmFormat(int Channels, int SamplesPerSec, int BitsPerSample) {
  const int align = Channels * BitsPerSample / 8;
  return WaveFormat(kWaveFormatPcm, Channels, SamplesPerSec, SamplesPerSec * align, align, BitsPerSample, 0);
}

TAudioFormatRecord Gsm610Format() {
  TAudioFormatRecord f = WaveFormat(kWaveFormatGsm610, 1, 8000, 1625, kGsmBlockBytes, 0, 2);
  PutUInt16(f.Bytes.data() + 18, kGsmBlockSamples);
  return f;
}

struct TAudioConverter::TGsm {
  gsm Handle = nullptr;
  TGsm() {
    Handle = gsm_create();
    int one = 1;
    if (Handle) gsm_option(Handle, GSM_OPT_WAV49, &one);
  }
  ~TGsm() {
    if (Handle) gsm_destroy(Handle);
  }
};

TAudioConverter::TAudioConverter() = default;
TAudioConverter::~TAudioConverter() = default;

bool TAudioConverter::Open(std::string& Error) {
  Close();
  const TAudioFormatRecord& in = InputFormat;
  const TAudioFormatRecord& out = OutputFormat;
  for (const TAudioFormatRecord* f : {&in, &out}) {
    if (f->FormatTag() != kWaveFormatPcm && f->FormatTag() != kWaveFormatGsm610) {
      Error = "Error: formato de audio no soportado, Format Tag=" + std::to_string(f->FormatTag());
      return false;
    }
    if (std::string e = CheckAudioFormat(*f); !e.empty()) {
      Error = "Error: " + e;
      return false;
    }
  }
  if (IsPcm(in) && IsPcm(out) && in.Channels() == out.Channels() && in.SamplesPerSec() == out.SamplesPerSec()) {
    FKind = TKind::Pcm;
    FInBits = in.BitsPerSample();
    FOutBits = out.BitsPerSample();
    FInBlock = in.Channels() * FInBits / 8;
    FOutBlock = out.Channels() * FOutBits / 8;
  } else if (IsGsmPcm(in) && IsGsm(out)) {
    FKind = TKind::GsmEncode;
    FInBits = in.BitsPerSample();
    FInBlock = kGsmBlockSamples * FInBits / 8;
    FOutBlock = kGsmBlockBytes;
  } else if (IsGsm(in) && IsGsmPcm(out)) {
    FKind = TKind::GsmDecode;
    FOutBits = out.BitsPerSample();
    FInBlock = kGsmBlockBytes;
    FOutBlock = kGsmBlockSamples * FOutBits / 8;
  } else {
    Error = "Error: conversi\xF3n de audio no soportada, Format Tag=" + std::to_string(in.FormatTag()) + " a Format Tag=" +
            std::to_string(out.FormatTag());
    return false;
  }
  if (FKind != TKind::Pcm) {
    FGsm = std::make_unique<TGsm>();
    if (!FGsm->Handle) {
      FGsm.reset();
      FKind = TKind::Closed;
      Error = "Error: no hay memoria para el codec GSM";
      return false;
    }
    FSamples.resize(kGsmBlockSamples);
  }
  return true;
}

void TAudioConverter::Close() {
  FKind = TKind::Closed;
  FGsm.reset();
}

size_t TAudioConverter::Convert(std::string_view In, std::string& Out) {
  const size_t blocks = FKind == TKind::Closed ? 0 : In.size() / static_cast<size_t>(FInBlock);
  Out.resize(blocks * static_cast<size_t>(FOutBlock));
  const char* src = In.data();
  char* dst = Out.data();
  switch (FKind) {
    case TKind::Closed:
      break;
    case TKind::Pcm:
      if (FInBits == FOutBits) {
        std::memcpy(dst, src, Out.size());
      } else {
        const size_t samples = blocks * static_cast<size_t>(FInBlock * 8 / FInBits);
        for (size_t i = 0; i < samples; ++i)
          PutSample(dst + i * FOutBits / 8, ToSample16(src + i * FInBits / 8, FInBits), FOutBits);
      }
      break;
    case TKind::GsmEncode:
      for (size_t b = 0; b < blocks; ++b, src += FInBlock, dst += kGsmBlockBytes) {
        for (int i = 0; i < kGsmBlockSamples; ++i) FSamples[i] = ToSample16(src + i * FInBits / 8, FInBits);
        // The WAV framing packs two frames into 65 bytes: 32 + 33.
        gsm_encode(FGsm->Handle, FSamples.data(), reinterpret_cast<gsm_byte*>(dst));
        gsm_encode(FGsm->Handle, FSamples.data() + 160, reinterpret_cast<gsm_byte*>(dst) + 32);
      }
      break;
    case TKind::GsmDecode:
      for (size_t b = 0; b < blocks; ++b, src += kGsmBlockBytes, dst += FOutBlock) {
        auto* in = reinterpret_cast<gsm_byte*>(const_cast<char*>(src));
        if (gsm_decode(FGsm->Handle, in, FSamples.data()) < 0 ||
            gsm_decode(FGsm->Handle, in + 33, FSamples.data() + 160) < 0)
          std::fill(FSamples.begin(), FSamples.end(), 0);
        if (FOutBits == 16) PutInt16s(dst, FSamples.data(), kGsmBlockSamples);
        else
          for (int i = 0; i < kGsmBlockSamples; ++i) PutSample(dst + i, FSamples[i], 8);
      }
      break;
  }
  return blocks * static_cast<size_t>(FInBlock);
}

// ---- Video -----------------------------------------------------------------------

void TBitmapInfoHeader::Write(char* P) const {
  PutInt32(P, static_cast<int32_t>(Size));
  PutInt32(P + 4, Width);
  PutInt32(P + 8, Height);
  PutUInt16(P + 12, Planes);
  PutUInt16(P + 14, BitCount);
  PutInt32(P + 16, static_cast<int32_t>(Compression));
  PutInt32(P + 20, static_cast<int32_t>(SizeImage));
  PutInt32(P + 24, XPelsPerMeter);
  PutInt32(P + 28, YPelsPerMeter);
  PutInt32(P + 32, static_cast<int32_t>(ClrUsed));
  PutInt32(P + 36, static_cast<int32_t>(ClrImportant));
}

TBitmapInfoHeader TBitmapInfoHeader::Read(const char* P) {
  TBitmapInfoHeader h;
  h.Size = GetUInt32(P);
  h.Width = GetInt32(P + 4);
  h.Height = GetInt32(P + 8);
  h.Planes = GetUInt16(P + 12);
  h.BitCount = GetUInt16(P + 14);
  h.Compression = GetUInt32(P + 16);
  h.SizeImage = GetUInt32(P + 20);
  h.XPelsPerMeter = GetInt32(P + 24);
  h.YPelsPerMeter = GetInt32(P + 28);
  h.ClrUsed = GetUInt32(P + 32);
  h.ClrImportant = GetUInt32(P + 36);
  return h;
}

std::array<char, kBitmapInfoHeaderSize> TBitmapInfoHeader::Bytes() const {
  std::array<char, kBitmapInfoHeaderSize> b{};
  Write(b.data());
  return b;
}

std::string FourCCText(uint32_t FourCC) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(FourCC >> (8 * i));
  return s;
}

namespace {

uint32_t UpperFourCC(uint32_t F) {
  uint32_t r = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t c = static_cast<uint8_t>(F >> (8 * i));
    if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
    r |= uint32_t(c) << (8 * i);
  }
  return r;
}

bool IsRgbHandler(uint32_t F) {
  const uint32_t u = UpperFourCC(F);
  return u == 0 || u == MakeFourCC("DIB ") || u == MakeFourCC("RGB ") || u == MakeFourCC("RAW ");
}

// libjpeg reports errors through error_exit; this one jumps back to the call.
struct TJpegError {
  jpeg_error_mgr Mgr;
  std::jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr C) { std::longjmp(reinterpret_cast<TJpegError*>(C->err)->Jump, 1); }
void JpegNoMessage(j_common_ptr, int) {}

}  // namespace

struct TVideoCompressor::TJpeg {
  jpeg_compress_struct C{};
  TJpegError Err{};
  unsigned char* Buffer = nullptr;
  unsigned long Capacity = 0;
  TJpeg() {
    C.err = jpeg_std_error(&Err.Mgr);
    Err.Mgr.error_exit = JpegErrorExit;
    Err.Mgr.emit_message = JpegNoMessage;
    jpeg_create_compress(&C);
  }
  ~TJpeg() {
    jpeg_destroy_compress(&C);
    std::free(Buffer);
  }
  // Bottom-up BGR rows in; false when libjpeg failed.
  bool Compress(const uint8_t* Frame, int Width, int Height, int Quality, unsigned long& Size) {
    if (setjmp(Err.Jump)) {
      jpeg_abort_compress(&C);
      return false;
    }
    unsigned char* out = Buffer;
    unsigned long size = Capacity;
    jpeg_mem_dest(&C, &out, &size);
    C.image_width = static_cast<JDIMENSION>(Width);
    C.image_height = static_cast<JDIMENSION>(Height);
    C.input_components = 3;
    C.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&C);
    jpeg_set_quality(&C, Quality, TRUE);
    C.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&C, TRUE);
    const int stride = DibStride(Width);
    while (C.next_scanline < C.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(Frame + static_cast<size_t>(Height - 1 - static_cast<int>(C.next_scanline)) * stride);
      jpeg_write_scanlines(&C, &row, 1);
    }
    jpeg_finish_compress(&C);
    if (out != Buffer) {  // libjpeg grew the buffer
      std::free(Buffer);
      Buffer = out;
      Capacity = size;
    }
    Size = size;
    return true;
  }
};

TVideoCompressor::TVideoCompressor() = default;
TVideoCompressor::~TVideoCompressor() = default;

bool TVideoCompressor::Open(uint32_t Handler, int Width, int Height, int Quality, std::string& Error) {
  Close();
  const bool mjpg = UpperFourCC(Handler) == kFourCCMjpg;
  if (!mjpg && !IsRgbHandler(Handler)) {
    Error = "Error: compresor de video no soportado, fccHandler=\"" + FourCCText(Handler) + "\"";
    return false;
  }
  if (Width < 1 || Height < 1 || Width > 4096 || Height > 4096) {
    Error = "Error: tama\xF1o de imagen no soportado " + std::to_string(Width) + "x" + std::to_string(Height);
    return false;
  }
  FMjpg = mjpg;
  FQuality = Quality > 10000 ? 75 : std::clamp(Quality / 100, 1, 100);
  FOut = TBitmapInfoHeader{};
  FOut.Width = Width;
  FOut.Height = Height;
  FOut.BitCount = 24;
  FOut.Compression = mjpg ? kFourCCMjpg : kBiRgb;
  FOut.SizeImage = static_cast<uint32_t>(DibStride(Width) * Height);
  if (mjpg && !FJpeg) FJpeg = std::make_unique<TJpeg>();
  FOpen = true;
  return true;
}

void TVideoCompressor::Close() { FOpen = false; }

bool TVideoCompressor::Compress(const uint8_t* Frame, size_t Size, std::string& Out, bool& Key) {
  if (!FOpen || Size != static_cast<size_t>(DibStride(FOut.Width)) * static_cast<size_t>(FOut.Height)) return false;
  Key = true;
  if (!FMjpg) {
    Out.assign(reinterpret_cast<const char*>(Frame), Size);
    return true;
  }
  unsigned long n = 0;
  if (!FJpeg->Compress(Frame, FOut.Width, FOut.Height, FQuality, n)) return false;
  Out.assign(reinterpret_cast<const char*>(FJpeg->Buffer), n);
  return true;
}

struct TVideoDecompressor::TJpeg {
  jpeg_decompress_struct D{};
  TJpegError Err{};
  std::vector<uint8_t> Work;  // a member: a jump out of libjpeg skips local destructors
  TJpeg() {
    D.err = jpeg_std_error(&Err.Mgr);
    Err.Mgr.error_exit = JpegErrorExit;
    Err.Mgr.emit_message = JpegNoMessage;
    jpeg_create_decompress(&D);
  }
  ~TJpeg() { jpeg_destroy_decompress(&D); }
  // Frames without Huffman tables get the standard ones from libjpeg-turbo.
  bool Decode(const char* Data, size_t Size, std::vector<uint8_t>& Rgb, int& Width, int& Height) {
    if (setjmp(Err.Jump)) {
      jpeg_abort_decompress(&D);
      return false;
    }
    jpeg_mem_src(&D, reinterpret_cast<const unsigned char*>(Data), static_cast<unsigned long>(Size));
    if (jpeg_read_header(&D, TRUE) != JPEG_HEADER_OK) {
      jpeg_abort_decompress(&D);
      return false;
    }
    if (D.image_width > 4096 || D.image_height > 4096) {
      jpeg_abort_decompress(&D);
      return false;
    }
    D.out_color_space = JCS_RGB;
    D.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&D);
    const size_t stride = static_cast<size_t>(D.output_width) * 3;
    Work.resize(stride * D.output_height);
    while (D.output_scanline < D.output_height) {
      JSAMPROW row = Work.data() + stride * D.output_scanline;
      jpeg_read_scanlines(&D, &row, 1);
    }
    jpeg_finish_decompress(&D);
    Width = static_cast<int>(D.output_width);
    Height = static_cast<int>(D.output_height);
    Rgb.swap(Work);
    return true;
  }
};

TVideoDecompressor::TVideoDecompressor() = default;
TVideoDecompressor::~TVideoDecompressor() = default;

bool TVideoDecompressor::Open(const char* Header, std::string& Error) {
  Close();
  if (std::string e = CheckBitmapInfoHeader(Header); !e.empty()) {
    Error = "Error: " + e;
    return false;
  }
  const TBitmapInfoHeader h = TBitmapInfoHeader::Read(Header);
  const bool rgb = h.Compression == kBiRgb && (h.BitCount == 24 || h.BitCount == 32);
  const bool mjpg = UpperFourCC(h.Compression) == kFourCCMjpg;
  if (!rgb && !mjpg) {
    Error = h.Compression == kBiRgb ? "Error: imagen de " + std::to_string(h.BitCount) + " bits no soportada"
                                    : "Error: compresor de video no soportado, fccHandler=\"" +
                                          FourCCText(h.Compression) + "\"";
    return false;
  }
  FIn = h;
  if (mjpg && !FJpeg) FJpeg = std::make_unique<TJpeg>();
  FOpen = true;
  return true;
}

void TVideoDecompressor::Close() { FOpen = false; }

bool TVideoDecompressor::Decode(const char* Data, size_t Size, std::vector<uint8_t>& Rgb, int& Width, int& Height) {
  if (!FOpen) return false;
  if (FIn.Compression != kBiRgb) return FJpeg->Decode(Data, Size, Rgb, Width, Height);
  const int w = FIn.Width;
  const int h = std::abs(FIn.Height);
  const int bpp = FIn.BitCount / 8;
  const size_t stride = static_cast<size_t>((w * bpp + 3) & ~3);
  if (Size < stride * static_cast<size_t>(h)) return false;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    // Positive heights are bottom-up.
    const auto* src = reinterpret_cast<const uint8_t*>(Data) + stride * static_cast<size_t>(FIn.Height > 0 ? h - 1 - y : y);
    uint8_t* dst = out.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x, src += bpp, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  }
  Rgb = std::move(out);
  Width = w;
  Height = h;
  return true;
}

}  // namespace pellan
