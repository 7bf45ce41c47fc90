// The ADO module on real engines: the embedded SQLite default through the
// SQLite ODBC driver on files in a temporary folder, and FreeTDS against a
// closed loopback port for the start-up connection test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/ModuloComunSDAC.h"
#include "corvane/datamodules/SqliteSchema.h"
#include "platform/dataset/ClientDataSet.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "platform/db/tests/PgCluster.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testing::TConfigFixture;
using testing::TFakeHost;

// Builds an OLE DB connection string aimed at a loopback port nothing listens on, so every
// connection attempt fails. The tests below scan the log to check that the password in this string
// never appears in it.
std::string ClosedPortConnString(const db::testing::TClosedLoopbackPort& Closed) {
  return "Provider=SQLOLEDB.1;Data Source=127.0.0.1," + std::to_string(Closed.Port()) +
         ";Initial Catalog=VORTEN;User ID=operador;Password=Secreto77";
}

// Adds a time of day to one fixed day; the schedule tests only look at the hour and minute.
rtl::TDateTime At(int h, int m) { return rtl::EncodeDate(2024, 1, 5).Value + rtl::EncodeTime(h, m, 0, 0).Value; }

// closed_ is declared before cfg_, and members are built in declaration order, so the
// configuration can read the port in its initializer. Moving cfg_ above closed_ would read a port
// that has not been built yet.
class TestConnectionClosedPort : public ::testing::Test {
 protected:
  // The timeout text has to be on the host before ConfigureConnection reads it. Hint is then set
  // to 1234 so the tests can see TestConnection change it and put it back.
  void Configure(const std::string& timeout) {
    host_.TestConnTimeOut = timeout;
    module_.ConfigureConnection(cfg_.AccesoDatos());
    host_.Log.clear();
    host_.Hint = 1234;
  }
  std::vector<testing::TLogLine> Errors() const {
    return host_.LinesStartingWith("Error de conexi\xF3n a Base de Datos:");
  }
  TFakeHost host_;
  db::testing::TClosedLoopbackPort closed_;
  TConfigFixture cfg_{ClosedPortConnString(closed_)};
  TdmComunADO module_{nullptr, host_};
};

// Opening is at 8:00, closing at 18:00 and the clock reads 19:00, so the first failure sets giveUp
// without any wait. It logs one error line of kind 1 on channels 28 and makes one status report. A
// timeout of 1 s sets the hint to 2000.
TEST_F(TestConnectionClosedPort, OutsideTheScheduleTheFirstFailureGivesUp) {
  Configure("1");
  host_.ScheduleOn = true;
  host_.ScheduleApertura = rtl::EncodeTime(8, 0, 0, 0);
  host_.ScheduleCierre = rtl::EncodeTime(18, 0, 0, 0);
  host_.Clock = At(19, 0);
  bool giveUp = false;
  module_.TestConnection(giveUp);
  EXPECT_TRUE(giveUp);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0].Kind, 1);
  EXPECT_EQ(Errors()[0].Channels, 28);
  EXPECT_EQ(host_.StatusReports, 1);
  EXPECT_TRUE(host_.Waits.empty());
  ASSERT_EQ(host_.LinesStartingWith("TimeOut de Conexi\xF3n").size(), 1u);
  EXPECT_EQ(host_.LinesStartingWith("TimeOut de Conexi\xF3n")[0].Text,
            "TimeOut de Conexi\xF3n de Prueba a Base de Datos:1 s");
  EXPECT_EQ(host_.Hints, (std::vector<int>{2000, 1234}));  // seconds x 2000, then restored
}

