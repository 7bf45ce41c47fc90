// The display of one member's video: decodes each frame by the biCompression
// of the member's header and draws it scaled to the widget.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QWidget>
#include <string>

#include "pellan/MediaCodecs.h"

namespace pellan {

class TVideoDisp : public QWidget {
 public:
  explicit TVideoDisp(QWidget* Parent = nullptr);

  void SetFrameRate(int Rate) { FFrameRate = Rate; }
  int FrameRate() const { return FFrameRate; }
  // Makes the decoder; false with the log text for a header that fails the
  // checks or names a codec that is not supported.
  bool SetFormat(const char* Header, std::string& Error);
  void Start() { FStarted = true; }
  void Stop();
  bool Started() const { return FStarted; }
  // Decodes and shows one frame; false (the picture kept) when the frame
  // does not decode or the display is stopped.
  bool DrawFrame(const char* Data, size_t Size, bool Key);
  int FramesDrawn() const { return FFramesDrawn; }
  const QImage& Image() const { return FImage; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  TVideoDecompressor FDecoder;
  std::vector<uint8_t> FRgb;
  QImage FImage;
  int FFrameRate = 0;
  bool FStarted = false;
  int FFramesDrawn = 0;
};

}  // namespace pellan
