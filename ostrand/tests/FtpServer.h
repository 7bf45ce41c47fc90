// Starts the test FTP server (ftp_server.py under Debian's python3) as a
// child process on a loopback port the system chooses, over a root folder,
// and stops it by its process id when destroyed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrand::test {

class FtpServer {
 public:
  FtpServer(const std::string& root, const std::string& user, const std::string& password,
            const std::string& mode = "");
  ~FtpServer();
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  int port = 0;  // 0 when it did not start
  // The CWD, SIZE, RETR and data-mode commands received so far, in order.
  std::vector<std::string> Commands() const;
  void ClearCommands() const;

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// A fresh temporary folder (trailing "/"), removed with everything in it
// when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
// Runs a program with arguments (no shell) and answers its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "");

}  // namespace ostrand::test
