// The main window offscreen, over an engine connected to a scripted relay on
// loopback, with a controlling program listening on the command channel in a
// runtime folder of the test's own.
#include "pellan/window/FMain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStatusBar>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include "pellan/fakerelay/FakeRelay.h"
#include "pellan/window/CPantalla.h"
#include "pellan/window/CVideoConferencia.h"
#include "pellan/window/FConexion.h"
#include "pellan/window/VideoDisplay.h"
#include "platform/ui/RecordingPrompts.h"
#include "pellan/window/tests/Window_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

namespace fs = std::filesystem;
using ui::testing::WaitUntil;

using testing::Int32;
using testing::MakePacket;

class TFakeDevices : public TDeviceProbe {
 public:
  bool In = false, Out = false;
  bool HasAudioInput() override { return In; }
  bool HasAudioOutput() override { return Out; }
  bool HasCaptureDriver() override { return false; }
};

class TFakeKeys : public TKeyState {
 public:
  bool ControlDown() override { return false; }
  bool AltDown() override { return false; }
};

struct MainFixture : ::testing::Test {
  bool app = (ui::testing::EnsureApplication(), true);
  std::string runtime;
  TFakeRelay relay;
  TFakeDevices devices;
  TTestPatternCapture camera;
  TToneRecorder recorder{std::string(640, '\0')};
  TRecordingPlayer player;
  TMediaEngine media{recorder, player};
  ui::TRecordingPrompts prompts;
  // The program's own prompts, over its main window.
  ui::TQtPrompts qtPrompts;
  TFakeKeys keys;
  std::unique_ptr<TManejadorClienteMultimedia> engine;
  std::unique_ptr<TFormMain> window;
  // The controlling program "CTRL": what it received.
  TCommands controller;
  std::unique_ptr<TMessageCommandsHandler> listener;
  std::vector<std::string> received;
  int closed = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/pellan-main-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    runtime = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    relay.Start(0, TFakeRelay::TMode::Script);
    engine = std::make_unique<TManejadorClienteMultimedia>(&media, &devices);
    media.SetEngine(engine.get());
    window = std::make_unique<TFormMain>(*engine, &media, camera, prompts, keys);
    window->OnClosed = [this] { ++closed; };
    for (const char* name : {"ConexionAgregada", "ConexionQuitada", "Desconectado"})
      controller.Add(name, [](TCommands*, const std::string&, std::string&) {});
    listener = std::make_unique<TMessageCommandsHandler>(&controller, "CTRL");
    listener->OnReceived = [this](const std::string& Text) { received.push_back(Text); };
  }
  void TearDown() override {
    listener.reset();  // notifications still queued find nobody
    window.reset();
    engine.reset();
    relay.Stop();
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtime);
  }

  std::vector<std::string> Run(const std::string& Text) {
    window->Commands().ExecuteText(Text);
    std::vector<std::string> out;
    for (int i = 0; i < window->Commands().Replies().Count(); ++i) out.push_back(window->Commands().Replies().Strings(i));
    return out;
  }
  std::string Conectar(const std::string& User = "local", const std::string& Service = "CTRL") {
    const auto r = Run("Conectar(" + Service + "," + User + ",Mi sala,127.0.0.1," + std::to_string(relay.Port()) + ",3000)");
    return r.empty() ? std::string() : r[0];
  }
  // Connected, with the relay's member list: the local member 7, remote 11 to 13, and 14 never shown.
  void ConnectWithMembers() {
    ASSERT_EQ(Conectar(), "Conectado");
    ASSERT_TRUE(relay.WaitFrames(0, 1, 10000));
    std::string list(2, '\0');
    PutInt16(list.data(), 5);
    for (auto [id, name, flags] :
         {std::tuple{7, "LOCAL", 0}, {11, "A", 0}, {12, "B", 0}, {13, "C", 0}, {14, "OCULTO", int{mfNeverShown}}}) {
      std::string r(kMemberRecordSize, '\0');
      TMemberRecord{static_cast<uint8_t>(flags), id, name, std::string("desc ") + name}.Write(r.data());
      list += r;
    }
    Send(ptMemberList, list);
    Sync();
  }
  void Send(int16_t Type, const std::string& Data, int32_t From = 0, int32_t Sequence = 0) {
    relay.SendPacket(MakePacket(Type, Data, From, Sequence), 0);
  }
  std::vector<TMMPacket> Sent(int16_t Type) {
    std::vector<TMMPacket> out;
    for (const TMMPacket& p : relay.Frames(0))
      if (p.PacketType == Type) out.push_back(p);
    return out;
  }
  // Everything sent before it has been handled once the keep-alive is answered.
  void Sync() {
    const size_t before = Sent(ptAnswer).size();
    Send(ptKeepAlive, "");
    ASSERT_TRUE(WaitUntil([&] { return Sent(ptAnswer).size() > before; }));
  }
  void Join(int32_t Member, uint8_t Style = csAudio | csVideo) {
    Send(ptMemberJoined, Int32(5) + char(Style) + Int32(Member));
  }
  void Leave(int32_t Member) { Send(ptMemberLeft, Int32(5) + '\x03' + Int32(Member)); }
  bool Received(const std::string& Text) {
    return WaitUntil([&] { return std::find(received.begin(), received.end(), Text) != received.end(); });
  }
  std::vector<TFormConexion*> ConferenceWindows() {
    std::vector<TFormConexion*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = dynamic_cast<TFormConexion*>(w); f && !f->Released()) out.push_back(f);
    return out;
  }
  bool LogHas(const QString& Line) { return window->MLog->toPlainText().split('\n').contains(Line); }
};

