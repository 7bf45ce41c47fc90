/*
 * Builds the login form, with a user edit and a masked password edit above the Aceptar and
 * Cancelar buttons. LoginDialog fills the form with the current values and runs it modally. It
 * copies the texts back only when the dialog is accepted.
 */
#include "ostrand/window/FLogin.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/ui/Text.h"

namespace ostrand {

TFormLogin::TFormLogin(QWidget* parent) : QDialog(parent) {
  setObjectName("FormLogin");
  auto* form = new QFormLayout;
  LEUsuario = new QLineEdit(this);
  LEUsuario->setObjectName("LEUsuario");
  LEPassword = new QLineEdit(this);
  LEPassword->setObjectName("LEPassword");
  LEPassword->setEchoMode(QLineEdit::Password);
  form->addRow(ui::ToQString("Usuario"), LEUsuario);
  form->addRow(ui::ToQString("Password"), LEPassword);
  BAceptar = new QPushButton(ui::ToQString("&Aceptar"), this);
  BAceptar->setObjectName("BAceptar");
  // As the default button, Aceptar is pressed by Enter in either edit.
  BAceptar->setDefault(true);
  BCancelar = new QPushButton(ui::ToQString("&Cancelar"), this);
  BCancelar->setObjectName("BCancelar");
  connect(BAceptar, &QPushButton::clicked, this, &QDialog::accept);
  connect(BCancelar, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BAceptar);
  buttons->addWidget(BCancelar);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  // The form's size, or more when larger fonts need it.
  setFixedSize(QSize(210, 108).expandedTo(layout->sizeHint()));
}

bool LoginDialog(QWidget* parent, const std::string& caption, std::string& user, std::string& password) {
  TFormLogin dialog(parent);
  dialog.setWindowTitle(ui::ToQString(caption));
  dialog.LEUsuario->setText(ui::ToQString(user));
  dialog.LEPassword->setText(ui::ToQString(password));
  // Cancelling, or closing the dialog's window, returns false and leaves user and password as they
  // were.
  if (dialog.exec() != QDialog::Accepted) return false;
  user = ui::FromQString(dialog.LEUsuario->text());
  password = ui::FromQString(dialog.LEPassword->text());
  return true;
}

}  // namespace ostrand
