// A line server that runs out of descriptors: it must not spin on the failing
// accept, and it must accept again once descriptors come free. The server
// runs in a child process whose descriptor limit is lowered.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LineServer.h"

namespace net {
namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

std::int64_t CpuNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool ReadAll(int fd, void* p, std::size_t n) {
  auto* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = ::read(fd, c, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    c += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const void* p, std::size_t n) {
  return ::write(fd, p, n) == static_cast<ssize_t>(n);
}

// The child: an echo server limited to a few more descriptors than it holds
// once listening. Commands from the parent: 'm' measures the CPU time of the
// next two seconds (nanoseconds back), 'r' answers the number of accept
// failures reported so far, 'q' answers it and ends.
[[noreturn]] void RunChild(int commands, int answers) {
  std::atomic<int> reported{0};
  {
    TLineServer server;
    server.OnLine = [](const TConnectionPtr& c, std::string_view l) { c->Send(std::string(l) + "\r\n"); };
    server.OnAcceptError = [&](const std::string&) { reported.fetch_add(1); };
    TLineServerSettings s;
    s.Addr = "127.0.0.1";
    s.ListenBacklog = 64;
    server.Start(s);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 6);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    std::uint16_t port = server.LocalPort();
    WriteAll(answers, &port, sizeof port);
    char cmd = 0;
    while (ReadAll(commands, &cmd, 1) && cmd != 'q') {
      if (cmd == 'r') {
        int n = reported.load();
        WriteAll(answers, &n, sizeof n);
      }
      if (cmd != 'm') continue;
      std::int64_t start = CpuNs();
      std::this_thread::sleep_for(std::chrono::seconds(2));  // the measuring window itself
      std::int64_t used = CpuNs() - start;
      WriteAll(answers, &used, sizeof used);
    }
    server.Stop();
  }
  int n = reported.load();
  WriteAll(answers, &n, sizeof n);
  ::_exit(0);
}

int ConnectNonBlocking(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Echo round trip on a fresh blocking connection; "" when it fails or takes
// more than ten seconds to connect or to answer.
std::string Echo(std::uint16_t port, const std::string& text) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string line = text + "\r\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    char b[256];
    while (got.find('\n') == std::string::npos) {
      ssize_t n = ::recv(fd, b, sizeof b, 0);
      if (n <= 0) break;
      got.append(b, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// Echo round trips on fresh connections until one answers or Seconds pass.
// Once the clients close, the server still drains a backlog of them a few
// descriptors at a time; a connection made meanwhile may find the queue full
// and wait unaccepted while the kernel retries its handshake at doubling
// intervals, far longer than one round trip's timeout on a busy machine.
std::string EchoWithin(std::uint16_t port, const std::string& text, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::string got;
  while ((got = Echo(port, text)).empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a refused attempt retries at this pace
  return got;
}

TEST(LineServerAccept, BacksOffWithoutDescriptorsAndAcceptsAgainWhenTheyComeFree) {
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(toChild[1]);
    ::close(fromChild[0]);
    RunChild(toChild[0], fromChild[1]);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  std::uint16_t port = 0;
  ASSERT_TRUE(ReadAll(fromChild[0], &port, sizeof port));

  // 1,000 attempts: a few are accepted, the rest wait in the backlog or in SYN-SENT.
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) fds.push_back(ConnectNonBlocking(port));
  char cmd = 'm';
  ASSERT_TRUE(WriteAll(toChild[1], &cmd, 1));
  std::int64_t cpu = 0;
  ASSERT_TRUE(ReadAll(fromChild[0], &cpu, sizeof cpu));
  EXPECT_LT(cpu, 100'000'000) << "CPU ns over 2 s while accept fails";  // 5% of one core
  // No descriptor came free during the window: one run of failures, one report.
  cmd = 'r';
  ASSERT_TRUE(WriteAll(toChild[1], &cmd, 1));
  int reported = 0;
  ASSERT_TRUE(ReadAll(fromChild[0], &reported, sizeof reported));
  EXPECT_EQ(reported, 1) << "reported once per run of failures";

  // Closing the clients frees the server's descriptors: it accepts again.
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(EchoWithin(port, "back", 120), "back\r\n");

  cmd = 'q';
  ASSERT_TRUE(WriteAll(toChild[1], &cmd, 1));
  // Freed descriptors end the run; the backlog of closed clients may start
  // a few more while it drains, each reported once.
  ASSERT_TRUE(ReadAll(fromChild[0], &reported, sizeof reported));
  EXPECT_GE(reported, 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(toChild[1]);
  ::close(fromChild[0]);
}

}  // namespace
}  // namespace net
