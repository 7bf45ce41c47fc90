#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "platform/rtl/SysUtils.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;
using test::Gate;
using test::LoopbackClient;
using test::Rec;

const std::string kClient = "dmCache.cdAgentes";
const std::string kProvider = "prAgentes";
const std::string k15 = "^tmRefresh_0110_dmCache_0220_cdAgentes_0110_prAgentes \x7F\r\n";
// One insert with key cod = 5 and field 0 = "x", as a refresh payload (counted
// by hand), in a datagram line: its one NUL byte goes out as ESC "N".
const std::string k17 = std::string("^tmRefreshRecords_0110_dmCache_0220_cdAgentes_0110_prAgentes \x7F") +
                        "\xFE\x06\x0ERefreshRecords\x06\x03"
                        "cod" +
                        std::string("\x02\x01\x02\x01\x02\x01\x02\x05\x02\x01\x02") + "\x7FN\x06\x01x\r\n";

Variant OneInsert() {
  return VarArrayOf({"RefreshRecords", "cod",
                     VarArrayOf({VarArrayOf({1, VarArrayOf({5}), VarArrayOf({VarArrayOf({0, "x"})})})})});
}

// The size of BIG's one field: more than the system's buffers on the way take.
constexpr std::size_t kBigReply = 8u << 20;

// Test server objects. REG [client id, provider, mode] registers the caller,
// APPLY [client id, provider, "data"|"", from execute, no reply] refreshes the
// provider as that client, COMP puts the caller on the compression list,
// PING answers [ "pong" ], BIG a field of kBigReply bytes, HOLD registers
// like REG, then waits at the gate.
class TSObjTest : public TServerObject {
 public:
  explicit TSObjTest(std::string name = "", Gate* gate = nullptr) : name_(std::move(name)), gate_(gate) {}
  std::string ClassName() const override { return "TSObj" + name_; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjTest>(name_); }
  void CopyFromReference(const TServerObject& r) override {
    TServerObject::CopyFromReference(r);
    gate_ = static_cast<const TSObjTest&>(r).gate_;
  }
  void Execute() override {
    auto& s = static_cast<TXARAppServer&>(*Server);
    const std::string id = RequestBuffer.GetFields(0);
    if (name_ == "REG" || name_ == "HOLD") {
      s.RegisterConnection(id, RequestBuffer.GetFields(1), RequestBuffer.GetFields(3) == "1",
                           static_cast<TTipoAutoRefresh>(rtl::StrToInt(RequestBuffer.GetFields(2))), "",
                           false, "", Client, "");
      if (name_ == "HOLD") gate_->Enter();
    } else if (name_ == "APPLY") {
      s.RefreshProvider(RequestBuffer.GetFields(1), id, Client->PeerAddr(), Client->PeerPort(),
                        RequestBuffer.GetFields(2) == "data" ? OneInsert() : Variant(),
                        RequestBuffer.GetFields(3) == "1");
      ReplyWanted = RequestBuffer.GetFields(4) != "1";
    } else if (name_ == "COMP") {
      s.AddCompressionClient(Client.get());
    }
    ResponseBuffer.AppendFields({name_ == "PING" ? "pong" : name_ == "BIG" ? std::string(kBigReply, 'b') : id});
  }

 private:
  std::string name_;
  Gate* gate_;
};

std::string Req(const std::string& code, std::initializer_list<std::string> fields) {
  return code + " " + Rec(fields) + "\r\n";
}
const std::string kPong = "200 " + Rec({"pong"}) + "\r\n";

class XARAppServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (auto* o : {&reg, &apply, &comp, &ping, &big, &hold}) broker.AddServerObject(*o);
    server.Banner = "Bienvenido al servidor de datos comunes";
    server.Addr = "127.0.0.1";
    server.Port = "0";
    server.RequestBroker = &broker;
    server.SetLogger(&logger);
    logger.SetSink([this](const std::string& text, int severity) {
      std::lock_guard<std::mutex> g(m);
      logged.push_back(text);
      severities.push_back(severity);
    });
    server.OnClientCut = [this](TXARAppServer&, const std::string& text) {
      std::lock_guard<std::mutex> g(m);
      cuts.push_back(text);
    };
    server.OnClientClosed = [this](TAppServer&, const TClientWSocketPtr&) {
      std::lock_guard<std::mutex> g(m);
      ++closed;
      cv.notify_all();
    };
    server.Start();
    server.SetRefreshActive(GetParam());
  }
  void TearDown() override {
    gate.Open();
    server.Stop();
    server.SetRefreshActive(false);
  }
  std::unique_ptr<LoopbackClient> Connect() {
    auto c = std::make_unique<LoopbackClient>(server.LocalPort());
    EXPECT_EQ(c->ReadLine(), "Bienvenido al servidor de datos comunes\r\n");
    return c;
  }
  // Registers the client's dataset on prAgentes in the mode.
  void Register(LoopbackClient& c, int mode, bool onExecute = false, const std::string& id = kClient) {
    c.Send(Req("REG", {id, kProvider, std::to_string(mode), onExecute ? "1" : "0"}));
    EXPECT_EQ(c.ReadLine(), "200 " + Rec({id}) + "\r\n");
  }
  // The connection of the first registration of the client id.
  TClientWSocketPtr SocketOf(const std::string& id) {
    TXARConnectionsContainer::TLock g(server.Container());
    for (int i = 0; i < server.Container().Count(); ++i)
      if (server.Container().Registration(i)->ClientId == id)
        return server.Container().Registration(i)->Socket;
    return nullptr;
  }
  bool AwaitClosed(int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return closed >= n; });
  }
  int Registrations() { return server.Container().Count(); }

  Gate gate;
  TSObjTest reg{"REG"}, apply{"APPLY"}, comp{"COMP"}, ping{"PING"}, big{"BIG"}, hold{"HOLD", &gate};
  TRequestBroker broker;
  TMidLogger logger{"XARLOG"};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> logged, errors, cuts;
  std::vector<int> severities;
  int closed = 0;
  TXARAppServer server;
};

TEST_P(XARAppServerTest, FanOutByModeWithOriginatorExcluded) {
  auto a = Connect(), b = Connect(), c = Connect(), d = Connect();
  // Recipients are served in registration order: d before c, so c's datagram
  // shows that d has been handled.
  Register(*a, taSoloCambios);
  Register(*b, taSiempre);
  Register(*d, taSoloCambiosOnDemand, false, "dmCache.cdOnDemand");
  Register(*c, taSoloCambios);
  EXPECT_EQ(Registrations(), 4);

  a->Send(Req("APPLY", {kClient, kProvider, "data", "0", "0"}));
  EXPECT_EQ(a->ReadLine(), "200 " + Rec({kClient}) + "\r\n");
  EXPECT_EQ(b->ReadLine(), k15);
  EXPECT_EQ(c->ReadLine(), k17);
  // Nothing for the originator and the on-demand client: the next line each
  // reads is the answer to its next request.
  for (auto* x : {a.get(), d.get()}) {
    x->Send(Req("PING", {}));
    EXPECT_EQ(x->ReadLine(), kPong);
  }
  TXARConnectionsContainer::TLock g(server.Container());
  TConnection* od =
      server.Container().FindConnection("", "", SocketOf("dmCache.cdOnDemand").get(), "dmCache.cdOnDemand");
  ASSERT_NE(od, nullptr);
  EXPECT_EQ(od->Pending.size(), 1u);
}

TEST_P(XARAppServerTest, CommandRefreshReachesOnlyRefreshOnExecute) {
  auto a = Connect(), b = Connect(), c = Connect();
  Register(*a, taSiempre);
  Register(*c, taSoloCambios, false);
  Register(*b, taSoloCambios, true);
  a->Send(Req("APPLY", {kClient, kProvider, "data", "1", "0"}));
  EXPECT_EQ(a->ReadLine(), "200 " + Rec({kClient}) + "\r\n");
  EXPECT_EQ(b->ReadLine(), k15);
  c->Send(Req("PING", {}));
  EXPECT_EQ(c->ReadLine(), kPong);
}

TEST_P(XARAppServerTest, RefreshOfARequestWithoutReplyIsSent) {
  auto a = Connect(), b = Connect();
  Register(*a, taSiempre);
  Register(*b, taSiempre);
  a->Send(Req("APPLY", {kClient, kProvider, "", "0", "1"}));
  EXPECT_EQ(b->ReadLine(), k15);
  a->Send(Req("PING", {}));
  EXPECT_EQ(a->ReadLine(), kPong);
}

TEST_P(XARAppServerTest, RefreshQueuedFromAnotherThreadIsSent) {
  auto b = Connect();
  Register(*b, taSoloCambios);
  std::thread other(
      [&] { server.RefreshProvider(kProvider, "dmOtro.cdAgentes", "", "", OneInsert(), false); });
  other.join();
  EXPECT_EQ(b->ReadLine(), k17);
}

