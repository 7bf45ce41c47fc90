#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LineServer.h"
#include "platform/net/tests/ConnectBurst.h"
#include "platform/net/tests/RawClient.h"
#include "platform/rtl/SysUtils.h"

namespace net {
namespace {

using test::RawClient;

// Events the server reported, in order, awaited without sleeping.
class Events {
 public:
  void Add(std::string e) {
    std::lock_guard<std::mutex> g(m_);
    q_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::string Next() {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::seconds(10), [&] { return !q_.empty(); })) return "<none>";
    std::string e = q_.front();
    q_.pop_front();
    return e;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> q_;
};

class LineServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.OnClientConnected = [this](const TConnectionPtr& c) {
      {
        std::lock_guard<std::mutex> g(m);
        last = c;
      }
      events.Add("connected");
    };
    server.OnLine = [this](const TConnectionPtr& c, std::string_view l) {
      // Long lines are reported by their size only.
      std::string text = l.size() > 1000 ? "long:" + std::to_string(l.size()) : std::string(l);
      events.Add("line:" + text);
      if (echo) c->Send(text + "\r\n");
    };
    server.OnLineOverflow = [this](const TConnectionPtr& c) {
      events.Add("overflow");
      c->Send("406\r\n");
    };
    server.OnClientClosed = [this](const TConnectionPtr&) { events.Add("closed"); };
  }
  void TearDown() override { server.Stop(); }
  void Start(std::size_t maxLine = 1000, std::size_t maxOut = 1 << 20, std::size_t maxIn = 256u << 20) {
    TLineServerSettings s;
    s.Addr = "127.0.0.1";
    s.MaxLineLength = maxLine;
    s.MaxOutputBytes = maxOut;
    s.MaxInputBytes = maxIn;
    server.Start(s);
  }
  // Waits until the server holds at least n bytes of receive buffers.
  bool AwaitInputBytes(std::size_t n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.InputBytes() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  TConnectionPtr Last() {
    std::lock_guard<std::mutex> g(m);
    return last;
  }

  TLineServer server;
  Events events;
  bool echo = true;
  std::mutex m;
  TConnectionPtr last;
};

TEST_F(LineServerTest, LinesInAndOut) {
  Start();
  RawClient c(server.LocalPort());
  ASSERT_TRUE(c.Connected());
  EXPECT_EQ(events.Next(), "connected");
  EXPECT_EQ(Last()->PeerAddr(), "127.0.0.1");
  EXPECT_NE(Last()->PeerPort(), "");
  c.Send("one\r\ntwo\n");
  EXPECT_EQ(c.ReadLine(), "one\r\n");
  EXPECT_EQ(c.ReadLine(), "two\r\n");
  EXPECT_EQ(events.Next(), "line:one");
  EXPECT_EQ(events.Next(), "line:two");
  EXPECT_EQ(server.ClientCount(), 1u);
}

// The lines of one read all reach OnLine before OnLinesRead runs for it; what
// that callback sends goes out in turn.
TEST_F(LineServerTest, LinesOfOneReadComeBeforeItsEnd) {
  server.OnLinesRead = [this](const TConnectionPtr& c) {
    events.Add("read");
    c->Send("end\r\n");
  };
  Start();
  RawClient c(server.LocalPort());
  ASSERT_EQ(events.Next(), "connected");
  c.Send("one\r\ntwo\r\n");
  EXPECT_EQ(events.Next(), "line:one");
  EXPECT_EQ(events.Next(), "line:two");
  EXPECT_EQ(events.Next(), "read");
  EXPECT_EQ(c.ReadLine(), "one\r\n");
  EXPECT_EQ(c.ReadLine(), "two\r\n");
  EXPECT_EQ(c.ReadLine(), "end\r\n");
  c.Send("three\r\n");
  EXPECT_EQ(events.Next(), "line:three");
  EXPECT_EQ(events.Next(), "read");
  EXPECT_EQ(c.ReadLine(), "three\r\n");
  EXPECT_EQ(c.ReadLine(), "end\r\n");
}

// Lines around the size of a single read, sent together in one write and
// then byte by byte at a boundary, arrive whole and in order.
TEST_F(LineServerTest, LinesOfEverySizeAroundOneReadArriveWhole) {
  Start(1 << 20);
  echo = false;
  RawClient c(server.LocalPort());
  ASSERT_EQ(events.Next(), "connected");
  const std::size_t sizes[] = {1, 1001, 4092, 4093, 4094, 4095, 4096, 4097, 8190, 65535, 65536, 200000, 3};
  std::string all;
  std::vector<std::string> want;
  for (std::size_t n : sizes) {
    std::string line(n, static_cast<char>('a' + want.size() % 26));
    all += line + "\r\n";
    want.push_back(n > 1000 ? "line:long:" + std::to_string(n) : "line:" + line);
  }
  c.Send(all);
  for (const std::string& w : want) EXPECT_EQ(events.Next(), w);
  // The first read ends inside the CR LF of a line.
  std::string tail = std::string(4095, 'z') + "\r\nend\r\n";
  c.Send(tail.substr(0, 4096));
  c.Send(tail.substr(4096));
  EXPECT_EQ(events.Next(), "line:long:4095");
  EXPECT_EQ(events.Next(), "line:end");
}

// A burst far larger than what one wake-up reads (many short lines, the
// buffer going back to its initial size after each read) is read to its end
// although no further bytes arrive to signal the rest.
TEST_F(LineServerTest, BurstLargerThanOneWakeUpIsReadToTheEnd) {
  Start();
  echo = false;
  std::atomic<int> lines{0};
  std::promise<void> last;
  const int kLines = 40000;  // 4 MB
  server.OnLine = [&](const TConnectionPtr&, std::string_view l) {
    if (++lines == kLines) last.set_value();
    if (l.size() != 98) events.Add("bad line");
  };
  RawClient c(server.LocalPort());
  ASSERT_EQ(events.Next(), "connected");
  const std::string line = std::string(98, 'q') + "\r\n";
  std::string all;
  for (int i = 0; i < kLines; ++i) all += line;
  std::thread writer([&] { c.Send(all); });
  auto got = last.get_future();
  EXPECT_EQ(got.wait_for(std::chrono::seconds(20)), std::future_status::ready) << lines.load() << " lines read";
  writer.join();
  EXPECT_EQ(lines.load(), kLines);
}

// Many clients with one request outstanding each, answered as they come:
// every one gets all its replies, in order, while the others keep the server
// busy.
TEST_F(LineServerTest, ManyClientsInterleavedAreAllAnswered) {
  Start();
  const int kClients = 24, kRounds = 300;
  std::vector<std::unique_ptr<RawClient>> cs;
  for (int i = 0; i < kClients; ++i) {
    cs.push_back(std::make_unique<RawClient>(server.LocalPort()));
    ASSERT_TRUE(cs.back()->Connected());
    ASSERT_EQ(events.Next(), "connected");
  }
  std::vector<std::thread> ts;
  std::atomic<int> wrong{0};
  for (int i = 0; i < kClients; ++i)
    ts.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string req = std::to_string(i) + ":" + std::to_string(r);
        cs[i]->Send(req + "\r\n");
        if (cs[i]->ReadLine() != req + "\r\n") {
          ++wrong;
          return;
        }
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(server.ClientCount(), static_cast<std::size_t>(kClients));
}

TEST_F(LineServerTest, OverlongLineIsRefusedAndConnectionStaysUsable) {
  Start(100);
  RawClient c(server.LocalPort());
  c.Send(std::string(5000, 'x') + "\r\nafter\r\n");
  EXPECT_EQ(c.ReadLine(), "406\r\n");
  EXPECT_EQ(c.ReadLine(), "after\r\n");
}

TEST_F(LineServerTest, PeerCloseIsReportedOnce) {
  Start();
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  c.Close();
  EXPECT_EQ(events.Next(), "closed");
  TConnectionPtr conn = Last();
  EXPECT_TRUE(conn->Closed());
  EXPECT_FALSE(conn->Send("late\r\n"));
  EXPECT_EQ(server.ClientCount(), 0u);
}

// A client that sends its last line and half-closes while the I/O thread is
// busy elsewhere: the line and the end arrive in one wake-up, and both are
// seen (the line answered, the connection closed).
TEST_F(LineServerTest, LastLineAndEndInOneWakeUpAreBothSeen) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.OnLine = [this, released](const TConnectionPtr& c, std::string_view l) {
    events.Add("line:" + std::string(l));
    if (l == "hold") released.wait();
    c->Send(std::string(l) + "\r\n");
  };
  Start();
  RawClient busy(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  RawClient last(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  busy.Send("hold\n");
  EXPECT_EQ(events.Next(), "line:hold");
  // On loopback both are in the server's socket when these return.
  last.Send("last\n");
  last.HalfClose();
  release.set_value();
  EXPECT_EQ(busy.ReadLine(), "hold\r\n");
  EXPECT_EQ(events.Next(), "line:last");
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(last.ReadLine(), "last\r\n");
  EXPECT_EQ(last.ReadLine(), "");
}

// The end comes after the last line was read, in a wake-up of its own: while
// the line is being handled, or once its answer was read.
TEST_F(LineServerTest, EndAfterTheLastLineIsSeen) {
  for (const bool duringLine : {true, false}) {
    SCOPED_TRACE(duringLine ? "during the line" : "after the answer");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    server.OnLine = [this, released, duringLine](const TConnectionPtr& c, std::string_view l) {
      events.Add("line:" + std::string(l));
      if (duringLine) released.wait();
      c->Send(std::string(l) + "\r\n");
    };
    Start();
    RawClient c(server.LocalPort());
    EXPECT_EQ(events.Next(), "connected");
    c.Send("first\n");
    EXPECT_EQ(events.Next(), "line:first");
    if (duringLine) {
      c.HalfClose();
      release.set_value();
      EXPECT_EQ(c.ReadLine(), "first\r\n");
    } else {
      EXPECT_EQ(c.ReadLine(), "first\r\n");
      c.HalfClose();
    }
    EXPECT_EQ(events.Next(), "closed");
    EXPECT_EQ(c.ReadLine(), "");
    server.Stop();
  }
}

TEST_F(LineServerTest, WritesFromOtherThreadsArriveWhole) {
  Start();
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  TConnectionPtr conn = Last();
  const int kThreads = 4, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      std::string body(3000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) conn->Send(body + "\r\n");
    });
  // Read while they write: together they send more than the output bound.
  std::vector<std::string> got;
  for (int i = 0; i < kThreads * kLines; ++i) {
    std::string l = c.ReadLine();
    if (l.empty()) break;
    got.push_back(std::move(l));
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kThreads * kLines));
  int count[kThreads] = {};
  for (const std::string& l : got) {
    ASSERT_GE(l.size(), 3002u);
    int t = l[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(l, std::string(3000 + t, l[0]) + "\r\n");
    ++count[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kLines);
}

TEST_F(LineServerTest, PeerThatStopsReadingIsClosedWhenItsQueueOverflows) {
  Start(1000, 256 * 1024);
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  TConnectionPtr conn = Last();
  std::string chunk(64 * 1024, 'z');
  int sent = 0;
  while (conn->Send(chunk)) ++sent;  // the kernel buffers fill, then the queue
  EXPECT_GT(sent, 0);
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_TRUE(conn->Closed());
  EXPECT_LE(conn->QueuedBytes(), 256u * 1024);
}

// A peer that pipelines requests without reading the replies is not read
// while its queue is at the bound: the queue stays within the bound and the
// replies of one read, another client is served meanwhile, and once the peer
// reads, every reply arrives in order.
TEST_F(LineServerTest, PeerThatSendsWithoutReadingIsNotReadPastTheBound) {
  constexpr std::size_t kBound = 1u << 20;
  // 16 MB of requests: more than the kernel's buffers of the replies' way
  // (the peer's are fixed small) plus the bound.
  constexpr int kLines = 160000;
  auto request = [](int i) {
    std::string l = std::to_string(i);
    return l + std::string(98 - l.size(), '.') + "\r\n";
  };
  std::atomic<std::uint64_t> peerId{0};
  std::atomic<int> peerLines{0};
  std::atomic<std::size_t> peak{0};
  std::promise<void> full;
  bool fullSet = false;  // I/O thread only
  server.OnClientConnected = [&](const TConnectionPtr& c) {
    std::uint64_t none = 0;
    peerId.compare_exchange_strong(none, c->Id());
  };
  server.OnLine = [&](const TConnectionPtr& c, std::string_view l) {
    const bool fromPeer = c->Id() == peerId.load();
    // Counted before the reply goes out: the peer may read it at once.
    if (fromPeer) peerLines.fetch_add(1);
    c->Send(std::string(l) + "\r\n");
    if (fromPeer) peak.store(std::max(peak.load(), c->QueuedBytes()));
  };
  server.OnLinesRead = [&](const TConnectionPtr& c) {
    if (c->Id() == peerId.load() && !fullSet && c->QueuedBytes() >= kBound) {
      fullSet = true;
      full.set_value();
    }
  };
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  s.MaxOutputBytes = 256u << 20;
  s.PauseReadBytes = kBound;
  server.Start(s);

  RawClient peer(server.LocalPort(), 64 << 10);
  ASSERT_TRUE(peer.Connected());
  std::string all;
  for (int i = 0; i < kLines; ++i) all += request(i);
  std::atomic<bool> written{false};
  std::thread writer([&] { written.store(peer.SendAll(all)); });
  ASSERT_EQ(full.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // The loop goes on serving others; the peer's requests wait in the kernel.
  RawClient other(server.LocalPort());
  for (const char* l : {"uno\r\n", "dos\r\n"}) {
    other.Send(l);
    EXPECT_EQ(other.ReadLine(), l);
  }
  EXPECT_LT(peerLines.load(), kLines);

  const std::string replies = peer.Read(all.size());
  EXPECT_EQ(replies.size(), all.size());
  EXPECT_TRUE(replies == all) << "the replies differ from the requests";
  writer.join();
  EXPECT_TRUE(written.load());
  EXPECT_EQ(peerLines.load(), kLines);
  EXPECT_LT(peak.load(), kBound + (256u << 10));
  EXPECT_GE(peak.load(), kBound);
  // The handlers use this test's locals: none may run once they are gone.
  server.Stop();
}

TEST_F(LineServerTest, OneLineLargerThanTheBoundStillGoesOut) {
  Start(1000, 64 * 1024);
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  std::string big(4 << 20, 'b');
  EXPECT_TRUE(Last()->Send(big + "\r\n"));
  EXPECT_EQ(c.ReadLine(), big + "\r\n");
  EXPECT_FALSE(Last()->Closed());
}

// A greeting larger than the socket takes at once, sent from the connect
// callback, waits for room like any other output.
TEST_F(LineServerTest, GreetingLargerThanTheSocketSentOnConnectGoesOutWhole) {
  const std::string big(8 << 20, 'g');
  server.OnClientConnected = [&](const TConnectionPtr& c) {
    c->Send(big + "\r\n");
    events.Add("connected");
  };
  Start(1000, 16 << 20);
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  EXPECT_EQ(c.ReadLine(), big + "\r\n");
  c.Send("after\r\n");
  EXPECT_EQ(c.ReadLine(), "after\r\n");
}

TEST_F(LineServerTest, PortInUseRaisesSocketError) {
  Start();
  TLineServer second;
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  s.Port = server.LocalPort();
  EXPECT_THROW(second.Start(s), rtl::ESocketError);
  EXPECT_FALSE(second.Listening());
}

TEST_F(LineServerTest, StopClosesClients) {
  Start();
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  server.Stop();
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(c.ReadLine(), "");
  EXPECT_FALSE(server.Listening());
}

TEST_F(LineServerTest, LongestUnfinishedLineIsDroppedWhenAllInputPassesTheBound) {
  Start(64u << 20, 1 << 20, 1u << 20);
  RawClient a(server.LocalPort()), b(server.LocalPort()), c(server.LocalPort());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(events.Next(), "connected");
  const std::size_t idle = 3 * 65536;
  a.Send(std::string(600000, 'a'));
  ASSERT_TRUE(AwaitInputBytes(idle - 65536 + 600000));
  b.Send(std::string(300000, 'b'));
  ASSERT_TRUE(AwaitInputBytes(idle - 2 * 65536 + 900000));
  // c's growth passes 1 MiB: a, the longest, loses its line; b and c go on.
  c.Send(std::string(400000, 'c') + "\r\n");
  EXPECT_EQ(c.ReadLine(), "long:400000\r\n");
  a.Send("rest of a\r\nafter\r\n");
  EXPECT_EQ(a.ReadLine(), "406\r\n");
  EXPECT_EQ(a.ReadLine(), "after\r\n");
  b.Send("\r\n");
  EXPECT_EQ(b.ReadLine(), "long:300000\r\n");
  EXPECT_LE(server.PeakInputBytes(), 1u << 20);
}

TEST_F(LineServerTest, ManyUnfinishedLinesStayWithinTheBoundAndOthersAreServed) {
  const std::size_t bound = 8u << 20;
  Start(64u << 20, 1 << 20, bound);
  echo = true;
  constexpr int kClients = 40;
  const std::string line(1 << 20, 'u');
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.LocalPort()));
    ASSERT_TRUE(clients.back()->Connected());
  }
  std::vector<std::thread> senders;
  for (int i = 0; i < kClients; ++i) senders.emplace_back([&, i] { clients[i]->Send(line); });
  // A client with a normal line is answered meanwhile.
  RawClient normal(server.LocalPort());
  normal.Send("ping\r\n");
  EXPECT_EQ(normal.ReadLine(), "ping\r\n");
  for (auto& t : senders) t.join();
  // Each line then ends: either it was kept whole or it was dropped with 406.
  int dropped = 0, kept = 0;
  for (int i = 0; i < kClients; ++i) {
    clients[i]->Send("\r\nend" + std::to_string(i) + "\r\n");
    std::string first = clients[i]->ReadLine();
    if (first == "406\r\n") {
      ++dropped;
    } else {
      EXPECT_EQ(first, "long:1048576\r\n") << i;
      ++kept;
    }
    EXPECT_EQ(clients[i]->ReadLine(), "end" + std::to_string(i) + "\r\n") << i;
  }
  EXPECT_LE(server.PeakInputBytes(), bound);
  EXPECT_GE(dropped, kClients - static_cast<int>(bound / line.size()));
  EXPECT_GT(kept, 0);
}

