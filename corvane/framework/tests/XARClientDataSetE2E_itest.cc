// Two client datasets on one table of xar-test-server (a real application
// server with the provider server object, started on a free port over a CSV
// file): one applies a change, the other sees it in each refresh mode.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/tests/TestServerProcess.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARClientDataSet.h"

namespace xar {
namespace {

using rtl::VarArrayOf;
using rtl::Variant;

const char* const kAgentes =
    "agente*,mercado*,corta\n"
    "001,A,Uno\n"
    "002,A,Dos\n";

// xar-test-server on a port of the system's choosing; it prints the port on its first line.
using test::ServerProcess;

// One client program: its connection, reply server and a client dataset on prAgentes.
struct ClientSide {
  ClientSide(const std::string& owner, std::uint16_t port, TTipoAutoRefresh mode) {
    replyServer.ServerSide = false;
    client.Server = "127.0.0.1";
    client.Port = std::to_string(port);
    client.TimeOut = 10;
    client.AppServer = &replyServer;
    dm.SetName(owner);
    cd = new TXARClientDataSet(&dm);
    cd->SetName("cdAgentes");
    cd->ProviderName = "prAgentes";
    cd->SetAutoRefresh(mode);
    cd->SetXARConnection(&client);
  }
  ~ClientSide() { cd->SetXARConnection(nullptr); }
  std::string Corta(const std::string& agente) {
    if (!cd->ds::TDataSet::Locate("agente;mercado", VarArrayOf({Variant(agente), Variant("A")}), 0)) return "";
    return cd->FieldByName("corta")->AsString();
  }
  // Runs the connection's events until Done holds, at most ten seconds.
  bool RunUntil(const std::function<bool()>& Done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Done() && std::chrono::steady_clock::now() < end)
      client.Context().run_one_for(std::chrono::milliseconds(100));
    return Done();
  }
  TXARAppServer replyServer{nullptr};
  TXARAppSrvClient client;
  rtl::TComponent dm{nullptr};
  TXARClientDataSet* cd = nullptr;
};

class ClientDataSetEndToEnd : public ::testing::TestWithParam<TTipoAutoRefresh> {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("xar-cds-" + std::to_string(getpid()) + "-" + std::to_string(static_cast<int>(GetParam())));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Agentes.csv") << kAgentes;
    server = std::make_unique<ServerProcess>(dir.string());
    ASSERT_NE(server->port, 0);
  }
  void TearDown() override {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<ServerProcess> server;
};

TEST_P(ClientDataSetEndToEnd, OneAppliesTheOtherSeesTheChange) {
  const TTipoAutoRefresh mode = GetParam();
  ClientSide writer("dmA", server->port, taNunca);
  ClientSide reader("dmB", server->port, mode);
  writer.cd->Open();
  reader.cd->Open();
  ASSERT_EQ(reader.cd->RecordCount(), 2);
  ASSERT_EQ(reader.Corta("001"), "Uno");

  writer.cd->ds::TDataSet::Locate("agente;mercado", VarArrayOf({Variant("001"), Variant("A")}), 0);
  writer.cd->Edit();
  writer.cd->FieldByName("corta")->SetAsString("nuevo");
  writer.cd->Post();  // applied at once
  ASSERT_EQ(writer.cd->ChangeCount(), 0);

  switch (mode) {
    case taNunca:
      // Nothing is pushed; the reader sees the change when it asks for it.
      EXPECT_EQ(reader.Corta("001"), "Uno");
      reader.cd->Refresh();
      break;
    case taSiempre:
    case taSoloCambios:
      ASSERT_TRUE(reader.RunUntil([&] { return reader.Corta("001") == "nuevo"; }));
      break;
    case taSoloCambiosOnDemand:
      EXPECT_TRUE(reader.cd->RefreshOnDemand());
      break;
  }
  EXPECT_EQ(reader.Corta("001"), "nuevo");
  EXPECT_EQ(reader.Corta("002"), "Dos");
  EXPECT_EQ(reader.cd->RecordCount(), 2);
  EXPECT_EQ(reader.cd->ChangeCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ClientDataSetEndToEnd,
                         ::testing::Values(taNunca, taSiempre, taSoloCambios, taSoloCambiosOnDemand));

}  // namespace
}  // namespace xar
