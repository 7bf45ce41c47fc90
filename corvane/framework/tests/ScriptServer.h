// A scripted peer for client tests: listens on a loopback port the system
// chooses, greets one client with a banner and lets a test script read its
// lines and send bytes on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xar::test {

class ScriptServer {
 public:
  explicit ScriptServer(std::string Banner);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t Port() const { return port_; }
  void Run(std::function<void(ScriptServer&)> script);
  void Join();

  // Accepts the next client and greets it.
  bool Accept();
  bool Send(const std::string& bytes);
  // The next line with its CR LF, recorded; "" when the client closed or was silent.
  std::string ReadLine();
  void CloseClient();
  std::vector<std::string> Lines();

 private:
  std::string banner_;
  int listen_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  std::string in_;
  std::thread thread_;
  std::mutex lock_;  // guards lines_
  std::vector<std::string> lines_;
};

}  // namespace xar::test
