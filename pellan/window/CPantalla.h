// A remote member's screen: its name, its picture (or a caption saying what
// the conference carries), play and stop for the picture, mute and volume
// for its sound.
//
// Main thread only. The member and the conference are not owned;
// SetMember(nullptr) detaches (the destructor does).
#pragma once

#include <QFrame>
#include <memory>

#include "pellan/MultimediaCliente.h"
#include "pellan/window/ScreenVideo.h"
#include "platform/ui/Prompts.h"

class QCheckBox;
class QLabel;
class QSlider;
class QToolButton;

namespace pellan {

class TVideoDisp;

class TFramePantalla : public QFrame {
 public:
  explicit TFramePantalla(QWidget* Parent = nullptr);
  ~TFramePantalla() override;

  // The caption: "SIN SEÑAL" with video, "SOLO AUDIO" with audio only,
  // "SIN AUDIO NI VIDEO" otherwise.
  void SetConference(TConnection* Conference);
  void SetMember(TConnectionMember* Member);
  TConnectionMember* Member() const { return FMember; }
  TConnection* Conference() const { return FConference; }
  void SetMute(bool Flag);
  void SetVolume(int Value);
  // Asks for the member's noise reduction level, prefilled with its level;
  // a confirmed text that is not a number keeps the level. Nothing without a
  // member. No control of the screen opens it.
  void AskNoiseLevel(ui::TPrompts& Prompts = ui::Prompts());
  TScreenVideo& Video() { return *FVideo; }

  QLabel* LNombre;
  QLabel* PCaptura;
  TVideoDisp* VideoDisp;
  QToolButton* BPlay;
  QToolButton* BStop;
  QCheckBox* CBSilencio;
  QSlider* TBVolumen;

 private:
  void MuteChanged();
  void VolumeChanged();
  TConnectionMember* FMember = nullptr;
  TConnection* FConference = nullptr;
  std::unique_ptr<TScreenVideo> FVideo;
};

}  // namespace pellan
