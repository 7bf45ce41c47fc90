#include "pellan/window/FMain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/StrTools.h"
#include "pellan/window/FConexion.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Application.h"
#include "platform/ui/Text.h"

namespace pellan {

namespace {

constexpr int kClientWidth = 196;
constexpr int kClientHeight = 258;
constexpr int kNotificationSize = 1024;

}  // namespace

TFormMain::TFormMain(TManejadorClienteMultimedia& Engine, TMediaEngine* Media, TVideoCapture& Capture,
                     ui::TPrompts& Prompts, TKeyState& Keys, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      FEngine(Engine),
      FMedia(Media),
      FNotifier(std::make_unique<TInterAppNotifier>(kNotificationSize)) {
  setWindowTitle(QString::fromLatin1(kPellanTitle));
  QPalette workspace = palette();
  workspace.setColor(QPalette::Window, workspace.color(QPalette::Dark));
  setPalette(workspace);
  setAutoFillBackground(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  Panel1 = new QWidget(this);
  auto* inner = new QVBoxLayout(Panel1);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  FrameCamara = new TFrameCamara(Capture, Prompts, Keys, Panel1);
  inner->addWidget(FrameCamara);
  Panel2 = new QWidget(Panel1);
  auto* logBox = new QVBoxLayout(Panel2);
  logBox->setContentsMargins(0, 0, 0, 0);
  MLog = new QPlainTextEdit(Panel2);
  MLog->setReadOnly(true);
  // Lines wrap at the window's narrow width: a horizontal bar would take the
  // height of a line from the three the window has room for.
  MLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MLog->setMinimumHeight(1);
  logBox->addWidget(MLog);
  inner->addWidget(Panel2, 1);
  outer->addWidget(Panel1, 1);
  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  outer->addWidget(StatusBar);
  setFixedWidth(kClientWidth);
  resize(kClientWidth, kClientHeight);

  FCommands = std::make_unique<TCommands>();
  FHandler = std::make_unique<TMessageCommandsHandler>(FCommands.get(), kPellanService);
  FHandler->OnLog = [this](const std::string& Line) { Log(Line); };

  FEngine.OnLog = [this](TManejadorClienteMultimedia*, const std::string& Text) { Log(Text); };
  FEngine.OnVerboseLog = [this](TManejadorClienteMultimedia*, const std::string& Text) {
    if (VerboseLog) Log(Text);
  };
  FEngine.OnStatus = [this](TManejadorClienteMultimedia* E, uint8_t Kind, int32_t Number) {
    UpdateEngineStatus(E, Kind, Number);
  };
  FEngine.OnMemberJoinedConnection = [this](TManejadorClienteMultimedia* E, TConnectionMember* M, TConnection* C) {
    MemberJoinedConnection(E, M, C);
  };
  FEngine.OnConnectionRemoved = [this](TManejadorClienteMultimedia* E, TConnection* C) { ConnectionRemoved(E, C); };
  SetStatusText(FEngine.GetStateText());
  if (FMedia) FrameCamara->SetEngine(&FEngine, FMedia);
  ui::TApplication::SetExceptionLog([this](const std::string& Line) { Log(Line); });

  FCommands->Add("Conectar", [this](TCommands*, const std::string& Args, std::string& Reply) { Conectar(Args, Reply); });
  FCommands->Add("Desconectar", [this](TCommands*, const std::string& Args, std::string&) { Desconectar(Args); });
  FCommands->Add("AgregarConexion",
                 [this](TCommands*, const std::string& Args, std::string&) { AgregarConexion(Args); });
  FCommands->Add("QuitarConexion",
                 [this](TCommands*, const std::string& Args, std::string&) { QuitarConexion(Args); });
  FCommands->Add("Estado", [this](TCommands*, const std::string&, std::string& Reply) { Reply = FEngine.GetStateText(); });
  FCommands->Add("Salir", [this](TCommands*, const std::string&, std::string&) { close(); });
  show();
}

TFormMain::~TFormMain() {
  Detach();
  ui::TApplication::SetExceptionLog(nullptr);
}

void TFormMain::Detach() {
  if (FDetached) return;
  FDetached = true;
  for (QEventLoop* l : FWaits) l->quit();
  DisconnectAndWait(TimeoutMs);
  FEngine.OnLog = nullptr;
  FEngine.OnVerboseLog = nullptr;
  FEngine.OnStatus = nullptr;
  FEngine.OnMemberJoinedConnection = nullptr;
  FEngine.OnConnectionRemoved = nullptr;
  FrameCamara->SetEngine(nullptr, nullptr);
  for (auto& [window, conference] : FWindows) delete window.data();
  FWindows.clear();
  FHandler.reset();
  FCommands.reset();
  // The last notifications ("Desconectado") still reach the controlling program.
  FNotifier->Drain(kInterAppRequestTimeoutMs);
}

void TFormMain::Log(const std::string& Text) {
  MLog->appendPlainText(ui::ToQString(Text));
  if (OnLogLine) OnLogLine(Text);
}

void TFormMain::SetStatusText(const std::string& Text) { StatusBar->showMessage(ui::ToQString(Text)); }

void TFormMain::UpdateEngineStatus(TManejadorClienteMultimedia*, uint8_t Kind, int32_t Number) {
  switch (Kind) {
    case skError:
      // A positive number is the system's error number, logged with its text.
      Log("Error #" + std::to_string(Number) + (Number > 0 ? ": " + rtl::SysErrorMessage(Number) : std::string()));
      break;
    case skState:
      SetStatusText(FEngine.GetStateText());
      if (FEngine.State() != stConnecting)
        for (QEventLoop* l : FWaits) l->quit();
      if (FEngine.State() == stDisconnected) Notify("Desconectado");
      break;
    case skOwnId:
      setWindowTitle(Number != 0 ? QStringLiteral("%1 - #%2").arg(QString::fromLatin1(kPellanTitle)).arg(Number)
                                 : QString::fromLatin1(kPellanTitle));
      break;
    case skAnswer:
      Log("Respuesta negativa: " + RefusalText(Number));
      break;
    default:
      break;
  }
}

void TFormMain::StartConnection() {
  if (UserName.empty() || Host.empty() || Port == 0 || FEngine.State() != stDisconnected) return;
  FEngine.UserName = UserName;
  FEngine.Description = Description;
  FEngine.Host = Host;
  FEngine.Port = Port;
  FEngine.CameraIndex = CameraIndex;
  const bool in = FEngine.HasAudioInput();
  uint8_t caps = 8;
  if (in) caps += 1;
  if (FEngine.HasAudioOutput()) caps += 2;
  if (in) caps += 4;
  FEngine.Capabilities = caps;
  FEngine.Connect();
}

void TFormMain::DisconnectAndWait(int Ms) {
  if (FEngine.State() == stConnected) FEngine.DisconnectAndWait(Ms);
}

void TFormMain::MemberJoinedConnection(TManejadorClienteMultimedia*, TConnectionMember*, TConnection* Conference) {
  if (!Conference->HasLocalMember() || Conference->MemberCount() <= 1 || FindConferenceWindow(Conference)) return;
  auto* window = new TFormConexion;
  FWindows.emplace_back(window, Conference);
  window->SetConnection(Conference);
  Notify("ConexionAgregada(" + std::to_string(Conference->Id()) + ")");
}

void TFormMain::ConnectionRemoved(TManejadorClienteMultimedia*, TConnection* Conference) {
  TFormConexion* window = FindConferenceWindow(Conference);
  if (!window) return;
  const int32_t id = Conference->Id();
  FWindows.erase(std::find_if(FWindows.begin(), FWindows.end(), [&](const auto& W) { return W.first == window; }));
  window->Release();
  Notify("ConexionQuitada(" + std::to_string(id) + ")");
}

TFormConexion* TFormMain::FindConferenceWindow(TConnection* Conference) const {
  for (const auto& [window, conference] : FWindows)
    if (window && conference == Conference) return window.data();
  return nullptr;
}

void TFormMain::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FShown) return;
  FShown = true;
  // Run from the event loop, not from inside show().
  QTimer::singleShot(0, this, [this] {
    if (!CommandLine.empty() && FCommands) FCommands->ExecuteText(CommandLine);
  });
}

void TFormMain::closeEvent(QCloseEvent* Event) {
  if (FClosing) {
    Event->accept();
    return;
  }
  FClosing = true;
  for (QEventLoop* l : FWaits) l->quit();
  DisconnectAndWait(TimeoutMs);
  Event->accept();
  if (OnClosed) OnClosed();
}

void TFormMain::Conectar(const std::string& Args, std::string& Reply) {
  std::string rest = Args, service, user, description, host;
  common::GetStrParam(",", rest, service);
  common::GetStrParam(",", rest, user);
  common::GetStrParam(",", rest, description);
  common::GetStrParam(",", rest, host);
  const int port = common::GetIntParam(",", rest, 0);
  const int timeout = common::GetIntParam(",", rest, 0);
  const int camera = common::GetIntParam(",", rest, rest.empty() ? -1 : 0);
  TimeoutMs = timeout;
  switch (FEngine.State()) {
    case stDisconnected:
      ServiceName = service;
      UserName = user;
      Description = description;
      Host = host;
      Port = port;
      CameraIndex = camera;
      StartConnection();
      WaitWhileConnecting(timeout);
      Reply = FEngine.GetStateText();
      break;
    case stConnected:
      if (user == UserName && service == ServiceName && host == Host && port == Port)
        Reply = FEngine.GetStateText();
      else
        Reply = "ERROR: El m\xF3" "dulo de Audio/Video Conferencia ya est\xE1 siendo usado";
      break;
    default:
      Reply = FEngine.GetStateText();
      break;
  }
}

void TFormMain::WaitWhileConnecting(int Ms) {
  if (FEngine.State() != stConnecting || Ms <= 0 || FClosing) return;
  QEventLoop loop;
  FWaits.push_back(&loop);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &loop, &QEventLoop::quit);
  timer.start(Ms);
  loop.exec();
  FWaits.erase(std::find(FWaits.begin(), FWaits.end(), &loop));
}

void TFormMain::Desconectar(const std::string& Args) {
  std::string rest = Args;
  DisconnectAndWait(common::GetIntParam(",", rest, 0));
}

void TFormMain::AgregarConexion(const std::string& Args) {
  std::string rest = Args, letters;
  const int id = common::GetIntParam(",", rest, 0);
  common::GetStrParam(",", rest, letters);
  letters = rtl::UpperCase(rtl::Trim(letters));
  uint8_t style = 0;
  if (letters.find('A') != std::string::npos) style |= csAudio;
  if (letters.find('V') != std::string::npos) style |= csVideo;
  FEngine.JoinConference(id, style);
}

void TFormMain::QuitarConexion(const std::string& Args) {
  std::string rest = Args;
  const int id = common::GetIntParam(",", rest, 0);
  if (FEngine.FindConference(id)) FEngine.LeaveConference(id);
}

void TFormMain::Notify(const std::string& Text) {
  if (!ServiceName.empty()) FNotifier->Post(ServiceName, Text);
}

}  // namespace pellan
