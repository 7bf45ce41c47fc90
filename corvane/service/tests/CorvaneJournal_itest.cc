// The journal of acknowledged changes of the corvane program, over SQLite
// in a temporary home: a kill at each step of an apply's and a save's way
// to the database, the journal under a steady load, a damaged journal and a
// journal that is no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "corvane/service/ApplyJournal.h"
#include "corvane/service/tests/CorvaneProcess.h"

namespace corvane {
namespace {

using rtl::Variant;
using testsupport::ClientSide;
using TRows = std::map<std::string, std::string>;  // OrdenNro -> ordenestado

class CorvaneJournal : public CorvaneProcess {
 protected:
  // Eight orders "1".."8" in the state "e".
  void SeedOrders() {
    for (int i = 1; i <= 8; ++i) {
      const std::string nro = std::to_string(i);
      Db().Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro, ordenestado) values ('A', ?, 'e')",
                   {Variant(nro)});
      expected_[nro] = "e";
    }
    db_.Close();
  }
  TRows Stored() {
    TRows out;
    ds::TClientDataSet d;
    Db().Query("select OrdenNro, ordenestado from vorten_owner.ordenes").LoadInto(d);
    db_.Close();
    for (d.First(); !d.Eof(); d.Next()) out[d.Fields(0)->AsString()] = d.Fields(1)->AsString();
    return out;
  }
  TRows Cached() {
    TRows out;
    ClientSide reader(port_, "prOrdenes", xar::taNunca, "dmLector");
    reader.cd->Open();
    for (reader.cd->First(); !reader.cd->Eof(); reader.cd->Next())
      out[reader.cd->FieldByName("OrdenNro")->AsString()] = reader.cd->FieldByName("ordenestado")->AsString();
    return out;
  }
  std::string Log() { return ReadFile(home_ + "/corvane.log") + ReadFile(dir_.File("stderr.txt")); }
  bool NothingKeptAsFailed() {
    const std::string kept = home_ + "/deltas/fallidos";
    return !std::filesystem::exists(kept) || std::filesystem::is_empty(kept);
  }
  void Killed() {
    Wait(pid_);
    pid_ = -1;
  }

  TRows expected_;
};

// One change of a client: an insert, a modify or a delete of an order.
struct TChange {
  char Kind;  // 'i', 'm', 'd'
  std::string Nro, Estado;
};

std::vector<TChange> Changes() {
  std::vector<TChange> out;
  for (int r = 0; r < 4; ++r) {
    out.push_back({'i', "n" + std::to_string(r), "i" + std::to_string(r)});
    out.push_back({'m', std::to_string(1 + r), "m" + std::to_string(r)});
    out.push_back({'d', std::to_string(5 + r), ""});
  }
  return out;
}

void ApplyTo(TRows& rows, const TChange& c) {
  if (c.Kind == 'd') rows.erase(c.Nro);
  else rows[c.Nro] = c.Estado;
}

// Answers whether the service acknowledged the change.
bool Make(ClientSide& c, const TChange& ch) {
  try {
    if (ch.Kind == 'i') {
      c.cd->AppendRecord({Variant("A"), Variant(ch.Nro), Variant(), Variant(ch.Estado)});
    } else {
      if (!c.cd->Locate("OrdenNro", Variant(ch.Nro), 0)) return false;
      if (ch.Kind == 'd') {
        c.cd->Delete();
      } else {
        c.cd->Edit();
        c.cd->FieldByName("ordenestado")->SetAsString(ch.Estado);
        c.cd->Post();
      }
    }
    return c.cd->ChangeCount() == 0;
  } catch (const std::exception&) {
    return false;
  }
}

struct TCrashStep {
  const char* Step;
  int Nth;  // the change (1-based) or save that reaches it
};

class CorvaneCrash : public CorvaneJournal, public testing::WithParamInterface<TCrashStep> {};

// The process kills itself at the step; the next start holds what was
// acknowledged (the change whose reply may or may not have left, either
// way), keeps nothing as failed and logs no "no aplicado".
TEST_P(CorvaneCrash, TheRestartHoldsWhatWasAcknowledged) {
  const TCrashStep step = GetParam();
  Init("1");
  SeedOrders();
  ServeEnv = {"CORVANE_CRASH_AT=" + std::string(step.Step) + ":" + std::to_string(step.Nth)};
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  std::optional<TChange> inFlight;
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    for (const TChange& ch : Changes()) {
      if (!Make(c, ch)) {
        inFlight = ch;
        break;
      }
      ApplyTo(expected_, ch);
    }
  }
  // the steps of a save come with the next save
  Killed();
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  TRows withInFlight = expected_;
  if (inFlight) ApplyTo(withInFlight, *inFlight);
  const TRows stored = Stored();
  EXPECT_TRUE(stored == expected_ || stored == withInFlight) << step.Step;
  EXPECT_EQ(Cached(), stored);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Log().find("no aplicado"), std::string::npos) << Log();
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(Stored(), stored);
}

