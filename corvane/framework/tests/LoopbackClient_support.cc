#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "corvane/framework/tests/LoopbackClient.h"

namespace xar::test {

LoopbackClient::LoopbackClient(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
    fd_ = fd;
  else
    ::close(fd);
}

LoopbackClient::~LoopbackClient() {
  Close();
}

bool LoopbackClient::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string LoopbackClient::ReadLine() {
  for (;;) {
    auto p = in_.find('\n');
    if (p != std::string::npos) {
      std::string line = in_.substr(0, p + 1);
      in_.erase(0, p + 1);
      return line;
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    in_.append(buf, static_cast<std::size_t>(n));
  }
}

void LoopbackClient::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Rec(std::initializer_list<std::string> fields) {
  std::string r = "\x7F\x12\x14";
  for (const auto& f : fields) r += f + "\x12";
  return r + "\x14\x14";
}

}  // namespace xar::test
