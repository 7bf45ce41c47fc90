#include "corvane/service/ApplyJournal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

std::string Bytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bytes up to the last one not zero: the records, without the zeros
// the journal writes ahead of them.
std::string Used(const std::string& bytes) { return bytes.substr(0, bytes.find_last_not_of('\0') + 1); }

void Write(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// An append once it is on disk: before, its record may wait in the journal.
std::uint64_t Durable(TApplyJournal& j, const std::string& provider, const std::string& delta) {
  const std::uint64_t sequence = j.Append(provider, delta);
  j.WaitDurable(sequence);
  return sequence;
}

std::vector<std::string> Deltas(const std::vector<TJournalEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Provider + ":" + e.Delta);
  return out;
}

TEST(ApplyJournal, ARecordIsItsLengthChecksumKindSequenceAndName) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  EXPECT_EQ(Durable(j, "pr", "ab"), 1u);
  const std::string b = Used(Bytes(file));
  // 8 bytes of head, then a body of 1 + 8 + 2 + 2 + 2 bytes
  ASSERT_EQ(b.size(), 23u);
  EXPECT_EQ(b.substr(0, 4), std::string("\x0F\0\0\0", 4));
  EXPECT_EQ(b.substr(4, 4), std::string("\x42\xDE\xFF\x5D", 4));  // CRC-32 of the body, little-endian
  EXPECT_EQ(b.substr(8), std::string("\x01\x01\0\0\0\0\0\0\0\x02\0prab", 15));
}

// An append only queues its record: the flush that makes it durable writes
// every record queued by then, the deltas' bytes as given, and syncs once.
TEST(ApplyJournal, AppendsAreWrittenByTheFlushThatMakesThemDurable) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  const std::string binary("\0\x01\xFF\r\n\0delta", 11);
  EXPECT_EQ(j.Append("prA", "uno"), 1u);
  EXPECT_EQ(j.Append("prB", binary), 2u);
  EXPECT_EQ(j.Append("prA", "tres"), 3u);
  EXPECT_EQ(Used(Bytes(file)), "");
  EXPECT_EQ(j.FlushCount(), 0u);
  j.WaitDurable(3);
  EXPECT_EQ(j.FlushCount(), 1u);
  // 8 + 11 + 3 + the delta's bytes each
  EXPECT_EQ(Used(Bytes(file)).size(), (8u + 11 + 3 + 3) + (8u + 11 + 3 + 11) + (8u + 11 + 3 + 4));
  EXPECT_EQ(Deltas(TApplyJournal::Read(file)), (std::vector<std::string>{"prA:uno", "prB:" + binary, "prA:tres"}));
  // the same through the flush thread
  std::mutex m;
  std::condition_variable cv;
  int answered = 0;
  j.Append("prB", "cuatro");
  j.Append("prB", "cinco");
  j.WhenDurable(5, [&](bool durable) {
    std::lock_guard<std::mutex> g(m);
    answered = durable ? 1 : -1;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return answered != 0; }));
  }
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(j.FlushCount(), 2u);
  EXPECT_EQ(TApplyJournal::Read(file).size(), 5u);
}

// A name longer than its two length bytes hold is refused before a byte is
// written; the records before it stay readable.
TEST(ApplyJournal, ARecordBeyondItsBoundsIsRefusedUnwritten) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  EXPECT_EQ(Durable(j, "pr", "ab"), 1u);
  const std::string before = Bytes(file);
  try {
    Durable(j, std::string(0x10000, 'p'), "cd");
    ADD_FAILURE() << "a name of 65,536 bytes was written";
  } catch (const std::exception& ex) {
    EXPECT_EQ(std::string(ex.what()), "journal record too large: " + std::string(64, 'p'));
  }
  EXPECT_EQ(Bytes(file), before);
  EXPECT_EQ(Durable(j, "pr", "ef"), 2u);
  j.WaitDurable(j.LastSequence());
  EXPECT_EQ(Deltas(TApplyJournal::Read(file)), (std::vector<std::string>{"pr:ab", "pr:ef"}));
}

