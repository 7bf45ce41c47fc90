// The progress window offscreen: its texts and places, and what it shows
// while a real run checks and rebuilds tables in a temporary folder.
#include "corvane/datamodules/ui/FDBCrtProgress.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/ui/testing/UiTesting.h"

namespace corvane::ui {
namespace {

// A two-field layout keyed on its field 1, used for every definition in these tests.
TTableLayout Numerad() {
  TTableLayout l;
  l.TableType = db::lttParadox;
  l.Fields = {{1, "Nombre", 257, 0, 10, 0}, {2, "Numero", 267, 0, 1, 0}};
  l.Indexes = {{"", 3, {1}, ""}};
  return l;
}

TEST(FormDBCrtProgress, TheWindowAndItsParts) {
  ::ui::testing::EnsureApplication();
  TFormDBCrtProgress w;
  EXPECT_EQ(w.windowTitle(), QString("Actualizando Bases de Datos"));
  EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(w.windowFlags() & Qt::WindowSystemMenuHint);  // no border icons
  EXPECT_FALSE(w.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(w.size(), QSize(368, 122));
  EXPECT_EQ(w.LTabla->text(), QString("Tabla:"));
  EXPECT_TRUE(w.LOper->font().bold());
  EXPECT_EQ(w.LOper->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(w.PBCopia->minimum(), 0);
  EXPECT_EQ(w.PBCopia->maximum(), 100);
  EXPECT_TRUE(w.PBCopia->isHidden());
  const struct {
    const char* name;
    QRect geometry;
  } rows[] = {{"LTabla", {8, 12, 40, 16}},
              {"PTabla", {52, 8, 308, 24}},
              {"LOper", {8, 40, 352, 18}},
              {"PBCopia", {8, 64, 352, 16}},
              {"PBTablas", {8, 92, 352, 18}}};
  for (const auto& r : rows) {
    auto* c = w.findChild<QWidget*>(r.name);
    ASSERT_NE(c, nullptr) << r.name;
    EXPECT_EQ(c->geometry(), r.geometry) << r.name;
    // Each part must lie wholly inside the fixed client area.
    EXPECT_TRUE(w.rect().contains(c->geometry())) << r.name;
  }
  w.show();
  ASSERT_TRUE(::ui::testing::WaitExposed(&w));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // A tolerance of a few pixels, because the frame, not only the client area, is what gets
  // centered.
  EXPECT_LE(std::abs(w.frameGeometry().center().x() - screen.center().x()), 4);
  EXPECT_LE(std::abs(w.frameGeometry().center().y() - screen.center().y()), 4);
  // Showing the window sets the state to tdsDone.
  EXPECT_EQ(w.State(), tdsDone);
}

TEST(FormDBCrtProgress, TextsFollowTheStates) {
  ::ui::testing::EnsureApplication();
  TFormDBCrtProgress w;
  TDatabaseDef def(nullptr);
  def.DatabaseName = "bdVorten";
  def.AddDefinition("Numerad.DB", "", Numerad());
  def.AddDefinition("conford.DB", "", Numerad());
  def.AddDefinition("Agentes.DB", "", Numerad());
  w.Attach(def);
  EXPECT_EQ(w.PBTablas->maximum(), 3);
  TTableDef t;
  t.TableName = "Numerad.DB";
  const struct {
    TTableDefState state;
    const char* oper;
    bool copyShown;
  } steps[] = {{tdsChecking, "Chequeando ...", false},      {tdsRestructuring, "Chequeando ...", false},
               {tdsBackingup, "Haciendo Backup ...", false}, {tdsCreating, "Creando ...", false},
               {tdsCopying, "Copiando ...", true},           {tdsError, "ERROR ...", true},
               {tdsDone, "", false}};
  for (const auto& s : steps) {
    if (s.state == tdsCopying) {
      // Set just before copying, so the bar shows range 0 to 40 at position 10.
      t.CopyMaximum = 40;
      t.CopyPosition = 10;
    }
    w.Report(def, t, 0, s.state);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.LOper->text(), QString(s.oper)) << s.state;
    EXPECT_EQ(w.PBCopia->isVisible(), s.copyShown) << s.state;
    if (s.state == tdsCopying) {
      EXPECT_EQ(w.PBCopia->maximum(), 40);
      EXPECT_EQ(w.PBCopia->value(), 10);
    }
  }
  // The database name is upper-cased before the table name.
  EXPECT_EQ(w.PTabla->text(), QString("BDVORTEN: Numerad.DB"));
  EXPECT_EQ(w.PBTablas->value(), 1);  // one table so far, however many reports
  t.TableName = "conford.DB";
  // A different table name moves the bar to 2 with a single report.
  w.Report(def, t, 1, tdsChecking);
  EXPECT_EQ(w.PTabla->text(), QString("BDVORTEN: conford.DB"));
  EXPECT_EQ(w.PBTablas->value(), 2);
}

// The window as the run drives it, with what it showed at each report.
class TWatchedForm : public TFormDBCrtProgress {
 public:
  explicit TWatchedForm(std::vector<std::string>& shown, bool& finished) : shown_(shown), finished_(finished) {}
  void Report(TDatabaseDef& def, TTableDef& table, int index, TTableDefState state) override {
    TFormDBCrtProgress::Report(def, table, index, state);
    // A snapshot taken after the base Report: visibility, table text, operation text and tables
    // bar value over maximum.
    shown_.push_back(std::to_string(isVisible()) + " " + PTabla->text().toStdString() + " " +
                     LOper->text().toStdString() + " " + std::to_string(PBTablas->value()) + "/" +
                     std::to_string(PBTablas->maximum()));
  }
  void Finish() override {
    TFormDBCrtProgress::Finish();
    // Set only if Finish really left the window hidden.
    finished_ = !isVisible();
  }

 private:
  std::vector<std::string>& shown_;
  bool& finished_;
};

TEST(FormDBCrtProgress, ARunWithTheDefaultFormShowsIt) {
  ::ui::testing::EnsureApplication();
  db::testing::TempFolder dir;
  std::vector<std::string> shown;
  bool finished = false;
  // Execute builds its form through this factory once SetDefaultProgressForm(true) is set, so the
  // run drives a watched window.
  TDatabaseDef::ProgressFormFactory = [&]() -> std::unique_ptr<TDatabaseDefProgress> {
    return std::make_unique<TWatchedForm>(shown, finished);
  };
  TDatabaseDef def(nullptr);
  def.DatabaseName = dir.Path().string();
  def.AddDefinition("Numerad.DB", "", Numerad());
  def.AddDefinition("conford.DB", "", Numerad());
  def.SetDefaultProgressForm(true);
  def.Execute();
  // The run upper-cases DatabaseName, which here is the folder path.
  const std::string db = QString::fromStdString(dir.Path().string()).toUpper().toStdString();
  // Each table reports checking, creating and done. Done clears the operation text, hence the
  // double space. The bar reads 1/2 for the first table and 2/2 for the second.
  EXPECT_EQ(shown, (std::vector<std::string>{"1 " + db + ": Numerad.DB Chequeando ... 1/2",
                                             "1 " + db + ": Numerad.DB Creando ... 1/2",
                                             "1 " + db + ": Numerad.DB  1/2",
                                             "1 " + db + ": conford.DB Chequeando ... 2/2",
                                             "1 " + db + ": conford.DB Creando ... 2/2",
                                             "1 " + db + ": conford.DB  2/2"}));
  EXPECT_TRUE(finished);
  // The run really created conford.DB with the layout's two fields.
  EXPECT_EQ(db::ReadParadoxLayout(dir.File("conford.DB")).Fields.size(), 2u);
  InstallDBCrtProgressForm();
  EXPECT_TRUE(TDatabaseDef::ProgressFormFactory);
  // Cleared so a later run cannot build a watched form that refers to this test's local variables
  // after they are gone.
  TDatabaseDef::ProgressFormFactory = nullptr;
}

}  // namespace
}  // namespace corvane::ui
