#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "platform/net/tests/ConnectBurst.h"
#include "platform/rtl/SysUtils.h"

namespace xar {
namespace {

using test::Gate;
using test::LoopbackClient;
using test::Rec;

const std::string kBanner = "Bienvenido al servidor de datos comunes\r\n";

// ECHO: 200 with field 0 of the request.
class TSObjEcho : public TServerObject {
 public:
  std::string ClassName() const override { return "TSObjEcho"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjEcho>(); }
  void Execute() override { ResponseBuffer.AppendFields({RequestBuffer.GetFields(0)}); }
};

// FAIL: a failure reported by the server object itself.
class TServerObjectFail : public TServerObject {
 public:
  std::string ClassName() const override { return "TServerObjectFail"; }
  std::unique_ptr<TServerObject> NewInstance() const override {
    return std::make_unique<TServerObjectFail>();
  }
  void Execute() override {
    ResultStatus = 400;
    ResponseBuffer.AppendFields({20002, "No existe el provider prX del lado del servidor."});
  }
};

// CRASH: an exception escapes.
class TCrash : public TServerObject {
 public:
  std::string ClassName() const override { return "TCrash"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TCrash>(); }
  void Execute() override { throw rtl::EConvertError("'abc' is not a valid integer value"); }
};

// COUNT: counts its own calls; a fresh instance per request always answers 1.
class TSObjCount : public TServerObject {
 public:
  int Calls = 0;
  std::string ClassName() const override { return "TSObjCount"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjCount>(); }
  void Execute() override { ResponseBuffer.AppendFields({++Calls}); }
};

// GATE and SILENT carry the test's gate, copied from the registered instance.
class TSObjGate : public TServerObject {
 public:
  Gate* TheGate = nullptr;
  std::string ClassName() const override { return "TSObjGate"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjGate>(); }
  void CopyFromReference(const TServerObject& r) override {
    TServerObject::CopyFromReference(r);
    TheGate = static_cast<const TSObjGate&>(r).TheGate;
  }
  void Execute() override {
    TheGate->Enter();
    ResponseBuffer.AppendFields({"done"});
  }
};

class TSObjSilent : public TSObjGate {
 public:
  std::string ClassName() const override { return "TSObjSilent"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjSilent>(); }
  void Execute() override {
    ReplyWanted = false;
    std::lock_guard<std::mutex> g(TheGate->m);
    TheGate->entered = true;
    TheGate->cv.notify_all();
  }
};

// The send functions of replies held by HOLD, in the order they were held.
struct HeldReplies {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TSendReply> sends;
  // The next held reply's send; empty when none came within ten seconds.
  TSendReply Await() {
    std::unique_lock<std::mutex> g(m);
    if (!cv.wait_for(g, std::chrono::seconds(10), [&] { return !sends.empty(); })) return {};
    TSendReply s = std::move(sends.front());
    sends.erase(sends.begin());
    return s;
  }
};

// HOLD: answers "held", its reply held until the test sends it (a change
// waiting for its flush).
class TSObjHold : public TServerObject {
 public:
  HeldReplies* Held = nullptr;
  std::string ClassName() const override { return "TSObjHold"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjHold>(); }
  void CopyFromReference(const TServerObject& r) override {
    TServerObject::CopyFromReference(r);
    Held = static_cast<const TSObjHold&>(r).Held;
  }
  void Execute() override {
    HoldReply([h = Held](TSendReply send) {
      std::lock_guard<std::mutex> g(h->m);
      h->sends.push_back(std::move(send));
      h->cv.notify_all();
    });
    ResponseBuffer.AppendFields({"held"});
  }
};

// STOP: stops the server from inside a request.
class TSObjStop : public TServerObject {
 public:
  TAppServer* Server_ = nullptr;
  std::string ClassName() const override { return "TSObjStop"; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjStop>(); }
  void CopyFromReference(const TServerObject& r) override {
    TServerObject::CopyFromReference(r);
    Server_ = static_cast<const TSObjStop&>(r).Server_;
  }
  void Execute() override { Server_->Stop(); }
};

class AppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateObject.TheGate = &gate;
    silentObject.TheGate = &gate;
    holdObject.Held = &held;
    for (TServerObject* o : std::initializer_list<TServerObject*>{&echo, &fail, &crash, &gateObject, &silentObject,
                                                                  &count, &holdObject})
      broker.AddServerObject(*o);
    server.Banner = "Bienvenido al servidor de datos comunes";
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.MaxLineLength = 1000;
    server.RequestBroker = &broker;
    server.OnClientConnected = [this](TAppServer&, const TClientWSocketPtr& c) {
      std::lock_guard<std::mutex> g(m);
      clients.push_back(c);
      cv.notify_all();
    };
    server.OnClientClosed = [this](TAppServer&, const TClientWSocketPtr&) {
      std::lock_guard<std::mutex> g(m);
      ++closed;
      cv.notify_all();
    };
  }
  void TearDown() override {
    gate.Open();
    server.Stop();
  }
  // A connected client that has read the banner.
  std::unique_ptr<LoopbackClient> Connect() {
    auto c = std::make_unique<LoopbackClient>(server.LocalPort());
    EXPECT_TRUE(c->Connected());
    EXPECT_EQ(c->ReadLine(), kBanner);
    return c;
  }
  TClientWSocketPtr AwaitClient(std::size_t n) {
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(10), [&] { return clients.size() >= n; });
    return clients.size() >= n ? clients[n - 1] : nullptr;
  }
  bool AwaitClosed(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return closed >= n; });
  }
  // Waits until a reply of the server's own waits behind the running request.
  void AwaitWaitingReply() {
    TClientWSocketPtr client = AwaitClient(1);
    ASSERT_TRUE(client);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (client->WaitingBytes() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Everything posted to the service thread so far has run.
  void DrainServiceThread() {
    std::promise<void> done;
    server.ServiceThread().Post([&] { done.set_value(); });
    done.get_future().wait();
  }

  TSObjEcho echo;
  TServerObjectFail fail;
  TCrash crash;
  TSObjGate gateObject;
  TSObjSilent silentObject;
  TSObjCount count;
  TSObjStop stopObject;
  TSObjHold holdObject;
  TRequestBroker broker;
  Gate gate;
  HeldReplies held;
  std::mutex m;
  std::condition_variable cv;
  std::vector<TClientWSocketPtr> clients;
  int closed = 0;
  TAppServer server;
};

// Tests that hold in both places sockets can be read: the line server's own
// thread and the service thread.
class AppServerReading : public AppServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    AppServerTest::SetUp();
    server.ReadOnServiceThread = GetParam();
  }
};