TEST_F(MainFixture, WindowHasItsCaptionSizesAndState) {
  EXPECT_EQ(window->windowTitle(), "Audio/Video Conferencia VORTEN");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->size(), QSize(196, 258));
  EXPECT_EQ(window->minimumWidth(), 196);
  EXPECT_EQ(window->maximumWidth(), 196);
  EXPECT_EQ(window->FrameCamara->geometry(), QRect(0, 0, 196, 188));
  EXPECT_EQ(window->FrameCamara->CBSilencio->y(), 166);
  EXPECT_TRUE(window->MLog->isReadOnly());
  EXPECT_EQ(window->StatusBar->currentMessage(), "Desconectado");
  // Without Ctrl and Alt the camera's menu offers only the camera.
  window->FrameCamara->PrepareMenu();
  std::vector<QString> visible;
  for (QAction* a : window->FrameCamara->PopupMenu->actions())
    if (a->isVisible()) visible.push_back(a->text());
  EXPECT_EQ(visible, std::vector<QString>{QString::fromUtf8("Seleccionar cámara de &video")});
}

TEST_F(MainFixture, TheBoxAfterAChooserOpensOverTheMainWindow) {
  // As the program builds it: its prompts owned by its main window.
  window.reset();
  window = std::make_unique<TFormMain>(*engine, &media, camera, qtPrompts, keys);
  qtPrompts.SetOwner(window.get());
  ASSERT_TRUE(ui::testing::WaitExposed(window.get()));
  media.Converter().InputFormat = PcmFormat(1, 8000, 16);
  // Another window is the active one when the box opens.
  QWidget other;
  other.show();
  other.activateWindow();
  QWidget* chooserParent = nullptr;
  QWidget* boxParent = nullptr;
  QString boxText;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* chooser = qobject_cast<QInputDialog*>(modal)) {
      chooserParent = chooser->parentWidget();
      chooser->accept();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      boxParent = box->parentWidget();
      boxText = box->text();
      box->accept();
    }
  });
  answer.start(0);
  window->FrameCamara->MISeleccionarCompresionAudio->trigger();
  answer.stop();
  EXPECT_EQ(chooserParent, window.get());
  EXPECT_EQ(boxParent, window.get());
  EXPECT_EQ(boxText, "Format Tag=1");
}

