// The deployment's progress window: an animation, the text of the report and
// two bars, the steps of the run and the items of the current step. It shows
// a TDeployProgress; give the engine a ProgressFactory that makes one.
// Programs with windows only: no service links this library.
#pragma once

#include <QDialog>
#include <memory>

#include "corvane/deploy/DeployProgress.h"

class QLabel;
class QProgressBar;

namespace deploy::ui {

class TCopyAnimation;

class TfmProgressDeployDatabase : public QDialog, public TDeployProgress {
 public:
  explicit TfmProgressDeployDatabase(QWidget* parent = nullptr);
  ~TfmProgressDeployDatabase() override;

  void Show() override;
  void Close() override;

  QLabel* laProgreso = nullptr;
  QLabel* laContador = nullptr;
  QProgressBar* pbProgreso = nullptr;
  QProgressBar* pbRegistros = nullptr;
  TCopyAnimation* anProgreso = nullptr;

 protected:
  void Changed() override;
  // Lets pending paint events run; input waits until the run ends.
  void Reported() override;
};

// A small file-copy animation: pages moving from one folder to the other.
class TCopyAnimation : public QWidget {
 public:
  explicit TCopyAnimation(QWidget* parent);
  ~TCopyAnimation() override;
  void SetActive(bool active);
  bool Active() const;
  int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct TTimer;
  std::unique_ptr<TTimer> timer_;
  int frame_ = 34;  // the frame shown while stopped
};

}  // namespace deploy::ui