TEST_P(AppServerReading, BannerIsTheFirstLine) {
  server.Start();
  LoopbackClient c(server.LocalPort());
  EXPECT_EQ(c.ReadLine(), kBanner);
}

TEST_P(AppServerReading, StatusCodes) {
  struct Row {
    const char* name;
    std::string request, reply;
  };
  const std::vector<Row> rows = {
      {"200", "ECHO " + Rec({"hola"}) + "\r\n", "200 " + Rec({"hola"}) + "\r\n"},
      {"200, long field", "ECHO " + Rec({std::string(300, 'l')}) + "\r\n",
       "200 " + Rec({std::string(300, 'l')}) + "\r\n"},
      {"200, code in lower case, blanks", "echo   " + Rec({"x"}) + "\r\n", "200 " + Rec({"x"}) + "\r\n"},
      {"200, LF only", "ECHO " + Rec({"lf"}) + "\n", "200 " + Rec({"lf"}) + "\r\n"},
      {"400", "FAIL " + Rec({"x"}) + "\r\n",
       "400 " + Rec({"20002", "No existe el provider prX del lado del servidor."}) + "\r\n"},
      {"401", "Nada " + Rec({"x"}) + "\r\n", "401 " + Rec({"Nada", "Unknown request"}) + "\r\n"},
      {"401, leading blank: empty code", " ECHO " + Rec({"x"}) + "\r\n",
       "401 " + Rec({"", "Unknown request"}) + "\r\n"},
      {"404", "CRASH " + Rec({"x"}) + "\r\n",
       "404 " +
           Rec({"ServerObject crashed. Function \"CRASH\". EConvertError: 'abc' is not a valid integer "
                "value"}) +
           "\r\n"},
      {"406", std::string(1500, 'A') + "\r\n", "406 " + Rec({"Input buffer at server overflowed"}) + "\r\n"},
      {"200 after 406", "ECHO " + Rec({"again"}) + "\r\n", "200 " + Rec({"again"}) + "\r\n"},
  };
  server.Start();
  auto c = Connect();
  for (const auto& r : rows) {
    ASSERT_TRUE(c->Send(r.request)) << r.name;
    EXPECT_EQ(c->ReadLine(), r.reply) << r.name;
  }
}

