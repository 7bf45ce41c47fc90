// The service's maintenance runs in-process over the ADO module on the
// embedded SQLite default in a temporary home, with the clock of the test:
// the rebuild by build number and from the console, the purge at start-up
// and on demand with the default purge table, the agent number and the
// operators' limits.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/ControlCodes.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/tests/ConsoleClient.h"
#include "corvane/service/tests/InProcessService.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/db/Odbc.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testsupport::ClientSide;
using testsupport::FreePort;

// The fixed clock every run in these tests reads; the purge's kept window and the stamp the purge
// test checks in its rule table are measured from it.
rtl::TDateTime FixedNow() { return rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value; }

// Each test gets its own temporary home, two free ports and a default configuration held in
// config_, which Start writes out; Stop reads the file back, so config_ always shows what the
// service last left there.
class Maintenance : public ::testing::Test {
 protected:
  Maintenance() {
    // The clock and the home are set before the configuration is built, since the service and
    // DefaultConfiguration both read them; the destructor undoes both.
    rtl::SetNowFunction(&FixedNow);
    SetHomeFolder(dir_.Path());
    port_ = FreePort();
    controlPort_ = FreePort();
    TInitOptions o;
    o.Home = dir_.Path();
    o.Port = port_;
    o.ControlPort = controlPort_;
    config_ = DefaultConfiguration(o, -1);
    // Turns the debug log on by inserting an element ahead of the logMemoria tag; Set fails the
    // test at once if the default configuration lacks that tag.
    Set("<logMemoria>", "<logDebug>si</logDebug><logMemoria>");
  }
  ~Maintenance() override {
    // The service is stopped before the test's own connection closes and before the home and clock
    // are reset, so it never runs on a cleared home or clock.
    Stop();
    db_.Close();
    SetHomeFolder("");
    rtl::SetNowFunction(nullptr);
  }
  // Replaces a text of the configuration written at the next start.
  void Set(const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced; on a miss ASSERT_NE returns from Set and config_
    // stays unchanged.
    const auto p = config_.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    config_.replace(p, from.size(), to);
  }
  // Answers whether the service serves (on fresh ports when another test
  // took its port meanwhile).
  bool Start() {
    return testsupport::StartOnFreshPorts([&] { return StartOnce(); }, [&] { return LogText(); },
                                          [&] {
                                            // Retry step: after the service stops, the
                                            // configuration file is moved to new ports, and
                                            // config_ is read again so the next StartOnce writes
                                            // the moved ports, not the old ones.
                                            Stop();
                                            testsupport::MoveToFreshPorts(dir_.File("corvane.xml"), port_,
                                                                          controlPort_);
                                            config_ = dir_.Read("corvane.xml");
                                          });
  }
  bool StartOnce() {
    // The file is rewritten at every start, so edits made through Set since the last stop take
    // effect here.
    dir_.Write("corvane.xml", config_);
    service_ = std::make_unique<TsrvComun>(0);
    return testsupport::RunService(*service_, runner_, std::chrono::seconds(120));
  }
  int Stop() {
    // Returns -1 when no service runs; otherwise the runner's exit code, which the tests expect to
    // be 0.
    if (!service_) return -1;
    service_->RequestStop();
    const int code = runner_.get();
    service_.reset();
    // The service rewrites its configuration on the way out (the build number, the removed agent
    // number), so the tests check config_ after Stop.
    config_ = dir_.Read("corvane.xml");
    return code;
  }
  void OnServiceThread(const std::function<void()>& Work) { testsupport::OnServiceThread(*service_, Work); }
  db::TConnection& Db() {
    // Opened lazily, on first use, against the same SQLite file the service uses; the destructor
    // closes it.
    if (!db_.Connected()) db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + dir_.File("corvane.db")));
    return db_;
  }
  // The first column of every row of a query, as text.
  std::vector<std::string> Column(const std::string& sql) {
    // The whole result is loaded into a client dataset, and only field 0 of each row is read.
    db::TResultSet rs = Db().Query(sql);
    ds::TClientDataSet d;
    rs.LoadInto(d);
    std::vector<std::string> out;
    for (d.First(); !d.Eof(); d.Next()) out.push_back(d.Fields(0)->AsString());
    return out;
  }
  std::string LogText() { return dir_.Read("corvane.log"); }
  // The console's kept log lines holding Part (every line of these runs
  // reaches the console).
  int ConsoleLines(const std::string& Part) {
    int n = 0;
    // A line counts once even if it holds Part twice, so the counts below are numbers of lines.
    for (const std::string& l : service_->Console.LogLines()) n += l.find(Part) != std::string::npos;
    return n;
  }
  std::unique_ptr<xar::test::LoopbackClient> Console() { return testsupport::LoggedInConsole(controlPort_); }

  os::test::TTempFolder dir_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  std::string config_;
  std::unique_ptr<TsrvComun> service_;
  std::future<int> runner_;
  db::TConnection db_;
};

