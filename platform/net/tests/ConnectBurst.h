// Many loopback clients connecting at once, for the listen-queue tests: every
// connect is started before any is waited for, as a crowd of programs
// starting together would do.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace net::test {

// Starts Count connects to Port and waits up to Wait for all of them. Returns
// the established connections, blocking again, their reads giving up after
// ten seconds; connects still pending at the end or refused are closed and
// left out.
inline std::vector<int> ConnectBurst(std::uint16_t port, int count, std::chrono::milliseconds wait) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<pollfd> pending;
  std::vector<int> done;
  for (int i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      done.push_back(fd);
    } else if (errno == EINPROGRESS) {
      pending.push_back(pollfd{fd, POLLOUT, 0});
    } else {
      ::close(fd);
    }
  }
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!pending.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(pending.data(), pending.size(), static_cast<int>(left.count())) < 0) break;
    std::vector<pollfd> still;
    for (const pollfd& p : pending) {
      if (p.revents == 0) {
        still.push_back(p);
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) done.push_back(p.fd);
      else ::close(p.fd);
    }
    pending.swap(still);
  }
  for (const pollfd& p : pending) ::close(p.fd);
  for (int fd : done) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  return done;
}

// The next line on Fd with its LF (bytes after it are not read: one line per
// call on a connection whose peer answers one line at a time); empty when the
// peer closed or nothing came.
inline std::string ReadLineFrom(int fd) {
  std::string line;
  char c = 0;
  while (::recv(fd, &c, 1, 0) == 1) {
    line.push_back(c);
    if (c == '\n') break;
  }
  return line.empty() || line.back() != '\n' ? std::string() : line;
}

}  // namespace net::test