TEST_P(AppServerReading, EveryRequestRunsInAFreshInstance) {
  server.Start();
  auto c = Connect();
  for (int i = 0; i < 3; ++i) {
    c->Send("COUNT " + Rec({}) + "\r\n");
    EXPECT_EQ(c->ReadLine(), "200 " + Rec({"1"}) + "\r\n");
  }
  EXPECT_EQ(count.Calls, 0);
}

TEST_F(AppServerTest, NoBrokerGives501) {
  server.RequestBroker = nullptr;
  server.Start();
  auto c = Connect();
  c->Send("ECHO " + Rec({"x"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "501 " + Rec({"No request broker available"}) + "\r\n");
}

TEST_F(AppServerTest, RequestWhileOneRunsGets405AfterTheRunningOnesReply) {
  server.Start();
  auto c = Connect();
  c->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  c->Send("ECHO " + Rec({"second"}) + "\r\n");
  AwaitWaitingReply();
  gate.Open();
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"done"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "405 " + Rec({"Server object is busy"}) + "\r\n");
  c->Send("ECHO " + Rec({"third"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"third"}) + "\r\n");
}

TEST_P(AppServerReading, RepliesLeaveInTheOrderOfTheirRequests) {
  struct Row {
    const char* name;
    std::string second, reply;
  };
  const std::vector<Row> rows = {
      {"405", "ECHO " + Rec({"b"}) + "\r\n", "405 " + Rec({"Server object is busy"}) + "\r\n"},
      {"406", std::string(1500, 'A') + "\r\n", "406 " + Rec({"Input buffer at server overflowed"}) + "\r\n"},
  };
  server.Start();
  auto c = Connect();
  for (const auto& r : rows) {
    {
      std::lock_guard<std::mutex> g(gate.m);
      gate.entered = false;
      gate.open = false;
    }
    // Both lines in one write; the first is still running when the second is read.
    c->Send("GATE " + Rec({}) + "\r\n" + r.second);
    ASSERT_TRUE(gate.AwaitEntered()) << r.name;
    AwaitWaitingReply();
    gate.Open();
    EXPECT_EQ(c->ReadLine(), "200 " + Rec({"done"}) + "\r\n") << r.name;
    EXPECT_EQ(c->ReadLine(), r.reply) << r.name;
  }
  c->Send("ECHO " + Rec({"x"}) + "\r\n" + std::string(1500, 'A') + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"x"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "406 " + Rec({"Input buffer at server overflowed"}) + "\r\n");
}

TEST_P(AppServerReading, UnfinishedLinesOfAllClientsAreBounded) {
  server.MaxLineLength = 64u << 20;
  server.MaxInputBytes = 1u << 20;
  server.Start();
  auto a = Connect();
  auto b = Connect();
  b->Send(std::string(300000, 'b'));
  // a's growth passes the bound; a holds the longest line: it gets 406 and
  // loses that line, b keeps its own.
  a->Send(std::string(900000, 'a'));
  EXPECT_EQ(a->ReadLine(), "406 " + Rec({"Input buffer at server overflowed"}) + "\r\n");
  a->Send("rest\r\nECHO " + Rec({"a"}) + "\r\n");
  EXPECT_EQ(a->ReadLine(), "200 " + Rec({"a"}) + "\r\n");
  auto c = Connect();
  c->Send("ECHO " + Rec({"c"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"c"}) + "\r\n");
  b->Send("\r\n");
  EXPECT_EQ(b->ReadLine(), "401 " + Rec({std::string(300000, 'b'), "Unknown request"}) + "\r\n");
}

TEST_P(AppServerReading, StopFromARequestDoesNotDeadlock) {
  stopObject.Server_ = &server;
  broker.AddServerObject(stopObject);
  server.Start();
  auto c = Connect();
  auto d = Connect();
  c->Send("STOP " + Rec({}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "");
  EXPECT_EQ(d->ReadLine(), "");
  ASSERT_TRUE(AwaitClosed(2));
  EXPECT_FALSE(server.Listening());
  // It starts again from here and serves.
  server.Start();
  auto e = Connect();
  e->Send("ECHO " + Rec({"again"}) + "\r\n");
  EXPECT_EQ(e->ReadLine(), "200 " + Rec({"again"}) + "\r\n");
}

TEST_P(AppServerReading, OtherClientsAreServedWhileOneIsBusy) {
  server.Start();
  auto a = Connect();
  auto b = Connect();
  a->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  b->Send("ECHO " + Rec({"b"}) + "\r\n");
  gate.Open();
  EXPECT_EQ(a->ReadLine(), "200 " + Rec({"done"}) + "\r\n");
  EXPECT_EQ(b->ReadLine(), "200 " + Rec({"b"}) + "\r\n");
}

// A peer that goes on sending while its reply is held is answered "busy" in
// turn; those replies count like queued output: the peer is not read once
// they reach the read-pause bound, and every line is answered, in order,
// once the held reply goes.
TEST_P(AppServerReading, PeerPipeliningWhileItsReplyIsHeldIsPausedAtTheBound) {
  constexpr std::size_t kBound = 4u << 20;  // the line server's read pause
  const std::string busy = "405 " + Rec({"Server object is busy"}) + "\r\n";
  const std::string unknown = "401 " + Rec({"x", "Unknown request"}) + "\r\n";
  // Enough to pass the bound with the replies of one read to spare.
  const std::size_t lines = (kBound + (2u << 20)) / busy.size();
  const std::size_t shortest = std::min(busy.size(), unknown.size());
  server.Start();
  LoopbackClient c(server.LocalPort(), 64 << 10);
  ASSERT_EQ(c.ReadLine(), kBanner);
  TClientWSocketPtr client = AwaitClient(1);
  ASSERT_TRUE(client);
  c.Send("HOLD " + Rec({}) + "\r\n");
  TSendReply send = held.Await();
  ASSERT_TRUE(send);

  std::string all;
  for (std::size_t i = 0; i < lines; ++i) all += "x\r\n";
  std::atomic<bool> written{false};
  std::thread writer([&] { written.store(c.SendAll(all)); });
  // Until the peer is paused, or every line was answered busy.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!client->Connection()->ReadPaused() && client->WaitingBytes() < lines * busy.size() &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(client->Connection()->ReadPaused());
  EXPECT_GE(client->WaitingBytes(), kBound - (64u << 10));
  EXPECT_LT(client->WaitingBytes(), kBound + (1u << 20));

  send(true);
  EXPECT_EQ(c.ReadLine(), "200 " + Rec({"held"}) + "\r\n");
  // The rest: busy or, once the peer is free again, unknown; read in pieces
  // no longer than what the lines still owed must hold beyond the part
  // already read.
  std::size_t owed = lines;
  std::string bad;
  std::string tail;
  while (owed > 0) {
    std::string got = c.Read(std::clamp<std::size_t>(owed * shortest - std::min(tail.size(), owed * shortest), 1, 64 << 10));
    if (got.empty()) break;
    tail += got;
    std::size_t start = 0;
    for (std::size_t p; owed > 0 && (p = tail.find('\n', start)) != std::string::npos; start = p + 1) {
      std::string_view l(tail.data() + start, p + 1 - start);
      if (l != busy && l != unknown && bad.empty()) bad = l;
      --owed;
    }
    tail.erase(0, start);
  }
  EXPECT_EQ(owed, 0u);
  EXPECT_EQ(bad, "");
  writer.join();
  EXPECT_TRUE(written.load());
}

TEST_F(AppServerTest, RequestWithoutReplyLeavesTheConnectionFree) {
  server.Start();
  auto c = Connect();
  c->Send("SILENT " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  DrainServiceThread();
  c->Send("ECHO " + Rec({"next"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"next"}) + "\r\n");
}

TEST_P(AppServerReading, ClientDatagramLinesGetNoReply) {
  server.Start();
  auto c = Connect();
  // The second line is too short to be a datagram: a request with an unknown code.
  c->Send(
      "^abc \x7F"
      "data\r\n^x\r\n");
  EXPECT_EQ(c->ReadLine(), "401 " + Rec({"^x", "Unknown request"}) + "\r\n");
  c->Send("ECHO " + Rec({"after"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"after"}) + "\r\n");
}

TEST_P(AppServerReading, DatagramsArriveBetweenReplies) {
  server.Start();
  auto c = Connect();
  TClientWSocketPtr client = AwaitClient(1);
  ASSERT_TRUE(client);
  c->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  server.SendDatagramToClient(*client, "tmRefresh_0110_f_0220_cd_0110_prX", "");
  server.SendDatagramToClient(*client, "ERRORSERVICIO", std::string("a\r\nb\x12\x14\x7F\0z", 9));
  EXPECT_EQ(c->ReadLine(), "^tmRefresh_0110_f_0220_cd_0110_prX \x7F\r\n");
  EXPECT_EQ(c->ReadLine(), std::string("^ERRORSERVICIO \x7F"
                                       "a\x7F"
                                       "C\x7F"
                                       "Lb\x12\x14\x7F\x7F\x7FNz\r\n"));
  gate.Open();
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"done"}) + "\r\n");
}

