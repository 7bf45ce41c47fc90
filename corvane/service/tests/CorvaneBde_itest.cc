// The corvane program as a child process on a Paradox/dBase configuration
// (accesoDatos tipo="BDE") in a temporary home: private query copies of the
// free-query provider, asked for by framework clients over loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasConst.h"
#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ServiceConnection.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/db/ParadoxTable.h"
#include "platform/os/tests/TempFolder.h"

extern char** environ;

namespace corvane {
namespace {

using testsupport::ClientSide;
using testsupport::FreePort;
using testsupport::NotifySocket;

class CorvaneBde : public ::testing::Test {
 protected:
  CorvaneBde() : notify_(dir_.File("notify.sock")) {}
  ~CorvaneBde() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The home's configuration: the embedded default's, its data access
  // switched to four alias folders of the test's own.
  void Configure() {
    TInitOptions o;
    o.Home = dir_.Path();
    o.Port = port_ = FreePort();
    o.ControlPort = controlPort_ = FreePort();
    // the build that wrote it: no rebuild at start
    std::string cfg = DefaultConfiguration(o, GetBuildNumber());
    std::string bde = "<accesoDatos tipo=\"BDE\">";
    for (const char* a : {"VORTEN", "PUBLICA", "BACKUP", "REBUILD"}) {
      const std::string folder = dir_.File(std::string("alias") + a);
      std::filesystem::create_directories(folder);
      bde += std::string("<alias name=\"") + a + "\" path=\"" + folder + "\">T" + a + "</alias>";
    }
    bde += "<netDir>" + dir_.Path() + "</netDir></accesoDatos>";
    const auto from = cfg.find("<accesoDatos"), to = cfg.find("</accesoDatos>") + 14;
    ASSERT_NE(from, std::string::npos);
    cfg.replace(from, to - from, bde);
    const auto app = cfg.find("<aplicacion>") + 12;
    cfg.insert(app, "<usarMutex>no</usarMutex>");
    dir_.Write("corvane.xml", cfg);
  }
  // A keyed Paradox table "muestras" (mercado, numero) in the VORTEN folder.
  void WriteMuestras(const std::vector<std::pair<std::string, int>>& Rows) {
    db::TLocalTable t;
    t.Layout.TableType = db::lttParadox;
    t.Layout.Fields = {{"mercado", db::fldPdxAlpha, 1, 0}, {"numero", db::fldPdxLong, 1, 0}};
    t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1, 2}, ""}};
    for (const auto& [m, n] : Rows) t.Rows.push_back({db::TLocalValue::Str(m), db::TLocalValue::Int(n)});
    db::WriteParadoxTable(dir_.File("aliasVORTEN/muestras.DB"), t);
  }
  // Starts the program on the home; answers once READY=1 came. A port taken
  // meanwhile by another test moves the home to fresh ports.
  bool Serve() {
    return testsupport::StartOnFreshPorts(
        [&] { return ServeOnce(); }, [&] { return dir_.Read("corvane.log"); },
        [&] {
          ::waitpid(std::exchange(pid_, -1), nullptr, 0);
          testsupport::MoveToFreshPorts(dir_.File("corvane.xml"), port_, controlPort_);
        });
  }
  bool ServeOnce() {
    const std::string exe = XAR_BINARY_DIR "/corvane/service/corvane";
    std::vector<std::string> args = {exe, "--home", dir_.Path(), "--instance", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {notify_.Env()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, dir_.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 && notify_.Next() == "READY=1";
  }
  int Terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The numbers a client dataset reads, in its order.
  static std::string Numeros(xar::TXARClientDataSet& d) {
    std::string out;
    for (d.First(); !d.Eof(); d.Next()) out += d.FieldByName("numero")->AsString() + " ";
    return out;
  }

  os::test::TTempFolder dir_;
  NotifySocket notify_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  pid_t pid_ = -1;
};

// A client dataset that asks for its own query copy of Provider.
void AskForCopy(ClientSide& c, const std::string& Sql) {
  c.cd->SetXAROptions(xar::XarOpt(xar::mcoCreateQuery));
  c.cd->SQL().SetText(Sql);
}

TEST_F(CorvaneBde, EachClientReadsTheRowsOfItsOwnQueryCopy) {
  Configure();
  WriteMuestras({{"A", 3}, {"B", 2}, {"A", 1}, {"B", 4}});
  ASSERT_TRUE(Serve()) << dir_.Read("stderr.txt");
  {
    ClientSide a(port_, "prQuerySrc", xar::taNunca, "dmA");
    ClientSide b(port_, "prQuerySrc", xar::taNunca, "dmB");
    AskForCopy(a, "select numero from muestras where mercado = 'A' order by numero");
    AskForCopy(b, "select numero from muestras where mercado = 'B' order by numero desc");
    a.cd->Open();
    b.cd->Open();
    // each on a copy of its own, reading with its own statement
    EXPECT_EQ(a.cd->ProviderName, "prQuerySrc1");
    EXPECT_EQ(b.cd->ProviderName, "prQuerySrc2");
    EXPECT_EQ(Numeros(*a.cd), "1 3 ");
    EXPECT_EQ(Numeros(*b.cd), "4 2 ");
    // a refresh reads the copy again, not the other client's statement
    a.cd->Refresh();
    EXPECT_EQ(Numeros(*a.cd), "1 3 ");
    a.cd->Close();
    b.cd->Close();
  }
  // A template whose dataset is no query (a cache's provider) cannot be
  // copied: the client is told, naming it, instead of being left reading
  // the provider it asked through.
  testsupport::ServiceConnection raw(port_);
  xar::TMWBuffer rq;
  rq.Rewrite();
  rq.AppendFields({rtl::Variant(static_cast<int>(xar::tmCreateQuery))});
  for (const char* f : {"dmC.cdQ", "prQuerySrc", "prAgentes", "0", "0", "select numero from muestras", ""})
    rq.AppendField(f);
  ASSERT_TRUE(raw.Send("PROVIDER " + rq.DataBuffer() + "\r\n"));
  const std::string reply = raw.ReadLine();
  EXPECT_EQ(reply.substr(0, 4), "400 ") << reply;
  EXPECT_NE(reply.find("No se pudo crear una copia de la consulta del provider prAgentes."), std::string::npos)
      << reply;
  EXPECT_EQ(Terminate(), 0) << dir_.Read("stderr.txt");
}

}  // namespace
}  // namespace corvane
