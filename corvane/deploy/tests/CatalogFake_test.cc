// The scripted catalog records what the layer does and fails on request;
// the error report goes to the trace and the owner's handler.
#include "corvane/deploy/tests/CatalogFake.h"

#include <gtest/gtest.h>

#include "common/SysTools.h"
#include "corvane/deploy/XARSQLCommon.h"

namespace deploy {
namespace {

using testing::TCatalogFixture;
using testing::TFakeCatalog;

TEST(CatalogFake, RecordsBatchesWithTheirAccountAndTransactions) {
  TFakeCatalog fake;
  fake.FailBatch("drop table", "Cannot drop the table");
  auto owner = fake.NewConnection();
  auto admin = fake.NewConnection();
  admin->ConnectServer("", "(local)", "x", "sa");
  owner->ConnectDatabase("", "(local)", "y", "vorten_owner", "vorten");
  int errors = 0;
  owner->OnExecuteScriptError = [&](void*, const std::string&, const std::string& e) {
    ++errors;
    EXPECT_EQ(e, "Cannot drop the table");
  };
  owner->BeginTrans();
  EXPECT_EQ(owner->ExecuteScript("create table a (x int)\r\nGO\r\ndrop table b\r\nGO\r\n"), 1);
  owner->RollbackTrans();
  admin->ExecuteScript("create login l");
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(fake.Batches("vorten_owner"), (std::vector<std::string>{"create table a (x int) ", "drop table b "}));
  EXPECT_EQ(fake.Batches("sa"), (std::vector<std::string>{"create login l "}));
  EXPECT_EQ(fake.Kinds(), (std::vector<std::string>{"connect", "connect", "begin", "batch", "batch", "rollback",
                                                    "batch"}));
  EXPECT_EQ(fake.Log[3].Database, "vorten");
}

TEST(CatalogFake, AnswersFromTheFixtureAndRefusesOnRequest) {
  TCatalogFixture f;
  f.Parse("query select 1\nnames uno\nrow i:1\nquery select bad\nfail 208 Invalid object name 'bad'.\n");
  TFakeCatalog fake(f);
  fake.RefuseConnect("intruso");
  auto c = fake.NewConnection();
  EXPECT_THROW(c->ConnectServer("", "(local)", "x", "intruso"), rtl::EDatabaseError);
  c->ConnectServer("", "(local)", "x", "sa");
  TDBQueryResults r;
  c->QueryInto("select 1", r);
  EXPECT_EQ(r.GetInteger(0, 0), 1);
  EXPECT_EQ(r.ColumnName(0), "uno");
  EXPECT_THROW(c->QueryInto("select bad", r), rtl::EDatabaseError);
  EXPECT_THROW(c->QueryInto("select 2", r), rtl::EDatabaseError);
  EXPECT_EQ(fake.Unanswered, (std::vector<std::string>{"select 2"}));
  EXPECT_EQ(c->ExecuteScript("select bad"), 1);
}

TEST(XARSQLCommon, TheErrorReportGoesToTheTraceAndTheHandlerMasked) {
  std::vector<std::string> lines, handed;
  common::SetDebugOutput([&](const std::string& l) { lines.push_back(l); });
  ShowErrorBox("create login u with password = 's3cr3t' failed", "", [&](const std::string& t) { handed.push_back(t); });
  ShowErrorBox("otro", "Aviso");
  common::SetDebugOutput(nullptr);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0], "create login u with password = '****' failed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Error: create login u with password = '****' failed"), std::string::npos);
  EXPECT_NE(lines[1].find("Aviso: otro"), std::string::npos);
}

}  // namespace
}  // namespace deploy