TEST_F(AppServerTest, BadDatagramTypesAreRefused) {
  server.Start();
  auto c = Connect();
  TClientWSocketPtr client = AwaitClient(1);
  ASSERT_TRUE(client);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "SendDatagramToClient: DGramType is empty"},
      {"a.b", "SendDatagramToClient: DGramType contains an invalid character"},
      {"a b", "SendDatagramToClient: DGramType contains an invalid character"},
  };
  for (const auto& [type, text] : rows) {
    try {
      server.SendDatagramToClient(*client, type, "x");
      ADD_FAILURE() << type;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
}

TEST_P(AppServerReading, PeerLeavingMidRequestIsCleanedUp) {
  server.Start();
  auto c = Connect();
  TClientWSocketPtr client = AwaitClient(1);
  c->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  c->Close();
  gate.Open();
  ASSERT_TRUE(AwaitClosed(1));
  EXPECT_TRUE(client->Closed());
  EXPECT_EQ(server.ClientCount(), 0u);
  EXPECT_THROW(server.SendDatagramToClient(*client, "X", ""), rtl::ESocketError);
  // The server goes on serving.
  auto d = Connect();
  d->Send("ECHO " + Rec({"still"}) + "\r\n");
  EXPECT_EQ(d->ReadLine(), "200 " + Rec({"still"}) + "\r\n");
}

// Read on the service thread, no socket is read while a request runs: a
// line sent meanwhile is read after the request and served, not refused.
TEST_F(AppServerTest, ReadOnTheServiceThreadServesALineSentDuringARequestAfterIt) {
  server.ReadOnServiceThread = true;
  server.Start();
  auto c = Connect();
  c->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  c->Send("ECHO " + Rec({"second"}) + "\r\n");
  gate.Open();
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"done"}) + "\r\n");
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"second"}) + "\r\n");
}