// "abc" is not a number, so the 3 s fallback is used. Inside the hours each failure logs an error,
// reports status and waits the timeout before trying again. The host requests a stop after the
// third wait, and a stop leaves giveUp false.
TEST_F(TestConnectionClosedPort, InsideTheHoursItRetriesWithItsPauseUntilAStop) {
  Configure("abc");  // not a number: 3 s
  host_.ScheduleOn = true;
  host_.ScheduleApertura = rtl::EncodeTime(8, 0, 0, 0);
  host_.ScheduleCierre = rtl::EncodeTime(18, 0, 0, 0);
  host_.Clock = At(12, 0);
  host_.StopAfterWaits = 3;
  bool giveUp = true;
  module_.TestConnection(giveUp);
  EXPECT_FALSE(giveUp);
  EXPECT_EQ(Errors().size(), 3u);
  EXPECT_EQ(host_.Waits, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(host_.StatusReports, 3);
  EXPECT_EQ(host_.LinesStartingWith("TimeOut de Conexi\xF3n")[0].Text,
            "TimeOut de Conexi\xF3n de Prueba a Base de Datos:3 s");
  EXPECT_EQ(host_.Hint, 1234);
  // No log line may carry the connection string's password.
  for (const auto& l : host_.Log) EXPECT_EQ(l.Text.find("Secreto77"), std::string::npos) << l.Text;
}

// With no schedule, failures are retried as inside the hours: one wait of the configured 2 s, then
// the stop request ends the loop.
TEST_F(TestConnectionClosedPort, WithoutAScheduleAStopRequestEndsTheWait) {
  Configure("2");
  host_.StopAfterWaits = 1;
  bool giveUp = true;
  module_.TestConnection(giveUp);
  EXPECT_FALSE(giveUp);
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(host_.Waits, (std::vector<int>{2}));
}

// A timeout of 0 logs only the skipped-test line, kind 4 on channels 28, and leaves giveUp false
// without trying to connect.
TEST_F(TestConnectionClosedPort, ZeroSkipsTheTest) {
  Configure("0");
  bool giveUp = true;
  module_.TestConnection(giveUp);
  EXPECT_FALSE(giveUp);
  ASSERT_EQ(host_.Log.size(), 1u);
  EXPECT_EQ(host_.Log[0].Text, "Conexi\xF3n de Prueba a Base de Datos omitida.");
  EXPECT_EQ(host_.Log[0].Kind, 4);
  EXPECT_EQ(host_.Log[0].Channels, 28);
  EXPECT_TRUE(Errors().empty());
}

// On a SQLite data source in a temporary folder, the first attempt succeeds: one success line and
// no waits.
TEST(TestConnectionSqlite, ConnectsAtOnceToTheEmbeddedDefault) {
  os::test::TTempFolder dir;
  TFakeHost host;
  TConfigFixture cfg("Provider=SQLite;Data Source=" + dir.File("vorten.db"));
  TdmComunADO m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());
  bool giveUp = true;
  m.TestConnection(giveUp);
  EXPECT_FALSE(giveUp);
  EXPECT_EQ(host.LinesStartingWith("Conexi\xF3n exitosa a Base de Datos.").size(), 1u);
  EXPECT_TRUE(host.Waits.empty());
}

// ---- The embedded default on SQLite.

class SqliteModule : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration points at vorten.db inside the fixture's temporary folder, so each test
    // starts from its own file.
    cfg_ = std::make_unique<TConfigFixture>("Provider=SQLite;Data Source=" + dir_.File("vorten.db"));
    module_.ConfigureConnection(cfg_->AccesoDatos());
  }
  // Runs a statement on the database file, outside the module.
  void Exec(const std::string& sql) {
    // Exec opens its own connection, with OleDbToOdbc turning the OLE DB style string into the
    // ODBC form, so tables are prepared without going through the module.
    db::TConnection c;
    c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + dir_.File("vorten.db")));
    c.Execute(sql);
  }
  os::test::TTempFolder dir_;
  TFakeHost host_;
  std::unique_ptr<TConfigFixture> cfg_;
  TdmComunADO module_{nullptr, host_};
};

