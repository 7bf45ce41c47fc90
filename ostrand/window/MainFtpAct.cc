#include "ostrand/window/MainFtpAct.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdio>

#include "ostrand/FileTools.h"
#include "ostrand/window/FLogin.h"
#include "platform/os/ProcessStart.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Text.h"
#include "XarBuildNumber.h"

namespace ostrand {

namespace {

const char* const kSection = "Archivos";

const char* const kSteps[] = {"Conectarse y logearse",
                              "Chequear si hay archivos a actualizar",
                              "Transferir archivos necesarios",
                              "Descompactar archivos compactados",
                              "Copiar a carpeta de actualizaci\xF3n local",
                              "Borrar archivos temporales"};

QLabel* Label(QWidget* parent, const char* text, int x, int y) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->move(x, y);
  return label;
}

QLineEdit* Edit(QWidget* parent, const char* name, const char* caption, int y) {
  Label(parent, caption, 8, y + 3);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(140, y, 230, 22);
  return edit;
}

}  // namespace

std::string MainCaption(int major, int minor, int build) {
  char version[32];
  std::snprintf(version, sizeof version, "%2d.%2.2d", major, minor);
  return std::string("Actualizador de Archivos versi\xF3n ") + version + " (" + std::to_string(build) + ")";
}

TFMain::TFMain(const std::string& home, const std::vector<std::string>& params, QWidget* parent)
    : QWidget(parent) {
  setObjectName("FMain");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(386, 206);

  PControl = new QTabWidget(this);
  PControl->setObjectName("PControl");
  PControl->setGeometry(0, 0, 386, 206);

  auto* main = new QWidget;
  main->setObjectName("TSMain");
  auto* group = new QGroupBox(ui::ToQString("Tareas al actualizar"), main);
  group->setObjectName("GroupBox1");
  group->setGeometry(4, 4, 250, 120);
  group->setEnabled(false);
  CLBOperaciones = new QListWidget(group);
  CLBOperaciones->setObjectName("CLBOperaciones");
  CLBOperaciones->setGeometry(6, 18, 238, 96);
  for (const char* step : kSteps) {
    auto* item = new QListWidgetItem(ui::ToQString(step), CLBOperaciones);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    item->setCheckState(Qt::Unchecked);
  }
  BtActualizar = new QPushButton(ui::ToQString("Actualizar"), main);
  BtActualizar->setObjectName("BtActualizar");
  BtActualizar->setGeometry(270, 90, 96, 25);
  BtCancelar = new QPushButton(ui::ToQString("Cancelar"), main);
  BtCancelar->setObjectName("BtCancelar");
  BtCancelar->setGeometry(270, 120, 96, 25);
  BtCancelar->setEnabled(false);
  LEstado = new QLabel(main);
  LEstado->setObjectName("LEstado");
  LEstado->setGeometry(262, 8, 116, 18);
  LEstado->setStyleSheet("font-weight: bold; color: navy;");
  LTotal = new QLabel(main);
  LTotal->setObjectName("LTotal");
  LTotal->setGeometry(262, 30, 116, 18);
  LTotal->setStyleSheet("color: maroon;");
  Ldetalle = new QLabel(main);
  Ldetalle->setObjectName("Ldetalle");
  Ldetalle->setGeometry(4, 128, 374, 16);
  BarraProgre = new QProgressBar(main);
  BarraProgre->setObjectName("BarraProgre");
  BarraProgre->setGeometry(4, 148, 374, 14);
  BarraProgre->setTextVisible(false);
  PControl->addTab(main, ui::ToQString("Principal"));

  auto* config = new QWidget;
  config->setObjectName("TSConfig");
  EDirActLocal = Edit(config, "EDirActLocal", "Directorio Act. Local", 4);
  EArchConfiguracion = Edit(config, "EArchConfiguracion", "Archivo Configuraci\xF3n", 28);
  EDirRemoto = Edit(config, "EDirRemoto", "Directorio Remoto", 52);
  EHostFTP = Edit(config, "EHostFTP", "Host FTP", 76);
  EPuertoFTP = Edit(config, "EPuertoFTP", "Puerto FTP", 100);
  Label(config, "Importante:", 8, 128);
  Label(config, "No modifique estos datos sin la asistencia del area de soporte usuario.", 8, 144);
  BtGrabar = new QPushButton(ui::ToQString("Grabar Configuracion"), config);
  BtGrabar->setObjectName("BtGrabar");
  BtGrabar->setGeometry(240, 124, 130, 22);
  BtGrabar->setEnabled(false);
  for (QLineEdit* e : {EDirActLocal, EArchConfiguracion, EDirRemoto, EHostFTP, EPuertoFTP})
    connect(e, &QLineEdit::textEdited, this, [this] { BtGrabar->setEnabled(true); });
  connect(BtGrabar, &QPushButton::clicked, this, [this] { BtGrabarClick(); });
  PControl->addTab(config, ui::ToQString("Configuraci\xF3n"));

  auto* logPage = new QWidget;
  logPage->setObjectName("TSLog");
  auto* logLayout = new QVBoxLayout(logPage);
  logLayout->addWidget(new QLabel(ui::ToQString("Detalle de operaciones realizadas")));
  Memo = new QPlainTextEdit;
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logLayout->addWidget(Memo);
  PControl->addTab(logPage, ui::ToQString("Log"));

  connect(BtActualizar, &QPushButton::clicked, this, [this] { BtActualizarClick(); });
  connect(BtCancelar, &QPushButton::clicked, this, [this] { BtCancelarClick(); });

  OnLogin = [this](const std::string& caption, std::string& user, std::string& password) {
    return LoginDialog(this, caption, user, password);
  };
  OnStartCommand = [](const std::vector<std::string>& argv) { os::StartProcess(argv); };

  // Set-up of the window as the program starts.
  PControl->setCurrentIndex(0);
  FVersion = [] {
    char v[32];
    std::snprintf(v, sizeof v, "%2d.%2.2d", XAR_VERSION_MAJOR, XAR_VERSION_MINOR);
    return std::string(v);
  }();
  FBuild = std::to_string(XAR_VERSION_BUILD);
  setWindowTitle(ui::ToQString(MainCaption(XAR_VERSION_MAJOR, XAR_VERSION_MINOR, XAR_VERSION_BUILD)));

  std::string folder = home.empty() || home.back() == '/' ? home : home + "/";
  FArchivoLog = folder + "ostrand.log";
  FLogFd = ::open(rtl::Cp1252ToUtf8(FArchivoLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (FLogFd < 0) AddLog("Error Abriendo el Log");

  FActualizador = std::make_unique<TActualizadorArchivos>();
  FActualizador->OnLog = [this](const std::string& text) { AddLog(text); };
  FActualizador->OnProgress = [this](std::uint8_t kind, std::int64_t value) { ShowProgress(kind, value); };
  FActualizador->OnStateChange = [this](TActualizadorArchivos*) { ShowState(); };

  FArchivoIni = folder + "ostrand.ini";
  FActualizador->ReadSettings(FArchivoIni, kSection);

  FActualizador->UsuarioFTP.clear();
  FActualizador->PasswordFTP.clear();
  if (params.size() >= 2) {
    FActualizador->UsuarioFTP = params[0];
    FActualizador->PasswordFTP = params[1];
  }
  if (params.size() >= 3) {
    FDesatendido = true;
    FComando = params[2];
  }
  ShowState();
  ShowSettings();
}

TFMain::~TFMain() {
  FActualizador.reset();
  if (FLogFd >= 0 && ::close(FLogFd) != 0) {
    FLogFd = -1;
    AddLog("Error cerrando log");
  }
}

void TFMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // An unattended window runs the update once, on its first activation.
  if (FDesatendido && !FActivado) {
    FActivado = true;
    QTimer::singleShot(0, this, [this] { BtActualizarClick(); });
  }
}

void TFMain::closeEvent(QCloseEvent* event) {
  if (FActualizador->State() != 0) {
    event->ignore();
    return;
  }
  event->accept();
  if (FDesatendido && !FCerrado) {
    FCerrado = true;
    StartCommand();
  }
}

void TFMain::StartCommand() {
  QStringList parts = QProcess::splitCommand(ui::ToQString(FComando));
  std::vector<std::string> argv;
  for (const QString& p : parts) argv.push_back(ui::FromQString(p));
  if (argv.empty()) return;
  // A bare program name is found in PATH, as a command line would.
  if (argv[0].find('/') == std::string::npos) {
    std::string dir = SearchFileDir(argv[0]);
    if (!dir.empty()) argv[0] = dir + argv[0];
  }
  try {
    OnStartCommand(argv);
  } catch (const std::exception& e) {
    AddLog(std::string("Error: ") + e.what());
  }
}

void TFMain::BtActualizarClick() {
  for (int i = 0; i < CLBOperaciones->count(); ++i) CLBOperaciones->item(i)->setCheckState(Qt::Unchecked);
  CLBOperaciones->clearSelection();
  CLBOperaciones->setCurrentRow(-1);
  TActualizadorArchivos& u = *FActualizador;
  if (u.UsuarioFTP.empty() || u.PasswordFTP.empty()) {
    if (!OnLogin("FTP Login", u.UsuarioFTP, u.PasswordFTP)) return;
  }
  QCoreApplication::processEvents();
  BtActualizar->setEnabled(false);
  BtCancelar->setEnabled(true);
  u.Run();
  LTotal->clear();
  BarraProgre->setValue(0);  // empty while idle, whatever the run reported last
  BtCancelar->setEnabled(false);
  BtActualizar->setEnabled(true);
  if (FDesatendido) close();
}

void TFMain::BtCancelarClick() { FActualizador->Cancel(); }

void TFMain::BtGrabarClick() {
  TActualizadorArchivos& u = *FActualizador;
  u.dirActLocal = ui::FromQString(EDirActLocal->text());
  u.ArchivoConfiguracion = ui::FromQString(EArchConfiguracion->text());
  u.dirRemoto = ui::FromQString(EDirRemoto->text());
  u.HostFTP = ui::FromQString(EHostFTP->text());
  u.PuertoFTP = rtl::StrToIntDef(ui::FromQString(EPuertoFTP->text()), 21);
  u.WriteSettings(FArchivoIni, kSection);
  BtGrabar->setEnabled(false);
}

void TFMain::ShowSettings() {
  const TActualizadorArchivos& u = *FActualizador;
  EDirActLocal->setText(ui::ToQString(u.dirActLocal));
  EArchConfiguracion->setText(ui::ToQString(u.ArchivoConfiguracion));
  EDirRemoto->setText(ui::ToQString(u.dirRemoto));
  EHostFTP->setText(ui::ToQString(u.HostFTP));
  EPuertoFTP->setText(QString::number(u.PuertoFTP));
  BtGrabar->setEnabled(false);
}

void TFMain::ShowState() { LEstado->setText(ui::ToQString(TActualizadorArchivos::StateText(FActualizador->State()))); }

void TFMain::AddLog(const std::string& text) {
  Ldetalle->setText(ui::ToQString(text));
  Memo->appendPlainText(ui::ToQString(text));
  if (FLogFd < 0 || text.empty()) return;
  std::string line =
      rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", rtl::Now()) + ": " + rtl::Cp1252ToUtf8(text) + "\n";
  ssize_t ignored = ::write(FLogFd, line.data(), line.size());
  (void)ignored;
}

void TFMain::ShowProgress(std::uint8_t kind, std::int64_t value) {
  switch (kind) {
    case pkTransferBegin:
      FTotalKb = value / 1024;
      FPosicionKb = 0;
      // An empty range would show the busy indicator: a file under 1 KB
      // still gets a bar of one step.
      BarraProgre->setRange(0, static_cast<int>(std::clamp<std::int64_t>(FTotalKb, 1, INT_MAX)));
      BarraProgre->setValue(0);
      break;
    case pkTransferPos:
      FPosicionKb = std::min(value / 1024, FTotalKb);
      BarraProgre->setValue(static_cast<int>(std::min<std::int64_t>(FPosicionKb, BarraProgre->maximum())));
      break;
    case pkTransferEnd:
      FPosicionKb = FTotalKb;
      BarraProgre->setValue(BarraProgre->maximum());
      break;
    case pkStepBegin:
      if (auto* item = CLBOperaciones->item(static_cast<int>(value) - 1)) {
        item->setCheckState(Qt::PartiallyChecked);
        CLBOperaciones->setCurrentItem(item);
      }
      break;
    case pkStepDone:
    case pkStepFailed:
      if (auto* item = CLBOperaciones->item(static_cast<int>(value) - 1)) {
        item->setCheckState(kind == pkStepDone ? Qt::Checked : Qt::Unchecked);
        CLBOperaciones->clearSelection();
        CLBOperaciones->setCurrentRow(-1);
      }
      break;
    default:
      break;
  }
  if (kind <= pkTransferEnd) {
    LTotal->setText(QString::number(FPosicionKb) + "kb de " + QString::number(FTotalKb) + "kb");
    if (kind == pkTransferEnd) BarraProgre->setValue(0);
  }
  QCoreApplication::processEvents();
}

}  // namespace ostrand