TEST_F(Maintenance, ANewBuildRebuildsOnceAndRecordsItsNumber) {
  // The first start finds no recorded build number, so it rebuilds; the second start, with the
  // number now in the configuration, logs no rebuild line at all.
  ASSERT_TRUE(Start());
  EXPECT_EQ(ConsoleLines("Se comenz\xF3 la reconstrucci\xF3n de la base."), 1);
  EXPECT_EQ(ConsoleLines("Se finaliz\xF3 la reconstrucci\xF3n de la base con \xE9xito."), 1);
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(config_.find("buildNumber=\"" + std::to_string(GetBuildNumber()) + "\""), std::string::npos);
  ASSERT_TRUE(Start());
  EXPECT_EQ(ConsoleLines("Inicializando servicio"), 1);
  // The bare word matches every rebuild message, the failure one included.
  EXPECT_EQ(ConsoleLines("reconstrucci\xF3n"), 0);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Maintenance, StartUpPurgeWithTheDefaultTable) {
  ASSERT_TRUE(Start());
  // This first run creates the database and its tables, so the inserts below have somewhere to go.
  EXPECT_EQ(Stop(), 0);
  // rows of ordenes around the kept seven days (before 2026-03-03)
  Db().Execute(
      "insert into vorten_owner.ordenes (OrdenTipo, OrdenNro, fechaorden, ordenestado) values "
      "('C','1','2026-03-01 00:00:00.000','0'), ('C','2','2026-03-01 00:00:00.000','9'), "
      "('C','3','2026-03-09 00:00:00.000','0')");
  // With the rule table removed, the service writes its default table afresh at the next start.
  std::filesystem::remove(dir_.File("depuracion.xml"));
  Set("<depurarDatos>no</depurarDatos>", "<depurarDatos>si</depurarDatos>");
  ASSERT_TRUE(Start());
  // Order 1 is old and in state '0', so it is purged; order 2 is just as old but in state '9' and
  // stays; order 3 is inside the kept window.
  EXPECT_EQ(Column("select OrdenNro from vorten_owner.ordenes order by OrdenNro"),
            (std::vector<std::string>{"2", "3"}));
  // after a run the console shows the idle status, not the recovery one
  OnServiceThread([this] { service_->RunPurge(); });
  EXPECT_EQ(service_->Console.StatusLetter(), "N");
  EXPECT_EQ(service_->Console.StatusText(), "Corvane");
  EXPECT_EQ(ConsoleLines("Se depuraron 1 filas de la tabla ordenes"), 1);
  EXPECT_EQ(ConsoleLines("Se finaliz\xF3 la depuraci\xF3n de la base con \xE9xito."), 2);
  // cierre is no table of this database: skipped with its line at each run
  EXPECT_EQ(ConsoleLines("Regla de depuraci\xF3n omitida. Tabla:cierre."), 2);
  EXPECT_EQ(Stop(), 0);
  // the default table, written afresh, stamped where a rule ran
  xml::TXMLDocument doc;
  doc.LoadFromFile(dir_.File("depuracion.xml"));
  std::vector<xml::IXMLNode> rows;
  for (xml::IXMLNode d = doc.DocumentElement().FirstChild(); d; d = d.NextSibling())
    if (d.IsElement()) rows.push_back(d);
  // The default table holds 51 rule elements; the ordenes rule (index 27) carries the stamp of
  // today's run, while index 6 keeps the stamp it had in the default table.
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(common::GetSubKeyValueDef(rows[0], "TablaSource", ""), "detotc3");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[0], "CampoFecha", ""), "FechaLiquidacion");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[7], "TablaSource", ""), "swoper");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[7], "ExprAdicional", ""), "clave <> 'X'");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[27], "TablaSource", ""), "ordenes");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[27], "Ultimoproceso", ""), "20260310");
  EXPECT_EQ(common::GetSubKeyValueDef(rows[6], "Ultimoproceso", ""), "20080617");
}

