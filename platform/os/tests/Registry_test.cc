#include "platform/os/Registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace os {
namespace {

namespace fs = std::filesystem;

class RegistryTest : public testing::Test {
 protected:
  RegistryTest() {
    std::string tmpl = (fs::temp_directory_path() / "registry-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    SetRegistryFolder(HKEY_LOCAL_MACHINE, dir_ + "/machine");
    SetRegistryFolder(HKEY_USERS, dir_ + "/machine");
    SetRegistryFolder(HKEY_CURRENT_USER, dir_ + "/user");
  }
  ~RegistryTest() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER}) SetRegistryFolder(root, "");
    fs::remove_all(dir_);
  }
  std::string FileText(const std::string& relative) const {
    std::ifstream in(dir_ + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << text;
  }
  std::string dir_;
};

TEST_F(RegistryTest, WritesTheRootsFileInItsFolder) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\srvComun0", true));
  reg.WriteString("EventMessageFile", "/opt/corvane/corvane");
  EXPECT_EQ(FileText("machine/HKEY_LOCAL_MACHINE.ini"),
            "[SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\srvComun0]\n"
            "EventMessageFile=/opt/corvane/corvane\n");

  TRegistry users(HKEY_USERS);
  ASSERT_TRUE(users.OpenKey(".DEFAULT\\Control Panel\\International", true));
  users.WriteString("sShortDate", "d/M/yyyy");
  EXPECT_EQ(FileText("machine/HKEY_USERS.ini"),
            "[.DEFAULT\\Control Panel\\International]\nsShortDate=d/M/yyyy\n");
  EXPECT_FALSE(fs::exists(dir_ + "/user/HKEY_CURRENT_USER.ini"));
}

TEST_F(RegistryTest, ValuesReadBackFromAFreshObject) {
  {
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Prueba", true));
    reg.WriteString("Uno", "1");
    reg.WriteString("Dos", "2");
    reg.WriteString("Uno", "uno");  // overwrites
  }
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\Prueba", false));
  EXPECT_EQ(reg.ReadString("Uno"), "uno");
  EXPECT_EQ(reg.ReadString("Dos"), "2");
  EXPECT_TRUE(reg.ValueExists("Dos"));
  EXPECT_FALSE(reg.ValueExists("Tres"));
  EXPECT_EQ(reg.ReadString("Tres"), "");
  EXPECT_TRUE(reg.DeleteValue("Uno"));
  EXPECT_FALSE(reg.DeleteValue("Uno"));
  EXPECT_FALSE(reg.ValueExists("Uno"));
  EXPECT_EQ(reg.ReadString("Dos"), "2");
}

TEST_F(RegistryTest, ValueTextsRoundTrip) {
  const std::vector<std::string> values = {
      "",
      "plain",
      " leading",
      "trailing ",
      "\tboth\t",
      "\"",
      "\"\"",
      "\"quoted\"",
      "a\"b",
      "x=y;z",
      "; not a comment",
      "[not a section]",
      "C:\\Archivos\\a\xF1o",  // año
      "\x80 \x93"
      "cita\x94",
  };
  TRegistry writer(HKEY_CURRENT_USER);
  ASSERT_TRUE(writer.OpenKey("Software\\Textos", true));
  for (size_t i = 0; i < values.size(); ++i) writer.WriteString("v" + std::to_string(i), values[i]);
  TRegistry reader(HKEY_CURRENT_USER);
  ASSERT_TRUE(reader.OpenKey("Software\\Textos", false));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(reader.ReadString("v" + std::to_string(i)), values[i]) << i;
  // The file is UTF-8 for people to read.
  EXPECT_NE(FileText("user/HKEY_CURRENT_USER.ini").find("a\xC3\xB1o"), std::string::npos);
}

TEST_F(RegistryTest, NamesIgnoreLetterCase) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Software\\A\xF1o", true));  // Año
  reg.WriteString("Valor", "1");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\A\xD1O", false));  // AÑO
  EXPECT_EQ(reg.ReadString("VALOR"), "1");
  reg.WriteString("valor", "2");
  EXPECT_EQ(reg.ReadString("Valor"), "2");
  EXPECT_EQ(FileText("machine/HKEY_LOCAL_MACHINE.ini"), "[Software\\A\xC3\xB1o]\nvalor=2\n");
}

TEST_F(RegistryTest, KeyPathsAndOpening) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey("A\\B", false));
  EXPECT_EQ(reg.CurrentPath(), "");
  ASSERT_TRUE(reg.OpenKey("\\A\\\\B\\", true));
  EXPECT_EQ(reg.CurrentPath(), "A\\B");
  ASSERT_TRUE(reg.OpenKey("C", true));  // relative to the open key
  EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");
  ASSERT_TRUE(reg.OpenKey("\\A", false));  // a parent exists through its sub-keys
  EXPECT_EQ(reg.CurrentPath(), "A");
  EXPECT_TRUE(reg.KeyExists("B\\C"));
  EXPECT_TRUE(reg.KeyExists("\\A\\B"));
  EXPECT_FALSE(reg.KeyExists("\\A\\B\\C\\D"));
  EXPECT_FALSE(reg.KeyExists("\\A\\BC"));
  EXPECT_FALSE(reg.OpenKey("Bad\nKey", true));
}