TEST_F(SqliteModule, IsTableEmptyInsertRecordAndRowCount) {
  // Tables live in the vorten_owner schema. IsTableEmpty and RowCount take the bare name, and
  // RowCount also accepts the qualified one.
  Exec("create table vorten_owner.Numeros (clave varchar(10) primary key, valor int, alta datetime, nota varchar(20))");
  EXPECT_TRUE(module_.IsTableEmpty("Numeros"));
  EXPECT_EQ(module_.RowCount("Numeros"), 0);
  // The values text is a list of SQL literals: a string with a doubled quote, a negative number,
  // an ODBC date escape and NULL. Reading the row back shows the doubled quote stored as one
  // quote.
  module_.InsertRecord("Numeros", "clave,valor,alta,nota", "'A''1', -7, {d '2024-01-05'}, NULL");
  EXPECT_FALSE(module_.IsTableEmpty("Numeros"));
  EXPECT_EQ(module_.RowCount("Numeros"), 1);
  EXPECT_EQ(module_.RowCount("vorten_owner.Numeros"), 1);
  // quConsulta is the module's general-purpose dataset; the test sets its SQL text directly.
  ds::TDataSet* q = module_.quConsulta;
  module_.quConsulta->SQL.SetText("select clave, valor, alta, nota from vorten_owner.Numeros");
  q->Open();
  EXPECT_EQ(q->FieldByName("clave")->AsString(), "A'1");
  EXPECT_EQ(q->FieldByName("valor")->AsInteger(), -7);
  EXPECT_DOUBLE_EQ(q->FieldByName("alta")->AsDateTime(), rtl::EncodeDate(2024, 1, 5).Value);
  EXPECT_TRUE(q->FieldByName("nota")->IsNull());
  q->Close();
}

// InsertRecord, RowCount and IsTableEmpty must throw EDataModuleError when the table name, field
// list or values carry anything beyond plain names and literals. The cases are a closing
// parenthesis followed by another statement, a subselect, a semicolon in the field list, and a
// table name carrying more SQL.
TEST_F(SqliteModule, BadNamesAndValuesAreRefusedAndNothingIsInserted) {
  Exec("create table vorten_owner.Numeros (clave varchar(10), valor int)");
  Exec("create table vorten_owner.victima (a int)");
  struct Case {
    std::string table, fields, values;
  } cases[] = {
      {"Numeros", "clave,valor", "'x', 1); drop table vorten_owner.victima; --"},
      {"Numeros", "clave,valor", "'x', (select 1)"},
      {"Numeros", "clave;drop table vorten_owner.victima;--,valor", "'x',1"},
      {"Numeros(clave) values ('y'); --", "clave,valor", "'x',1"},
  };
  for (const auto& c : cases) EXPECT_THROW(module_.InsertRecord(c.table, c.fields, c.values), EDataModuleError);
  // Both tables are still empty, so none of the refused statements ran, not even in part.
  EXPECT_EQ(module_.RowCount("Numeros"), 0);
  EXPECT_EQ(module_.RowCount("victima"), 0);
  EXPECT_THROW(module_.RowCount("x;drop table vorten_owner.victima"), EDataModuleError);
  EXPECT_THROW(module_.IsTableEmpty("victima;delete from vorten_owner.victima"), EDataModuleError);
  EXPECT_EQ(module_.RowCount("victima"), 0);
}

TEST_F(SqliteModule, RowCountOfATableThatDoesNotExistRaises) {
  // Only some std::exception is expected here, not necessarily EDataModuleError.
  EXPECT_THROW(module_.RowCount("NoExiste"), std::exception);
}

