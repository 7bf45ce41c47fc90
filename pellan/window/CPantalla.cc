#include "pellan/window/CPantalla.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

#include "pellan/window/VideoDisplay.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Text.h"

namespace pellan {

namespace {
constexpr int kWidth = 195, kHeight = 198;
constexpr int kCaptionHeight = 16;
// The picture's size.
constexpr QSize kPicture(180, 148);
// The volume track's width on the form: the least it gets at any font.
constexpr int kVolumeWidth = 44;
}

TFramePantalla::TFramePantalla(QWidget* Parent) : QFrame(Parent) {
  LNombre = new QLabel(QStringLiteral("Nombre"), this);
  // The name's line is as high as the font's, at least 16.
  const int nameHeight = std::max(16, LNombre->fontMetrics().height());
  LNombre->setGeometry(8, 2, kPicture.width(), nameHeight);
  PCaptura = new QLabel(QStringLiteral("SIN AUDIO NI VIDEO"), this);
  PCaptura->setGeometry(QRect(QPoint(8, LNombre->geometry().bottom() + 3), kPicture));
  PCaptura->setAlignment(Qt::AlignCenter);
  PCaptura->setAutoFillBackground(true);
  QPalette p = PCaptura->palette();
  p.setColor(QPalette::Window, Qt::black);
  p.setColor(QPalette::WindowText, QColor(0, 255, 0));
  PCaptura->setPalette(p);
  QFont f = PCaptura->font();
  f.setBold(true);
  // A height of 16 is the line's, ascent and descent together.
  for (int px = kCaptionHeight; px > 6; --px) {
    f.setPixelSize(px);
    if (QFontMetrics(f).height() <= kCaptionHeight) break;
  }
  PCaptura->setFont(f);
  VideoDisp = new TVideoDisp(PCaptura);
  VideoDisp->setGeometry(QRect(QPoint(0, 0), kPicture));
  VideoDisp->hide();
  BPlay = new QToolButton(this);
  BPlay->setText(QStringLiteral("\u25B6"));
  BStop = new QToolButton(this);
  BStop->setText(QStringLiteral("\u25A0"));
  CBSilencio = new QCheckBox(QStringLiteral("Silencio"), this);
  TBVolumen = new QSlider(Qt::Horizontal, this);
  TBVolumen->setTickPosition(QSlider::TicksBelow);
  // One row under the picture: the buttons and "Silencio" as wide as their
  // texts need, the volume in the rest; the screen grows when the row or the
  // name needs more than its usual size.
  const QSize button = BPlay->sizeHint().expandedTo(BStop->sizeHint()).expandedTo(QSize(22, 22));
  const QSize volume = TBVolumen->minimumSizeHint().expandedTo(QSize(kVolumeWidth, 0));
  const int rowHeight = std::max({button.height(), CBSilencio->sizeHint().height(), volume.height()});
  const int rowTop = std::max(PCaptura->geometry().bottom() + 3, kHeight - 4 - rowHeight);
  int x = 8;
  for (QToolButton* b : {BPlay, BStop}) {
    b->setGeometry(x, rowTop + (rowHeight - button.height()) / 2, button.width(), button.height());
    x += button.width() + 2;
  }
  CBSilencio->setGeometry(x + 2, rowTop, CBSilencio->sizeHint().width(), rowHeight);
  x = CBSilencio->geometry().right() + 3;
  const int width = std::max(kWidth, x + volume.width() + 7);
  TBVolumen->setGeometry(x, rowTop, width - 7 - x, rowHeight);
  setFixedSize(width, std::max(kHeight, rowTop + rowHeight + 4));
  TBVolumen->setRange(0, 100);
  TBVolumen->setValue(100);
  TBVolumen->setPageStep(10);
  TBVolumen->setTickInterval(10);
  TBVolumen->setToolTip(QStringLiteral("Volumen"));
  FVideo = std::make_unique<TScreenVideo>(VideoDisp, BPlay, BStop);
  connect(BPlay, &QToolButton::clicked, this, [this] { FVideo->SetPlaying(true); });
  connect(BStop, &QToolButton::clicked, this, [this] { FVideo->SetPlaying(false); });
  connect(CBSilencio, &QCheckBox::clicked, this, [this](bool On) { SetMute(On); });
  connect(TBVolumen, &QSlider::valueChanged, this, [this](int V) {
    if (FMember) FMember->SetVolume(V);
  });
}

TFramePantalla::~TFramePantalla() { SetMember(nullptr); }

void TFramePantalla::SetConference(TConnection* Conference) {
  if (Conference == FConference) return;
  FConference = Conference;
  const uint8_t style = Conference ? Conference->Style : 0;
  PCaptura->setText(style & csVideo   ? QStringLiteral("SIN SE\u00D1AL")
                    : style & csAudio ? QStringLiteral("SOLO AUDIO")
                                      : QStringLiteral("SIN AUDIO NI VIDEO"));
}

void TFramePantalla::SetMember(TConnectionMember* Member) {
  if (Member == FMember) return;
  if (!Member) {
    LNombre->clear();
    LNombre->setToolTip(QString());
  }
  if (FMember) {
    FMember->OnMuteChange.Remove(MakeMethod(this, &TFramePantalla::MuteChanged));
    FMember->OnVolumeChange.Remove(MakeMethod(this, &TFramePantalla::VolumeChanged));
  }
  FVideo->SetMember(Member, FConference);  // stops the display when detaching
  FMember = Member;
  if (!FMember) return;
  FMember->OnMuteChange.Add(MakeMethod(this, &TFramePantalla::MuteChanged));
  FMember->OnVolumeChange.Add(MakeMethod(this, &TFramePantalla::VolumeChanged));
  // A name longer than the label ends in an ellipsis; the tool tip has it whole.
  const QString name = ui::ToQString(FMember->Description);
  const QString shown = LNombre->fontMetrics().elidedText(name, Qt::ElideRight, LNombre->width());
  LNombre->setText(shown);
  LNombre->setToolTip(shown == name ? QString() : name);
  MuteChanged();
  VolumeChanged();
}

void TFramePantalla::MuteChanged() { CBSilencio->setChecked(FMember && FMember->Mute()); }

void TFramePantalla::VolumeChanged() {
  if (FMember) TBVolumen->setValue(FMember->Volume());
}

void TFramePantalla::SetMute(bool Flag) {
  CBSilencio->setChecked(Flag);
  if (FMember) FMember->SetMute(Flag);
}

void TFramePantalla::SetVolume(int Value) {
  TBVolumen->setValue(Value);
  if (FMember) FMember->SetVolume(Value);
}

void TFramePantalla::AskNoiseLevel(ui::TPrompts& Prompts) {
  if (!FMember) return;
  std::string value = std::to_string(FMember->NoiseLevel());
  if (!Prompts.InputQuery("Nivel de reducci\xF3n de ruido", "0 a 100", value)) return;
  FMember->SetNoiseLevel(rtl::StrToIntDef(value, FMember->NoiseLevel()));
}

}  // namespace pellan
