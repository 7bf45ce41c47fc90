#include "ostrand/FileTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ostrand/Actualizador.h"
#include "ostrand/tests/FtpServer.h"

namespace ostrand {
namespace {

TEST(FileToolsTest, PlainFileNames) {
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {{"lib.dll", true}, {"", false},       {".", false},     {"..", false},
               {"../x", false},   {"a\\b", false},   {"/etc", false},  {"*.dll", false},
               {"a?.dll", false}, {"..dll", true}};
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.name), c.plain) << c.name;
}

// Characters Windows-1252 holds come through as its bytes; the others as
// their UTF-16 units, counted by hand.
TEST(FileToolsTest, CharactersWindows1252LacksAreEscaped) {
  struct Case {
    const char* utf8;
    const char* logged;
  } cases[] = {
      {"a\u00f1o.txt", "a\xF1o.txt"},                                  // ñ
      {"precio\u20ac.txt", "precio\x80.txt"},                          // €
      {"\u6f22\u5b57.txt", "\\u6f22\\u5b57.txt"},                       // 漢字
      {"\u0391,x", "\\u0391,x"},                                      // Α
      {"\U0001F600", "\\ud83d\\ude00"},                               // 😀, a surrogate pair
      {"?", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1252Escaped(c.utf8), c.logged) << c.utf8;
}

// A zero byte would cut the name where the system reads it ("..\0x" is
// ".."); control characters have no place in a file name either.
TEST(FileToolsTest, ControlCharactersAreRefused) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {"..\0"s, "a\0.dll"s, "\0"s, "a\n.dll", "a\r", "\x1b[2J.dll", "a\x7f.dll", "\t"};
  for (const auto& n : names) {
    EXPECT_FALSE(IsPlainFileName(n)) << testing::PrintToString(n);
    std::string out;
    EXPECT_FALSE(NormalizeSubFolder(n, out)) << testing::PrintToString(n);
    EXPECT_FALSE(NormalizeSubFolder("bin/" + n + "/x", out)) << testing::PrintToString(n);
  }
  std::string out;
  EXPECT_FALSE(NormalizeSubFolder("..\0x"s, out));
  EXPECT_TRUE(IsPlainFileName("a\xf1o.dll"));  // Windows-1252 letters stay
  EXPECT_TRUE(NormalizeSubFolder("a\xf1o", out));
}

// Control characters, and the bytes Windows-1252 leaves undefined (they map to
// control characters), become "\x" and two hexadecimal digits; the rest stays.
TEST(FileToolsTest, PrintableEscapesControlCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"lib.dll", "lib.dll"},
      {"ctl\x01name.txt", "ctl\\x01name.txt"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\0b"s, "a\\x00b"},
      {"\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
      {"\x81\x8d\x8f\x90\x9d", "\\x81\\x8d\\x8f\\x90\\x9d"},
      {"a\xf1o \x80 \x9b \\act\\bin", "a\xf1o \x80 \x9b \\act\\bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(c.text), c.shown) << testing::PrintToString(c.text);
    EXPECT_EQ(Printable(c.shown), c.shown) << testing::PrintToString(c.text);
  }
}

TEST(FileToolsTest, SubFolders) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {{"", true, ""},          {"bin", true, "bin/"},        {"bin\\x", true, "bin/x/"},
               {"bin/./x/", true, "bin/x/"}, {"..", false, ""},       {"bin/../..", false, ""},
               {"/etc", false, ""},     {"\\etc", false, ""},         {"C:\\x", false, ""}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(NormalizeSubFolder(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(FileToolsTest, SizesAndHashes) {
  test::TempDir dir;
  test::WriteFile(dir.path() + "f", "abc");
  EXPECT_EQ(FileSizeByName(dir.path() + "f"), 3);
  EXPECT_EQ(FileSizeByName(dir.path() + "missing"), -1);
  EXPECT_EQ(FileSha256(dir.path() + "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(IsInsideFolder(dir.path() + "f", dir.path()));
  EXPECT_FALSE(IsInsideFolder("/etc", dir.path()));
}

TEST(FileToolsTest, PrivateFolderIsOwnerOnly) {
  test::TempDir dir;
  std::string folder = MakePrivateFolder(dir.path(), "Ostrand.");
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  struct stat st;
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(FileToolsTest, FileTextFromUtf8KeepsOnlyWhatConvertsBack) {
  std::string text;
  EXPECT_TRUE(FileTextToCp1252("a\xC3\xB1o", true, text));
  EXPECT_EQ(text, "a\xF1o");
  EXPECT_FALSE(FileTextToCp1252("\xE6\xBC\xA2", true, text));
  EXPECT_TRUE(FileTextToCp1252("a\xF1o", false, text));
  EXPECT_EQ(text, "a\xF1o");
}

TEST(FileToolsTest, StateTexts) {
  const char* texts[] = {"Inactivo",  "Conectando...",     "Conectado",   "Transfiriendo...", "Desconectando...",
                         "Descompactando...", "Copiando...", "Finalizando...", "Finalizado"};
  for (int s = 0; s <= 8; ++s) EXPECT_EQ(TActualizadorArchivos::StateText(static_cast<std::uint8_t>(s)), texts[s]);
}

}  // namespace
}  // namespace ostrand
