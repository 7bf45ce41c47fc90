// The provider's refresh notices as the other clients receive them: datagram
// lines on loopback sockets, byte for byte.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARProvider.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "platform/dataset/DataPacket.h"
#include "platform/rtl/SysUtils.h"

namespace xar {
namespace {

using rtl::Variant;
using test::LoopbackClient;
using test::Rec;

// Provider that REG registers on and that every datagram type below names.
const std::string kProvider = "prAgentes";

// REG [client id, mode] registers the caller's dataset on prAgentes; PING answers [pong].
class TSObjTest : public TServerObject {
 public:
  explicit TSObjTest(std::string name = "") : name_(std::move(name)) {}
  std::string ClassName() const override { return "TSObj" + name_; }
  std::unique_ptr<TServerObject> NewInstance() const override { return std::make_unique<TSObjTest>(name_); }
  // REG registers the calling socket's dataset on kProvider, taking the client id from field 0 and
  // the mode from field 1. PING answers pong, and every other call echoes field 0.
  void Execute() override {
    auto& s = static_cast<TXARAppServer&>(*Server);
    if (name_ == "REG")
      s.RegisterConnection(RequestBuffer.GetFields(0), kProvider, false,
                           static_cast<TTipoAutoRefresh>(rtl::StrToInt(RequestBuffer.GetFields(1))), "", false, "",
                           Client, "");
    ResponseBuffer.AppendFields({name_ == "PING" ? std::string("pong") : RequestBuffer.GetFields(0)});
  }

 private:
  std::string name_;
};

// A cache dataset that keeps no transaction of its own.
class Cache : public ds::TDataSet, public IXARCacheDataSet {
 public:
  // The transaction calls do nothing; only the truncate flag is kept so the test can check what
  // TruncateDataset set.
  void BeginTransaction(int, int) override {}
  void CommitTransaction(bool) override {}
  void SetTruncatePending(bool Value) override { truncatePending = Value; }
  bool truncatePending = false;
};

// The type client cd sees: kind 15 maps to tmRefresh and any other kind to tmRefreshRecords,
// followed by cd and kProvider.
std::string Type(int kind, const std::string& cd) {
  return std::string(kind == 15 ? "tmRefresh" : "tmRefreshRecords") + "_0110_dmCache_0220_" + cd + "_0110_" +
         kProvider;
}
// A kind 15 datagram: no data.
std::string Notice(const std::string& cd) { return "^" + Type(15, cd) + " \x7F\r\n"; }
// The payload of one modify of key ID = 7 whose field 3 became "nuevo",
// counted by hand; its NUL byte (the kind) goes out as ESC "N".
const std::string kModifyPayload = std::string("\xFE\x06\x0ERefreshRecords\x06\x02ID") +
                                   "\x02\x01"          // one record
                                   "\x02\x7FN"         // kind 0
                                   "\x02\x01\x02\x07"  // one key: 7
                                   "\x02\x01"          // one change
                                   "\x02\x03\x06\x05nuevo";
// A records line: type, space and the same 0x7F byte as in Notice, then the modify payload.
std::string Records(const std::string& cd) { return "^" + Type(17, cd) + " \x7F" + kModifyPayload + "\r\n"; }
// Reply to PING: status 200 with the record [pong].
const std::string kPong = "200 " + Rec({"pong"}) + "\r\n";

// GetParam goes to SetRefreshActive, so every test runs once with it on and once with it off and
// expects the same bytes.
class ProviderPushTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    broker.AddServerObject(reg);
    broker.AddServerObject(ping);
    server.Addr = "127.0.0.1";
    // Port 0 lets the server pick a free port, which Connect reads back through LocalPort.
    server.Port = "0";
    server.RequestBroker = &broker;
    server.SetLogger(&logger);
    logger.SetSink([](const std::string&, int) {});
    server.Start();
    server.SetRefreshActive(GetParam());

    cache.Name = "cdAgentes";
    // ID is the key field, which is where the key in every payload comes from; records 6, 7 and 8
    // exist before any client connects.
    cache.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags |= ds::pfInKey;
    for (const char* f : {"A", "B", "C"}) cache.FieldDefs.Add(f, ds::ftString, 20);
    cache.CreateDataSet();
    for (int id : {6, 7, 8}) cache.AppendRecord({id, "a", "b", "c"});
    provider = new TXARProvider(&form);
    provider->SetName(kProvider);
    provider->DataSet = &cache;
    provider->ResolveToDataSet = true;
    provider->SetAppServer(&server);
    // Clock is the provider's time source, and the tests move now to drive time-outs.
    provider->Clock = [this] { return now; };