TEST(ApplyJournal, RecordsAreWrittenInZerosWrittenAheadOfThem) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  const std::string opened = Bytes(file);
  ASSERT_GT(opened.size(), 0u);
  EXPECT_EQ(Used(opened), "");
  // the size changes only when the records (1021 bytes) outgrow the zeros
  const std::string delta(1000, 'd');
  const std::size_t fit = opened.size() / 1021;
  for (std::size_t i = 0; i < fit; ++i) {
    Durable(j, "pr", delta);
    ASSERT_EQ(std::filesystem::file_size(file), opened.size()) << "record " << i;
  }
  EXPECT_EQ(Used(Bytes(file)).size(), fit * 1021);
  Durable(j, "pr", delta);
  const std::string grown = Bytes(file);
  EXPECT_GT(grown.size(), Used(grown).size());
  EXPECT_EQ(TApplyJournal::Read(file).size(), fit + 1);
  // emptied for more appends: zeros again, the old records gone
  j.Retire("pr", j.LastSequence());
  EXPECT_EQ(Used(Bytes(file)), "");
  EXPECT_GT(Bytes(file).size(), 0u);
}

TEST(ApplyJournal, ReadGivesTheEntriesNotRetiredInOrder) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  EXPECT_TRUE(TApplyJournal::Read(file).empty());  // no file
  TApplyJournal j;
  j.Open(file);
  Durable(j, "prA", "1");
  Durable(j, "prB", "2");
  Durable(j, "prA", "3");
  Durable(j, "prB", "4");
  j.Retire("prA", 3);
  j.WaitDurable(j.LastSequence());
  EXPECT_EQ(j.LiveCount(), 2u);
  EXPECT_EQ(Deltas(TApplyJournal::Read(file)), (std::vector<std::string>{"prB:2", "prB:4"}));
  // every entry retired: the file is emptied
  j.Retire("prB", 4);
  EXPECT_EQ(Used(Bytes(file)), "");
  Durable(j, "prA", "5");
  EXPECT_EQ(Deltas(TApplyJournal::Read(file)), std::vector<std::string>{"prA:5"});
  j.Close();
  EXPECT_EQ(Bytes(file), "");
}

// A retire looks only at the live entries of its provider, up to its
// sequence: never at other providers' entries nor at its own past UpTo.
TEST(ApplyJournal, ARetireVisitsOnlyTheLiveEntriesOfItsProvider) {
  os::test::TTempFolder dir;
  TApplyJournal j;
  j.Open(dir.File("j"));
  // 1000 entries: every tenth (sequences 10, 20 ... 1000) of prFew, the rest of prMany
  for (int i = 1; i <= 1000; ++i) j.Append(i % 10 == 0 ? "prFew" : "prMany", "d");
  struct {
    const char* Provider;
    std::uint64_t UpTo;
    std::uint64_t Visits;  // entries retired, counted by hand
    std::size_t LiveAfter;
  } cases[] = {
      {"prNone", 1000, 0, 1000},   // a provider with nothing live
      {"prFew", 500, 50, 950},     // 10 ... 500
      {"prFew", 500, 0, 950},      // again: nothing left up to 500
      {"prFew", 1000, 50, 900},    // 510 ... 1000
      {"prMany", 19, 18, 882},     // 1-9, 11-19
      {"prFew", 1000, 0, 882},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = j.RetireVisits();
    j.Retire(c.Provider, c.UpTo);
    EXPECT_EQ(j.RetireVisits() - before, c.Visits) << c.Provider << " up to " << c.UpTo;
    EXPECT_EQ(j.LiveCount(), c.LiveAfter) << c.Provider << " up to " << c.UpTo;
  }
  EXPECT_EQ(j.LiveCount("prFew"), 0u);
  EXPECT_EQ(j.LiveCount("prMany"), 882u);
  EXPECT_TRUE(j.Retired(10));
  EXPECT_TRUE(j.Retired(19));
  EXPECT_FALSE(j.Retired(21));
}

