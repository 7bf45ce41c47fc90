// Test support shared by the service's integration tests and benchmark: a
// free loopback port, the service manager's notification socket, a client
// program with one client dataset, and stub outside programs that report
// their arguments.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XARClientDataSet.h"

namespace corvane::testsupport {

// A loopback port that was free a moment ago, for a service that reads its
// port from its configuration (StartOnFreshPorts covers the moment between).
// Taken below the kernel's range of ephemeral ports, which the tests' own
// client connections draw from, so that none of them takes it before the
// service binds it.
inline std::uint16_t FreePort() {
  constexpr unsigned kFirst = 20000, kCount = 12000;
  static std::atomic<unsigned> next{static_cast<unsigned>(::getpid()) * 7919u +
                                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto port = static_cast<std::uint16_t>(kFirst + next.fetch_add(7919u) % kCount);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

// Starts a service on ports picked by FreePort and answers whether it serves.
// Another test may bind its port before the service does; the service then
// ends, logging that its bind failed (a console port taken is only noted on
// the console). Start answers whether the service serves; Log answers the
// service's log (what a start adds to it is read); when a start that did not
// serve logged the failed bind, Move puts the service on fresh ports for the
// next Start, at most a few times.
template <typename StartFn, typename LogFn, typename MoveFn>
bool StartOnFreshPorts(StartFn Start, LogFn Log, MoveFn Move) {
  constexpr int kStarts = 5;
  for (int n = 1;; ++n) {
    const std::string before = Log();
    if (Start()) return true;
    std::string added = Log();
    if (added.compare(0, before.size(), before) == 0) added.erase(0, before.size());
    if (n == kStarts || added.find("bind: Address already in use") == std::string::npos) return false;
    Move();
  }
}

// Puts the appServer of the configuration file Config on fresh ports,
// answered in Port and ControlPort.
inline void MoveToFreshPorts(const std::string& Config, std::uint16_t& Port, std::uint16_t& ControlPort) {
  std::string text;
  {
    std::ifstream in(Config, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  using TAttribute = std::pair<std::string, std::uint16_t*>;
  for (auto [name, port] : {TAttribute{" port=\"", &Port}, TAttribute{" controlPort=\"", &ControlPort}}) {
    const auto from = text.find(name, text.find("<appServer")), to = text.find('"', from + name.size());
    if (from == std::string::npos || to == std::string::npos)
      throw std::runtime_error(Config + ": no appServer" + name);
    *port = FreePort();
    text.replace(from + name.size(), to - from - name.size(), std::to_string(*port));
  }
  std::ofstream(Config, std::ios::binary | std::ios::trunc) << text;
}

// A datagram socket standing for the service manager's.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path, int timeoutSeconds = 120) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{timeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  // The next datagram; empty after the timeout without one.
  std::string Next() {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  std::string Env() const { return "NOTIFY_SOCKET=" + path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// A client program: its connection and a client dataset on one provider.
struct ClientSide {
  ClientSide(std::uint16_t port, const std::string& provider, xar::TTipoAutoRefresh mode = xar::taNunca,
             const std::string& owner = "dmCliente") {
    replyServer.ServerSide = false;
    client.Server = "127.0.0.1";
    client.Port = std::to_string(port);
    client.TimeOut = 20;
    client.AppServer = &replyServer;
    dm.SetName(owner);
    cd = new xar::TXARClientDataSet(&dm);
    cd->SetName("cd" + provider.substr(2));
    cd->ProviderName = provider;
    cd->SetAutoRefresh(mode);
    cd->SetXARConnection(&client);
  }
  ~ClientSide() { cd->SetXARConnection(nullptr); }
  bool RunUntil(const std::function<bool()>& Done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Done() && std::chrono::steady_clock::now() < end)
      client.Context().run_one_for(std::chrono::milliseconds(100));
    return Done();
  }
  xar::TXARAppServer replyServer{nullptr};
  xar::TXARAppSrvClient client;
  rtl::TComponent dm{nullptr};
  xar::TXARClientDataSet* cd = nullptr;
};

// A stub outside program at Path: a script that writes its arguments, one
// a line, then its session id ("sid=N") into the pipe Path + ".pipe".
// Answers the pipe's read end (the caller closes it).
inline int StubProgram(const std::string& Path) {
  const std::string pipe = Path + ".pipe";
  if (::mkfifo(pipe.c_str(), 0600) != 0) return -1;
  const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  std::ofstream(Path, std::ios::binary)
      << "#!/bin/sh\n{ for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done; set -- $(cat /proc/$$/stat); "
         "echo \"sid=$6\"; } > '" + pipe + "'\n";
  std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
  return fd;
}

// What a stub wrote into its pipe, in lines; empty when nothing came within
// 30 seconds.
inline std::vector<std::string> ReadPipe(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 && !text.empty()) break;  // the writer closed
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

}  // namespace corvane::testsupport
