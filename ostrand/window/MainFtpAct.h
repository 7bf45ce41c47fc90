// The updater's window: the six steps of a run as a check list, a progress
// bar, the state and the last log line; a settings page and a log page. It
// keeps a log file and the settings file in its home folder, and runs the
// engine, once at once when started unattended. Qt layouts place everything:
// the window keeps the form's 386 x 206 unless larger fonts need more, and
// the last log line is shown cut to its width, whole in its tool tip.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrand/Actualizador.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace ostrand {

// "Actualizador de Archivos versión %2d.%2.2d (build)" in Windows-1252.
std::string MainCaption(int major, int minor, int build);

class TFMain : public QWidget {
 public:
  // `home` holds ostrand.ini and ostrand.log; `params` are the command
  // line's parameters: user and password, and a command line to start when
  // the window closes (which makes the window unattended).
  TFMain(const std::string& home, const std::vector<std::string>& params, QWidget* parent = nullptr);
  ~TFMain() override;

  TActualizadorArchivos& Engine() { return *FActualizador; }
  bool Desatendido() const { return FDesatendido; }
  const std::string& SettingsFile() const { return FArchivoIni; }
  // The last update run succeeded; false before any run.
  bool Exito() const { return FExito; }

  // Asks for user and password; the login dialog unless a test replaces it.
  std::function<bool(const std::string& caption, std::string& user, std::string& password)> OnLogin;
  // Starts the unattended command line; the process start unless replaced.
  std::function<void(const std::vector<std::string>& argv)> OnStartCommand;

  void BtActualizarClick();
  void BtCancelarClick();
  void BtGrabarClick();
  // Shows `text` (control characters escaped) on the status line and the log
  // page and appends it to the log file.
  void AddLog(const std::string& text);

  QTabWidget* PControl;
  QListWidget* CLBOperaciones;
  QPushButton* BtActualizar;
  QPushButton* BtCancelar;
  QLabel* LEstado;
  QLabel* LTotal;
  QLabel* Ldetalle;
  QProgressBar* BarraProgre;
  QLineEdit* EDirActLocal;
  QLineEdit* EArchConfiguracion;
  QLineEdit* EDirRemoto;
  QLineEdit* EHostFTP;
  QLineEdit* EPuertoFTP;
  QPushButton* BtGrabar;
  QPlainTextEdit* Memo;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ShowState();
  void ShowProgress(std::uint8_t kind, std::int64_t value);
  void ShowSettings();
  void StartCommand();

  std::int64_t FTotalKb = 0;     // the transfer's size, as LTotal shows it
  std::int64_t FPosicionKb = 0;  // its position
  std::string FVersion;
  std::string FBuild;
  bool FDesatendido = false;
  bool FActivado = false;
  bool FCerrado = false;
  bool FExito = false;
  bool FLoginDado = false;  // user and password came on the command line
  std::string FComando;
  std::unique_ptr<TActualizadorArchivos> FActualizador;
  std::string FArchivoIni;
  std::string FArchivoLog;
  int FLogFd = -1;
};

}  // namespace ostrand