// The index holds no delta; each is read from the file when asked for.
TEST(ApplyJournal, TheIndexLeavesTheDeltasInTheFile) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  Durable(j, "prA", "uno");
  Durable(j, "prB", std::string(3000, 'x'));
  Durable(j, "prA", "tres");
  j.Retire("prA", 1);
  j.WaitDurable(j.LastSequence());
  std::vector<TJournalDamage> damaged;
  std::vector<TJournalEntry> index = TApplyJournal::Index(file, damaged);
  EXPECT_TRUE(damaged.empty());
  ASSERT_EQ(index.size(), 2u);
  for (const TJournalEntry& e : index) EXPECT_EQ(e.Delta, "") << e.Sequence;
  TJournalDeltas deltas(file);
  for (TJournalEntry& e : index) e.Delta = deltas.Read(e);
  EXPECT_EQ(Deltas(index), (std::vector<std::string>{"prB:" + std::string(3000, 'x'), "prA:tres"}));
}

TEST(ApplyJournal, AFileCutOrDamagedInItsLastEntryGivesTheEntriesBeforeIt) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  std::size_t lastStart = 0;
  {
    TApplyJournal j;
    j.Open(file);
    Durable(j, "prOrdenesSrc", "uno");
    Durable(j, "prOrdenesSrc", "dos");
    lastStart = Used(Bytes(file)).size();
    Durable(j, "prNumerosSrc", "tres");
    j.WaitDurable(3);
  }
  const std::string whole = Used(Bytes(file));
  const std::vector<std::string> before = {"prOrdenesSrc:uno", "prOrdenesSrc:dos"};
  // a file cut where it ends, or a record cut where the zeros ahead begin
  for (const std::string& tail : {std::string(), std::string(4096, '\0')}) {
    for (std::size_t cut = lastStart; cut < whole.size(); ++cut) {
      Write(file, whole.substr(0, cut) + tail);
      EXPECT_EQ(Deltas(TApplyJournal::Read(file)), before) << "cut at " << cut << " tail " << tail.size();
    }
    for (std::size_t at = lastStart; at < whole.size(); ++at) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
      Write(file, damaged + tail);
      EXPECT_EQ(Deltas(TApplyJournal::Read(file)), before) << "byte " << at << " tail " << tail.size();
    }
    Write(file, whole + tail);
    EXPECT_EQ(TApplyJournal::Read(file).size(), 3u);
  }
}

// Twenty entries and where each begins (the last offset is the end).
struct TTwenty {
  std::string Bytes;
  std::vector<std::size_t> Starts;
  std::vector<std::string> All;
};

TTwenty WriteTwenty(const std::string& file) {
  TTwenty t;
  TApplyJournal j;
  j.Open(file);
  for (int i = 1; i <= 20; ++i) {
    t.Starts.push_back(Used(Bytes(file)).size());
    const std::string delta = "cambio " + std::to_string(i);
    Durable(j, "prOrdenesSrc", delta);
    t.All.push_back("prOrdenesSrc:" + delta);
  }
  j.WaitDurable(j.LastSequence());
  t.Bytes = Bytes(file);
  t.Starts.push_back(Used(t.Bytes).size());
  return t;
}

