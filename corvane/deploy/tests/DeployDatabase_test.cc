// The deployment engine end to end on the scripted catalog: creation from an
// empty server, equal schemas, rebuilt tables keeping their rows in both
// execution paths, failed batches, the script file, the partial schema,
// missing connection data, passwords and progress.
#include "corvane/deploy/DeployDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "corvane/deploy/SQLDMOTexts.h"
#include "corvane/deploy/tests/CatalogFake.h"
#include "corvane/deploy/tests/SchemaFixture.h"

namespace deploy {
namespace {

using testing::TFakeCatalog;

// A small complete schema: two tables, a view, the function, two users.
const char kSmall[] = R"S(format 1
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

function fn_CleanChars owner=dbo
sql ""
sql "CREATE FUNCTION dbo.fn_CleanChars (@str VARCHAR(8000))"
sql "RETURNS VARCHAR(8000) AS BEGIN RETURN ltrim(rtrim(lower(@str))) END"

user vorten_owner login=vorten_owner password=hashed role=db_owner
user vorten_reader login=vorten_reader password=plain
)S";

// Parses kSmall under the name "small". Every test that calls it gets its own schema object, and
// runs built from it are compared batch by batch.
TCarriedSchema Small() { return ParseSchemaDescription(kSmall, "small"); }

// The small schema with valoriz.precio narrowed in the live database.
TCarriedSchema SmallChanged() {
  // The needle "precio varchar len=6" is exactly 20 characters, so the replace swaps the 6 for a 5
  // and nothing else. If the needle were absent, find would return npos and std::string::replace
  // would throw std::out_of_range.
  std::string text = kSmall;
  text.replace(text.find("precio varchar len=6"), 20, "precio varchar len=5");
  return ParseSchemaDescription(text, "changed");
}

// The process id in the name keeps test processes running at the same time from writing to one
// shared file under the temp directory.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
}

// Bundles one run: the scripted catalog, the engine wired to it, and the errors, trace lines and
// difference bits the run reports. The fake is declared before the engine, so it is constructed
// first and already exists when the constructor body asks it for a factory.
struct DeployRun {
  TFakeCatalog fake;
  TDeployDatabase engine;
  std::vector<std::pair<TDeployDatabaseState, std::string>> errors;
  std::vector<std::string> trace;
  TDeployDatabaseChecks out = 0;

  // Takes the live fixture by value and moves it into the fake. The expected schema is loaded into
  // the engine, and the connection and owner accounts are fixed to the values the assertions
  // search for.
  DeployRun(const TCarriedSchema& expected, testing::TCatalogFixture live) : fake(std::move(live)) {
    // Passwords per login. The single quote in "r3ad'er" lets the tests check how quotes are
    // escaped in the login scripts.
    engine.LoginPasswords = {{"vorten_reader", "r3ad'er"}, {"vorten_owner", "0wn3r"}};
    LoadCarriedSchema(engine, expected);
    engine.Server = "db1";
    engine.Database = "vorten";
    engine.ConnUser = "sa";
    engine.ConnPass = "conn-secret";
    engine.OwnerUser = "vorten_owner";
    engine.OwnerPass = "0wn3r";
    engine.ConnectionFactory = fake.Factory();
    // Both callbacks capture this, so a DeployRun must stay where it was built. A copy or move
    // would leave the engine writing into the old object's vectors.
    engine.Trace = [this](const std::string& s) { trace.push_back(s); };
    engine.OnError = [this](TDeployDatabase*, TDeployDatabaseState s, const std::string& t) { errors.push_back({s, t}); };
  }
  // Passing out lets Execute report the kinds it found different; the tests compare these bits
  // against CheckBit masks.
  bool Execute() { return engine.Execute(out); }
  // Events of one kind (and account) in order.
  std::vector<TFakeCatalog::Event> Events(const std::string& kind, const std::string& account = "") const {
    // Filters the fake's log by Kind. An empty account matches every account, so Events("begin")
    // counts begins on all connections.
    std::vector<TFakeCatalog::Event> e;
    for (const auto& x : fake.Log)
      if (x.Kind == kind && (account.empty() || x.Account == account)) e.push_back(x);
    return e;
  }
  // Index in the log of the first event matching, from `from`.
  size_t Find(const std::function<bool(const TFakeCatalog::Event&)>& f, size_t from = 0) const {
    // Returns fake.Log.size() when nothing matches. Tests treat that value as "not found", for
    // example ASSERT_LT(x, Log.size()).
    for (size_t i = from; i < fake.Log.size(); ++i)
      if (f(fake.Log[i])) return i;
    return fake.Log.size();
  }
  size_t BatchWith(const std::string& text, size_t from = 0) const {
    // Matches a batch whose text contains the fragment anywhere, so one batch holding several
    // statements is found by any of them.
    return Find([&](const auto& e) { return e.Kind == "batch" && e.Text.find(text) != std::string::npos; }, from);
  }
};

