// The connection layer on real engines: SQLite on temporary files (the owner
// file attached as vorten_owner) and a PostgreSQL cluster on loopback.
#include "corvane/deploy/DB_Connection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/SysTools.h"
#include "platform/db/Odbc.h"
#include "platform/db/tests/PgCluster.h"

namespace deploy {
namespace {

namespace fs = std::filesystem;

// A password that needs every kind of quoting.
const std::string kPassword = "pw;x}y'z\"w";

// Trace lines while it lives.
struct TraceCapture {
  std::mutex mu;
  std::vector<std::string> lines;  // guarded by mu
  TraceCapture() {
    common::SetDebugOutput([this](const std::string& l) {
      std::lock_guard<std::mutex> g(mu);
      lines.push_back(l);
    });
  }
  ~TraceCapture() { common::SetDebugOutput(nullptr); }
  std::string All() {
    std::lock_guard<std::mutex> g(mu);
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

class ConnectionEngine : public ::testing::TestWithParam<std::string> {
 protected:
  static void TearDownTestSuite() { pg_.reset(); }

  void SetUp() override {
    conn_.OnAfterConnect = [this](TDBConnection*) { ++connects_; };
    conn_.OnAfterDisconnect = [this](TDBConnection*) { ++disconnects_; };
    conn_.OnExecuteScriptError = [this](void*, const std::string& sql, const std::string& error) {
      errors_.emplace_back(sql, error);
    };
    if (GetParam() == "sqlite") {
      std::string t = (fs::temp_directory_path() / "xar-deploy-XXXXXX").string();
      int fd = ::mkstemp(t.data());
      if (fd >= 0) ::close(fd);
      file_ = t;
      conn_.ConnectServer("SQLite", file_, kPassword, "vorten_owner");
      table_ = "vorten_owner.t";
    } else {
      if (!pg_) pg_ = std::make_unique<db::testing::PgCluster>();
      conn_.ConnectDatabase("PostgreSQL", pg_->DataSource(), kPassword, "xar", "postgres");
      table_ = "t";
    }
    conn_.ExecuteScript("drop table if exists " + table_ + "\r\nGO\r\ncreate table " + table_ +
                        " (id integer primary key, name varchar(20))\r\nGO\r\n");
  }
  void TearDown() override {
    conn_.Close();
    if (!file_.empty()) fs::remove(file_);
  }
  int Count() {
    TDBQueryResults r;
    conn_.QueryInto("select count(*) from " + table_, r);
    return r.GetInteger(0, 0);
  }

  static std::unique_ptr<db::testing::PgCluster> pg_;
  TDBADOConnection conn_;
  std::string file_, table_;
  int connects_ = 0, disconnects_ = 0;
  std::vector<std::pair<std::string, std::string>> errors_;
};
std::unique_ptr<db::testing::PgCluster> ConnectionEngine::pg_;

TEST_P(ConnectionEngine, AFailingBatchIsReportedOnceAndTheNextOneRuns) {
  TraceCapture trace;
  errors_.clear();
  const std::string script = "insert into " + table_ + " values (1, 'uno')\r\nGO\r\n" + "insert into " + table_ +
                             " values (1, 'otra vez')\r\nGO\r\n" + "insert into " + table_ +
                             " values (3, 'tres')\r\nGO\r\n";
  int failed = -1;
  EXPECT_NO_THROW(failed = conn_.ExecuteScript(script));
  EXPECT_EQ(failed, 1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].first, "insert into " + table_ + " values (1, 'otra vez') ");
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(trace.All().find(kPassword), std::string::npos);
  EXPECT_EQ(errors_[0].second.find(kPassword), std::string::npos);
}

TEST_P(ConnectionEngine, RunBatchesStopsAtTheFirstFailingBatch) {
  errors_.clear();
  std::vector<std::string> sent;
  conn_.OnExecuteScript = [&](void*, const std::string& sql) { sent.push_back(sql); };
  const std::string one = "insert into " + table_ + " values (1, 'uno')";
  const std::string again = "insert into " + table_ + " values (1, 'otra vez')";
  const std::string three = "insert into " + table_ + " values (3, 'tres')";
  std::string failedBatch;
  EXPECT_FALSE(conn_.RunBatches(one + "\r\nGO\r\n" + again + "\r\nGO\r\n" + three + "\r\nGO\r\n", &failedBatch));
  EXPECT_EQ(failedBatch, again + " ");
  EXPECT_EQ(sent, (std::vector<std::string>{one + " ", again + " "}));
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(Count(), 1);
  // every batch of a good script runs
  sent.clear();
  EXPECT_TRUE(conn_.RunBatches(three + "\r\ngo\r\ninsert into " + table_ + " values (4, 'cuatro')"));
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(Count(), 3);
}

TEST_P(ConnectionEngine, QueryIntoReadsByPosition) {
  conn_.ExecuteScript("insert into " + table_ + " values (7, 'siete')\r\ngo\r\ninsert into " + table_ +
                      " values (8, null)");
  TDBQueryResults r;
  conn_.QueryInto("select id, name from " + table_ + " order by id", r);
  ASSERT_EQ(r.RowCount(), 2);
  ASSERT_EQ(r.ColumnCount(), 2);
  EXPECT_EQ(r.ColumnName(1), "name");
  EXPECT_EQ(r.GetInteger(0, 0), 7);
  EXPECT_EQ(r.GetString(0, 1), "siete");
  EXPECT_EQ(r.GetString(1, 1), "");
  EXPECT_TRUE(r.GetValue(1, 1).IsNull());
  EXPECT_THROW(r.GetValue(0, 2), rtl::EDatabaseError);
  EXPECT_THROW(conn_.QueryInto("select nothing from nowhere", r), rtl::EDatabaseError);
}

TEST_P(ConnectionEngine, CommitKeepsAndRollbackUndoes) {
  conn_.BeginTrans();
  conn_.ExecuteScript("insert into " + table_ + " values (1, 'a')");
  conn_.RollbackTrans();
  EXPECT_EQ(Count(), 0);
  conn_.BeginTrans();
  conn_.ExecuteScript("insert into " + table_ + " values (2, 'b')");
  conn_.CommitTrans();
  EXPECT_EQ(Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionEngine, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(ConnectionPostgres, SwitchingDatabaseReconnectsOnlyForAnotherName) {
  db::testing::PgCluster pg;
  {
    TDBADOConnection admin;
    admin.ConnectDatabase("PostgreSQL", pg.DataSource(), "", "xar", "postgres");
    EXPECT_EQ(admin.ExecuteScript("create database \"POSTGRES\""), 0);
  }
  TDBADOConnection c;
  int connects = 0;
  c.OnAfterConnect = [&](TDBConnection*) { ++connects; };
  c.ConnectDatabase("PostgreSQL", pg.DataSource(), kPassword, "xar", "postgres");
  EXPECT_EQ(connects, 1);
  c.SetDatabase("postgres");
  EXPECT_EQ(connects, 1);
  c.SetDatabase("POSTGRES");
  EXPECT_EQ(connects, 2);
  EXPECT_EQ(c.DatabaseName, "POSTGRES");
  TDBQueryResults r;
  c.QueryInto("select current_database()", r);
  EXPECT_EQ(r.GetString(0, 0), "POSTGRES");
}

TEST(ConnectionRefused, BadProvidersAndClosedPortsRaiseWithoutThePassword) {
  TraceCapture trace;
  const db::testing::TClosedLoopbackPort closed;
  const int port = closed.Port();
  const struct {
    const char* what;
    std::string provider, server, user;
  } rows[] = {
      {"Oracle provider", "Oracle", "orcl", "u"},
      {"integrated security (no login)", "SQLOLEDB.1", "(local)", ""},
      {"closed port", "SQLOLEDB.1", "127.0.0.1," + std::to_string(port), "sa"},
  };
  for (const auto& row : rows) {
    TDBADOConnection c;
    try {
      if (row.user.empty())
        c.OpenConnectionString("Provider=SQLOLEDB.1;Integrated Security=SSPI;Password=\"" + kPassword +
                               "\";Data Source=(local)");
      else
        c.ConnectServer(row.provider, row.server, kPassword, row.user);
      ADD_FAILURE() << row.what << ": connected";
    } catch (const rtl::EDatabaseError& e) {
      std::string m = e.what();
      EXPECT_FALSE(m.empty()) << row.what;
      EXPECT_EQ(m.find("pw;x"), std::string::npos) << row.what << ": " << m;
    }
    EXPECT_FALSE(c.GetConnected());
  }
  EXPECT_EQ(trace.All().find("pw;x"), std::string::npos);
}

}  // namespace
}  // namespace deploy
