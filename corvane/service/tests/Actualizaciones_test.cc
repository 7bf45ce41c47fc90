#include "corvane/service/Actualizaciones.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

// Sets the file's change time to the local date and time given.
void SetFileTime(const std::string& path, int y, int m, int d, int h, int n, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = n;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const timespec ts[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0) << path;
}

// An update folder "upd" with ACTUALIZADOR.INI and its new files in "upd/nuevos",
// a program folder "app", and a Windows folder "win" holding VORTEN.INI.
class UpdateTest : public testing::Test {
 protected:
  UpdateTest() {
    for (const char* f : {"upd/nuevos", "app/bin", "win", "ayuda"})
      std::filesystem::create_directories(dir_.File(f));
    p_.DirWindows = dir_.File("win");
    p_.OnLog = [this](const std::string& t) { log_.push_back(t); };
  }
  void WriteIni(const std::string& section) { dir_.Write("upd/ACTUALIZADOR.INI", "[Corvane]\r\n" + section); }
  bool Load() { return p_.Cargar(dir_.File("upd"), "Corvane", dir_.File("app")); }
  std::string App() const { return dir_.File("app") + "/"; }

  os::test::TTempFolder dir_;
  TParametrosActualizacion p_;
  std::vector<std::string> log_;
};

TEST(UpdateModo, TextsMapAfterTrimmingAndUpperCasing) {
  const struct {
    const char* text;
    int modo;
  } rows[] = {{" auto ", maAutomatica}, {"AUTOMATICA", maAutomatica},
              {"OBLI", maObligatoria},  {"obligatoria", maObligatoria},
              {"OPCIONAL", maOpcional}, {"opci", maOpcional},
              {"manual", maOpcional},   {"", maOpcional},
              {"AUTOM", maOpcional}};
  for (const auto& r : rows) EXPECT_EQ(StrToModoActualizacion(r.text), r.modo) << "'" << r.text << "'";
}

TEST_F(UpdateTest, ModoIsReadFromTheSection) {
  for (const auto& [text, modo] : std::vector<std::pair<std::string, int>>{{"Modo= auto \r\n", 2},
                                                                           {"Modo=\" auto \"\r\n", 2},
                                                                           {"Modo=OBLI\r\n", 1},
                                                                           {"Modo=manual\r\n", 0},
                                                                           {"", 0}}) {
    WriteIni(text);
    ASSERT_TRUE(Load());
    EXPECT_EQ(p_.Modo, modo) << text;
  }
}

