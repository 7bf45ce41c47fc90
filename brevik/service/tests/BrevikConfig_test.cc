/*
 * Tests of the configuration layer: the INI reading rules of TIniFile, GetIni following the folder
 * given to SetCarpetaIni, the error texts, the debug output and its destinations, the masking of
 * login passwords, the cached general values and how often the file behind them is looked at, and
 * the shortening of session ids. The folder set by SetCarpetaIni and the debug output are shared
 * by the whole process. Each test that sets a folder therefore puts it back with SetCarpetaIni("")
 * before it ends. While a TCapturaDebug lives, it takes over the debug output.
 */
#include "brevik/service/BrevikConfig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Brevik_support.h"
#include "common/SysTools.h"
#include "platform/os/IniFiles.h"

namespace brevik {
namespace {

// One row of expected reads: Texto is what ReadString gives with the default "?", Entero what
// ReadInteger gives with the default -7, so "?" or -7 means the key was not found or, for Entero,
// is not a number.
struct ClaveIni {
  const char* Seccion;
  const char* Clave;
  const char* Texto;  // expected ReadString with default "?"
  int Entero;         // expected ReadInteger with default -7
};

TEST(IniFiles, MissingFileGivesEveryDefault) {
  test::TCarpetaTemp dir;
  TIniFile ini(dir.Ruta() + "Brevik.ini");
  EXPECT_EQ(ini.ReadString(SeccionConexion, ClaveIp, DefIp), "127.0.0.1");
  EXPECT_EQ(ini.ReadInteger(SeccionConexion, ClavePort, DefPort), 2000);
  EXPECT_EQ(ini.ReadInteger(SeccionGeneral, ClaveResponseTimeOut, DefResponseTimeOut), 20);
  EXPECT_EQ(ini.ReadInteger(SeccionGeneral, ClaveMaxActiveSessions, DefMaxActiveSessions), 1);
  EXPECT_EQ(ini.ReadInteger(SeccionGeneral, ClaveSessionTimeOut, DefSessionTimeOut), 0);
  EXPECT_EQ(ini.ReadString(SeccionGeneral, ClaveModuloApp, DefModuloApp), " ");
  EXPECT_FALSE(ini.ValueExists(SeccionGeneral, ClaveMAO));
}

// The rows show these rules. A leading BOM and lines starting with ';' are skipped, and a key
// before any section ("Suelta") is in no section. Section and key names match whatever their case
// and surrounding blanks. Values are trimmed and lose enclosing quotes. An empty value gives ""
// rather than the default. Of two equal keys the first wins (7, not 8). LF and CRLF both end a
// line. "abc" gives the integer default, and "$1F" reads as hexadecimal 31.
TEST(IniFiles, ProfileRules) {
  test::TCarpetaTemp dir;
  std::string f = dir.EscribirIni(
      "\xEF\xBB\xBF; comentario\r\n"
      "Suelta=1\r\n"
      "[ general ]\r\n"
      "  responsetimeout = 5 \r\n"
      "MAO=\"A12345\"\r\n"
      ";SessionTimeOut=9\r\n"
      "ModuloApp=\r\n"
      "MaxActiveSessions=7\r\n"
      "maxactivesessions=8\r\n"
      "[CONNECTION]\n"
      "Port=abc\n"
      "Ip = 10.0.0.1\n"
      "Hex=$1F\n");
  TIniFile ini(f);
  const ClaveIni casos[] = {
      {"GENERAL", "ResponseTimeOut", "5", 5},   {"General", "MAO", "A12345", -7},
      {"GENERAL", "SessionTimeOut", "?", -7},   {"GENERAL", "ModuloApp", "", -7},
      {"GENERAL", "MaxActiveSessions", "7", 7}, {"GENERAL", "Suelta", "?", -7},
      {"connection", "Port", "abc", -7},        {"CONNECTION", "Ip", "10.0.0.1", -7},
      {"CONNECTION", "Hex", "$1F", 31},         {"OTRA", "Ip", "?", -7},
  };
  // SCOPED_TRACE adds section/key to any failure message, so the failing row can be told apart.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.Seccion) + "/" + c.Clave);
    EXPECT_EQ(ini.ReadString(c.Seccion, c.Clave, "?"), c.Texto);
    EXPECT_EQ(ini.ReadInteger(c.Seccion, c.Clave, -7), c.Entero);
  }
}

// The second read returns 4 without a new TIniFile, so each read goes to the file rather than to a
// copy taken at construction.
TEST(IniFiles, EveryReadSeesTheFileAsItIsNow) {
  test::TCarpetaTemp dir;
  std::string f = dir.EscribirIni("[GENERAL]\nResponseTimeOut=3\n");
  TIniFile ini(f);
  EXPECT_EQ(ini.ReadInteger("GENERAL", "ResponseTimeOut", 20), 3);
  dir.EscribirIni("[GENERAL]\nResponseTimeOut=4\n");
  EXPECT_EQ(ini.ReadInteger("GENERAL", "ResponseTimeOut", 20), 4);
}

// GetIni names the file as the last folder given plus "Brevik.ini"; the reset to "" must move it
// away from the temporary folder, which is removed when dir goes out of scope.
TEST(BrevikConfig, GetIniFollowsTheFolderGiven) {
  test::TCarpetaTemp dir;
  dir.EscribirIni("[CONNECTION]\nPort=4321\n");
  SetCarpetaIni(dir.Ruta());
  EXPECT_EQ(GetIni().FileName(), dir.Ruta() + "Brevik.ini");
  EXPECT_EQ(GetIni().ReadInteger(SeccionConexion, ClavePort, DefPort), 4321);
  SetCarpetaIni("");
  EXPECT_NE(GetIni().FileName(), dir.Ruta() + "Brevik.ini");
}

// Codes 1 to 4 have their own texts, while 0, 5 and -1 give the generic one; texts holding %s come
// back unfilled.
TEST(BrevikConfig, GetErrMsgTexts) {
  const std::pair<int, std::string> casos[] = {
      {0, "Error indefinido."},
      {1, "General."},
      {2, "No hay conexi\xf3n establecida con el Servidor de Comunicaciones Vorten."},
      {3, "La sesi\xf3n %s no es v\xe1lida"},
      {4, "No se permiten mas de %s sesiones activas y ya se ha alcanzado dicha cantidad."},
      {5, "Error indefinido."},
      {-1, "Error indefinido."},
  };
  for (const auto& [code, text] : casos) EXPECT_EQ(GetErrMsg(code), text) << code;
}

// find rather than equality allows the output to add text around "[Brevik] hola".
TEST(BrevikConfig, DebugWritesWithThePrefix) {
  test::TCapturaDebug captura;
  Debug("hola");
  auto l = captura.Lineas();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find("[Brevik] hola"), std::string::npos) << l[0];
}

