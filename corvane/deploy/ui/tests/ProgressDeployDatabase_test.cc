// The progress window offscreen: caption, size and components where the
// form places them, and the bars and text following the reports.
#include "corvane/deploy/ui/ProgressDeployDatabase.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>

#include "corvane/deploy/DeployDatabase.h"
#include "platform/ui/testing/UiTesting.h"

namespace deploy::ui {
namespace {

TEST(ProgressDeployDatabase, TheWindowAsTheFormPlacesIt) {
  ::ui::testing::EnsureApplication();
  TfmProgressDeployDatabase w;
  EXPECT_EQ(w.windowTitle(), "Progreso");
  EXPECT_EQ(w.size(), QSize(378, 220));
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  const struct {
    const char* name;
    QRect geometry;
  } rows[] = {
      {"gbPogreso", QRect(8, 4, 362, 207)},     {"laProgreso", QRect(8, 84, 341, 29)},
      {"pbProgreso", QRect(12, 120, 337, 16)},  {"anProgreso", QRect(44, 16, 272, 60)},
      {"pbRegistros", QRect(12, 144, 337, 16)},
  };
  for (const auto& r : rows) {
    auto* child = w.findChild<QWidget*>(r.name);
    ASSERT_NE(child, nullptr) << r.name;
    EXPECT_EQ(child->geometry(), r.geometry) << r.name;
  }
  EXPECT_EQ(w.findChild<QWidget*>("laContador")->pos(), QPoint(16, 176));
  EXPECT_TRUE(w.laProgreso->wordWrap());
  EXPECT_EQ(w.pbProgreso->maximum(), 100);
  EXPECT_EQ(w.pbRegistros->maximum(), 100);
  EXPECT_FALSE(w.anProgreso->Active());  // inactive until the first reset
}

TEST(ProgressDeployDatabase, TheBarsAndTextFollowTheReports) {
  ::ui::testing::EnsureApplication();
  TfmProgressDeployDatabase w;
  w.Show();
  w.ResetProgress();
  ASSERT_TRUE(::ui::testing::WaitExposed(&w));
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.anProgreso->Active());
  w.StepRun(14, 1, "Obteniendo informaci\xF3n de la base destino");
  w.StepRun(14, 1, "Chequeando la informaci\xF3n de Tablas");
  EXPECT_EQ(w.pbProgreso->maximum(), 14);
  EXPECT_EQ(w.pbProgreso->value(), 2);
  EXPECT_EQ(w.laProgreso->text(), QString::fromUtf8("Chequeando la información de Tablas"));
  w.StepRun(7, 1, "Conectandose a la base de datos");
  EXPECT_EQ(w.pbProgreso->maximum(), 7);
  EXPECT_EQ(w.pbProgreso->value(), 1);
  w.StepItems(3, 9, "Modificando Tablas : valoriz");
  EXPECT_EQ(w.pbRegistros->maximum(), 3);
  EXPECT_EQ(w.pbRegistros->value(), 3);  // clipped
  w.StopAnimation();
  EXPECT_FALSE(w.anProgreso->Active());
  w.Close();
  EXPECT_FALSE(w.isVisible());
}

TEST(ProgressDeployDatabase, TheEngineShowsItsProgressInTheWindow) {
  ::ui::testing::EnsureApplication();
  TDeployDatabase d;
  TfmProgressDeployDatabase* shown = nullptr;
  d.ProgressFactory = [&]() -> std::unique_ptr<TDeployProgress> {
    auto w = std::make_unique<TfmProgressDeployDatabase>();
    shown = w.get();
    return w;
  };
  d.DoProgress(ddsInfoDest, 14, 1, ddcNone, nullptr, false);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(d.Progress(), shown);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(shown->laProgreso->text(), QString::fromUtf8("Obteniendo información de la base destino"));
  d.DoProgress(ddsCheck, 14, 1, ddcTablas, nullptr, false);
  EXPECT_EQ(shown->pbProgreso->value(), 2);
  EXPECT_EQ(shown->laProgreso->text(), QString::fromUtf8("Chequeando la información de Tablas"));
  d.DoProgress(ddsModify, 4, 2, ddcTablas, nullptr, true);
  EXPECT_EQ(shown->pbRegistros->maximum(), 4);
  EXPECT_EQ(shown->pbRegistros->value(), 2);
  EXPECT_EQ(shown->pbProgreso->value(), 2);
}

}  // namespace
}  // namespace deploy::ui
