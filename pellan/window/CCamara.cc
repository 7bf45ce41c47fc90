#include "pellan/window/CCamara.h"

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>

#include "pellan/window/Choosers.h"
#include "pellan/window/VideoControls.h"
#include "pellan/window/VideoDisplay.h"

namespace pellan {

namespace {

class TQtKeyState : public TKeyState {
 public:
  bool ControlDown() override { return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier; }
  bool AltDown() override { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }
};

// Logged when no camera can be used.
constexpr const char* kNingunaCamara = "No pudo inicializarse ninguna c\xE1mara de video";

constexpr int kWidth = 196, kHeight = 188;
constexpr int kMargin = 8;

}  // namespace

TKeyState& SystemKeyState() {
  static TQtKeyState keys;
  return keys;
}

TFrameCamara::TFrameCamara(TVideoCapture& Capture, ui::TPrompts& Prompts, TKeyState& Keys, QWidget* Parent)
    : QFrame(Parent), FCapture(Capture), FPrompts(Prompts), FKeys(Keys) {
  setFixedSize(kWidth, kHeight);
  PCaptura = new QWidget(this);
  PCaptura->setContextMenuPolicy(Qt::CustomContextMenu);
  VideoCap = new TVideoDisp(PCaptura);
  BPlay = new QToolButton(this);
  BPlay->setText(QStringLiteral("\u25B6"));
  BStop = new QToolButton(this);
  BStop->setText(QStringLiteral("\u25A0"));
  CBVideoPreview = new QCheckBox(QStringLiteral("Preview"), this);
  CBSilencio = new QCheckBox(QStringLiteral("Silencio"), this);
  // The two boxes stacked at the right, "Silencio" at its row; the buttons
  // beside them; the picture takes what is left above. Sizes come from the
  // texts, so nothing is cut with the user's font.
  const QSize button = BPlay->sizeHint().expandedTo(BStop->sizeHint()).expandedTo(QSize(22, 22));
  const int boxHeight = std::max(CBVideoPreview->sizeHint().height(), CBSilencio->sizeHint().height());
  const int previewTop = kSilencioTop - boxHeight;
  const int boxLeft = kMargin + 2 * button.width() + 2 + kMargin;
  const int boxWidth = kWidth - boxLeft - 2;
  CBVideoPreview->setGeometry(boxLeft, previewTop, boxWidth, boxHeight);
  CBSilencio->setGeometry(boxLeft, kSilencioTop, boxWidth, boxHeight);
  const int buttonTop = previewTop + (kSilencioTop + boxHeight - previewTop - button.height()) / 2;
  BPlay->setGeometry(kMargin, buttonTop, button.width(), button.height());
  BStop->setGeometry(kMargin + button.width() + 2, buttonTop, button.width(), button.height());
  PCaptura->setGeometry(kMargin, 4, kWidth - 2 * kMargin, std::max(1, previewTop - 6));
  VideoCap->setGeometry(0, 0, PCaptura->width(), PCaptura->height());

  PopupMenu = new QMenu(this);
  MISeleccionarCamaraVideo = PopupMenu->addAction(QStringLiteral("Seleccionar c\u00E1mara de &video"));
  MISeleccionarCompresionVideo = PopupMenu->addAction(QStringLiteral("Seleccionar compresi\u00F3n video"));
  MISeleccionarFormatoVideo = PopupMenu->addAction(QStringLiteral("Seleccionar formato video"));
  MIMostrarControlesVideo = PopupMenu->addAction(QStringLiteral("Mostrar controles de video"));
  MICambiarFrameRate = PopupMenu->addAction(QStringLiteral("Cambiar &Frame rate"));
  MISep1 = PopupMenu->addSeparator();
  MISeleccionarFormatoAudio = PopupMenu->addAction(QStringLiteral("Seleccionar Formato Audio"));
  MISeleccionarCompresionAudio = PopupMenu->addAction(QStringLiteral("Seleccionar Compresor Audio"));

  connect(PCaptura, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    PrepareMenu();
    PopupMenu->popup(PCaptura->mapToGlobal(At));
  });
  connect(BPlay, &QToolButton::clicked, this, [this] {
    if (FMedia) FMedia->StartVideoSending();
    UpdateControls();
  });
  connect(BStop, &QToolButton::clicked, this, [this] {
    if (FMedia) FMedia->StopVideoSending();
  });
  connect(CBVideoPreview, &QCheckBox::clicked, this, [this](bool On) { SetPreview(On); });
  connect(CBSilencio, &QCheckBox::clicked, this, [this](bool On) { SetMute(On); });
  connect(MISeleccionarCamaraVideo, &QAction::triggered, this, [this] { ChooseCamera(); });
  connect(MISeleccionarCompresionVideo, &QAction::triggered, this, [this] {
    if (FMedia) ChooseCompressor(*FMedia, FPrompts, "Elija tipo de compresi\xF3n de imagen");
    UpdateControls();
  });
  connect(MISeleccionarFormatoVideo, &QAction::triggered, this, [this] { ChooseFormat(); });
  connect(MIMostrarControlesVideo, &QAction::triggered, this, [this] { ShowControls(); });
  connect(MICambiarFrameRate, &QAction::triggered, this, [this] { ChangeFrameRate(); });
  connect(MISeleccionarFormatoAudio, &QAction::triggered, this, [this] {
    if (FMedia) ChooseAudioFormat(*FMedia, FPrompts);
  });
  connect(MISeleccionarCompresionAudio, &QAction::triggered, this, [this] {
    if (FMedia) ChooseAudioCompression(*FMedia, FPrompts);
  });
  UpdateControls();
}