TEST_F(MainFixture, EveryTextFitsAndTheLogShowsSeveralLines) {
  ASSERT_TRUE(ui::testing::WaitExposed(window.get()));
  EXPECT_EQ(window->size(), QSize(196, 258));
  EXPECT_EQ(ui::testing::CutTexts(window.get()).join("; ").toStdString(), "");
  // No box covers another.
  const QRect preview = window->FrameCamara->CBVideoPreview->geometry();
  const QRect silencio = window->FrameCamara->CBSilencio->geometry();
  EXPECT_FALSE(preview.intersects(silencio)) << preview.right() << " " << silencio.left();
  const int lines = window->MLog->viewport()->height() / window->MLog->fontMetrics().lineSpacing();
  EXPECT_GE(lines, 3);
  // A screen of a conference at its own size.
  TFramePantalla screen;
  screen.show();
  ASSERT_TRUE(ui::testing::WaitExposed(&screen));
  EXPECT_EQ(screen.size(), QSize(195, 198));
  EXPECT_EQ(ui::testing::CutTexts(&screen).join("; ").toStdString(), "");
}

TEST_F(MainFixture, ConectarConnectsWithTheUpperCasedValuesAndTheCaptionShowsTheOwnId) {
  ConnectWithMembers();
  const TMMPacket login = Sent(ptLogin).at(0);
  EXPECT_EQ(login.Data.substr(1, 6), std::string("\x05LOCAL"));
  EXPECT_EQ(login.Data.substr(22, 8), std::string("\x07MI SALA"));
  EXPECT_EQ(window->StatusBar->currentMessage(), "Conectado");
  EXPECT_EQ(window->windowTitle(), "Audio/Video Conferencia VORTEN - #7");
  EXPECT_EQ(Run("Estado"), std::vector<std::string>{"Conectado"});
  // The local member gone: the caption loses the id.
  Send(ptMemberGone, Int32(7));
  Sync();
  EXPECT_EQ(window->windowTitle(), "Audio/Video Conferencia VORTEN");
}

TEST_F(MainFixture, ConectarWhileConnected) {
  ASSERT_EQ(Conectar(), "Conectado");
  const std::string busy = "ERROR: El m\xF3" "dulo de Audio/Video Conferencia ya est\xE1 siendo usado";
  const std::string port = std::to_string(relay.Port());
  struct Case {
    std::string Text, Reply;
  };
  for (const Case& c : std::vector<Case>{
           {"Conectar(CTRL,local,Otra sala,127.0.0.1," + port + ",3000)", "Conectado"},  // description not compared
           {"Conectar(CTRL,otro,Mi sala,127.0.0.1," + port + ",3000)", busy},
           {"Conectar(OTRO,local,Mi sala,127.0.0.1," + port + ",3000)", busy},
           {"Conectar(CTRL,local,Mi sala,127.0.0.2," + port + ",3000)", busy},
           {"Conectar(CTRL,local,Mi sala,127.0.0.1,1,3000)", busy},
       })
    EXPECT_EQ(Run(c.Text), std::vector<std::string>{c.Reply}) << c.Text;
  // The relay counts a client once its own thread has taken the connection.
  ASSERT_TRUE(WaitUntil([&] { return relay.ClientCount() >= 1; }));
  EXPECT_EQ(relay.ClientCount(), 1);
}

TEST_F(MainFixture, IncompleteConectarStartsNothing) {
  const std::string port = std::to_string(relay.Port());
  for (const std::string& text : {"Conectar(CTRL,,Mi sala,127.0.0.1," + port + ",3000)",
                                  "Conectar(CTRL,local,Mi sala,," + port + ",3000)",
                                  std::string("Conectar(CTRL,local,Mi sala,127.0.0.1,0,3000)"),
                                  std::string("Conectar(CTRL,local,Mi sala,127.0.0.1,abc,3000)")})
    EXPECT_EQ(Run(text), std::vector<std::string>{"Desconectado"}) << text;
  EXPECT_EQ(relay.ClientCount(), 0);
  EXPECT_EQ(Run("Estado;Nada"), (std::vector<std::string>{"Desconectado", "Error: comando \"NADA\" desconocido."}));
}

