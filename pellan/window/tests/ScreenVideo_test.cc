#include "pellan/window/ScreenVideo.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "pellan/MediaCodecs.h"
#include "pellan/MediaDevices.h"
#include "pellan/window/VideoDisplay.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

constexpr int W = 160, H = 120;

std::array<char, kBitmapInfoHeaderSize> MjpgHeader(int Width = W, int Height = H) {
  TBitmapInfoHeader h;
  h.Width = Width;
  h.Height = Height;
  h.BitCount = 24;
  h.Compression = kFourCCMjpg;
  h.SizeImage = static_cast<uint32_t>(DibStride(W) * H);
  return h.Bytes();
}

struct ScreenFixture : ::testing::Test {
  bool app = (ui::testing::EnsureApplication(), true);  // before any widget
  std::unique_ptr<TManejadorClienteMultimedia> engine;
  TConnectionMember* member = nullptr;
  TConnection* conference = nullptr;
  QWidget panel;
  TVideoDisp* display = new TVideoDisp(&panel);
  QPushButton* play = new QPushButton(&panel);
  QPushButton* stop = new QPushButton(&panel);
  std::unique_ptr<TScreenVideo> screen;
  std::vector<std::string> log;
  std::vector<uint8_t> dib = TestPatternDib(W, H, 0);
  std::string frame;

  void SetUp() override {
    ui::testing::EnsureApplication();
    engine = std::make_unique<TManejadorClienteMultimedia>();
    engine->OnLog = [this](auto*, const std::string& t) { log.push_back(t); };
    member = new TConnectionMember(engine.get());
    member->MemberId = 9;
    conference = engine->NewConference();
    conference->Style = csAudio | csVideo;
    screen = std::make_unique<TScreenVideo>(display, play, stop);
    panel.resize(180, 148);
    display->resize(180, 148);
    panel.show();
    TVideoCompressor c;
    std::string e;
    bool key;
    c.Open(kFourCCMjpg, W, H, 9000, e);
    c.Compress(dib.data(), dib.size(), frame, key);
  }
  void TearDown() override { screen.reset(); }
  void Start(const std::array<char, kBitmapInfoHeaderSize>& Header = MjpgHeader()) {
    member->VideoFormat = Header;
    member->VideoFrameRate = 15;
    member->OnVideoStart.Execute();
  }
  void Frame(const std::string& Bytes, int32_t Seq) {
    member->FrameData = Bytes;
    member->FrameSequence = Seq;
    member->FrameKey = true;
    member->OnVideoFrame.Execute();
    member->FrameData = {};
  }
};

TEST_F(ScreenFixture, StartShowsTheDisplayAndDrawsDecodedFrames) {
  screen->SetMember(member, conference);
  EXPECT_FALSE(display->isVisible());
  Start();
  EXPECT_TRUE(screen->Showing());
  EXPECT_TRUE(display->isVisible());
  EXPECT_FALSE(play->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_EQ(display->FrameRate(), 15);
  Frame(frame, 1);
  ASSERT_EQ(display->FramesDrawn(), 1);
  EXPECT_EQ(display->Image().size(), QSize(W, H));
  // Drawn scaled to the widget: the middle of the picture holds the pattern's middle.
  const QImage shot = display->grab().toImage();
  const QRgb mid = shot.pixel(shot.width() / 2, shot.height() / 2);
  const uint8_t* src = dib.data() + static_cast<size_t>(DibStride(W)) * (H - 1 - H / 2) + 3 * (W / 2);
  EXPECT_NEAR(qRed(mid), src[2], 12);
  EXPECT_NEAR(qGreen(mid), src[1], 12);
  EXPECT_NEAR(qBlue(mid), src[0], 12);
  member->OnVideoStop.Execute();
  EXPECT_FALSE(screen->Showing());
  EXPECT_FALSE(display->isVisible());
  EXPECT_FALSE(stop->isEnabled());
}

TEST_F(ScreenFixture, StoppedScreenCountsSequencesAndDrawsNothing) {
  screen->SetMember(member, conference);
  Start();
  screen->SetPlaying(false);
  EXPECT_TRUE(play->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  Frame(frame, 1);
  Frame(frame, 2);
  EXPECT_EQ(screen->LastVideoSequence(), 2);
  EXPECT_EQ(display->FramesDrawn(), 0);
  screen->SetPlaying(true);
  Frame(frame, 3);
  EXPECT_EQ(display->FramesDrawn(), 1);
}

TEST_F(ScreenFixture, BadFramesAreSkippedAndBadHeadersRefused) {
  screen->SetMember(member, conference);
  Start();
  Frame("not a picture", 1);
  Frame(frame.substr(0, 20), 2);
  EXPECT_EQ(display->FramesDrawn(), 0);
  EXPECT_EQ(screen->LastVideoSequence(), 2);
  member->OnVideoStop.Execute();

  struct Case {
    const char* Name;
    std::array<char, kBitmapInfoHeaderSize> Header;
  };
  TBitmapInfoHeader cvid = TBitmapInfoHeader::Read(MjpgHeader().data());
  cvid.Compression = MakeFourCC("cvid");
  for (const Case& c : {Case{"100000 x 1", MjpgHeader(100000, 1)}, Case{"cvid", cvid.Bytes()}}) {
    log.clear();
    Start(c.Header);
    EXPECT_FALSE(screen->Showing()) << c.Name;
    ASSERT_EQ(log.size(), 1u) << c.Name;
    EXPECT_EQ(log[0].rfind("Error: ", 0), 0u) << log[0];
  }
}

TEST_F(ScreenFixture, AudioOnlyConferenceIsNotFollowed) {
  conference->Style = csAudio;
  screen->SetMember(member, conference);
  Start();
  EXPECT_FALSE(screen->Showing());
  EXPECT_EQ(member->OnVideoStart.Count(), 0);
}

}  // namespace
}  // namespace pellan
