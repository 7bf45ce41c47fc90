// The journal of acknowledged changes of the corvane program, over SQLite
// in a temporary home: a kill at each step of an apply's and a save's way
// to the database, the journal under a steady load, a damaged journal and a
// journal that is no file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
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

// Whether the change whose reply never left is kept after the restart.
enum class TInFlight { Either, Absent, Present };

struct TCrashStep {
  const char* Step;
  int Nth;  // the change (1-based) or save that reaches it
  TInFlight Kept = TInFlight::Either;
};

class CorvaneCrash : public CorvaneJournal, public testing::WithParamInterface<TCrashStep> {};

// The process kills itself at the step; the next start holds what was
// acknowledged (the change whose reply never left as the step fixes it:
// not yet journalled at "apply", journalled from "journal" on), keeps
// nothing as failed and logs no "no aplicado".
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
  if (step.Kept != TInFlight::Either) {
    ASSERT_TRUE(inFlight) << step.Step;
    EXPECT_EQ(stored, step.Kept == TInFlight::Present ? withInFlight : expected_) << step.Step;
  }
  EXPECT_EQ(Cached(), stored);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Log().find("no aplicado"), std::string::npos) << Log();
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(Stored(), stored);
}

INSTANTIATE_TEST_SUITE_P(Steps, CorvaneCrash,
                         testing::Values(TCrashStep{"apply", 5, TInFlight::Absent},
                                         TCrashStep{"journal", 5, TInFlight::Present},
                                         TCrashStep{"flush", 5, TInFlight::Present},
                                         TCrashStep{"reply", 5}, TCrashStep{"save", 1}, TCrashStep{"commit", 1},
                                         TCrashStep{"retire", 1}),
                         [](const testing::TestParamInfo<TCrashStep>& i) {
                           return std::string(i.param.Step) + std::to_string(i.param.Nth);
                         });

// A change the replay must tell apart from what the database holds: the
// rows Seed (saved first), then Change acknowledged and the process killed
// before the save (CrashAt empty) or at the save's commit (the save of the
// stop). The next start serves what a reader saw after the change, keeps
// nothing as failed and writes it to the database.
struct TKeptCase {
  const char* Name;
  const char* Provider;
  std::vector<std::vector<Variant>> Seed;
  std::function<void(ds::TDataSet&)> Change;
  const char* CrashAt = "";
};

class CorvaneKept : public CorvaneJournal, public testing::WithParamInterface<TKeptCase> {
 protected:
  // The rows a new reader of the provider gets, NULL apart from ''.
  std::set<std::string> Rows(const std::string& Provider) {
    std::set<std::string> out;
    ClientSide reader(port_, Provider, xar::taNunca, "dmLector");
    reader.cd->Open();
    for (reader.cd->First(); !reader.cd->Eof(); reader.cd->Next()) {
      std::string row;
      for (int k = 0; k < reader.cd->FieldCount(); ++k) {
        const Variant v = reader.cd->Fields(k)->Value();
        row += (v.IsNull() || v.IsEmpty() ? std::string("<null>") : "'" + v.AsString() + "'") + "|";
      }
      out.insert(row);
    }
    return out;
  }
};

void EditFirst(ds::TDataSet& d, const std::string& Field, const Variant& Value) {
  d.First();
  d.Edit();
  d.FieldByName(Field)->SetValue(Value);
  d.Post();
}

TEST_P(CorvaneKept, TheRestartKeepsTheAcknowledgedChange) {
  const TKeptCase& c = GetParam();
  Init("3600");
  if (!c.Seed.empty()) {
    ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
    {
      ClientSide w(port_, c.Provider, xar::taNunca, "dmA");
      w.cd->Open();
      for (const auto& row : c.Seed) w.cd->AppendRecord(row);
      ASSERT_EQ(w.cd->ChangeCount(), 0);
    }
    ASSERT_EQ(Terminate(), 0);
  }
  if (*c.CrashAt) ServeEnv = {"CORVANE_CRASH_AT=" + std::string(c.CrashAt)};
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide w(port_, c.Provider, xar::taNunca, "dmA");
    w.cd->Open();
    c.Change(*w.cd);
    ASSERT_EQ(w.cd->ChangeCount(), 0);
  }
  const std::set<std::string> expected = Rows(c.Provider);
  ::kill(pid_, *c.CrashAt ? SIGTERM : SIGKILL);
  stopped_ = *c.CrashAt != '\0';
  Killed();
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Rows(c.Provider), expected);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Log().find("no aplicado"), std::string::npos) << Log();
  EXPECT_EQ(Terminate(), 0);
  // what the next start reads from the database
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Rows(c.Provider), expected);
  EXPECT_EQ(Terminate(), 0);
}

