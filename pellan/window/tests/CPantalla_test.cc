#include "pellan/window/CPantalla.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSlider>

#include "platform/ui/Text.h"
#include "platform/ui/testing/UiTesting.h"

namespace pellan {
namespace {

// Answers every input with a script's text and keeps what the box showed.
class TInputPrompts : public ui::TPrompts {
 public:
  struct Shown {
    std::string Title, Prompt, Value;
  };
  std::vector<Shown> Calls;
  bool Confirm = true;
  std::string Answer;

  ui::TModalResult MessageDlg(const std::string&, const std::string&, ui::TMsgKind, unsigned) override {
    return ui::mrNone;
  }
  void ShowMessage(const std::string&) override {}
  bool InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) override {
    Calls.push_back({Title, Prompt, Value});
    if (Confirm) Value = Answer;
    return Confirm;
  }
  bool InputChoice(const std::string&, const std::string&, const std::string&, int&) override { return false; }
};

TEST(ScreenName, ALongNameIsElidedWithTheWholeNameInTheToolTip) {
  ui::testing::EnsureApplication();
  struct Case {
    std::string name;  // Windows-1252
    bool elided;
  } cases[] = {
      {"Ana", false},
      {"Mar\xED" "a Jos\xE9 Fern\xE1ndez de la Cruz y Etcheverry (Ventas)", true},
  };
  TFramePantalla screen;
  screen.show();
  ASSERT_TRUE(ui::testing::WaitExposed(&screen));
  for (const Case& c : cases) {
    TConnectionMember member;
    member.Description = c.name;
    screen.SetMember(&member);
    const QString whole = ui::ToQString(c.name);
    EXPECT_EQ(ui::testing::CutTexts(&screen), QStringList()) << c.name;
    if (c.elided) {
      EXPECT_TRUE(screen.LNombre->text().endsWith(QChar(0x2026))) << screen.LNombre->text().toStdString();
      EXPECT_TRUE(whole.startsWith(screen.LNombre->text().chopped(1)));
      EXPECT_EQ(screen.LNombre->toolTip(), whole);
    } else {
      EXPECT_EQ(screen.LNombre->text(), whole);
      EXPECT_EQ(screen.LNombre->toolTip(), "");
    }
    screen.SetMember(nullptr);
    EXPECT_EQ(screen.LNombre->toolTip(), "");
  }
}

TEST(ScreenSizes, EveryTextFitsAndTheVolumeStaysOnTheScreenWithLargerFonts) {
  ui::testing::EnsureApplication();
  const QFont saved = QApplication::font();
  for (double scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    QFont larger = saved;
    larger.setPointSizeF(saved.pointSizeF() * scale);
    QApplication::setFont(larger);
    {
      TFramePantalla screen;
      screen.show();
      ASSERT_TRUE(ui::testing::WaitExposed(&screen));
      TConnectionMember member;
      member.Description = "PE\xD1" "A";
      screen.SetMember(&member);
      EXPECT_EQ(screen.LNombre->text(), QString::fromUtf8("PE\xC3\x91" "A"));
      EXPECT_EQ(ui::testing::CutTexts(&screen), QStringList());
      const QRect volume = screen.TBVolumen->geometry();
      EXPECT_TRUE(screen.rect().contains(volume)) << volume.right() << " > " << screen.width();
      EXPECT_GE(volume.width(), screen.TBVolumen->minimumSizeHint().width());
      // Room to be set, not a bare handle: forty pixels give each of its ten
      // steps four; the screen widens instead.
      EXPECT_GE(volume.width(), 40);
      EXPECT_GE(volume.height(), screen.TBVolumen->minimumSizeHint().height());
      for (QWidget* w : std::initializer_list<QWidget*>{screen.LNombre, screen.PCaptura, screen.CBSilencio})
        EXPECT_TRUE(screen.rect().contains(w->geometry())) << w->metaObject()->className();
      if (scale == 1.0) {
        EXPECT_EQ(screen.size(), QSize(195, 198));
      }
      screen.SetMember(nullptr);
    }
  }
  QApplication::setFont(saved);
}

TEST(ScreenNoiseLevel, AsksWithTheMembersLevelAndSetsANumber) {
  ui::testing::EnsureApplication();
  TConnectionMember member;
  member.SetNoiseLevel(20);
  TFramePantalla screen;
  screen.SetMember(&member);
  struct Case {
    bool confirm;
    std::string answer;
    int level;
  };
  const std::vector<Case> cases = {
      {true, "50", 50}, {true, "abc", 50}, {true, "", 50}, {false, "70", 50}, {true, "150", 100}, {true, "0", 0},
  };
  TInputPrompts prompts;
  int before = 20;
  for (const Case& c : cases) {
    prompts.Calls.clear();
    prompts.Confirm = c.confirm;
    prompts.Answer = c.answer;
    screen.AskNoiseLevel(prompts);
    ASSERT_EQ(prompts.Calls.size(), 1u) << c.answer;
    EXPECT_EQ(prompts.Calls[0].Title, "Nivel de reducci\xF3n de ruido");
    EXPECT_EQ(prompts.Calls[0].Prompt, "0 a 100");
    EXPECT_EQ(prompts.Calls[0].Value, std::to_string(before)) << c.answer;
    EXPECT_EQ(member.NoiseLevel(), c.level) << c.answer;
    before = c.level;
  }
  screen.SetMember(nullptr);
  prompts.Calls.clear();
  screen.AskNoiseLevel(prompts);
  EXPECT_TRUE(prompts.Calls.empty());
}

}  // namespace
}  // namespace pellan
