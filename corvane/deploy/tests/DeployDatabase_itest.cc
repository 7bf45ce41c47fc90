// The deployment engine through unixODBC and FreeTDS against the scripted TDS
// peer on loopback: the batches of a run from an empty database reach the
// peer in order and in one transaction; a refused batch rolls it back.
#include "corvane/deploy/DeployDatabase.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "corvane/deploy/SQLDMO_XAR.h"
#include "corvane/deploy/tests/CatalogFake.h"
#include "corvane/deploy/tests/SchemaFixture.h"
#include "corvane/deploy/tests/TdsPeer.h"

namespace deploy {
namespace {

const char kSchema[] = R"S(format 1
table valoriz 3
column n_valorizacion int notnull identity
column titulo varchar len=10 collate=Latin1_General_CS_AI
column precio varchar len=6 collate=Latin1_General_CS_AI
key n_valorizacion
grant vorten_writer "REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE"

table cfgofe 2
column rueda varchar len=4 notnull collate=Latin1_General_CS_AI default="('*')"
column importe int default="0"
key rueda
grant vorten_writer "REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE"

view vw_valoriz owner=vorten_owner
sql "create view vorten_owner.vw_valoriz as"
sql "SELECT * FROM  vorten_owner.valoriz"

user vorten_owner login=vorten_owner password=hashed role=db_owner
user vorten_reader login=vorten_reader password=plain
)S";

void Prepare(TDeployDatabase& d, const std::string& server) {
  LoadCarriedSchema(d, ParseSchemaDescription(kSchema, "itest"));
  d.Server = server;
  d.Database = "vorten";
  d.ConnUser = "sa";
  d.ConnPass = "conn-pw";
  d.OwnerUser = "vorten_owner";
  d.OwnerPass = "owner-pw";
  d.Trace = [](const std::string&) {};
}

// The script batches of the peer's requests (the catalog queries left out), passwords masked.
std::vector<std::string> ScriptBatches(const std::vector<std::string>& requests, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& r : requests) {
    if (r.rfind("batch ", 0) != 0) continue;
    const std::string b = MaskPasswordLiterals(r.substr(6));
    for (const auto& k : known)
      if (b == k) {
        out.push_back(b);
        break;
      }
  }
  return out;
}

TEST(DeployDatabaseTds, ARunFromAnEmptyDatabaseSendsTheSameBatchesInOneTransaction) {
  const testing::TCatalogFixture live = testing::SchemaFixture(TCarriedSchema{});
  // the reference: the same run on the scripted catalog
  testing::TFakeCatalog fake(live);
  std::vector<std::string> expected;
  {
    TDeployDatabase d;
    Prepare(d, "db1");
    d.ConnectionFactory = fake.Factory();
    ASSERT_TRUE(d.Execute());
    for (const auto& b : fake.Batches()) expected.push_back(MaskPasswordLiterals(b));
  }
  ASSERT_GT(expected.size(), 5u);

  testing::TTdsPeer peer(live);
  TDeployDatabase d;
  Prepare(d, "127.0.0.1," + std::to_string(peer.Port()));
  std::vector<std::string> errors;
  d.OnError = [&](TDeployDatabase*, TDeployDatabaseState, const std::string& t) { errors.push_back(t); };
  ASSERT_TRUE(d.Execute()) << (errors.empty() ? "" : errors[0]);
  const auto requests = peer.Requests();
  EXPECT_EQ(ScriptBatches(requests, expected), expected);
  // the owner's batches between one begin and its commit
  size_t begin = requests.size(), commit = requests.size(), xact = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i] == "batch SET XACT_ABORT ON " && xact == requests.size()) xact = i;
    if (requests[i] == "begin" && begin == requests.size()) begin = i;
    if (requests[i] == "commit") commit = i;
  }
  ASSERT_LT(commit, requests.size()) << ::testing::PrintToString(requests);
  EXPECT_LT(xact, begin);
  for (size_t i = 0; i < requests.size(); ++i)
    if (requests[i].find("CREATE TABLE [vorten_owner]") != std::string::npos ||
        requests[i].find("create view vorten_owner.vw_valoriz") != std::string::npos) {
      EXPECT_GT(i, begin);
      EXPECT_LT(i, commit);
    }
  // nothing rolled back before the commit (closing the connection afterwards may end an empty one)
  for (size_t i = 0; i < commit; ++i) EXPECT_NE(requests[i], "rollback");
}