TEST_F(RegistryTest, DeleteKeyRemovesItsSubKeysOnly) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  for (const char* key : {"\\Ev\\App\\srv0", "\\Ev\\App\\srv0\\Sub", "\\Ev\\App\\srv01", "\\Ev\\App\\srv1"}) {
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString("File", key);
  }
  reg.CloseKey();
  EXPECT_TRUE(reg.DeleteKey("Ev\\App\\SRV0"));
  EXPECT_FALSE(reg.DeleteKey("Ev\\App\\srv0"));
  EXPECT_FALSE(reg.KeyExists("Ev\\App\\srv0"));
  EXPECT_FALSE(reg.KeyExists("Ev\\App\\srv0\\Sub"));
  EXPECT_TRUE(reg.KeyExists("Ev\\App\\srv01"));
  ASSERT_TRUE(reg.OpenKey("Ev\\App\\srv1", false));
  EXPECT_EQ(reg.ReadString("File"), "\\Ev\\App\\srv1");
}

TEST_F(RegistryTest, KeepsCommentsAndForeignLines) {
  WriteFile("machine/HKEY_LOCAL_MACHINE.ini",
            "; written by hand \xE2\x86\x92 \xE4\xB8\xAD\r\n[Uno]\r\n# note\r\n a = 1 \r\n\r\n[Dos]\r\nb=\"  2  \"\r\n");
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Uno", false));
  EXPECT_EQ(reg.ReadString("a"), "1");
  reg.WriteString("c", "3");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKey("Dos", false));
  EXPECT_EQ(reg.ReadString("b"), "  2  ");
  EXPECT_EQ(FileText("machine/HKEY_LOCAL_MACHINE.ini"),
            "; written by hand \xE2\x86\x92 \xE4\xB8\xAD\n[Uno]\n# note\n a = 1 \nc=3\n\n[Dos]\nb=\"  2  \"\n");
}

TEST_F(RegistryTest, MalformedLinesAreSkipped) {
  WriteFile(
      "machine/HKEY_LOCAL_MACHINE.ini",
      std::string(
          "[\n]\n=sin nombre\nsin igual\n[K\n[K]\nv=1\n\x01\x02=\xff\xfe\nw = \"\n[ K \\ Sub ]\nx=2\n"));
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("K", false));
  EXPECT_EQ(reg.ReadString("v"), "1");
  EXPECT_EQ(reg.ReadString("w"), "\"");
  EXPECT_EQ(reg.ReadString("sin igual"), "");
  EXPECT_FALSE(reg.ValueExists(""));
  ASSERT_TRUE(reg.OpenKey("Sub", false));  // "[ K \ Sub ]" names K\Sub
  EXPECT_EQ(reg.ReadString("x"), "2");
}

TEST_F(RegistryTest, TextsThatCannotBeStoredRaise) {
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("K", true));
  struct Row {
    std::string name, value;
  };
  const Row rows[] = {{"", "v"},   {"a=b", "v"},  {" a", "v"},          {";a", "v"},
                      {"[a", "v"}, {"a\nb", "v"}, {"a", "line\nbreak"}, {"a", std::string("nul\0", 4)}};
  for (const Row& row : rows) {
    try {
      reg.WriteString(row.name, row.value);
      ADD_FAILURE() << row.name;
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), "Failed to set data for '" + row.name + "'");
    }
  }
  EXPECT_EQ(FileText("machine/HKEY_LOCAL_MACHINE.ini"), "[K]\n");
}

TEST_F(RegistryTest, UnwritableFolderFailsCleanly) {
  WriteFile("blocker", "a file where a folder should be");
  SetRegistryFolder(HKEY_LOCAL_MACHINE, dir_ + "/blocker/sub");
  TRegistry reg(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(reg.OpenKey("K", true));
  EXPECT_THROW(reg.WriteString("v", "x"), ERegistryException);
  EXPECT_EQ(reg.ReadString("v"), "");
}

TEST_F(RegistryTest, WritersOnSeveralThreadsLoseNothing) {
  constexpr int kThreads = 4, kValues = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      TRegistry reg(HKEY_LOCAL_MACHINE);
      if (!reg.OpenKey("Hilos", true)) return;
      for (int i = 0; i < kValues; ++i)
        reg.WriteString("t" + std::to_string(t) + "_" + std::to_string(i), "x");
    });
  for (std::thread& th : threads) th.join();
  TRegistry reg(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(reg.OpenKey("Hilos", false));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kValues; ++i)
      EXPECT_TRUE(reg.ValueExists("t" + std::to_string(t) + "_" + std::to_string(i))) << t << " " << i;
}

TEST(RegistryFolder, DefaultsFollowTheEnvironment) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = oldXdg != nullptr ? oldXdg : "";
  const std::string program = program_invocation_short_name;
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-prueba", 1);
  EXPECT_EQ(RegistryFolder(HKEY_CURRENT_USER), "/tmp/xdg-prueba/" + program);
  EXPECT_EQ(RegistryFolder(HKEY_LOCAL_MACHINE), "/etc/" + program);
  EXPECT_EQ(RegistryFolder(HKEY_USERS), "/etc/" + program);
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  const char* home = std::getenv("HOME");
  EXPECT_EQ(RegistryFolder(HKEY_CURRENT_USER),
            std::string(home != nullptr ? home : "") + "/.config/" + program);
  SetRegistryFolder(HKEY_CURRENT_USER, "/srv/otro/");
  EXPECT_EQ(RegistryFolder(HKEY_CURRENT_USER), "/srv/otro");
  SetRegistryFolder(HKEY_CURRENT_USER, "");
  if (oldXdg != nullptr)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_THROW(RegistryFolder(0x12345678u), ERegistryException);
}

}  // namespace
}  // namespace os
