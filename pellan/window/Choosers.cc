#include "pellan/window/Choosers.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QVBoxLayout>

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

int ChooseFromList(QWidget* Parent, const QString& Title, const std::vector<std::string>& Names, int Current) {
  QDialog dialog(Parent);
  dialog.setWindowTitle(Title);
  auto* layout = new QVBoxLayout(&dialog);
  auto* combo = new QComboBox(&dialog);
  for (const std::string& n : Names) combo->addItem(QString::fromLatin1(n));
  if (Current >= 0) combo->setCurrentIndex(Current);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(combo);
  layout->addWidget(buttons);
  return dialog.exec() == QDialog::Accepted ? combo->currentIndex() : -1;
}

namespace {

// The chooser over a list of audio formats; true with Format replaced.
bool ChooseAudio(QWidget* Parent, const QString& Title, const std::vector<TAudioFormatRecord>& Choices,
                 TAudioFormatRecord& Format) {
  std::vector<std::string> names;
  int current = -1;
  for (size_t i = 0; i < Choices.size(); ++i) {
    names.push_back(AudioFormatText(Choices[i]));
    if (Choices[i] == Format) current = static_cast<int>(i);
  }
  const int chosen = ChooseFromList(Parent, Title, names, current);
  if (chosen < 0) return false;
  Format = Choices[static_cast<size_t>(chosen)];
  return true;
}

}  // namespace

bool ChooseAudioFormat(TMediaEngine& Media, QWidget* Parent) {
  if (Media.AudioSending()) return false;
  return ChooseAudio(Parent, QStringLiteral("Formato de audio"), PcmChoices(), Media.Converter().InputFormat);
}

bool ChooseAudioCompression(TMediaEngine& Media, QWidget* Parent) {
  if (Media.AudioSending()) return false;
  TAudioFormatRecord& out = Media.Converter().OutputFormat;
  if (!ChooseAudio(Parent, QStringLiteral("Compresi\u00F3n de audio"), CompressionChoices(Media.Converter().InputFormat),
                   out))
    return false;
  QMessageBox::information(Parent, QString(), QStringLiteral("Format Tag=%1").arg(out.FormatTag()));
  return true;
}

bool ChooseCompressor(TMediaEngine& Media, QWidget* Parent, const QString& Title) {
  if (Media.VideoSending() || !Media.Capture()) return false;
  const std::vector<uint32_t> handlers = CompressorChoices();
  std::vector<std::string> names = {"MJPG (Motion JPEG)", "Sin compresi\xF3n (RGB 24)"};
  int current = -1;
  for (size_t i = 0; i < handlers.size(); ++i)
    if (handlers[i] == Media.CodecHandler()) current = static_cast<int>(i);
  const int chosen = ChooseFromList(Parent, Title, names, current);
  if (chosen < 0) return false;
  const uint32_t h = handlers[static_cast<size_t>(chosen)];
  QMessageBox::information(Parent, QString(),
                           QStringLiteral("fccHandler=\"%1\"").arg(QString::fromLatin1(FourCCText(h))));
  Media.SetCodecHandler(h);
  return true;
}

}  // namespace pellan
