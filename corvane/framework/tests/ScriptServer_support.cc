/*
 * Serves one scripted loopback client. The constructor binds a listening socket on a port the
 * system picks, Run starts the script on its own thread, and Accept, Send and ReadLine act on the
 * one accepted client. ReadLine records each line under lock_, so Lines can be read from the test
 * thread.
 */
#include "corvane/framework/tests/ScriptServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace xar::test {

ScriptServer::ScriptServer(std::string Banner) : banner_(std::move(Banner)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and getsockname reads the chosen port back.
  a.sin_port = 0;
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 4);
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

ScriptServer::~ScriptServer() {
  // Joined first, so the script thread no longer touches client_ when it is closed.
  Join();
  CloseClient();
  ::close(listen_);
}

void ScriptServer::Run(std::function<void(ScriptServer&)> script) {
  thread_ = std::thread([this, script] { script(*this); });
}

void ScriptServer::Join() {
  if (thread_.joinable()) thread_.join();
}

bool ScriptServer::Accept() {
  pollfd p{listen_, POLLIN, 0};
  // Waits at most 10000 ms for a client; on a timeout nothing is accepted.
  if (::poll(&p, 1, 10000) != 1) return false;
  client_ = ::accept(listen_, nullptr, nullptr);
  int one = 1;
  ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return client_ >= 0 && Send(banner_);
}

bool ScriptServer::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer give an error return instead of SIGPIPE, and the loop
    // resends whatever a partial send left.
    ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ScriptServer::ReadLine() {
  std::string line;
  for (;;) {
    auto p = in_.find('\n');
    if (p != std::string::npos) {
      line = in_.substr(0, p + 1);
      in_.erase(0, p + 1);
      break;
    }
    pollfd pf{client_, POLLIN, 0};
    // A timeout or a close ends the loop with line still empty, and any unfinished line stays in
    // in_.
    if (::poll(&pf, 1, 10000) != 1) break;
    char buf[65536];
    ssize_t n = ::recv(client_, buf, sizeof buf, 0);
    if (n <= 0) break;
    in_.append(buf, static_cast<std::size_t>(n));
  }
  std::lock_guard<std::mutex> g(lock_);
  lines_.push_back(line);
  return line;
}

void ScriptServer::CloseClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

std::vector<std::string> ScriptServer::Lines() {
  std::lock_guard<std::mutex> g(lock_);
  return lines_;
}

}  // namespace xar::test
