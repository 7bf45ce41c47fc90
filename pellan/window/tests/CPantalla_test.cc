#include "pellan/window/CPantalla.h"

#include <gtest/gtest.h>

#include <QLabel>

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
