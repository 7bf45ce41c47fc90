// The client dataset over a real connection: a peer on loopback reads the
// dataset's request lines and answers them with records built by the
// framework's own writers, and pushes a refresh datagram.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARClientDataSet.h"
#include "platform/dataset/DataPacket.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

// One peer: listens on a free loopback port and runs a script on its own
// thread. Reads give up after ten seconds.
class Peer {
 public:
  Peer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Peer() {
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
  }
  std::uint16_t Port() const { return port_; }
  void Run(std::function<void(Peer&)> script) {
    thread_ = std::thread([this, script] { script(*this); });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  bool Accept() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return false;
    client_ = ::accept(listen_, nullptr, nullptr);
    return client_ >= 0 && Send("Bienvenido\r\n");
  }
  bool Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The record of the next request line ("PROVIDER <record>" CR LF).
  TMWBuffer ReadRequest() {
    for (;;) {
      auto p = in_.find("\r\n");
      if (p != std::string::npos) {
        std::string line = in_.substr(0, p);
        in_.erase(0, p + 2);
        auto sp = line.find(' ');
        return TMWBuffer(sp == std::string::npos ? std::string() : line.substr(sp + 1));
      }
      pollfd pf{client_, POLLIN, 0};
      if (::poll(&pf, 1, 10000) != 1) return TMWBuffer();
      char buf[65536];
      ssize_t n = ::recv(client_, buf, sizeof buf, 0);
      if (n <= 0) return TMWBuffer();
      in_.append(buf, static_cast<std::size_t>(n));
    }
  }
  void Reply(int status, const TMWBuffer& record) {
    Send(std::to_string(status) + " " + record.DataBuffer() + "\r\n");
  }

 private:
  int listen_ = -1, client_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string in_;
};

std::string TablePacket() {
  ds::TClientDataSet t;
  t.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags |= ds::pfInKey;
  t.FieldDefs.Add("A", ds::ftString, 20);
  t.CreateDataSet();
  for (int id : {1, 2, 3}) t.AppendRecord({id, "a" + std::to_string(id)});
  return ds::WriteDataPacket(t);
}

class ClientDataSetConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    replyServer.ServerSide = false;
    client.Server = "127.0.0.1";
    client.Port = std::to_string(peer.Port());
    client.TimeOut = 10;
    client.AppServer = &replyServer;
    dm.SetName("dmB");
    cd = new TXARClientDataSet(&dm);
    cd->SetName("cdY");
    cd->ProviderName = "prX";
    cd->SetAutoRefresh(taSoloCambios);
    cd->SetXARConnection(&client);
  }
  void TearDown() override {
    peer.Join();
    cd->SetXARConnection(nullptr);
  }

  // Runs the connection's events until Done holds, at most ten seconds.
  bool RunUntil(const std::function<bool()>& Done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done() && std::chrono::steady_clock::now() < end) client.Context().run_one_for(std::chrono::milliseconds(100));
    return Done();
  }

  Peer peer;
  TXARAppServer replyServer{nullptr};
  TXARAppSrvClient client;
  rtl::TComponent dm{nullptr};
  TXARClientDataSet* cd = nullptr;
};

TEST_F(ClientDataSetConnectionTest, RequestsCarryTheClientAndPushedRecordsAreWritten) {
  std::promise<void> opened;
  auto openedFuture = opened.get_future();
  std::vector<std::vector<std::string>> seen;  // kind, client, provider, field 3 of each request
  peer.Run([&](Peer& p) {
    if (!p.Accept()) return;
    // GetRecords
    TMWBuffer req = p.ReadRequest();
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), req.GetFields(3)});
    TMWBuffer reply;
    reply.AppendFields({Variant("dmB.cdY"), Variant("3")}, true);
    AppendVariantField(reply, false, Variant());
    AppendVariantField(reply, false, Variant());
    AppendPacketField(reply, false, ds::PacketToVariant(TablePacket()), false);
    p.Reply(200, reply);
    openedFuture.wait();
    // Another client changed record 2 and inserted record 9.
    Variant records = VarArrayOf({
        VarArrayOf({Variant(0), VarArrayOf({Variant(2)}), VarArrayOf({VarArrayOf({Variant(1), Variant("otro")})})}),
        VarArrayOf({Variant(1), VarArrayOf({Variant(9)}),
                    VarArrayOf({VarArrayOf({Variant(0), Variant(9)}), VarArrayOf({Variant(1), Variant("nueve")})})}),
    });
    std::string stream;
    WriteRefreshStream(stream, VarArrayOf({Variant("RefreshRecords"), Variant("ID"), records}));
    std::string escaped;
    TMWBuffer::EscapeTo(escaped, stream);
    p.Send("^" + RefreshDatagramType(tmRefreshRecords, "dmB.cdY", "prX") + " \x7F" + escaped + "\r\n");
    // ApplyUpdates of the client's own change
    req = p.ReadRequest();
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), ""});
    TMWBuffer applied;
    applied.AppendFields({Variant("dmB.cdY"), Variant("0")}, true);
    AppendVariantField(applied, false, Variant());
    AppendPacketField(applied, false, rtl::VarNull(), false);
    p.Reply(200, applied);
    // Execute that fails on the server
    req = p.ReadRequest();
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), req.GetFields(3)});
    TMWBuffer failed;
    failed.AppendFields({Variant("20001"), Variant("fall\xF3 el comando")}, true);
    p.Reply(400, failed);
  });
  cd->Open();
  opened.set_value();
  ASSERT_EQ(cd->RecordCount(), 3);
  ASSERT_TRUE(RunUntil([&] { return cd->RecordCount() == 4; }));
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(2), 0));
  EXPECT_EQ(cd->FieldByName("A")->AsString(), "otro");
  ASSERT_TRUE(cd->ds::TDataSet::Locate("ID", Variant(9), 0));
  EXPECT_EQ(cd->FieldByName("A")->AsString(), "nueve");
  EXPECT_EQ(cd->ChangeCount(), 0);  // refreshed records are never sent back
  cd->Edit();
  cd->FieldByName("A")->SetAsString("propio");
  cd->Post();
  EXPECT_EQ(cd->ChangeCount(), 0);
  cd->SQL().SetText("delete from x");
  try {
    cd->Execute();
    ADD_FAILURE() << "a failed command must raise";
  } catch (const rtl::Exception& e) {
    EXPECT_EQ(e.Message(), "fall\xF3 el comando");
  }
  peer.Join();
  ASSERT_EQ(seen.size(), 3u);
  const std::vector<std::vector<std::string>> want = {
      {"14", "dmB.cdY", "prX", "2"},  // AutoRefresh taSoloCambios
      {"0", "dmB.cdY", "prX", ""},
      {"10", "dmB.cdY", "prX", "delete from x\r\n"},
  };
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace xar
