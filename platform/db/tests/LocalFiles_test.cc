#include "platform/db/LocalFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/db/DbaseTable.h"
#include "platform/db/ParadoxTable.h"
#include "platform/rtl/Cleanup.h"

#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::Quote;
using testing::RunCommand;
using testing::TempFolder;
#ifdef PXDUMP
using testing::PxDump;
using testing::PxDumpCommand;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// A read one byte past a mapped file's end is reported, not answered with
// the zeros that fill its last page.
TEST(MappedFile, AReadPastTheEndIsReportedUnderAddressSanitizer) {
  if (!kAsan) GTEST_SKIP() << "needs AddressSanitizer";
  TempFolder dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{1}, size_t{100}, page - 1, page + 7}) {
    const std::string path = dir.File("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    {
      TMappedFile file(path);
      const std::string_view bytes = file.Bytes();
      ASSERT_EQ(bytes.size(), size);
      EXPECT_EQ(bytes.back(), 'x');
      EXPECT_DEATH(
          {
            volatile char c = bytes.data()[size];
            (void)c;
          },
          "ERROR: AddressSanitizer")
          << size;
    }
    // unmapped with its tail made whole again: a new mapping there reads
    TMappedFile again(path);
    EXPECT_EQ(again.Bytes().back(), 'x');
  }
}

TEST(MappedFile, EmptyAndWholePageFilesMap) {
  TempFolder dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{0}, page, 2 * page}) {
    const std::string path = dir.File("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << std::string(size, 'y');
    TMappedFile file(path);
    EXPECT_EQ(file.Bytes(), std::string(size, 'y'));
  }
}


// ---- a table's write as one commit -----------------------------------------

int killAtStep = -1;
void KillAtStep(int step) {
  if (step == killAtStep) ::raise(SIGKILL);
}

// A keyed table with blobs: .DB, .PX and .MB, the memo past the record.
TLocalTable Agentes(int firstCode, int rows) {
  TLocalTable t;
  t.Layout.TableType = lttParadox;
  t.Layout.Fields = {{"Codigo", fldPdxLong, 0, 0}, {"Nombre", fldPdxAlpha, 20, 0}, {"Nota", fldPdxMemo, 10, 0}};
  t.Layout.Indexes = {{"", lixPrimary, {1}, ""}};
  for (int i = 0; i < rows; ++i)
    t.Rows.push_back({TLocalValue::Int(firstCode + i), TLocalValue::Str("agente " + std::to_string(firstCode + i)),
                      TLocalValue::Str(std::string(200 + i, static_cast<char>('a' + i % 26)))});
  return t;
}

std::vector<std::string> Leftovers(const TempFolder& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    const std::string f = e.path().filename().string();
    if (f.back() == '~') out.push_back(f);
  }
  return out;
}