// What "Conectar" remembers, read while disconnected (port 0 starts nothing).
TEST_F(MainFixture, ConectarRemembersItsValues) {
  struct Case {
    std::string Args;
    std::string Service, User, Description, Host;
    int Port, Timeout, Camera;
  };
  for (const Case& c : std::vector<Case>{
           {"CTRL,ana,Sala 1,host,0,3000", "CTRL", "ANA", "SALA 1", "HOST", 0, 3000, -1},
           {"CTRL,ana,Sala 1,host,0,3000,2", "CTRL", "ANA", "SALA 1", "HOST", 0, 3000, 2},
           {"CTRL,ana,Sala 1,host,0,3000,x", "CTRL", "ANA", "SALA 1", "HOST", 0, 3000, 0},
           {"CTRL, ana,\"A,B\",host,0,abc", "CTRL", " ANA", "A,B", "HOST", 0, 0, -1},
           {"CTRL,'x''y',,,0", "CTRL", "X'Y", "", "", 0, 0, -1},
       }) {
    EXPECT_EQ(Run("Conectar(" + c.Args + ")"), std::vector<std::string>{"Desconectado"}) << c.Args;
    EXPECT_EQ(window->ServiceName, c.Service) << c.Args;
    EXPECT_EQ(window->UserName, c.User) << c.Args;
    EXPECT_EQ(window->Description, c.Description) << c.Args;
    EXPECT_EQ(window->Host, c.Host) << c.Args;
    EXPECT_EQ(window->Port, c.Port) << c.Args;
    EXPECT_EQ(window->TimeoutMs, c.Timeout) << c.Args;
    EXPECT_EQ(window->CameraIndex, c.Camera) << c.Args;
  }
  EXPECT_EQ(relay.ClientCount(), 0);
}

// The capability byte of the login: 8, plus 1 and 4 with a microphone, plus 2 with a speaker.
TEST_F(MainFixture, CapabilitiesFollowTheAudioDevices) {
  struct Case {
    bool In, Out;
    uint8_t Caps;
  };
  int client = 0;
  for (const Case& c : {Case{false, false, 8}, Case{true, false, 13}, Case{false, true, 10}, Case{true, true, 15}}) {
    devices.In = c.In;
    devices.Out = c.Out;
    ASSERT_EQ(Conectar(), "Conectado");
    ASSERT_TRUE(relay.WaitFrames(client, 1, 10000));
    EXPECT_EQ(static_cast<uint8_t>(relay.Frames(client).at(0).Data[0]), c.Caps) << c.In << c.Out;
    relay.Close(client++);
    ASSERT_TRUE(WaitUntil([&] { return engine->State() == stDisconnected; }));
  }
}

TEST_F(MainFixture, ConferenceWindowOpensWithTheSecondMemberAndNotifies) {
  ConnectWithMembers();
  Join(7);
  Sync();
  EXPECT_TRUE(ConferenceWindows().empty());  // only the local member
  Join(11);
  Join(12);
  Join(13);
  Join(14);
  Sync();
  const auto windows = ConferenceWindows();
  ASSERT_EQ(windows.size(), 1u);
  TFormConexion* w = windows[0];
  EXPECT_EQ(w->windowTitle(), "Conferencia # 5");
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->FindConferenceWindow(engine->FindConference(5)), w);
  EXPECT_TRUE(Received("ConexionAgregada(5)"));
  EXPECT_EQ(std::count(received.begin(), received.end(), "ConexionAgregada(5)"), 1);
  // Three remote members (14 is never shown): two rows, two columns.
  TFrameVideoConferencia* grid = w->FrameVideoConferencia;
  ASSERT_EQ(grid->ScreenCount(), 3);
  EXPECT_EQ(grid->Rows(), 2);
  EXPECT_EQ(grid->Columns(), 2);
  EXPECT_EQ(grid->PPantallas->size(), QSize(392, 398));
  const std::vector<QPoint> places = {{0, 0}, {0, 199}, {196, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(grid->Screens(i)->size(), QSize(195, 198));
    EXPECT_EQ(grid->Screens(i)->pos(), places[static_cast<size_t>(i)]);
    EXPECT_NE(grid->Screens(i)->Member()->MemberId, 14);
  }
  ASSERT_TRUE(ui::testing::WaitExposed(w));
  EXPECT_EQ(ui::testing::CutTexts(w).join("; ").toStdString(), "");
}

