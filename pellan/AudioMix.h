// The audio arithmetic of the conference client: a member's gain and noise
// gate, the queue of its decoded chunks, the mix of every playing member's
// next chunk, the sequence check of received blocks, and the checks of the
// media formats other members announce. Pure functions over PCM bytes
// (8-bit unsigned or 16-bit signed little-endian samples).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "pellan/MultimediaComun.h"

namespace pellan {

// A sample v (8-bit samples as byte - 128) with -Threshold < v < Threshold
// becomes 0, any other trunc(v * Volume / 100).
int32_t ScaleSample(int32_t Value, int Volume, int Threshold);
// Scales every sample of Bytes in place; sizes other than 8 and 16 bits are
// left as they are.
void ScaleBlock(std::string& Bytes, int BitsPerSample, int Volume, int Threshold);

// A muted member's chunk is dropped; with more than BufferCount chunks queued
// the new chunk replaces the newest one, so the freshest audio survives.
void QueueChunk(std::deque<std::string>& Queue, std::string Chunk, bool Mute, int BufferCount);

struct TMixSource {
  std::deque<std::string>* Queue;  // decoded chunks, oldest first
  int Volume;                      // 0 to 100
  int Threshold;                   // the gate for the player's sample size
};

// One output block: the shortest first chunk's length taken from every
// source with a queued chunk (the rest of a longer chunk stays queued),
// scaled and summed. Sums saturate at the sample range. Empty when no source
// has audio.
std::string MixAudio(const std::vector<TMixSource>& Sources, int BitsPerSample);

// Checks a received block's sequence against the last one (0: none yet) and
// keeps it: the log text "Error en sec audio miembro #M. Esperada=E vino=S"
// for a gap, else empty.
std::string AudioSequenceGap(int32_t MemberId, int32_t& Last, int32_t Sequence);

// Formats announced by other members, checked before any decoder is made:
// empty when acceptable, else the reason.
std::string CheckAudioFormat(const TAudioFormatRecord& Format);
// A 40-byte BITMAPINFOHEADER: width and height 1 to 4096, a known bit count
// and an image size that fits.
std::string CheckBitmapInfoHeader(const char* Header);

}  // namespace pellan
