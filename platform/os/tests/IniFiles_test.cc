#include "platform/os/IniFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace os {
namespace {

using test::TTempFolder;

TEST(IniFiles, ReadsWithTheProfileRules) {
  TTempFolder dir;
  TIniFile ini(dir.Write("a.ini",
                         "\xEF\xBB\xBF; comentario\r\n"
                         "Suelta=1\r\n"
                         "[ Corvane ]\r\n"
                         "  nombre = Servicio \r\n"
                         "Version=\"1.2 \"\r\n"
                         ";Modo=AUTO\r\n"
                         "Path=\r\n"
                         "file1=a.exe;%APPDIR%\r\n"
                         "FILE1=b.exe\r\n"
                         "[OTRO]\n"
                         "Hex=$1F\n"));
  struct Row {
    const char *section, *key, *text;
    int integer;
  };
  const Row rows[] = {
      {"CORVANE", "Nombre", "Servicio", -7}, {"corvane", "version", "1.2 ", -7}, {"Corvane", "Modo", "?", -7},
      {"Corvane", "Path", "", -7},           {"Corvane", "file1", "a.exe;%APPDIR%", -7},
      {"Corvane", "Suelta", "?", -7},        {"otro", "hex", "$1F", 31},
      {"Falta", "Nombre", "?", -7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.section) + "/" + r.key);
    EXPECT_EQ(ini.ReadString(r.section, r.key, "?"), r.text);
    EXPECT_EQ(ini.ReadInteger(r.section, r.key, -7), r.integer);
    EXPECT_EQ(ini.ValueExists(r.section, r.key), std::string(r.text) != "?");
  }
  EXPECT_EQ(TIniFile(dir.File("missing.ini")).ReadString("A", "B", "def"), "def");
}

TEST(IniFiles, WritesChangeOnlyTheirLine) {
  TTempFolder dir;
  const std::string before =
      "; settings\r\n[Archivos]\r\nHost FTP=viejo\r\nhost ftp=segundo\r\n\r\n[Otra]\r\nX=1\r\n";
  TIniFile ini(dir.Write("s.ini", before));
  ini.WriteString("ARCHIVOS", "HOST FTP", "nuevo");
  EXPECT_EQ(dir.Read("s.ini"), "; settings\r\n[Archivos]\r\nHost FTP=nuevo\r\nhost ftp=segundo\r\n\r\n[Otra]\r\nX=1\r\n");
  ini.WriteInteger("Archivos", "Puerto FTP", 21);
  EXPECT_EQ(dir.Read("s.ini"),
            "; settings\r\n[Archivos]\r\nHost FTP=nuevo\r\nhost ftp=segundo\r\nPuerto FTP=21\r\n\r\n[Otra]\r\nX=1\r\n");
  ini.WriteString("Nueva", "Clave", "v");
  EXPECT_EQ(dir.Read("s.ini"),
            "; settings\r\n[Archivos]\r\nHost FTP=nuevo\r\nhost ftp=segundo\r\nPuerto FTP=21\r\n\r\n[Otra]\r\nX=1\r\n"
            "\r\n[Nueva]\r\nClave=v\r\n");
  ini.DeleteKey("archivos", "host ftp");
  EXPECT_EQ(ini.ReadString("Archivos", "Host FTP", "?"), "segundo");
  ini.EraseSection("OTRA");
  EXPECT_FALSE(ini.ValueExists("Otra", "X"));
  EXPECT_EQ(ini.ReadInteger("Archivos", "Puerto FTP", 0), 21);
  EXPECT_EQ(ini.ReadString("Nueva", "Clave", "?"), "v");
}

TEST(IniFiles, WrittenValuesReadBackAsWritten) {
  TTempFolder dir;
  TIniFile ini(dir.File("new.ini"));
  const std::string values[] = {"plain", " blancos ", "\"entre comillas\"", "'x'", "", "a=b;c", "\xE1\xF1"};
  for (const std::string& v : values) {
    ini.WriteString("S", "K", v);
    EXPECT_EQ(ini.ReadString("S", "K", "?"), v) << v;
  }
  // A new file uses CR LF line ends; an LF file keeps LF.
  EXPECT_EQ(dir.Read("new.ini").substr(0, 5), "[S]\r\n");
  TIniFile lf(dir.Write("lf.ini", "[S]\nA=1\n"));
  lf.WriteString("S", "B", "2");
  EXPECT_EQ(dir.Read("lf.ini"), "[S]\nA=1\nB=2\n");
}

TEST(IniFiles, BadNamesAndValuesAreRefusedAndTheFileKept) {
  TTempFolder dir;
  TIniFile ini(dir.Write("k.ini", "[S]\r\nA=1\r\n"));
  struct Row {
    const char *section, *key, *value, *error;
  };
  const Row rows[] = {
      {"", "A", "x", "Nombre no v\xE1lido en un archivo INI: \"\""},
      {"S", "", "x", "Nombre no v\xE1lido en un archivo INI: \"\""},
      {"S]", "A", "x", "Nombre no v\xE1lido en un archivo INI: \"S]\""},
      {"S", "A=B", "x", "Nombre no v\xE1lido en un archivo INI: \"A=B\""},
      {"S", "A", "x\r\ny=2", "Un valor de un archivo INI no puede tener saltos de l\xEDnea"},
      {"S", ";A", "x", "Nombre no v\xE1lido en un archivo INI: \";A\""},
  };
  for (const Row& r : rows) {
    EXPECT_THAT([&] { ini.WriteString(r.section, r.key, r.value); },
                ::testing::ThrowsMessage<rtl::EArgumentException>(::testing::StrEq(r.error)))
        << r.section << r.key;
  }
  EXPECT_EQ(dir.Read("k.ini"), "[S]\r\nA=1\r\n");
}

TEST(IniFiles, RewriteKeepsPermissionsAndByteOrderMark) {
  TTempFolder dir;
  std::string f = dir.Write("p.ini", "\xEF\xBB\xBF[S]\nA=1\n");
  ::chmod(f.c_str(), 0600);
  TIniFile(f).WriteString("S", "A", "2");
  struct stat st;
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dir.Read("p.ini"), "\xEF\xBB\xBF[S]\nA=2\n");
}

}  // namespace
}  // namespace os
