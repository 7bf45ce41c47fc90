// The ODBC layer against real engines: SQLite on temporary files, a
// PostgreSQL cluster started on loopback, and FreeTDS against a closed port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <thread>
#include <memory>

#include "platform/db/Odbc.h"
#include "platform/db/tests/TempFile.h"
#include "platform/db/ThreadConnections.h"
#include "platform/db/tests/PgCluster.h"
#include "platform/rtl/DateTime.h"

namespace db {
namespace {

namespace fs = std::filesystem;

using testing::TempFile;

// One engine under test: a connection string and the spelling of its types.
struct Engine {
  std::string name;
  std::string connStr;
  std::string textType, intType, floatType, decimalType, dateType, bigType;
  ds::TFieldType decimalField;  // what the driver makes of decimalType
};

class OdbcEngine : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() { pg_.reset(); }

  void SetUp() override {
    if (GetParam() == "sqlite" || GetParam() == "sqlite_native") {
      file_ = TempFile("xar-db");
      const std::string driver = GetParam() == "sqlite" ? "SQLite3" : kNativeSqliteDriver;
      engine_ = {GetParam(), "Driver=" + driver + ";Database=" + file_, "varchar(40)", "integer", "double precision",
                 "numeric(18,4)", "timestamp", "bigint", ds::ftFloat};
    } else {
      if (!pg_) pg_ = std::make_unique<testing::PgCluster>();
      engine_ = {"postgres", pg_->ConnectionString(), "varchar(40)", "integer", "double precision",
                 "numeric(18,4)", "timestamp", "bigint", ds::ftBCD};
    }
    conn_.Open(engine_.connStr);
    conn_.Execute("drop table if exists t");
    conn_.Execute("create table t (id " + engine_.intType + " primary key, name " + engine_.textType + ", amount " +
                  engine_.decimalType + ", ratio " + engine_.floatType + ", at " + engine_.dateType + ", big " +
                  engine_.bigType + ")");
  }
  void TearDown() override {
    conn_.Close();
    if (!file_.empty()) fs::remove(file_);
  }

  long long Count(const std::string& where = "") {
    TResultSet rs = conn_.Query("select count(*) from t" + where);
    return rs.Rows.Get(0, 0).i;
  }

