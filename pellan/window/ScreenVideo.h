// The video part of a member's screen: follows the member's video start,
// stop and frames, and shows them on a display while the user has not
// pressed stop.
//
// Main thread only. The member, the display and the buttons are not owned;
// SetMember(nullptr) detaches before the member goes.
#pragma once

#include <array>
#include <cstdint>

#include "pellan/MultimediaCliente.h"

class QWidget;

namespace pellan {

class TVideoDisp;

class TScreenVideo {
 public:
  TScreenVideo(TVideoDisp* Display, QWidget* PlayButton, QWidget* StopButton);
  ~TScreenVideo();
  TScreenVideo(const TScreenVideo&) = delete;
  TScreenVideo& operator=(const TScreenVideo&) = delete;

  // Listens to the member's video when its conference has the video style bit.
  void SetMember(TConnectionMember* Member, TConnection* Conference);
  void StartDisplay();
  void StopDisplay();
  void ShowFrame(const char* Data, size_t Size, bool Key, int32_t Sequence);
  void SetPlaying(bool Flag);
  void UpdateVideoControls();

  bool Showing() const { return FShowing; }
  bool Playing() const { return FPlaying; }
  int32_t LastVideoSequence() const { return FLastVideoSequence; }

 private:
  void VideoStart();
  void VideoFrame();
  void Detach();

  TVideoDisp* FDisplay;
  QWidget* FPlayButton;
  QWidget* FStopButton;
  TConnectionMember* FMember = nullptr;
  bool FListening = false;
  bool FShowing = false;
  bool FPlaying = true;
  int32_t FLastVideoSequence = 0;
  std::array<char, kBitmapInfoHeaderSize> FFormat{};
  int32_t FFrameRate = 0;
};

}  // namespace pellan