// Runs the write of `next` over the table in a child that is killed right
// after step `step` of the commit; answers whether the kill came.
bool WriteKilledAfter(const std::string& path, const TLocalTable& next, int step) {
  const pid_t child = ::fork();
  if (child == 0) {
    killAtStep = step;
    TFileSetReplace::StepHook = KillAtStep;
    try {
      WriteParadoxTable(path, next);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
  return false;
}

// A kill between any two steps of a write leaves the old table or the new
// one, each whole (records, index and blobs agree), and no temporary file:
// the old one until the intent is on disk, the new one from then on.
TEST(FileSetReplace, AKillBetweenAnyTwoStepsLeavesTheOldOrTheNewTable) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  const int filesOfTheWrite = 3;  // .MB, .PX, .DB
  int step = 0;
  for (;; ++step) {
    TempFolder dir;
    const std::string path = dir.File("Agentes.DB");
    WriteParadoxTable(path, before);
    if (!WriteKilledAfter(path, after, step)) break;
    const TLocalTable read = ReadParadoxTable(path);
    const bool newSet = step >= filesOfTheWrite;
    EXPECT_EQ(read.Rows, newSet ? after.Rows : before.Rows) << "killed after step " << step;
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << "killed after step " << step;
#ifdef PXDUMP
    EXPECT_EQ(PxDump(path, dir.File("Agentes.MB")).size(), read.Rows.size()) << step;
#endif
  }
  // temporaries, intent, three renames, removals, intent removed
  EXPECT_EQ(step, filesOfTheWrite + 1 + filesOfTheWrite + 1 + 1);
}

// An intent that a crash cut short (or that was damaged) is not carried
// out: the temporaries go and the old table stays.
TEST(FileSetReplace, AnIntentNotWholeIsUndone) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  for (size_t cut : {size_t{1}, size_t{5}, size_t{20}}) {
    TempFolder dir;
    const std::string path = dir.File("Agentes.DB");
    WriteParadoxTable(path, before);
    ASSERT_TRUE(WriteKilledAfter(path, after, 3));  // killed with the intent on disk, nothing renamed
    const std::string intent = path + ".commit~";
    std::string text = ReadLocalFile(intent);
    ASSERT_GT(text.size(), cut);
    text.resize(text.size() - cut);
    std::ofstream(intent, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(ReadParadoxTable(path).Rows, before.Rows) << cut;
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << cut;
  }
}

// An intent an older build left (names only, no sizes or checksums) still
// decides its write: the next open completes it.
TEST(FileSetReplace, AnIntentOfTheFirstFormIsCompleted) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  TempFolder dir;
  const std::string path = dir.File("Agentes.DB");
  WriteParadoxTable(path, before);
  ASSERT_TRUE(WriteKilledAfter(path, after, 3));  // the intent on disk, nothing renamed
  const std::string intent = path + ".commit~";
  std::istringstream now(ReadLocalFile(intent));
  std::string body = "localtable commit 1\n", line;
  size_t count = 0;
  while (std::getline(now, line)) {
    if (line.rfind("R ", 0) != 0) continue;  // "R <size> <checksum> <name>"
    body += "R " + line.substr(line.rfind(' ') + 1) + "\n";
    ++count;
  }
  ASSERT_EQ(count, 3u);
  std::uint32_t fnv = 2166136261u;
  for (char c : body) fnv = (fnv ^ static_cast<unsigned char>(c)) * 16777619u;
  char end[32];
  std::snprintf(end, sizeof end, "E %zu %08x\n", count, fnv);
  std::ofstream(intent, std::ios::binary | std::ios::trunc) << body + end;
  EXPECT_EQ(ReadParadoxTable(path).Rows, after.Rows);
  EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
}

// A start completes what a crash cut in any table of the folder.
TEST(FileSetReplace, AFolderSweepFinishesEveryTable) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  TempFolder dir;
  WriteParadoxTable(dir.File("Agentes.DB"), before);
  WriteParadoxTable(dir.File("Otros.DB"), before);
  ASSERT_TRUE(WriteKilledAfter(dir.File("Agentes.DB"), after, 5));  // the intent whole, one rename done
  ASSERT_TRUE(WriteKilledAfter(dir.File("Otros.DB"), after, 1));    // two temporaries, no intent
  ASSERT_EQ(Leftovers(dir).size(), 4u);
  FinishInterruptedReplaces(dir.Path().string());
  EXPECT_EQ(Leftovers(dir), std::vector<std::string>{});
  EXPECT_EQ(ReadParadoxTable(dir.File("Agentes.DB")).Rows, after.Rows);
  EXPECT_EQ(ReadParadoxTable(dir.File("Otros.DB")).Rows, before.Rows);
}

// ---- a decided write whose later step fails --------------------------------

// Fails the file calls of a commit numbered from `at` (0, 1, ...), `times`
// of them, attempts included; counts every call.
struct TFaults {
  int at = -1;
  int times = 0;
  int seen = 0;
} faults;
int FailCalls(const char*, const std::string&) {
  const int n = faults.seen++;
  return n >= faults.at && n < faults.at + faults.times ? EIO : 0;
}

// A table kind: how a test makes it and writes and reads it.
struct TKind {
  const char* name;
  std::string (*make)(const TempFolder& dir);  // answers the main file
  void (*write)(const std::string& path, const TLocalTable& t);
  TLocalTable (*read)(const std::string& path);
};