TEST_F(Maintenance, PurgeOnDemandServesAgainEvenWhenThePurgeFails) {
  ASSERT_TRUE(Start());
  std::filesystem::remove(dir_.File("depuracion.xml"));
  // A directory in place of the rule file makes reading it fail.
  std::filesystem::create_directory(dir_.File("depuracion.xml"));  // no file can be read
  OnServiceThread([this] { service_->PurgeOnDemand(); });
  // Even after the failed purge, clients can open the provider again.
  ClientSide c(port_, "prOrdenes");
  c.cd->Open();
  EXPECT_TRUE(c.cd->Active());
  EXPECT_EQ(service_->Console.StatusText(), "Corvane XAR0");
  EXPECT_EQ(ConsoleLines("Desactivando hilo grabaci\xF3n por depuracion"), 1);
  EXPECT_EQ(Stop(), 0);
  const std::string log = LogText();
  // The failure reaches the log file with its error text.
  EXPECT_NE(log.find("Error depurando archivos: "), std::string::npos) << log;
  EXPECT_NE(log.find(" Antes depuracion Archivos "), std::string::npos) << log;
}

TEST_F(Maintenance, TheAgentNumberIsConsumedIntoTheDatabaseAndNeverLogged) {
  // The value as the configuration stores it; the inserted element keeps the indentation of the
  // closing tag it precedes.
  const std::string stored = EncodeConfigValue("M001");
  Set("  </aplicacion>", "    <nroAgente>" + stored + "</nroAgente>\n  </aplicacion>");
  ASSERT_TRUE(Start());
  // the cache keeps the number enciphered in the database
  const std::vector<std::string> agents = Column("select Agente from vorten_owner.numeros");
  ASSERT_EQ(agents.size(), 1u);
  // The database holds the number enciphered with the dataset field key, and it decrypts back to
  // the plain value.
  EXPECT_EQ(common::CryptStr(agents[0], false, "Rijndael", common::DataSetFieldKey()), "M001");
  EXPECT_EQ(ConsoleLines("Nro Agente "), 1);
  // Neither the plain number nor its configuration form may appear in the console, in the log, or
  // in the configuration written at stop.
  EXPECT_EQ(ConsoleLines("M001"), 0);
  EXPECT_EQ(ConsoleLines(stored), 0);
  EXPECT_EQ(Stop(), 0);
  EXPECT_EQ(config_.find("nroAgente"), std::string::npos) << config_;
  const std::string log = LogText();
  EXPECT_EQ(log.find("M001"), std::string::npos);
  EXPECT_EQ(log.find(stored), std::string::npos);
}

TEST_F(Maintenance, OperatorsGetLimitsRowsAndExistingOnesAreKept) {
  ASSERT_TRUE(Start());
  // The service is stopped so the rows below go straight into the file before the caches load
  // them.
  EXPECT_EQ(Stop(), 0);
  Db().Execute("insert into vorten_owner.numeros (Registro, Agente) values (1, ?)",
               {rtl::Variant(common::CryptStr("M001", true, "Rijndael", common::DataSetFieldKey()))});
  Db().Execute(
      "insert into vorten_owner.oper (mercado, agente, operador, VolglobalOfertas, Volglobalopers, "
      "Netglobalofertas, Netglobalopers) values ('M','001','op1',1,2,3,4), ('M','001','Op2',5,6,7,8), "
      "('M','002','op3',9,9,9,9)");
  Db().Execute(
      "insert into vorten_owner.limoper (Operador, VolglobalOfertas, Volglobalopers, Netglobalofertas, "
      "Netglobalopers) values ('OP1',100,200,300,400)");
  ASSERT_TRUE(Start());
  OnServiceThread([this] {
    // The caches are opened on the service thread before the copy reads them.
    for (const char* t : {"Numeros", "Operadores", "LimitesPorOperador"}) service_->Cache(t)->Open();
    service_->CopyOperatorLimits();
  });
  // OP1 already had limits and keeps its own values (100 and 400, not 1 and 4); Op2 of agent 001
  // is added in upper case with 5 and 8; op3 belongs to agent 002 and is not added.
  EXPECT_EQ(Column("select Operador || ':' || cast(VolglobalOfertas as integer) || ',' || "
                   "cast(Netglobalopers as integer) from vorten_owner.limoper order by Operador"),
            (std::vector<std::string>{"OP1:100,400", "OP2:5,8"}));
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Maintenance, RebuildDataFromTheConsoleStopsServingRebuildsAndServesAgain) {
  ASSERT_TRUE(Start());
  auto console = Console();
  ClientSide before(port_, "prOrdenes");
  before.cd->Open();
  console->Send("RebuildData\r\n");
  std::vector<std::string> hLines;
  // Lines are read until two status lines have come or a read returns empty.
  for (std::string l; hLines.size() < 2 && !(l = console->ReadLine()).empty();)
    if (l.rfind("H,", 0) == 0) hLines.push_back(l);
  // The first reply stops serving and the second serves again.
  EXPECT_EQ(hLines, (std::vector<std::string>{"H,N\r\n", "H,S\r\n"}));
  ClientSide after(port_, "prOrdenes");
  after.cd->Open();
  EXPECT_TRUE(after.cd->Active());
  // the start's rebuild and the console's
  EXPECT_EQ(ConsoleLines("Se comenz\xF3 la reconstrucci\xF3n de la base."), 2);
  EXPECT_EQ(Stop(), 0);
}

