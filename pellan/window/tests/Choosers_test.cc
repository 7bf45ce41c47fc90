#include "pellan/window/Choosers.h"

#include <gtest/gtest.h>

#include "platform/ui/RecordingPrompts.h"

namespace pellan {
namespace {

struct ChooserFixture : ::testing::Test {
  TToneRecorder recorder{std::string(640, '\0')};
  TRecordingPlayer player;
  TTestPatternCapture camera;
  TMediaEngine media{recorder, player};
  ui::TRecordingPrompts prompts;

  void Choose(int Index) { prompts.Queue({ui::mrOk, true, {}, Index}); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& c : prompts.Calls()) out.push_back(c.Kind + ":" + c.Title + ":" + c.Text);
    return out;
  }
};

TEST_F(ChooserFixture, AudioCompressionShowsTheChosenTag) {
  media.Converter().InputFormat = PcmFormat(1, 8000, 16);
  media.Converter().OutputFormat = PcmFormat(1, 8000, 16);
  Choose(1);  // GSM 6.10
  EXPECT_TRUE(ChooseAudioCompression(media, prompts));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"InputChoice:Compresi\xF3n de audio:", "ShowMessage::Format Tag=49"}));
  EXPECT_EQ(media.Converter().OutputFormat, Gsm610Format());
}

TEST_F(ChooserFixture, CancelledOrOutOfRangeChoiceChangesNothing) {
  media.Converter().InputFormat = PcmFormat(1, 8000, 16);
  prompts.QueueCancel();
  EXPECT_FALSE(ChooseAudioFormat(media, prompts));
  Choose(99);
  EXPECT_FALSE(ChooseAudioFormat(media, prompts));
  EXPECT_EQ(media.Converter().InputFormat, PcmFormat(1, 8000, 16));
}

TEST_F(ChooserFixture, CompressorChooserShowsTheHandler) {
  EXPECT_FALSE(ChooseCompressor(media, prompts, "x"));  // no camera: nothing asked
  EXPECT_TRUE(prompts.Calls().empty());
  media.SetCapture(&camera);
  Choose(0);
  EXPECT_TRUE(ChooseCompressor(media, prompts, "Elija tipo de compresi\xF3n de imagen"));
  EXPECT_EQ(Texts(), (std::vector<std::string>{"InputChoice:Elija tipo de compresi\xF3n de imagen:",
                                               "ShowMessage::fccHandler=\"MJPG\""}));
  EXPECT_EQ(media.CodecHandler(), kFourCCMjpg);
}

TEST(Choosers, CompressionChoicesPairWithThePcmFormat) {
  EXPECT_EQ(CompressionChoices(PcmFormat(1, 8000, 8)).size(), 2u);
  EXPECT_EQ(CompressionChoices(PcmFormat(2, 44100, 16)).size(), 1u);
  EXPECT_EQ(AudioFormatText(Gsm610Format()), "GSM 6.10 8000 Hz, mono");
}

}  // namespace
}  // namespace pellan
