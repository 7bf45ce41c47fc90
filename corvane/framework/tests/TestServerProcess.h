// Starts xar-test-server as a child process on a port the system chooses, over
// the CSV files of a folder, and stops it (SIGTERM) when destroyed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace xar::test {

class ServerProcess {
 public:
  explicit ServerProcess(const std::string& folder);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port read from the server's first output line; 0 when it did not start.
  std::uint16_t port = 0;

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace xar::test