TEST_F(MainFixture, ClosingAConferenceWindowAsksToLeaveEachTime) {
  ConnectWithMembers();
  Join(7);
  Join(11);
  Sync();
  ASSERT_EQ(ConferenceWindows().size(), 1u);
  QPointer<TFormConexion> w = ConferenceWindows()[0];
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(w->close());
    Sync();
    ASSERT_EQ(Sent(ptLeaveConference).size(), static_cast<size_t>(i));
    EXPECT_EQ(Sent(ptLeaveConference).back().Data, Int32(5));
  }
  ASSERT_FALSE(w.isNull());
  EXPECT_FALSE(w->Released());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(MainFixture, TheOnlyRemoteMembersLeavingClosesTheWindow) {
  ConnectWithMembers();
  Join(7, csAudio);
  Join(11, csAudio);
  Sync();
  ASSERT_EQ(ConferenceWindows().size(), 1u);
  QPointer<TFormConexion> w = ConferenceWindows()[0];
  EXPECT_EQ(w->FrameVideoConferencia->Rows(), 1);
  EXPECT_EQ(w->FrameVideoConferencia->Columns(), 1);
  EXPECT_EQ(w->size(), QSize(196, 199));
  Leave(11);
  Sync();
  EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }));
  // The conference goes on with the local member alone: a new member opens a new window.
  Join(12, csAudio);
  Sync();
  EXPECT_EQ(ConferenceWindows().size(), 1u);
}

TEST_F(MainFixture, ConferenceDroppedByTheEngineReleasesItsWindowAndNotifies) {
  ConnectWithMembers();
  Join(7);
  Join(11);
  Sync();
  ASSERT_TRUE(Received("ConexionAgregada(5)"));
  QPointer<TFormConexion> w = ConferenceWindows().at(0);
  Leave(7);  // the local member leaves: the conference ends
  Sync();
  EXPECT_TRUE(Received("ConexionQuitada(5)"));
  EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }));
  EXPECT_EQ(window->FindConferenceWindow(nullptr), nullptr);
}

TEST_F(MainFixture, CommandsJoinAndLeaveConferences) {
  ConnectWithMembers();
  Run("AgregarConexion(5, av );AgregarConexion(6,v);AgregarConexion(8,x)");
  Run("QuitarConexion(9)");  // unknown: nothing sent
  Join(7);
  Sync();
  Run("QuitarConexion(5)");
  Sync();
  const auto joins = Sent(ptJoinConference);
  ASSERT_EQ(joins.size(), 3u);
  EXPECT_EQ(joins[0].Data.substr(0, 5), Int32(5) + '\x03');
  EXPECT_EQ(joins[1].Data.substr(0, 5), Int32(6) + '\x02');
  EXPECT_EQ(joins[2].Data.substr(0, 5), Int32(8) + '\x00');
  const auto leaves = Sent(ptLeaveConference);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].Data, Int32(5));
}

TEST_F(MainFixture, EngineErrorsAndRefusalsAreLoggedAndTheLostConnectionNotified) {
  ConnectWithMembers();
  Send(ptMemberLeft, Int32(99) + '\x03' + Int32(11));  // unknown conference
  Sync();
  EXPECT_TRUE(LogHas("Error #-101"));
  Send(ptAnswer, std::string("\x02\x00\x00\x02\x00", 5));  // the login refused: too many members
  EXPECT_TRUE(WaitUntil([&] { return LogHas("Respuesta negativa: Demasiados miembros"); }));
  relay.Close(0);
  EXPECT_TRUE(Received("Desconectado"));
  EXPECT_EQ(window->StatusBar->currentMessage(), "Desconectado");
}