INSTANTIATE_TEST_SUITE_P(Steps, CorvaneCrash,
                         testing::Values(TCrashStep{"apply", 5}, TCrashStep{"journal", 5}, TCrashStep{"flush", 5},
                                         TCrashStep{"reply", 5}, TCrashStep{"save", 1}, TCrashStep{"commit", 1},
                                         TCrashStep{"retire", 1}),
                         [](const testing::TestParamInfo<TCrashStep>& i) {
                           return std::string(i.param.Step) + std::to_string(i.param.Nth);
                         });

// Under a steady load each save retires what it wrote: when a save's
// retire is logged the journal holds only entries past it, and each save
// reaches at least the changes acknowledged before the save line before
// last was seen.
TEST_F(CorvaneJournal, UnderASteadyLoadTheJournalHoldsAboutTwoSavesOfEntries) {
  Init("1");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  auto console = Console();
  std::atomic<long> acked{0};
  std::atomic<bool> stop{false};
  std::thread load([&] {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmCarga");
    c.cd->Open();
    for (long i = 1; !stop; ++i)
      if (Make(c, TChange{'m', "1", "c" + std::to_string(i)})) ++acked;
  });
  const std::string retired = "Diario: se retiran los cambios de prOrdenesSrc hasta ";
  std::vector<long> seenAt;  // acknowledged changes when each retire line came
  for (int k = 0; k < 5; ++k) {
    std::string line;
    while (!(line = console->ReadLine()).empty() && line.find(retired) == std::string::npos) {
    }
    ASSERT_FALSE(line.empty()) << "no retire " << k;
    const long upTo = std::stol(line.substr(line.find(retired) + retired.size()));
    const long now = acked;
    const std::vector<TJournalEntry> live = TApplyJournal::Read(home_ + "/corvane.jnl");
    for (const TJournalEntry& e : live) EXPECT_GT(e.Sequence, static_cast<std::uint64_t>(upTo));
    if (seenAt.size() >= 2) {
      EXPECT_GE(upTo, seenAt[seenAt.size() - 2]) << "save " << k;
      EXPECT_LE(static_cast<long>(live.size()), acked - seenAt[seenAt.size() - 2] + 1) << "save " << k;
    }
    seenAt.push_back(now);
  }
  stop = true;
  load.join();
  EXPECT_GT(seenAt.back(), 0);
  EXPECT_EQ(Terminate(), 0);
}

// The offsets where the records of a journal file begin, up to its end.
std::vector<std::size_t> RecordStarts(const std::string& bytes) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::uint32_t length = static_cast<unsigned char>(bytes[at]) |
                                 static_cast<unsigned char>(bytes[at + 1]) << 8 |
                                 static_cast<unsigned char>(bytes[at + 2]) << 16 |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    if (length == 0) break;
    out.push_back(at);
    at += 8 + length;
  }
  return out;
}

TEST_F(CorvaneJournal, AFlippedByteInAMiddleEntryLosesThatEntryOnly) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    for (int i = 1; i <= 20; ++i) {
      const TChange ch{'i', "x" + std::to_string(i), "j"};
      ASSERT_TRUE(Make(c, ch));
      if (i != 10) ApplyTo(expected_, ch);
    }
  }
  ::kill(pid_, SIGKILL);
  Killed();
  const std::string jnl = home_ + "/corvane.jnl";
  std::string bytes = ReadFile(jnl);
  const std::vector<std::size_t> starts = RecordStarts(bytes);
  ASSERT_EQ(starts.size(), 20u);
  bytes[starts[9] + 30] = static_cast<char>(bytes[starts[9] + 30] ^ 0x20);
  WriteFile(jnl, bytes);
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Stored(), expected_);
  EXPECT_EQ(Cached(), expected_);
  const std::string range = "se descartan " + std::to_string(starts[10] - starts[9]) +
                            " bytes a partir del byte " + std::to_string(starts[9]);
  EXPECT_NE(Log().find(range), std::string::npos) << Log();
  std::vector<std::string> damaged;
  for (const auto& f : std::filesystem::directory_iterator(home_)) {
    const std::string name = f.path().filename().string();
    if (name.rfind("corvane.jnl.", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".damaged")
      damaged.push_back(f.path().string());
  }
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(ReadFile(damaged[0]), bytes);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Terminate(), 0);
}

TEST_F(CorvaneJournal, AJournalThatIsNoFileEndsTheStartNamingIt) {
  Init("3600");
  ASSERT_EQ(::mkdir((home_ + "/corvane.jnl").c_str(), 0700), 0);
  EXPECT_FALSE(Serve());
  EXPECT_EQ(Exited(), 1);
  EXPECT_NE(Log().find(home_ + "/corvane.jnl no es un archivo regular"), std::string::npos) << Log();
}

}  // namespace
}  // namespace corvane