std::string MakeDbase(const TempFolder& dir) {
  TLocalTable t;
  t.Layout.TableType = lttDBase;
  t.Layout.Level = 4;
  t.Layout.Fields = {{"CODIGO", fldDbfChar, 10, 0}, {"NOMBRE", fldDbfChar, 20, 0}};
  t.Layout.Indexes = {{"CODIGO", 0, {1}, ""}};
  for (int i = 0; i < 12; ++i)
    t.Rows.push_back({TLocalValue::Str("K" + std::to_string(i)), TLocalValue::Str("nombre " + std::to_string(i))});
  const std::string path = dir.File("TITULOS.DBF");
  WriteDbaseTable(path, t);
  return path;
}

// A keyed table with its .PX, .MB and a secondary index (.X02, .Y02).
std::string MakeParadox(const TempFolder& dir) {
  const std::string db = dir.File("idx.DB");
#ifdef PXDUMP
  int status = -1;
  RunCommand(PxDumpCommand() + " makeindexed " + Quote(db) + " 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
#endif
  return db;
}

void WriteParadox(const std::string& path, const TLocalTable& t) { WriteParadoxTable(path, t); }
TLocalTable ReadParadox(const std::string& path) { return ReadParadoxTable(path); }

const TKind kKinds[] = {{"dBase with its .MDX", MakeDbase, WriteDbaseTable, ReadDbaseTable},
                        {"keyed Paradox with .PX, .MB and .X02/.Y02", MakeParadox, WriteParadox, ReadParadox}};

// The table with one more row, a copy of the first with a new key.
TLocalTable WithOneMore(TLocalTable t) {
  TLocalRow row = t.Rows.front();
  if (row[0].S.empty()) row[0].I = 1000;
  else row[0].S = "KNUEVO1";
  t.Rows.push_back(row);
  return t;
}

class DecidedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    rtl::SetCleanupLog([this](const std::string& line) { log.push_back(line); });
    TFileSetReplace::FaultHook = FailCalls;
  }
  void TearDown() override {
    TFileSetReplace::FaultHook = nullptr;
    faults = {};
    rtl::SetCleanupLog(nullptr);
  }
  std::vector<std::string> log;
};

// A step after the intent that fails once is done again; one that keeps
// failing is logged and left to the next open: either way the write is
// answered done, and the table then holds each row once. The flush of the
// folder before the intent is the write's own: its failure fails the write
// and removes the intent.
TEST_F(DecidedWrite, AFailingStepAfterTheIntentIsAnsweredDoneAndCompletedOnce) {
  for (const TKind& kind : kKinds) {
#ifndef PXDUMP
    if (kind.make == MakeParadox) continue;
#endif
    int calls = 0;
    {
      TempFolder dir;
      const std::string path = kind.make(dir);
      faults = {};
      kind.write(path, WithOneMore(kind.read(path)));
      calls = faults.seen;
    }
    ASSERT_GE(calls, 5) << kind.name;  // the flush, renames, flush, the intent's removal, flush
    for (int at = 0; at < calls; ++at)
      for (int times : {1, 1000}) {
        const std::string what = std::string(kind.name) + ", call " + std::to_string(at) + " failing " +
                                 std::to_string(times) + " times";
        TempFolder dir;
        const std::string path = kind.make(dir);
        const TLocalTable before = kind.read(path), after = WithOneMore(before);
        log.clear();
        faults = {at, times, 0};
        bool failed = false;
        try {
          kind.write(path, after);
        } catch (const rtl::EDatabaseError& e) {
          failed = true;
          EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos) << what << e.what();
        }
        faults = {};
        // the flush before the intent fails the write, unless the intent
        // cannot be removed either: then it decides the write
        EXPECT_EQ(failed, at == 0 && times == 1) << what;
        const bool pending = !failed && times > 1;
        EXPECT_EQ(log.size(), pending ? 1u : 0u) << what;
        if (pending && !log.empty()) {
          EXPECT_NE(log[0].find("left pending"), std::string::npos) << what << log[0];
          EXPECT_NE(log[0].find("Input/output error"), std::string::npos) << what << log[0];
        }
        EXPECT_EQ(kind.read(path).Rows, failed ? before.Rows : after.Rows) << what;
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << what;
#ifdef PXDUMP
        if (kind.make == MakeParadox) {
          EXPECT_EQ(PxDump(dir.File("idx.X02")).size(), (failed ? before : after).Rows.size()) << what;
        }
#endif
      }
  }
}

