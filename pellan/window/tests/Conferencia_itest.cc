// The conference window and its grid, offscreen, over an engine fed by a
// scripted relay on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <tuple>

#include "pellan/fakerelay/FakeRelay.h"
#include "pellan/window/CPantalla.h"
#include "pellan/window/CVideoConferencia.h"
#include "pellan/window/FConexion.h"
#include "pellan/window/tests/Window_support.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using ui::testing::WaitUntil;

using testing::Int32;
using testing::MakePacket;

struct GridFixture : ::testing::Test {
  bool app = (ui::testing::EnsureApplication(), true);
  TFakeRelay relay;
  std::unique_ptr<TManejadorClienteMultimedia> engine;

  void SetUp() override {
    relay.Start(0, TFakeRelay::TMode::Script);
    engine = std::make_unique<TManejadorClienteMultimedia>();
    engine->Host = "127.0.0.1";
    engine->Port = relay.Port();
    engine->UserName = "LOCAL";
    engine->Connect();
    ASSERT_TRUE(WaitUntil([&] { return relay.Frames(0).size() >= 1; }));
    std::string list(2, '\0');
    PutInt16(list.data(), 5);
    for (auto [id, name, flags] : {std::tuple{7, "LOCAL", 0}, {11, "A", 0}, {12, "B", 0}, {13, "C", 0}, {14, "OCULTO", 0x10}}) {
      std::string r(kMemberRecordSize, '\0');
      TMemberRecord{static_cast<uint8_t>(flags), id, name, std::string("desc ") + name}.Write(r.data());
      list += r;
    }
    Send(ptMemberList, list);
    Sync();
  }
  void TearDown() override {
    engine.reset();
    relay.Stop();
  }
  void Send(int16_t Type, const std::string& Data) { relay.SendPacket(MakePacket(Type, Data), 0); }
  size_t Count(int16_t Type) {
    size_t n = 0;
    for (const TMMPacket& p : relay.Frames(0)) n += p.PacketType == Type;
    return n;
  }
  void Sync() {
    const size_t before = Count(ptAnswer);
    Send(ptKeepAlive, "");
    ASSERT_TRUE(WaitUntil([&] { return Count(ptAnswer) > before; }));
  }
  void Join(int32_t Member, uint8_t Style = csAudio | csVideo) { Send(ptMemberJoined, Int32(5) + char(Style) + Int32(Member)); }
  void Leave(int32_t Member) { Send(ptMemberLeft, Int32(5) + '\x03' + Int32(Member)); }
};

TEST_F(GridFixture, ThreeRemoteMembersGiveTwoRowsAndTwoColumns) {
  for (int32_t m : {7, 11, 12, 13, 14}) Join(m);
  Sync();
  auto* window = new TFormConexion;
  window->SetConnection(engine->FindConference(5));
  TFrameVideoConferencia* grid = window->FrameVideoConferencia;
  EXPECT_EQ(window->windowTitle(), "Conferencia # 5");
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_EQ(grid->ScreenCount(), 3);  // neither the local member nor flag 0x10
  EXPECT_EQ(grid->Rows(), 2);
  EXPECT_EQ(grid->Columns(), 2);
  EXPECT_EQ(grid->PPantallas->size(), QSize(392, 398));
  EXPECT_EQ(window->size(), QSize(392, 398));
  const std::vector<QPoint> places = {{0, 0}, {0, 199}, {196, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(grid->Screens(i)->size(), QSize(195, 198));
    EXPECT_EQ(grid->Screens(i)->pos(), places[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(grid->Screens(0)->LNombre->text(), "desc A");
  EXPECT_EQ(grid->Screens(0)->PCaptura->text(), QString::fromUtf8("SIN SEÑAL"));
  EXPECT_TRUE(ui::testing::GrabToPng(window, QString::fromUtf8(XAR_BINARY_DIR "/pellan-conference-window.png")));
  delete window;
}

TEST_F(GridFixture, OneMemberGivesOneScreenAndItsLeavingClosesTheWindow) {
  Join(7, csAudio);
  Join(11, csAudio);
  Sync();
  QPointer<TFormConexion> window = new TFormConexion;
  window->SetConnection(engine->FindConference(5));
  ASSERT_EQ(window->FrameVideoConferencia->ScreenCount(), 1);
  EXPECT_EQ(window->FrameVideoConferencia->Rows(), 1);
  EXPECT_EQ(window->FrameVideoConferencia->Columns(), 1);
  EXPECT_EQ(window->FrameVideoConferencia->Screens(0)->PCaptura->text(), "SOLO AUDIO");
  // Mute and volume reach the member and come back from it.
  TConnectionMember* a = engine->FindMember(11);
  window->FrameVideoConferencia->Screens(0)->CBSilencio->click();
  EXPECT_TRUE(a->Mute());
  a->SetVolume(40);
  EXPECT_EQ(window->FrameVideoConferencia->Screens(0)->TBVolumen->value(), 40);
  Leave(11);
  Sync();
  EXPECT_TRUE(WaitUntil([&] { return window.isNull(); }));
}

TEST_F(GridFixture, ClosingWhileTheConferenceGoesOnSendsOneLeavePerClose) {
  Join(7);
  Join(11);
  Sync();
  QPointer<TFormConexion> window = new TFormConexion;
  window->SetConnection(engine->FindConference(5));
  EXPECT_FALSE(window->close());
  EXPECT_FALSE(window->close());
  Sync();
  EXPECT_EQ(Count(ptLeaveConference), 2u);
  ASSERT_FALSE(window.isNull());
  EXPECT_FALSE(window->Released());
  delete window.data();
}

}  // namespace
}  // namespace pellan
