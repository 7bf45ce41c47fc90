#include "platform/os/FileIO.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/rtl/SysUtils.h"

namespace os {
namespace {

namespace fs = std::filesystem;

class FileIOTest : public testing::Test {
 protected:
  FileIOTest() {
    std::string tmpl = (fs::temp_directory_path() / "fileio-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~FileIOTest() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FileIOTest, ReadsWholeFilesWithinTheBound) {
  struct Row {
    std::string bytes;
    size_t max;
    bool fits;
  };
  const Row rows[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"abcd", 3, false},
      {std::string(200000, 'x') + "\0y", 200002, true},
      {std::string(200000, 'x'), 199999, false},
  };
  for (const Row& row : rows) {
    std::ofstream(Path("f"), std::ios::binary | std::ios::trunc) << row.bytes;
    if (row.fits)
      EXPECT_EQ(ReadFileBytes(Path("f"), row.max), row.bytes);
    else
      EXPECT_THROW(ReadFileBytes(Path("f"), row.max), rtl::EReadError);
  }
}

TEST_F(FileIOTest, MissingFileRaisesOpenError) {
  EXPECT_THROW(ReadFileBytes(Path("none"), 10), rtl::EFOpenError);
}

TEST_F(FileIOTest, ReplaceCreatesOrReplacesAndKeepsThePermissions) {
  ReplaceFileBytes(Path("f"), "one", 0600);
  EXPECT_EQ(Read(Path("f")), "one");
  struct stat st;
  ASSERT_EQ(::stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(Path("f").c_str(), 0640);
  ReplaceFileBytes(Path("f"), "two");
  EXPECT_EQ(Read(Path("f")), "two");
  ASSERT_EQ(::stat(Path("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(fs::exists(Path("f.tmp~")));
}

TEST_F(FileIOTest, FailedReplaceLeavesNothingBehind) {
  fs::create_directory(Path("d"));
  EXPECT_THROW(ReplaceFileBytes(Path("d"), "x"), rtl::EFCreateError);  // a folder is in the way
  EXPECT_TRUE(fs::is_directory(Path("d")));
  EXPECT_FALSE(fs::exists(Path("d.tmp~")));
  EXPECT_THROW(ReplaceFileBytes(Path("no/such/f"), "x"), rtl::EFCreateError);
}

TEST_F(FileIOTest, NamesAreWindows1252) {
  ReplaceFileBytes(Path("a\xF1o.txt"), "x");  // año
  EXPECT_TRUE(fs::exists(fs::u8path(Path("a\xC3\xB1o.txt"))));
  EXPECT_EQ(ReadFileBytes(Path("a\xF1o.txt"), 10), "x");
}

}  // namespace
}  // namespace os
