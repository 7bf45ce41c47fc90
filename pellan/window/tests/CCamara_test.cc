#include "pellan/window/CCamara.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

#include "pellan/tests/FakeV4l2.h"
#include "pellan/window/VideoControls.h"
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
  prompts.Queue({ui::mrOk, true, {}, 0});  // the list's only camera
  frame.MISeleccionarCamaraVideo->trigger();
  EXPECT_EQ(camera.Tried, std::vector<int>{2});
  EXPECT_TRUE(camera.DriverOpen());
  EXPECT_EQ(engine.CameraIndex, 2);
  EXPECT_TRUE(frame.CBVideoPreview->isEnabled());
}

// Answers each choice with a script's item and keeps what the box offered.
class TChoicePrompts : public ui::TPrompts {
 public:
  struct Shown {
    std::string Title, Items;
    int Index;
  };
  std::vector<Shown> Calls;
  int Choose = -1;  // -1: cancel

  ui::TModalResult MessageDlg(const std::string&, const std::string&, ui::TMsgKind, unsigned) override {
    return ui::mrNone;
  }
  void ShowMessage(const std::string&) override {}
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool InputChoice(const std::string& Title, const std::string&, const std::string& Items, int& Index) override {
    Calls.push_back({Title, Items, Index});
    if (Choose < 0) return false;
    Index = Choose;
    return true;
  }
};

// The camera frame over V4L2 with a fake device layer: a USB camera at
// video0 with its metadata node at video1, and a second camera at video3.
struct V4l2CameraFixture : ::testing::Test {
  bool app = (ui::testing::EnsureApplication(), true);
  TFakeV4l2 api;
  TV4l2Capture camera{"/dev", api};
  TToneRecorder recorder{std::string(640, '\0')};
  TRecordingPlayer player;
  TMediaEngine media{recorder, player};
  TManejadorClienteMultimedia engine{&media};
  TChoicePrompts prompts;
  TFakeKeys keys;
  TFrameCamara frame{camera, prompts, keys};
  std::vector<std::string> log;

  void SetUp() override {
    TFakeV4l2::TDevice usb;
    usb.Card = "C\xC3\xA1mara USB";
    usb.Formats = {{MakeFourCC("MJPG"), "Motion-JPEG", {{640, 480}, {320, 240}}},
                   {MakeFourCC("YUYV"), "YUYV 4:2:2", {{160, 120}}}};
    usb.Controls = {
        {V4L2_CID_BRIGHTNESS, "Brillo", V4L2_CTRL_TYPE_INTEGER, -64, 64, 1, 0, 10},
        {V4L2_CID_AUTO_WHITE_BALANCE, "Balance de blancos autom\xC3\xA1tico", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "Temperatura de color", V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10, 4600,
         4600, V4L2_CTRL_FLAG_INACTIVE},
    };
    usb.PixelFormat = MakeFourCC("MJPG");
    usb.Width = 320;
    usb.Height = 240;
    api.Devices["/dev/video0"] = usb;
    TFakeV4l2::TDevice meta;
    meta.Card = usb.Card;
    meta.Capture = false;
    api.Devices["/dev/video1"] = meta;
    TFakeV4l2::TDevice other;
    other.Card = "Otra";
    api.Devices["/dev/video3"] = other;
    frame.SetEngine(&engine, &media);
    engine.OnLog = [this](auto*, const std::string& Text) { log.push_back(Text); };
  }
  // The USB camera open, and the menu as it shows with Ctrl and Alt held.
  bool OpenWithTheWholeMenu() {
    std::string error;
    if (!camera.OpenDriver(0, error)) return false;
    keys.Control = keys.Alt = true;
    frame.PrepareMenu();
    return true;
  }
};

TEST_F(V4l2CameraFixture, ChooserListsOnlyCaptureDevicesWithTheCurrentOneChosen) {
  engine.CameraIndex = 3;
  prompts.Choose = 0;
  frame.MISeleccionarCamaraVideo->trigger();
  ASSERT_EQ(prompts.Calls.size(), 1u);
  EXPECT_EQ(prompts.Calls[0].Title, "Seleccionar c\xE1mara de video");
  EXPECT_EQ(prompts.Calls[0].Items, "C\xE1mara USB (/dev/video0)\nOtra (/dev/video3)");
  EXPECT_EQ(prompts.Calls[0].Index, 1);
  EXPECT_EQ(engine.CameraIndex, 0);
  EXPECT_TRUE(camera.DriverOpen());
  EXPECT_TRUE(log.empty());
}

TEST_F(V4l2CameraFixture, ChooserWithoutCamerasShowsNoList) {
  api.Devices.clear();
  frame.MISeleccionarCamaraVideo->trigger();
  EXPECT_TRUE(prompts.Calls.empty());
  EXPECT_EQ(log, std::vector<std::string>{"No pudo inicializarse ninguna c\xE1mara de video"});
}

