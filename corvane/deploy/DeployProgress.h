// The progress of a deployment: the steps of the run and the items of the
// current step, with one text line. The model is what the engine drives; a
// window (corvane/deploy/ui) shows it, and the service's default writes each
// report to the trace.
//
// Bars count reports, not percentages: StepRun adds its step, and a new total
// restarts the bar at 0; positions are kept within 0..total.
#pragma once

#include <functional>
#include <string>

namespace deploy {

class TDeployProgress {
 public:
  virtual ~TDeployProgress() = default;

  // Starts the animation, clears the texts and sets both bars to 0.
  void ResetProgress();
  // The run bar: a total other than its maximum becomes the maximum and the
  // position goes to 0; then the step is added.
  void StepRun(int total, int step, const std::string& text);
  // The items bar: a total other than its maximum becomes the maximum; the
  // position is set.
  void StepItems(int total, int position, const std::string& text);
  void StopAnimation();
  virtual void Show();
  // A closed progress is finished with: its owner releases it.
  virtual void Close();

  bool Visible() const { return visible_; }
  bool Animating() const { return animating_; }
  int RunMaximum() const { return runMax_; }
  int RunPosition() const { return runPos_; }
  int ItemsMaximum() const { return itemsMax_; }
  int ItemsPosition() const { return itemsPos_; }
  const std::string& Text() const { return text_; }
  const std::string& Counter() const { return counter_; }

 protected:
  // After every change, for a view to show the state.
  virtual void Changed() {}
  // After every report: a window lets pending paint events run.
  virtual void Reported() {}

 private:
  static int Clip(int position, int maximum);
  bool visible_ = false;
  bool animating_ = false;
  int runMax_ = 100, runPos_ = 0;
  int itemsMax_ = 100, itemsPos_ = 0;
  std::string text_, counter_;
};

// The headless progress: each report's text goes to the trace.
class TTraceProgress : public TDeployProgress {
 public:
  explicit TTraceProgress(std::function<void(const std::string&)> trace) : trace_(std::move(trace)) {}

 protected:
  void Reported() override;

 private:
  std::function<void(const std::string&)> trace_;
};

}  // namespace deploy
