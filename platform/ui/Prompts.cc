#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/ui/Text.h"

namespace ui {

namespace {
struct ButtonMap {
  unsigned Ours;
  QMessageBox::StandardButton Qt;
  TModalResult Result;
};
constexpr ButtonMap kButtons[] = {
    {mbOK, QMessageBox::Ok, mrOk},          {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbYes, QMessageBox::Yes, mrYes},       {mbNo, QMessageBox::No, mrNo},
    {mbAbort, QMessageBox::Abort, mrAbort}, {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
};

QMessageBox::Icon IconOf(TMsgKind Kind) {
  switch (Kind) {
    case TMsgKind::Information: return QMessageBox::Information;
    case TMsgKind::Warning: return QMessageBox::Warning;
    case TMsgKind::Error: return QMessageBox::Critical;
    case TMsgKind::Confirmation: return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

std::unique_ptr<TPrompts>& Current() {
  static std::unique_ptr<TPrompts> current;
  return current;
}
}  // namespace

TModalResult TQtPrompts::MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                                    unsigned Buttons) {
  QMessageBox box(IconOf(Kind), ToQString(Title), ToQString(Text), QMessageBox::NoButton,
                  QApplication::activeWindow());
  for (const ButtonMap& b : kButtons)
    if (Buttons & b.Ours) box.addButton(b.Qt);
  if (Buttons == 0) box.addButton(QMessageBox::Ok);
  const int chosen = box.exec();
  for (const ButtonMap& b : kButtons)
    if (chosen == b.Qt) return b.Result;
  return mrNone;
}

void TQtPrompts::ShowMessage(const std::string& Text) {
  MessageDlg(ui::FromQString(QApplication::applicationName()), Text, TMsgKind::Information, mbOK);
}

bool TQtPrompts::InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) {
  bool ok = false;
  const QString text = QInputDialog::getText(QApplication::activeWindow(), ToQString(Title), ToQString(Prompt),
                                             QLineEdit::Normal, ToQString(Value), &ok);
  if (ok) Value = FromQString(text);
  return ok;
}

bool TQtPrompts::InputChoice(const std::string& Title, const std::string& Prompt, const std::string& Items,
                             int& Index) {
  const QStringList items = ToQString(Items).split('\n');
  bool ok = false;
  const QString chosen = QInputDialog::getItem(QApplication::activeWindow(), ToQString(Title), ToQString(Prompt),
                                               items, Index, false, &ok);
  if (!ok) return false;
  Index = static_cast<int>(items.indexOf(chosen));
  return true;
}

TPrompts& Prompts() {
  if (!Current()) Current() = std::make_unique<TQtPrompts>();
  return *Current();
}

void SetPrompts(std::unique_ptr<TPrompts> P) { Current() = std::move(P); }

}  // namespace ui