    // A and B register with mode 2 and C with mode 1; as the tests show, B receives records and C
    // a notice.
    a = Connect("cdA", 2);
    b = Connect("cdB", 2);
    c = Connect("cdC", 1);
    // A's address and port are looked up under the container lock so that ApplyAsA can name A as
    // the originator.
    TXARConnectionsContainer::TLock g(server.Container());
    for (int i = 0; i < server.Container().Count(); ++i) {
      TConnection* r = server.Container().Registration(i);
      if (r->ClientId == "dmCache.cdA") {
        aAddress = r->Socket->PeerAddr();
        aPort = r->Socket->PeerPort();
      }
    }
  }
  void TearDown() override {
    server.Stop();
    server.SetRefreshActive(false);
  }
  std::unique_ptr<LoopbackClient> Connect(const std::string& cd, int mode) {
    auto x = std::make_unique<LoopbackClient>(server.LocalPort());
    x->Send("REG " + Rec({"dmCache." + cd, std::to_string(mode)}) + "\r\n");
    EXPECT_EQ(x->ReadLine(), "200 " + Rec({"dmCache." + cd}) + "\r\n");
    return x;
  }
  // Client A changes field C of key 7.
  void ApplyAsA() {
    ds::TDataSet client;
    client.FieldDefs.Add("ID", ds::ftInteger);
    for (const char* f : {"A", "B", "C"}) client.FieldDefs.Add(f, ds::ftString, 20);
    client.CreateDataSet();
    client.AppendRecord({7, "a", "b", "c"});
    client.LogChanges = true;
    client.Edit();
    client.FieldByName("C")->SetAsString("nuevo");
    client.Post();
    // Naming A as the client context makes A the originator, so the fan-out leaves it out.
    provider->SetClientContext("dmCache.cdA", aAddress, aPort);
    int errors = 0;
    Variant owner;
    // Sends the delta of the one edited record; ApplyUpdates resolves it into cache and pushes the
    // refresh to the other clients.
    provider->ApplyUpdates(ds::PacketToVariant(ds::WriteDeltaPacket(client)), -1, errors, owner);
    EXPECT_EQ(errors, 0);
  }
  // A's next line is the answer to a PING: nothing was pushed to it.
  void ExpectNothingFor(LoopbackClient& x) {
    // Lines arrive in order on the socket, so a pong as the next line proves nothing was pushed
    // ahead of it.
    x.Send("PING " + Rec({"x"}) + "\r\n");
    EXPECT_EQ(x.ReadLine(), kPong);
  }

  TMidLogger logger{"XARLOG"};
  TRequestBroker broker;
  TSObjTest reg{"REG"}, ping{"PING"};
  TXARAppServer server;
  rtl::TComponent form{nullptr};
  Cache cache;
  TXARProvider* provider = nullptr;
  std::int64_t now = 0;
  std::unique_ptr<LoopbackClient> a, b, c;
  std::string aAddress, aPort;
};

TEST_P(ProviderPushTest, ApplyReachesTheOtherClientsByMode) {
  ApplyAsA();
  EXPECT_EQ(b->ReadLine(), Records("cdB"));
  EXPECT_EQ(c->ReadLine(), Notice("cdC"));
  ExpectNothingFor(*a);
  cache.Locate("ID", Variant(7), 0);
  EXPECT_EQ(cache.FieldByName("C")->AsString(), "nuevo");
}

TEST_P(ProviderPushTest, TransactionWithOneNoticeAtTheCommit) {
  provider->SetClientContext("dmCache.cdA", aAddress, aPort);
  // Mode 0 holds the record notices until the commit, which then sends one tmRefresh to each other
  // client.
  provider->BeginTransaction(0, 0);
  ApplyAsA();
  ExpectNothingFor(*b);
  provider->CommitTransaction();
  EXPECT_EQ(b->ReadLine(), Notice("cdB"));
  EXPECT_EQ(c->ReadLine(), Notice("cdC"));
  // Back to record by record.
  ApplyAsA();
  EXPECT_EQ(b->ReadLine(), Records("cdB"));
}

TEST_P(ProviderPushTest, TransactionKeepingRecordNotices) {
  provider->SetClientContext("dmCache.cdA", aAddress, aPort);
  // Mode 1 sends records as they are applied, and the commit adds nothing.
  provider->BeginTransaction(1, 0);
  ApplyAsA();
  EXPECT_EQ(b->ReadLine(), Records("cdB"));
  provider->CommitTransaction();
  ExpectNothingFor(*b);
}