  static std::unique_ptr<testing::PgCluster> pg_;
  Engine engine_;
  std::string file_;
  TConnection conn_;
};
std::unique_ptr<testing::PgCluster> OdbcEngine::pg_;

TEST_P(OdbcEngine, BoundParametersRoundTripThroughTheEngine) {
  struct Case {
    int id;
    Variant name, amount, ratio, at, big;
  };
  const std::vector<Case> cases = {
      {1, Variant("Agente 1"), Variant(rtl::Currency::FromScaled(12345678)), Variant(0.25),
       Variant::FromDateTime(rtl::EncodeDateTime(2024, 2, 29, 13, 45, 7, 0).Value), Variant(9000000000LL)},
      {2, Variant("o'brien; drop table t"), Variant(rtl::Currency::FromScaled(-50)), Variant(-1.5e10),
       Variant::FromDateTime(rtl::EncodeDate(1999, 12, 31).Value), Variant(-1LL)},
      {3, Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(conn_.Execute("insert into t (id, name, amount, ratio, at, big) values (?, ?, ?, ?, ?, ?)",
                            {Variant(c.id), c.name, c.amount, c.ratio, c.at, c.big}),
              1);
  TResultSet rs = conn_.Query("select id, name, amount, ratio, at, big from t order by id");
  ASSERT_EQ(rs.Fields.size(), 6u);
  EXPECT_EQ(rs.Fields[0].DataType, ds::ftInteger);
  EXPECT_EQ(rs.Fields[2].DataType, engine_.decimalField);
  EXPECT_EQ(rs.Fields[3].DataType, ds::ftFloat);
  EXPECT_EQ(rs.Fields[4].DataType, ds::ftDateTime);
  EXPECT_EQ(rs.Fields[5].DataType, ds::ftLargeint);
  ASSERT_EQ(rs.Rows.Count(), cases.size());
  for (size_t r = 0; r < cases.size(); ++r) {
    std::vector<ds::Cell> row;
    for (size_t k = 0; k < rs.Fields.size(); ++k) row.push_back(rs.Rows.Get(r, k));
    const auto& c = cases[r];
    EXPECT_EQ(row[0].i, c.id);
    const Variant expected[] = {c.name, c.amount, c.ratio, c.at, c.big};
    for (size_t k = 1; k < 6; ++k) {
      Variant got = ds::CellToVariant(rs.Fields[k].DataType, row[k]);
      if (expected[k - 1].IsNull()) {
        EXPECT_TRUE(got.IsNull()) << "row " << r << " col " << k;
      } else if (k == 4) {
        EXPECT_NEAR(got.AsDouble(), expected[k - 1].AsDouble(), 1e-6) << "row " << r;
      } else {
        EXPECT_EQ(got.AsString(), expected[k - 1].AsString()) << "row " << r << " col " << k;
      }
    }
  }
}

TEST_P(OdbcEngine, CommitKeepsAndRollbackDropsTheTransactionsRows) {
  const std::vector<std::pair<bool, long long>> cases = {{true, 2}, {false, 0}};
  for (const auto& [commit, expected] : cases) {
    conn_.Execute("delete from t");
    conn_.BeginTrans();
    EXPECT_TRUE(conn_.InTransaction());
    conn_.Execute("insert into t (id) values (?)", {Variant(1)});
    conn_.Execute("insert into t (id) values (?)", {Variant(2)});
    if (commit) conn_.CommitTrans();
    else conn_.RollbackTrans();
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_EQ(Count(), expected) << (commit ? "commit" : "rollback");
  }
}

TEST_P(OdbcEngine, ErrorsCarryTheSqlStateAndTheDriversText) {
  try {
    conn_.Query("select * from no_such_table");
    FAIL() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState.size(), 5u) << e.what();
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("[" + e.SqlState + "]"), std::string::npos) << e.what();
  }
  // a key violation, and the connection goes on working
  conn_.Execute("insert into t (id) values (1)");
  EXPECT_THROW(conn_.Execute("insert into t (id) values (1)"), EOdbcError);
  EXPECT_EQ(Count(), 1);
}

TEST_P(OdbcEngine, ResultSetLoadsIntoADataset) {
  for (int i = 1; i <= 5; ++i)
    conn_.Execute("insert into t (id, name) values (?, ?)", {Variant(i), Variant("n" + std::to_string(i))});
  ds::TDataSet d;
  conn_.Query("select id, name from t where id >= ? order by id desc", {Variant(3)}).LoadInto(d);
  ASSERT_TRUE(d.Active());
  EXPECT_EQ(d.RecordCount(), 3);
  d.First();
  EXPECT_EQ(d.FieldByName("id")->AsInteger(), 5);
  EXPECT_EQ(d.FieldByName("name")->AsString(), "n5");
  d.Last();
  EXPECT_EQ(d.FieldByName("name")->AsString(), "n3");
}

// More rows than one block of the fetch, with unbounded texts longer than a
// bound buffer (some longer than one piece of SQLGetData) among short ones.
TEST_P(OdbcEngine, ManyRowsWithLongTextsArriveWhole) {
  conn_.Execute("create table big (id integer primary key, memo text, name varchar(40), amount " +
                engine_.decimalType + ", at " + engine_.dateType + ")");
  auto memo = [](int i) -> std::string {
    if (i % 7 == 0) return "";
    const size_t len[] = {1, 255, 256, 257, 900, 4095, 4096, 4097, 10000};
    std::string m(len[static_cast<size_t>(i) % 9], ' ');
    for (size_t k = 0; k < m.size(); ++k) m[k] = static_cast<char>('a' + (i + static_cast<int>(k)) % 26);
    return m;
  };
  const int n = 1300;
  conn_.BeginTrans();
  for (int i = 1; i <= n; ++i)
    conn_.Execute("insert into big values (?, ?, ?, ?, ?)",
                  {Variant(i), i % 7 == 0 ? Variant::Null() : Variant(memo(i)), Variant(std::string(40, 'N')),
                   i % 5 == 0 ? Variant::Null() : Variant(rtl::Currency{i * 10001LL}),
                   Variant::FromDateTime(rtl::EncodeDate(2024, 1 + i % 12, 1 + i % 28))});
  conn_.CommitTrans();
  TResultSet rs = conn_.Query("select id, memo, name, amount, at from big order by id");
  ASSERT_EQ(rs.Rows.Count(), static_cast<size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const size_t r = static_cast<size_t>(i - 1);
    ASSERT_EQ(rs.Rows.Get(r, 0).i, i);
    const ds::Cell m = rs.Rows.Get(r, 1);
    if (i % 7 == 0) {
      EXPECT_EQ(m.state, ds::Cell::kNull) << i;
    } else {
      EXPECT_EQ(m.s, memo(i)) << i;
    }
    EXPECT_EQ(rs.Rows.Get(r, 2).s, std::string(40, 'N')) << i;
    Variant amount = ds::CellToVariant(rs.Fields[3].DataType, rs.Rows.Get(r, 3));
    if (i % 5 == 0) EXPECT_TRUE(amount.IsNull()) << i;
    else EXPECT_NEAR(amount.AsDouble(), i * 1.0001, 1e-9) << i;
    EXPECT_DOUBLE_EQ(rs.Rows.Get(r, 4).d, rtl::EncodeDate(2024, 1 + i % 12, 1 + i % 28).Value) << i;
  }
}

TEST_P(OdbcEngine, BatchOfStatementsCountsEveryChangeAndReportsALaterError) {
  EXPECT_EQ(conn_.Execute("insert into t (id) values (1); insert into t (id) values (2); update t set name = 'x'"), 4);
  EXPECT_EQ(Count(" where name = 'x'"), 2);
  EXPECT_THROW(conn_.Execute("insert into t (id) values (3); insert into t (id) values (1)"), EOdbcError);
}

INSTANTIATE_TEST_SUITE_P(Engines, OdbcEngine, ::testing::Values("sqlite", "sqlite_native", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(OdbcFreeTds, ClosedLoopbackPortFailsWithAClearMaskedError) {
  const testing::TClosedLoopbackPort closed;
  const int port = closed.Port();
  const std::vector<std::string> forms = {
      "Driver=FreeTDS;Server=127.0.0.1;Port=" + std::to_string(port) +
          ";TDS_Version=7.4;UID=sa;PWD=s3cr3tpw;Database=vorten",
      OleDbToOdbc("Provider=SQLOLEDB.1;Password=s3cr3tpw;Persist Security Info=True;User ID=sa;Data Source=127.0.0.1," +
                  std::to_string(port) + ";Initial Catalog=vorten"),
  };
  for (const auto& connStr : forms) {
    TConnection c;
    c.LoginTimeout = 5;
    try {
      c.Open(connStr);
      ADD_FAILURE() << "connected to a closed port";
    } catch (const EOdbcError& e) {
      std::string m = e.what();
      EXPECT_EQ(e.SqlState.substr(0, 2), "08") << m;
      EXPECT_EQ(m.find("s3cr3tpw"), std::string::npos) << m;
      EXPECT_NE(m.find("PWD=****"), std::string::npos) << m;
      EXPECT_NE(m.find("127.0.0.1"), std::string::npos) << m;
    }
    EXPECT_FALSE(c.Connected());
  }
}

// Run in a child process whose driver registry is an empty folder: the
// driver is still found by its library file.
TEST(OdbcDriverLookup, FindsTheDriverWithoutARegistryEntry) {
  if (const char* db = std::getenv("XAR_DB_CHILD_FILE")) {
    TConnection c;
    c.Open(std::string("Driver=SQLite3;Database=") + db);
    c.Execute("create table x (a integer)");
    std::_Exit(c.DbmsName() == "SQLite" ? 0 : 3);
  }
  std::string dir = TempFile("xar-odbcini");
  fs::remove(dir);
  fs::create_directory(dir);
  std::string db = TempFile("xar-db");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    ::setenv("XAR_DB_CHILD_FILE", db.c_str(), 1);
    ::execl("/proc/self/exe", "child", "--gtest_filter=OdbcDriverLookup.*", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // and the table made by the child is there
  TConnection c;
  c.Open("Driver=SQLite3;Database=" + db);
  EXPECT_EQ(c.Query("select count(*) from x").Rows.Count(), 1u);
  fs::remove_all(dir);
  fs::remove(db);
}

// Columns without a declared type (aggregates, expressions, a column declared
// without one) are typed by their values whether or not the SQLite driver
// steps through results (its StepAPI option, off unless the string says), in
// a result of more rows than one fetch block, with and without parameters.
TEST(OdbcSqliteTypes, UndeclaredColumnsTypedByValueWhetherTheDriverStepsOrNot) {
  const std::string file = TempFile("xar-db");
  const int n = 700;
  {
    TConnection c;
    c.Open("Driver=SQLite3;Database=" + file);
    c.Execute("create table t (id integer primary key, name varchar(20), ratio real, loose)");
    c.BeginTrans();
    for (int i = 1; i <= n; ++i)
      c.Execute("insert into t values (?, ?, ?, ?)",
                {Variant(i), Variant("n" + std::to_string(i)), Variant(i / 4.0), Variant(i * 10)});
    c.CommitTrans();
  }
  struct Expected {
    const char* name;
    ds::TFieldType type;
  };
  const std::string native = std::string("Driver=") + kNativeSqliteDriver + ";Database=";
  for (const std::string options : {"", ";StepAPI=0", ";StepAPI=1", "native"}) {
    SCOPED_TRACE(options);
    const std::string head = options == "native" ? native : "Driver=SQLite3;Database=";
    const std::string tail = options == "native" ? "" : options;
    TConnection c;
    c.Open(head + file + tail);
    // aggregates, bound parameters
    TResultSet agg = c.Query("select count(*) as cant, max(id) as top, sum(ratio) as total from t where id > ?",
                             {Variant(100)});
    ASSERT_EQ(agg.Fields.size(), 3u);
    EXPECT_EQ(agg.Fields[0].DataType, ds::ftInteger);
    EXPECT_EQ(agg.Fields[1].DataType, ds::ftInteger);
    EXPECT_EQ(agg.Fields[2].DataType, ds::ftFloat);
    ASSERT_EQ(agg.Rows.Count(), 1u);
    EXPECT_EQ(agg.Rows.Get(0, 0).i, n - 100);
    EXPECT_EQ(agg.Rows.Get(0, 1).i, n);
    EXPECT_DOUBLE_EQ(agg.Rows.Get(0, 2).d, (n * (n + 1) / 2 - 100 * 101 / 2) / 4.0);
    // expressions and an undeclared column beside declared ones, every row
    TResultSet rows = c.Query("select id, name, id + 1 as nxt, name || '!' as shout, ratio * 2 as twice, loose "
                              "from t order by id");
    const Expected types[] = {{"id", ds::ftInteger}, {"name", ds::ftString}, {"nxt", ds::ftInteger},
                              {"shout", ds::ftString}, {"twice", ds::ftFloat}, {"loose", ds::ftInteger}};
    ASSERT_EQ(rows.Fields.size(), std::size(types));
    for (size_t k = 0; k < std::size(types); ++k) {
      EXPECT_EQ(rows.Fields[k].Name, types[k].name);
      EXPECT_EQ(rows.Fields[k].DataType, types[k].type) << types[k].name;
    }
    ASSERT_EQ(rows.Rows.Count(), static_cast<size_t>(n));
    for (int i = 1; i <= n; i += 99) {
      const size_t r = static_cast<size_t>(i - 1);
      EXPECT_EQ(rows.Rows.Get(r, 0).i, i);
      EXPECT_EQ(rows.Rows.Get(r, 1).s, "n" + std::to_string(i));
      EXPECT_EQ(rows.Rows.Get(r, 2).i, i + 1);
      EXPECT_EQ(rows.Rows.Get(r, 3).s, "n" + std::to_string(i) + "!");
      EXPECT_DOUBLE_EQ(rows.Rows.Get(r, 4).d, i / 2.0);
      EXPECT_EQ(rows.Rows.Get(r, 5).i, i * 10);
    }
    // a count read through a dataset's field, as callers do
    ds::TDataSet d;
    c.Query("select count(*) as cant from t").LoadInto(d);
    EXPECT_EQ(d.FieldByName("cant")->AsInteger(), n);
    // an error in the middle of the rows (an overflow at row 600, past the first block) fails the query
    try {
      c.Query("select id from t where abs(case when id = 600 then ? else id end) > 0 order by id",
              {Variant(std::numeric_limits<long long>::min())});
      ADD_FAILURE() << "no error";
    } catch (const EOdbcError& e) {
      EXPECT_EQ(e.SqlState, "HY000");
      EXPECT_NE(std::string(e.what()).find("overflow"), std::string::npos) << e.what();
    }
    // a statement that answers rows, run with Execute, takes effect whole
    const std::string other = TempFile("xar-db");
    {
      TConnection o;
      o.Open(head + other + tail);
      o.Execute("pragma journal_mode=wal");
      TResultSet mode = o.Query("pragma journal_mode");
      ASSERT_EQ(mode.Rows.Count(), 1u);
      EXPECT_EQ(mode.Rows.Get(0, 0).s, "wal");
    }
    for (const char* end : {"", "-wal", "-shm"}) fs::remove(other + end);
  }
  fs::remove(file);
}

// An OLE DB string naming the SQLite provider: main is in memory and the file
// is attached as vorten_owner on every connection opened from the string.
TEST(OdbcSqliteStatements, AStatementWithoutRowsRunsOnceWhateverTheStepping) {
  const std::string file = TempFile("xar-db");
  for (const std::string options : {"", ";StepAPI=0", ";StepAPI=1"}) {
    SCOPED_TRACE(options);
    TConnection c;
    c.Open("Driver=SQLite3;Database=" + file + options);
    c.Execute("drop table if exists t");
    c.Execute("create table t (id integer primary key, state varchar(20))");
    c.Execute("insert into t values (1, 'e')");
    EXPECT_EQ(c.Execute("update t set state = state || '+' where id = ?", {Variant(1)}), 1);
    TResultSet rs = c.Query("select state from t");
    ASSERT_EQ(rs.Rows.Count(), 1u);
    EXPECT_EQ(ds::CellToVariant(rs.Fields[0].DataType, rs.Rows.Get(0, 0)).AsString(), "e+");
    // one that fails changes nothing
    EXPECT_THROW(c.Execute("insert into t values (2, 'x'), (1, 'y')"), EOdbcError);
    EXPECT_EQ(c.Query("select count(*) from t").Rows.Get(0, 0).i, 1);
  }
  fs::remove(file);
}

TEST(OdbcSqliteOwnerFile, AttachedOnEveryConnectionOpenedFromTheString) {
  std::string file = TempFile("xar-owner it's");
  const std::string connStr = OleDbToOdbc("Provider=SQLite;Data Source=\"" + file + "\"");
  {
    TConnection c;
    c.Open(connStr);
    c.Execute("create table vorten_owner.t (a integer)");
    c.Execute("insert into vorten_owner.t values (7)");
    // main is in memory: the driver creates no file for it
    auto mainFile = c.Query("select file from pragma_database_list where name = 'main'");
    ASSERT_EQ(mainFile.Rows.Count(), 1u);
    EXPECT_EQ(ds::CellToVariant(mainFile.Fields[0].DataType, mainFile.Rows.Get(0, 0)).AsString(), "");
    // main is not the file
    EXPECT_THROW(c.Query("select a from main.t"), EOdbcError);
  }
  TConnection shared;
  shared.Open(connStr);
  std::thread([&] {
    TThreadConnections own;
    TConnection& c = TThreadConnections::Use(shared);
    EXPECT_NE(&c, &shared);
    auto rs = c.Query("select a from vorten_owner.t");
    ASSERT_EQ(rs.Rows.Count(), 1u);
    EXPECT_EQ(ds::CellToVariant(rs.Fields[0].DataType, rs.Rows.Get(0, 0)).AsInteger(), 7);
  }).join();
  fs::remove(file);
}

}  // namespace
}  // namespace db
