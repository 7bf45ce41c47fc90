#include "pellan/window/VideoDisplay.h"

#include <QPainter>

namespace pellan {

TVideoDisp::TVideoDisp(QWidget* Parent) : QWidget(Parent) {
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
  setAutoFillBackground(true);
}

bool TVideoDisp::SetFormat(const char* Header, std::string& Error) {
  FImage = QImage();
  return FDecoder.Open(Header, Error);
}

void TVideoDisp::Stop() {
  FStarted = false;
  FDecoder.Close();
}

bool TVideoDisp::DrawFrame(const char* Data, size_t Size, bool) {
  int w = 0, h = 0;
  if (!FStarted || !FDecoder.Decode(Data, Size, FRgb, w, h)) return false;
  // Straight into the screen's own format: Qt converts large pictures on a thread pool.
  if (FImage.width() != w || FImage.height() != h) FImage = QImage(w, h, QImage::Format_RGB32);
  const uint8_t* src = FRgb.data();
  for (int y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<QRgb*>(FImage.scanLine(y));
    for (int x = 0; x < w; ++x, src += 3) dst[x] = qRgb(src[0], src[1], src[2]);
  }
  ++FFramesDrawn;
  update();
  return true;
}

void TVideoDisp::paintEvent(QPaintEvent*) {
  if (FImage.isNull()) return;
  // Nearest-pixel scaling: Qt's smooth scaling hands large pictures to a thread pool.
  QPainter p(this);
  p.drawImage(rect(), FImage);
}

}  // namespace pellan