TEST_P(XARAppServerTest, PeerLeavingMidRequestLosesItsRegistrationsAndCompression) {
  auto a = Connect(), e = Connect();
  Register(*a, taSiempre);
  Register(*e, taSoloCambios, false, "dmOtro.cdE");
  TClientWSocketPtr es = SocketOf("dmOtro.cdE");
  ASSERT_TRUE(es);
  e->Send(Req("COMP", {"x"}));
  EXPECT_EQ(e->ReadLine(), "200 " + Rec({"x"}) + "\r\n");
  EXPECT_TRUE(server.IsCompressed(es.get()));
  e->Send(Req("HOLD", {"dmOtro.cdX", "prOtro", "1", "0"}));
  ASSERT_TRUE(gate.AwaitEntered());
  e->Close();
  gate.Open();
  ASSERT_TRUE(AwaitClosed(1));
  EXPECT_EQ(Registrations(), 1);
  EXPECT_FALSE(server.IsCompressed(es.get()));
  // A refresh now reaches the one left.
  a->Send(Req("APPLY", {"dmOtro.cdAgentes", kProvider, "", "0", "0"}));
  EXPECT_EQ(a->ReadLine(), "200 " + Rec({"dmOtro.cdAgentes"}) + "\r\n");
  EXPECT_EQ(a->ReadLine(), k15);
}

TEST_P(XARAppServerTest, FailedSendIsReportedAndDropsTheConnection) {
  auto a = Connect(), b = Connect(), h = Connect();
  Register(*a, taSiempre);
  Register(*b, taSiempre, false, "dmB.cdAgentes");
  server.OnSendRefreshError = [this](TXARAppServer&, TTipoMensaje kind, const std::string&,
                                     const std::string&, const std::string& client,
                                     const std::string& provider, int code, const std::string& text) {
    std::lock_guard<std::mutex> g(m);
    errors.push_back(std::to_string(kind) + " " + client + " " + provider + " " + std::to_string(code) + " " +
                     text);
    cv.notify_all();
  };
  auto awaitError = [this] {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return !errors.empty(); });
  };
  // The service thread is held by h's request, so b's clean-up cannot run
  // before the refresh tries b.
  h->Send(Req("HOLD", {"dmH.cd", "prH", "1", "0"}));
  ASSERT_TRUE(gate.AwaitEntered());
  SocketOf("dmB.cdAgentes")->Close();
  server.RefreshProvider(kProvider, "dmX.cd", "", "", Variant(), false);
  if (GetParam()) {
    ASSERT_TRUE(awaitError());  // the refresh thread does not wait for the service thread
  }
  gate.Open();
  ASSERT_TRUE(awaitError());
  EXPECT_EQ(h->ReadLine(), "200 " + Rec({"dmH.cd"}) + "\r\n");
  EXPECT_EQ(a->ReadLine(), k15);
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(
        errors,
        (std::vector<std::string>{"15 dmB.cdAgentes prAgentes 0 SendDatagramToClient: connection closed"}));
  }
  EXPECT_FALSE(SocketOf("dmB.cdAgentes"));
}

// A subscriber that stops reading while refreshes go on is closed once its
// unread output passes the bound, with one warning naming it, and loses its
// registration; the others go on.
TEST_P(XARAppServerTest, SubscriberThatStopsReadingIsClosedWithAWarning) {
  server.Stop();
  server.MaxOutputBytes = 1u << 20;
  server.SlowOutputBytes = 256u << 10;
  server.Start();
  LoopbackClient hung(server.LocalPort(), 64 << 10);
  ASSERT_EQ(hung.ReadLine(), "Bienvenido al servidor de datos comunes\r\n");
  Register(hung, taSoloCambios);
  const std::string port = SocketOf(kClient)->PeerPort();
  auto a = Connect();
  const Variant big = VarArrayOf(
      {"RefreshRecords", "cod",
       VarArrayOf({VarArrayOf({1, VarArrayOf({5}), VarArrayOf({VarArrayOf({0, std::string(64 << 10, 'x')})})})})});
  // More than the bound and the system's buffers of the way take.
  for (int i = 0; i < 256; ++i) {
    server.RefreshProvider(kProvider, "dmX.cd", "", "", big, false);
    std::lock_guard<std::mutex> g(m);
    if (closed > 0) break;
  }
  ASSERT_TRUE(AwaitClosed(1));
  a->Send(Req("PING", {}));
  EXPECT_EQ(a->ReadLine(), kPong);
  EXPECT_FALSE(SocketOf(kClient));
  std::lock_guard<std::mutex> g(m);
  const std::string head = "peer 127.0.0.1:" + port + " closed: ";
  std::vector<std::string> warned;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i].find("closed:") == std::string::npos) continue;
    warned.push_back(logged[i]);
    EXPECT_EQ(logged[i].substr(0, head.size()), head) << logged[i];
    EXPECT_EQ(severities[i], 2);
  }
  EXPECT_EQ(warned.size(), 1u);
  // the same line for the program's own log
  EXPECT_EQ(cuts, warned);
}

