/*
 * Tests RunCleanup, which runs one cleanup step once, catches whatever it throws and reports the
 * failure through the sink set by SetCleanupLog as one line with the step's name and reason. The
 * fixture collects those lines and removes the sink afterwards.
 */
#include "platform/rtl/Cleanup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace rtl {
namespace {

class CleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCleanupLog([this](const std::string& line) { Lines.push_back(line); });
  }
  // Removing the sink keeps the lambda that captures this from outliving the fixture.
  void TearDown() override { SetCleanupLog(nullptr); }
  std::vector<std::string> Lines;
};

TEST_F(CleanupTest, AFailedStepIsLoggedByNameAndReason) {
  const struct {
    const char* what;
    std::function<void()> step;
    std::vector<std::string> expected;
  } cases[] = {
      {"cerrar la tabla", [] {}, {}},
      {"cerrar la tabla", [] { throw std::runtime_error("disco lleno"); },
       {"Fallo al limpiar (cerrar la tabla): disco lleno"}},
      {"deshacer la transacci\xF3n", [] { throw 7; },
       {"Fallo al limpiar (deshacer la transacci\xF3n): excepci\xF3n desconocida"}},
  };
  // A step that succeeds logs nothing; a thrown non-exception value such as an int is reported
  // with a fixed text instead of a reason.
  for (const auto& c : cases) {
    Lines.clear();
    RunCleanup(c.what, c.step);
    EXPECT_EQ(Lines, c.expected) << c.what;
  }
}

TEST_F(CleanupTest, TheStepRunsOnceAndWhatFollowsRuns) {
  int runs = 0;
  RunCleanup("paso", [&] {
    ++runs;
    throw std::logic_error("x");
  });
  RunCleanup("paso", [&] { ++runs; });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Lines, std::vector<std::string>{"Fallo al limpiar (paso): x"});
}

TEST_F(CleanupTest, AFailingLogLosesTheLineNotTheCaller) {
  // The log itself throws here: the line is lost, but RunCleanup still returns normally and the
  // step ran once.
  SetCleanupLog([](const std::string&) { throw std::runtime_error("log"); });
  int runs = 0;
  RunCleanup("paso", [&] {
    ++runs;
    throw std::runtime_error("x");
  });
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace rtl
