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
#include "corvane/framework/tests/ScriptServer.h"
#include "platform/dataset/DataPacket.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

// One peer: listens on a free loopback port and runs a script on its own
// thread. Reads give up after ten seconds.
using Peer = test::ScriptServer;

// The record of the next request line ("PROVIDER <record>" CR LF).
TMWBuffer ReadRequest(Peer& p) {
  std::string line = p.ReadLine();
  auto sp = line.find(' ');
  if (sp == std::string::npos || line.size() < 2) return TMWBuffer();
  return TMWBuffer(line.substr(sp + 1, line.size() - 2 - sp - 1));
}

void Reply(Peer& p, int status, const TMWBuffer& record) {
  p.Send(std::to_string(status) + " " + record.DataBuffer() + "\r\n");
}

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

  Peer peer{"Bienvenido\r\n"};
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
    TMWBuffer req = ReadRequest(p);
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), req.GetFields(3)});
    TMWBuffer reply;
    reply.AppendFields({Variant("dmB.cdY"), Variant("3")}, true);
    AppendVariantField(reply, false, Variant());
    AppendVariantField(reply, false, Variant());
    AppendPacketField(reply, false, ds::PacketToVariant(TablePacket()), false);
    Reply(p, 200, reply);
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
    req = ReadRequest(p);
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), ""});
    TMWBuffer applied;
    applied.AppendFields({Variant("dmB.cdY"), Variant("0")}, true);
    AppendVariantField(applied, false, Variant());
    AppendPacketField(applied, false, rtl::VarNull(), false);
    Reply(p, 200, applied);
    // Execute that fails on the server
    req = ReadRequest(p);
    seen.push_back({req.GetFields(0), req.GetFields(1), req.GetFields(2), req.GetFields(3)});
    TMWBuffer failed;
    failed.AppendFields({Variant("20001"), Variant("fall\xF3 el comando")}, true);
    Reply(p, 400, failed);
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
