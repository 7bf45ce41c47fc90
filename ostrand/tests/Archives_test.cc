#include "ostrand/Archives.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ostrand/FileTools.h"

namespace ostrand {
namespace {

namespace fs = std::filesystem;

// A one-member zip whose stored name ".//e*" comes down to the wildcard name "e*".
constexpr unsigned char kWildcardMember[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x2e, 0x2f,
    0x2f, 0x65, 0x2a, 0x50, 0x4b, 0x01, 0x02, 0x14, 0x03, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00, 0x00,
    0x00, 0x2e, 0x2f, 0x2f, 0x65, 0x2a, 0x50, 0x4b, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
    0x01, 0x00, 0x33, 0x00, 0x00, 0x00, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00};

// A member's local header and its four bytes, with no central directory after them.
constexpr unsigned char kLocalHeaderOnly[] = {
    0x50, 0x4b, 0x03, 0x04, 0x14, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x52, 0x2d,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0b, 0x00, 0x00, 0x00, 0x2e, 0x2f,
    0x2f, 0x65, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A private folder holding an archive made of given bytes, and an empty
// folder "out/" to extract into; removed at the end.
class ArchiveBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakePrivateFolder(GetTempFolder(), "ostrand-archive.");
    ASSERT_FALSE(folder.empty());
    out = folder + "out/";
    fs::create_directory(out);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  template <std::size_t N>
  std::string Archive(const std::string& name, const unsigned char (&bytes)[N]) const {
    std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes), N);
    return folder + name;
  }
  std::string folder, out;
};

TEST_F(ArchiveBytesTest, AMemberWhoseNameIsNotPlainIsRefused) {
  std::vector<std::string> refused;
  TExtractEvents events;
  events.OnError = [&](const std::string& name, const std::string& why) { refused.push_back(name + ": " + why); };
  const TExtractResult r =
      ExtractArchive(Archive("odd.zip", kWildcardMember), out, {}, TMatchRule::IgnoreCase, events, nullptr);
  EXPECT_EQ(r.Entries, 1);
  EXPECT_EQ(r.Written, 0);
  EXPECT_EQ(refused, std::vector<std::string>{".//e*: nombre o tipo de miembro no permitido"});
  EXPECT_TRUE(fs::is_empty(out));
}

// Without its central directory a zip is not read at all, though a member's
// local header stands at its start.
TEST_F(ArchiveBytesTest, AZipWithoutItsCentralDirectoryIsNotRead) {
  int begun = 0;
  TExtractEvents events;
  events.OnFileBegin = [&](const std::string&, std::int64_t) { ++begun; };
  const TExtractResult r =
      ExtractArchive(Archive("cut.zip", kLocalHeaderOnly), out, {}, TMatchRule::IgnoreCase, events, nullptr);
  EXPECT_FALSE(r.Opened);
  EXPECT_FALSE(r.Error.empty());
  EXPECT_EQ(r.Entries, 0);
  EXPECT_EQ(begun, 0);
  EXPECT_TRUE(fs::is_empty(out));
}

// Writes a zip of stored regular files, in the order given.
void WriteZip(const std::string& file, const std::vector<std::pair<std::string, std::string>>& members) {
  archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_options(a, "zip:compression=store"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    ASSERT_EQ(archive_write_data(a, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
  archive_write_free(a);
}

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Members whose names look like another member's temporary file: each is
// written whole, in its own file, and nothing else is left in the folder.
TEST(ArchivesTest, AMemberNamedLikeATemporaryFileIsKept) {
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"x.part", "primero"}, {"x", "segundo"}},
      {{"x", "primero"}, {"x.part", "segundo"}},
      {{"x.part.part", "primero"}, {"x.part", "segundo"}, {"x", "tercero"}},
      {{"dir/evi.part", "evil"}, {"ok.exe", "fine"}},
  };
  for (const auto& members : cases) {
    const std::string folder = MakePrivateFolder(GetTempFolder(), "ostrand-archive.");
    ASSERT_FALSE(folder.empty());
    const std::string archive = folder + "pack.zip";
    WriteZip(archive, members);
    const std::string out = folder + "out/";
    fs::create_directory(out);

    std::set<std::string> ended;
    TExtractEvents events;
    events.OnFileEnd = [&](const std::string& name) { ended.insert(name); };
    const TExtractResult r = ExtractArchive(archive, out, {}, TMatchRule::IgnoreCase, events, nullptr);
    const std::string what = members.front().first + " then " + members.back().first;
    EXPECT_EQ(r.Error, "") << what;
    EXPECT_EQ(r.Written, static_cast<int>(members.size())) << what;
    std::set<std::string> present;
    for (const auto& f : fs::directory_iterator(out)) present.insert(f.path().filename().string());
    EXPECT_EQ(present, ended) << what;
    for (const auto& [name, data] : members) {
      const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
      EXPECT_EQ(Contents(out + base), data) << what << ": " << base;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
}

}  // namespace
}  // namespace ostrand
