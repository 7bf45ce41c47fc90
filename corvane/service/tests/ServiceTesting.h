// Test support shared by the service's integration tests and benchmark: a
// free loopback port, the service manager's notification socket and a client
// program with one client dataset.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XARClientDataSet.h"

namespace corvane::testsupport {

// A loopback port that was free a moment ago.
inline std::uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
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

}  // namespace corvane::testsupport
