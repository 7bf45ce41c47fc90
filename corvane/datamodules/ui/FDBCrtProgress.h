// The window that shows a TDatabaseDef run: the table being checked, the
// operation, a bar for the copy of its rows and a bar for the tables.
// Programs with windows only: no service links this library.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "corvane/datamodules/CrtTbls.h"

class QLabel;
class QProgressBar;

namespace corvane::ui {

class TFormDBCrtProgress : public QDialog, public TDatabaseDefProgress {
 public:
  explicit TFormDBCrtProgress(QWidget* parent = nullptr);
  ~TFormDBCrtProgress() override;

  // The tables bar runs from 0 to the number of Definitions lines.
  void Attach(TDatabaseDef& def) override;
  void Report(TDatabaseDef& def, TTableDef& table, int index, TTableDefState state) override;
  void Finish() override;

  TTableDefState State() const { return state_; }

  QLabel* LTabla = nullptr;
  QLabel* PTabla = nullptr;
  QLabel* LOper = nullptr;
  QProgressBar* PBCopia = nullptr;
  QProgressBar* PBTablas = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TTableDefState state_ = tdsDone;
};

// Makes TDatabaseDef's DefaultProgressForm show this window.
void InstallDBCrtProgressForm();

}  // namespace corvane::ui