TFrameCamara::~TFrameCamara() { SetEngine(nullptr, nullptr); }

void TFrameCamara::SetEngine(TManejadorClienteMultimedia* Engine, TMediaEngine* Media) {
  if (Engine == FEngine && Media == FMedia) return;
  if (FEngine && FMedia) {
    FMedia->StopVideoSending();
    FMedia->SetCapture(nullptr);
    FMedia->OnPreview = nullptr;
    FEngine->OnVideoConfigured = nullptr;
    FEngine->OnAudioConfigured = nullptr;
    FEngine->OnVideoStopped = nullptr;
  }
  FEngine = Engine;
  FMedia = Media;
  if (FEngine && FMedia) {
    FMedia->SetCapture(&FCapture);
    FMedia->OnPreview = [this](const uint8_t* Frame, size_t Size) { PreviewFrame(Frame, Size); };
    FEngine->OnVideoConfigured = [this](auto*) {
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      FMedia->OpenCamera();
      CBVideoPreview->setChecked(FCapture.Preview);
      QGuiApplication::restoreOverrideCursor();
      UpdateControls();
    };
    FEngine->OnAudioConfigured = [this](auto*) { SetMute(false); };
    FEngine->OnVideoStopped = [this](auto*) { UpdateControls(); };
  }
  UpdateControls();
}

void TFrameCamara::SetMute(bool Flag) {
  if (FMedia) FMedia->SetAudioSending(!Flag);
  CBSilencio->setChecked(Flag);
}

void TFrameCamara::SetPreview(bool Flag) {
  FCapture.Preview = Flag;
  CBVideoPreview->setChecked(Flag);
  VideoCap->setVisible(Flag);
}

void TFrameCamara::UpdateControls() {
  const bool sendingAudio = FMedia && FMedia->AudioSending();
  const bool sendingVideo = FMedia && FMedia->VideoSending();
  CBSilencio->setChecked(!sendingAudio);
  CBSilencio->setEnabled(FEngine && FEngine->HasAudioInput());
  CBVideoPreview->setEnabled(FCapture.DriverOpen());
  BPlay->setEnabled(FEngine && FEngine->State() == stConnected && !sendingVideo && FCapture.DriverOpen());
  BStop->setEnabled(sendingVideo);
}

void TFrameCamara::PrepareMenu() {
  const bool all = FKeys.ControlDown() && FKeys.AltDown();
  for (QAction* a : PopupMenu->actions())
    if (a != MISeleccionarCamaraVideo) a->setVisible(all);
  const bool video = !(FMedia && FMedia->VideoSending());
  const bool audio = !(FMedia && FMedia->AudioSending());
  for (QAction* a : {MISeleccionarCamaraVideo, MISeleccionarCompresionVideo, MISeleccionarFormatoVideo,
                     MIMostrarControlesVideo, MICambiarFrameRate})
    a->setEnabled(video);
  for (QAction* a : {MISeleccionarFormatoAudio, MISeleccionarCompresionAudio}) a->setEnabled(audio);
}

