/*
 * A fixed-size dialog that shows the progress of a TDatabaseDef run: the table name, the current
 * operation, a copy bar and a tables bar. A run first calls Attach to size the tables bar by the
 * number of definitions, then Report for each step, and finally Finish. Report shows the window on
 * its first call and advances the tables bar only when the table text changes. It remembers the
 * last state, so the copy bar is reset only when copying begins. InstallDBCrtProgressForm sets the
 * factory that TDatabaseDef uses for its default form.
 */
#include "corvane/datamodules/ui/FDBCrtProgress.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <algorithm>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/Text.h"

namespace corvane::ui {

TFormDBCrtProgress::TFormDBCrtProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName("FormDBCrtProgress");
  setWindowTitle(QStringLiteral("Actualizando Bases de Datos"));
  setFixedSize(368, 122);
  LTabla = new QLabel(QStringLiteral("Tabla:"), this);
  LTabla->setObjectName("LTabla");
  LTabla->setGeometry(8, 12, 40, 16);
  PTabla = new QLabel(this);
  PTabla->setObjectName("PTabla");
  PTabla->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PTabla->setGeometry(52, 8, 308, 24);
  LOper = new QLabel(this);
  LOper->setObjectName("LOper");
  LOper->setGeometry(8, 40, 352, 18);
  QFont bold = LOper->font();
  bold.setBold(true);
  LOper->setFont(bold);
  QPalette red = LOper->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  LOper->setPalette(red);
  PBCopia = new QProgressBar(this);
  PBCopia->setObjectName("PBCopia");
  PBCopia->setGeometry(8, 64, 352, 16);
  PBCopia->setRange(0, 100);
  // Hidden until a copy starts; only Report shows it.
  PBCopia->setVisible(false);
  PBTablas = new QProgressBar(this);
  PBTablas->setObjectName("PBTablas");
  PBTablas->setGeometry(8, 92, 352, 18);
  PBTablas->setValue(0);
}

TFormDBCrtProgress::~TFormDBCrtProgress() = default;

void TFormDBCrtProgress::showEvent(QShowEvent* event) {
  // Each show starts from tdsDone, so a shown-again window resets its copy bar on the next copy.
  // The window is centered on its own screen, or on the primary screen when it has none yet.
  state_ = tdsDone;
  if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
    move(s->availableGeometry().center() - rect().center());
  QDialog::showEvent(event);
}

void TFormDBCrtProgress::Attach(TDatabaseDef& def) {
  // With three definitions the bar runs 0 to 3, and each new table moves it by one.
  PBTablas->setRange(0, static_cast<int>(def.Definitions().size()));
  PBTablas->setValue(0);
}

void TFormDBCrtProgress::Report(TDatabaseDef& def, TTableDef& table, int, TTableDefState state) {
  // Shown on the first report, so a run that never reports shows no window.
  if (!isVisible()) show();
  const QString text = ::ui::ToQString(rtl::AnsiUpperCase(def.DatabaseName) + ": " + table.TableName);
  // The bar counts changes of the shown text, not reports: seven reports on Numerad.DB leave it at
  // 1. The min stops it from passing the number of definitions.
  if (PTabla->text() != text) {
    PTabla->setText(text);
    PBTablas->setValue(std::min(PBTablas->value() + 1, PBTablas->maximum()));
  }
  switch (state) {
    case tdsChecking: LOper->setText(QStringLiteral("Chequeando ...")); break;
    case tdsBackingup: LOper->setText(QStringLiteral("Haciendo Backup ...")); break;
    case tdsCreating: LOper->setText(QStringLiteral("Creando ...")); break;
    case tdsCopying:
      // Only entering the copying state resets and shows the bar, so repeated copy reports just
      // update range and value.
      if (state_ != tdsCopying) {
        LOper->setText(QStringLiteral("Copiando ..."));
        PBCopia->reset();
        PBCopia->setVisible(true);
      }
      // A negative maximum becomes 0, and the position is capped at the maximum.
      PBCopia->setRange(0, static_cast<int>(std::max(table.CopyMaximum, 0L)));
      PBCopia->setValue(static_cast<int>(std::min(table.CopyPosition, table.CopyMaximum)));
      break;
    case tdsDone:
      LOper->clear();
      PBCopia->setVisible(false);
      break;
    // Error and restructuring leave the copy bar as it was, and restructuring keeps the previous
    // operation text; only done hides the bar.
    case tdsError: LOper->setText(QStringLiteral("ERROR ...")); break;
    case tdsRestructuring: break;
  }
  state_ = state;
  // Lets the window repaint during a run that blocks the event loop, without handling clicks or
  // keys meanwhile.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Only hides the window; the same object can be shown again by a later report.
void TFormDBCrtProgress::Finish() { hide(); }

void InstallDBCrtProgressForm() {
  TDatabaseDef::ProgressFormFactory = [] { return std::make_unique<TFormDBCrtProgress>(); };
}

}  // namespace corvane::ui
