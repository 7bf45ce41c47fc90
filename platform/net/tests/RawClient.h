// A test client of the line server.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace net::test {

// A blocking TCP client on loopback without Nagle delay; reads give up after
// 10 s. SocketBuffer, when given, fixes the socket's send and receive buffers
// (the system's growing of them is then off); From, when given, is the
// loopback address the client connects from (127.0.0.2, for one).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port, int SocketBuffer = 0, const char* From = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (SocketBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &SocketBuffer, sizeof SocketBuffer);
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &SocketBuffer, sizeof SocketBuffer);
    }
    if (From) {
      sockaddr_in me{};
      me.sin_family = AF_INET;
      ::inet_pton(AF_INET, From, &me.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) Close();
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Close();
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool Connected() const { return fd_ >= 0; }
  void Send(const std::string& s) { ASSERT_TRUE(SendAll(s)); }
  // Sends every byte; false when the socket failed.
  bool SendAll(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next line with its CR LF; empty when the peer closed or nothing came
  // within ten seconds.
  std::string ReadLine() {
    for (;;) {
      auto p = in_.find('\n');
      if (p != std::string::npos) {
        std::string l = in_.substr(0, p + 1);
        in_.erase(0, p + 1);
        return l;
      }
      char b[65536];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) return "";
      in_.append(b, n);
    }
  }
  // The next n bytes; fewer when the peer closed or nothing came within ten
  // seconds.
  std::string Read(std::size_t n) {
    std::string out = in_.substr(0, std::min(n, in_.size()));
    in_.erase(0, out.size());
    while (out.size() < n) {
      char b[65536];
      ssize_t got = ::recv(fd_, b, std::min(sizeof b, n - out.size()), 0);
      if (got <= 0) break;
      out.append(b, static_cast<std::size_t>(got));
    }
    return out;
  }
  // Sends FIN; reads go on.
  void HalfClose() { ::shutdown(fd_, SHUT_WR); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::string in_;
};

}  // namespace net::test
