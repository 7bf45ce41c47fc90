// The corvane program as a child process on Paradox tables (accesoDatos
// tipo "BDE"): a client's changes reach the table file, which the test-only
// pxlib reader then reads, and stay there across a restart; a table cut
// short is set aside at the start's rebuild and served empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "corvane/datamodules/tests/PxlibRows.h"
#include "common/CryptTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/os/tests/TempFolder.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using rtl::Variant;
using testing::PxlibRows;
using testsupport::ClientSide;

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Numerad.DB at its carried layout (Nombre A10 keyed, Numero long).
db::TLocalTable Numerad(const std::vector<std::pair<std::string, int>>& rows) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Nombre", db::fldPdxAlpha, 10, 0}, {"Numero", db::fldPdxLong, 1, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  for (const auto& [name, n] : rows) t.Rows.push_back({db::TLocalValue::Str(name), db::TLocalValue::Int(n)});
  return t;
}

class CorvaneParadox : public ::testing::TestWithParam<const char*> {
 protected:
  CorvaneParadox() : home_(dir_.File("home")), notify_(dir_.File("notify.sock")) {}
  ~CorvaneParadox() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The configuration, with the start's table check by Rebuild
  // (chequearReconstruirDatos).
  void Configure(const std::string& Rebuild, const std::string& SaveInterval = "1", const std::string& Sesion = "") {
    for (const char* f : {"home", "vorten", "publica", "backup", "rebuild"}) fs::create_directories(dir_.File(f));
    port_ = testsupport::FreePort();
    controlPort_ = testsupport::FreePort();
    std::string aliases;
    for (const char* a : {"VORTEN", "PUBLICA", "BACKUP", "REBUILD"}) {
      std::string folder = a;
      for (char& c : folder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      aliases += std::string("<alias name=\"") + a + "\" path=\"" + dir_.File(folder) + "\">" + a + "</alias>";
    }
    std::ofstream(home_ + "/corvane.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion><accesoDatos tipo=\"BDE\">" << aliases
        << Sesion << "</accesoDatos><aplicacion><abrirDataSetInicio>no</abrirDataSetInicio><appServer port=\"" << port_
        << "\" controlPort=\"" << controlPort_ << "\" ApplyThreaded=\"" << GetParam()
        << "\"/><chequearReconstruirDatos>" << Rebuild
        << "</chequearReconstruirDatos><usarMutex>no</usarMutex><depurarDatos>no</depurarDatos><saveInterval>"
        << SaveInterval
        << "</saveInterval>"
           "<recuperacionAnteError>none</recuperacionAnteError><recuperacionAnteNoMutex>none</recuperacionAnteNoMutex>"
           "</aplicacion><log><grabarArchivo>si</grabarArchivo><logDebug>si</logDebug><logMemoria>si</logMemoria>"
           "</log></configuracion>\n";
  }

  std::string Table(const std::string& name) const { return dir_.File("vorten") + "/" + name; }

  // Starts the program; answers once it told the service manager it is ready.
  // A port taken meanwhile by another test moves the home to fresh ports.
  bool Serve() {
    return testsupport::StartOnFreshPorts(
        [&] { return ServeOnce(); }, [&] { return Slurp(home_ + "/corvane.log"); },
        [&] {
          ::waitpid(std::exchange(pid_, -1), nullptr, 0);
          testsupport::MoveToFreshPorts(home_ + "/corvane.xml", port_, controlPort_);
        });
  }
  bool ServeOnce() {
    const std::string exe = XAR_BINARY_DIR "/corvane/service/corvane";
    std::vector<std::string> args = {exe, "--home", home_, "--instance", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {notify_.Env()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("NOTIFY_SOCKET=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid_ = -1;
    if (rc != 0) return false;
    // what a stopped run said last may still be queued
    for (std::string m; !(m = notify_.Next()).empty();)
      if (m == "READY=1") return true;
    return false;
  }
  // SIGTERM; answers the exit status.
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits on the console for a line holding `part`.
  bool AwaitConsoleLine(const std::string& part) {
    xar::test::LoopbackClient c(controlPort_);
    c.ReadLine();
    c.Send("Login Owner graspetulkhevw\r\n");
    for (std::string l; !(l = c.ReadLine()).empty();)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Over a client of prNumeradores on boletos|3, ordenes|7, pases|1: ordenes
  // becomes 8, remates|40 is added and pases deleted, each applied at once.
  void ChangeThreeRows() {
    ClientSide c(port_, "prNumeradores");
    c.cd->Open();
    ASSERT_EQ(c.cd->RecordCount(), 3);
    ASSERT_TRUE(c.cd->Locate("Nombre", Variant("ordenes"), 0));
    c.cd->Edit();
    c.cd->FieldByName("Numero")->SetAsInteger(8);
    c.cd->Post();
    c.cd->AppendRecord({Variant("remates"), Variant(40)});
    ASSERT_TRUE(c.cd->Locate("Nombre", Variant("pases"), 0));
    c.cd->Delete();
    ASSERT_EQ(c.cd->ChangeCount(), 0);
  }
  std::string Diagnostics() { return Slurp(dir_.File("stderr.txt")) + Slurp(home_ + "/corvane.log"); }

  os::test::TTempFolder dir_;
  std::string home_;
  testsupport::NotifySocket notify_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  pid_t pid_ = -1;
};

// With the saves on the service thread and on the deferred-apply thread.
TEST_P(CorvaneParadox, AClientsChangesReachTheTableFileAndOutliveARestart) {
  const std::string threaded = GetParam();
  Configure("nunca");
  db::WriteParadoxTable(Table("Numerad.DB"), Numerad({{"boletos", 3}, {"ordenes", 7}, {"pases", 1}}));
  ASSERT_TRUE(Serve()) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ChangeThreeRows());
  const std::vector<std::string> expected = {"boletos|3", "ordenes|8", "remates|40"};
  // The idle save writes the changes to the file (the deferred one by the
  // time the stop has drained its thread).
  ASSERT_TRUE(AwaitConsoleLine((threaded == "si" ? "ApplyUpdates se difiere para " : "ApplyUpdates directo en ") +
                               std::string("cdNumeradores")))
      << Diagnostics();
  if (threaded == "no") {
    EXPECT_EQ(PxlibRows(Table("Numerad.DB")), expected);
  }
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  EXPECT_EQ(PxlibRows(Table("Numerad.DB")), expected);
  const std::string log = Slurp(home_ + "/corvane.log");
  EXPECT_EQ(log.find("does not execute statements"), std::string::npos) << log;

  // After a restart the clients read what the file holds.
  ASSERT_TRUE(Serve()) << Diagnostics();
  {
    ClientSide c(port_, "prNumeradores");
    c.cd->Open();
    std::vector<std::string> served;
    for (c.cd->First(); !c.cd->Eof(); c.cd->Next())
      served.push_back(c.cd->FieldByName("Nombre")->AsString() + "|" + c.cd->FieldByName("Numero")->AsString());
    EXPECT_EQ(served, expected);
  }
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  EXPECT_EQ(PxlibRows(Table("Numerad.DB")), expected);
}

// Changes acknowledged and not yet saved when the process is killed are
// written to the file from the journal at the next start.
TEST_P(CorvaneParadox, AcknowledgedChangesSurviveAKillBeforeTheSave) {
  Configure("nunca", "3600");
  const std::vector<std::string> before = {"boletos|3", "ordenes|7", "pases|1"};
  db::WriteParadoxTable(Table("Numerad.DB"), Numerad({{"boletos", 3}, {"ordenes", 7}, {"pases", 1}}));
  ASSERT_TRUE(Serve()) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(ChangeThreeRows());
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // Nothing was saved: only the journal holds the changes.
  ASSERT_EQ(PxlibRows(Table("Numerad.DB")), before);
  ASSERT_TRUE(Serve()) << Diagnostics();
  const std::vector<std::string> expected = {"boletos|3", "ordenes|8", "remates|40"};
  EXPECT_EQ(PxlibRows(Table("Numerad.DB")), expected) << Diagnostics();
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  EXPECT_EQ(PxlibRows(Table("Numerad.DB")), expected);
}

// A change whose row another writer removed fails alone and is reported;
// the other changes of the save are written.
// A protected table opens with the session password corvane.xml gives.
TEST_P(CorvaneParadox, AProtectedTableOpensWithTheConfiguredPassword) {
  const std::string enc =
      common::EncodeStr("clave9", "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "", nullptr);
  Configure("nunca", "1", "<sesion><password>" + enc + "</password></sesion>");
  db::WriteParadoxTable(Table("Numerad.DB"), Numerad({{"boletos", 3}, {"ordenes", 7}, {"pases", 1}}), "clave9");
  ASSERT_TRUE(Serve()) << Diagnostics();
  ClientSide c(port_, "prNumeradores");
  c.cd->Open();
  EXPECT_EQ(c.cd->RecordCount(), 3);
}

TEST_P(CorvaneParadox, AChangeThatCannotBeWrittenIsReportedAndTheOthersWritten) {
  Configure("nunca");
  const std::string path = Table("Numerad.DB");
  db::WriteParadoxTable(path, Numerad({{"boletos", 3}, {"ordenes", 7}, {"pases", 1}}));
  ASSERT_TRUE(Serve()) << Diagnostics();
  {
    ClientSide c(port_, "prNumeradores");
    c.cd->Open();
    ASSERT_EQ(c.cd->RecordCount(), 3);
    db::WriteParadoxTable(path, Numerad({{"boletos", 3}, {"ordenes", 7}}));
    ASSERT_TRUE(c.cd->Locate("Nombre", Variant("pases"), 0));
    c.cd->Edit();
    c.cd->FieldByName("Numero")->SetAsInteger(2);
    c.cd->Post();
    c.cd->AppendRecord({Variant("remates"), Variant(40)});
  }
  ASSERT_TRUE(AwaitConsoleLine("Origen: prNumeradoresSrc Error: Record not found or changed by another user"))
      << Diagnostics();
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  EXPECT_EQ(PxlibRows(path), (std::vector<std::string>{"boletos|3", "ordenes|7", "remates|40"}));
}

TEST_P(CorvaneParadox, ATableCutShortIsSetAsideAndServedEmpty) {
  Configure("siempre");
  // the two tables whose layouts are not carried, which the rebuild's
  // fix-ups then open
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"SecuenciaOp", db::fldPdxLong, 1, 0}, {"TipoGtia", db::fldPdxAlpha, 1, 0}};
  db::WriteParadoxTable(Table("OperacionesGarantiasVinculadas.DB"), t);
  t.Layout.Fields = {{"Numero", db::fldPdxLong, 1, 0}, {"NroAnulacion", db::fldPdxLong, 1, 0}};
  db::WriteParadoxTable(Table("boleto.DB"), t);
  const std::string path = Table("Numerad.DB");
  std::vector<std::pair<std::string, int>> rows;
  for (int i = 0; i < 2000; ++i) rows.emplace_back("n" + std::to_string(100000 + i), i);
  db::WriteParadoxTable(path, Numerad(rows));
  fs::resize_file(path, fs::file_size(path) / 2);
  const std::string cut = Slurp(path);
  ASSERT_TRUE(Serve()) << Diagnostics();
  {
    ClientSide c(port_, "prNumeradores");
    c.cd->Open();
    EXPECT_EQ(c.cd->RecordCount(), 0);
  }
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  // The cut table went whole to the backup folder under a time-stamped name.
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(Table("BKUP"))) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Numerad_", 0) == 0 && e.path().extension() == ".DB") aside.push_back(e.path().string());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Slurp(aside[0]), cut);
  EXPECT_TRUE(PxlibRows(path).empty());
}

// A start that rebuilds serves without the two tables the rebuild's fix-ups
// open (their failure is logged once), and the .PX the rebuild deletes is
// kept in the backup folder first.
TEST_P(CorvaneParadox, ARebuildStartWithoutTheFixUpTablesServes) {
  Configure("siempre");
  db::WriteParadoxTable(Table("Numerad.DB"), Numerad({{"boletos", 3}, {"ordenes", 7}}));
  const std::string px = Slurp(Table("Numerad.PX"));
  ASSERT_FALSE(px.empty());
  ASSERT_TRUE(Serve()) << Diagnostics();
  {
    ClientSide c(port_, "prNumeradores");
    c.cd->Open();
    EXPECT_EQ(c.cd->RecordCount(), 2);
  }
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  EXPECT_EQ(Slurp(Table("BKUP/Numerad.PX")), px);
  const std::string log = Slurp(home_ + "/corvane.log");
  const std::string failure = "Error ejecutando Post-Reconstrucci";
  const size_t first = log.find(failure);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(failure, first + 1), std::string::npos) << log;
}

// A served dBase table has no key in its file: a client's change or delete
// of one of its rows fails in the reply, naming the table, and leaves the
// cache, the file and the delta folder as they were; an insert is written.
TEST_P(CorvaneParadox, AChangeOrDeleteOfADbaseRowIsRefusedInTheReply) {
  Configure("nunca");
  const std::string path = dir_.File("publica") + "/xcambio.DBF";
  db::TLocalTable t;
  t.Layout.TableType = db::lttDBase;
  t.Layout.Fields = {{"CLAVE", db::fldDbfChar, 10, 0}, {"VALOR", db::fldDbfNumeric, 10, 2}};
  t.Rows = {{db::TLocalValue::Str("a"), db::TLocalValue::Dbl(1)}, {db::TLocalValue::Str("b"), db::TLocalValue::Dbl(2)}};
  db::WriteDbaseTable(path, t);
  ASSERT_TRUE(Serve()) << Diagnostics();
  const std::vector<std::pair<const char*, std::function<void(xar::TXARClientDataSet&)>>> changes = {
      {"modify",
       [](xar::TXARClientDataSet& cd) {
         cd.Edit();
         cd.FieldByName("VALOR")->SetAsFloat(9);
         cd.Post();
       }},
      {"delete", [](xar::TXARClientDataSet& cd) { cd.Delete(); }},
  };
  for (const auto& [kind, change] : changes) {
    SCOPED_TRACE(kind);
    ClientSide c(port_, "prXCambio");
    c.cd->SetXAROptions(c.cd->XAROptions() & ~xar::XarOpt(xar::mcoAutomaticApplyUpdates));
    std::vector<std::string> refused;
    c.cd->OnReconcileError = [&](ds::TClientDataSet*, const std::string& Message, ds::TUpdateKind,
                                 ds::TReconcileAction& Action) {
      refused.push_back(Message);
      Action = ds::raCancel;
    };
    c.cd->Open();
    ASSERT_EQ(c.cd->RecordCount(), 2);
    ASSERT_TRUE(c.cd->Locate("CLAVE", Variant("a"), 0));
    change(*c.cd);
    EXPECT_EQ(c.cd->ApplyUpdates(-1), 1);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], "La tabla xcambio.DBF no tiene clave: no se puede modificar ni borrar un registro");
  }
  {
    ClientSide c(port_, "prXCambio");
    c.cd->Open();
    std::vector<std::string> served;
    for (c.cd->First(); !c.cd->Eof(); c.cd->Next())
      served.push_back(c.cd->FieldByName("CLAVE")->AsString() + "|" + c.cd->FieldByName("VALOR")->AsString());
    EXPECT_EQ(served, (std::vector<std::string>{"a|1", "b|2"}));
    c.cd->AppendRecord({Variant("c"), Variant(3.0)});
    EXPECT_EQ(c.cd->ChangeCount(), 0);
  }
  ASSERT_EQ(Terminate(), 0) << Diagnostics();
  const db::TLocalTable after = db::ReadDbaseTable(path);
  std::vector<std::string> rows;
  for (size_t i = 0; i < after.Rows.size(); ++i)
    if (after.Deleted.empty() || !after.Deleted[i])
      rows.push_back(after.Rows[i][0].S + "|" + std::to_string(static_cast<int>(after.Rows[i][1].D)));
  EXPECT_EQ(rows, (std::vector<std::string>{"a|1", "b|2", "c|3"}));
  std::vector<std::string> kept;
  if (fs::exists(home_ + "/deltas"))
    for (const auto& e : fs::recursive_directory_iterator(home_ + "/deltas"))
      if (e.is_regular_file()) kept.push_back(e.path().string());
  EXPECT_TRUE(kept.empty()) << (kept.empty() ? "" : kept[0]) << "\n" << Diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Threads, CorvaneParadox, ::testing::Values("no", "si"));

}  // namespace
}  // namespace corvane
