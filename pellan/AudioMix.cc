#include "pellan/AudioMix.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace pellan {

namespace {
constexpr uint16_t kFormatPcm = 1;
constexpr int kMaxExtraSize = kAudioFormatSize - 18;  // what fits the 129-byte record
constexpr int kMaxFrameSide = 4096;

int16_t Sample16(const std::string& B, size_t K) { return GetInt16(B.data() + 2 * K); }
void PutSample16(std::string& B, size_t K, int32_t V) { PutInt16(B.data() + 2 * K, static_cast<int16_t>(V)); }
}  // namespace

int32_t ScaleSample(int32_t Value, int Volume, int Threshold) {
  if (-Threshold < Value && Value < Threshold) return 0;
  return static_cast<int32_t>(static_cast<int64_t>(Value) * Volume / 100);
}

void ScaleBlock(std::string& Bytes, int BitsPerSample, int Volume, int Threshold) {
  if (BitsPerSample == 8) {
    for (char& c : Bytes)
      c = static_cast<char>(ScaleSample(static_cast<uint8_t>(c) - 128, Volume, Threshold) + 128);
  } else if (BitsPerSample == 16) {
    for (size_t k = 0; k < Bytes.size() / 2; ++k) PutSample16(Bytes, k, ScaleSample(Sample16(Bytes, k), Volume, Threshold));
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
                            ScaleSample(static_cast<uint8_t>(taken[j]) - 128, s.Volume, s.Threshold);
        out[j] = static_cast<char>(std::clamp(sum, -128, 127) + 128);
      }
    } else if (BitsPerSample == 16) {
      if (taken.size() > out.size()) out.resize(taken.size(), '\0');
      for (size_t k = 0; k < taken.size() / 2; ++k) {
        const int32_t sum = Sample16(out, k) + ScaleSample(Sample16(taken, k), s.Volume, s.Threshold);
        PutSample16(out, k, std::clamp(sum, -32768, 32767));
      }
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
