// A read request with the reset option, a command text or parameters, sent
// to xar-test-server over loopback, must not drop the rows of a table held
// only in memory: the asking client and a second one still read every row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/XARAppSrvClient.h"
#include "corvane/framework/tests/TestServerProcess.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Params.h"

namespace xar {
namespace {

using rtl::Variant;

const char* const kAgentes =
    "agente*,mercado*,corta,tel\n"
    "001,A,Uno,555\n"
    "002,A,Dos,556\n"
    "003,B,Tres,557\n";

// The agente of every record of a data packet.
std::vector<std::string> Agentes(const Variant& packet) {
  ds::TClientDataSet d;
  d.SetData(ds::VariantToPacket(packet));
  std::vector<std::string> out;
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("agente")->AsString());
  return out;
}

class ResetRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("xar-reset-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "Agentes.csv") << kAgentes;
    server = std::make_unique<test::ServerProcess>(dir.string());
    ASSERT_NE(server->port, 0);
    replyServer.Port = "3210";
    for (auto [c, id] : {std::pair{&a, "dmT.cdA"}, std::pair{&b, "dmT.cdB"}}) {
      c->Server = "127.0.0.1";
      c->Port = std::to_string(server->port);
      c->TimeOut = 10;
      c->AppServer = &replyServer;
      c->SetClientId(id);
      c->SetAutoRefresh(taNunca);
    }
  }
  void TearDown() override {
    a.Close();
    b.Close();
    server.reset();
    std::filesystem::remove_all(dir);
  }
  // Every record of prAgentes through c, with the given options, command and parameters.
  std::vector<std::string> Read(TXARAppSrvClient& c, int options, const std::string& command, Variant params) {
    int recs = -1;
    Variant owner;
    Variant packet = c.AS_GetRecords("prAgentes", -1, recs, options, command, params, owner);
    EXPECT_EQ(c.Status(), kClientOk) << c.ErrorText();
    return Agentes(packet);
  }

  std::filesystem::path dir;
  std::unique_ptr<test::ServerProcess> server;
  TAppServer replyServer;  // only its Port is read: the reply-port field
  TXARAppSrvClient a, b;
};

TEST_F(ResetRead, ResetWithCommandOrParamsKeepsEveryRowForEveryone) {
  const std::vector<std::string> all = {"001", "002", "003"};
  ds::TParams one;
  one.Add("agente", Variant(std::string("002")));
  struct Case {
    const char* what;
    std::string command;
    Variant params;
  };
  const std::vector<Case> cases = {
      {"a blank command", " ", Variant()},
      {"a command text", "select * from Agentes", Variant()},
      {"parameters", "", ds::PackageParams(one)},
      {"both", "x", ds::PackageParams(one)},
  };
  ASSERT_EQ(Read(b, ds::grReset, "", Variant()), all);
  for (const Case& c : cases) {
    EXPECT_EQ(Read(a, ds::grReset, c.command, c.params), all) << c.what;
    EXPECT_EQ(Read(b, ds::grReset, "", Variant()), all) << c.what;
  }
}

}  // namespace
}  // namespace xar
