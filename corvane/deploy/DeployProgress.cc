#include "corvane/deploy/DeployProgress.h"

#include <algorithm>

namespace deploy {

int TDeployProgress::Clip(int position, int maximum) { return std::clamp(position, 0, std::max(maximum, 0)); }

void TDeployProgress::ResetProgress() {
  animating_ = true;
  text_.clear();
  counter_.clear();
  runPos_ = 0;
  itemsPos_ = 0;
  Changed();
}

void TDeployProgress::StepRun(int total, int step, const std::string& text) {
  if (total != runMax_) {
    runMax_ = total;
    runPos_ = 0;
  }
  runPos_ = Clip(runPos_ + step, runMax_);
  text_ = text;
  Changed();
  Reported();
}

void TDeployProgress::StepItems(int total, int position, const std::string& text) {
  if (total != itemsMax_) itemsMax_ = total;
  itemsPos_ = Clip(position, itemsMax_);
  text_ = text;
  Changed();
  Reported();
}

void TDeployProgress::StopAnimation() {
  animating_ = false;
  Changed();
}

void TDeployProgress::Show() {
  visible_ = true;
  Changed();
}

void TDeployProgress::Close() {
  visible_ = false;
  animating_ = false;
  Changed();
}

void TTraceProgress::Reported() {
  if (trace_) trace_(Text());
}

}  // namespace deploy
