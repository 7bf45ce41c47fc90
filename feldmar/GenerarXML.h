// Builds depuracion.xml from a Paradox table Depurar.DB, and the program's
// main menu window.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <array>
#include <string>

class QPushButton;

namespace feldmar {

class TfrmABMXML;
class TFilenameEdit;

class TfrmGenerarXML : public QDialog {
 public:
  // `programFolder` receives depuracion.xml; `passwords` open protected tables.
  TfrmGenerarXML(const std::string& programFolder, const std::array<std::string, 4>& passwords,
                 QWidget* parent = nullptr);

  // The table chooser starts in the program folder.
  void FormActivate();
  void GenerarClick();
  // Writes the target from the chosen table; every failure is reported.
  void ConvertirXML(const std::string& target);

  TFilenameEdit* DirDepurarDB;
  QPushButton* Generar;
  QPushButton* BtSalir;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::string FFolder;
  std::array<std::string, 4> FPasswords;
};

class TfrmMenuPrincipal : public QMainWindow {
 public:
  // Names the program (the application's name) with its caption.
  TfrmMenuPrincipal(TfrmGenerarXML* generar, TfrmABMXML* abm, QWidget* parent = nullptr);
};

}  // namespace feldmar