TEST_F(SqliteModule, LoadInitialRecordsFillsOnlyEmptyTablesWithTheFirstRegistro) {
  Exec("create table vorten_owner.Numeros (clave varchar(10), valor int)");
  Exec("create table vorten_owner.Ruedas (rueda int)");
  Exec("insert into vorten_owner.Ruedas values (9)");
  // Table names, field lists and values are encoded with EncodeConfigValue, the form the
  // configuration file stores them in.
  auto enc = [](const std::string& v) { return EncodeConfigValue(v); };
  xml::TXMLDocument doc;
  doc.LoadFromXML("<aplicacion><cargarRegistros><tabla name=\"" + enc("Numeros") + "\"><registro><campos>" +
                  enc("clave,valor") + "</campos><values>" + enc("'uno',1") + "</values></registro><registro><campos>" +
                  enc("clave,valor") + "</campos><values>" + enc("'dos',2") + "</values></registro></tabla><tabla name=\"" +
                  enc("Ruedas") + "\"><registro><campos>" + enc("rueda") + "</campos><values>" + enc("1") +
                  "</values></registro></tabla></cargarRegistros></aplicacion>");
  xml::IXMLNode key = common::FindSubKey(doc.DocumentElement(), "cargarRegistros", true);
  // Only an empty table is filled, and only with its first registro. Numeros gets 'uno' and never
  // 'dos', and Ruedas already held a row, so it gets nothing.
  module_.LoadInitialRecords(key);
  // The second run sees both tables holding rows and inserts nothing, so the counts stay at 1.
  module_.LoadInitialRecords(key);  // a second run finds the tables filled
  EXPECT_EQ(module_.RowCount("Numeros"), 1);
  EXPECT_EQ(module_.RowCount("Ruedas"), 1);
  module_.quConsulta->SQL.SetText("select clave from vorten_owner.Numeros");
  module_.quConsulta->Open();
  EXPECT_EQ(module_.quConsulta->FieldByName("clave")->AsString(), "uno");
  module_.quConsulta->Close();
}

// The values of a registro go through the same literal check as InsertRecord; after the throw the
// table is still empty.
TEST_F(SqliteModule, LoadInitialRecordsRefusesAValueThatIsNotALiteral) {
  Exec("create table vorten_owner.Numeros (clave varchar(10), valor int)");
  auto enc = [](const std::string& v) { return EncodeConfigValue(v); };
  xml::TXMLDocument doc;
  doc.LoadFromXML("<aplicacion><cargarRegistros><tabla name=\"" + enc("Numeros") + "\"><registro><campos>" +
                  enc("clave,valor") + "</campos><values>" + enc("'x',1);delete from vorten_owner.Numeros;--") +
                  "</values></registro></tabla></cargarRegistros></aplicacion>");
  EXPECT_THROW(module_.LoadInitialRecords(common::FindSubKey(doc.DocumentElement(), "cargarRegistros", true)),
               EDataModuleError);
  EXPECT_EQ(module_.RowCount("Numeros"), 0);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Every table and index of the attached file, as SQLite keeps them.
std::vector<std::string> Catalog(const std::string& file) {
  // Reads sqlite_master of the vorten_owner schema, leaving out names starting with sqlite_. The !
  // escape makes the underscore match literally instead of as a LIKE wildcard. Items are "type
  // name sql" ordered by type then name, so two catalogs can be compared as plain vectors.
  db::TConnection c;
  c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + file));
  ds::TClientDataSet d;
  c.Query("select type || ' ' || name || ' ' || coalesce(sql, '') as item from vorten_owner.sqlite_master where name "
          "not like 'sqlite!_%' escape '!' order by type, name")
      .LoadInto(d);
  std::vector<std::string> out;
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.FieldByName("item")->AsString());
  return out;
}

class SqliteRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_ = std::make_unique<TConfigFixture>("Provider=SQLite;Data Source=" + dir_.File("vorten.db"));
    module_.ConfigureConnection(cfg_->AccesoDatos());
    // The T-SQL deployment is replaced by a counter that returns false, so any call to it during a
    // SQLite rebuild shows in deployRuns_.
    module_.DeployRun = [this](const TConfigDeploy&, const std::string&) {
      ++deployRuns_;
      return false;
    };
  }
  os::test::TTempFolder dir_;
  TFakeHost host_;
  std::unique_ptr<TConfigFixture> cfg_;
  TdmComunADO module_{nullptr, host_};
  int deployRuns_ = 0;
};