TEST_F(UpdateTest, LoadsTheDescription) {
  WriteIni(
      "Version=2.1\r\nFecha=05/03/2024 10:11:12\r\nDetalle=cambios.txt\r\nPath= nuevos\\ \r\n"
      "file1=corvane;%APPDIR%\\bin\r\nfile2=\r\nfile3=otro.dll;%APPDIR%\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(p_.Seccion, "Corvane");
  EXPECT_EQ(p_.Nombre, "Corvane");  // the section name by default
  EXPECT_EQ(p_.Version, "2.1");
  EXPECT_EQ(p_.Fecha, rtl::EncodeDateTime(2024, 3, 5, 10, 11, 12, 0));
  EXPECT_EQ(p_.PathActualizacion, dir_.File("upd") + "/");
  EXPECT_EQ(p_.DirAplicacion, App());
  EXPECT_EQ(p_.Detalle, dir_.File("upd") + "/cambios.txt");
  EXPECT_EQ(p_.Path, "nuevos/");
  // The list ends at the first empty key.
  EXPECT_EQ(p_.Archivos, std::vector<std::string>{"corvane"});
  EXPECT_EQ(p_.Destinos, std::vector<std::string>{App() + "bin/"});
  EXPECT_TRUE(log_.empty());
}

TEST_F(UpdateTest, MarkersComeFromTheInstallationFile) {
  dir_.Write("win/VORTEN.INI", "[Instalacion]\r\nDirAyuda=" + dir_.File("ayuda") + "/\r\nDirBDVorten=\r\n");
  WriteIni(
      "Nombre=Servicio\r\nfile1=a.hlp;%HLPDIR%\r\nfile2=b;%WINDIR%\\sub\r\nfile3=c;%BDSDIR%\\x\r\n"
      "file4=d;%NADA%\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(p_.Nombre, "Servicio");
  EXPECT_EQ(p_.Destinos, (std::vector<std::string>{dir_.File("ayuda") + "/", dir_.File("win") + "/sub/",
                                                   "%BDSDIR%/x/", "%NADA%/"}));

  // Without the Windows folder VORTEN.INI is not read.
  p_.DirWindows.clear();
  ASSERT_TRUE(Load());
  EXPECT_EQ(p_.Destinos[0], "%HLPDIR%/");
  EXPECT_EQ(p_.Destinos[1], "%WINDIR%/sub/");
}

TEST_F(UpdateTest, DateDefaultsToTheDescriptionFileDate) {
  WriteIni("Version=1\r\n");
  SetFileTime(dir_.File("upd/ACTUALIZADOR.INI"), 2024, 3, 5, 10, 11, 12);
  ASSERT_TRUE(Load());
  EXPECT_EQ(p_.Fecha, rtl::EncodeDateTime(2024, 3, 5, 10, 11, 12, 0));
}

TEST_F(UpdateTest, BadDateRaises) {
  WriteIni("Fecha=ayer\r\nfile1=a;%APPDIR%\r\n");
  EXPECT_THROW(Load(), rtl::EConvertError);
}

TEST_F(UpdateTest, MissingDescriptionOffersNothing) {
  ASSERT_TRUE(Load());
  EXPECT_TRUE(p_.Archivos.empty());
  EXPECT_EQ(p_.Fecha, 0.0);
  EXPECT_FALSE(p_.HayActualizacion(0));
}

TEST_F(UpdateTest, DecidesByPresenceAndDates) {
  WriteIni("Fecha=05/03/2024 10:00:00\r\nPath=nuevos\r\nfile1=corvane;%APPDIR%\\bin\r\n");
  const std::string nuevo = dir_.Write("upd/nuevos/corvane", "new");
  ASSERT_TRUE(Load());
  // Missing at its destination.
  EXPECT_TRUE(p_.HayActualizacion(0));
  // Not for a moment at or after the update's date.
  EXPECT_FALSE(p_.HayActualizacion(rtl::EncodeDateTime(2024, 3, 5, 10, 0, 0, 0)));
  EXPECT_TRUE(p_.HayActualizacion(rtl::EncodeDateTime(2024, 3, 5, 9, 59, 59, 0)));

  const std::string instalado = dir_.Write("app/bin/corvane", "old");
  SetFileTime(instalado, 2024, 3, 1, 8, 0, 0);
  SetFileTime(nuevo, 2024, 3, 4, 8, 0, 0);
  EXPECT_TRUE(p_.HayActualizacion(0));
  SetFileTime(nuevo, 2024, 3, 1, 8, 0, 0);  // same date
  EXPECT_FALSE(p_.HayActualizacion(0));
  SetFileTime(nuevo, 2024, 2, 1, 8, 0, 0);
  EXPECT_FALSE(p_.HayActualizacion(0));
  // A new file that cannot be read is skipped.
  std::filesystem::remove(nuevo);
  EXPECT_FALSE(p_.HayActualizacion(0));
}

TEST_F(UpdateTest, LaterFileInTheListStillCounts) {
  WriteIni("Fecha=05/03/2024 10:00:00\r\nfile1=a;%APPDIR%\r\nfile2=b;%APPDIR%\r\n");
  dir_.Write("upd/a", "");
  dir_.Write("upd/b", "");
  dir_.Write("app/a", "");
  dir_.Write("app/b", "");
  for (const char* f : {"upd/a", "app/a", "app/b"}) SetFileTime(dir_.File(f), 2024, 1, 1, 0, 0, 0);
  SetFileTime(dir_.File("upd/b"), 2024, 1, 2, 0, 0, 0);
  ASSERT_TRUE(Load());
  EXPECT_TRUE(p_.HayActualizacion(0));
}

TEST_F(UpdateTest, EntriesLeavingTheirFolderAreRefused) {
  WriteIni(
      "Fecha=05/03/2024 10:00:00\r\nfile1=x;..\\..\\etc\\x\r\nfile2=..\\y;%APPDIR%\r\n"
      "file3=z;%APPDIR%\\..\\..\r\nfile4=/etc/passwd;%APPDIR%\r\nfile5=ok;%APPDIR%\\bin\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(p_.Archivos, std::vector<std::string>{"ok"});
  EXPECT_EQ(p_.Destinos, std::vector<std::string>{App() + "bin/"});
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_NE(log_[0].find("file1=x;..\\..\\etc\\x"), std::string::npos) << log_[0];
  EXPECT_NE(log_[1].find("file2="), std::string::npos) << log_[1];
  EXPECT_NE(log_[3].find("file4="), std::string::npos) << log_[3];
  // The refused entries are not offered: only "ok", missing, is.
  EXPECT_TRUE(p_.HayActualizacion(0));
  dir_.Write("app/bin/ok", "");
  EXPECT_FALSE(p_.HayActualizacion(0));
}

}  // namespace
}  // namespace corvane
