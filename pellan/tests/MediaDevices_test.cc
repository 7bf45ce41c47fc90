// The camera over V4L2 with a fake device layer: which devices are cameras,
// the formats and sizes they offer and their settings.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>

#include "pellan/tests/FakeV4l2.h"
#include "pellan/MediaDevices.h"

namespace pellan {
namespace {

struct V4l2Fixture : ::testing::Test {
  TFakeV4l2 api;
  TV4l2Capture capture{"/dev", api};

  void SetUp() override {
    TFakeV4l2::TDevice cam;
    cam.Card = "C\xC3\xA1mara USB";  // UTF-8
    cam.Formats = {
        {MakeFourCC("MJPG"), "Motion-JPEG", {{640, 480}, {320, 240}}},
        {MakeFourCC("YUYV"), "YUYV 4:2:2", {{160, 120}, {1280, 720}}, true},
        {MakeFourCC("BGR3"), "BGR3", {{640, 480}}, false, true},
    };
    cam.Controls = {
        {V4L2_CID_CONTRAST, "Contrast", V4L2_CTRL_TYPE_INTEGER, 0, 64, 1, 32, 40},
        {V4L2_CID_BRIGHTNESS, "Brightness", V4L2_CTRL_TYPE_INTEGER, -64, 64, 2, 0, 10},
        {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Auto", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1, 1},
        {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", V4L2_CTRL_TYPE_INTEGER, 2800, 6500, 10,
         4600, 4600, V4L2_CTRL_FLAG_INACTIVE},
        {V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 1},
        {V4L2_CID_GAIN, "Gain", V4L2_CTRL_TYPE_INTEGER, 0, 10, 1, 0, 0, V4L2_CTRL_FLAG_DISABLED},
        {V4L2_CID_EXPOSURE, "Exposure", V4L2_CTRL_TYPE_INTEGER, 0, 10, 1, 0, 0, V4L2_CTRL_FLAG_READ_ONLY},
    };
    api.Devices["/dev/video0"] = cam;
    TFakeV4l2::TDevice meta;  // the metadata node a USB camera also has
    meta.Card = "C\xC3\xA1mara USB";
    meta.Capture = false;
    api.Devices["/dev/video1"] = meta;
    TFakeV4l2::TDevice other;
    other.Card = "Otra";
    api.Devices["/dev/video3"] = other;
  }
};

TEST_F(V4l2Fixture, OnlyCaptureDevicesAreCameras) {
  EXPECT_EQ(capture.Cameras(), (std::vector<TCameraEntry>{{0, "C\xE1mara USB (/dev/video0)"}, {3, "Otra (/dev/video3)"}}));
  EXPECT_EQ(api.OpenCount(), 0);  // each closed again
  std::string error;
  EXPECT_FALSE(capture.OpenDriver(1, error));
  EXPECT_EQ(error, "/dev/video1: no es un dispositivo de captura de video");
  EXPECT_FALSE(capture.OpenDriver(2, error));
  ASSERT_TRUE(capture.OpenDriver(3, error)) << error;
  // The open camera is listed without a second opening.
  api.Opened.clear();
  EXPECT_EQ(capture.Cameras().size(), 2u);
  EXPECT_EQ(std::count(api.Opened.begin(), api.Opened.end(), "/dev/video3"), 0);
}

TEST_F(V4l2Fixture, FormatsAreTheDriversOwnWithTheirSizes) {
  EXPECT_TRUE(capture.Formats().empty());  // no camera open
  std::string error;
  ASSERT_TRUE(capture.OpenDriver(0, error)) << error;
  const std::vector<TVideoFormatEntry> expected = {
      {MakeFourCC("MJPG"), "Motion-JPEG", 640, 480},
      {MakeFourCC("MJPG"), "Motion-JPEG", 320, 240},
      {MakeFourCC("YUYV"), "YUYV 4:2:2", 160, 120},
      {MakeFourCC("YUYV"), "YUYV 4:2:2", 1280, 720},
  };
  EXPECT_EQ(capture.Formats(), expected);
  ASSERT_TRUE(capture.SelectFormat(expected[1], error)) << error;
  const TFakeV4l2::TDevice& d = api.Devices["/dev/video0"];
  EXPECT_EQ(d.PixelFormat, MakeFourCC("MJPG"));
  EXPECT_EQ(d.Width, 320u);
  EXPECT_EQ(d.Height, 240u);
  EXPECT_EQ(capture.CurrentFormat(), expected[1]);
}

TEST_F(V4l2Fixture, ControlsAreTheNumbersAndSwitchesThatCanBeSet) {
  std::string error;
  EXPECT_FALSE(capture.SetControl(V4L2_CID_BRIGHTNESS, 1, error));
  EXPECT_EQ(error, "No hay c\xE1mara abierta");
  ASSERT_TRUE(capture.OpenDriver(0, error)) << error;
  const std::vector<TVideoControl> controls = capture.Controls();
  struct Row {
    uint32_t id;
    std::string name;
    bool boolean, inactive;
    int32_t min, max, step, def, value;
  };
  // In the order of their ids; the menu, the disabled and the read-only one left out.
  const std::vector<Row> expected = {
      {V4L2_CID_BRIGHTNESS, "Brightness", false, false, -64, 64, 2, 0, 10},
      {V4L2_CID_CONTRAST, "Contrast", false, false, 0, 64, 1, 32, 40},
      {V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Auto", true, false, 0, 1, 1, 1, 1},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", false, true, 2800, 6500, 10, 4600, 4600},
  };
  ASSERT_EQ(controls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const TVideoControl& c = controls[i];
    const Row& r = expected[i];
    EXPECT_EQ(c.Id, r.id) << r.name;
    EXPECT_EQ(c.Name, r.name);
    EXPECT_EQ(c.Boolean, r.boolean) << r.name;
    EXPECT_EQ(c.Inactive, r.inactive) << r.name;
    EXPECT_EQ((std::vector<int32_t>{c.Minimum, c.Maximum, c.Step, c.Default, c.Value}),
              (std::vector<int32_t>{r.min, r.max, r.step, r.def, r.value}))
        << r.name;
  }
  EXPECT_TRUE(capture.SetControl(V4L2_CID_BRIGHTNESS, -20, error)) << error;
  EXPECT_FALSE(capture.SetControl(V4L2_CID_BRIGHTNESS, 100, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(api.ControlsSet, (std::vector<std::pair<uint32_t, int32_t>>{{V4L2_CID_BRIGHTNESS, -20},
                                                                          {V4L2_CID_BRIGHTNESS, 100}}));
  EXPECT_EQ(capture.Controls()[0].Value, -20);
}

}  // namespace
}  // namespace pellan
