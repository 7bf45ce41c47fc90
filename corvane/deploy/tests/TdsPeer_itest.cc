// The connection layer and the catalog model over unixODBC and FreeTDS
// against the scripted TDS peer on loopback.
#include "corvane/deploy/tests/TdsPeer.h"

#include <gtest/gtest.h>

#include "corvane/deploy/DB_Connection.h"
#include "corvane/deploy/SQLDMO_XAR.h"

namespace deploy {
namespace {

using testing::TCatalogFixture;
using testing::TTdsPeer;

TCatalogFixture Fixture() { return TCatalogFixture::Load(testing::FixturePath("tds.fixture")); }

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

TEST(TdsPeer, QueryIntoDecodesIntBitTextAndDatetime) {
  TTdsPeer peer(Fixture());
  TDBADOConnection c;
  c.ConnectServer("", "127.0.0.1," + std::to_string(peer.Port()), "s3cr3t", "vorten_owner");
  EXPECT_TRUE(c.GetConnected());
  TDBQueryResults r;
  c.QueryInto("exec sp_MSdbuseraccess N'db', N'%' ", r);
  ASSERT_EQ(r.RowCount(), 3);
  ASSERT_EQ(r.ColumnCount(), 5);
  EXPECT_EQ(r.ColumnName(0), "name");
  EXPECT_EQ(r.GetString(1, 0), "vorten");
  EXPECT_EQ(r.GetInteger(1, 1), 661);
  EXPECT_EQ(r.GetString(1, 3), "Pe\xF1" "a a\xF1il \x80");  // CP1252
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", r.GetValue(1, 4).AsDateTime()), "2026-03-07 23:59:58");
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", r.GetValue(0, 4).AsDateTime()), "2003-04-08 09:13:36");
  EXPECT_TRUE(r.GetValue(2, 1).IsNull());
  EXPECT_EQ(r.GetInteger(2, 1), 0);
  EXPECT_EQ(r.GetString(2, 3), "");
  c.QueryInto("select flag = convert(bit, 1), off = convert(bit, 0)", r);
  EXPECT_TRUE(r.GetBoolean(0, 0));
  EXPECT_FALSE(r.GetBoolean(0, 1));
  EXPECT_THROW(c.QueryInto("select * from nowhere ", r), rtl::EDatabaseError);
  EXPECT_TRUE(Contains(peer.Requests(), "login vorten_owner "));
}

TEST(TdsPeer, ABatchWhoseSecondStatementFailsCountsAsFailed) {
  TTdsPeer peer(Fixture());
  TDBADOConnection c;
  std::vector<std::string> errors;
  c.OnExecuteScriptError = [&](void*, const std::string&, const std::string& e) { errors.push_back(e); };
  c.ConnectServer("", "127.0.0.1," + std::to_string(peer.Port()), "s3cr3t", "sa");
  EXPECT_EQ(c.ExecuteScript("insert into t values (1)\r\ninsert into t values (1)\r\nGO\r\nselect 2\r\nGO\r\n"), 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("Violation of PRIMARY KEY"), std::string::npos) << errors[0];
  EXPECT_TRUE(Contains(peer.Requests(), "batch select 2 "));
}

TEST(TdsPeer, TransactionsReachThePeer) {
  TTdsPeer peer(Fixture());
  TDBADOConnection c;
  c.ConnectServer("", "127.0.0.1," + std::to_string(peer.Port()), "s3cr3t", "sa");
  c.BeginTrans();
  c.ExecuteScript("select 1");
  c.CommitTrans();
  c.BeginTrans();
  c.RollbackTrans();
  // begin, the batch and its commit in order; then a begin and its rollback
  const auto req = peer.Requests();
  auto at = [&](const std::string& what, size_t from) {
    for (size_t i = from; i < req.size(); ++i)
      if (req[i] == what) return i;
    return req.size();
  };
  size_t begin = at("begin", 0), batch = at("batch select 1 ", begin), commit = at("commit", batch);
  ASSERT_LT(commit, req.size()) << ::testing::PrintToString(req);
  size_t begin2 = at("begin", commit + 1), rollback = at("rollback", begin2);
  EXPECT_LT(rollback, req.size()) << ::testing::PrintToString(req);
}

TEST(TdsPeer, TheCatalogModelReadsDatabasesThroughFreeTds) {
  TTdsPeer peer(Fixture());
  auto server = TDMOServer::CreateServer(0, 0);
  server->Connect("", "127.0.0.1," + std::to_string(peer.Port()), "s3cr3t", "vorten_owner");
  TDMODatabase& db = server->Databases().ByName("VORTEN");
  EXPECT_EQ(db.Version, 661);
  // the switch reconnects with the database as initial catalog
  EXPECT_TRUE(Contains(peer.Requests(), "login vorten_owner vorten"));
}

}  // namespace
}  // namespace deploy
