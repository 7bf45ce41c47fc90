/*
 * Qt implementation of the prompts. Message boxes map the combinable button flags to Qt standard
 * buttons, and the clicked button back to a result, through one table. Input dialogs copy back
 * only on confirmation. The shared file chooser converts the filter syntax and swaps in a proxy
 * that formats the size and date columns in Qt's default locale. One TPrompts object, created on
 * first use, serves the program until replaced.
 */
#include "platform/ui/Prompts.h"

#include <QApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>
#include <QTreeView>
#include <algorithm>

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
  // Parts go in pairs, so a trailing description with no patterns is dropped and an empty Filter
  // gives no filters; "Text|*.txt;*.log" becomes "Text (*.txt *.log)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns = patterns.replace(';', ' ').trimmed();
    // A description that already ends with its patterns is one as it stands.
    const QString tail = "(" + patterns + ")";
    // For example, "XML (*.xml)|*.xml" keeps "XML (*.xml)" because it already ends with "(*.xml)".
    filters << (parts[i].trimmed().endsWith(tail) ? parts[i].trimmed() : parts[i] + " " + tail);
  }
  return filters;
}

// The file chooser's size and date columns in the programs' locale (the file
// model writes them in the system's).
class TLocalFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  // Columns 1 and 3 are QFileSystemModel's size and date-modified columns; folders keep the
  // model's own size text.
  static constexpr int kSize = 1, kDate = 3;
  QVariant data(const QModelIndex& Index, int Role) const override {
    auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
    if (Role == Qt::DisplayRole && files) {
      const QModelIndex source = mapToSource(Index);
      if (Index.column() == kDate) return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
      if (Index.column() == kSize && !files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
    }
    return QIdentityProxyModel::data(Index, Role);
  }
};

std::unique_ptr<TPrompts>& Current() {
  static std::unique_ptr<TPrompts> current;
  return current;
}
}  // namespace

// FOwner is a QPointer, so it reads null once the owner is destroyed, and the dialogs fall back to
// the active window.
QWidget* TQtPrompts::Parent() const { return FOwner ? FOwner.data() : QApplication::activeWindow(); }

TModalResult TQtPrompts::MessageDlg(const std::string& Title, const std::string& Text, TMsgKind Kind,
                                    unsigned Buttons) {
  // With no title of its own a box carries the program's name.
  QMessageBox box(IconOf(Kind), Title.empty() ? QApplication::applicationName() : ToQString(Title), ToQString(Text),
                  QMessageBox::NoButton, Parent());
  for (const ButtonMap& b : kButtons)
    if (Buttons & b.Ours) box.addButton(b.Qt);
  // With no flags set the box still gets an OK button; any exec result not in the table gives
  // mrNone.
  if (Buttons == 0) box.addButton(QMessageBox::Ok);
  const int chosen = box.exec();
  for (const ButtonMap& b : kButtons)
    if (chosen == b.Qt) return b.Result;
  return mrNone;
}

void TQtPrompts::ShowMessage(const std::string& Text) { MessageDlg("", Text, TMsgKind::Information, mbOK); }

bool TQtPrompts::InputQuery(const std::string& Title, const std::string& Prompt, std::string& Value) {
  bool ok = false;
  const QString text = QInputDialog::getText(Parent(), ToQString(Title), ToQString(Prompt),
                                             QLineEdit::Normal, ToQString(Value), &ok);
  if (ok) Value = FromQString(text);
  return ok;
}

bool TQtPrompts::InputChoice(const std::string& Title, const std::string& Prompt, const std::string& Items,
                             int& Index) {
  const QStringList items = ToQString(Items).split('\n');
  bool ok = false;
  const QString chosen = QInputDialog::getItem(Parent(), ToQString(Title), ToQString(Prompt),
                                               items, Index, false, &ok);
  if (!ok) return false;
  // Index is the position of the first item equal to the chosen text, so with duplicate items the
  // earliest one is reported.
  Index = static_cast<int>(items.indexOf(chosen));
  return true;
}

bool TPrompts::OpenFileName(const std::string& Title, const std::string& Filter, const std::string& InitialDir,
                            std::string& FileName) {
  QFileDialog dialog(QApplication::activeWindow(), ToQString(Title), ToQString(InitialDir));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's own dialog is needed for the proxy model and the "treeView" child below; if that child is
  // not found, the column layout is skipped.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const QStringList filters = QtFilters(Filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);
  if (!FileName.empty()) dialog.selectFile(ToQString(FileName));
  dialog.setProxyModel(new TLocalFileColumns(&dialog));
  // The size, type and date columns as wide as their texts, the name in the rest.
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < header->count(); ++c) header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    // The dialog is made at least 60 widths of "w" wide so the stretched name column has room.
    dialog.resize(std::max(dialog.width(), dialog.fontMetrics().horizontalAdvance(QLatin1Char('w')) * 60),
                  dialog.height());
  }
  // Cancelling or an empty selection leaves FileName as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  FileName = FromQString(dialog.selectedFiles().first());
  return true;
}

TPrompts& Prompts() {
  // After SetPrompts(nullptr), the next call creates a fresh TQtPrompts. A reference returned
  // earlier is destroyed when SetPrompts replaces the object.
  if (!Current()) Current() = std::make_unique<TQtPrompts>();
  return *Current();
}

void SetPrompts(std::unique_ptr<TPrompts> P) { Current() = std::move(P); }

}  // namespace ui