// A reload reads the database again: a row another program wrote while the
// caches were open shows after it.
TEST_F(Maintenance, ARowChangedByTheSqliteProgramShowsAfterTheReload) {
  ASSERT_TRUE(Start());
  ClientSide before(port_, "prOrdenes");
  before.cd->Open();
  // The row must be absent before the other program writes it, or the later Locate would prove
  // nothing.
  ASSERT_FALSE(before.cd->Locate("OrdenTipo;OrdenNro", rtl::VarArrayOf({rtl::Variant("Z"), rtl::Variant("99")}), 0));
  pid_t pid = -1;
  const std::string file = dir_.File("corvane.db");
  const char* argv[] = {"sqlite3", file.c_str(), "insert into ordenes (OrdenTipo, OrdenNro) values ('Z', '99')",
                        nullptr};
  // The SQLite command-line program writes to the same database file while the service keeps it
  // open.
  ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/sqlite3", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto console = Console();
  console->Send("RebuildData\r\n");
  // Waits until the console reports that the service serves again.
  for (std::string l; !(l = console->ReadLine()).empty();)
    if (l == "H,S\r\n") break;
  ClientSide after(port_, "prOrdenes");
  after.cd->Open();
  EXPECT_TRUE(after.cd->Locate("OrdenTipo;OrdenNro", rtl::VarArrayOf({rtl::Variant("Z"), rtl::Variant("99")}), 0));
  // Exactly one row more than the cache showed before the reload.
  EXPECT_EQ(after.cd->RecordCount(), before.cd->RecordCount() + 1);
  EXPECT_EQ(Stop(), 0);
}

TEST_F(Maintenance, ARebuildThatFailsWhileStoppedStillServesAgain) {
  ASSERT_TRUE(Start());
  ClientSide before(port_, "prOrdenes");
  before.cd->Open();  // the module's connection is open from here on
  // the database file cannot be opened by the rebuild
  std::filesystem::rename(dir_.File("corvane.db"), dir_.File("corvane.db.kept"));
  std::filesystem::create_directory(dir_.File("corvane.db"));
  auto console = Console();
  console->Send("RebuildData\r\n");
  std::vector<std::string> hLines;
  for (std::string l; hLines.size() < 2 && !(l = console->ReadLine()).empty();)
    if (l.rfind("H,", 0) == 0) hLines.push_back(l);
  // Even when the rebuild fails, the service reports serving again.
  EXPECT_EQ(hLines, (std::vector<std::string>{"H,N\r\n", "H,S\r\n"}));
  ClientSide after(port_, "prOrdenes");
  after.cd->Open();
  EXPECT_TRUE(after.cd->Active());
  EXPECT_EQ(ConsoleLines("La reconstrucci\xF3n de la base no se puedo realizar."), 1);
  EXPECT_EQ(Stop(), 0);
  // Undoes the swap: the directory is removed and the kept file takes its name back.
  std::filesystem::remove(dir_.File("corvane.db"));
  std::filesystem::rename(dir_.File("corvane.db.kept"), dir_.File("corvane.db"));
}

}  // namespace
}  // namespace corvane
