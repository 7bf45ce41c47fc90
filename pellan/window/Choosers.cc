#include "pellan/window/Choosers.h"


namespace pellan {

std::string AudioFormatText(const TAudioFormatRecord& F) {
  std::string name = F.FormatTag() == kWaveFormatGsm610 ? "GSM 6.10" : F.FormatTag() == kWaveFormatPcm
                                                                          ? "PCM"
                                                                          : "Format Tag=" + std::to_string(F.FormatTag());
  name += " " + std::to_string(F.SamplesPerSec()) + " Hz";
  if (F.FormatTag() == kWaveFormatPcm) name += ", " + std::to_string(F.BitsPerSample()) + " bits";
  name += F.Channels() == 1 ? ", mono" : ", est\xE9reo";
  return name;
}

std::vector<TAudioFormatRecord> PcmChoices() {
  std::vector<TAudioFormatRecord> list;
  for (int rate : {8000, 11025, 22050, 44100})
    for (int bits : {8, 16})
      for (int channels : {1, 2}) list.push_back(PcmFormat(channels, rate, bits));
  return list;
}

std::vector<TAudioFormatRecord> CompressionChoices(const TAudioFormatRecord& Pcm) {
  std::vector<TAudioFormatRecord> list = {Pcm};
  if (Pcm.Channels() == 1 && Pcm.SamplesPerSec() == 8000) list.push_back(Gsm610Format());
  return list;
}

std::vector<uint32_t> CompressorChoices() { return {MakeFourCC("MJPG"), MakeFourCC("DIB ")}; }

namespace {

// A choice among Names; Index holds the current one and the choice.
bool ChooseFromList(ui::TPrompts& Prompts, const std::string& Title, const std::vector<std::string>& Names,
                    int& Index) {
  std::string items;
  for (const std::string& n : Names) items += (items.empty() ? "" : "\n") + n;
  const int before = Index;
  if (!Prompts.InputChoice(Title, "", items, Index)) return false;
  if (Index < 0 || Index >= static_cast<int>(Names.size())) {
    Index = before;
    return false;
  }
  return true;
}

// The chooser over a list of audio formats; true with Format replaced.
bool ChooseAudio(ui::TPrompts& Prompts, const std::string& Title, const std::vector<TAudioFormatRecord>& Choices,
                 TAudioFormatRecord& Format) {
  std::vector<std::string> names;
  int chosen = 0;
  for (size_t i = 0; i < Choices.size(); ++i) {
    names.push_back(AudioFormatText(Choices[i]));
    if (Choices[i] == Format) chosen = static_cast<int>(i);
  }
  if (!ChooseFromList(Prompts, Title, names, chosen)) return false;
  Format = Choices[static_cast<size_t>(chosen)];
  return true;
}

}  // namespace

bool ChooseAudioFormat(TMediaEngine& Media, ui::TPrompts& Prompts) {
  if (Media.AudioSending()) return false;
  return ChooseAudio(Prompts, "Formato de audio", PcmChoices(), Media.Converter().InputFormat);
}

bool ChooseAudioCompression(TMediaEngine& Media, ui::TPrompts& Prompts) {
  if (Media.AudioSending()) return false;
  TAudioFormatRecord& out = Media.Converter().OutputFormat;
  if (!ChooseAudio(Prompts, "Compresi\xF3n de audio", CompressionChoices(Media.Converter().InputFormat), out))
    return false;
  Prompts.ShowMessage("Format Tag=" + std::to_string(out.FormatTag()));
  return true;
}

bool ChooseCompressor(TMediaEngine& Media, ui::TPrompts& Prompts, const std::string& Title) {
  if (Media.VideoSending() || !Media.Capture()) return false;
  const std::vector<uint32_t> handlers = CompressorChoices();
  const std::vector<std::string> names = {"MJPG (Motion JPEG)", "Sin compresi\xF3n (RGB 24)"};
  int chosen = 0;
  for (size_t i = 0; i < handlers.size(); ++i)
    if (handlers[i] == Media.CodecHandler()) chosen = static_cast<int>(i);
  if (!ChooseFromList(Prompts, Title, names, chosen)) return false;
  const uint32_t h = handlers[static_cast<size_t>(chosen)];
  Prompts.ShowMessage("fccHandler=\"" + FourCCText(h) + "\"");
  Media.SetCodecHandler(h);
  return true;
}

}  // namespace pellan
