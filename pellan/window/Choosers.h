// The format choosers of the conference client: the audio capture format,
// the audio compression and the video compressor, each a small dialog over
// the formats the codecs support.
//
// Main thread only; each asks through the prompts interface (a modal choice
// and a message box).
#pragma once

#include <string>
#include <vector>

#include "pellan/MediaEngine.h"
#include "platform/ui/Prompts.h"

namespace pellan {

// A readable name of an audio format ("PCM 8000 Hz, 16 bits, mono").
std::string AudioFormatText(const TAudioFormatRecord& Format);
// PCM formats the capture side offers.
std::vector<TAudioFormatRecord> PcmChoices();
// Compressed formats that pair with a PCM format (PCM itself, GSM 6.10 at 8000 Hz mono).
std::vector<TAudioFormatRecord> CompressionChoices(const TAudioFormatRecord& Pcm);
// Video compressors by handler.
std::vector<uint32_t> CompressorChoices();

// When not sending: the chooser on the converter's PCM format.
bool ChooseAudioFormat(TMediaEngine& Media, ui::TPrompts& Prompts);
// When not sending: the chooser on the compressed format; a confirmed choice
// shows "Format Tag=" and the tag in decimal.
bool ChooseAudioCompression(TMediaEngine& Media, ui::TPrompts& Prompts);
// When not sending video and a capture driver exists: the compressor
// chooser titled Title; a confirmed choice shows fccHandler="xxxx" and
// becomes the handler opened from then on.
bool ChooseCompressor(TMediaEngine& Media, ui::TPrompts& Prompts, const std::string& Title);

}  // namespace pellan