TEST_F(SqliteRebuild, CreatesEveryCarriedTableWithKnownColumnsAndASecondRunChangesNothing) {
  // The file does not exist yet, so the first rebuild has to create it.
  ASSERT_FALSE(std::filesystem::exists(dir_.File("vorten.db")));
  ASSERT_TRUE(module_.RebuildDatabase());
  EXPECT_EQ(deployRuns_, 0);  // no T-SQL deployment on the embedded default
  const auto first = Catalog(dir_.File("vorten.db"));
  size_t tables = 0;
  // rfind(prefix, 0) == 0 is a starts-with test, and catalog items for tables begin with "table ".
  for (const auto& item : first) tables += item.rfind("table ", 0) == 0;
  size_t expected = 0;
  for (const auto& t : deploy::CarriedSchema().Tablas) expected += t.Columnas.empty() ? 0 : 1;
  EXPECT_EQ(tables, expected);
  // The tables with known columns plus the left-out ones together make up the whole carried
  // schema.
  EXPECT_EQ(expected + SqliteTablesLeftOut().size(), deploy::CarriedSchema().Tablas.size());
  // keys as the carried schema has them
  bool sawAgentesKey = false;
  // The agentes entry must hold a primary key on mercado and agente in that order, as the carried
  // schema lists them.
  for (const auto& item : first)
    if (item.rfind("table agentes ", 0) == 0)
      sawAgentesKey = item.find("CONSTRAINT \"pk_agentes\" PRIMARY KEY (\"mercado\",\"agente\")") != std::string::npos;
  EXPECT_TRUE(sawAgentesKey);

  module_.InsertRecord("agentes", "mercado,agente,deno", "'M','001','Primero'");
  // The second rebuild runs over a table holding a row. The test expects an identical catalog and
  // the row still there.
  ASSERT_TRUE(module_.RebuildDatabase());
  EXPECT_EQ(Catalog(dir_.File("vorten.db")), first);
  EXPECT_EQ(module_.RowCount("agentes"), 1);  // nothing dropped
}

// Each served query is found as a component named after the query. Every one that can run opens on
// the freshly rebuilt, empty tables and reports zero records.
TEST_F(SqliteRebuild, EveryTableQueryButThePagedOneRunsAfterARebuild) {
  ASSERT_TRUE(module_.RebuildDatabase());
  std::vector<std::string> leftOut = SqliteTablesLeftOut();
  auto isLeftOut = [&](const std::string& table) {
    for (const auto& t : leftOut)
      if (rtl::SameText(t, table)) return true;
    return false;
  };
  int ran = 0;
  for (const TServedTable& t : kADOTables) {
    auto* q = dynamic_cast<TModuleQuery*>(module_.FindComponent(t.Query));
    ASSERT_NE(q, nullptr) << t.Query;
    if (std::string(t.Query) == "quComitentesMasivos" || isLeftOut(t.Table)) continue;
    try {
      q->Open();
      EXPECT_EQ(q->RecordCount(), 0) << t.Query;
      q->Close();
      ++ran;
    } catch (const std::exception& e) {
      ADD_FAILURE() << t.Query << ": " << e.what();
    }
  }
  // 130 served queries, less the paged one and the two whose tables are left out, gives 127.
  EXPECT_EQ(ran, 130 - 1 - 2);  // the paged query and the two tables without known columns
}

TEST_F(SqliteRebuild, ThePagedClientAccountsAndTheEmptyOneRunOnSqlite) {
  ASSERT_TRUE(module_.RebuildDatabase());
  // Five clients are inserted out of key order under one mercado, so the paged query's ORDER BY
  // has to sort them.
  for (const char* c : {"E", "A", "D", "B", "C"}) module_.InsertRecord("comiten", "mercado,codcli", std::string("'1','") + c + "'");
  auto* paged = dynamic_cast<TModuleQuery*>(module_.FindComponent("quComitentesMasivos"));
  ASSERT_NE(paged, nullptr);
  struct Case {
    int page, rows;
    std::string codes;
  } cases[] = {{1, 2, "AB"}, {2, 2, "CD"}, {3, 2, "E"}, {4, 2, ""}};
  for (const auto& c : cases) {
    paged->Parameters.ParamByName("Pagina").Value = c.page;
    paged->Parameters.ParamByName("RegsPorPagina").Value = c.rows;
    paged->Open();
    std::string codes;
    for (paged->First(); !paged->Eof(); paged->Next()) {
      codes += paged->FieldByName("codcli")->AsString();
      EXPECT_EQ(paged->FieldByName("TotRows")->AsInteger(), 5);
    }
    paged->Close();
    EXPECT_EQ(codes, c.codes) << c.page;
  }
  // with comitentesMasivos on, the cache's own query reads no rows but every column
  host_.ComitentesMasivos = true;
  // Configuring again after setting the flag makes the Comitentes dataset take the zero-row
  // statement. The open still exposes the table's columns.
  module_.ConfigureConnection(cfg_->AccesoDatos());
  ds::TDataSet* none = module_.FindDataSet("Comitentes");
  none->Open();
  EXPECT_EQ(none->RecordCount(), 0);
  EXPECT_NE(none->FindField("codcli"), nullptr);
  EXPECT_NE(none->FindField("nombre"), nullptr);
  none->Close();
}

