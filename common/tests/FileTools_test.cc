#include "common/FileTools.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "platform/rtl/AppHooks.h"
#include "XarBuildNumber.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder per test, removed at the end.
class FileToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "filetools.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl + "/";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates the files (and their folders) under the root; a name ending in
  // "/" creates a folder.
  void Make(std::initializer_list<std::string> names) {
    for (const auto& n : names) {
      fs::path p = root_ + n;
      if (n.back() == '/') {
        fs::create_directories(p);
      } else {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << n;
      }
    }
  }

  // Every file and folder under the root, relative, folders ending in "/".
  std::set<std::string> Tree() const {
    std::set<std::string> result;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      std::string rel = it->path().string().substr(root_.size());
      result.insert(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
    }
    return result;
  }

  std::string root_;  // ends in "/"
};

struct TMaskRow {
  std::string name;
  std::string mask;
  bool matches;
};

const TMaskRow kMaskRows[] = {
    {"a.txt", "*.txt", true},
    {"A.TXT", "*.txt", true},
    {"a.txt", "*.TXT", true},
    {"a.txt", "*.*", true},
    {"readme", "*.*", true},
    {".profile", "*.*", true},
    {"readme", "*", true},
    {"abc", "abc.*", true},
    {"abc.d", "abc.*", true},
    {"abd", "abc.*", false},
    {"a.txt", "?.txt", true},
    {"ab.txt", "?.txt", false},
    {"x.tx", "*.txt", false},
    {"x.txt.bak", "*.txt", false},
    {"data.tar.gz", "*.gz", true},
    {"abcbc", "a*bc", true},
    {"abcb", "a*bc", false},
    {"\xD1"
     "and\xFA.log",
     "\xF1*.LOG", true},  // Ñandú.log, ñ*.LOG
    {"file.net", "*.lck", false},
};

TEST(MatchesMask, WindowsRules) {
  for (const auto& r : kMaskRows)
    EXPECT_EQ(MatchesMask(r.name, r.mask), r.matches) << r.name << " ~ " << r.mask;
}

TEST_F(FileToolsTest, ExpandDirectory) {
  const std::string cwd = fs::current_path().string();
  struct TRow {
    std::string folder;
    std::string expanded;
  };
  const TRow rows[] = {
      {root_ + "sub", root_ + "sub/"},
      {root_ + "sub/", root_ + "sub/"},
      {root_ + "sub//", root_ + "sub/"},
      {root_ + "a/../b/./c", root_ + "b/c/"},
      {"\\tmp\\x", "/tmp/x/"},
      {".", cwd + "/"},
      {"rel", cwd + "/rel/"},
  };
  for (const auto& r : rows) EXPECT_EQ(ExpandDirectory(r.folder), r.expanded) << r.folder;
}

TEST(FileTools, SplitRootDir) {
  struct TRow {
    std::string path;
    std::string root;
    std::string rest;
  };
  const TRow rows[] = {
      {"//server/share/x", "//server", "share/x"},
      {"\\\\server\\share", "//server", "share"},
      {"//server", "//server", "//server"},
      {"/usr/lib", "", "usr/lib"},
      {"C:\\a\\b", "C:", "a/b"},
      {"abc", "abc", ""},
  };
  for (const auto& r : rows) {
    std::string path = r.path, root = "?";
    SplitRootDir(path, root);
    EXPECT_EQ(root, r.root) << r.path;
    EXPECT_EQ(path, r.rest) << r.path;
  }
}

