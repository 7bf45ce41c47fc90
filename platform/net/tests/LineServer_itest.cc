#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/LineServer.h"
#include "platform/rtl/SysUtils.h"

namespace net {
namespace {

// A blocking TCP client on loopback; reads fail the test after 10 s.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { Close(); }
  bool Connected() const { return connected_; }
  void Send(const std::string& s) {
    ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size());
  }
  // The next line with its CR LF; empty when the peer closed.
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
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string in_;
};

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
      events.Add("line:" + std::string(l));
      if (echo) c->Send(std::string(l) + "\r\n");
    };
    server.OnLineOverflow = [this](const TConnectionPtr& c) {
      events.Add("overflow");
      c->Send("406\r\n");
    };
    server.OnClientClosed = [this](const TConnectionPtr&) { events.Add("closed"); };
  }
  void TearDown() override { server.Stop(); }
  void Start(std::size_t maxLine = 1000, std::size_t maxOut = 1 << 20) {
    TLineServerSettings s;
    s.Addr = "127.0.0.1";
    s.MaxLineLength = maxLine;
    s.MaxOutputBytes = maxOut;
    server.Start(s);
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

TEST_F(LineServerTest, OneLineLargerThanTheBoundStillGoesOut) {
  Start(1000, 64 * 1024);
  RawClient c(server.LocalPort());
  EXPECT_EQ(events.Next(), "connected");
  std::string big(4 << 20, 'b');
  EXPECT_TRUE(Last()->Send(big + "\r\n"));
  EXPECT_EQ(c.ReadLine(), big + "\r\n");
  EXPECT_FALSE(Last()->Closed());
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

}  // namespace
}  // namespace net
