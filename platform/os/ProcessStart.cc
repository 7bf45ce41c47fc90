#include "platform/os/ProcessStart.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <thread>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/SysUtils.h"

extern char** environ;

namespace os {

namespace {

[[noreturn]] void Fail(const std::string& what, int err) {
  throw rtl::EOSError(what + ": " + std::strerror(err), static_cast<unsigned>(err));
}

// posix_spawn attributes and file actions, released on every way out.
struct TSpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  TSpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

namespace {

// The vector in UTF-8 with its pointer array (the strings stay owned here).
struct TArgv {
  std::vector<std::string> Args;
  std::vector<char*> Ptrs;
  explicit TArgv(const std::vector<std::string>& Argv) {
    if (Argv.empty() || Argv[0].empty()) throw rtl::EArgumentException("No program to start");
    for (const std::string& a : Argv) Args.push_back(rtl::Cp1252ToUtf8(a));
    for (std::string& a : Args) Ptrs.push_back(a.data());
    Ptrs.push_back(nullptr);
  }
};

void DefaultSignals(posix_spawnattr_t& attr, short flags) {
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

}  // namespace

std::string RunProcessOutput(const std::vector<std::string>& Argv, int& ExitStatus, std::size_t MaxBytes) {
  TArgv a(Argv);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) Fail("pipe", errno);
  TSpawnSetup s;
  DefaultSignals(s.attr, 0);
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, fds[1], 1);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, a.Args[0].c_str(), &s.actions, &s.attr, a.Ptrs.data(), environ);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    Fail("No se pudo ejecutar \"" + Argv[0] + "\"", rc);
  }
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t room = MaxBytes > out.size() ? MaxBytes - out.size() : 0;
    out.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
  ::close(fds[0]);
  ExitStatus = WaitForProcess(pid);
  return out;
}

pid_t StartProcess(const std::vector<std::string>& Argv, const TStartOptions& Options) {
  TArgv a(Argv);
  TSpawnSetup s;
  DefaultSignals(s.attr, POSIX_SPAWN_SETSID);
  const std::string dir = rtl::Cp1252ToUtf8(Options.WorkingDirectory);
  if (!dir.empty()) {
    int rc = posix_spawn_file_actions_addchdir_np(&s.actions, dir.c_str());
    if (rc != 0) Fail("No se pudo preparar la carpeta \"" + Options.WorkingDirectory + "\"", rc);
  }
  pid_t pid = 0;
  int rc = posix_spawn(&pid, a.Args[0].c_str(), &s.actions, &s.attr, a.Ptrs.data(), environ);
  if (rc != 0) Fail("No se pudo ejecutar \"" + Argv[0] + "\"", rc);
  if (Options.Reap) {
    std::thread([pid] {
      int st;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return pid;
}

int WaitForProcess(pid_t pid) {
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) Fail("waitpid " + std::to_string(pid), errno);
  }
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace os