TEST_F(SqliteRebuild, ATableQueryReadsItsRowsInKeyOrderWithKeyFlags) {
  ASSERT_TRUE(module_.RebuildDatabase());
  module_.InsertRecord("agentes", "mercado,agente,deno", "'M','002','Segundo'");
  module_.InsertRecord("agentes", "mercado,agente,deno", "'A','009','Tercero'");
  module_.InsertRecord("agentes", "mercado,agente,deno", "'M','001','Primero'");
  // FindDataSet finds the query by its table name.
  ds::TDataSet* q = module_.FindDataSet("Agentes");
  q->Open();
  std::vector<std::string> keys;
  for (q->First(); !q->Eof(); q->Next())
    keys.push_back(q->FieldByName("mercado")->AsString() + q->FieldByName("agente")->AsString());
  // A009 was inserted last but comes first, so rows come back in key order, not insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"A009", "M001", "M002"}));
  // The key columns of a table query carry pfInKey, and other columns, such as deno, do not.
  EXPECT_TRUE(q->FieldByName("mercado")->ProviderFlags & ds::pfInKey);
  EXPECT_TRUE(q->FieldByName("agente")->ProviderFlags & ds::pfInKey);
  EXPECT_FALSE(q->FieldByName("deno")->ProviderFlags & ds::pfInKey);
  q->Close();
}

TEST_F(SqliteRebuild, AFileThatCannotBeMadeIsLoggedAndGivesFalse) {
  TFakeHost host;
  // The data source lies in a folder that does not exist, so the database file cannot be created.
  TConfigFixture cfg("Provider=SQLite;Data Source=" + dir_.File("no/such/folder/vorten.db"));
  TdmComunADO m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());
  std::vector<std::string> lines;
  m.SetOnLog([&](TdmComunBase*, const std::string& t, int kind) {
    if (kind == kLogError) lines.push_back(t);
  });
  EXPECT_FALSE(m.RebuildDatabase());
  ASSERT_EQ(lines.size(), 1u);
  // Exactly one error line is logged, starting with the database-checking prefix.
  EXPECT_EQ(lines[0].rfind("Error chequeando base de datos : ", 0), 0u) << lines[0];
}

// archivoEsquema names a schema description (relative to the application
// folder) that the rebuild deploys in place of the carried schema.
class SqliteSchemaFile : public ::testing::Test {
 protected:
  // Path ends in a slash so that archivoEsquema, relative to it, is appended directly.
  void SetUp() override { host_.Path = dir_.Path() + "/"; }
  // Loading a schema file replaces what CarriedSchema returns, so TearDown goes back to the
  // compiled-in schema before the next test reads it.
  void TearDown() override { deploy::UseCompiledInSchema(); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.File(name), std::ios::binary) << text;
  }
  // Rebuilds through a module configured with the setting; the log lines by kind.
  bool Rebuild(std::map<int, std::vector<std::string>>& log) {
    TConfigFixture cfg("Provider=SQLite;Data Source=" + dir_.File("vorten.db"),
                       "<archivoEsquema>mi.schema</archivoEsquema>");
    TdmComunADO m(nullptr, host_);
    m.ConfigureConnection(cfg.AccesoDatos());
    m.SetOnLog([&](TdmComunBase*, const std::string& t, int kind) { log[kind].push_back(t); });
    return m.RebuildDatabase();
  }
  os::test::TTempFolder dir_;
  TFakeHost host_;
};