TEST(DeployDatabaseTds, ARefusedBatchMakesTheRunFail) {
  testing::TCatalogFixture live = testing::SchemaFixture(TCarriedSchema{});
  testing::TFixtureAnswer refused;
  testing::TFixtureResult r;
  r.Failed = true;
  r.ErrorNumber = 15151;
  r.Error = "Cannot find the user 'vorten_writer', because it does not exist or you do not have permission.";
  refused.Results.push_back(r);
  live.SetPrefix("GRANT  REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE  ON [vorten_owner].[valoriz]", refused);
  testing::TTdsPeer peer(live);
  TDeployDatabase d;
  Prepare(d, "127.0.0.1," + std::to_string(peer.Port()));
  std::vector<std::string> errors;
  d.OnError = [&](TDeployDatabase*, TDeployDatabaseState, const std::string& t) { errors.push_back(t); };
  EXPECT_FALSE(d.Execute());
  const auto requests = peer.Requests();
  bool rollback = false, commit = false, after = false, refusedSeen = false;
  for (const auto& q : requests) {
    rollback |= q == "rollback";
    commit |= q == "commit";
    if (refusedSeen && q.find("create view") != std::string::npos) after = true;
    refusedSeen |= q.find("batch GRANT  REFERENCES ,  SELECT ,  UPDATE ,  INSERT ,  DELETE  ON [vorten_owner].[valoriz]") == 0;
  }
  EXPECT_TRUE(refusedSeen);
  EXPECT_TRUE(rollback);
  EXPECT_FALSE(commit);
  EXPECT_FALSE(after);
  ASSERT_FALSE(errors.empty());
  EXPECT_NE(errors[0].find("Cannot find the user 'vorten_writer'"), std::string::npos) << errors[0];
}

// Against a real SQL Server, only when the environment names one:
// XAR_TEST_SQLSERVER (host or host,port), XAR_TEST_SQLSERVER_USER and
// XAR_TEST_SQLSERVER_PASSWORD (an account that may create databases and logins).
// It makes a database of its own and drops it; the four logins stay on the server.
TEST(DeployDatabaseSqlServer, TheCarriedSchemaDeploysAndThenComparesEqual) {
  const char* server = std::getenv("XAR_TEST_SQLSERVER");
  const char* user = std::getenv("XAR_TEST_SQLSERVER_USER");
  const char* password = std::getenv("XAR_TEST_SQLSERVER_PASSWORD");
  if (!server || !user || !password) GTEST_SKIP() << "no SQL Server named (XAR_TEST_SQLSERVER...)";
  const std::string database = "vorten_test_" + std::to_string(::getpid());
  std::vector<std::string> errors;
  for (int run = 0; run < 2; ++run) {
    TDeployDatabase d;
    LoadCarriedSchema(d, CompiledInSchema());
    d.Server = server;
    d.Database = database;
    d.ConnUser = d.OwnerUser = user;
    d.ConnPass = d.OwnerPass = password;
    d.OnError = [&](TDeployDatabase*, TDeployDatabaseState, const std::string& t) { errors.push_back(t); };
    TDeployDatabaseChecks out = 0;
    ASSERT_TRUE(d.Execute(out)) << (errors.empty() ? "" : errors[0]);
    if (run == 1) {
      EXPECT_EQ(out, 0u) << "the second run found differences";
    }
  }
  auto s = TDMOServer::CreateServer(0, 0);
  s->Connect("", server, password, user);
  EXPECT_EQ(s->ExecuteImmediate("DROP DATABASE [" + database + "]"), 0);
}

}  // namespace
}  // namespace deploy
