// The corvane program on Paradox tables (accesoDatos tipo="BDE") with the
// journal on, killed at each step of a save of a table that numbers a
// field itself: the next start holds the inserted row once.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>

#include <string>
#include <vector>

#include "corvane/service/tests/CorvaneProcess.h"
#include "platform/db/ParadoxTable.h"

namespace corvane {
namespace {

using rtl::Variant;
using testsupport::ClientSide;

// Whether the process ended within the deadline; reaps it.
bool EndsWithin(pid_t pid, int Millis) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, Millis) == 1;
  ::close(fd);
  if (ended) Wait(pid);
  return ended;
}

struct TLocalCrash {
  const char* Name;
  bool Keyed;
  const char* Step;  // where the save of the insert kills the process
};

class CorvaneLocalCrash : public CorvaneProcess, public testing::WithParamInterface<TLocalCrash> {
 protected:
  // The home's data access switched to Paradox tables in alias folders of
  // the test's own.
  void UseLocalTables() {
    std::string cfg = ReadFile(home_ + "/corvane.xml");
    std::string bde = "<accesoDatos tipo=\"BDE\">";
    for (const char* a : {"VORTEN", "PUBLICA", "BACKUP", "REBUILD"}) {
      const std::string folder = dir_.File(std::string("alias") + a);
      std::filesystem::create_directories(folder);
      bde += std::string("<alias name=\"") + a + "\" path=\"" + folder + "\">T" + a + "</alias>";
    }
    bde += "<netDir>" + home_ + "</netDir></accesoDatos>";
    const auto from = cfg.find("<accesoDatos"), to = cfg.find("</accesoDatos>");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    cfg.replace(from, to + 14 - from, bde);
    Replace(cfg, "<aplicacion>", "<aplicacion><usarMutex>no</usarMutex>");
    WriteFile(home_ + "/corvane.xml", cfg);
  }
  // Agentes with an autoincrement Id, keyed on mercado and agente or
  // without a key.
  void WriteAgentes(bool Keyed) {
    db::TLocalTable t;
    t.Layout.TableType = db::lttParadox;
    t.Layout.Fields = {{"mercado", db::fldPdxAlpha, 5, 0}, {"agente", db::fldPdxAlpha, 10, 0},
                       {"deno", db::fldPdxAlpha, 30, 0}, {"Id", db::fldPdxAutoInc, 0, 0}};
    if (Keyed) t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1, 2}, ""}};
    db::WriteParadoxTable(Agentes(), t);
  }
  std::string Agentes() { return dir_.File("aliasVORTEN/Agentes.DB"); }
  // Rows of Agentes of the agent.
  int Held(const std::string& Agente) {
    int n = 0;
    for (const auto& row : db::ReadParadoxTable(Agentes()).Rows) n += row[1].S == Agente ? 1 : 0;
    return n;
  }
  bool NothingKeptAsFailed() {
    const std::string kept = home_ + "/deltas/fallidos";
    return !std::filesystem::exists(kept) || std::filesystem::is_empty(kept);
  }
  std::string Log() { return ReadFile(home_ + "/corvane.log") + ReadFile(dir_.File("stderr.txt")); }
};

// The client's Id differs from the number the table gives the row; the
// save after the insert kills the process at the step.
TEST_P(CorvaneLocalCrash, TheRestartHoldsTheRowOnce) {
  const TLocalCrash c = GetParam();
  Init("1");
  UseLocalTables();
  WriteAgentes(c.Keyed);
  ServeEnv = {"CORVANE_CRASH_AT=" + std::string(c.Step) + ":1"};
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide w(port_, "prAgentes", xar::taNunca, "dmA");
    w.cd->Open();
    w.cd->AppendRecord({Variant("M"), Variant("001"), Variant("Primero"), Variant(77)});
    ASSERT_EQ(w.cd->ChangeCount(), 0);
  }
  ASSERT_TRUE(EndsWithin(pid_, 60000)) << Log();
  pid_ = -1;
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Terminate(), 0) << Log();
  EXPECT_EQ(Held("001"), 1);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Log().find("no aplicado"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Steps, CorvaneLocalCrash,
                         testing::Values(TLocalCrash{"KeyedSave", true, "save"},
                                         TLocalCrash{"KeyedCommit", true, "commit"},
                                         TLocalCrash{"KeyedRetire", true, "retire"},
                                         TLocalCrash{"KeylessSave", false, "save"},
                                         TLocalCrash{"KeylessCommit", false, "commit"},
                                         TLocalCrash{"KeylessRetire", false, "retire"}),
                         [](const testing::TestParamInfo<TLocalCrash>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace corvane