TEST_F(SqliteSchemaFile, TheDescribedTablesAreCreatedAndTheDifferencesLogged) {
  // The file has a format line, table lines with a name and a column count, column lines with a
  // type and options, then key and index lines.
  Write("mi.schema",
        "format 1\n"
        "table cuentas 3\n"
        "column codigo varchar len=10 notnull collate=Latin1_General_CS_AI\n"
        "column saldo decimal prec=18 scale=4 default=\"0\"\n"
        "column alta datetime\n"
        "key codigo\n"
        "index ix_saldo nonunique saldo\n"
        "table notas 2\n"
        "column id int notnull identity\n"
        "column texto text\n"
        "key id\n");
  std::map<int, std::vector<std::string>> log;
  ASSERT_TRUE(Rebuild(log));
  EXPECT_TRUE(log[kLogError].empty()) << log[kLogError].front();
  std::vector<std::string> names;
  for (const auto& item : Catalog(dir_.File("vorten.db")))
    if (item.rfind("table ", 0) == 0 || item.rfind("index ", 0) == 0) names.push_back(item.substr(0, item.find(' ', 6)));
  // each key's own unique index is its primary key's: none repeats it
  EXPECT_EQ(names, (std::vector<std::string>{"index cuentas_ix_saldo", "table cuentas", "table notas"}));
  // the file's counts differ from the platform database's: each difference is a warning
  bool tables = false;
  // A warning line has to name the schema file together with the figure the file's count is
  // compared against.
  for (const auto& l : log[kLogWarning]) tables = tables || (l.find("mi.schema") != std::string::npos && l.find("136") != std::string::npos);
  EXPECT_TRUE(tables);
  // After a successful load, CarriedSchema returns the two described tables instead of the
  // compiled-in set.
  EXPECT_EQ(deploy::CarriedSchema().Tablas.size(), 2u);
}

TEST_F(SqliteSchemaFile, ABadFileIsAnErrorNamingItsLineAndNothingIsCreated) {
  const struct {
    const char* text;
    const char* line;
  } rows[] = {
      {"format 1\ntable cuentas 1\ncolum codigo int\n", "line 3"},
      {"format 1\n\n# comment\ntable cuentas 1\ncolumn codigo int len=x\n", "line 5"},
      {"format 2\n", "line 1"},
  };
  for (const auto& r : rows) {
    Write("mi.schema", r.text);
    std::map<int, std::vector<std::string>> log;
    // Every case expects one error naming the file and the line, no database file created, and the
    // carried schema still the compiled-in one.
    EXPECT_FALSE(Rebuild(log)) << r.text;
    ASSERT_EQ(log[kLogError].size(), 1u) << r.text;
    EXPECT_NE(log[kLogError][0].find(r.line), std::string::npos) << log[kLogError][0];
    EXPECT_NE(log[kLogError][0].find("mi.schema"), std::string::npos) << log[kLogError][0];
    EXPECT_FALSE(std::filesystem::exists(dir_.File("vorten.db"))) << r.text;
    EXPECT_EQ(deploy::CarriedSchema().Origen, "compiled-in");
  }
  // a file that is not there
  std::filesystem::remove(dir_.File("mi.schema"));
  // A missing schema file is also one error, and again no database file is created.
  std::map<int, std::vector<std::string>> log;
  EXPECT_FALSE(Rebuild(log));
  EXPECT_EQ(log[kLogError].size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("vorten.db")));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The access-pack module's data-type rule: numerics of precision 3 to 7
