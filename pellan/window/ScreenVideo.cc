#include "pellan/window/ScreenVideo.h"

#include <QWidget>

#include "pellan/window/VideoDisplay.h"

namespace pellan {

TScreenVideo::TScreenVideo(TVideoDisp* Display, QWidget* PlayButton, QWidget* StopButton)
    : FDisplay(Display), FPlayButton(PlayButton), FStopButton(StopButton) {
  UpdateVideoControls();
}

TScreenVideo::~TScreenVideo() { Detach(); }

void TScreenVideo::Detach() {
  if (FMember && FListening) {
    FMember->OnVideoStart.Remove(MakeMethod(this, &TScreenVideo::VideoStart));
    FMember->OnVideoStop.Remove(MakeMethod(this, &TScreenVideo::StopDisplay));
    FMember->OnVideoFrame.Remove(MakeMethod(this, &TScreenVideo::VideoFrame));
  }
  FListening = false;
  FMember = nullptr;
}

void TScreenVideo::SetMember(TConnectionMember* Member, TConnection* Conference) {
  if (Member == FMember) return;
  Detach();
  StopDisplay();
  FMember = Member;
  if (FMember && Conference && (Conference->Style & csVideo)) {
    FMember->OnVideoStart.Add(MakeMethod(this, &TScreenVideo::VideoStart));
    FMember->OnVideoStop.Add(MakeMethod(this, &TScreenVideo::StopDisplay));
    FMember->OnVideoFrame.Add(MakeMethod(this, &TScreenVideo::VideoFrame));
    FListening = true;
  }
}

void TScreenVideo::VideoStart() {
  if (FShowing) StopDisplay();
  StartDisplay();
}

void TScreenVideo::VideoFrame() {
  try {
    ShowFrame(FMember->FrameData.data(), FMember->FrameData.size(), FMember->FrameKey, FMember->FrameSequence);
  } catch (const std::exception&) {
    // A frame the display cannot draw is skipped.
  }
}

void TScreenVideo::StartDisplay() {
  if (FShowing || !FMember) return;
  FFormat = FMember->VideoFormat;
  FFrameRate = FMember->VideoFrameRate;
  FLastVideoSequence = 0;
  // The header comes from another member: checked before a decoder is made.
  std::string error;
  if (!FDisplay->SetFormat(FFormat.data(), error)) {
    if (FMember->Engine()) FMember->Engine()->Log(error + " (miembro #" + std::to_string(FMember->MemberId) + ")");
    return;
  }
  FShowing = true;
  FDisplay->SetFrameRate(FFrameRate);
  FDisplay->Start();
  UpdateVideoControls();
}

void TScreenVideo::StopDisplay() {
  if (!FShowing) return;
  FDisplay->Stop();
  FShowing = false;
  UpdateVideoControls();
}

void TScreenVideo::ShowFrame(const char* Data, size_t Size, bool Key, int32_t Sequence) {
  if (!FShowing) return;
  FLastVideoSequence = Sequence;
  if (FPlaying) FDisplay->DrawFrame(Data, Size, Key);
}

void TScreenVideo::SetPlaying(bool Flag) {
  if (Flag == FPlaying) return;
  FPlaying = Flag;
  UpdateVideoControls();
}

void TScreenVideo::UpdateVideoControls() {
  FDisplay->setVisible(FShowing);
  if (FPlayButton) FPlayButton->setEnabled(FShowing && !FPlaying);
  if (FStopButton) FStopButton->setEnabled(FShowing && FPlaying);
}

}  // namespace pellan