// While a long request holds the service thread (which then also accepts),
// a crowd of clients connecting at once waits in the system's queue,
// connected, and each gets the banner and its answer afterwards.
TEST_F(AppServerTest, BurstOfClientsDuringALongRequestIsQueuedAndServed) {
  constexpr int kClients = 200;
  server.ReadOnServiceThread = true;
  server.Start();
  auto c = Connect();
  c->Send("GATE " + Rec({}) + "\r\n");
  ASSERT_TRUE(gate.AwaitEntered());
  std::vector<int> fds = net::test::ConnectBurst(server.LocalPort(), kClients, std::chrono::seconds(30));
  gate.Open();
  EXPECT_EQ(c->ReadLine(), "200 " + Rec({"done"}) + "\r\n");
  EXPECT_EQ(fds.size(), static_cast<std::size_t>(kClients));
  for (int fd : fds) EXPECT_EQ(net::test::ReadLineFrom(fd), kBanner);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const std::string request = "ECHO " + Rec({std::to_string(i)}) + "\r\n";
    ASSERT_EQ(::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  }
  for (std::size_t i = 0; i < fds.size(); ++i)
    EXPECT_EQ(net::test::ReadLineFrom(fds[i]), "200 " + Rec({std::to_string(i)}) + "\r\n");
  for (int fd : fds) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Threads, AppServerReading, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "ReadOnServiceThread" : "ReadOnItsOwnThread";
                         });

TEST_F(AppServerTest, PortInUseRaisesAndStaysStopped) {
  server.Start();
  TAppServer second;
  second.Addr = "127.0.0.1";
  second.Port = std::to_string(server.LocalPort());
  EXPECT_THROW(second.Start(), rtl::ESocketError);
  EXPECT_FALSE(second.Listening());
}

}  // namespace
}  // namespace xar
