#include "pellan/window/CCamara.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QToolButton>

#include "platform/ui/RecordingPrompts.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

class TFakeKeys : public TKeyState {
 public:
  bool Control = false, Alt = false;
  bool ControlDown() override { return Control; }
  bool AltDown() override { return Alt; }
};

struct CameraFixture : ::testing::Test {
  bool app = (ui::testing::EnsureApplication(), true);
  TToneRecorder recorder{std::string(640, '\0')};
  TRecordingPlayer player;
  TTestPatternCapture camera;
  TMediaEngine media{recorder, player};
  TManejadorClienteMultimedia engine{&media};
  ui::TRecordingPrompts prompts;
  TFakeKeys keys;
  TFrameCamara frame{camera, prompts, keys};

  std::vector<QString> Visible() {
    frame.PrepareMenu();
    std::vector<QString> out;
    for (QAction* a : frame.PopupMenu->actions())
      if (a->isVisible()) out.push_back(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  }
};

TEST_F(CameraFixture, MenuShowsMoreOnlyWithControlAndAlt) {
  EXPECT_EQ(frame.size(), QSize(196, 188));
  const std::vector<QString> first = {QString::fromUtf8("Seleccionar cámara de &video")};
  EXPECT_EQ(Visible(), first);
  keys.Control = true;
  EXPECT_EQ(Visible(), first);
  keys.Alt = true;
  EXPECT_EQ(Visible(), (std::vector<QString>{QString::fromUtf8("Seleccionar cámara de &video"),
                                             QString::fromUtf8("Seleccionar compresión video"),
                                             "Seleccionar formato video", "Mostrar controles de video",
                                             "Cambiar &Frame rate", "-", "Seleccionar Formato Audio",
                                             "Seleccionar Compresor Audio"}));
}

TEST_F(CameraFixture, AttachingSetsTheCaptureAndTheEventsAndDetachingClearsThem) {
  frame.SetEngine(&engine, &media);
  EXPECT_EQ(media.Capture(), &camera);
  EXPECT_TRUE(engine.OnVideoConfigured && engine.OnAudioConfigured && engine.OnVideoStopped);
  EXPECT_FALSE(frame.BPlay->isEnabled());  // not connected
  EXPECT_FALSE(frame.BStop->isEnabled());
  EXPECT_TRUE(frame.CBSilencio->isChecked());  // not sending audio
  frame.SetEngine(nullptr, nullptr);
  EXPECT_EQ(media.Capture(), nullptr);
  EXPECT_FALSE(engine.OnVideoConfigured || engine.OnAudioConfigured || engine.OnVideoStopped);
}

TEST_F(CameraFixture, FrameRateDialogTakesOnlyANumber) {
  frame.SetEngine(&engine, &media);
  camera.FrameRate = 5;
  prompts.QueueInput("25");
  frame.MICambiarFrameRate->trigger();
  EXPECT_EQ(camera.FrameRate, 25);
  prompts.QueueInput("abc");
  frame.MICambiarFrameRate->trigger();
  EXPECT_EQ(camera.FrameRate, 25);
  ASSERT_EQ(prompts.Calls().size(), 2u);
  EXPECT_EQ(prompts.Calls()[0].Title, "Cambio de Frame rate");
  EXPECT_EQ(prompts.Calls()[0].Text, "Frame rate");
}

TEST_F(CameraFixture, ChosenCameraIsOpened) {
  frame.SetEngine(&engine, &media);
  camera.Available = {2};
  prompts.Queue({ui::mrOk, true, {}, 2});
  frame.MISeleccionarCamaraVideo->trigger();
  EXPECT_EQ(camera.Tried, std::vector<int>{2});
  EXPECT_TRUE(camera.DriverOpen());
  EXPECT_EQ(engine.CameraIndex, 2);
  EXPECT_TRUE(frame.CBVideoPreview->isEnabled());
}

}  // namespace
}  // namespace pellan