// A client reading a large reply slowly gets it whole: the output bounds
// count what it did not ask for, and it takes bytes all the while.
TEST_P(XARAppServerTest, ALargeReplyReadSlowlyArrivesWhole) {
  server.Stop();
  server.MaxOutputBytes = 2u << 20;
  server.SlowOutputBytes = 256u << 10;
  server.SlowOutputTime = std::chrono::milliseconds(500);
  server.Start();
  LoopbackClient c(server.LocalPort(), 64 << 10);
  ASSERT_EQ(c.ReadLine(), "Bienvenido al servidor de datos comunes\r\n");
  c.Send(Req("BIG", {}));
  const std::string want = "200 " + Rec({std::string(kBigReply, 'b')}) + "\r\n";
  // 32 KiB every 10 ms: the queue stays above the bound for longer than its time
  std::string got;
  while (got.size() < want.size()) {
    const std::string part = c.Read(std::min<std::size_t>(32 << 10, want.size() - got.size()));
    if (part.empty()) break;
    got += part;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  c.Send(Req("PING", {}));
  EXPECT_EQ(c.ReadLine(), kPong);
  std::lock_guard<std::mutex> g(m);
  EXPECT_TRUE(cuts.empty()) << cuts.front();
  EXPECT_EQ(closed, 0);
}

TEST_P(XARAppServerTest, CompressionListHasNoDuplicates) {
  TClientWSocket x(nullptr, "1.2.3.4", "5");
  EXPECT_EQ(server.AddCompressionClient(&x), 1);
  EXPECT_EQ(server.AddCompressionClient(&x), 1);
  EXPECT_TRUE(server.IsCompressed(&x));
  EXPECT_EQ(server.RemoveCompressionClient(&x), 0);
  EXPECT_FALSE(server.IsCompressed(&x));
}

TEST_P(XARAppServerTest, PortInUseIsLogged) {
  TXARAppServer second;
  second.SetLogger(&logger);
  second.Addr = "127.0.0.1";
  second.Port = std::to_string(server.LocalPort());
  EXPECT_THROW(second.Start(), rtl::ESocketError);
  EXPECT_FALSE(second.Listening());
  std::lock_guard<std::mutex> g(m);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(),
            "Ya hay abierto un Servidor con el port especificado. Imposible abrir dos Servidores en la "
            "m\xE1quina con "
            "el mismo port.\rPara abrir otro servidor debe cerrar el servidor abierto anteriormente.");
}

INSTANTIATE_TEST_SUITE_P(RefreshPath, XARAppServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Thread" : "Inline"; });

TEST(XARAppServerRefreshActive, SwitchingLogsAsTheThreadComesAndGoes) {
  TXARAppServer server;
  TMidLogger logger("XARLOG");
  std::vector<std::pair<std::string, int>> logged;
  std::mutex m;
  logger.SetSink([&](const std::string& text, int severity) {
    std::lock_guard<std::mutex> g(m);
    logged.emplace_back(text, severity);
  });
  server.SetLogger(&logger);
  server.SetRefreshActive(false);  // already off: nothing
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_TRUE(logged.empty());
  }
  server.SetRefreshActive(true);
  EXPECT_TRUE(server.GetRefreshActive());
  server.SetRefreshActive(false);
  EXPECT_FALSE(server.GetRefreshActive());
  server.SetRefreshActive(true);
  server.SetRefreshActive(false);
  const std::vector<std::pair<std::string, int>> one = {
      {"Thread refresco creado activo", 4},
      {"Iniciando Execute del Thread de refrescos", 4},
      {"Thread Refresco Terminado", 0},
  };
  std::vector<std::pair<std::string, int>> expected = one;
  expected.insert(expected.end(), one.begin(), one.end());
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace xar
