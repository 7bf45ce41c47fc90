// The system calls a round trip costs the server's I/O thread: waits and
// changes of the epoll registrations are counted by wrapping the C library's
// functions in this executable.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/net/LineServer.h"
#include "platform/net/tests/RawClient.h"

namespace {
std::atomic<std::thread::id> counted{};
std::atomic<long> epollWaits{0}, epollCtls{0};

bool Counted() { return std::this_thread::get_id() == counted.load(); }
}  // namespace

extern "C" int epoll_wait(int epfd, epoll_event* events, int maxevents, int timeout) {
  using Fn = int (*)(int, epoll_event*, int, int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "epoll_wait"));
  if (Counted()) epollWaits.fetch_add(1);
  return real(epfd, events, maxevents, timeout);
}

extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
  using Fn = int (*)(int, int, int, epoll_event*);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "epoll_ctl"));
  if (Counted()) epollCtls.fetch_add(1);
  return real(epfd, op, fd, event);
}

namespace net {
namespace {

// One request at a time on one connection, as a client that waits for each
// reply: a round trip wakes the loop once (one wait, on the loop's own set)
// and leaves the socket's registration as it was.
TEST(LineServerWaits, OneWaitAndNoRegistrationChangePerRoundTrip) {
  TLineServer server;
  server.OnClientConnected = [](const TConnectionPtr&) { counted.store(std::this_thread::get_id()); };
  server.OnLine = [](const TConnectionPtr& c, std::string_view line) {
    std::string reply(line);
    reply += "\n";
    c->Send(reply);
  };
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  server.Start(s);
  test::RawClient client(server.LocalPort());
  ASSERT_TRUE(client.Connected());
  auto roundTrip = [&client](int i) {
    const std::string line = "pedido " + std::to_string(i) + "\n";
    client.Send(line);
    ASSERT_EQ(client.ReadLine(), line);
  };
  for (int i = 0; i < 10; ++i) roundTrip(i);
  const long waits = epollWaits.load(), ctls = epollCtls.load();
  constexpr int kTrips = 1000;
  for (int i = 0; i < kTrips; ++i) roundTrip(i);
  // Slack for a wake-up of the loop's own (a timer, say).
  EXPECT_LE(epollWaits.load() - waits, kTrips + 10);
  EXPECT_LE(epollCtls.load() - ctls, 10);
  client.Close();
  server.Stop();
  counted.store({});
}

}  // namespace
}  // namespace net
