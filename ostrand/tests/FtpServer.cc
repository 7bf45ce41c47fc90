#include "ostrand/tests/FtpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ostrand::test {

namespace fs = std::filesystem;

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int outFd, const std::string& cwd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

FtpServer::FtpServer(const std::string& root, const std::string& user, const std::string& password,
                     const std::string& mode) {
  char logName[] = "/tmp/ostrand-ftplog-XXXXXX";
  int logFd = ::mkstemp(logName);
  if (logFd >= 0) ::close(logFd);
  log_ = logName;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
  std::string script = std::string(XAR_SOURCE_DIR) + "/ostrand/tests/ftp_server.py";
  std::vector<std::string> argv{"/usr/bin/python3", script, root, user, password, log_};
  if (!mode.empty()) argv.push_back(mode);
  pid_ = Spawn(argv, pipeFds[1], "");
  ::close(pipeFds[1]);
  FILE* out = ::fdopen(pipeFds[0], "r");
  char line[128] = {};
  if (out && std::fgets(line, sizeof line, out) && std::sscanf(line, "port %d", &port) != 1) port = 0;
  if (out) std::fclose(out);
}

FtpServer::~FtpServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (!log_.empty()) ::unlink(log_.c_str());
}

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> out;
  std::ifstream in(log_);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

void FtpServer::ClearCommands() const { std::ofstream(log_, std::ios::trunc); }

TempDir::TempDir() {
  char name[] = "/tmp/ostrand-test-XXXXXX";
  if (::mkdtemp(name)) path_ = std::string(name) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int RunProgram(const std::vector<std::string>& argv, const std::string& cwd) {
  pid_t pid = Spawn(argv, -1, cwd);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace ostrand::test
