/*
 * Forks a child whose stdout goes into a pipe and execs the test server on port 0 over the given
 * folder. The port is the number after the last colon of the server's first output line. The
 * destructor sends SIGTERM, waits for the child and closes the pipe.
 */
#include "corvane/framework/tests/TestServerProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xar::test {

ServerProcess::ServerProcess(const std::string& folder) {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const std::string exe = std::string(XAR_BINARY_DIR) + "/corvane/framework/xar-test-server";
    execl(exe.c_str(), exe.c_str(), "--port", "0", "--data", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  out_ = fdopen(fds[0], "r");
  char line[256] = {};
  if (out_ && fgets(line, sizeof line, out_)) {
    std::string s = line;
    auto colon = s.rfind(':');
    if (colon != std::string::npos) port = static_cast<std::uint16_t>(std::stoi(s.substr(colon + 1)));
  }
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_) fclose(out_);
}

}  // namespace xar::test