// Debug lines are built only while the library's output takes them: not
// for destination none, nor for a system log nobody listens on (until it
// is looked for again); a listening one or a file gets them. The last row
// leaves an output that takes lines, as the other tests expect.
TEST(BrevikConfig, DebugLinesAreBuiltOnlyWhileTheOutputTakesThem) {
  test::TCarpetaTemp dir;
  const std::string escucha = dir.Ruta() + "log", nadie = dir.Ruta() + "nadie";
  // The recorder reads from the start, so a syslog write in the loop cannot block on a full
  // socket.
  test::TSyslogGrabado log(escucha);
  log.Empezar();
  struct Caso {
    std::string Seccion;
    bool Activa;
  };
  const Caso casos[] = {
      {"Output=none\n", false},
      {"Output=syslog\nSyslogSocket=" + nadie + "\n", false},
      {"Output=syslog\nSyslogSocket=" + escucha + "\n", true},
      {"Output=file\nFile=" + dir.Ruta() + "debug.log\n", true},
  };
  SetCarpetaIni(dir.Ruta());
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.Seccion);
    // Each row rewrites the same Brevik.ini and restarts the output, so the DEBUG section is read
    // again for every row.
    dir.EscribirIni("[DEBUG]\n" + c.Seccion);
    IniciarSalidaDepuracion();
    EXPECT_EQ(DepuracionActiva(), c.Activa);
    // A line is sent in every row; only the rows whose output takes lines must leave a trace, one
    // syslog record and one file line.
    Debug("llega " + c.Seccion.substr(0, c.Seccion.find('\n')));
  }
  // The library's output is stopped before the file is read, and the common output is cleared
  // before the folder is reset.
  DetenerSalidaDepuracion();
  common::SetDebugOutput(nullptr);
  SetCarpetaIni("");
  // Records arrive on the recorder's thread, hence the wait; exactly one record shows the row
  // without a listener delivered nothing.
  ASSERT_TRUE(log.Esperar(1));
  ASSERT_EQ(log.Registros().size(), 1u);
  EXPECT_NE(log.Registros()[0].find("[Brevik] llega Output=syslog"), std::string::npos) << log.Registros()[0];
  std::ifstream f(dir.Ruta() + "debug.log");
  std::string linea;
  std::getline(f, linea);
  EXPECT_NE(linea.find("[Brevik] llega Output=file"), std::string::npos) << linea;
}

