// The FTP login dialog: user and password (shown as "*"). It keeps the
// form's 210 x 108 unless larger fonts need more.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

namespace ostrand {

class TFormLogin : public QDialog {
 public:
  explicit TFormLogin(QWidget* parent = nullptr);

  QLineEdit* LEUsuario;
  QLineEdit* LEPassword;
  QPushButton* BAceptar;
  QPushButton* BCancelar;
};

// Shows the dialog modally with the caption and both values; on OK the
// entered texts go back into user and password and the answer is true.
bool LoginDialog(QWidget* parent, const std::string& caption, std::string& user, std::string& password);

}  // namespace ostrand
