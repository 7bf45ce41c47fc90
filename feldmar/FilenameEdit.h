// A file-name edit: a line edit whose button opens the file chooser of
// platform/ui's prompts with the edit's filter and first folder.
#pragma once

#include <QLineEdit>
#include <string>

class QAction;

namespace feldmar {

class TFilenameEdit : public QLineEdit {
 public:
  explicit TFilenameEdit(QWidget* parent = nullptr);

  // "description|patterns" pairs, as the chooser takes them.
  std::string Filter;
  // The chooser's first folder (Windows-1252).
  std::string InitialDir;
  // The button at the edit's end.
  QAction* Boton;

  // Opens the chooser; the file chosen replaces the text.
  void Elegir();
};

}  // namespace feldmar
