#include "corvane/deploy/ui/ProgressDeployDatabase.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/Text.h"

namespace deploy::ui {

namespace {
constexpr int kFrames = 36;
}

struct TCopyAnimation::TTimer {
  QTimer timer;
};

TCopyAnimation::TCopyAnimation(QWidget* parent) : QWidget(parent), timer_(std::make_unique<TTimer>()) {
  timer_->timer.setInterval(60);
  QObject::connect(&timer_->timer, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

TCopyAnimation::~TCopyAnimation() = default;

void TCopyAnimation::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    timer_->timer.start();
  } else {
    timer_->timer.stop();
    frame_ = 34;
    update();
  }
}

bool TCopyAnimation::Active() const { return timer_->timer.isActive(); }

void TCopyAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int h = height(), w = width();
  const QColor folder(230, 190, 80);
  p.setPen(Qt::darkGray);
  p.setBrush(folder);
  p.drawRect(8, h / 2 - 12, 40, 28);
  p.drawRect(w - 48, h / 2 - 12, 40, 28);
  // a page flying in an arc from the left folder to the right one
  const double t = static_cast<double>(frame_) / (kFrames - 1);
  const int x = 28 + static_cast<int>(t * (w - 76));
  const int y = h / 2 - 16 - static_cast<int>(std::sin(t * 3.14159) * (h / 2 - 8));
  p.setBrush(Qt::white);
  p.drawRect(x, y, 14, 18);
}

TfmProgressDeployDatabase::TfmProgressDeployDatabase(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("fmProgressDeployDatabase");
  setWindowTitle(QStringLiteral("Progreso"));
  setFixedSize(378, 220);
  QFont f = font();
  f.setPixelSize(11);
  setFont(f);
  auto* pn = new QFrame(this);
  pn->setObjectName("pnProgreso");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pn);
  auto* gb = new QGroupBox(pn);
  gb->setObjectName("gbPogreso");
  gb->setGeometry(8, 4, 362, 207);
  laProgreso = new QLabel(gb);
  laProgreso->setObjectName("laProgreso");
  laProgreso->setGeometry(8, 84, 341, 29);
  laProgreso->setWordWrap(true);
  laContador = new QLabel(gb);
  laContador->setObjectName("laContador");
  laContador->move(16, 176);
  pbProgreso = new QProgressBar(gb);
  pbProgreso->setObjectName("pbProgreso");
  pbProgreso->setGeometry(12, 120, 337, 16);
  pbProgreso->setRange(0, 100);
  pbProgreso->setTextVisible(false);
  anProgreso = new TCopyAnimation(gb);
  anProgreso->setObjectName("anProgreso");
  anProgreso->setGeometry(44, 16, 272, 60);
  pbRegistros = new QProgressBar(gb);
  pbRegistros->setObjectName("pbRegistros");
  pbRegistros->setGeometry(12, 144, 337, 16);
  pbRegistros->setRange(0, 100);
  pbRegistros->setTextVisible(false);
}

TfmProgressDeployDatabase::~TfmProgressDeployDatabase() = default;

void TfmProgressDeployDatabase::Show() {
  TDeployProgress::Show();
  show();
}

void TfmProgressDeployDatabase::Close() {
  TDeployProgress::Close();
  hide();
}

void TfmProgressDeployDatabase::Changed() {
  pbProgreso->setRange(0, std::max(RunMaximum(), 0));
  pbProgreso->setValue(RunPosition());
  pbRegistros->setRange(0, std::max(ItemsMaximum(), 0));
  pbRegistros->setValue(ItemsPosition());
  laProgreso->setText(::ui::ToQString(Text()));
  laContador->setText(::ui::ToQString(Counter()));
  anProgreso->SetActive(Animating());
}

void TfmProgressDeployDatabase::Reported() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

}  // namespace deploy::ui
