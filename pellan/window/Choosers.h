// The format choosers of the conference client: the audio capture format,
// the audio compression and the video compressor, each a small dialog over
// the formats the codecs support.
//
// Main thread only; each runs a modal dialog.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "pellan/MediaEngine.h"

class QWidget;

namespace pellan {

// A readable name of an audio format ("PCM 8000 Hz, 16 bits, mono").
std::string AudioFormatText(const TAudioFormatRecord& Format);
// PCM formats the capture side offers.
std::vector<TAudioFormatRecord> PcmChoices();
// Compressed formats that pair with a PCM format (PCM itself, GSM 6.10 at 8000 Hz mono).
std::vector<TAudioFormatRecord> CompressionChoices(const TAudioFormatRecord& Pcm);
// Video compressors by handler.
std::vector<uint32_t> CompressorChoices();

// A dialog with Title listing Names, starting at Current; the chosen index, or -1.
int ChooseFromList(QWidget* Parent, const QString& Title, const std::vector<std::string>& Names, int Current);

// When not sending: the chooser on the converter's PCM format.
bool ChooseAudioFormat(TMediaEngine& Media, QWidget* Parent);
// When not sending: the chooser on the compressed format; a confirmed choice
// shows "Format Tag=" and the tag in decimal.
bool ChooseAudioCompression(TMediaEngine& Media, QWidget* Parent);
// When not sending video and a capture driver exists: the compressor
// chooser titled Title; a confirmed choice shows fccHandler="xxxx" and
// becomes the handler opened from then on.
bool ChooseCompressor(TMediaEngine& Media, QWidget* Parent, const QString& Title);

}  // namespace pellan
