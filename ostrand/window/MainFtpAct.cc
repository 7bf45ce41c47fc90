/*
 * Builds the updater's window and drives one update engine from it. The constructor lays out three
 * tabs and opens the append-only log file. It routes the engine's log, progress and state
 * callbacks into AddLog, ShowProgress and ShowState, loads the settings and reads the command-line
 * parameters. BtActualizarClick asks for a login when needed and runs the engine. ShowProgress
 * turns each report into check marks, the bar and the size label, then processes pending events. A
 * close is refused while the engine's state is not 0, and an unattended window's closeEvent starts
 * its command line.
 */
#include "ostrand/window/MainFtpAct.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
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

// The settings section that both ReadSettings in the constructor and WriteSettings in
// BtGrabarClick use.
const char* const kSection = "Archivos";

// One check-list row per entry, in order; step reports in ShowProgress count from 1, so step 1 is
// row 0.
const char* const kSteps[] = {"Conectarse y logearse",
                              "Chequear si hay archivos a actualizar",
                              "Transferir archivos necesarios",
                              "Descompactar archivos compactados",
                              "Copiar a carpeta de actualizaci\xF3n local",
                              "Borrar archivos temporales"};

// A labelled edit on the next row of `grid`.
QLineEdit* Edit(QGridLayout* grid, const char* name, const char* caption) {
  // QGridLayout reports one row even when empty, so an empty grid gives row 0. After one label and
  // edit, rowCount 1 and count 2 give row 1.
  const int row = grid->rowCount() - (grid->count() == 0 ? 1 : 0);
  auto* edit = new QLineEdit;
  edit->setObjectName(name);
  auto* label = new QLabel(ui::ToQString(caption));
  label->setBuddy(edit);
  grid->addWidget(label, row, 0);
  grid->addWidget(edit, row, 1);
  return edit;
}

void SetLook(QLabel* label, bool bold, const QColor& color) {
  QFont font = label->font();
  font.setBold(bold);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

// The check list asks for the room of all its rows, without scroll bars.
void ShowAllRows(QListWidget* list) {
  // With both bars off, the minimum size is the widest row and the summed row heights, plus the
  // frame on each side. It measures the items present, so it is called after the list is filled.
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  int height = 0;
  for (int i = 0; i < list->count(); ++i) height += list->sizeHintForRow(i);
  const int frame = 2 * list->frameWidth();
  list->setMinimumSize(list->sizeHintForColumn(0) + frame, height + frame);
}

// A one-line label showing its text cut to its width with an ellipsis, the
// whole text in its tool tip; the layout gives it its width.
class TElidedLabel : public QLabel {
 public:
  // An ignored horizontal policy keeps a long text from widening the window; the height stays
  // fixed to one line.
  explicit TElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  // Keeps the whole text for later resizes, puts it in the tool tip and cuts it to the present
  // width.
  void SetFullText(const QString& text) {
    FFullText = text;
    setToolTip(text);
    Elide();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Elide();
  }

 private:
  void Elide() { setText(fontMetrics().elidedText(FFullText, Qt::ElideRight, contentsRect().width())); }
  QString FFullText;
};

}  // namespace

std::string MainCaption(int major, int minor, int build) {
  char version[32];
  // %2d pads the major number to two places with a space, and %2.2d gives the minor two digits:
  // (3, 76, 20) gives " 3.76" and (12, 5, 0) gives "12.05".
  std::snprintf(version, sizeof version, "%2d.%2.2d", major, minor);
  return std::string("Actualizador de Archivos versi\xF3n ") + version + " (" + std::to_string(build) + ")";
}

