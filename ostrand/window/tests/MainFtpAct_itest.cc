// The updater's window offscreen, and the program as a process.
#include "ostrand/window/MainFtpAct.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "ostrand/tests/FtpServer.h"
#include "ostrand/window/FLogin.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/Text.h"
#include "platform/ui/testing/UiTesting.h"

// The process's environment, which ProgramTest passes on whole and StartOstrand appends.
extern char** environ;

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Each test gets its own temporary folders: home for the settings and log files, root for the
// server's tree and local for the update target.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::EnsureApplication(); }

  // A remote tree with one listed file, and settings pointing at it.
  void PrepareServer() {
    // The list line names lib.dll with a date and time. The server is given prueba and secreto as
    // its login. The settings point dirActLocal at local and the remote folder at \act, on the
    // server's port.
    WriteFile(root.path() + "act/lib.dll", "library");
    WriteFile(root.path() + "act/lista.txt", "lib.dll,01/02/2008,10:30:00,,\r\n");
    server = std::make_unique<FtpServer>(root.path(), "prueba", "secreto");
    ASSERT_GT(server->port, 0);
    WriteFile(home.path() + "ostrand.ini", "[Archivos]\r\nArchivoConfiguracion=lista.txt\r\ndirActLocal=" +
                                               local.path() + "\r\ndirRemoto=\\act\r\nHost FTP=127.0.0.1\r\n"
                                               "Puerto FTP=" + std::to_string(server->port) + "\r\n");
  }

  TempDir home, root, local;
  std::unique_ptr<FtpServer> server;
};

// Everything the window shows that does not fit or is covered, page by page:
// texts wider or taller than their widget, wrapped texts taller than their
// label, widgets overlapping a sibling or reaching out of their parent, and
// steps of the check list outside its view.
QStringList NotFitting(TFMain& w) {
  QStringList out;
  const int current = w.PControl->currentIndex();
  for (int page = 0; page < w.PControl->count(); ++page) {
    w.PControl->setCurrentIndex(page);
    // Events are processed after each page switch, so the page is laid out and its geometry is
    // final before measuring.
    ui::testing::ProcessEvents();
    out << ui::testing::CutTexts(&w);
    QList<QWidget*> shown;
    for (QWidget* c : w.findChildren<QWidget*>()) {
      // Hidden widgets and Qt's own children, whose names start with qt_, are left out.
      if (!c->isVisible() || c->objectName().startsWith("qt_")) continue;
      // Only these kinds of widgets are checked; plain containers such as the pages are skipped.
      if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) && !qobject_cast<QLineEdit*>(c) &&
          !qobject_cast<QProgressBar*>(c) && !qobject_cast<QGroupBox*>(c) && !qobject_cast<QListWidget*>(c) &&
          !qobject_cast<QPlainTextEdit*>(c))
        continue;
      shown << c;
      auto* label = qobject_cast<QLabel*>(c);
      if (label && label->wordWrap() && label->heightForWidth(label->width()) > label->height())
        out << "wrapped '" + label->text() + "' is cut";
      // Geometry is in the parent's coordinates, so it must lie inside the parent's own rectangle.
      if (!c->parentWidget()->rect().contains(c->geometry()))
        out << QString("%1 '%2' reaches out of its parent").arg(c->objectName(), c->metaObject()->className());
    }
    // Comparing pointers with a < b checks each pair once and never a widget with itself. Only
    // siblings are compared, since their geometries share coordinates.
    for (QWidget* a : shown)
      for (QWidget* b : shown)
        if (a < b && a->parentWidget() == b->parentWidget() && a->geometry().intersects(b->geometry()))
          out << QString("%1 covers %2").arg(a->objectName() + ":" + a->metaObject()->className(),
                                             b->objectName() + ":" + b->metaObject()->className());
    if (w.CLBOperaciones->isVisible()) {
      QListWidget* list = w.CLBOperaciones;
      int rows = 0;
      for (int i = 0; i < list->count(); ++i) rows += list->sizeHintForRow(i);
      // Every step must show whole: the widest row and the summed row heights must fit the
      // viewport.
      if (list->sizeHintForColumn(0) > list->viewport()->width() || rows > list->viewport()->height())
        out << QString("step list %1x%2 in %3x%4")
                   .arg(list->sizeHintForColumn(0))
                   .arg(rows)
                   .arg(list->viewport()->width())
                   .arg(list->viewport()->height());
    }
  }
  // The caller's page is restored.
  w.PControl->setCurrentIndex(current);
  return out;
}