// The reason is the system's text in the language of the user's locale.
TEST_F(MainFixture, ARelayNotListeningIsLoggedWithTheReason) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;  // "NAME=VALUE" set for the case
    QString reason;
  };
  const std::vector<std::string> spanish = ui::testing::SpanishEnvironment();
  ASSERT_FALSE(spanish.empty()) << "es_ES.UTF-8 could not be compiled";
  const std::vector<Case> cases = {
      {"C locale", {"LC_ALL=C"}, QString::fromLocal8Bit(std::strerror(ECONNREFUSED))},
      {"Spanish locale", spanish, QString::fromUtf8("Conexi\xC3\xB3n rehusada")},
  };
  // A port bound on loopback with nobody listening refuses the connection.
  const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& entry : c.environment) {
      const std::string name = entry.substr(0, entry.find('='));
      const char* before = std::getenv(name.c_str());
      saved.emplace_back(name, before ? before : "");
      ::setenv(name.c_str(), entry.substr(name.size() + 1).c_str(), 1);
    }
    Run("Conectar(CTRL,local,Mi sala,127.0.0.1," + std::to_string(ntohs(address.sin_port)) + ",3000)");
    const QString expected = QStringLiteral("Error #%1: %2").arg(ECONNREFUSED).arg(c.reason);
    EXPECT_TRUE(WaitUntil([&] { return LogHas(expected); })) << window->MLog->toPlainText().toStdString();
    for (const auto& [name, value] : saved) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }
  ::close(bound);
}

TEST_F(MainFixture, DesconectarAndClosingDisconnect) {
  ASSERT_EQ(Conectar(), "Conectado");
  Run("Desconectar(3000)");
  EXPECT_TRUE(relay.WaitClosed(0, 10000));
  EXPECT_EQ(engine->State(), stDisconnected);
  ASSERT_EQ(Conectar(), "Conectado");
  ASSERT_TRUE(relay.WaitClients(2, 10000));
  Run("Salir");
  EXPECT_TRUE(relay.WaitClosed(1, 10000));
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainFixture, CommandLineRunsWhenFirstShown) {
  window.reset();
  window = std::make_unique<TFormMain>(*engine, &media, camera, prompts, keys);
  window->CommandLine = "Conectar(CTRL,local,Mi sala,127.0.0.1," + std::to_string(relay.Port()) + ",3000)";
  ASSERT_TRUE(ui::testing::WaitExposed(window.get()));
  EXPECT_TRUE(WaitUntil([&] { return engine->State() == stConnected; }));
  EXPECT_EQ(window->ServiceName, "CTRL");
  EXPECT_EQ(window->UserName, "LOCAL");
}

TEST_F(MainFixture, ExceptionInASlotIsLoggedAndTheWindowStays) {
  QTimer::singleShot(0, window.get(), [] { throw std::runtime_error("sin camara"); });
  EXPECT_TRUE(WaitUntil([&] { return LogHas("Error: sin camara"); }));
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Run("Estado"), std::vector<std::string>{"Desconectado"});
}

// Pictures of both windows for the documentation: the main window, and a
// conference window whose three screens show a test pattern each.
TEST_F(MainFixture, Screenshots) {
  ConnectWithMembers();
  for (int32_t m : {7, 11, 12, 13}) Join(m);
  Sync();
  ASSERT_EQ(ConferenceWindows().size(), 1u);
  TFormConexion* w = ConferenceWindows()[0];
  TBitmapInfoHeader h;
  h.Width = 160;
  h.Height = 120;
  h.BitCount = 24;
  h.Compression = kBiRgb;
  h.SizeImage = static_cast<uint32_t>(DibStride(160) * 120);
  const auto header = h.Bytes();
  for (int32_t m : {11, 12, 13}) {
    Send(ptVideoStart, std::string(header.data(), header.size()) + Int32(5), m);
    const std::vector<uint8_t> dib = TestPatternDib(160, 120, 40 * m);
    Send(ptVideoFrame, std::string(1, '\x01') + std::string(dib.begin(), dib.end()), m, 1);
  }
  Sync();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w->FrameVideoConferencia->Screens(i)->VideoDisp->FramesDrawn(), 1);
  window->Log("Conectado a 127.0.0.1");
  ASSERT_TRUE(ui::testing::WaitExposed(w));
  EXPECT_TRUE(ui::testing::GrabToPng(window.get(), XAR_BINARY_DIR "/pellan-main-window.png"));
  EXPECT_TRUE(ui::testing::GrabToPng(w, XAR_BINARY_DIR "/pellan-conference-window.png"));
}

}  // namespace
}  // namespace pellan
