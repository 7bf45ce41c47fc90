/*
 * A line edit with a trailing folder-icon action that runs Elegir. Elegir opens the prompts' file
 * chooser with Filter, InitialDir and the current text, and writes the name back only when the
 * chooser returns true.
 */
#include "feldmar/FilenameEdit.h"

#include <QAction>
#include <QStyle>

#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"

namespace feldmar {

TFilenameEdit::TFilenameEdit(QWidget* parent) : QLineEdit(parent) {
  Boton = addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
  Boton->setToolTip(ui::ToQString("Buscar archivo"));
  connect(Boton, &QAction::triggered, this, [this] { Elegir(); });
}

void TFilenameEdit::Elegir() {
  std::string name = ui::FromQString(text());
  if (ui::Prompts().OpenFileName("", Filter, InitialDir, name)) setText(ui::ToQString(name));
}

}  // namespace feldmar