// The widest values the main page shows.
void ShowWidestValues(TFMain& w) {
  // The same sample as LTotal's minimum width, and a log line long enough to be cut.
  w.LTotal->setText("9999999kb de 9999999kb");
  w.AddLog("Recibiendo biblioteca_de_prueba_con_un_nombre_largo.dll => /home/usuario/actualizaciones/"
           "temporal/biblioteca_de_prueba_con_un_nombre_largo.dll...");
}

class FitTest : public WindowTest, public ::testing::WithParamInterface<double> {
 protected:
  // The application font is scaled by the parameter, so a 10-point font becomes 15 at 1.5. It is
  // restored afterwards so other tests keep the default.
  void SetUp() override {
    WindowTest::SetUp();
    saved = QApplication::font();
    QFont larger = saved;
    larger.setPointSizeF(saved.pointSizeF() * GetParam());
    QApplication::setFont(larger);
  }
  void TearDown() override { QApplication::setFont(saved); }
  QFont saved;
};

TEST_P(FitTest, EveryTextFitsItsPlace) {
  TFMain w(home.path(), {});
  w.show();
  ASSERT_TRUE(ui::testing::WaitExposed(&w));
  // Only the default font must give the form's exact size; a larger one may only grow the window.
  if (GetParam() == 1.0) {
    EXPECT_EQ(w.size(), QSize(386, 206));
  }
  EXPECT_GE(w.width(), 386);
  EXPECT_GE(w.height(), 206);
  // Every state text from 0 to 8 is tried with the widest values, on every page.
  for (std::uint8_t state = 0; state <= 8; ++state) {
    w.LEstado->setText(ui::ToQString(TActualizadorArchivos::StateText(state)));
    ShowWidestValues(w);
    EXPECT_EQ(NotFitting(w).join("\n").toStdString(), "") << "state " << int(state);
  }
  // rfind at position 0 tests that the tool tip starts with the long line: the label shows it cut,
  // the tip whole.
  EXPECT_EQ(w.Ldetalle->toolTip().toStdString().rfind("Recibiendo biblioteca", 0), 0u);
}