TEST_F(LineServerTest, StopFromOwnCallbackClosesAtOnce) {
  Start();
  bool stopped = false;
  server.OnLine = [&](const TConnectionPtr& c, std::string_view l) {
    events.Add("line:" + std::string(l));
    if (l != "stop") return;
    server.Stop();
    stopped = !server.Listening() && c->Closed() && server.ClientCount() == 0;
    events.Add(stopped ? "stopped" : "still running");
  };
  RawClient c(server.LocalPort()), d(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  EXPECT_EQ(events.Next(), "connected");
  c.Send("stop\r\nnot read\r\n");
  EXPECT_EQ(events.Next(), "line:stop");
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(events.Next(), "stopped");
  EXPECT_EQ(c.ReadLine(), "");
  EXPECT_EQ(d.ReadLine(), "");
  // Started again from this thread, it serves again.
  server.OnLine = [](const TConnectionPtr& c, std::string_view l) { c->Send(std::string(l) + "\r\n"); };
  Start();
  RawClient e(server.LocalPort());
  e.Send("again\r\n");
  EXPECT_EQ(e.ReadLine(), "again\r\n");
}

// On a loop it was given the server reads and calls back on that loop; a
// Stop leaves the loop running, and the server can go from the loop itself.
TEST(LineServerOnGivenLoop, RunsOnTheLoopAndLeavesItRunning) {
  TEventLoopThread loop("test-loop");
  loop.Start();
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  auto server = std::make_unique<TLineServer>(&loop);
  Events events;
  server->OnLine = [&](const TConnectionPtr& c, std::string_view l) {
    events.Add(loop.InLoopThread() ? "on the loop" : "elsewhere");
    c->Send(std::string(l) + "\r\n");
  };
  server->OnClientClosed = [&](const TConnectionPtr&) { events.Add("closed"); };
  server->Start(s);
  {
    RawClient c(server->LocalPort());
    c.Send("uno\r\n");
    EXPECT_EQ(c.ReadLine(), "uno\r\n");
    EXPECT_EQ(events.Next(), "on the loop");
    // Stopped from this thread: the client is closed, the loop goes on.
    server->Stop();
    EXPECT_EQ(events.Next(), "closed");
    EXPECT_EQ(c.ReadLine(), "");
  }
  EXPECT_TRUE(loop.Running());
  std::promise<void> ran;
  loop.Post([&] { ran.set_value(); });
  ran.get_future().wait();
  // Started again, stopped and destroyed from a task on the loop, with a
  // client whose line is still unread and one that sent half a line.
  server->Start(s);
  RawClient d(server->LocalPort()), e(server->LocalPort());
  d.Send("dos\r\n");
  EXPECT_EQ(d.ReadLine(), "dos\r\n");
  EXPECT_EQ(events.Next(), "on the loop");
  e.Send("medio");
  std::promise<bool> gone;
  loop.Post([&] {
    server->Stop();
    const bool stopped = !server->Listening() && server->ClientCount() == 0;
    server.reset();
    gone.set_value(stopped);
  });
  EXPECT_TRUE(gone.get_future().get());
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(events.Next(), "closed");
  EXPECT_EQ(d.ReadLine(), "");
  EXPECT_EQ(e.ReadLine(), "");
  // What the closing left on the loop runs without the server.
  std::promise<void> after;
  loop.Post([&] { after.set_value(); });
  after.get_future().wait();
  EXPECT_TRUE(loop.Running());
}

// Started from another thread, then stopped and destroyed by work already
// queued on the loop: the accepting that the start posted finds it gone.
TEST(LineServerOnGivenLoop, StoppedAndDestroyedBeforeItsAcceptingBegins) {
  TEventLoopThread loop("test-loop");
  loop.Start();
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  auto server = std::make_unique<TLineServer>(&loop);
  std::promise<void> started;
  std::promise<bool> gone;
  loop.Post([&] {
    started.get_future().wait();
    server->Stop();
    const bool stopped = !server->Listening();
    server.reset();
    gone.set_value(stopped);
  });
  server->Start(s);
  started.set_value();
  EXPECT_TRUE(gone.get_future().get());
  std::promise<void> after;
  loop.Post([&] { after.set_value(); });
  after.get_future().wait();
}

// Clients that connect together while the loop is busy wait in the system's
// queue, connected, and are all served once the loop is free again.
TEST(LineServerOnGivenLoop, BurstOfClientsIsQueuedWhileTheLoopIsBusy) {
  constexpr int kClients = 200;
  TEventLoopThread loop("test-loop");
  loop.Start();
  TLineServer server(&loop);
  server.OnLine = [](const TConnectionPtr& c, std::string_view l) { c->Send(std::string(l) + "\r\n"); };
  TLineServerSettings s;
  s.Addr = "127.0.0.1";
  server.Start(s);
  std::promise<void> busy, release;
  loop.Post([&] {
    busy.set_value();
    release.get_future().wait();
  });
  busy.get_future().wait();
  // Nothing is accepted meanwhile: a short queue would leave connects pending.
  std::vector<int> fds = test::ConnectBurst(server.LocalPort(), kClients, std::chrono::seconds(30));
  release.set_value();
  EXPECT_EQ(fds.size(), static_cast<std::size_t>(kClients));
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string line = "cliente " + std::to_string(i) + "\r\n";
    ASSERT_EQ(::send(fds[i], line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  }
  for (std::size_t i = 0; i < fds.size(); ++i) EXPECT_EQ(test::ReadLineFrom(fds[i]), "cliente " + std::to_string(i) + "\r\n");
  for (int fd : fds) ::close(fd);
  server.Stop();
}

TEST(EventLoopThread, StopFromItsOwnThreadFailsClearly) {
  TEventLoopThread loop("test-loop");
  loop.Start();
  std::promise<std::string> result;
  loop.Post([&] {
    try {
      loop.Stop();
      result.set_value("returned");
    } catch (const std::logic_error& e) {
      result.set_value(e.what());
    }
  });
  EXPECT_EQ(result.get_future().get(), "TEventLoopThread test-loop: Stop called from its own thread");
  loop.Stop();
  EXPECT_FALSE(loop.Running());
}

}  // namespace
}  // namespace net
