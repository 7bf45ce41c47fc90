// The updater's window offscreen, and the program as a process.
#include "ostrand/window/MainFtpAct.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <filesystem>

#include "ostrand/tests/FtpServer.h"
#include "platform/rtl/Cp1252.h"
#include "platform/ui/testing/UiTesting.h"

extern char** environ;

namespace ostrand {
namespace {

namespace fs = std::filesystem;
using test::FtpServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::testing::EnsureApplication(); }

  // A remote tree with one listed file, and settings pointing at it.
  void PrepareServer() {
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

TEST(CaptionTest, VersionTakesTwoPlacesForTheMajorNumber) {
  EXPECT_EQ(rtl::Cp1252ToUtf8(MainCaption(3, 76, 20)), "Actualizador de Archivos versión  3.76 (20)");
  EXPECT_EQ(rtl::Cp1252ToUtf8(MainCaption(12, 5, 0)), "Actualizador de Archivos versión 12.05 (0)");
}

TEST_F(WindowTest, PortThatIsNotANumberIsSavedAs21) {
  TFMain w(home.path(), {});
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

TEST_F(WindowTest, TwoParametersRunWithoutTheDialogAndStayOpen) {
  PrepareServer();
  TFMain w(home.path(), {"prueba", "secreto"});
  int asked = 0;
  w.OnLogin = [&](const std::string&, std::string&, std::string&) { return ++asked, false; };
  w.show();
  ui::testing::ProcessEvents();
  EXPECT_FALSE(w.Desatendido());
  w.BtActualizarClick();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  EXPECT_TRUE(w.isVisible());
  EXPECT_NE(w.Memo->toPlainText().indexOf("Fin Proceso Actualizaci"), -1);
  std::string log = ReadFile(home.path() + "ostrand.log");
  EXPECT_NE(log.find(": Fin Proceso Actualización\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secreto"), std::string::npos);
}

TEST_F(WindowTest, ProgressBarIsEmptyAfterARunOfSmallFiles) {
  PrepareServer();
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
  WriteFile(stub, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
  fs::permissions(stub, fs::perms::owner_all);
  TFMain w(home.path(), {"prueba", "secreto", stub + " uno \"dos tres\""});
  EXPECT_TRUE(w.Desatendido());
  bool triedClose = false, closedDuringRun = true;
  auto show = w.Engine().OnStateChange;
  w.Engine().OnStateChange = [&](TActualizadorArchivos* s) {
    show(s);
    if (s->State() == 3 && !triedClose) {
      triedClose = true;
      closedDuringRun = w.close();
    }
  };
  w.show();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !w.isVisible(); }, 30000));
  EXPECT_TRUE(triedClose);
  EXPECT_FALSE(closedDuringRun);
  EXPECT_EQ(ReadFile(local.path() + "lib.dll"), "library");
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return fs::exists(home.path() + "args.txt"); }, 10000));
  ui::testing::WaitUntil([&] { return ReadFile(home.path() + "args.txt") == "uno|dos tres|"; }, 5000);
  EXPECT_EQ(ReadFile(home.path() + "args.txt"), "uno|dos tres|");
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
  for (int i = 0; i < 400 && !started; ++i) {
    started = fs::exists(home.path() + "ostrand.log");
    if (!started) ::usleep(25000);
  }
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
