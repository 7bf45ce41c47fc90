// The client component against xar-test-server started as a process on a
// port the system chooses, over a CSV table in a temporary folder: two
// components on their own connections fetch, apply and hear of each other's
// changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/tests/TestServerProcess.h"
#include "corvane/framework/AppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/XARClientQueue.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"

namespace xar {
namespace {

using rtl::Variant;
using Rows = std::vector<std::vector<std::string>>;

const char* const kAgentes =
    "agente*,mercado*,corta,tel\n"
    "001,A,Uno,555\n"
    "002,A,Dos,556\n";

// xar-test-server over a folder; the port is read from its first line.
using test::ServerProcess;

// A dataset that records the refreshes it is given.
class RecordingTarget : public TXARRefreshTarget {
 public:
  TTipoAutoRefresh RefreshMode() const override { return taSoloCambios; }
  bool RefreshActive() const override { return true; }
  bool ApplyRefresh(const Variant& Data, int Mode) override {
    applied.push_back({Data, Mode});
    return true;
  }
  struct Applied {
    Variant Data;
    int Mode;
  };
  std::vector<Applied> applied;
};

// Every record of a data packet, fields in packet order.
Rows Decode(const Variant& packet) {
  ds::TClientDataSet d;
  d.SetData(ds::VariantToPacket(packet));
  Rows out;
  for (d.First(); !d.Eof(); d.Next()) {
    std::vector<std::string> row;
    for (const char* f : {"agente", "mercado", "corta", "tel"}) row.push_back(d.FieldByName(f)->AsString());
    out.push_back(row);
  }
  return out;
}

class AppSrvClientEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("xar-asc-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Agentes.csv") << kAgentes;
    server = std::make_unique<ServerProcess>(dir.string());
    ASSERT_NE(server->port, 0);
    replyServer.Port = "3210";
    for (auto [c, id] : {std::pair{&a, "dmT.cdA"}, std::pair{&b, "dmT.cdB"}}) {
      c->Server = "127.0.0.1";
      c->Port = std::to_string(server->port);
      c->TimeOut = 10;
      c->AppServer = &replyServer;
      c->SetClientId(id);
      c->SetAutoRefresh(taSoloCambios);
    }
    a.RegisterDataSet("dmT.cdA", &targetA);
    b.RegisterDataSet("dmT.cdB", &targetB);
  }
  void TearDown() override {
    a.UnregisterDataSet(&targetA);
    b.UnregisterDataSet(&targetB);
    a.Close();
    b.Close();
    server.reset();
    std::filesystem::remove_all(dir);
  }
  // AS_GetRecords of every record of prAgentes from the first; the packet.
  Variant Fetch(TXARAppSrvClient& c) {
    int recs = -1;
    Variant params, owner;
    Variant packet = c.AS_GetRecords("prAgentes", -1, recs, ds::grReset, "", params, owner);
    EXPECT_EQ(c.Status(), kClientOk) << c.ErrorText();
    EXPECT_EQ(recs, 2);
    return packet;
  }
  // Runs c's events until its target has been given something, at most ten seconds.
  void AwaitRefresh(TXARAppSrvClient& c, RecordingTarget& t) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t.applied.empty() && std::chrono::steady_clock::now() < deadline)
      c.Context().run_one_until(deadline);
    c.Context().restart();
  }

  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> server;
  TAppServer replyServer;  // only its Port is read: the reply-port field
  TXARAppSrvClient a, b;
  RecordingTarget targetA, targetB;
};

TEST_F(AppSrvClientEndToEnd, OpenListsTheTableProvider) {
  Variant names = a.AS_GetProviderNames();
  EXPECT_EQ(a.Status(), kClientOk) << a.ErrorText();
  EXPECT_TRUE(a.Connected());
  EXPECT_EQ(names.AsString(), "prAgentes\r\n");
}

TEST_F(AppSrvClientEndToEnd, FetchGivesTheTable) {
  EXPECT_EQ(Decode(Fetch(a)), (Rows{{"001", "A", "Uno", "555"}, {"002", "A", "Dos", "556"}}));
}

// B changes one field of one row; the apply reports no errors, a new fetch
// shows the change, A is pushed the changed key and value, B nothing.
TEST_F(AppSrvClientEndToEnd, ApplyReachesTheOtherClient) {
  struct Case {
    std::string agente, field, value;
    int fieldIndex;  // position of the field in the table
    Rows after;
  } cases[] = {
      {"001", "corta", "nuevo", 2, {{"001", "A", "nuevo", "555"}, {"002", "A", "Dos", "556"}}},
      {"002", "tel", "999", 3, {{"001", "A", "nuevo", "555"}, {"002", "A", "Dos", "999"}}},
  };
  Fetch(a);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.agente + " " + k.field);
    targetA.applied.clear();
    ds::TClientDataSet d;
    d.SetData(ds::VariantToPacket(Fetch(b)));
    d.LogChanges = true;
    ASSERT_TRUE(d.Locate("agente;mercado", rtl::VarArrayOf({k.agente, "A"}), {}));
    d.Edit();
    d.FieldByName(k.field)->SetAsString(k.value);
    d.Post();

    int errors = -1;
    Variant owner;
    b.AS_ApplyUpdates("prAgentes", ds::PacketToVariant(d.Delta()), -1, errors, owner);
    EXPECT_EQ(b.Status(), kClientOk) << b.ErrorText();
    EXPECT_EQ(errors, 0);

    AwaitRefresh(a, targetA);
    ASSERT_EQ(targetA.applied.size(), 1u);
    EXPECT_EQ(targetA.applied[0].Mode, 2);
    Variant record = rtl::VarArrayOf(
        {0, rtl::VarArrayOf({k.agente, "A"}), rtl::VarArrayOf({rtl::VarArrayOf({k.fieldIndex, k.value})})});
    EXPECT_EQ(targetA.applied[0].Data,
              rtl::VarArrayOf({"RefreshRecords", "agente;mercado", rtl::VarArrayOf({record})}));

    // B's fetch ends after anything pushed to it before the reply.
    EXPECT_EQ(Decode(Fetch(b)), k.after);
    b.Context().poll();
    b.Context().restart();
    EXPECT_TRUE(targetB.applied.empty());
  }
}

}  // namespace
}  // namespace xar