const std::vector<Variant> kBoard{Variant("c1"), Variant("i1"), Variant(1), Variant("AAA")};

INSTANTIATE_TEST_SUITE_P(
    Changes, CorvaneKept,
    testing::Values(
        TKeptCase{"CipheredModify", "prPizarras", {kBoard},
                  [](ds::TDataSet& d) { EditFirst(d, "datos", Variant("BBB")); }},
        TKeptCase{"DeleteAndReinsertDifferingInACipheredField", "prPizarras", {kBoard},
                  [](ds::TDataSet& d) {
                    d.First();
                    d.Delete();
                    d.AppendRecord({Variant("c1"), Variant("i1"), Variant(1), Variant("BBB")});
                  }},
        TKeptCase{"NullToEmpty", "prOrdenes", {{Variant("A"), Variant("z1"), Variant(), Variant()}},
                  [](ds::TDataSet& d) { EditFirst(d, "ordenestado", Variant(std::string())); }},
        TKeptCase{"KeyRenameSavedAtCommit", "prPizarras", {kBoard},
                  [](ds::TDataSet& d) { EditFirst(d, "Codigo", Variant("c2")); }, "commit:1"},
        TKeptCase{"DateKeyFinerThanTheStoreSavedAtCommit", "prPreConf", {},
                  [](ds::TDataSet& d) {
                    d.AppendRecord({Variant("op"), Variant(rtl::TDateTime(45000.123456789)), Variant("10:00")});
                  },
                  "commit:1"}),
    [](const testing::TestParamInfo<TKeptCase>& i) { return std::string(i.param.Name); });

// Acknowledged inserts around a modify of an order deleted behind the
// service, then kill -9: the restart writes every insert and keeps the
// modify alone in fallidos.
TEST_F(CorvaneJournal, ARefusedEntryAmongManyIsKeptAloneAndTheOthersWritten) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide w(port_, "prOrdenes", xar::taNunca, "dmA");
    w.cd->Open();
    for (int i = 0; i < 40; ++i) {
      const TChange ch = i == 17 ? TChange{'m', "3", "perdida"} : TChange{'i', "r" + std::to_string(i), "nueva"};
      ASSERT_TRUE(Make(w, ch)) << i;
      if (ch.Kind == 'i') expected_[ch.Nro] = ch.Estado;
    }
  }
  Db().Execute("delete from vorten_owner.ordenes where OrdenNro = '3'");
  db_.Close();
  expected_.erase("3");
  ::kill(pid_, SIGKILL);
  Killed();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Stored(), expected_);
  const std::string kept = home_ + "/deltas/fallidos";
  ASSERT_TRUE(std::filesystem::exists(kept)) << Log();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept), std::filesystem::directory_iterator()), 1)
      << Log();
  EXPECT_EQ(Terminate(), 0);
}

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