void TFrameCamara::ChooseCamera() {
  if (FMedia && FMedia->VideoSending()) return;
  const std::vector<TCameraEntry> cameras = FCapture.Cameras();
  if (cameras.empty()) {
    if (FEngine) FEngine->Log(kNingunaCamara);
    return;
  }
  std::string items;
  int index = 0;
  for (size_t i = 0; i < cameras.size(); ++i) {
    items += (i ? "\n" : "") + cameras[i].Name;
    if (FEngine && cameras[i].Index == FEngine->CameraIndex) index = static_cast<int>(i);
  }
  if (FPrompts.InputChoice("Seleccionar c\xE1mara de video", "", items, index) && index >= 0 &&
      index < static_cast<int>(cameras.size())) {
    const int camera = cameras[static_cast<size_t>(index)].Index;
    const bool preview = FCapture.Preview;
    SetPreview(false);
    FCapture.CloseDriver();
    if (FEngine) FEngine->CameraIndex = camera;
    std::string error;
    if (!FCapture.OpenDriver(camera, error) && FEngine)
      FEngine->Log("No pudo inicializarse la c\xE1mara de video #" + std::to_string(camera));
    SetPreview(preview);
  }
  UpdateControls();
}

bool TFrameCamara::CameraOpen() {
  if (FCapture.DriverOpen()) return true;
  if (FEngine) FEngine->Log(FCapture.Cameras().empty() ? kNingunaCamara : "No hay una c\xE1mara de video abierta");
  return false;
}

void TFrameCamara::ChooseFormat() {
  if ((FMedia && FMedia->VideoSending()) || !CameraOpen()) return;
  const std::vector<TVideoFormatEntry> formats = FCapture.Formats();
  if (formats.empty()) return;
  const TVideoFormatEntry current = FCapture.CurrentFormat();
  std::string items;
  int index = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const TVideoFormatEntry& f = formats[i];
    items += (i ? "\n" : "") + f.Description + " " + std::to_string(f.Width) + "x" + std::to_string(f.Height);
    if (f.PixelFormat == current.PixelFormat && f.Width == current.Width && f.Height == current.Height)
      index = static_cast<int>(i);
  }
  if (!FPrompts.InputChoice("Seleccionar formato video", "", items, index) || index < 0 ||
      index >= static_cast<int>(formats.size()))
    return;
  std::string error;
  if (!FCapture.SelectFormat(formats[static_cast<size_t>(index)], error) && FEngine) FEngine->Log(error);
}

void TFrameCamara::ShowControls() {
  if ((FMedia && FMedia->VideoSending()) || !CameraOpen()) return;
  TVideoControlsDialog dialog(FCapture, this);
  dialog.exec();
}

void TFrameCamara::ChangeFrameRate() {
  if (FMedia && FMedia->VideoSending()) return;
  std::string value = std::to_string(FCapture.FrameRate);
  if (!FPrompts.InputQuery("Cambio de Frame rate", "Frame rate", value)) return;
  char* end = nullptr;
  const long rate = std::strtol(value.c_str(), &end, 10);
  if (end != value.c_str() && *end == '\0' && rate > 0 && rate <= 1000) FCapture.FrameRate = static_cast<int>(rate);
}

void TFrameCamara::PreviewFrame(const uint8_t* Frame, size_t Size) {
  const TBitmapInfoHeader& f = FMedia->CaptureFormat();
  if (f.Width != FPreviewWidth || f.Height != FPreviewHeight) {
    std::string error;
    if (!VideoCap->SetFormat(f.Bytes().data(), error)) return;
    VideoCap->Start();
    FPreviewWidth = f.Width;
    FPreviewHeight = f.Height;
  }
  VideoCap->DrawFrame(reinterpret_cast<const char*>(Frame), Size, true);
}

}  // namespace pellan
