// The progress model: the run bar counts reports, a new total restarts it,
// positions stay within the bar; the trace progress writes each report.
#include "corvane/deploy/DeployProgress.h"

#include <gtest/gtest.h>

namespace deploy {
namespace {

TEST(DeployProgress, ReportsMoveTheBarsAsTheEngineDrivesThem) {
  TDeployProgress p;
  p.Show();
  p.ResetProgress();
  EXPECT_TRUE(p.Animating());
  const struct {
    char bar;  // 'r' StepRun, 'i' StepItems
    int total, value;
    int runMax, runPos, itemsMax, itemsPos;
  } rows[] = {
      {'r', 14, 1, 14, 1, 100, 0},   // target check
      {'r', 14, 1, 14, 2, 100, 0},   // a second report of the run adds one
      {'r', 7, 1, 7, 1, 100, 0},     // a new total restarts the bar
      {'r', 7, 1, 7, 2, 100, 0},
      {'i', 5, 3, 7, 2, 5, 3},       // items of a step
      {'i', 5, 9, 7, 2, 5, 5},       // beyond the maximum: clipped
      {'i', 5, -2, 7, 2, 5, 0},      // below: clipped
      {'i', 20, 4, 7, 2, 20, 4},     // a new total keeps the position asked
      {'r', 7, 10, 7, 7, 20, 4},     // a step past the end stays at the end
      {'r', 14, 1, 14, 1, 20, 4},
  };
  for (const auto& r : rows) {
    if (r.bar == 'r')
      p.StepRun(r.total, r.value, "t");
    else
      p.StepItems(r.total, r.value, "t");
    EXPECT_EQ(p.RunMaximum(), r.runMax);
    EXPECT_EQ(p.RunPosition(), r.runPos);
    EXPECT_EQ(p.ItemsMaximum(), r.itemsMax);
    EXPECT_EQ(p.ItemsPosition(), r.itemsPos);
  }
  p.StepRun(14, 1, "Chequeando la informaci\xF3n de Tablas");
  EXPECT_EQ(p.Text(), "Chequeando la informaci\xF3n de Tablas");
  p.ResetProgress();
  EXPECT_EQ(p.Text(), "");
  EXPECT_EQ(p.Counter(), "");
  EXPECT_EQ(p.RunPosition(), 0);
  EXPECT_EQ(p.ItemsPosition(), 0);
  p.StopAnimation();
  EXPECT_FALSE(p.Animating());
  p.Close();
  EXPECT_FALSE(p.Visible());
}

TEST(DeployProgress, TheHeadlessProgressWritesEachReportToTheTrace) {
  std::vector<std::string> lines;
  TTraceProgress p([&](const std::string& s) { lines.push_back(s); });
  p.ResetProgress();
  p.StepRun(14, 1, "Obteniendo informaci\xF3n de la base destino");
  p.StepItems(3, 1, "Modificando Tablas : valoriz");
  EXPECT_EQ(lines, (std::vector<std::string>{"Obteniendo informaci\xF3n de la base destino",
                                             "Modificando Tablas : valoriz"}));
}

}  // namespace
}  // namespace deploy