// The pages are built before the log is opened, since AddLog writes to Ldetalle and Memo.
// ShowState and ShowSettings come last because they read the engine.
TFMain::TFMain(const std::string& home, const std::vector<std::string>& params, QWidget* parent)
    : QWidget(parent) {
  setObjectName("FMain");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);

  PControl = new QTabWidget(this);
  PControl->setObjectName("PControl");

  auto* main = new QWidget;
  main->setObjectName("TSMain");
  auto* group = new QGroupBox(ui::ToQString("Tareas al actualizar"), main);
  group->setObjectName("GroupBox1");
  // The group is disabled, so the check marks cannot be changed by hand; only ShowProgress sets
  // them.
  group->setEnabled(false);
  CLBOperaciones = new QListWidget(group);
  CLBOperaciones->setObjectName("CLBOperaciones");
  for (const char* step : kSteps) {
    auto* item = new QListWidgetItem(ui::ToQString(step), CLBOperaciones);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    item->setCheckState(Qt::Unchecked);
  }
  ShowAllRows(CLBOperaciones);
  auto* groupLayout = new QVBoxLayout(group);
  groupLayout->setContentsMargins(4, 2, 4, 4);
  groupLayout->addWidget(CLBOperaciones);
  BtActualizar = new QPushButton(ui::ToQString("Actualizar"), main);
  BtActualizar->setObjectName("BtActualizar");
  BtCancelar = new QPushButton(ui::ToQString("Cancelar"), main);
  BtCancelar->setObjectName("BtCancelar");
  BtCancelar->setEnabled(false);
  LEstado = new QLabel(main);
  LEstado->setObjectName("LEstado");
  SetLook(LEstado, true, QColor(0, 0, 0x80));
  // The state label is as wide as the widest of the state texts 0 to 8, so no state change cuts or
  // shifts it.
  int widest = 0;
  for (std::uint8_t state = 0; state <= 8; ++state)
    widest = std::max(widest, LEstado->fontMetrics().horizontalAdvance(
                                  ui::ToQString(TActualizadorArchivos::StateText(state))));
  LEstado->setMinimumWidth(widest);
  LTotal = new QLabel(main);
  LTotal->setObjectName("LTotal");
  SetLook(LTotal, false, QColor(0x80, 0, 0));
  LTotal->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for sizes up to some 9.5 GB.
  LTotal->setMinimumWidth(LTotal->fontMetrics().horizontalAdvance(QStringLiteral("9999999kb de 9999999kb")));
  Ldetalle = new TElidedLabel(main);
  Ldetalle->setObjectName("Ldetalle");
  BarraProgre = new QProgressBar(main);
  BarraProgre->setObjectName("BarraProgre");
  BarraProgre->setTextVisible(false);
  BarraProgre->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  BarraProgre->setRange(0, 1);
  BarraProgre->setValue(0);
  auto* buttons = new QVBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtActualizar);
  buttons->addWidget(BtCancelar);
  auto* values = new QHBoxLayout;
  values->addWidget(LEstado);
  values->addStretch();
  values->addWidget(LTotal);
  auto* mainLayout = new QGridLayout(main);
  mainLayout->setContentsMargins(4, 2, 4, 2);
  mainLayout->setSpacing(3);
  mainLayout->addWidget(group, 0, 0);
  mainLayout->addLayout(buttons, 0, 1);
  mainLayout->addLayout(values, 1, 0, 1, 2);
  mainLayout->addWidget(Ldetalle, 2, 0, 1, 2);
  mainLayout->addWidget(BarraProgre, 3, 0, 1, 2);
  mainLayout->setColumnStretch(0, 1);
  mainLayout->setRowStretch(0, 1);
  PControl->addTab(main, ui::ToQString("Principal"));

  auto* config = new QWidget;
  config->setObjectName("TSConfig");
  auto* configLayout = new QGridLayout(config);
  configLayout->setContentsMargins(4, 2, 4, 2);
  configLayout->setVerticalSpacing(2);
  EDirActLocal = Edit(configLayout, "EDirActLocal", "Directorio Act. Local");
  EArchConfiguracion = Edit(configLayout, "EArchConfiguracion", "Archivo Configuraci\xF3n");
  EDirRemoto = Edit(configLayout, "EDirRemoto", "Directorio Remoto");
  EHostFTP = Edit(configLayout, "EHostFTP", "Host FTP");
  EPuertoFTP = Edit(configLayout, "EPuertoFTP", "Puerto FTP");
  BtGrabar = new QPushButton(ui::ToQString("Grabar Configuracion"), config);
  BtGrabar->setObjectName("BtGrabar");
  BtGrabar->setEnabled(false);
  auto* note = new QLabel(ui::ToQString("No modifique estos datos sin la asistencia del area de soporte usuario."));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A wrapped label asks a layout for one line only: it gets the lines it
  // needs at a width of some 38 characters, which the grid then leaves it.
  const int noteWidth = note->fontMetrics().averageCharWidth() * 38;
  note->setMinimumSize(noteWidth, note->heightForWidth(noteWidth));
  auto* noteTitle = new QVBoxLayout;
  noteTitle->setSpacing(2);
  noteTitle->addWidget(new QLabel(ui::ToQString("Importante:")));
  noteTitle->addWidget(BtGrabar);
  noteTitle->addStretch();
  // After the five edits in rows 0 to 4, rowCount gives row 5 for the note; the stretch in row 6
  // keeps every row at the top.
  const int noteRow = configLayout->rowCount();
  configLayout->addLayout(noteTitle, noteRow, 0);
  configLayout->addWidget(note, noteRow, 1);
  configLayout->setRowStretch(noteRow + 1, 1);
  configLayout->setColumnStretch(1, 1);
  // textEdited fires on typing only, not on setText, so ShowSettings filling the edits leaves
  // Grabar disabled.
  for (QLineEdit* e : {EDirActLocal, EArchConfiguracion, EDirRemoto, EHostFTP, EPuertoFTP})
    connect(e, &QLineEdit::textEdited, this, [this] { BtGrabar->setEnabled(true); });
  connect(BtGrabar, &QPushButton::clicked, this, [this] { BtGrabarClick(); });
  PControl->addTab(config, ui::ToQString("Configuraci\xF3n"));

  auto* logPage = new QWidget;
  logPage->setObjectName("TSLog");
  auto* logLayout = new QVBoxLayout(logPage);
  logLayout->setContentsMargins(4, 4, 4, 4);
  logLayout->addWidget(new QLabel(ui::ToQString("Detalle de operaciones realizadas")));
  Memo = new QPlainTextEdit;
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logLayout->addWidget(Memo);
  PControl->addTab(logPage, ui::ToQString("Log"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(PControl);
  // The form's size, or more when larger fonts need it.
  setFixedSize(QSize(386, 206).expandedTo(outer->totalMinimumSize()));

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

  // A trailing slash is added when missing: "/opt/x" becomes "/opt/x/". An empty home stays empty,
  // which leaves both file names relative to the working folder.
  std::string folder = home.empty() || home.back() == '/' ? home : home + "/";
  FArchivoLog = folder + "ostrand.log";
  // The path is kept in Windows-1252 and converted to UTF-8 for the system. The file is appended
  // to, created owner-only and closed on exec, so a started command does not inherit it.
  FLogFd = ::open(rtl::Cp1252ToUtf8(FArchivoLog).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (FLogFd < 0) AddLog("Error Abriendo el Log");

  FActualizador = std::make_unique<TActualizadorArchivos>();
  FActualizador->OnLog = [this](const std::string& text) { AddLog(text); };
  FActualizador->OnProgress = [this](std::uint8_t kind, std::int64_t value) { ShowProgress(kind, value); };
  FActualizador->OnStateChange = [this](TActualizadorArchivos*) { ShowState(); };

  FArchivoIni = folder + "ostrand.ini";
  FActualizador->ReadSettings(FArchivoIni, kSection);

  // A user and password read from the settings file are dropped here; only the command line or the
  // login dialog fill them.
  FActualizador->UsuarioFTP.clear();
  FActualizador->PasswordFTP.clear();
  // Two parameters count as given even when empty, so BtActualizarClick sends them without asking.
  if (params.size() >= 2) {
    FActualizador->UsuarioFTP = params[0];
    FActualizador->PasswordFTP = params[1];
    FLoginDado = true;
  }
  if (params.size() >= 3) {
    FDesatendido = true;
    FComando = params[2];
  }
  ShowState();
  ShowSettings();
}

TFMain::~TFMain() {
  // The engine goes first while the log file and widgets still exist, since its callbacks point
  // into this window.
  FActualizador.reset();
  if (FLogFd >= 0 && ::close(FLogFd) != 0) {
    // The descriptor is marked closed before AddLog, so the message reaches only the screen
    // widgets.
    FLogFd = -1;
    AddLog("Error cerrando log");
  }
}

void TFMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // An unattended window runs the update once, on its first activation.
  if (FDesatendido && !FActivado) {
    FActivado = true;
    // The zero-delay timer runs the update after the show event returns and the window is up.
    QTimer::singleShot(0, this, [this] { BtActualizarClick(); });
  }
}

void TFMain::closeEvent(QCloseEvent* event) {
  // A close is ignored while the engine's state is not 0, so close() returns false during a run.
  if (FActualizador->State() != 0) {
    event->ignore();
    return;
  }
  event->accept();
  // FCerrado starts the command at most once; after Terminate, as on a signal, it is not started.
  if (FDesatendido && !FCerrado && !FActualizador->Terminated()) {
    FCerrado = true;
    StartCommand();
  }
}

void TFMain::StartCommand() {
  // Quotes group words: stub uno "dos tres" gives three arguments, the last "dos tres". An empty
  // or blank line starts nothing.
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
    // A failure to start is logged instead of leaving the close event as an exception.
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
  // User and password from the command line go as given, an empty one too
  // (a server for anonymous use asks for none).
  if (!FLoginDado && (u.UsuarioFTP.empty() || u.PasswordFTP.empty())) {
    // A cancelled dialog ends the click with no run and nothing logged.
    if (!OnLogin("FTP Login", u.UsuarioFTP, u.PasswordFTP)) return;
  }
  QCoreApplication::processEvents();
  BtActualizar->setEnabled(false);
  BtCancelar->setEnabled(true);
  u.Run();
  FExito = u.Exito();
  // A refused password is asked for again at the next Actualizar.
  if (u.LoginRechazado()) {
    u.PasswordFTP.clear();
    FLoginDado = false;
  }
  LTotal->clear();
  BarraProgre->setValue(0);  // empty while idle, whatever the run reported last
  BtCancelar->setEnabled(false);
  BtActualizar->setEnabled(true);
  // The unattended window closes itself, and its closeEvent starts the command; after Terminate
  // the window stays open.
  if (FDesatendido && !u.Terminated()) close();
}

void TFMain::BtCancelarClick() { FActualizador->Cancel(); }

void TFMain::BtGrabarClick() {
  TActualizadorArchivos& u = *FActualizador;
  u.dirActLocal = ui::FromQString(EDirActLocal->text());
  u.ArchivoConfiguracion = ui::FromQString(EArchConfiguracion->text());
  u.dirRemoto = ui::FromQString(EDirRemoto->text());
  u.HostFTP = ui::FromQString(EHostFTP->text());
  // A port that is not a number is saved as 21: "abc" gives 21.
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

// Control characters are escaped first: a byte 1 in the text becomes the four characters \x01, on
// screen and in the file alike.
void TFMain::AddLog(const std::string& logged) {
  // The status line, the log page and the file show the same printable text.
  const std::string text = Printable(logged);
  static_cast<TElidedLabel*>(Ldetalle)->SetFullText(ui::ToQString(text));
  Memo->appendPlainText(ui::ToQString(text));
  // An empty line is shown but not written. Each written line starts with the date and time as
  // dd/mm/yyyy hh:nn:ss and is converted from Windows-1252 to UTF-8.
  if (FLogFd < 0 || text.empty()) return;
  std::string line =
      rtl::FormatDateTime("dd/mm/yyyy hh:nn:ss", rtl::Now()) + ": " + rtl::Cp1252ToUtf8(text) + "\n";
  ssize_t ignored = ::write(FLogFd, line.data(), line.size());
  (void)ignored;
}

// Values are bytes for the transfer kinds and a step number from 1 for the step kinds; sizes are
// kept in whole KB.
void TFMain::ShowProgress(std::uint8_t kind, std::int64_t value) {
  switch (kind) {
    case pkTransferBegin:
      // Integer division rounds down: a 900-byte file gives a total of 0 KB, and 2,500 bytes give
      // 2.
      FTotalKb = value / 1024;
      FPosicionKb = 0;
      // An empty range would show the busy indicator: a file under 1 KB
      // still gets a bar of one step.
      BarraProgre->setRange(0, static_cast<int>(std::clamp<std::int64_t>(FTotalKb, 1, INT_MAX)));
      BarraProgre->setValue(0);
      break;
    case pkTransferPos:
      // The position is held within the total and the bar's maximum, so a report past the
      // announced size cannot overfill it.
      FPosicionKb = std::min(value / 1024, FTotalKb);
      BarraProgre->setValue(static_cast<int>(std::min<std::int64_t>(FPosicionKb, BarraProgre->maximum())));
      break;
    case pkTransferEnd:
      FPosicionKb = FTotalKb;
      BarraProgre->setValue(BarraProgre->maximum());
      break;
    case pkStepBegin:
      // Step 1 marks row 0 partly checked and current; a number outside 1 to 6 finds no item and
      // changes nothing.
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
  // Transfer reports refresh the size label, and at a transfer's end the bar is emptied for the
  // next file.
  if (kind <= pkTransferEnd) {
    LTotal->setText(QString::number(FPosicionKb) + "kb de " + QString::number(FTotalKb) + "kb");
    if (kind == pkTransferEnd) BarraProgre->setValue(0);
  }
  // Pending events are handled on every report, which keeps the window painted and lets clicks
  // such as Cancelar through.
  QCoreApplication::processEvents();
}

}  // namespace ostrand