TEST_F(V4l2CameraFixture, FormatAndControlsSayWhyTheyCannotRunWithNoCameraOpen) {
  keys.Control = keys.Alt = true;
  frame.PrepareMenu();
  struct Case {
    bool cameras;
    const char* logged;
  } cases[] = {{true, "No hay una c\xE1mara de video abierta"},
               {false, "No pudo inicializarse ninguna c\xE1mara de video"}};
  for (const Case& c : cases) {
    if (!c.cameras) api.Devices.clear();
    for (QAction* item : {frame.MISeleccionarFormatoVideo, frame.MIMostrarControlesVideo}) {
      log.clear();
      bool modal = false;
      ui::testing::OnNextModal([&modal](QWidget* m) {
        modal = m != nullptr;
        if (m) m->close();
      });
      item->trigger();
      ui::testing::ProcessEvents();
      EXPECT_FALSE(modal);
      EXPECT_TRUE(prompts.Calls.empty());
      EXPECT_EQ(log, std::vector<std::string>{c.logged}) << item->text().toStdString();
    }
  }
}

TEST_F(V4l2CameraFixture, FormatDialogListsTheCamerasFormatsAndSetsTheChosenOne) {
  ASSERT_TRUE(OpenWithTheWholeMenu());
  EXPECT_TRUE(frame.MISeleccionarFormatoVideo->isVisible());
  EXPECT_TRUE(frame.MISeleccionarFormatoVideo->isEnabled());
  prompts.Choose = 2;
  frame.MISeleccionarFormatoVideo->trigger();
  ASSERT_EQ(prompts.Calls.size(), 1u);
  EXPECT_EQ(prompts.Calls[0].Title, "Seleccionar formato video");
  EXPECT_EQ(prompts.Calls[0].Items, "Motion-JPEG 640x480\nMotion-JPEG 320x240\nYUYV 4:2:2 160x120");
  EXPECT_EQ(prompts.Calls[0].Index, 1);  // the camera's current format
  const TFakeV4l2::TDevice& d = api.Devices["/dev/video0"];
  EXPECT_EQ(d.PixelFormat, MakeFourCC("YUYV"));
  EXPECT_EQ(d.Width, 160u);
  EXPECT_EQ(d.Height, 120u);
}

TEST_F(V4l2CameraFixture, ControlsDialogHasASliderOrABoxPerSettingAndAppliesThem) {
  ASSERT_TRUE(OpenWithTheWholeMenu());
  EXPECT_TRUE(frame.MIMostrarControlesVideo->isEnabled());
  bool seen = false;
  ui::testing::OnNextModal([&](QWidget* Modal) {
    auto* d = dynamic_cast<TVideoControlsDialog*>(Modal);
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(ui::testing::CutTexts(d).join("; ").toStdString(), "");
    QSlider* brillo = d->Slider(V4L2_CID_BRIGHTNESS);
    ASSERT_NE(brillo, nullptr);
    EXPECT_EQ(brillo->minimum(), -64);
    EXPECT_EQ(brillo->maximum(), 64);
    EXPECT_EQ(brillo->value(), 10);
    EXPECT_TRUE(brillo->isEnabled());
    QSlider* temperature = d->Slider(V4L2_CID_WHITE_BALANCE_TEMPERATURE);
    ASSERT_NE(temperature, nullptr);
    EXPECT_FALSE(temperature->isEnabled());  // the automatic balance rules it
    QCheckBox* automatic = d->CheckBox(V4L2_CID_AUTO_WHITE_BALANCE);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->text(), QString::fromUtf8("Balance de blancos automático"));
    EXPECT_TRUE(automatic->isChecked());
    brillo->setValue(-30);
    automatic->click();
    d->CloseButton()->click();
  });
  frame.MIMostrarControlesVideo->trigger();
  EXPECT_TRUE(seen);
  EXPECT_EQ(api.ControlsSet, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_BRIGHTNESS, -30},
                                                                          {V4L2_CID_AUTO_WHITE_BALANCE, 0}}));
  EXPECT_EQ(camera.Controls()[0].Value, -30);
}

TEST_F(V4l2CameraFixture, ControlsDialogPutsBackAValueTheCameraRefuses) {
  std::string error;
  ASSERT_TRUE(camera.OpenDriver(0, error)) << error;
  TVideoControlsDialog d(camera);
  api.Devices["/dev/video0"].Controls[0].Maximum = 20;  // the camera now refuses more than it said
  d.Slider(V4L2_CID_BRIGHTNESS)->setValue(30);
  EXPECT_EQ(d.Slider(V4L2_CID_BRIGHTNESS)->value(), 10);
  EXPECT_EQ(camera.Controls()[0].Value, 10);
}

}  // namespace
}  // namespace pellan
