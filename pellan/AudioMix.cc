#include "pellan/AudioMix.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace pellan {

namespace {
constexpr uint16_t kFormatPcm = 1;
constexpr int kMaxExtraSize = kAudioFormatSize - 18;  // what fits the 129-byte record
constexpr int kMaxFrameSide = 4096;
constexpr size_t kStep = 256;  // 16-bit samples taken into host order at a time

inline int32_t Scale(int32_t Value, int Volume, int Threshold) {
  if (-Threshold < Value && Value < Threshold) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(Value) * Volume / 100);
}

// The same for |Value * Volume| <= 2^22 (16-bit samples, |Volume| <= 128),
// in float so that it vectorizes: the product is exact, the quotient lies
// within 2^-9 of x / 100, whose fraction is 0 or at least 0.01.
inline int32_t ScaleNarrow(int32_t Value, int Volume, int Threshold) {
  const auto q = static_cast<int32_t>(static_cast<float>(Value) * static_cast<float>(Volume) / 100.0f);
  return -Threshold < Value && Value < Threshold ? 0 : q;
}

bool NarrowVolume(int Volume) { return Volume >= -128 && Volume <= 128; }

template <bool Narrow>
inline int32_t Scale16(int32_t Value, int Volume, int Threshold) {
  return Narrow ? ScaleNarrow(Value, Volume, Threshold) : Scale(Value, Volume, Threshold);
}

// The N samples at P scaled in place.
template <bool Narrow>
void ScaleBlock16(char* P, size_t N, int Volume, int Threshold) {
  int16_t v[kStep];
  for (size_t k = 0; k < N; k += kStep) {
    const size_t m = std::min(kStep, N - k);
    GetInt16s(P + 2 * k, v, m);
    for (size_t i = 0; i < m; ++i) v[i] = static_cast<int16_t>(Scale16<Narrow>(v[i], Volume, Threshold));
    PutInt16s(P + 2 * k, v, m);
  }
}

// The N samples at In scaled and added to those at Out, saturating.
template <bool Narrow>
void AddScaled16(char* Out, const char* In, size_t N, int Volume, int Threshold) {
  int16_t sum[kStep], add[kStep];
  for (size_t k = 0; k < N; k += kStep) {
    const size_t m = std::min(kStep, N - k);
    GetInt16s(Out + 2 * k, sum, m);
    GetInt16s(In + 2 * k, add, m);
    for (size_t i = 0; i < m; ++i)
      sum[i] = static_cast<int16_t>(std::clamp(sum[i] + Scale16<Narrow>(add[i], Volume, Threshold), -32768, 32767));
    PutInt16s(Out + 2 * k, sum, m);
  }
}
}  // namespace

int32_t ScaleSample(int32_t Value, int Volume, int Threshold) { return Scale(Value, Volume, Threshold); }

void ScaleBlock(std::string& Bytes, int BitsPerSample, int Volume, int Threshold) {
  if (BitsPerSample == 8) {
    for (char& c : Bytes) c = static_cast<char>(Scale(static_cast<uint8_t>(c) - 128, Volume, Threshold) + 128);
  } else if (BitsPerSample == 16) {
    if (NarrowVolume(Volume)) ScaleBlock16<true>(Bytes.data(), Bytes.size() / 2, Volume, Threshold);
    else ScaleBlock16<false>(Bytes.data(), Bytes.size() / 2, Volume, Threshold);
  }
}

void QueueChunk(std::deque<std::string>& Queue, std::string Chunk, bool Mute, int BufferCount) {
  if (Mute) return;
  if (static_cast<int>(Queue.size()) > BufferCount) Queue.back() = std::move(Chunk);
  else Queue.push_back(std::move(Chunk));
}

std::string MixAudio(const std::vector<TMixSource>& Sources, int BitsPerSample) {
  size_t n = std::numeric_limits<size_t>::max();
  for (const TMixSource& s : Sources)
    if (!s.Queue->empty() && !s.Queue->front().empty()) n = std::min(n, s.Queue->front().size());
  std::string out;
  bool first = true;
  for (const TMixSource& s : Sources) {
    if (s.Queue->empty()) continue;
    std::string& head = s.Queue->front();
    std::string taken;
    if (head.size() <= n) {  // the whole chunk: moved, not copied
      taken = std::move(head);
      s.Queue->pop_front();
    } else {
      taken = head.substr(0, n);
      head.erase(0, n);
    }
    if (first) {
      out = std::move(taken);
      ScaleBlock(out, BitsPerSample, s.Volume, s.Threshold);
      first = false;
      continue;
    }
    if (BitsPerSample == 8) {
      if (taken.size() > out.size()) out.resize(taken.size(), static_cast<char>(128));
      for (size_t j = 0; j < taken.size(); ++j) {
        const int32_t sum = (static_cast<uint8_t>(out[j]) - 128) +
                            Scale(static_cast<uint8_t>(taken[j]) - 128, s.Volume, s.Threshold);
        out[j] = static_cast<char>(std::clamp(sum, -128, 127) + 128);
      }
    } else if (BitsPerSample == 16) {
      if (taken.size() > out.size()) out.resize(taken.size(), '\0');
      if (NarrowVolume(s.Volume)) AddScaled16<true>(out.data(), taken.data(), taken.size() / 2, s.Volume, s.Threshold);
      else AddScaled16<false>(out.data(), taken.data(), taken.size() / 2, s.Volume, s.Threshold);
    }
  }
  return out;
}

std::string AudioSequenceGap(int32_t MemberId, int32_t& Last, int32_t Sequence) {
  std::string text;
  if (Last != 0 && Sequence != Last + 1)
    text = "Error en sec audio miembro #" + std::to_string(MemberId) + ". Esperada=" + std::to_string(Last + 1) +
           " vino=" + std::to_string(Sequence);
  Last = Sequence;
  return text;
}

std::string CheckAudioFormat(const TAudioFormatRecord& F) {
  if (F.ExtraSize() > kMaxExtraSize) return "Formato de audio con " + std::to_string(F.ExtraSize()) + " bytes extra";
  if (F.Channels() < 1 || F.Channels() > 2) return "Formato de audio con " + std::to_string(F.Channels()) + " canales";
  if (F.SamplesPerSec() < 1000 || F.SamplesPerSec() > 192000)
    return "Formato de audio a " + std::to_string(F.SamplesPerSec()) + " muestras por segundo";
  if (F.BlockAlign() == 0) return "Formato de audio sin alineaci\xF3n de bloque";
  if (F.FormatTag() == kFormatPcm && F.BitsPerSample() != 8 && F.BitsPerSample() != 16)
    return "Formato PCM de " + std::to_string(F.BitsPerSample()) + " bits";
  return std::string();
}

std::string CheckBitmapInfoHeader(const char* H) {
  const int32_t width = GetInt32(H + 4);
  const int32_t height = GetInt32(H + 8);
  const uint16_t bits = GetUInt16(H + 14);
  const uint32_t image = GetUInt32(H + 20);
  if (GetUInt32(H) < static_cast<uint32_t>(kBitmapInfoHeaderSize)) return "Cabecera de imagen demasiado corta";
  if (width < 1 || width > kMaxFrameSide || height == 0 || std::abs(static_cast<int64_t>(height)) > kMaxFrameSide)
    return "Imagen de " + std::to_string(width) + "x" + std::to_string(height);
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return "Imagen de " + std::to_string(bits) + " bits por punto";
  if (image > static_cast<uint32_t>(kMaxFrameSide) * kMaxFrameSide * 4) return "Imagen de " + std::to_string(image) + " bytes";
  return std::string();
}

}  // namespace pellan
