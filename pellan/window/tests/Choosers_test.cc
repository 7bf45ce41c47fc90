#include "pellan/window/Choosers.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QMessageBox>

#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

using ui::testing::OnNextModal;

struct ChooserFixture : ::testing::Test {
  TToneRecorder recorder{std::string(640, '\0')};
  TRecordingPlayer player;
  TTestPatternCapture camera;
  TMediaEngine media{recorder, player};
  QString title, message;

  void SetUp() override { ui::testing::EnsureApplication(); }
  // Picks Index in the next dialog (-1: cancels), then records and closes the message box.
  void Answer(int Index) {
    OnNextModal([this, Index](QWidget* w) {
      auto* d = qobject_cast<QDialog*>(w);
      ASSERT_NE(d, nullptr);
      title = d->windowTitle();
      if (Index < 0) return d->reject();
      d->findChild<QComboBox*>()->setCurrentIndex(Index);
      d->accept();
      OnNextModal([this](QWidget* box) {
        auto* b = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(b, nullptr);
        message = b->text();
        b->accept();
      });
    });
  }
};

TEST_F(ChooserFixture, AudioCompressionShowsTheChosenTag) {
  media.Converter().InputFormat = PcmFormat(1, 8000, 16);
  media.Converter().OutputFormat = PcmFormat(1, 8000, 16);
  Answer(1);  // GSM 6.10
  EXPECT_TRUE(ChooseAudioCompression(media, nullptr));
  EXPECT_EQ(message, "Format Tag=49");
  EXPECT_EQ(media.Converter().OutputFormat, Gsm610Format());
}

TEST_F(ChooserFixture, CancelledChoiceChangesNothing) {
  media.Converter().InputFormat = PcmFormat(1, 8000, 16);
  Answer(-1);
  EXPECT_FALSE(ChooseAudioFormat(media, nullptr));
  EXPECT_EQ(media.Converter().InputFormat, PcmFormat(1, 8000, 16));
}

TEST_F(ChooserFixture, CompressorChooserShowsTheHandler) {
  EXPECT_FALSE(ChooseCompressor(media, nullptr, "x"));  // no camera
  media.SetCapture(&camera);
  Answer(0);
  EXPECT_TRUE(ChooseCompressor(media, nullptr, QStringLiteral("Elija tipo de compresi\u00F3n de imagen")));
  EXPECT_EQ(title, QStringLiteral("Elija tipo de compresi\u00F3n de imagen"));
  EXPECT_EQ(message, "fccHandler=\"MJPG\"");
  EXPECT_EQ(media.CodecHandler(), kFourCCMjpg);
}

TEST(Choosers, CompressionChoicesPairWithThePcmFormat) {
  EXPECT_EQ(CompressionChoices(PcmFormat(1, 8000, 8)).size(), 2u);
  EXPECT_EQ(CompressionChoices(PcmFormat(2, 44100, 16)).size(), 1u);
  EXPECT_EQ(AudioFormatText(Gsm610Format()), "GSM 6.10 8000 Hz, mono");
}

}  // namespace
}  // namespace pellan