// The journal's tail damaged after a kill: a flipped byte in the last whole
// entry, or the file cut inside entry 10. The dropped range is logged with
// its offset and length; a copy is kept when a whole entry failed or the
// file was cut where no crash of its writer leaves it.
TEST_F(CorvaneJournal, ADroppedTailIsLoggedAndAFailedWholeEntryCopied) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    for (int i = 1; i <= 20; ++i) ASSERT_TRUE(Make(c, TChange{'i', "t" + std::to_string(i), "j"}));
  }
  ::kill(pid_, SIGKILL);
  Killed();
  const std::string jnl = home_ + "/corvane.jnl";
  const std::string bytes = ReadFile(jnl);
  const std::vector<std::size_t> starts = RecordStarts(bytes);
  ASSERT_EQ(starts.size(), 20u);
  const std::size_t end = starts[19] + (starts[19] - starts[18]);  // entries of one length
  std::string flipped = bytes;
  flipped[starts[19] + 30] = static_cast<char>(flipped[starts[19] + 30] ^ 0x20);
  struct {
    const char* Name;
    std::string Bytes;
    std::size_t From, Length;
    int Kept;  // entries left
    bool Copied;
  } cases[] = {
      {"flipped", flipped, starts[19], end - starts[19], 19, true},
      // inside the provider name: the file ends where its writer never ends it
      {"cut", bytes.substr(0, starts[9] + 25), starts[9], 25, 9, true},
  };
  for (const auto& c : cases) {
    WriteFile(jnl, c.Bytes);
    for (const auto& f : std::filesystem::directory_iterator(home_))
      if (f.path().extension() == ".damaged") std::filesystem::remove(f.path());
    std::filesystem::remove(home_ + "/corvane.log");
    ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
    const std::string range =
        "descartan " + std::string(c.Copied ? "" : "al final ") + std::to_string(c.Length) +
        " bytes a partir del byte " + std::to_string(c.From);
    EXPECT_NE(Log().find(range), std::string::npos) << c.Name << " " << range << "\n" << Log();
    EXPECT_NE(Log().find("Se aplican " + std::to_string(c.Kept) + " cambios"), std::string::npos) << c.Name;
    std::vector<std::string> copies;
    for (const auto& f : std::filesystem::directory_iterator(home_))
      if (f.path().extension() == ".damaged") copies.push_back(ReadFile(f.path().string()));
    EXPECT_EQ(copies, c.Copied ? std::vector<std::string>{c.Bytes} : std::vector<std::string>{}) << c.Name;
    ::kill(pid_, SIGKILL);
    Killed();
  }
}

// A second start of a served home leaves it alone: it exits 1 naming the
// home and the holder, the journal's bytes and the database's rows stay,
// and the first goes on serving and saving.
TEST_F(CorvaneJournal, ASecondStartOfAServedHomeChangesNothing) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
  c.cd->Open();
  for (int i = 1; i <= 3; ++i) {
    const TChange ch{'i', "s" + std::to_string(i), "j"};
    ASSERT_TRUE(Make(c, ch));
    ApplyTo(expected_, ch);
  }
  const std::string jnl = ReadFile(home_ + "/corvane.jnl");
  const TRows stored = Stored();
  const std::string err = dir_.File("second.txt");
  EXPECT_EQ(Wait(Spawn(kCorvane, {"--home", home_, "--instance", "0"}, {}, err)), 1);
  EXPECT_NE(ReadFile(err).find("ya est\xC3\xA1 en uso (proceso " + std::to_string(pid_) + ")"), std::string::npos)
      << ReadFile(err);
  EXPECT_NE(ReadFile(err).find(home_), std::string::npos) << ReadFile(err);
  EXPECT_EQ(ReadFile(home_ + "/corvane.jnl"), jnl);
  EXPECT_EQ(Stored(), stored);
  EXPECT_EQ(RunTool({"--init", home_}, err), 1);
  EXPECT_NE(ReadFile(err).find("ya est\xC3\xA1 en uso"), std::string::npos) << ReadFile(err);
  // the lock file removed from under the holder
  ASSERT_TRUE(std::filesystem::remove(home_ + "/corvane.lock"));
  EXPECT_EQ(Wait(Spawn(kCorvane, {"--home", home_, "--instance", "0"}, {}, err)), 1);
  EXPECT_NE(ReadFile(err).find("ya est\xC3\xA1 en uso"), std::string::npos) << ReadFile(err);
  EXPECT_EQ(ReadFile(home_ + "/corvane.jnl"), jnl);
  EXPECT_EQ(Stored(), stored);
  const TChange last{'m', "1", "k"};
  ASSERT_TRUE(Make(c, last));
  ApplyTo(expected_, last);
  EXPECT_EQ(Cached(), expected_);
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(Stored(), expected_);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Log().find("no aplicado"), std::string::npos) << Log();
}