// without scale arrive as integer fields. SQLite's driver reports decimals as
// text, so the rule is read on PostgreSQL, whose driver reports numerics.
TEST(SdacDataTypes, SmallNumericsArriveAsIntegerFields) {
  TFakeHost host;
  TdmComunSDAC sdac(nullptr, host);
  TdmComunADO ado(nullptr, host);
  // Every table query of the SDAC module has the rule on, and every one of the ADO module has it
  // off.
  for (TModuleQuery* q : sdac.TableQueries()) EXPECT_TRUE(q->SmallDecimalsAsInteger) << q->Name();
  for (TModuleQuery* q : ado.TableQueries()) EXPECT_FALSE(q->SmallDecimalsAsInteger) << q->Name();

  db::testing::PgCluster pg;
  {
    db::TConnection c;
    c.Open(pg.ConnectionString());
    c.Execute("create table numeros (a numeric(2,0), b numeric(3,0), c numeric(7,0), d numeric(8,0), e numeric(5,2))");
    c.Execute("insert into numeros values (1, 123, 1234567, 12345678, 1.25)");
  }
  // The same query runs with the rule on and off. numeric(3,0) and numeric(7,0) become integer
  // fields only with the rule, while numeric(2,0), numeric(8,0) and the scaled numeric(5,2) never
  // do. The values read the same either way.
  for (bool rule : {true, false}) {
    // Each query gets its own name, with sdac as the owner.
    TModuleQuery* q = NewModuleQuery(&sdac, rule ? "quConRegla" : "quSinRegla", nullptr);
    q->ConnectionString = pg.ConnectionString();
    q->SmallDecimalsAsInteger = rule;
    q->SQL.SetText("select * from numeros");
    q->Open();
    struct Case {
      const char* field;
      bool integer;
      double value;
    } cases[] = {{"a", false, 1}, {"b", true, 123}, {"c", true, 1234567}, {"d", false, 12345678}, {"e", false, 1.25}};
    for (const auto& c : cases) {
      EXPECT_EQ(q->FieldByName(c.field)->DataType() == ds::ftInteger, rule && c.integer) << c.field;
      EXPECT_DOUBLE_EQ(q->FieldByName(c.field)->AsFloat(), c.value) << c.field;
    }
    q->Close();
  }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The SQL Server rebuild through the deployment engine, against a closed
// loopback port: the engine's error is logged with its state, the backup
// database is not tried, and the rebuild answers false.
TEST(SqlServerRebuild, AFailedMainDeploymentIsLoggedAndStopsTheRebuild) {
  os::test::TTempFolder dir;
  TFakeHost host;
  host.Path = dir.Path() + "/";
  // The host clock goes into the script file name as day, month, two-digit year, hour, minute and
  // second digits.
  host.Clock = rtl::EncodeDateTime(2024, 1, 5, 14, 30, 15, 0);
  const db::testing::TClosedLoopbackPort closed;
  TConfigFixture cfg(ClosedPortConnString(closed));
  TdmComunADO m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());
  std::vector<std::pair<std::string, int>> lines;
  m.SetOnLog([&](TdmComunBase*, const std::string& t, int kind) { lines.emplace_back(t, kind); });
  EXPECT_FALSE(m.RebuildDatabase());
  // ddVORTEN holds the main deployment's settings after the failed run. Database is still VORTEN
  // because the run for the backup database never started.
  ASSERT_NE(m.ddVORTEN, nullptr);
  EXPECT_EQ(m.ddVORTEN->Database, "VORTEN");  // the backup run never started
  EXPECT_EQ(m.ddVORTEN->FileName, dir.Path() + "/ReconstruccionBDVorten_050124143015.SQL");
  EXPECT_EQ(m.ddVORTEN->Checks, 254u);
  // A non-empty table list shows that the schema was loaded into the deployment before the
  // connection failed.
  EXPECT_FALSE(m.ddVORTEN->Tablas().Count() == 0);
  ASSERT_FALSE(lines.empty());
  bool sawStateLine = false;
  // Every logged line is expected to be an error starting with "Error ", and none may carry the
  // connection password. At least one has to contain the " : " separator, which comes before the
  // engine's state.
  for (const auto& [text, kind] : lines) {
    EXPECT_EQ(kind, kLogError) << text;
    EXPECT_EQ(text.rfind("Error ", 0), 0u) << text;
    sawStateLine = sawStateLine || text.find(" : ") != std::string::npos;
    EXPECT_EQ(text.find("Secreto77"), std::string::npos) << text;
  }
  EXPECT_TRUE(sawStateLine);
}

}  // namespace
}  // namespace corvane