TEST_P(FitTest, LoginDialogFitsItsTexts) {
  TFormLogin dialog(nullptr);
  dialog.show();
  ASSERT_TRUE(ui::testing::WaitExposed(&dialog));
  if (GetParam() == 1.0) {
    EXPECT_EQ(dialog.size(), QSize(210, 108));
  }
  EXPECT_EQ(ui::testing::CutTexts(&dialog).join("\n").toStdString(), "");
  // What is typed has the room the font asks for.
  for (QLineEdit* edit : {dialog.LEUsuario, dialog.LEPassword}) {
    EXPECT_GE(edit->width(), edit->sizeHint().width()) << edit->objectName().toStdString();
    EXPECT_GE(edit->height(), edit->sizeHint().height()) << edit->objectName().toStdString();
    EXPECT_TRUE(dialog.rect().contains(edit->geometry())) << edit->objectName().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(DefaultAndLargerFonts, FitTest, ::testing::Values(1.0, 1.5));

TEST(CaptionTest, VersionTakesTwoPlacesForTheMajorNumber) {
  // The major number takes two places, padded with a space (3 becomes " 3"), and the minor always
  // has two digits (5 becomes "05").
  EXPECT_EQ(rtl::Cp1252ToUtf8(MainCaption(3, 76, 20)), "Actualizador de Archivos versión  3.76 (20)");
  EXPECT_EQ(rtl::Cp1252ToUtf8(MainCaption(12, 5, 0)), "Actualizador de Archivos versión 12.05 (0)");
}

TEST_F(WindowTest, PortThatIsNotANumberIsSavedAs21) {
  TFMain w(home.path(), {});
  // "abc" is no number, so Grabar saves 21. The file must also hold the host and no Password key,
  // and Grabar ends disabled.
  w.EPuertoFTP->setText("abc");
  w.EHostFTP->setText("ftp.example");
  w.BtGrabarClick();
  std::string ini = ReadFile(home.path() + "ostrand.ini");
  EXPECT_NE(ini.find("Puerto FTP=21"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Host FTP=ftp.example"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Password"), std::string::npos) << ini;
  EXPECT_FALSE(w.BtGrabar->isEnabled());
}

TEST_F(WindowTest, PasswordInTheSettingsFileIsNeverUsed) {
  // The constructor drops the stored user and password, so the dialog is shown with both empty;
  // cancelling it runs nothing and logs nothing.
  WriteFile(home.path() + "ostrand.ini", "[Archivos]\r\nUsuario FTP=guardado\r\nPassword FTP=guardada\r\n");
  TFMain w(home.path(), {});
  int asked = 0;
  std::string shownUser, shownPassword;
  w.OnLogin = [&](const std::string& caption, std::string& user, std::string& password) {
    ++asked;
    EXPECT_EQ(caption, "FTP Login");
    shownUser = user;
    shownPassword = password;
    return false;  // cancelled: no run
  };
  w.BtActualizarClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shownUser, "");
  EXPECT_EQ(shownPassword, "");
  EXPECT_EQ(w.Memo->toPlainText(), "");
}

// A refused login: the next Actualizar asks again, the user filled in.
TEST_F(WindowTest, RefusedLoginIsAskedAgain) {
  PrepareServer();
  // The wrong password comes from the command line, so the first click runs without asking and
  // fails. The second click asks, with the user kept and the password cleared, and the stub
  // answers with the right one.
  TFMain w(home.path(), {"prueba", "equivocada"});
  int asked = 0;
  std::string shownUser, shownPassword;
  w.OnLogin = [&](const std::string&, std::string& user, std::string& password) {
    ++asked;
    shownUser = user;
    shownPassword = password;
    password = "secreto";
    return true;
  };
  w.show();
  w.BtActualizarClick();
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(fs::exists(local.path() + "lib.dll"));
  w.BtActualizarClick();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(shownUser, "prueba");
  EXPECT_EQ(shownPassword, "");
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
}

TEST_F(WindowTest, TwoParametersRunWithoutTheDialogAndStayOpen) {
  PrepareServer();
  TFMain w(home.path(), {"prueba", "secreto"});
  int asked = 0;
  // The comma operator counts the call and then refuses.
  w.OnLogin = [&](const std::string&, std::string&, std::string&) { return ++asked, false; };
  w.show();
  ui::testing::ProcessEvents();
  // Two parameters alone do not make the window unattended: it runs only on the click and stays
  // open.
  EXPECT_FALSE(w.Desatendido());
  w.BtActualizarClick();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(w.Memo->toPlainText().indexOf("Fin Proceso Actualizaci"), -1);
  std::string log = ReadFile(home.path() + "ostrand.log");
  EXPECT_NE(log.find(": Fin Proceso Actualización\n"), std::string::npos) << log;
  // The password from the command line must not reach the log file.
  EXPECT_EQ(log.find("secreto"), std::string::npos);
}

TEST_F(WindowTest, ControlCharactersAreShownAndLoggedEscaped) {
  PrepareServer();
  // The first listed name holds control characters; lib.dll still comes through, and the refused
  // name is logged escaped.
  WriteFile(root.path() + "act/lista.txt", "ctl\x01name\x1b[2J.txt,01/02/2008,10:30:00,,\r\nlib.dll,01/02/2008,10:30:00,,\r\n");
  TFMain w(home.path(), {"prueba", "secreto"});
  w.show();
  w.BtActualizarClick();
  ASSERT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  const std::string shown = "Nombre no permitido en la lista de archivos: ctl\\x01name\\x1b[2J.txt,01/02/2008,10:30:00,,";
  const std::string log = ReadFile(home.path() + "ostrand.log");
  EXPECT_NE(log.find(": " + shown + "\n"), std::string::npos) << log;
  // No byte below 0x20 except the newline may reach the log file.
  EXPECT_FALSE(std::any_of(log.begin(), log.end(),
                           [](char ch) { return static_cast<unsigned char>(ch) < 0x20 && ch != '\n'; }));
  EXPECT_TRUE(w.Memo->toPlainText().split('\n').contains(QString::fromStdString(shown)));
  // The status line shows the last line whole in its tool tip.
  w.AddLog("Error 550 ctl\x01name\x1b[2J");
  EXPECT_EQ(w.Ldetalle->toolTip(), "Error 550 ctl\\x01name\\x1b[2J");
  EXPECT_TRUE(w.Memo->toPlainText().endsWith("Error 550 ctl\\x01name\\x1b[2J"));
}

TEST_F(WindowTest, ProgressBarIsEmptyAfterARunOfSmallFiles) {
  PrepareServer();
  // 900 bytes make a transfer of 0 KB, whose bar range ShowProgress keeps at one step.
  WriteFile(root.path() + "act/small.txt", std::string(900, 's'));
  WriteFile(root.path() + "act/lista.txt", "lib.dll,01/02/2008,10:30:00,,\r\nsmall.txt,01/02/2008,10:30:00,,\r\n");
  TFMain w(home.path(), {"prueba", "secreto"});
  w.show();
  w.BtActualizarClick();
  ASSERT_EQ(ReadFile(local.path() + "small.txt"), std::string(900, 's'));
  // A bar whose range is empty shows the busy indicator instead.
  EXPECT_LT(w.BarraProgre->minimum(), w.BarraProgre->maximum());
  EXPECT_EQ(w.BarraProgre->value(), w.BarraProgre->minimum());
  EXPECT_EQ(w.LTotal->text(), "");
}

TEST_F(WindowTest, ThreeParametersRunAtOnceAndStartTheCommandAfterClosing) {
  PrepareServer();
  std::string stub = home.path() + "stub.sh";
  // The stub writes each argument followed by | into args.txt beside itself, so "uno|dos tres|"
  // shows that the quoted words stayed one argument.
  WriteFile(stub, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
  fs::permissions(stub, fs::perms::owner_all);
  TFMain w(home.path(), {"prueba", "secreto", stub + " uno \"dos tres\""});
  EXPECT_TRUE(w.Desatendido());
  bool triedClose = false, closedDuringRun = true;
  // The window's state handler is kept and called first. A close is then tried once when the state
  // reaches 3, and it must be refused.
  auto show = w.Engine().OnStateChange;
  w.Engine().OnStateChange = [&](TActualizadorArchivos* s) {
    show(s);
    if (s->State() == 3 && !triedClose) {
      triedClose = true;
      closedDuringRun = w.close();
    }
  };
  w.show();
  // The unattended window closes itself after its run, within 30 seconds.
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !w.isVisible(); }, 30000));
  EXPECT_TRUE(triedClose);
  EXPECT_FALSE(closedDuringRun);
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return fs::exists(home.path() + "args.txt"); }, 10000));
  // The file may exist before the stub has written it, so its content is waited for too.
  ui::testing::WaitUntil([&] { return ReadFile(home.path() + "args.txt") == "uno|dos tres|"; }, 5000);
  EXPECT_EQ(ReadFile(home.path() + "args.txt"), "uno|dos tres|");
}