// The journal's sync fails under an apply: the client's answer says what
// the cache and the database hold; the changes after it are journalled
// again.
TEST_F(CorvaneJournal, AFailedFlushIsAnsweredAsWhatIsKept) {
  Init("3600");
  SeedOrders();
  ServeEnv = {"CORVANE_FAIL_SYNC=2"};  // the open's sync holds, the first apply's fails
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
  c.cd->Open();
  const TChange first{'i', "f1", "j"};
  const bool kept = Make(c, first);
  TRows withFirst = expected_;
  ApplyTo(withFirst, first);
  EXPECT_EQ(Cached(), kept ? withFirst : expected_);
  EXPECT_EQ(Stored(), kept ? withFirst : expected_);
  EXPECT_TRUE(kept);
  expected_ = Cached();
  const TChange next{'m', "1", "k"};
  ASSERT_TRUE(Make(c, next));
  ApplyTo(expected_, next);
  ::kill(pid_, SIGKILL);
  Killed();
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Cached(), expected_);
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Terminate(), 0);
}

// Inserts of orders "<Tag><client>_<n>" by Clients connections at once,
// Each apiece; answers each order's acknowledgement. A change not
// acknowledged is cancelled in its client.
std::map<std::string, bool> InsertAtOnce(std::uint16_t port, const std::string& Tag, int Clients, int Each) {
  std::vector<std::map<std::string, bool>> answers(static_cast<std::size_t>(Clients));
  std::vector<std::thread> threads;
  for (int k = 0; k < Clients; ++k)
    threads.emplace_back([&, k] {
      ClientSide c(port, "prOrdenes", xar::taNunca, "dmCarga" + std::to_string(k));
      c.cd->Open();
      for (int i = 0; i < Each; ++i) {
        const std::string nro = Tag + std::to_string(k) + "_" + std::to_string(i);
        const bool acked = Make(c, TChange{'i', nro, "j"});
        if (!acked && c.cd->ChangeCount() > 0) c.cd->CancelUpdates();
        answers[static_cast<std::size_t>(k)][nro] = acked;
      }
    });
  for (std::thread& t : threads) t.join();
  std::map<std::string, bool> out;
  for (auto& a : answers) out.merge(a);
  return out;
}

// Each answer against what a restart holds: an acknowledged order is in the
// database and the cache, one answered as not saved in neither.
void ExpectAnswersHold(const std::map<std::string, bool>& Answers, const TRows& Stored, const TRows& Cached) {
  for (const auto& [nro, acked] : Answers) {
    EXPECT_EQ(Stored.count(nro), acked ? 1u : 0u) << nro << (acked ? " acknowledged" : " answered not saved");
    EXPECT_EQ(Cached.count(nro), acked ? 1u : 0u) << nro << (acked ? " acknowledged" : " answered not saved");
  }
}

// One sync of the journal and then one of the database fail under four
// connections: the save that met the database's failure, and every save
// of that cache after it, keep their changes in delta files. Every answer
// says what the restart holds.
TEST_F(CorvaneJournal, AfterAFailedJournalAndDatabaseSyncEveryAnswerHolds) {
  Init("3600");
  SeedOrders();
  const std::string failDb = dir_.File("fail-db-sync");
  ServeEnv = {"CORVANE_FAIL_SYNC=3", "CORVANE_FAIL_DB_SYNC=" + failDb};
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide guard(port_, "prOrdenes", xar::taNunca, "dmGuarda");  // no exit at the last disconnection
  guard.cd->Open();
  WriteFile(failDb, "");
  const std::map<std::string, bool> answers = InsertAtOnce(port_, "f", 4, 30);
  EXPECT_FALSE(std::filesystem::exists(failDb)) << "the database's sync never failed";
  int deltaFiles = 0;
  for (const auto& f : std::filesystem::directory_iterator(home_ + "/deltas"))
    if (f.path().extension() == ".del") ++deltaFiles;
  EXPECT_GE(deltaFiles, 1) << Log();
  ::kill(pid_, SIGKILL);
  Killed();
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ExpectAnswersHold(answers, Stored(), Cached());
  for (const auto& [nro, acked] : answers) EXPECT_TRUE(acked) << nro << " was kept";
  EXPECT_TRUE(NothingKeptAsFailed());
  EXPECT_EQ(Terminate(), 0);
}