TEST(ApplyJournal, AFlippedByteInAMiddleEntryLosesThatEntryOnlyAndTellsItsRange) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  const TTwenty t = WriteTwenty(file);
  std::vector<std::string> without10 = t.All;
  without10.erase(without10.begin() + 9);
  const std::size_t from = t.Starts[9], to = t.Starts[10];
  // every byte of entry 10: its length, its checksum and its body
  for (std::size_t at = from; at < to; ++at) {
    std::string damaged = t.Bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    Write(file, damaged);
    std::vector<TJournalDamage> ranges;
    EXPECT_EQ(Deltas(TApplyJournal::Read(file, ranges)), without10) << "byte " << at;
    ASSERT_EQ(ranges.size(), 1u) << "byte " << at;
    EXPECT_EQ(ranges[0].Offset, from);
    EXPECT_EQ(ranges[0].Bytes, to - from);
  }
  // two entries apart: two ranges, the rest kept
  std::string twice = t.Bytes;
  twice[t.Starts[3] + 12] = static_cast<char>(twice[t.Starts[3] + 12] ^ 0x01);
  twice[t.Starts[15] + 2] = static_cast<char>(twice[t.Starts[15] + 2] ^ 0x01);
  Write(file, twice);
  std::vector<TJournalDamage> ranges;
  EXPECT_EQ(TApplyJournal::Read(file, ranges).size(), 18u);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].Offset, t.Starts[3]);
  EXPECT_EQ(ranges[1].Offset, t.Starts[15]);
  EXPECT_EQ(ranges[1].Bytes, t.Starts[16] - t.Starts[15]);
}

// A sound record that repeats an earlier sequence was not written there by
// the journal: it is damage, reported with its range; the rest is kept.
TEST(ApplyJournal, ARepeatedSequenceIsDamage) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  const TTwenty t = WriteTwenty(file);
  const std::string repeated = t.Bytes.substr(t.Starts[4], t.Starts[5] - t.Starts[4]);  // entry 5
  struct {
    const char* Name;
    std::size_t At;  // entry before which the copy lies
    bool Tail;
  } cases[] = {{"in the middle", 10, false}, {"last", 20, true}};
  for (const auto& c : cases) {
    std::string bytes = t.Bytes.substr(0, t.Starts[c.At]) + repeated + t.Bytes.substr(t.Starts[c.At], t.Starts[20] - t.Starts[c.At]);
    bytes.resize(t.Bytes.size(), '\0');
    Write(file, bytes);
    std::vector<TJournalDamage> ranges;
    EXPECT_EQ(Deltas(TApplyJournal::Read(file, ranges)), t.All) << c.Name;
    ASSERT_EQ(ranges.size(), 1u) << c.Name;
    EXPECT_EQ(ranges[0].Offset, t.Starts[c.At]) << c.Name;
    EXPECT_EQ(ranges[0].Bytes, repeated.size()) << c.Name;
    EXPECT_EQ(ranges[0].Tail, c.Tail) << c.Name;
    EXPECT_EQ(ranges[0].WholeEntry, c.Tail) << c.Name;  // a copy is kept either way
  }
}

// What the last entry's damage leaves: the range reported as the tail's,
// marked whole when its length held and only its checksum failed; the
// zeros ahead are never reported.
TEST(ApplyJournal, TheTailsDroppedRangeIsReported) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  const TTwenty t = WriteTwenty(file);
  std::string flipped = t.Bytes;
  flipped[t.Starts[19] + 20] = static_cast<char>(flipped[t.Starts[19] + 20] ^ 0x04);
  // a length past the file's end, as a head torn in the zeros ahead leaves it
  std::string tornHead = t.Bytes;
  tornHead[t.Starts[19] + 3] = '\x7F';
  ASSERT_EQ(t.Bytes.size() % TApplyJournal::kStepBytes, 0u);
  struct {
    const char* Name;
    std::string Bytes;
    std::uint64_t Length;
    bool Whole;
    bool Cut;  // the file ends inside the record: no crash of the writer leaves that
  } cases[] = {
      {"torn", t.Bytes.substr(0, t.Starts[20] - 3), t.Starts[20] - 3 - t.Starts[19], false, true},
      {"torn before the zeros ahead", t.Bytes.substr(0, t.Starts[20] - 3) + std::string(4096, '\0'),
       t.Starts[20] - t.Starts[19], true, false},
      {"flipped", flipped, t.Starts[20] - t.Starts[19], true, false},
      {"a head cut short", t.Bytes.substr(0, t.Starts[19] + 1), 1, false, true},
      {"a head torn in the zeros ahead", tornHead, t.Starts[20] - t.Starts[19], false, false},
  };
  for (const auto& c : cases) {
    Write(file, c.Bytes);
    std::vector<TJournalDamage> ranges;
    EXPECT_EQ(TApplyJournal::Read(file, ranges).size(), 19u) << c.Name;
    ASSERT_EQ(ranges.size(), 1u) << c.Name;
    EXPECT_TRUE(ranges[0].Tail) << c.Name;
    EXPECT_EQ(ranges[0].WholeEntry, c.Whole) << c.Name;
    EXPECT_EQ(ranges[0].Cut, c.Cut) << c.Name;
    EXPECT_EQ(ranges[0].Offset, t.Starts[19]) << c.Name;
    EXPECT_EQ(ranges[0].Bytes, c.Length) << c.Name;
  }
  Write(file, t.Bytes);
  std::vector<TJournalDamage> ranges;
  EXPECT_EQ(TApplyJournal::Read(file, ranges).size(), 20u);
  EXPECT_TRUE(ranges.empty());
}