TEST_P(ProviderPushTest, TransactionTimeOutGivesNoticesBack) {
  provider->SetClientContext("dmCache.cdA", aAddress, aPort);
  // Mode 3 with a 2000 time-out, started at now 0. At 2001 the next apply finds it expired, sends
  // records straight away, and NotifyMode falls back to 1.
  provider->BeginTransaction(3, 2000);
  now = 2001;
  ApplyAsA();  // checks the time-out first
  EXPECT_EQ(b->ReadLine(), Records("cdB"));
  EXPECT_EQ(provider->NotifyMode(), 1);
}

TEST_P(ProviderPushTest, TruncateAndServerRefreshNotify) {
  provider->SetClientContext("dmCache.cdA", aAddress, aPort);
  // Empties cache, sets its truncate flag and sends notices to B and C but not to A.
  provider->TruncateDataset();
  EXPECT_EQ(b->ReadLine(), Notice("cdB"));
  EXPECT_EQ(c->ReadLine(), Notice("cdC"));
  ExpectNothingFor(*a);
  EXPECT_EQ(cache.RecordCount(), 0);
  EXPECT_TRUE(cache.truncatePending);
  // A server-side refresh notifies B and C the same way, again skipping A.
  provider->RefreshDataSet();
  EXPECT_EQ(b->ReadLine(), Notice("cdB"));
  EXPECT_EQ(c->ReadLine(), Notice("cdC"));
  ExpectNothingFor(*a);
}

// Applies from several threads: every one reaches B once, and those of one
// thread arrive in the order they were applied.
TEST_P(ProviderPushTest, ConcurrentApplies) {
  constexpr int kThreads = 4, kApplies = 15;
  // Keys 100 to 103, one per thread, each starting with C = v0.
  for (int t = 0; t < kThreads; ++t) cache.AppendRecord({100 + t, "a", "b", "v0"});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 1; i <= kApplies; ++i) {
        ds::TDataSet client;
        client.FieldDefs.Add("ID", ds::ftInteger);
        for (const char* f : {"A", "B", "C"}) client.FieldDefs.Add(f, ds::ftString, 20);
        client.CreateDataSet();
        // Each apply gives v(i-1) as the old value, so one thread's applies build on each other,
        // from v1 up to v15.
        client.AppendRecord({100 + t, "a", "b", "v" + std::to_string(i - 1)});
        client.LogChanges = true;
        client.Edit();
        client.FieldByName("C")->SetAsString("v" + std::to_string(i));
        client.Post();
        int errors = 0;
        Variant owner;
        provider->ApplyUpdates(ds::PacketToVariant(ds::WriteDeltaPacket(client)), -1, errors, owner);
        EXPECT_EQ(errors, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<int> last(kThreads, 0);
  // Reads all 60 lines that B must receive; each has to start with B's records type.
  for (int n = 0; n < kThreads * kApplies; ++n) {
    std::string line = b->ReadLine();
    ASSERT_EQ(line.rfind("^" + Type(17, "cdB") + " \x7F", 0), 0u) << n;
    // kind 0, one key (100 + t), then the change of field 3: "\x02\x03\x06" + length + "v<i>"
    size_t key = line.find(std::string("\x02\x7FN\x02\x01\x02"));
    size_t change = line.find("\x02\x03\x06");
    ASSERT_NE(key, std::string::npos);
    ASSERT_NE(change, std::string::npos);
    // The byte after the six-byte key marker is the key, so subtracting 100 gives the thread.
    int t = static_cast<unsigned char>(line[key + 6]) - 100;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    int len = static_cast<unsigned char>(line[change + 3]);
    // The length byte counts the leading v, so len - 1 digits follow it; for example "v12" has
    // length 3 and gives 12.
    int value = rtl::StrToInt(line.substr(change + 5, static_cast<size_t>(len) - 1));
    // Within each thread the values must rise by exactly one, so none is lost, repeated or
    // reordered.
    EXPECT_EQ(value, last[t] + 1) << t;
    last[t] = value;
  }
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(cache.Locate("ID", Variant(100 + t), 0));
    EXPECT_EQ(cache.FieldByName("C")->AsString(), "v" + std::to_string(kApplies));
  }
  // B receives nothing beyond the 60 lines.
  ExpectNothingFor(*b);
}

INSTANTIATE_TEST_SUITE_P(RefreshThread, ProviderPushTest, ::testing::Bool());

}  // namespace
}  // namespace xar