// After a failed journal sync, the database refuses a save on its own (a
// trigger): that change is answered as not saved and is not there after a
// restart; the cache's later changes, kept in delta files while it is in
// recovery, are answered as saved and are there.
TEST_F(CorvaneJournal, ARefusalInRecoveryIsAnsweredAsWhatIsKept) {
  Init("3600");
  SeedOrders();
  Db().Execute(
      "create trigger vorten_owner.rechazo before insert on ordenes when new.ordenestado = 'rechazo' "
      "begin select raise(abort, 'rechazado'); end");
  db_.Close();
  ServeEnv = {"CORVANE_FAIL_SYNC=2"};  // the open's sync holds, the first apply's fails
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ClientSide guard(port_, "prOrdenes", xar::taNunca, "dmGuarda");
  guard.cd->Open();
  std::map<std::string, bool> answers;
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    answers["r0"] = Make(c, TChange{'i', "r0", "rechazo"});
    if (c.cd->ChangeCount() > 0) c.cd->CancelUpdates();
  }
  EXPECT_FALSE(answers["r0"]);
  answers.merge(InsertAtOnce(port_, "r", 2, 10));
  ::kill(pid_, SIGKILL);
  Killed();
  ServeEnv.clear();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  ExpectAnswersHold(answers, Stored(), Cached());
  for (const auto& [nro, acked] : answers) EXPECT_EQ(acked, nro != "r0") << nro;
  EXPECT_EQ(Terminate(), 0);
}

// A client's own dataset of orders, its fields with a client dataset's
// default attributes.
void MakeOrders(ds::TClientDataSet& d) {
  d.FieldDefs.Add("OrdenTipo", ds::ftString, 1);
  d.FieldDefs.Add("OrdenNro", ds::ftString, 20);
  d.FieldDefs.Add("fechaorden", ds::ftDateTime, 0);
  d.FieldDefs.Add("ordenestado", ds::ftString, 20);
  d.CreateDataSet();
}

// A client's own modify, its fields with a client dataset's default
// attributes (no key among them), acknowledged then replayed after kill -9:
// the replay finds the order by the cache's key, as the live save does.
TEST_F(CorvaneJournal, AModifyWithoutKeyAttributesIsReplayed) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    ds::TClientDataSet d;
    MakeOrders(d);
    d.AppendRecord({Variant("A"), Variant("3"), Variant(), Variant("e")});
    d.MergeChangeLog();
    d.Edit();
    d.FieldByName("ordenestado")->SetAsString("sin clave");
    d.Post();
    int errors = -1;
    Variant owner;
    c.client.AS_ApplyUpdates("prOrdenes", ds::PacketToVariant(d.Delta()), -1, errors, owner);
    ASSERT_EQ(errors, 0);
  }
  expected_["3"] = "sin clave";
  ASSERT_EQ(Cached(), expected_);
  ::kill(pid_, SIGKILL);
  Killed();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Stored(), expected_);
  EXPECT_TRUE(NothingKeptAsFailed()) << Log();
  EXPECT_EQ(Terminate(), 0);
}

