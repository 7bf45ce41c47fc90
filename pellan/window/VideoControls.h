// The camera's settings as sliders (numbers) and check boxes (switches),
// each applied to the camera as soon as it changes.
//
// Main thread only. The capture is not owned and must outlive the dialog.
#pragma once

#include <QDialog>
#include <cstdint>
#include <map>

#include "pellan/MediaDevices.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace pellan {

class TVideoControlsDialog : public QDialog {
 public:
  // Reads the open camera's settings; with no camera open the dialog is empty.
  explicit TVideoControlsDialog(TVideoCapture& Capture, QWidget* Parent = nullptr);

  // The widget of a setting, or nullptr.
  QSlider* Slider(uint32_t Id) const;
  QCheckBox* CheckBox(uint32_t Id) const;
  QAbstractButton* CloseButton() const { return FClose; }

 private:
  // Applies Value; a value the camera refuses puts the widget back.
  void Apply(uint32_t Id, int32_t Value);
  TVideoCapture& FCapture;
  std::map<uint32_t, QSlider*> FSliders;
  std::map<uint32_t, QCheckBox*> FCheckBoxes;
  std::map<uint32_t, int32_t> FValues;  // the camera's value of each setting
  QAbstractButton* FClose = nullptr;
};

}  // namespace pellan
