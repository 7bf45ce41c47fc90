// The corvane program as a child process over SQLite in a temporary home,
// for the service's process tests: a home made by --init with free ports,
// the program served and stopped, its console, and the database.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ConsoleClient.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/db/Odbc.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

using testsupport::FreePort;
using testsupport::NotifySocket;

const std::string kCorvane = XAR_BINARY_DIR "/corvane/service/corvane";

std::string ReadFile(const std::string& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& f, const std::string& text) { std::ofstream(f, std::ios::binary) << text; }

void Replace(std::string& s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  ASSERT_NE(p, std::string::npos) << from;
  s.replace(p, from.size(), to);
}

// Runs the program with Args; Env is added to the environment. Standard
// error goes to ErrFile when given. A FileSizeLimit above 0 caps the size of
// every file the program writes (a write past it fails with EFBIG).
pid_t Spawn(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const std::string& errFile = "", rlim_t fileSizeLimit = 0) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (fileSizeLimit > 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{fileSizeLimit, fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (!errFile.empty()) {
      int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunTool(const std::vector<std::string>& args, const std::string& errFile = "") {
  return Wait(Spawn(kCorvane, args, {}, errFile));
}

class CorvaneProcess : public testing::Test {
 protected:
  CorvaneProcess() : home_(dir_.File("run")), notify_(dir_.File("notify.sock")) {}
  ~CorvaneProcess() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait(pid_);
    }
  }

  // `make run`'s first command line, then free ports in place of the
  // defaults, the debug lines on, and the save interval.
  // Keys: the key file the home is made with, none when empty.
  void Init(const std::string& saveInterval, const std::string& applyThreaded = "",
            const std::string& Keys = "") {
    if (Keys.empty())
      ASSERT_EQ(RunTool({"--init", home_}), 0);
    else
      ASSERT_EQ(RunTool({"--keys", Keys, "--init", home_}), 0);
    std::string cfg = ReadFile(home_ + "/corvane.xml");
    ASSERT_NE(cfg.find("port=\"2106\""), std::string::npos) << cfg;
    ASSERT_NE(cfg.find("controlPort=\"12106\""), std::string::npos) << cfg;
    ASSERT_TRUE(std::filesystem::exists(home_ + "/corvane.db"));
    port_ = FreePort();
    controlPort_ = FreePort();
    Replace(cfg, "port=\"2106\"", "port=\"" + std::to_string(port_) + "\"");
    Replace(cfg, "controlPort=\"12106\"", "controlPort=\"" + std::to_string(controlPort_) + "\"");
    Replace(cfg, "<saveInterval>2</saveInterval>", "<saveInterval>" + saveInterval + "</saveInterval>");
    Replace(cfg, "<logMemoria>", "<logDebug>si</logDebug><logMemoria>");
    if (!applyThreaded.empty()) {
      const auto p = cfg.find("ApplyThreaded=\"");
      ASSERT_NE(p, std::string::npos) << cfg;
      cfg.replace(p + 15, cfg.find('"', p + 15) - (p + 15), applyThreaded);
    }
    WriteFile(home_ + "/corvane.xml", cfg);
  }
  db::TConnection& Db() {
    if (!db_.Connected()) db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + home_ + "/corvane.db"));
    return db_;
  }
  // `make run`'s second command line (the script itself when ByScript);
  // answers once READY=1 came (past the STOPPING=1 of a run stopped before).
  // A port taken meanwhile by another test moves the home to fresh ports.
  bool Serve(bool ByScript = false) {
    return testsupport::StartOnFreshPorts(
        [&] { return ServeOnce(ByScript); }, [&] { return ReadFile(home_ + "/corvane.log"); },
        [&] {
          Exited();
          testsupport::MoveToFreshPorts(home_ + "/corvane.xml", port_, controlPort_);
        });
  }
  bool ServeOnce(bool ByScript) {
    if (ByScript)
      pid_ = Spawn("/bin/bash", {XAR_SOURCE_DIR "/scripts/run.sh"},
                   {notify_.Env(), "CORVANE_BIN=" + kCorvane, "CORVANE_HOME=" + home_}, dir_.File("stderr.txt"));
    else
      pid_ = Spawn(kCorvane, {"--home", home_, "--instance", "0"}, WithNotify(ServeEnv), dir_.File("stderr.txt"),
                   fileSizeLimit_);
    std::string m = notify_.Next();
    if (std::exchange(stopped_, false) && m == "STOPPING=1") m = notify_.Next();
    return m == "READY=1";
  }
  std::vector<std::string> WithNotify(std::vector<std::string> env) const {
    env.push_back(notify_.Env());
    return env;
  }
  int Terminate() {
    stopped_ = true;
    ::kill(pid_, SIGTERM);
    const int code = Wait(pid_);
    pid_ = -1;
    return code;
  }
  // Waits for the program to end by itself; answers its exit status.
  int Exited() {
    const int code = Wait(pid_);
    pid_ = -1;
    return code;
  }
  // A logged-in console.
  std::unique_ptr<xar::test::LoopbackClient> Console() { return testsupport::LoggedInConsole(controlPort_); }
  static bool AwaitLine(xar::test::LoopbackClient& c, const std::string& part) {
    for (std::string l; !(l = c.ReadLine()).empty();)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  // Added to the environment of the next Serve (not by script).
  std::vector<std::string> ServeEnv;
  os::test::TTempFolder dir_;
  std::string home_;
  NotifySocket notify_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  pid_t pid_ = -1;
  rlim_t fileSizeLimit_ = 0;  // for Serve
  bool stopped_ = false;      // a STOPPING=1 may be waiting
  db::TConnection db_;
};

}  // namespace
}  // namespace corvane
