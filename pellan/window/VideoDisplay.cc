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
  FImage = QImage(FRgb.data(), w, h, w * 3, QImage::Format_RGB888).copy();
  ++FFramesDrawn;
  update();
  return true;
}

void TVideoDisp::paintEvent(QPaintEvent*) {
  if (FImage.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect(), FImage);
}

}  // namespace pellan
