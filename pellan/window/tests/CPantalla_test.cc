#include "pellan/window/CPantalla.h"

#include <gtest/gtest.h>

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