// A login line counted by hand: header, then the body of a web-service login
// with the password "abc" and the module "W".
std::string LineaLogin(const std::string& clave8, const std::string& clave20) {
  // The body is 136 characters: 8 for the first password field, 17, "W", 8, 17, 17, 15, 3, 20, the
  // 20-character second password field, then 10. It follows a 31-character header, so the first
  // field sits at offset 31 and the second at 31+106 = 137.
  std::string cuerpo = clave8 + std::string(17, '0') + "W" + std::string(8, ' ') + std::string(17, '0') +
                       std::string(17, '0') + std::string(15, ' ') + "00 " + std::string(20, ' ') + clave20 +
                       std::string(10, ' ');
  // 27 header characters plus "7000" make 31, where the body starts.
  return "0167A0010024031510203000042"
         "7000" +
         cuerpo;
}

// Rows: a login alone, with a newline, and as the second line after another message all get both
// fields masked. The layout line, though it holds "7000" after its header, is left as is. A login
// cut at 35 characters masks only offsets 31 to 34, and a short or empty line passes unchanged.
TEST(BrevikConfig, OcultarClavesMasksBothPasswordFieldsOfALogin) {
  const std::string login = LineaLogin("abc     ", "abc" + std::string(17, ' '));
  // 31 header characters plus 136 body characters give 167.
  ASSERT_EQ(login.size(), 167u);
  const std::string oculto = LineaLogin(std::string(8, '*'), std::string(20, '*'));
  const std::string layout =
      "0051A00100240315102030000017020"
      "70002403150004"
      "2S"
      "x";
  struct Caso {
    std::string Entrada, Esperado;
  };
  const Caso casos[] = {
      {login, oculto},
      {login + "\n", oculto + "\n"},
      {layout + "\n" + login + "\n", layout + "\n" + oculto + "\n"},
      {layout, layout},
      {login.substr(0, 35), oculto.substr(0, 35)},
      {"0010A", "0010A"},
      {"", ""},
  };
  for (const auto& c : casos) EXPECT_EQ(OcultarClaves(c.Entrada), c.Esperado) << c.Entrada;
}

// The offsets checked here match LineaLogin's (31 for 8, 137 for 20), and the spans 0–30 and
// 39–136 must stay identical.
TEST(BrevikConfig, OcultarClavesOnALoginBuiltByTheMessageClass) {
  auto l = test::NuevoLogin("s3creta", 42);
  const std::string texto = l->Mensaje();
  ASSERT_NE(texto.find("s3creta"), std::string::npos);
  const std::string o = OcultarClaves(texto);
  EXPECT_EQ(o.find("s3creta"), std::string::npos);
  EXPECT_EQ(o.substr(31, 8), std::string(8, '*'));
  EXPECT_EQ(o.substr(137, 20), std::string(20, '*'));
  EXPECT_EQ(o.substr(0, 31), texto.substr(0, 31));
  EXPECT_EQ(o.substr(39, 98), texto.substr(39, 98));
}

}  // namespace
}  // namespace brevik

