#include "pellan/window/VideoControls.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "platform/ui/Text.h"

namespace pellan {

TVideoControlsDialog::TVideoControlsDialog(TVideoCapture& Capture, QWidget* Parent)
    : QDialog(Parent), FCapture(Capture) {
  setWindowTitle(QStringLiteral("Controles de video"));
  auto* outer = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  outer->addLayout(form);
  for (const TVideoControl& c : FCapture.Controls()) {
    FValues[c.Id] = c.Value;
    if (c.Boolean) {
      auto* box = new QCheckBox(ui::ToQString(c.Name), this);
      box->setChecked(c.Value != 0);
      box->setEnabled(!c.Inactive);
      connect(box, &QCheckBox::toggled, this, [this, id = c.Id](bool On) { Apply(id, On ? 1 : 0); });
      FCheckBoxes[c.Id] = box;
      form->addRow(box);
      continue;
    }
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(c.Minimum, c.Maximum);
    slider->setSingleStep(c.Step);
    slider->setPageStep(std::max(c.Step, (c.Maximum - c.Minimum) / 10));
    slider->setValue(c.Value);
    slider->setMinimumWidth(160);
    slider->setEnabled(!c.Inactive);
    auto* value = new QLabel(QString::number(c.Value), this);
    value->setMinimumWidth(value->fontMetrics().horizontalAdvance(
        QString::number(std::abs(c.Minimum) > std::abs(c.Maximum) ? c.Minimum : c.Maximum)));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(slider, &QSlider::valueChanged, value, [value](int V) { value->setNum(V); });
    connect(slider, &QSlider::valueChanged, this, [this, id = c.Id](int V) { Apply(id, V); });
    auto* row = new QHBoxLayout;
    row->addWidget(slider, 1);
    row->addWidget(value);
    form->addRow(ui::ToQString(c.Name), row);
    FSliders[c.Id] = slider;
  }
  auto* buttons = new QDialogButtonBox(this);
  FClose = buttons->addButton(QStringLiteral("Cerrar"), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  outer->addWidget(buttons);
}

QSlider* TVideoControlsDialog::Slider(uint32_t Id) const {
  const auto it = FSliders.find(Id);
  return it == FSliders.end() ? nullptr : it->second;
}

QCheckBox* TVideoControlsDialog::CheckBox(uint32_t Id) const {
  const auto it = FCheckBoxes.find(Id);
  return it == FCheckBoxes.end() ? nullptr : it->second;
}

void TVideoControlsDialog::Apply(uint32_t Id, int32_t Value) {
  std::string error;
  if (FCapture.SetControl(Id, Value, error)) {
    FValues[Id] = Value;
    return;
  }
  const int32_t old = FValues[Id];
  if (QSlider* s = Slider(Id)) s->setValue(old);  // the slot sets the camera's own value again
  if (QCheckBox* b = CheckBox(Id)) {
    const QSignalBlocker quiet(b);
    b->setChecked(old != 0);
  }
}

}  // namespace pellan