TEST_F(FileToolsTest, ForceDirs) {
  EXPECT_EQ(ForceDirs(root_ + "a/b/c"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_directory(root_ + "a/b/c"));
  EXPECT_EQ(ForceDirs(root_ + "a\\b\\d\\"), ERROR_SUCCESS);  // "\" from configuration
  auto before = Tree();
  EXPECT_EQ(ForceDirs(root_ + "a/b/c"), ERROR_SUCCESS);
  EXPECT_EQ(Tree(), before);
  Make({"file"});
  EXPECT_EQ(ForceDirs(root_ + "file"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ForceDirs(root_ + "file/sub"), ERROR_ALREADY_EXISTS);
}

TEST_F(FileToolsTest, FileOrDirExists) {
  Make({"a.txt", "sub/b.log"});
  struct TRow {
    std::string path;
    bool exists;
  };
  const TRow rows[] = {
      {root_ + "a.txt", true},      {root_ + "A.TXT", true}, {root_ + "*.txt", true},
      {root_ + "*.log", false},     {root_ + "sub", true},   {root_ + "sub/", true},
      {root_ + "sub\\b.log", true}, {root_ + "nada", false}, {root_ + "nada/a.txt", false},
  };
  for (const auto& r : rows) EXPECT_EQ(FileOrDirExists(r.path), r.exists) << r.path;
}

TEST_F(FileToolsTest, DeleteInOneFolder) {
  Make({"a.tmp", "B.TMP", "c.txt", "d.bak", "sub/e.tmp"});
  int pumped = 0;  // pending messages are processed after each file
  rtl::SetProcessMessagesHook([&] { ++pumped; });
  EXPECT_EQ(DeleteFilesByMask(root_ + "*.tmp;" + root_ + "*.bak", 0), ERROR_SUCCESS);
  rtl::SetProcessMessagesHook(nullptr);
  EXPECT_EQ(pumped, 3);
  EXPECT_EQ(Tree(), (std::set<std::string>{"c.txt", "sub/", "sub/e.tmp"}));
  EXPECT_EQ(DeleteFilesByMask(root_ + "*.tmp", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DeleteFilesByMask(root_ + "nada/*.tmp", 0), ERROR_PATH_NOT_FOUND);
  // Folders never match.
  EXPECT_EQ(DeleteFilesByMask(root_ + "sub", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(fs::exists(root_ + "sub/e.tmp"));
}

// An earlier mask's error is the result, and the later masks still run.
TEST_F(FileToolsTest, DeleteReportsTheFirstError) {
  Make({"a.tmp", "b.tmp"});
  EXPECT_EQ(DeleteFilesByMask(root_ + "nada/*.tmp;" + root_ + "*.tmp", 0), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Tree(), std::set<std::string>{});
  Make({"a.tmp"});
  EXPECT_EQ(DeleteFilesByMask(root_ + "*.xyz;" + root_ + "*.tmp", 0), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(fs::exists(root_ + "a.tmp"));
}

// Subfolders are walked though the top folder has no match; dot folders
// and links to folders are not entered.
TEST_F(FileToolsTest, DeleteRecursive) {
  Make({"keep.txt", "s1/a.tmp", "s1/s2/b.TMP", "s1/s2/keep.txt", "s3/", ".hidden/c.tmp", ".out/d.tmp"});
  fs::create_directory_symlink(root_ + ".out", root_ + "s3/link");
  EXPECT_EQ(DeleteFilesByMask(root_ + "*.tmp", fmRecursive), ERROR_SUCCESS);
  EXPECT_EQ(Tree(), (std::set<std::string>{"keep.txt", "s1/", "s1/s2/", "s1/s2/keep.txt", "s3/", "s3/link",
                                           ".hidden/", ".hidden/c.tmp", ".out/", ".out/d.tmp"}));
}

// The name part is used whole in subfolders, not its first 15 characters.
TEST_F(FileToolsTest, DeleteRecursiveKeepsLongNamesWhole) {
  Make({"s/informe_diario_2024.txt", "s/informe_diario_2023.txt", "s/informe_diario_2.txt"});
  EXPECT_EQ(DeleteFilesByMask(root_ + "informe_diario_2024.txt", fmRecursive), ERROR_SUCCESS);
  EXPECT_EQ(Tree(), (std::set<std::string>{"s/", "s/informe_diario_2023.txt", "s/informe_diario_2.txt"}));
}

TEST_F(FileToolsTest, DeleteRecursiveRemovesEmptiedFolders) {
  Make({"a/x.tmp", "a/b/y.tmp", "c/z.tmp", "c/keep.txt"});
  EXPECT_EQ(DeleteFilesByMask(root_ + "*.tmp", fmRecursive | fmRemoveFolders), ERROR_SUCCESS);
  EXPECT_EQ(Tree(), (std::set<std::string>{"c/", "c/keep.txt"}));
}

// The list's texts, each followed by its attribute bits.
std::vector<std::string> Listed(const rtl::TStrings& list) {
  std::vector<std::string> result;
  for (int i = 0; i < list.Count(); ++i)
    result.push_back(list.Get(i) + " " + std::to_string(AttributesOf(list.GetObject(i))));
  return result;
}

TEST_F(FileToolsTest, ListOptions) {
  Make({"b.txt", "A.txt", "c.log", "d.txt/", "sub/e.txt"});
  const std::string f = std::to_string(faArchive), d = std::to_string(faDirectory);
  struct TRow {
    std::string masks;
    int options;
    std::uint32_t result;
    std::vector<std::string> listed;
  };
  const TRow rows[] = {
      {root_ + "*.txt", 0, 0, {"A.txt " + f, "b.txt " + f}},
      {root_ + "*.txt", fmFullPaths, 0, {root_ + "A.txt " + f, root_ + "b.txt " + f}},
      {root_ + "*.txt", fmWithFolders, 0, {"A.txt " + f, "b.txt " + f, "d.txt " + d}},
      {root_ + "*", fmWithFolders | fmOnlyFolders, 0, {". " + d, ".. " + d, "d.txt " + d, "sub " + d}},
      {root_ + "*", fmWithFolders | fmOnlyFolders | fmSkipDots, 0, {"d.txt " + d, "sub " + d}},
      {root_ + "*", fmOnlyFolders, 0, {}},
      {root_ + "*.log;" + root_ + "*.txt", 0, 0, {"c.log " + f, "A.txt " + f, "b.txt " + f}},
      {root_ + "*.txt;" + root_ + "*.log", 0, 0, {"A.txt " + f, "b.txt " + f, "c.log " + f}},
      {root_ + "*.xyz", 0, ERROR_FILE_NOT_FOUND, {}},
      {root_ + "*.xyz;" + root_ + "*.log", 0, ERROR_FILE_NOT_FOUND, {"c.log " + f}},
      {root_ + "nada/*", 0, ERROR_PATH_NOT_FOUND, {}},
  };
  for (const auto& r : rows) {
    rtl::TStringList list;
    EXPECT_EQ(ListFilesByMask(r.masks, r.options, list), r.result) << r.masks << " " << r.options;
    EXPECT_EQ(Listed(list), r.listed) << r.masks << " " << r.options;
  }
}

TEST_F(FileToolsTest, ListRecursive) {
  Make({"top.txt", "a/one.log", "a/b/two.log", "a/b/informe_diario_2024.log", "c/informe_diario_2023.log"});
  rtl::TStringList list;
  EXPECT_EQ(ListFilesByMask(root_ + "*.log", fmRecursive | fmFullPaths, list), ERROR_SUCCESS);
  const std::string f = " " + std::to_string(faArchive);
  EXPECT_EQ(Listed(list),
            (std::vector<std::string>{root_ + "a/one.log" + f, root_ + "a/b/informe_diario_2024.log" + f,
                                      root_ + "a/b/two.log" + f, root_ + "c/informe_diario_2023.log" + f}));
  rtl::TStringList named;
  EXPECT_EQ(ListFilesByMask(root_ + "informe_diario_2024.log", fmRecursive, named), ERROR_SUCCESS);
  EXPECT_EQ(Listed(named), (std::vector<std::string>{"informe_diario_2024.log" + f}));
}

TEST_F(FileToolsTest, GetFileDateTime) {
  Make({"f.dat"});
  std::tm local{};
  local.tm_year = 2021 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  std::time_t t = std::mktime(&local);
  struct timespec times[2] = {{t, 0}, {t, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "f.dat").c_str(), times, 0), 0);

  rtl::TDateTime dt;
  ASSERT_TRUE(GetFileDateTime(root_ + "f.dat", dt));
  EXPECT_EQ(dt.Value, rtl::EncodeDateTime(2021, 3, 4, 5, 6, 7, 0).Value);
  rtl::TDateTime viaMask;
  ASSERT_TRUE(GetFileDateTime(root_ + "*.DAT", viaMask));
  EXPECT_EQ(viaMask.Value, dt.Value);
  rtl::TDateTime untouched(123.5);
  EXPECT_FALSE(GetFileDateTime(root_ + "nada.dat", untouched));
  EXPECT_EQ(untouched.Value, 123.5);
}

TEST_F(FileToolsTest, VersionBlocks) {
  Make({"plain.exe"});
  TVSFixedFileInfo info;
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_FALSE(GetFileFixedVersion(root_ + "plain.exe", info));
  EXPECT_EQ(info.dwSignature, 0xABABABABu);
  EXPECT_EQ(info.dwFileDateLS, 0xABABABABu);

  // The test program itself carries the version compiled into it.
  ASSERT_TRUE(GetExeVersion(info));
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info.dwFileVersionMS, std::uint32_t(XAR_VERSION_MAJOR << 16 | XAR_VERSION_MINOR));
  EXPECT_EQ(info.dwProductVersionLS, std::uint32_t(XAR_VERSION_PATCH << 16 | XAR_VERSION_BUILD));
  EXPECT_EQ(ExeBaseName(), "common_tests");
}

std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileToolsTest, CopyWithProgress) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += char('a' + i % 26);
  std::ofstream(root_ + "src.bin", std::ios::binary) << data;
  fs::last_write_time(root_ + "src.bin", fs::last_write_time(root_ + "src.bin") - std::chrono::hours(30));
  Make({"dst.bin"});

  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto progress = [&](std::int64_t total, std::int64_t copied) {
    calls.emplace_back(total, copied);
    return true;
  };
  ASSERT_TRUE(CopyFileExSoported);
  EXPECT_EQ(CopyFileExProc(root_ + "src.bin", root_ + "dst.bin", progress, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(root_ + "dst.bin"), data);
  EXPECT_EQ(fs::last_write_time(root_ + "dst.bin"), fs::last_write_time(root_ + "src.bin"));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), std::make_pair(std::int64_t(200000), std::int64_t(0)));
  EXPECT_EQ(calls.back(), std::make_pair(std::int64_t(200000), std::int64_t(200000)));
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_GT(calls[i].second, calls[i - 1].second);
  EXPECT_EQ(Tree(), (std::set<std::string>{"src.bin", "dst.bin"}));
}

// A stopped or failed copy leaves the destination as it was and no
// temporary file behind.
TEST_F(FileToolsTest, CopyStoppedOrFailed) {
  std::ofstream(root_ + "src.bin", std::ios::binary) << std::string(300000, 'x');
  std::ofstream(root_ + "dst.bin") << "old";
  int calls = 0;
  auto stopAfterOne = [&](std::int64_t, std::int64_t) { return ++calls < 2; };
  EXPECT_EQ(CopyFileWithProgress(root_ + "src.bin", root_ + "dst.bin", stopAfterOne, nullptr),
            ERROR_REQUEST_ABORTED);
  std::atomic<std::int32_t> cancel{1};
  EXPECT_EQ(CopyFileWithProgress(root_ + "src.bin", root_ + "dst.bin", nullptr, &cancel),
            ERROR_REQUEST_ABORTED);
  EXPECT_EQ(CopyFileWithProgress(root_ + "nada.bin", root_ + "dst.bin", nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CopyFileWithProgress(root_ + "src.bin", root_ + "nada/dst.bin", nullptr, nullptr),
            ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ReadAll(root_ + "dst.bin"), "old");
  EXPECT_EQ(Tree(), (std::set<std::string>{"src.bin", "dst.bin"}));
  cancel = 0;
  EXPECT_EQ(CopyFileWithProgress(root_ + "src.bin", root_ + "dst.bin", nullptr, &cancel), ERROR_SUCCESS);
  EXPECT_EQ(ReadAll(root_ + "dst.bin"), std::string(300000, 'x'));
}

TEST(FileTools, ErrnoToWindowsErrors) {
  const std::pair<int, std::uint32_t> rows[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {EIO, ERROR_GEN_FAILURE},
  };
  for (const auto& [err, win] : rows) EXPECT_EQ(WinErrorFromErrno(err), win) << err;
}

}  // namespace
}  // namespace common