namespace brevik {
namespace {

// The file's modification time set back to T.
void Fechar(const std::string& Archivo, const timespec& T) {
  // utimensat takes access then modification time; both are set to T, and flags 0 follow symlinks.
  timespec ts[2] = {T, T};
  ASSERT_EQ(utimensat(AT_FDCWD, Archivo.c_str(), ts, 0), 0);
}

timespec Modificado(const std::string& Archivo) {
  struct stat st {};
  stat(Archivo.c_str(), &st);
  return st.st_mtim;
}

// The same-length content with its old time restored must not be read again, so a change is
// detected from the file's metadata, not its text.
TEST(BrevikConfig, GeneralValuesAreReadAgainOnlyWhenTheFileChanges) {
  test::TCarpetaTemp dir;
  SetCarpetaIni(dir.Ruta());
  std::string f = dir.EscribirIni("[GENERAL]\nMAO=A00102\nModuloApp=W\nResponseTimeOut=5\nMaxActiveSessions=3\n");
  TConfigGeneral c = ConfiguracionGeneral();
  EXPECT_EQ(c.MAO, "A00102");
  EXPECT_EQ(c.ModuloApp, "W");
  EXPECT_EQ(c.ResponseTimeOut, 5);
  EXPECT_EQ(c.MaxActiveSessions, 3);

  // Other values of the same size with the old time: not read again.
  timespec antes = Modificado(f);
  dir.EscribirIni("[GENERAL]\nMAO=B00999\nModuloApp=X\nResponseTimeOut=7\nMaxActiveSessions=4\n");
  Fechar(f, antes);
  MirarConfiguracionYa();
  EXPECT_EQ(ConfiguracionGeneral().MAO, "A00102");

  // A new time: read again.
  timespec despues = antes;
  // Ten seconds later than the original time is enough to count as a change.
  despues.tv_sec += 10;
  Fechar(f, despues);
  MirarConfiguracionYa();
  c = ConfiguracionGeneral();
  EXPECT_EQ(c.MAO, "B00999");
  EXPECT_EQ(c.ModuloApp, "X");
  EXPECT_EQ(c.ResponseTimeOut, 7);
  EXPECT_EQ(c.MaxActiveSessions, 4);

  // Gone: the defaults.
  std::remove(f.c_str());
  MirarConfiguracionYa();
  c = ConfiguracionGeneral();
  EXPECT_EQ(c.ModuloApp, " ");
  EXPECT_EQ(c.ResponseTimeOut, 20);
  EXPECT_EQ(c.MaxActiveSessions, 1);
  SetCarpetaIni("");
}

// With a one-hour interval only these trigger a look: a new folder from SetCarpetaIni or a call to
// MirarConfiguracionYa. Edits and removal inside the interval are not seen.
TEST(BrevikConfig, TheFileIsLookedAtAtMostOncePerInterval) {
  test::TCarpetaTemp dir;
  SetCarpetaIni(dir.Ruta());
  std::string f = dir.EscribirIni("[GENERAL]\nMAO=A00102\n");
  SetMiradaConfiguracion(std::chrono::hours(1));
  EXPECT_EQ(ConfiguracionGeneral().MAO, "A00102");

  // Edited, then gone, within the interval: not looked at.
  dir.EscribirIni("[GENERAL]\nMAO=B00999\nModuloApp=X\n");
  // The time is moved forward, so only the interval can explain the old MAO staying.
  Fechar(f, timespec{Modificado(f).tv_sec + 10, 0});
  EXPECT_EQ(ConfiguracionGeneral().MAO, "A00102");
  std::remove(f.c_str());
  EXPECT_EQ(ConfiguracionGeneral().MAO, "A00102");

  // Another file: looked at at once.
  test::TCarpetaTemp otra;
  otra.EscribirIni("[GENERAL]\nMAO=C00777\n");
  SetCarpetaIni(otra.Ruta());
  EXPECT_EQ(ConfiguracionGeneral().MAO, "C00777");

  // A look asked for.
  otra.EscribirIni("[GENERAL]\nMAO=D00555\nMaxActiveSessions=9\n");
  EXPECT_EQ(ConfiguracionGeneral().MAO, "C00777");
  MirarConfiguracionYa();
  EXPECT_EQ(ConfiguracionGeneral().MaxActiveSessions, 9);

  // The default interval: an operator's edit is seen without asking.
  SetMiradaConfiguracion(DefMiradaConfiguracion);
  EXPECT_EQ(ConfiguracionGeneral().MAO, "D00555");
  otra.EscribirIni("[GENERAL]\nMAO=E00333\nModuloApp=Y\nMaxActiveSessions=12\n");
  // Polls every 20 ms for up to ten default intervals until the edit is seen without a forced
  // look.
  const auto limite = std::chrono::steady_clock::now() + 10 * DefMiradaConfiguracion;
  while (ConfiguracionGeneral().MAO != "E00333" && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ConfiguracionGeneral().MAO, "E00333");
  SetCarpetaIni("");
}

// "..." is followed by at most the last four characters; shorter ids are shown whole and an empty
// one as "...".
TEST(BrevikConfig, SessionIdsShowOnlyTheirLastFourCharacters) {
  EXPECT_EQ(SesionVisible("a1b2c3d4e5f6"), "...e5f6");
  EXPECT_EQ(SesionVisible("xyz"), "...xyz");
  EXPECT_EQ(SesionVisible(""), "...");
}

}  // namespace
}  // namespace brevik
