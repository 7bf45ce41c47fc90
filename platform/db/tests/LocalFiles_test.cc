#include "platform/db/LocalFiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/db/ParadoxTable.h"

#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::TempFolder;
#ifdef PXDUMP
using testing::PxDump;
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

}  // namespace
}  // namespace db