TEST(ApplyJournal, AJournalThatIsNoRegularFileIsRefusedUnreadNamingIt) {
  os::test::TTempFolder dir;
  const std::string folder = dir.File("folder.jnl"), device = dir.File("device.jnl"), pipe = dir.File("pipe.jnl");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("/dev/full", device.c_str()), 0);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& file : {folder, device, pipe}) {
    try {
      TApplyJournal::Read(file);
      ADD_FAILURE() << file << " was read";
    } catch (const rtl::EOSError& e) {
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("no es un archivo regular"), std::string::npos) << e.what();
    }
  }
  // a link to a regular journal is read
  const std::string real = dir.File("real.jnl"), link = dir.File("link.jnl");
  const TTwenty t = WriteTwenty(real);
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(Deltas(TApplyJournal::Read(link)), t.All);
}

TEST(ApplyJournal, ConcurrentAppliesShareFlushesAndALoneOneFlushesOnce) {
  os::test::TTempFolder dir;
  TApplyJournal j;
  j.Open(dir.File("j"));
  for (int i = 0; i < 20; ++i) j.WaitDurable(j.Append("pr", "x"));
  EXPECT_EQ(j.FlushCount(), 20u);
  const int threads = 8, each = 200;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < each; ++i) j.WaitDurable(j.Append("pr", "y"));
    });
  for (auto& t : pool) t.join();
  EXPECT_LT(j.FlushCount(), 20u + threads * each);  // waiters at one moment shared flushes
  EXPECT_EQ(TApplyJournal::Read(dir.File("j")).size(), 20u + threads * each);
}

TEST(ApplyJournal, WaitersOfOneMomentAreAnsweredAfterOneSharedFlush) {
  os::test::TTempFolder dir;
  // declared before the journal: its flush thread answers into them until it stops
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::uint64_t> answered;
  TApplyJournal j;
  j.Open(dir.File("j"));
  const std::uint64_t before = j.FlushCount();
  for (int i = 0; i < 100; ++i) {
    const std::uint64_t seq = j.Append("pr", "x");
    j.WhenDurable(seq, [&, seq](bool durable) {
      std::lock_guard<std::mutex> g(m);
      if (durable) answered.push_back(seq);
      cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> g(m);
  ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return answered.size() == 100; }))
      << answered.size() << " answered as durable";
  EXPECT_LT(j.FlushCount() - before, 100u);
  EXPECT_EQ(TApplyJournal::Read(dir.File("j")).size(), 100u);
  g.unlock();
  // closed: answered at once, not kept
  j.Close();
  bool durable = true;
  j.WhenDurable(1, [&](bool d) { durable = d; });
  EXPECT_FALSE(durable);
}