// The journal keeps an apply's delta as the client sent it, byte for byte
// and in the packet's format, when the cache kept every record of it with
// the values sent; after kill -9 the next start replays those bytes.
TEST_F(CorvaneJournal, TheJournalKeepsTheDeltaAsReceived) {
  Init("3600");
  SeedOrders();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  std::vector<std::string> sent;
  {
    ClientSide c(port_, "prOrdenes", xar::taNunca, "dmA");
    c.cd->Open();
    ds::TClientDataSet d;
    MakeOrders(d);
    d.AppendRecord({Variant("A"), Variant("3"), Variant(), Variant("e")});
    d.AppendRecord({Variant("A"), Variant("4"), Variant(), Variant("e")});
    d.MergeChangeLog();
    auto edit = [&d](const char* Nro, const char* Estado) {
      ASSERT_TRUE(d.Locate("OrdenNro", Variant(Nro), 0));
      d.Edit();
      d.FieldByName("ordenestado")->SetAsString(Estado);
      d.Post();
    };
    const struct {
      std::function<void()> Change;
      ds::TPacketFormat Format;
    } applies[] = {
        {[&] {  // an insert and a modify in one delta
           d.AppendRecord({Variant("A"), Variant("n1"), Variant(), Variant("nuevo")});
           edit("3", "cambiado");
         },
         ds::TPacketFormat::Binary},
        {[&] { edit("n1", "en xml"); }, ds::TPacketFormat::Xml},
        {[&] {
           ASSERT_TRUE(d.Locate("OrdenNro", Variant("4"), 0));
           d.Delete();
         },
         ds::TPacketFormat::Binary},
    };
    for (const auto& a : applies) {
      a.Change();
      sent.push_back(d.Delta(a.Format));
      int errors = -1;
      Variant owner;
      c.client.AS_ApplyUpdates("prOrdenes", ds::PacketToVariant(sent.back()), -1, errors, owner);
      ASSERT_EQ(errors, 0);
      d.MergeChangeLog();
    }
  }
  expected_["3"] = "cambiado";
  expected_["n1"] = "en xml";
  expected_.erase("4");
  ASSERT_EQ(Cached(), expected_);
  // acknowledged: on disk while the service runs on
  const std::vector<TJournalEntry> kept = TApplyJournal::Read(home_ + "/corvane.jnl");
  ASSERT_EQ(kept.size(), sent.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(kept[i].Delta == sent[i]) << "apply " << i + 1;
  ::kill(pid_, SIGKILL);
  Killed();
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  EXPECT_EQ(Stored(), expected_);
  EXPECT_TRUE(NothingKeptAsFailed()) << Log();
  EXPECT_EQ(Terminate(), 0);
}

// How many times Part occurs in Text.
int Occurrences(const std::string& Text, const std::string& Part) {
  int n = 0;
  for (auto at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + Part.size())) ++n;
  return n;
}

// One failed sync of the journal under four connections: the next flush
// rewrites the journal and the applies after it are journaled again, not
// saved before their reply, although entries stay live all along. The
// failure is logged once, and its end once with a count.
TEST_F(CorvaneJournal, AfterAFailedSyncTheJournalRecoversUnderLoad) {
  Init("3600");
  SeedOrders();
  ServeEnv = {"CORVANE_FAIL_SYNC=3"};
  ASSERT_TRUE(Serve()) << ReadFile(dir_.File("stderr.txt"));
  const std::map<std::string, bool> answers = InsertAtOnce(port_, "g", 4, 40);
  for (const auto& [nro, acked] : answers) EXPECT_TRUE(acked) << nro;
  // Saved before their reply: the few whose flush failed, and what their save took.
  EXPECT_GE(TApplyJournal::Read(home_ + "/corvane.jnl").size(), 100u);
  EXPECT_EQ(Occurrences(ReadFile(home_ + "/corvane.log"), "no se pudo grabar en disco"), 1) << Log();
  EXPECT_EQ(Occurrences(ReadFile(home_ + "/corvane.log"), "se vuelve a grabar en disco"), 1) << Log();
  EXPECT_EQ(Terminate(), 0);
  EXPECT_EQ(Stored().size(), 8u + 160u);
}

TEST_F(CorvaneJournal, AJournalThatCannotBeSyncedAtTheStartEndsIt) {
  Init("3600");
  ServeEnv = {"CORVANE_FAIL_SYNC=1"};
  EXPECT_FALSE(Serve());
  EXPECT_EQ(Exited(), 1);
  EXPECT_NE(Log().find(home_ + "/corvane.jnl"), std::string::npos) << Log();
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