// A write left pending is completed by the next write before its own
// commit: the pending files never land over the newer ones.
TEST_F(DecidedWrite, TheNextWriteCompletesAPendingOneFirst) {
  for (const TKind& kind : kKinds) {
#ifndef PXDUMP
    if (kind.make == MakeParadox) continue;
#endif
    TempFolder dir;
    const std::string path = kind.make(dir);
    const TLocalTable after = WithOneMore(kind.read(path));
    TLocalTable next = after;
    next.Rows.pop_back();
    log.clear();
    faults = {2, 1000, 0};  // the second rename keeps failing
    kind.write(path, after);
    faults = {};
    ASSERT_EQ(log.size(), 1u) << kind.name;
    kind.write(path, next);
    EXPECT_EQ(kind.read(path).Rows, next.Rows) << kind.name;
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << kind.name;
  }
}

// Run as a child of the test below (under strace): writes the table named
// by the environment with one more row and exits; 0 when the write is
// answered done.
[[maybe_unused]] const bool kChildWrite = [] {
  const char* path = std::getenv("LOCALTABLE_CHILD_WRITE");
  if (!path) return false;
  try {
    const TKind& kind = std::filesystem::path(path).extension() == ".DBF" ? kKinds[0] : kKinds[1];
    kind.write(path, WithOneMore(kind.read(path)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    ::_exit(3);
  }
  ::_exit(0);
}();

// The same from outside: strace fails the write's n-th rename, once or
// each time from then on.
TEST(DecidedWriteUnderStrace, AFailingRenameIsAnsweredDoneAndCompletedOnce) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const TKind& kind : kKinds) {
#ifndef PXDUMP
    if (kind.make == MakeParadox) continue;
#endif
    const int renames = kind.make == MakeParadox ? 5 : 2;
    for (int n : {1, renames})  // the first file renamed, the main file
      for (const char* when : {"", "+"}) {
        const std::string what = std::string(kind.name) + ", rename " + std::to_string(n) + when;
        TempFolder dir;
        const std::string path = kind.make(dir);
        const TLocalTable after = WithOneMore(kind.read(path));
        int status = -1;
        const std::string out = RunCommand("LOCALTABLE_CHILD_WRITE=" + Quote(path) +
                                               " ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -o /dev/null "
                                               "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO:when=" +
                                               std::to_string(n) + when + " " + Quote(self) + " 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << what << ": " << out;
        EXPECT_EQ(out.find("left pending") != std::string::npos, *when == '+') << what << ": " << out;
        EXPECT_EQ(kind.read(path).Rows, after.Rows) << what;
        EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << what;
      }
  }
}

// A flush that fails before the write is decided (a temporary's, the
// intent's, the folder's) fails the write and leaves neither temporaries
// nor an intent that a later reader could carry out.
TEST(DecidedWriteUnderStrace, AFailedFlushBeforeTheIntentLeavesNoIntent) {
  if (!std::filesystem::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // the .MDX's and the .DBF's temporaries, the intent, the folder
  for (int n = 1; n <= 4; ++n) {
    TempFolder dir;
    const std::string path = MakeDbase(dir);
    const TLocalTable before = ReadDbaseTable(path);
    int status = -1;
    const std::string out = RunCommand("LOCALTABLE_CHILD_WRITE=" + Quote(path) +
                                           " ASAN_OPTIONS=detect_leaks=0 /usr/bin/strace -f -o /dev/null "
                                           "-e trace=fsync -e inject=fsync:error=EIO:when=" +
                                           std::to_string(n) + " " + Quote(self) + " 2>&1",
                                       &status);
    EXPECT_EQ(status, 3) << "fsync " << n << ": " << out;
    EXPECT_NE(out.find("Input/output error"), std::string::npos) << "fsync " << n << ": " << out;
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << "fsync " << n;
    EXPECT_EQ(ReadDbaseTable(path).Rows, before.Rows) << "fsync " << n;
  }
}

// ---- damaged intents and temporaries ---------------------------------------

// Flips one byte of a file, keeping its times: damage the disk does.
void FlipByte(const std::string& path, size_t at) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  std::string bytes = ReadLocalFile(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Refused with a fault naming `file`, the table's files as they were.
void ExpectRefusedNaming(const std::string& path, const std::string& file, const TempFolder& dir,
                         const std::string& what) {
  const std::vector<std::string> left = Leftovers(dir);
  try {
    ReadParadoxTable(path);
    ADD_FAILURE() << what << ": read";
  } catch (const rtl::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << what << ": " << e.what();
  }
  EXPECT_EQ(Leftovers(dir), left) << what;
}

// A damaged intent whose renames had begun, and a damaged temporary, refuse
// the table with the file named and nothing renamed; an intent damaged
// before its renames began is undone. Never a mix of old and new files.
TEST(FileSetReplace, DamagedIntentsAndTemporariesNeverMakeAMix) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  struct Case {
    const char* name;
    int killedAfter;     // 3: the intent whole; 4: .MB renamed; 5: .PX too
    const char* damage;  // the file flipped
    bool refused;
  };
  const Case cases[] = {
      {"intent damaged, nothing renamed", 3, "Agentes.DB.commit~", false},
      {"intent damaged, .MB renamed", 4, "Agentes.DB.commit~", true},
      {"intent damaged, .MB and .PX renamed", 5, "Agentes.DB.commit~", true},
      {".DB temporary damaged, nothing renamed", 3, "Agentes.DB.tmp~", true},
      {".DB temporary damaged, .MB renamed", 4, "Agentes.DB.tmp~", true},
      {".MB temporary damaged", 3, "Agentes.MB.tmp~", true},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string path = dir.File("Agentes.DB");
    WriteParadoxTable(path, before);
    ASSERT_TRUE(WriteKilledAfter(path, after, c.killedAfter)) << c.name;
    FlipByte(dir.File(c.damage), std::filesystem::file_size(dir.File(c.damage)) / 2);
    if (c.refused) {
      ExpectRefusedNaming(path, c.damage, dir, c.name);
      ExpectRefusedNaming(path, c.damage, dir, std::string(c.name) + ", again");
    } else {
      EXPECT_EQ(ReadParadoxTable(path).Rows, before.Rows) << c.name;
      EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << c.name;
    }
  }
}

// Under a whole intent the files in place are checked too: a temporary lost
// whose file does not hold the intent's bytes, or a file in place that is
// neither the one the write replaces nor its new bytes, refuses the table
// naming the file; nothing is renamed in and every file is kept.
TEST(FileSetReplace, FilesInPlaceThatTheIntentDoesNotAccountForAreRefused) {
  const TLocalTable before = Agentes(1, 40), after = Agentes(500, 70);
  struct Case {
    const char* name;
    int killedAfter;      // 3: the intent whole; 4: .MB renamed
    const char* removed;  // a temporary lost, or nullptr
    const char* changed;  // a file in place given other bytes, or nullptr
    const char* named;
  };
  const Case cases[] = {
      {".DB temporary lost, nothing renamed", 3, "Agentes.DB.tmp~", nullptr, "Agentes.DB"},
      {".PX temporary lost, nothing renamed", 3, "Agentes.PX.tmp~", nullptr, "Agentes.PX"},
      {".DB temporary lost, .MB renamed", 4, "Agentes.DB.tmp~", nullptr, "Agentes.DB"},
      {".MB renamed, then changed", 4, nullptr, "Agentes.MB", "Agentes.MB"},
      {".PX in place changed, nothing renamed", 3, nullptr, "Agentes.PX", "Agentes.PX"},
      {".DB in place removed, nothing renamed", 3, "Agentes.DB", nullptr, "Agentes.DB"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string path = dir.File("Agentes.DB");
    WriteParadoxTable(path, before);
    ASSERT_TRUE(WriteKilledAfter(path, after, c.killedAfter)) << c.name;
    if (c.removed) {
      ASSERT_TRUE(std::filesystem::remove(dir.File(c.removed))) << c.name;
    }
    if (c.changed) FlipByte(dir.File(c.changed), 10);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      files.push_back(e.path().filename().string() + " " + ReadLocalFile(e.path().string()));
    std::sort(files.begin(), files.end());
    ExpectRefusedNaming(path, dir.File(c.named) + ":", dir, c.name);
    ExpectRefusedNaming(path, dir.File(c.named) + ":", dir, std::string(c.name) + ", again");
    std::vector<std::string> now;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      now.push_back(e.path().filename().string() + " " + ReadLocalFile(e.path().string()));
    std::sort(now.begin(), now.end());
    EXPECT_TRUE(now == files) << c.name << ": a file of the folder changed";
  }
}

// The intent read as docs/formats/local-commit.md gives it, by an
// independent reader: every line, each temporary's size and checksum, the
// count and the checksum of the whole.
TEST(FileSetReplace, TheIntentReadsAsItsFormatPageSays) {
  TempFolder dir;
  const std::string path = dir.File("Agentes.DB");
  WriteParadoxTable(path, Agentes(1, 40));
  ASSERT_TRUE(WriteKilledAfter(path, Agentes(500, 70), 3));  // the intent whole, nothing renamed
  const std::string script =
      "import os, struct, sys\n"
      "def checksum(b):\n"
      "    h = 14695981039346656037\n"
      "    b = b + bytes(8 - len(b) % 8)\n"
      "    for (w,) in struct.iter_unpack('<Q', b):\n"
      "        h = ((h ^ w) * 1099511628211) % 2**64\n"
      "    return h\n"
      "intent = sys.argv[1]\n"
      "text = open(intent, 'rb').read()\n"
      "lines = text.split(b'\\n')\n"
      "assert lines[0] == b'localtable commit 3' and lines[-1] == b''\n"
      "body, end = lines[1:-2], lines[-2].split(b' ')\n"
      "assert end[0] == b'E' and int(end[1]) == len(body)\n"
      "assert int(end[2], 16) == checksum(text[:text.rindex(b'\\nE ') + 1])\n"
      "for line in body:\n"
      "    op, size, total, oldsize, oldtotal, name = line.split(b' ', 5)\n"
      "    target = os.path.join(os.path.dirname(intent), name.decode())\n"
      "    tmp = open(target + '.tmp~', 'rb').read()\n"
      "    assert op == b'R' and int(size) == len(tmp) and int(total, 16) == checksum(tmp)\n"
      "    if os.path.exists(target):\n"
      "        old = open(target, 'rb').read()\n"
      "        assert int(oldsize) == len(old) and int(oldtotal, 16) == checksum(old)\n"
      "    else:\n"
      "        assert oldsize == b'-' and oldtotal == b'-'\n"
      "    print(name.decode())\n";
  int status = -1;
  const std::string out = testing::RunScript(dir, "/usr/bin/python3", script, {path + ".commit~"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "Agentes.MB\nAgentes.PX\nAgentes.DB\n");
}

// ---- a table's own set -----------------------------------------------------

// X.DB and X.DBF in one folder, each with a write cut after its intent:
// each recovery finishes its own set and leaves the other's files alone.
TEST(FileSetReplace, TablesOfOneNameRecoverTheirOwnSets) {
  const TLocalTable pdxBefore = Agentes(1, 20), pdxAfter = Agentes(1, 21);
  TLocalTable dbfBefore;
  dbfBefore.Layout.TableType = lttDBase;
  dbfBefore.Layout.Fields = {{"CODIGO", fldDbfChar, 10, 0}};
  dbfBefore.Layout.Indexes = {{"CODIGO", 0, {1}, ""}};
  for (int i = 0; i < 20; ++i) dbfBefore.Rows.push_back({TLocalValue::Str("K" + std::to_string(i))});
  TLocalTable dbfAfter = dbfBefore;
  dbfAfter.Rows.push_back({TLocalValue::Str("K20")});
  for (bool sweep : {false, true}) {
    TempFolder dir;
    const std::string db = dir.File("X.DB"), dbf = dir.File("X.DBF");
    WriteParadoxTable(db, pdxBefore);
    WriteDbaseTable(dbf, dbfBefore);
    ASSERT_TRUE(WriteKilledAfter(db, pdxAfter, 3));  // intent whole, nothing renamed
    const pid_t child = ::fork();
    if (child == 0) {
      killAtStep = 2;  // .MDX and .DBF temporaries, the intent
      TFileSetReplace::StepHook = KillAtStep;
      WriteDbaseTable(dbf, dbfAfter);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (sweep) FinishInterruptedReplaces(dir.Path().string());
    EXPECT_EQ(ReadParadoxTable(db).Rows, pdxAfter.Rows) << sweep;
    EXPECT_EQ(ReadDbaseTable(dbf).Rows, dbfAfter.Rows) << sweep;
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{}) << sweep;
  }
}

}  // namespace
}  // namespace db