TEST(ApplyJournal, ALargeFileWithRetiredEntriesIsRewrittenWithTheLiveOnes) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  Durable(j, "prKeep", "live");
  const std::string big(1 << 20, 'z');
  for (int i = 0; i < 9; ++i) Durable(j, "prBig", big);
  j.Retire("prBig", j.LastSequence());
  EXPECT_LT(Used(Bytes(file)).size(), 100u);
  EXPECT_LT(Bytes(file).size(), TApplyJournal::kCompactBytes);
  Durable(j, "prKeep", "more");
  EXPECT_EQ(Deltas(TApplyJournal::Read(file)), (std::vector<std::string>{"prKeep:live", "prKeep:more"}));
}

// Rewrites follow the retired bytes, not the file's size: live entries
// past kCompactBytes are never rewritten for a retire of a few bytes.
// Records counted by hand: a delta of n bytes of "prBig" or "prKeep" takes
// 8 + 11 + 5 (or 6) + n bytes, a retire 8 + 11 + the name.
TEST(ApplyJournal, ARewriteComesWithEachKCompactBytesRetired) {
  const std::string mib(1 << 20, 'z');
  struct {
    const char* Name;
    int LiveMiB;      // prKeep entries of 1 MiB left live
    int Rounds;       // prBig: append Size bytes, retire it
    std::size_t Size;
    std::uint64_t Rewrites;
  } cases[] = {
      {"9 MiB live, small retires", 9, 40, 1024, 0},
      {"nothing live to speak of, 10 MiB retired", 0, 10, 1 << 20, 1},  // past 8 MiB at round 8
      {"9 MiB live, 16 MiB retired", 9, 16, 1 << 20, 2},                 // rounds 8 and 16
  };
  for (const auto& c : cases) {
    os::test::TTempFolder dir;
    const std::string file = dir.File("j");
    TApplyJournal j;
    j.Open(file);
    Durable(j, "prKeep", "first");
    for (int i = 0; i < c.LiveMiB; ++i) Durable(j, "prKeep", mib);
    for (int i = 0; i < c.Rounds; ++i) {
      Durable(j, "prBig", std::string(c.Size, 'b'));
      j.Retire("prBig", j.LastSequence());
    }
    EXPECT_EQ(j.RewriteCount(), c.Rewrites) << c.Name;
    Durable(j, "prKeep", "last");
    const std::vector<TJournalEntry> live = TApplyJournal::Read(file);
    ASSERT_EQ(live.size(), static_cast<std::size_t>(c.LiveMiB + 2)) << c.Name;
    EXPECT_EQ(live.front().Delta, "first") << c.Name;
    EXPECT_EQ(live.back().Delta, "last") << c.Name;
  }
}

// A rewrite lets appends and retires go on while it writes: a thread
// appending and retiring all along leaves the file with exactly the live
// entries.
TEST(ApplyJournal, AppendsAndRetiresGoOnDuringARewrite) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("j");
  TApplyJournal j;
  j.Open(file);
  const std::string mib(1 << 20, 'z');
  for (int i = 0; i < 9; ++i) j.Append("prKeep", mib);
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t s = j.Append("prSmall", "s" + std::to_string(i));
      j.WaitDurable(s);
      if (i % 2 == 0) j.Retire("prSmall", s);
    }
  });
  // Each 8 MiB retired outside a rewrite brings one; what is appended and
  // retired while a rewrite runs never reaches the new file and counts for
  // none, so a slow rewrite takes more of these rounds to be followed by
  // another.
  for (int i = 0; i < 20 || (j.RewriteCount() < 2 && i < 96); ++i) {
    j.Append("prBig", mib);
    j.Retire("prBig", j.LastSequence());
  }
  other.join();
  EXPECT_GE(j.RewriteCount(), 2u);
  const std::vector<TJournalEntry> live = TApplyJournal::Read(file);
  ASSERT_EQ(live.size(), 10u) << "9 of prKeep and the last of prSmall";
  EXPECT_EQ(live.back().Provider + ":" + live.back().Delta, "prSmall:s199");
}

}  // namespace
}  // namespace corvane
