#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QFileDialog>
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

// "desc|patterns|desc|patterns" as Qt's "desc (patterns)" filters.
QStringList QtFilters(const std::string& Filter) {
  const QStringList parts = ToQString(Filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns = patterns.replace(';', ' ').trimmed();
    // A description that already ends with its patterns is one as it stands.
    const QString tail = "(" + patterns + ")";
    filters << (parts[i].trimmed().endsWith(tail) ? parts[i].trimmed() : parts[i] + " " + tail);
  }
  return filters;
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

bool TPrompts::OpenFileName(const std::string& Title, const std::string& Filter, const std::string& InitialDir,
                            std::string& FileName) {
  QFileDialog dialog(QApplication::activeWindow(), ToQString(Title), ToQString(InitialDir));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QStringList filters = QtFilters(Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!FileName.empty()) dialog.selectFile(ToQString(FileName));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = FromQString(dialog.selectedFiles().first());
  return true;
}

TPrompts& Prompts() {
  if (!Current()) Current() = std::make_unique<TQtPrompts>();
  return *Current();
}

void SetPrompts(std::unique_ptr<TPrompts> P) { Current() = std::move(P); }

}  // namespace ui