bool Contains(const std::vector<std::string>& v, const std::string& text) {
  // Substring search over every line. The trace checks rely on it because progress text is
  // embedded inside longer lines.
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

TEST(DeployDatabase, AnEmptyServerGetsTheDatabaseCreatedAndFilled) {
  // The live fixture has no schema and no vorten database, so the run must create the database
  // before it fills it.
  DeployRun r(Small(), testing::SchemaFixture(TCarriedSchema{}, "vorten", false));
  // the database appears when it is created
  r.engine.OnExecuteScript = [&](void*, const std::string& sql) {
    // When the CREATE DATABASE script goes out, the fixture's answer to the database-list query
    // (kMsSQLTexts[sqlFillDatabases]) is replaced. Catalog reads after that point see vorten.
    if (sql.find("CREATE DATABASE [vorten]") != std::string::npos)
      r.fake.Fixture().Set(kMsSQLTexts[sqlFillDatabases], testing::DatabaseList("vorten", true));
  };
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_TRUE(r.fake.Unanswered.empty()) << r.fake.Unanswered[0];
  // kSmall declares no stored procedure, so ddcStoredProcs stays clear. Tables, users, views and
  // the function each set their bit.
  EXPECT_EQ(r.out, CheckBit(ddcTablas) | CheckBit(ddcUsuarios) | CheckBit(ddcViews) | CheckBit(ddcFunciones));

  // creation under the connection account, outside any transaction
  const auto sa = r.fake.Batches("sa");
  // The expected strings end in a space, so they must match the sent batch exactly. Index 0 is the
  // CREATE DATABASE batch and index 3 the compatibility level.
  ASSERT_GE(sa.size(), 4u);
  EXPECT_EQ(sa[0], "CREATE DATABASE [vorten] ");
  EXPECT_EQ(sa[3], "exec sp_dbcmptlevel N'vorten', 90 ");
  // the logins under the connection account, each with its own password
  EXPECT_TRUE(Contains(sa, "create login [vorten_reader] with password=N''r3ad''''er''"));
  // vorten_owner is declared password=hashed, so its login carries a hash: the "0x0200" header,
  // then 136 uppercase hex digits, then "hashed,".
  std::regex hashed(R"(create login \[vorten_owner\] with password=0x0200[0-9A-F]{136} hashed,)");
  EXPECT_TRUE(std::any_of(sa.begin(), sa.end(), [&](const std::string& s) { return std::regex_search(s, hashed); }));

  // the owner's scripts: one connection, XACT_ABORT, one transaction, committed
  const size_t xact = r.BatchWith("SET XACT_ABORT ON");
  ASSERT_LT(xact, r.fake.Log.size());
  const int owner = r.fake.Log[xact].Connection;
  EXPECT_EQ(r.fake.Log[xact].Account, "vorten_owner");
  // begin is searched from xact onward and commit from begin onward, so the order XACT_ABORT,
  // begin, commit is part of the assertion.
  const size_t begin = r.Find([&](const auto& e) { return e.Kind == "begin"; }, xact);
  const size_t commit = r.Find([&](const auto& e) { return e.Kind == "commit"; }, begin);
  ASSERT_LT(commit, r.fake.Log.size());
  std::vector<std::string> inside;
  // Every event between begin and commit must be on the owner's connection. No other session may
  // interleave inside the transaction.
  for (size_t i = begin + 1; i < commit; ++i) {
    EXPECT_EQ(r.fake.Log[i].Connection, owner);
    if (r.fake.Log[i].Kind == "batch") inside.push_back(r.fake.Log[i].Text);
  }
  // Exactly one begin across the whole log, together with no rollback, means the create scripts
  // ran in a single committed transaction.
  EXPECT_EQ(r.Events("begin").size(), 1u);
  EXPECT_TRUE(r.Events("rollback").empty());
  ASSERT_FALSE(inside.empty());
  // rfind(..., 0) == 0 is a starts-with check. The first batch inside the transaction must open
  // with the "Create script" banner.
  EXPECT_EQ(inside[0].rfind("/************************************************\r\n * Create script \r\n", 0), 0u);
  const size_t valoriz = r.BatchWith("CREATE TABLE [vorten_owner].[valoriz] (");
  const size_t cfgofe = r.BatchWith("CREATE TABLE [vorten_owner].[cfgofe] (");
  const size_t view = r.BatchWith("create view vorten_owner.vw_valoriz as");
  const size_t function = r.BatchWith("CREATE FUNCTION dbo.fn_CleanChars");
  EXPECT_LT(begin, valoriz);
  EXPECT_LT(begin, cfgofe);
  // The view selects from vorten_owner.valoriz, so both tables must exist before the view is
  // created. The function follows the view, and everything comes before the commit.
  EXPECT_LT(valoriz, view);
  EXPECT_LT(cfgofe, view);
  EXPECT_LT(view, function);
  EXPECT_LT(function, commit);
  // cfgofe's rueda column carries its collation, NOT NULL and the ('*') default from kSmall into
  // the generated CREATE TABLE.
  EXPECT_NE(r.fake.Log[cfgofe].Text.find("[rueda] [varchar] (4) COLLATE Latin1_General_CS_AI NOT NULL DEFAULT ('*') ,"),
            std::string::npos);
  // no password of any account in the trace
  for (const auto& line : r.trace)
    for (const char* secret : {"r3ad", "0wn3r", "conn-secret", "0x0200"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// Two runs loaded from one schema object send the same batches; a table whose
// script was changed after loading is sent as it stands, not as the schema holds it.
TEST(DeployDatabase, ATableScriptChangedAfterLoadingIsSentAsItStands) {
  const TCarriedSchema s = Small();
  // Two runs from the same schema object. Only the owner's batches are compared, because the
  // connection account's login hashes differ between runs.
  DeployRun first(s, testing::SchemaFixture(TCarriedSchema{}));
  ASSERT_TRUE(first.Execute());
  DeployRun again(s, testing::SchemaFixture(TCarriedSchema{}));
  ASSERT_TRUE(again.Execute());
  // the owner's batches (the logins' hashes take a fresh salt each run)
  EXPECT_EQ(again.fake.Batches("vorten_owner"), first.fake.Batches("vorten_owner"));

  DeployRun changed(s, testing::SchemaFixture(TCarriedSchema{}));
  // FindByName yields the base item type, and the cast assumes a table is stored under "valoriz".
  // The ASSERT_NE guards against a missing one.
  auto* t = static_cast<TDeployTabla*>(changed.engine.Tablas().FindByName("valoriz"));
  ASSERT_NE(t, nullptr);
  t->ScriptCreacion.Insert(1, "\t-- added after loading");
  t->ScriptCreacionIndexes.Insert(0, "-- index note");
  ASSERT_TRUE(changed.Execute());
  const size_t at = changed.BatchWith("CREATE TABLE [vorten_owner].[valoriz] (");
  ASSERT_LT(at, changed.fake.Log.size());
  EXPECT_NE(changed.fake.Log[at].Text.find("(\r\n\t-- added after loading\r\n\t[n_valorizacion]"), std::string::npos);
  EXPECT_LT(changed.BatchWith("-- index note"), changed.fake.Log.size());
  // The first run, which was not edited, serves as the control: its log has no such note.
  EXPECT_EQ(first.BatchWith("-- added after loading"), first.fake.Log.size());
}

TEST(DeployDatabase, EqualSchemasChangeNothingAndWriteNoFile) {
  const TCarriedSchema s = Small();
  DeployRun r(s, testing::SchemaFixture(s));
  // The file name is set on purpose. The run must still not create the file when nothing differs.
  r.engine.FileName = TempPath("equal.sql");
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_EQ(r.out, 0u);
  EXPECT_TRUE(r.Events("batch").empty());
  EXPECT_TRUE(r.Events("begin").empty());
  EXPECT_FALSE(std::filesystem::exists(r.engine.FileName));
  EXPECT_TRUE(r.fake.Unanswered.empty()) << r.fake.Unanswered[0];
}

// The compiled-in schema, turned into catalog rows and read back, must produce no difference and
// no batch. This makes the catalog reading and the comparison round-trip exactly.
TEST(DeployDatabase, TheCompiledInSchemaAsCatalogRowsComparesEqualToItself) {
  const TCarriedSchema& s = CompiledInSchema();
  DeployRun r(s, testing::SchemaFixture(s));
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_EQ(r.out, 0u);
  EXPECT_TRUE(r.Events("batch").empty());
  EXPECT_TRUE(r.errors.empty());
}

// valoriz differs; the run without logins to drop.
TEST(DeployDatabase, AChangedTableKeepsItsRowsInOneTransaction) {
  // Expected has precio as varchar(6) and the live side has varchar(5). Only the tables bit is
  // set, and valoriz is rebuilt with its rows kept.
  DeployRun r(Small(), testing::SchemaFixture(SmallChanged()));
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_EQ(r.out, CheckBit(ddcTablas));
  // The rows are copied into the global temporary table ##tempvorten_valoriz. A ## table stays
  // visible to other sessions while its creator is open.
  const size_t copy = r.BatchWith("SELECT * INTO ##tempvorten_valoriz FROM [vorten_owner].[valoriz]");
  const size_t drop = r.BatchWith("drop table [vorten_owner].[valoriz]");
  const size_t create = r.BatchWith("CREATE TABLE [vorten_owner].[valoriz] (");
  const size_t restore = r.BatchWith("INSERT INTO [vorten_owner].[valoriz] (n_valorizacion,titulo,precio) SELECT");
  const size_t commit = r.Find([](const auto& e) { return e.Kind == "commit"; });
  ASSERT_LT(commit, r.fake.Log.size());
  // The copy may share a batch with the drop, hence LE. The next line checks that within that text
  // the SELECT INTO comes before the drop.
  ASSERT_LE(copy, drop);  // the copy goes right before the drop, in its batch
  EXPECT_LT(r.fake.Log[copy].Text.find("SELECT * INTO"), r.fake.Log[drop].Text.find("drop table"));
  EXPECT_LT(drop, create);
  EXPECT_LT(create, restore);
  EXPECT_LT(restore, commit);
  // The copy and the restore use one connection, and the single begin is on it too.
  EXPECT_EQ(r.fake.Log[copy].Connection, r.fake.Log[restore].Connection);
  // n_valorizacion is an identity column, so the restore turns IDENTITY_INSERT on to write the
  // saved key values back.
  EXPECT_NE(r.fake.Log[restore].Text.find("SET IDENTITY_INSERT [vorten_owner].[valoriz] ON"), std::string::npos);
  EXPECT_EQ(r.Events("begin").size(), 1u);
  EXPECT_EQ(r.fake.Log[r.Find([](const auto& e) { return e.Kind == "begin"; })].Connection,
            r.fake.Log[copy].Connection);
}

// valoriz differs and a live user is extra: logins to drop.
TEST(DeployDatabase, WithLoginsToDropTheCopyAndRestoreShareTheOwnersConnection) {
  TCarriedSchema live = SmallChanged();
  TCarriedUser intruso;
  intruso.Nombre = intruso.Login = "intruso";
  live.Usuarios.push_back(intruso);
  // The extra live user "intruso" forces login drops, which run under sa on a separate connection
  // between the owner's copy and restore.
  DeployRun r(Small(), testing::SchemaFixture(live));
  r.engine.FileName = TempPath("logins.sql");
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_EQ(r.out, CheckBit(ddcTablas) | CheckBit(ddcUsuarios));
  const size_t copy = r.BatchWith("SELECT * INTO ##tempvorten_valoriz");
  const size_t revoke = r.BatchWith("sp_revokedbaccess N'intruso'");
  const size_t restore = r.BatchWith("INSERT INTO [vorten_owner].[valoriz]");
  const size_t commit = r.Find([](const auto& e) { return e.Kind == "commit"; });
  ASSERT_LT(commit, r.fake.Log.size());
  EXPECT_LT(copy, revoke);
  EXPECT_LT(revoke, restore);
  EXPECT_LT(restore, commit);
  const int owner = r.fake.Log[copy].Connection;
  EXPECT_EQ(r.fake.Log[restore].Connection, owner);
  EXPECT_EQ(r.fake.Log[commit].Connection, owner);
  // The revoke must not run on the owner's connection; it goes through the connection account
  // instead.
  EXPECT_NE(r.fake.Log[revoke].Connection, owner);
  EXPECT_EQ(r.fake.Log[revoke].Account, "sa");
  // the owner's connection is not closed between the copy and the restore
  EXPECT_EQ(r.Find([&](const auto& e) { return e.Kind == "close" && e.Connection == owner; }, copy),
            r.Find([&](const auto& e) { return e.Kind == "close" && e.Connection == owner; }, commit));
  // the file holds drops, login drops (then login creations) and creations, in this order
  std::ifstream in(r.engine.FileName, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Because c is checked to be found and d < ld < c, the other two texts are proved present too
  // (npos would exceed c).
  const size_t d = file.find(" * Drop script "), ld = file.find("sp_revokedbaccess N'intruso'"),
               c = file.find(" * Create script ");
  EXPECT_LT(d, ld);
  EXPECT_LT(ld, c);
  EXPECT_NE(c, std::string::npos);
  std::filesystem::remove(r.engine.FileName);
}

TEST(DeployDatabase, AFailedBatchRollsBackAndAnswersFalse) {
  // Both paths run: without logins to drop, and with "intruso" forcing the separate sa connection.
  for (bool loginsToDrop : {false, true}) {
    TCarriedSchema live = SmallChanged();
    if (loginsToDrop) {
      TCarriedUser intruso;
      intruso.Nombre = intruso.Login = "intruso";
      live.Usuarios.push_back(intruso);
    }
    DeployRun r(Small(), testing::SchemaFixture(live));
    // The rebuilt table's CREATE is refused. The restore INSERT must never be sent, and the run
    // must roll back once and report false.
    r.fake.FailBatch("CREATE TABLE [vorten_owner].[valoriz]", "There is already an object named 'valoriz'.");
    r.engine.FileName = TempPath("failed.sql");
    EXPECT_FALSE(r.Execute());
    EXPECT_EQ(r.Events("rollback").size(), 1u) << loginsToDrop;
    EXPECT_TRUE(r.Events("commit").empty()) << loginsToDrop;
    // nothing runs after the failed batch
    const size_t failed = r.BatchWith("CREATE TABLE [vorten_owner].[valoriz]");
    EXPECT_EQ(r.BatchWith("INSERT INTO [vorten_owner].[valoriz]", failed), r.fake.Log.size());
    ASSERT_FALSE(r.errors.empty());
    // The first error carries the ddsExecute state and the server's message text.
    EXPECT_EQ(r.errors[0].first, ddsExecute);
    EXPECT_NE(r.errors[0].second.find("There is already an object named 'valoriz'."), std::string::npos);
    // the file is still written
    EXPECT_TRUE(std::filesystem::exists(r.engine.FileName));
    std::filesystem::remove(r.engine.FileName);
  }
}

TEST(DeployDatabase, WithoutModifyOnlyTheFileIsWritten) {
  DeployRun r(Small(), testing::SchemaFixture(TCarriedSchema{}));
  // Clearing ddoModifyDatabase leaves only the script file. No batch may reach the fake.
  r.engine.Options &= ~OptionBit(ddoModifyDatabase);
  r.engine.FileName = TempPath("only-file.sql");
  // Removing any leftover file first makes the stat below prove that this run created it.
  std::filesystem::remove(r.engine.FileName);
  ASSERT_TRUE(r.Execute());
  EXPECT_TRUE(r.Events("batch").empty());
  struct stat st {};
  ASSERT_EQ(::stat(r.engine.FileName.c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(r.engine.FileName, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The banner is a 48-asterisk line opened by "/", the " * Create script " line, and a
  // 48-asterisk line closed by "/", each ending in CRLF.
  const std::string banner = "/" + std::string(48, '*') + "\r\n * Create script \r\n " + std::string(48, '*') + "/\r\n";
  const size_t create = file.find(banner);
  ASSERT_NE(create, std::string::npos);
  // the login list comes first, its passwords masked
  EXPECT_LT(file.find("create login [vorten_reader] with password=N''****''"), create);
  EXPECT_NE(file.find("with password=0x**** hashed"), std::string::npos);
  for (const char* secret : {"r3ad", "0wn3r", "0x0200"}) EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  // lines end with CR LF, the last one too
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
  // Equal counts of CR and LF, together with the final CRLF, mean every line ends in CRLF.
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), std::count(file.begin(), file.end(), '\r'));
  std::filesystem::remove(r.engine.FileName);
}

TEST(DeployDatabase, APartialSchemaCreatesWhatIsMissingAndLeavesTheRest) {
  const TCarriedSchema& expected = CompiledInSchema();
  // The compiled-in schema knows fewer columns than it declares, which makes the run create-only.
  ASSERT_LT(expected.KnownColumns(), expected.DeclaredColumns());
  TCarriedSchema live = expected;
  // an extra column, an extra table, and valoriz missing
  auto agentes = std::find_if(live.Tablas.begin(), live.Tablas.end(), [](const auto& t) { return t.Nombre == "agentes"; });
  TCarriedColumn extra;
  extra.Nombre = "columna_local";
  extra.TipoBase = "int";
  extra.Longitud = 4;
  agentes->Columnas.push_back(extra);
  TCarriedTable local;
  local.Nombre = "tabla_local";
  local.ColumnCount = 1;
  local.HasKey = false;
  local.Columnas.push_back(extra);
  live.Tablas.push_back(local);
  // The live side gets an extra column in agentes, an extra tabla_local, and no valoriz.
  live.Tablas.erase(std::find_if(live.Tablas.begin(), live.Tablas.end(), [](const auto& t) { return t.Nombre == "valoriz"; }));
  DeployRun r(expected, testing::SchemaFixture(live));
  // The engine as loaded must have CreateOnly set. The run then only adds what is missing and
  // never drops or alters the extras.
  ASSERT_TRUE(r.engine.CreateOnly);
  ASSERT_TRUE(r.Execute()) << (r.errors.empty() ? "" : r.errors[0].second);
  EXPECT_EQ(r.out, CheckBit(ddcTablas));
  std::vector<std::string> creates, drops;
  for (const auto& b : r.fake.Batches()) {
    if (b.find("CREATE TABLE") != std::string::npos) creates.push_back(b);
    std::string lower = b;
    // Lowercasing catches "DROP TABLE" and "ALTER TABLE" in any casing.
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    if (lower.find("drop table") != std::string::npos || lower.find("alter table") != std::string::npos)
      drops.push_back(b);
  }
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_NE(creates[0].find("CREATE TABLE [vorten_owner].[valoriz] ("), std::string::npos);
  EXPECT_TRUE(drops.empty()) << drops[0];
}

TEST(DeployDatabase, MissingConnectionDataIsReportedThroughOnError) {
  // Each pass clears one of Server, Database or ConnUser. Each must fail with kTextFaltanDatos
  // through OnError and the trace, before any batch.
  for (int missing = 0; missing < 3; ++missing) {
    DeployRun r(Small(), testing::SchemaFixture(Small()));
    if (missing == 0) r.engine.Server.clear();
    if (missing == 1) r.engine.Database.clear();
    if (missing == 2) r.engine.ConnUser.clear();
    EXPECT_FALSE(r.Execute());
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].second, kTextFaltanDatos);
    EXPECT_TRUE(r.Events("batch").empty());
    EXPECT_TRUE(std::any_of(r.trace.begin(), r.trace.end(),
                            [](const std::string& s) { return s.find(kTextFaltanDatos) != std::string::npos; }));
  }
}

TEST(DeployDatabase, ADatabaseThatCannotBeCreatedIsReported) {
  DeployRun r(Small(), testing::SchemaFixture(TCarriedSchema{}, "vorten", false));
  r.fake.FailBatch("CREATE DATABASE", "CREATE DATABASE permission denied in database 'master'.");
  EXPECT_FALSE(r.Execute());
  ASSERT_EQ(r.errors.size(), 1u);
  // The server's refusal is wrapped after the engine's own "Error al crear Base de Datos vorten: "
  // prefix.
  EXPECT_NE(r.errors[0].second.find("Error al crear Base de Datos vorten: CREATE DATABASE permission denied"),
            std::string::npos)
      << r.errors[0].second;
}

TEST(DeployDatabase, ARefusedConnectionLeavesExecute) {
  DeployRun r(Small(), testing::SchemaFixture(Small()));
  // A refused connection is not turned into an OnError report: Execute lets rtl::EDatabaseError
  // escape.
  r.fake.RefuseConnect("sa");
  EXPECT_THROW(r.Execute(), rtl::EDatabaseError);
}

TEST(DeployDatabase, KindsOutsideChecksAreNeitherComparedNorBuilt) {
  DeployRun r(Small(), testing::SchemaFixture(SmallChanged()));
  // Tables are left out of Checks, so valoriz's difference is neither compared nor rebuilt, and
  // out stays 0.
  r.engine.Checks = CheckBit(ddcViews) | CheckBit(ddcUsuarios);
  ASSERT_TRUE(r.Execute());
  EXPECT_EQ(r.out, 0u);
  EXPECT_TRUE(r.Events("batch").empty());
}

TEST(DeployDatabase, LoginScriptsKeepTheirPasswords) {
  TDeployDatabase d;
  d.LoginPasswords = {{"vorten_web", "w3b"}};
  rtl::TStringList l;
  l.Add("exec sp_addlogin N'vorten_web', N'carried', N'vorten'");
  l.Add("exec sp_addlogin 'otro', 'pa''ss', 'master'");
  l.Add("select 1");
  // Each sp_addlogin line becomes CREATE LOGIN with master as the default database. A login listed
  // in LoginPasswords takes that password in place of the script's ("carried" becomes "w3b").
  // Otherwise the script's own escaped password is kept, and other lines are left alone.
  d.RewriteLoginScripts(l);
  EXPECT_EQ(l[0], "create login vorten_web with password = 'w3b', CHECK_POLICY = off,default_database=master");
  EXPECT_EQ(l[1], "create login otro with password = 'pa''ss', CHECK_POLICY = off,default_database=master");
  EXPECT_EQ(l[2], "select 1");
}

TEST(DeployDatabase, LoginHashesAreSqlServersForm) {
  // SHA-512 of the UTF-16LE password followed by the salt
  const std::string h = LoginPasswordHash("abc", std::string("\x01\x02\x03\x04", 4));
  ASSERT_EQ(h.size(), 6u + 136u);
  // The salt bytes 01 02 03 04 appear in hex right after the "0x0200" header.
  EXPECT_EQ(h.substr(0, 14), "0x020001020304");
  // computed independently: sha512("abc" as UTF-16LE + 01 02 03 04)
  EXPECT_EQ(h.substr(14),
            "B62A74D62C9DAC6861FCE674FEFEDC15BD771AE29F0B168F309DBC99E1EF48BE93CA6CACD9C18B8CE63AF7C9A75BB627B7B4094289"
            "13B0A8E0C26D98842CDD23");
  // Without a salt argument each call draws a fresh salt, so two hashes of one password differ.
  const std::string a = LoginPasswordHash("abc"), b = LoginPasswordHash("abc");
  EXPECT_NE(a, b);  // a new salt each time
  EXPECT_TRUE(std::regex_match(a, std::regex("0x0200[0-9A-F]{136}")));
  EXPECT_EQ(DefaultLoginPassword("vorten_reader"), "plovna_quarzt");
  EXPECT_EQ(DefaultLoginPassword("vorten_owner"), "trakmu_zebqi");
  EXPECT_EQ(DefaultLoginPassword("vorten_writer"), "plokta_murvex");
  // A login without a listed default still gets a password of at least 20 characters, and the same
  // one on every call.
  const std::string web = DefaultLoginPassword("vorten_web");
  EXPECT_GE(web.size(), 20u);
  EXPECT_EQ(DefaultLoginPassword("vorten_web"), web);
}

TEST(DeployDatabase, ProgressGoesToTheTraceWithTheRunTotals) {
  const TCarriedSchema s = Small();
  DeployRun r(s, testing::SchemaFixture(s));
  std::vector<std::tuple<TDeployDatabaseState, TDeployDatabaseCheck, int, int>> reports;
  r.engine.OnProgress = [&](TDeployDatabase*, TDeployDatabaseState st, TDeployDatabaseCheck k, TDeployItem* e, int total,
                            int step) {
    // Only reports without an item are kept; these are the per-phase summaries carrying the run
    // totals.
    if (!e) reports.emplace_back(st, k, total, step);
  };
  ASSERT_TRUE(r.Execute());
  ASSERT_GE(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_tuple(ddsInfoDest, ddcNone, 14, 1));
  // the comparison of each checked kind
  std::vector<TDeployDatabaseCheck> checked;
  for (const auto& [st, k, total, step] : reports)
    if (st == ddsCheck) {
      checked.push_back(k);
      EXPECT_EQ(total, 14);
    }
  // The comparisons come in this order, each reporting the same total as the first summary.
  EXPECT_EQ(checked, (std::vector<TDeployDatabaseCheck>{ddcUsuarios, ddcTablas, ddcViews, ddcStoredProcs, ddcFunciones}));
  EXPECT_TRUE(Contains(r.trace, "Chequeando la informaci\xF3n de Tablas"));
  EXPECT_TRUE(Contains(r.trace, "Obteniendo informaci\xF3n de la base destino"));
  // Progress() is null again after Execute returns.
  EXPECT_EQ(r.engine.Progress(), nullptr);  // closed at the end of the run
}

TEST(DeployDatabase, TextsOfStatesAndKinds) {
  EXPECT_EQ(TDeployDatabase::GetStateText(ddsCheck), "Chequeando la informaci\xF3n de");
  EXPECT_EQ(TDeployDatabase::GetStateText(ddsExecute), "Ejecutando script de modificaci\xF3n");
  // A state value with no text yields an empty string.
  EXPECT_EQ(TDeployDatabase::GetStateText(7), "");
  EXPECT_EQ(TDeployDatabase::GetCheckText(ddcUsuarios), "Usuarios ");
  EXPECT_EQ(TDeployDatabase::GetCheckText(ddcViews), "Vistas");
  TDeployDatabase d;
  EXPECT_EQ(d.Checks, 254u);
  EXPECT_EQ(d.Options, 8191u);
  // The engine's default database name is "Vorten"; the tests elsewhere set "vorten" explicitly.
  EXPECT_EQ(d.Database, "Vorten");
  EXPECT_EQ(d.Provider, "SQLOLEDB.1");
  d.SetDeleteUsers(false);
  EXPECT_FALSE(d.DeleteUsers());
  // SetDeleteUsers(false) clears only the ddoDeleteUsers bit and leaves the other default options
  // as they were.
  EXPECT_EQ(d.Options, 8191u & ~OptionBit(ddoDeleteUsers));
  d.SetDeleteIndexes(false);
  EXPECT_EQ(d.Options & OptionBit(ddoDeleteIndexes), 0u);
}

}  // namespace
}  // namespace deploy