// Starts the program with the test's environment and `env` added; -1 when
// it could not be started.
pid_t StartOstrand(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::string exe = std::string(XAR_BINARY_DIR) + "/ostrand/window/ostrand";
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers, which data() gives for the kept strings; they live until
  // the call returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars(env);
  // The offscreen platform lets the window run without a display.
  vars.push_back("QT_QPA_PLATFORM=offscreen");
  for (char** e = environ; *e; ++e) vars.push_back(*e);  // the first of two equal names wins
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// The exit status of a process that ended by itself; -1 otherwise.
int ExitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Unattended: 0 when the update succeeded, 1 when it did not; the command
// to follow starts either way.
TEST_F(WindowTest, ExitStatusSaysWhetherTheUpdateSucceeded) {
  struct Case {
    const char* what;
    const char* password;
    const char* list;
    int status;
  };
  // Cases run in order on one local folder, so the second finds lib.dll already there from the
  // first; both count as success. A refused login and a missing file give 1.
  const std::vector<Case> cases = {
      {"updated", "secreto", "lib.dll,01/02/2008,10:30:00,,\r\n", 0},
      {"nothing new", "secreto", "lib.dll,01/02/2008,10:30:00,,\r\n", 0},
      {"login refused", "equivocada", "lib.dll,01/02/2008,10:30:00,,\r\n", 1},
      {"file missing on the server", "secreto", "falta.dll,01/02/2008,10:30:00,,\r\n", 1},
  };
  PrepareServer();
  const std::string stub = home.path() + "stub.sh";
  WriteFile(stub, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n");
  fs::permissions(stub, fs::perms::owner_all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(root.path() + "act/lista.txt", c.list);
    // The marker is removed first so each case proves its own command start.
    fs::remove(home.path() + "started.txt");
    pid_t pid = StartOstrand({"--home", home.path(), "prueba", c.password, stub});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(ExitStatus(pid), c.status);
    EXPECT_TRUE(ui::testing::WaitUntil([&] { return fs::exists(home.path() + "started.txt"); }, 10000));
  }
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
}

// The exit status of a process that ends by itself within `ms`; -1 when it
// did not (it is then killed) or was ended by a signal.
int ExitStatusWithin(pid_t pid, int ms) {
  int status = 0;
  // Waits without blocking until the deadline; a process still running is killed and then reaped
  // so none is left behind.
  const bool ended = ui::testing::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty password on the command line is sent as it is: a server that
// takes it lets the unattended run through without asking, and COMMAND
// starts.
TEST_F(WindowTest, EmptyPasswordOnTheCommandLineIsSentAsGiven) {
  WriteFile(root.path() + "act/lib.dll", "library");
  WriteFile(root.path() + "act/lista.txt", "lib.dll,01/02/2008,10:30:00,,\r\n");
  // This server takes anonimo with an empty password, and "" goes on the command line as the
  // password parameter.
  server = std::make_unique<FtpServer>(root.path(), "anonimo", "");
  ASSERT_GT(server->port, 0);
  WriteFile(home.path() + "ostrand.ini", "[Archivos]\r\nArchivoConfiguracion=lista.txt\r\ndirActLocal=" + local.path() +
                                             "\r\ndirRemoto=\\act\r\nHost FTP=127.0.0.1\r\nPuerto FTP=" +
                                             std::to_string(server->port) + "\r\n");
  const std::string stub = home.path() + "stub.sh";
  WriteFile(stub, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n");
  fs::permissions(stub, fs::perms::owner_all);
  pid_t pid = StartOstrand({"--home", home.path(), "anonimo", "", stub});
  ASSERT_GT(pid, 0);
  // The log is printed when the status differs.
  EXPECT_EQ(ExitStatusWithin(pid, 60000), 0) << ReadFile(home.path() + "ostrand.log");
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return fs::exists(home.path() + "started.txt"); }, 10000));
}

// Under a Spanish locale a failed copy is logged with the system's text in
// Spanish, never a bare number, and the run ends with 1.
TEST_F(WindowTest, CopyFailureIsLoggedInTheUsersLanguage) {
  // A Spanish locale for the child, so the system's error text comes in Spanish.
  const std::vector<std::string> spanish = ui::testing::SpanishEnvironment();
  ASSERT_FALSE(spanish.empty()) << "es_ES.UTF-8 could not be compiled";
  PrepareServer();
  // A folder stands where lib.dll goes.
  fs::create_directory(local.path() + "lib.dll");
  // The folder is dated some 30 years back (24 * 365 * 30 hours).
  fs::last_write_time(local.path() + "lib.dll", fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 30));
  pid_t pid = StartOstrand({"--home", home.path(), "prueba", "secreto", "true"}, spanish);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitStatusWithin(pid, 60000), 1);
  const std::string log = ReadFile(home.path() + "ostrand.log");
  // The log line carries the system's text for the error, here "Es un directorio", after the path.
  EXPECT_NE(log.find(": Error instalando " + local.path() + "lib.dll: Es un directorio\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(local.path() + "lib.dll"));
}

// SIGTERM or SIGINT during a transfer: the program ends with 1 and its
// temporary folder, the partial file in it, is gone.
TEST_F(WindowTest, SignalsRemoveTheTemporaryFolder) {
  WriteFile(root.path() + "act/stall.dll", std::string(200000, 's'));
  WriteFile(root.path() + "act/lista.txt", "stall.dll,01/02/2008,10:30:00,,\r\n");
  // A 200,000-byte file on the stall server, so the transfer can be caught while a partial file
  // exists.
  server = std::make_unique<FtpServer>(root.path(), "prueba", "secreto", "stall");
  ASSERT_GT(server->port, 0);
  WriteFile(home.path() + "ostrand.ini", "[Archivos]\r\nArchivoConfiguracion=lista.txt\r\ndirActLocal=" + local.path() +
                                             "\r\ndirRemoto=\\act\r\nHost FTP=127.0.0.1\r\nPuerto FTP=" +
                                             std::to_string(server->port) + "\r\n");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TempDir temp;
    // TMPDIR points the program's temporary files into temp, where the test searches for them.
    pid_t pid = StartOstrand({"--home", home.path(), "prueba", "secreto", "true"}, {"TMPDIR=" + temp.path()});
    ASSERT_GT(pid, 0);
    // True once a stall.dll.part with some content exists anywhere under temp, that is, once the
    // transfer is under way.
    auto partial = [&] {
      for (const auto& e : fs::recursive_directory_iterator(temp.path()))
        if (e.path().filename() == "stall.dll.part" && fs::file_size(e.path()) > 0) return true;
      return false;
    };
    const bool started = ui::testing::WaitUntil(partial, 30000);
    ::kill(pid, signal);
    // The signal goes out even when the wait failed, and the process is reaped before the ASSERT,
    // so it is never left running.
    EXPECT_EQ(ExitStatus(pid), 1);
    ASSERT_TRUE(started);
    // No entry starting with Ostrand. may remain in temp.
    for (const auto& e : fs::directory_iterator(temp.path()))
      EXPECT_NE(e.path().filename().string().rfind("Ostrand.", 0), 0u) << e.path();
  }
}

TEST(ProgramTest, PasswordLeavesTheProcessArguments) {
  TempDir home;
  std::string exe = std::string(XAR_BINARY_DIR) + "/ostrand/window/ostrand";
  std::vector<std::string> args{exe, "--home", home.path(), "prueba", "muysecreta"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // The log file is opened by the window, after the arguments were read.
  bool started = false;
  // Up to 400 waits of 25 ms, 10 seconds in all, for the log file, which the window opens after
  // main has read and wiped the arguments.
  for (int i = 0; i < 400 && !started; ++i) {
    started = fs::exists(home.path() + "ostrand.log");
    if (!started) ::usleep(25000);
  }
  // The arguments are read from /proc, NUL-separated, while the process still runs. It is then
  // killed and reaped before the asserts, so a failing test leaves none behind.
  std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  EXPECT_NE(cmdline.find("prueba"), std::string::npos);
  EXPECT_EQ(cmdline.find("muysecreta"), std::string::npos);
}

}  // namespace
}  // namespace ostrand
