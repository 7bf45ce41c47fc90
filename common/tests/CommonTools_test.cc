#include "common/CommonTools.h"
#include "XarBuildNumber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace common {
namespace {

namespace fs = std::filesystem;

class RegistryStringsTest : public testing::Test {
 protected:
  RegistryStringsTest() {
    std::string tmpl = (fs::temp_directory_path() / "commontools-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    os::SetRegistryFolder(os::HKEY_LOCAL_MACHINE, dir_);
    os::SetRegistryFolder(os::HKEY_USERS, dir_);
  }
  ~RegistryStringsTest() override {
    os::SetRegistryFolder(os::HKEY_LOCAL_MACHINE, "");
    os::SetRegistryFolder(os::HKEY_USERS, "");
    fs::remove_all(dir_);
  }
  std::string FileText(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(RegistryStringsTest, WriteThenRead) {
  const std::string key = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\srvComun0";
  RegWriteString(key, "EventMessageFile", "/opt/corvane/corvane", os::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(RegReadString(key, "EventMessageFile", os::HKEY_LOCAL_MACHINE), "/opt/corvane/corvane");
  EXPECT_EQ(RegReadString(key, "EventMessageFile", os::HKEY_USERS), "");

  const std::string intl = ".DEFAULT\\Control Panel\\International";
  EXPECT_EQ(RegReadString(intl, "sShortDate", os::HKEY_USERS), "");
  RegWriteString(intl, "sShortDate", "d/M/yyyy", os::HKEY_USERS);
  EXPECT_EQ(RegReadString(intl, "sShortDate", os::HKEY_USERS), "d/M/yyyy");
}

TEST_F(RegistryStringsTest, ReadingAMissingValueLeavesTheKeyCreated) {
  EXPECT_EQ(RegReadString("Software\\Nuevo", "Valor", os::HKEY_LOCAL_MACHINE), "");
  EXPECT_EQ(FileText("HKEY_LOCAL_MACHINE.ini"), "[Software\\Nuevo]\n");
  os::TRegistry reg(os::HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(reg.KeyExists("Software\\Nuevo"));
}

TEST_F(RegistryStringsTest, UnopenableKeyWritesNothing) {
  RegWriteString("Bad\nKey", "v", "x", os::HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(fs::exists(dir_ + "/HKEY_LOCAL_MACHINE.ini"));
  EXPECT_EQ(RegReadString("Bad\nKey", "v", os::HKEY_LOCAL_MACHINE), "");
}

TEST(CommonTools, VersionInfo) {
  const std::string version = std::to_string(XAR_VERSION_MAJOR) + "." + std::to_string(XAR_VERSION_MINOR) +
                              "." + std::to_string(XAR_VERSION_PATCH) + "." +
                              std::to_string(XAR_VERSION_BUILD);
  struct Row {
    std::string name, expected;
  } rows[] = {
      {"FileVersion", version}, {"ProductVersion", version}, {"fileversion", ""}, {"Comments", ""}, {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(GetVersionInfoValue(row.name), row.expected) << row.name;
}

TEST(CommonTools, IsQuotedStr) {
  struct Row {
    std::string text;
    bool quoted;
  } rows[] = {
      {"'a'", true}, {"''", true},  {"'", true},   {"", false},
      {"a", false},  {"'a", false}, {"a'", false}, {"\"a\"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(IsQuotedStr(row.text), row.quoted) << row.text;
}

}  // namespace
}  // namespace common
