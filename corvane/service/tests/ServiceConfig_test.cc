/*
 * Tests TServiceConfig by writing XML configurations into a temporary home folder, loading them,
 * and checking the typed values, defaults and errors its getters give. The ConfigTest fixture
 * points the home folder at that folder and hooks every callback, so each test can check the log
 * lines, stop requests, log settings and auto-save ids that a load produces. Doc and App build the
 * documents, and Load writes corvane.xml before loading it. Each test loads first and queries
 * afterwards; later tests cover replacing, saving and reading from several threads.
 */
#include "corvane/service/ServiceConfig.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <vector>

#include "common/CryptTools.h"
#include "corvane/service/ServiceHome.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

using common::EXMLConfigError;

// One OnLog call, with its three arguments kept as passed; every check in this file expects
// channels 29.
struct LogLine {
  std::string text;
  int kind, channels;
};

// A configuration file in a temporary home, with the events recorded.
class ConfigTest : public testing::Test {
 protected:
  // The home folder is set before any load, because LoadConfiguration("") and SaveBuildNumber
  // resolve their file from it (see SavesGoToTheHomeFile).
  ConfigTest() {
    SetHomeFolder(dir_.Path());
    cfg_.OnLog = [this](const std::string& t, int k, int c) { log_.push_back({t, k, c}); };
    cfg_.OnRequestStop = [this] { ++stops_; };
    cfg_.OnLogSettings = [this](const TLogSettings& s) {
      settings_ = s;
      ++settingsCalls_;
    };
    cfg_.OnMarkAutoSave = [this](const std::string& id) { autoSave_.push_back(id); };
  }
  // Undoes the constructor's SetHomeFolder once the test ends.
  ~ConfigTest() override { SetHomeFolder(""); }

  // accesoDatos attributes and children, aplicacion children, other sections.
  static std::string Doc(const std::string& acceso, const std::string& aplicacion, const std::string& rest = "") {
    // The acceso argument must close the accesoDatos opening tag itself and may add children after
    // it. For example, Doc("tipo=\"ADO\">", App()) gives <accesoDatos
    // tipo="ADO"></accesoDatos><aplicacion><appServer port="2106"/><version
    // buildNumber="5"/></aplicacion>. The rest argument adds sibling sections such as <log/>.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion>"
           "<accesoDatos " + acceso + "</accesoDatos>"
           "<aplicacion>" + aplicacion + "</aplicacion>" + rest + "</configuracion>\n";
  }
  // Port 2106 and build 5 are the values that later checks expect, for example MustRebuild(5) and
  // GetPort()==2106.
  static std::string App(const std::string& extra = "") {
    return "<appServer port=\"2106\"/><version buildNumber=\"5\"/>" + extra;
  }
  // Each call overwrites corvane.xml, so a second Load replaces the document the first one wrote.
  bool Load(const std::string& xml) { return cfg_.LoadConfiguration(dir_.Write("corvane.xml", xml)); }
  // Produces the enciphered form that the configuration deciphers on reading; BadInput shows that
  // such values are expected to be Base 64.
  static std::string Enc(const std::string& clear) {
    return common::EncodeStr(clear, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "",
                             nullptr);
  }

  // The temporary home; corvane.xml is written here.
  os::test::TTempFolder dir_;
  TServiceConfig cfg_;
  std::vector<LogLine> log_;
  // stops_ counts OnRequestStop calls and settingsCalls_ counts OnLogSettings calls; neither is
  // reset between loads unless a test resets it.
  int stops_ = 0, settingsCalls_ = 0;
  TLogSettings settings_;
  // Ids passed to OnMarkAutoSave, in call order, accumulated across loads.
  std::vector<std::string> autoSave_;
};

// The tipo text is matched by case: "ado" and "Paradox" both fall back to taBDE, while "ADO" gives
// taADO. Encryption is on unless encripta is "no"; an absent or empty attribute still counts as
// on.
TEST_F(ConfigTest, AccessTypeAndEncryption) {
  struct Row {
    std::string acceso;
    int tipo;
    bool encriptado;
    std::string line;
  };
  const Row rows[] = {
      {"tipo=\"ado\">", taBDE, true, "Encriptado"},
      {"tipo=\"ADO\">", taADO, true, "Encriptado"},
      {"tipo=\"SDAC\" encripta=\"si\">", taSDAC, true, "Encriptado"},
      {"tipo=\"BDE\" encripta=\"\">", taBDE, true, "Encriptado"},
      {"tipo=\"Paradox\" encripta=\"no\">", taBDE, false, "Sin encriptaci\xF3n \"no\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.acceso);
    // Cleared so that log_[0] is the first line of this row's load.
    log_.clear();
    ASSERT_TRUE(Load(Doc(r.acceso, App())));
    EXPECT_EQ(cfg_.TipoAcceso(), r.tipo);
    EXPECT_EQ(cfg_.Encriptado(), r.encriptado);
    ASSERT_FALSE(log_.empty());
    // The first line logged by a load reports the encryption state, and the "no" case quotes the
    // attribute's value.
    EXPECT_EQ(log_[0].text, r.line);
    EXPECT_EQ(log_[0].kind, 0);
    EXPECT_EQ(log_[0].channels, 29);
  }
  EXPECT_EQ(TipoAccesoToStr(taADO), "ADO");
  EXPECT_EQ(TipoAccesoToStr(taSDAC), "SDAC");
  // An unknown value such as 9 also maps to "BDE", matching the fallback used when reading.
  EXPECT_EQ(TipoAccesoToStr(9), "BDE");
}

// A non-numeric port falls back to 2106, but a missing attribute, 0 or 65536 raises. For control
// port 3, an absent, "1" or "x" value gives 12109, while 70000 and -4 raise.
TEST_F(ConfigTest, PortsFromTheApplicationServerKey) {
  struct Row {
    std::string appServer;
    int port;         // -1: the read raises
    int controlPort;  // for instance 3; -1: the read raises
    std::string keyInError;
  };
  const Row rows[] = {
      {"<appServer port=\"2200\"/>", 2200, 12109, ""},
      {"<appServer port=\"abc\"/>", 2106, 12109, ""},
      {"<appServer/>", -1, 12109, "port"},
      {"<appServer port=\"2106\" controlPort=\"1\"/>", 2106, 12109, ""},
      {"<appServer port=\"2106\" controlPort=\"x\"/>", 2106, 12109, ""},
      {"<appServer port=\"2106\" controlPort=\"3000\"/>", 2106, 3000, ""},
      {"<appServer port=\"2106\" controlPort=\"70000\"/>", 2106, -1, "controlPort"},
      {"<appServer port=\"0\" controlPort=\"-4\"/>", -1, -1, "port"},
      {"<appServer port=\"65536\"/>", -1, 12109, "port"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.appServer);
    ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", r.appServer + "<version buildNumber=\"1\"/>")));
    // A negative expectation means GetPort must throw EXMLConfigError whose message names the key.
    // Any other exception type escapes the loop and fails the test.
    if (r.port < 0) {
      try {
        cfg_.GetPort();
        ADD_FAILURE() << "no error";
      } catch (const EXMLConfigError& e) {
        EXPECT_NE(std::string(e.what()).find(r.keyInError), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(cfg_.GetPort(), r.port);
    }
    if (r.controlPort < 0) {
      try {
        cfg_.GetControlPort(3);
        ADD_FAILURE() << "no error";
      } catch (const EXMLConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("controlPort"), std::string::npos) << e.what();
      }
    } else {
      EXPECT_EQ(cfg_.GetControlPort(3), r.controlPort);
    }
  }
}

// Zero, negative and missing values all give 2; only a non-numeric value is also logged.
TEST_F(ConfigTest, SaveIntervalIsReadOnceAndDefaultsToTwo) {
  struct Row {
    std::string key;
    int seconds;
    bool logged;
  };
  const Row rows[] = {{"<saveInterval>0</saveInterval>", 2, false},
                      {"<saveInterval>-5</saveInterval>", 2, false},
                      {"<saveInterval>7</saveInterval>", 7, false},
                      {"", 2, false},
                      {"<saveInterval>abc</saveInterval>", 2, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    // A fresh config is used for each row, because the interval is kept after the first read, and
    // cfg_ would return the first row's value for every row.
    TServiceConfig c;
    std::vector<LogLine> lines;
    c.OnLog = [&](const std::string& t, int k, int ch) { lines.push_back({t, k, ch}); };
    ASSERT_TRUE(c.LoadConfiguration(dir_.Write("corvane.xml", Doc("tipo=\"ADO\">", App(r.key)))));
    // Drops the load's own lines so that only GetSaveInterval's logging is counted.
    lines.clear();
    EXPECT_EQ(c.GetSaveInterval(), r.seconds);
    ASSERT_EQ(lines.size(), r.logged ? 1u : 0u);
    if (r.logged) {
      // rfind with position 0 is a starts-with check.
      EXPECT_EQ(lines[0].text.rfind("Error leyendo saveinterval :", 0), 0u) << lines[0].text;
      EXPECT_EQ(lines[0].kind, 4);
      EXPECT_EQ(lines[0].channels, 29);
    }
    // Kept: a change of the file is not seen.
    dir_.Write("corvane.xml", Doc("tipo=\"ADO\">", App("<saveInterval>9</saveInterval>")));
    // Even the 2-second default is kept, although the file now says 9.
    EXPECT_EQ(c.GetSaveInterval(), r.seconds);
  }
}

// Without the key the rule is cambioversion: rebuild only when the build passed in differs from
// the file's 5. So 5 gives false and 6 gives true. "SIEMPRE" rebuilds always and "nunca" never;
// mixed letter case is accepted.
TEST_F(ConfigTest, RebuildRuleAndFlags) {
  struct Row {
    std::string keys;
    bool rebuildSame, rebuildOther;  // exe build 5 (the file's) and 6
  };
  const Row rows[] = {
      {"", false, true},
      {"<chequearReconstruirDatos>SIEMPRE</chequearReconstruirDatos>", true, true},
      {"<chequearReconstruirDatos>CambioVersion</chequearReconstruirDatos>", false, true},
      {"<chequearReconstruirDatos>nunca</chequearReconstruirDatos>", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.keys);
    ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(r.keys))));
    EXPECT_EQ(cfg_.MustRebuild(5), r.rebuildSame);
    EXPECT_EQ(cfg_.MustRebuild(6), r.rebuildOther);
  }
  // comitentesMasivos and commandTimeOut are read from accesoDatos, and ApplyThreaded from an
  // attribute of appServer.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\"><comitentesMasivos>si</comitentesMasivos><commandTimeOut>45</commandTimeOut>",
                       "<appServer port=\"1\" ApplyThreaded=\"SI\"/><version buildNumber=\"5\"/>"
                       "<abrirDataSetInicio>no</abrirDataSetInicio>"
                       "<depurarDatos>N</depurarDatos><depurarTimeOut>12</depurarTimeOut>")));
  EXPECT_TRUE(cfg_.GetComitentesMasivos());
  EXPECT_EQ(cfg_.GetCommandTimeOut(), 45);
  // "SI" counts as false here, unlike the case-insensitive rebuild rule.
  EXPECT_FALSE(cfg_.GetApplyThreaded());  // exactly "si"
  EXPECT_FALSE(cfg_.GetAbrirDataSetInicio());
  EXPECT_FALSE(cfg_.GetDepurarDatos());
  EXPECT_EQ(cfg_.GetDepurarTimeOut(), 12);
  EXPECT_EQ(cfg_.GetBuildNumber(), 5);
  // Defaults.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  EXPECT_FALSE(cfg_.GetComitentesMasivos());
  EXPECT_EQ(cfg_.GetCommandTimeOut(), 30);
  EXPECT_TRUE(cfg_.GetApplyThreaded());
  EXPECT_TRUE(cfg_.GetAbrirDataSetInicio());
  EXPECT_TRUE(cfg_.GetDepurarDatos());
  EXPECT_EQ(cfg_.GetDepurarTimeOut(), 30);
  EXPECT_EQ(cfg_.GetChequearReconstruirDatos(), "cambioversion");
  // depurarTimeOut that is not a whole number makes the read fail.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App("<depurarTimeOut>x</depurarTimeOut>"))));
  // Unlike saveInterval, which logs and falls back, a bad depurarTimeOut throws a conversion error
  // from the getter.
  EXPECT_THROW(cfg_.GetDepurarTimeOut(), rtl::EConvertError);
  // buildNumber not a whole number is 0; without the attribute the read raises.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", "<appServer port=\"1\"/><version buildNumber=\"x\"/>")));
  EXPECT_EQ(cfg_.GetBuildNumber(), 0);
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", "<appServer port=\"1\"/><version/>")));
  EXPECT_THROW(cfg_.GetBuildNumber(), EXMLConfigError);
}

// OnLogSettings runs once per successful load; settingsCalls_ is checked only after the first load
// here.
TEST_F(ConfigTest, LogSection) {
  // Without the key: the creation defaults, so no text file and no memory log.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  ASSERT_EQ(settingsCalls_, 1);
  EXPECT_FALSE(settings_.GrabarArchivo);
  EXPECT_FALSE(settings_.LogMemoria);
  EXPECT_FALSE(settings_.Reset);
  EXPECT_EQ(settings_.DiasLogServicio, 0);
  EXPECT_EQ(settings_.FiltrarProvider, "none");
  EXPECT_EQ(settings_.FormatoHoraArchivo, "yyyy-mm-dd hh:nn:ss zzz");
  // An empty key: the key's defaults.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(), "<log/>")));
  EXPECT_FALSE(settings_.GrabarArchivo);
  EXPECT_TRUE(settings_.LogMemoria);
  EXPECT_TRUE(settings_.Reset);
  EXPECT_EQ(settings_.DiasLogServicio, 2);
  EXPECT_EQ(settings_.FormatoHoraVentana, "hh:nn:ss");
  // Every key.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(),
                       "<log><filtrarProvider>prOrdenes, prOfertas</filtrarProvider>"
                       "<filtrarClientCache>all</filtrarClientCache><filtrarMensaje>all</filtrarMensaje>"
                       "<logDebug>si</logDebug><logTiempoUpdates>si</logTiempoUpdates>"
                       "<formatoHoraArchivo>tt</formatoHoraArchivo><formatoHoraVentana>c</formatoHoraVentana>"
                       "<mostrarGrabacion>si</mostrarGrabacion><grabarArchivo reset=\"no\">si</grabarArchivo>"
                       "<logMemoria>no</logMemoria><grabarValoresRefresco>si</grabarValoresRefresco>"
                       "<logReconcileUpdateError>si</logReconcileUpdateError>"
                       "<diasLogServicio>5</diasLogServicio></log>")));
  EXPECT_EQ(settings_.FiltrarProvider, "prOrdenes, prOfertas");
  EXPECT_EQ(settings_.FiltrarClientCache, "all");
  EXPECT_TRUE(settings_.LogDebug && settings_.LogTiempoUpdates && settings_.MostrarGrabacion &&
              settings_.GrabarArchivo && settings_.GrabarValoresRefresco && settings_.LogReconcileUpdateError);
  // reset="no" on grabarArchivo turns Reset off while the element's text "si" turns GrabarArchivo
  // on.
  EXPECT_FALSE(settings_.Reset);
  EXPECT_FALSE(settings_.LogMemoria);
  EXPECT_EQ(settings_.FormatoHoraArchivo, "tt");
  EXPECT_EQ(settings_.FormatoHoraVentana, "c");
  EXPECT_EQ(settings_.DiasLogServicio, 5);
}

// Username, password and nroAgente are written with Enc and read back in clear, including the '@'
// and the space.
TEST_F(ConfigTest, EncipheredValuesReadBack) {
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App("<nroAgente>" + Enc("0142") + "</nroAgente>"),
                       "<actualizacion><pathNuevaVersion>/Srv/Nuevas</pathNuevaVersion>"
                       "<username>" + Enc("operador") + "</username><password>" + Enc("cl@ve 1") +
                           "</password></actualizacion>")));
  TActualizacion a = cfg_.Actualizacion();
  EXPECT_TRUE(a.Existe);
  // A Linux path keeps its letter case.
  EXPECT_EQ(a.PathNuevaVersion, "/Srv/Nuevas");
  EXPECT_EQ(a.Username, "operador");
  EXPECT_EQ(a.Password, "cl@ve 1");
  EXPECT_EQ(cfg_.GetNroAgente(), "0142");
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  EXPECT_FALSE(cfg_.Actualizacion().Existe);
  // With no nroAgente key the value is "none".
  EXPECT_EQ(cfg_.GetNroAgente(), "none");
}

// An empty <actualizacion/> sets Existe and fills in the default program names.
TEST_F(ConfigTest, OutsideProgramsAndMounts) {
  // Defaults: the programs' own names.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(), "<actualizacion/>")));
  TActualizacion a = cfg_.Actualizacion();
  EXPECT_EQ(a.Launcher, "launch2.exe");
  EXPECT_EQ(a.Actualizador, "ACTUALIZADOR.EXE");
  EXPECT_EQ(a.ActualizadorSha256, "");
  EXPECT_TRUE(a.Montajes.empty());
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(),
                       "<actualizacion><launcher>/opt/l</launcher><actualizador> bin/act </actualizador>"
                       "<actualizadorSha256> AB12 </actualizadorSha256><dirWindows>/w</dirWindows>"
                       "<montaje prefijo=\"\\\\srv\\a\" carpeta=\"/mnt/a\"/><montaje prefijo=\"//b\"/>"
                       "<montaje prefijo=\"//c\" carpeta=\"/mnt/c\"/></actualizacion>")));
  a = cfg_.Actualizacion();
  EXPECT_EQ(a.Launcher, "/opt/l");
  // Values are trimmed: " bin/act " becomes "bin/act", and " AB12 " becomes "AB12".
  EXPECT_EQ(a.Actualizador, "bin/act");
  EXPECT_EQ(a.ActualizadorSha256, "AB12");
  EXPECT_EQ(a.DirWindows, "/w");
  // An entry without its folder is left out.
  ASSERT_EQ(a.Montajes.size(), 2u);
  EXPECT_EQ(a.Montajes[0].Prefijo, "\\\\srv\\a");
  EXPECT_EQ(a.Montajes[1].Carpeta, "/mnt/c");
}

// A file that cannot be read makes LoadConfiguration return false rather than throw. It logs one
// kind-1 line starting with the path, and OnLogSettings is never called.
TEST_F(ConfigTest, BadInput) {
  // Not well-formed, and missing: logged, stop requested, nothing read.
  struct Row {
    std::string file;
    std::string bytes;  // empty: the file does not exist
  };
  const Row rows[] = {{"corvane.xml", "<configuracion><accesoDatos tipo=\"ADO\"></configuracion>"},
                      {"missing.xml", ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    log_.clear();
    stops_ = 0;
    settingsCalls_ = 0;
    // For the missing case only the path inside the temporary folder is built; nothing is written.
    const std::string f = r.bytes.empty() ? dir_.File(r.file) : dir_.Write(r.file, r.bytes);
    EXPECT_FALSE(cfg_.LoadConfiguration(f));
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(settingsCalls_, 0);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].text.rfind("Error obteniendo " + f + " ", 0), 0u) << log_[0].text;
    EXPECT_EQ(log_[0].kind, 1);
    EXPECT_EQ(log_[0].channels, 29);
  }
  // An enciphered value that is not Base 64: an error naming the key.
  try {
    // The throw comes from Load itself, so enciphered values are deciphered during the load, and
    // the message carries the key's path.
    Load(Doc("tipo=\"ADO\">", App(), "<actualizacion><username>no*base64!</username></actualizacion>"));
    ADD_FAILURE() << "no error";
  } catch (const EXMLConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("actualizacion/username"), std::string::npos) << e.what();
  }
  // Required keys.
  EXPECT_THROW(Load("<c><aplicacion/></c>"), EXMLConfigError);
  EXPECT_THROW(Load("<c><accesoDatos/><aplicacion/></c>"), EXMLConfigError);
  EXPECT_THROW(Load("<c><accesoDatos tipo=\"BDE\"/></c>"), EXMLConfigError);  // recuperacionAnteNoMutex needs aplicacion
}

// Times are stored as fractions of a day, so multiplying by 1440 gives minutes; "08:30:30" is
// 510.5. An unreadable apertura gives 0 and an unreadable cierre gives 1439 (23:59), each with its
// Leido flag false. Rejected forms include hour 25, minute 61, no colon, a one-digit minute, a
// trailing " pm" and an empty value.
TEST_F(ConfigTest, ScheduleTimes) {
  struct Row {
    std::string attrs;
    bool apOk, ciOk;
    double apertura, cierre;  // in minutes
  };
  const Row rows[] = {
      {"apertura=\"8:30\" cierre=\"18:00\"", true, true, 8 * 60 + 30, 18 * 60},
      {"apertura=\"08:30:30\" cierre=\"23:59:59\"", true, true, 8 * 60 + 30.5, 23 * 60 + 59 + 59 / 60.0},
      {"apertura=\"25:00\" cierre=\"18:61\"", false, false, 0, 23 * 60 + 59},
      {"apertura=\"8\" cierre=\"8:3\"", false, false, 0, 23 * 60 + 59},
      {"apertura=\"8:30 pm\" cierre=\"\"", false, false, 0, 23 * 60 + 59},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.attrs);
    ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App("<horarios><funcionamiento " + r.attrs + "/></horarios>"))));
    THorarios h = cfg_.Horarios();
    // Existe only says that the section is present, whatever the times read.
    EXPECT_TRUE(h.Existe);
    EXPECT_EQ(h.AperturaLeida, r.apOk);
    EXPECT_EQ(h.CierreLeido, r.ciOk);
    EXPECT_NEAR(h.Apertura * 1440, r.apertura, 1e-6);
    EXPECT_NEAR(h.Cierre * 1440, r.cierre, 1e-6);
  }
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  EXPECT_FALSE(cfg_.Horarios().Existe);
}

// " cerrar " is trimmed and matched regardless of letter case. Only datasets with a non-empty id
// and grabarAutomaticamente exactly "si" are reported, in document order; so cdX (no attribute),
// the empty id and cdY ("SI") are skipped.
TEST_F(ConfigTest, RecoveryAndAutoSaveDataSets) {
  const std::string keys =
      "<recuperacionAnteError> cerrar </recuperacionAnteError>"
      "<recuperacionAnteNoMutex>CerrarYReintentar</recuperacionAnteNoMutex>"
      "<datasets><dataset id=\"cdOrdenes\" grabarAutomaticamente=\"si\"/><dataset id=\"cdX\"/>"
      "<dataset id=\"\" grabarAutomaticamente=\"si\"/><dataset id=\"cdPrecios\" grabarAutomaticamente=\"si\"/>"
      "<dataset id=\"cdY\" grabarAutomaticamente=\"SI\"/></datasets>";
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App(keys))));
  EXPECT_EQ(cfg_.RecuperacionAnteError(), reCerrar);
  EXPECT_EQ(cfg_.RecuperacionAnteNoMutex(), reCerrarYReintentar);
  EXPECT_EQ(autoSave_, (std::vector<std::string>{"cdOrdenes", "cdPrecios"}));
  // autoSave_ keeps the ids from the first load; only the recovery value is checked after this BDE
  // load.
  ASSERT_TRUE(Load(Doc("tipo=\"BDE\">", App(keys))));
  EXPECT_EQ(cfg_.RecuperacionAnteError(), reNone);  // ADO only
  // Unknown and empty texts map to 0, the same value as "none".
  const std::tuple<std::string, int> texts[] = {{"none", 0}, {"CERRAR", 1}, {"x", 0}, {"", 0}};
  for (const auto& [t, v] : texts) EXPECT_EQ(StrToRecuperacion(t), v) << t;
  EXPECT_EQ(RecuperacionToStr(0), "NONE");
  EXPECT_EQ(RecuperacionToStr(2), "CERRARYREINTENTAR");
  EXPECT_EQ(RecuperacionToStr(3), "NINGUNO");
}

// The save goes to the home's corvane.xml even though the config was loaded from other.xml, which
// stays byte for byte the same. Since "again" loads the new file successfully, the save writes a
// complete configuration, not just the number.
TEST_F(ConfigTest, SavesGoToTheHomeFile) {
  ASSERT_TRUE(cfg_.LoadConfiguration(dir_.Write("other.xml", Doc("tipo=\"ADO\">", App()))));
  cfg_.SaveBuildNumber(77);
  TServiceConfig again;
  ASSERT_TRUE(again.LoadConfiguration(""));  // <home>/corvane.xml
  EXPECT_EQ(again.FileName(), dir_.File("corvane.xml"));
  EXPECT_EQ(again.GetBuildNumber(), 77);
  EXPECT_EQ(dir_.Read("other.xml"), Doc("tipo=\"ADO\">", App()));
}

// Thread 0 saves builds 0 to 49 while threads 1 to 3 read the port; every thread also reads the
// build number on each pass. After the joins the last save, 49, must be the one that is read.
TEST_F(ConfigTest, ReadsAndWritesFromSeveralThreads) {
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0)
          cfg_.SaveBuildNumber(i);
        else
          EXPECT_EQ(cfg_.GetPort(), 2106);
        cfg_.GetBuildNumber();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cfg_.GetBuildNumber(), 49);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A replacement takes effect and reaches the file only when it reads back as
// a configuration; otherwise the document in force and its file stay.
TEST_F(ConfigTest, ReplacementKeepsTheDocumentAndFileWhenItDoesNotReadBack) {
  // Build 7 comes from the file, so the checks after each failure show that the first document is
  // still in force.
  const std::string first = Doc("tipo=\"ADO\">", App("<saveInterval>7</saveInterval>"));
  ASSERT_TRUE(Load(first));
  const std::string onDisk = dir_.Read("corvane.xml");
  // The second case carries a control character that XML 1.0 text does not allow.
  const std::string bad[] = {
      "<configuracion><aplicacion>" + App() + "</aplicacion></configuracion>",  // no accesoDatos: a read raises
      "<configuracion><accesoDatos tipo=\"ADO\"/><aplicacion><nota>\x01</nota></aplicacion></configuracion>",
      "no es XML",
  };
  for (const std::string& xml : bad) {
    SCOPED_TRACE(xml);
    // Any exception type is accepted, because the three cases fail in different layers.
    EXPECT_ANY_THROW(cfg_.ReplaceConfiguration(xml));
    EXPECT_EQ(dir_.Read("corvane.xml"), onDisk);
    EXPECT_EQ(cfg_.TipoAcceso(), taADO);
    EXPECT_EQ(cfg_.GetSaveInterval(), 7);
  }
  // A failed replacement does not request a stop, unlike a failed load.
  EXPECT_EQ(stops_, 0);
  // A fresh instance reading the file shows that the successful replacement also reached disk.
  cfg_.ReplaceConfiguration(Doc("tipo=\"SDAC\">", App("<saveInterval>9</saveInterval>")));
  EXPECT_EQ(cfg_.TipoAcceso(), taSDAC);
  TServiceConfig again;
  ASSERT_TRUE(again.LoadConfiguration(dir_.File("corvane.xml")));
  EXPECT_EQ(again.TipoAcceso(), taSDAC);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST_F(ConfigTest, ConsoleAndServerAddressSettings) {
  TConsoleSettings builtIn;
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", App())));
  EXPECT_EQ(cfg_.GetAppServerAddr(), "0.0.0.0");
  TConsoleSettings s = cfg_.GetConsoleSettings();
  EXPECT_EQ(s.User, "Owner");
  EXPECT_EQ(s.Addr, "0.0.0.0");
  EXPECT_EQ(s.Password, builtIn.Password);

  // The console password is the enciphered text of the consola element, and the user and address
  // are its attributes; this document has no version element.
  ASSERT_TRUE(Load(Doc("tipo=\"ADO\">", "<appServer addr=\"127.0.0.1\" port=\"2106\"/>"
                                        "<consola usuario=\"Monitor\" direccion=\"10.0.0.5\">" + Enc("otra") +
                                            "</consola>")));
  EXPECT_EQ(cfg_.GetAppServerAddr(), "127.0.0.1");
  s = cfg_.GetConsoleSettings();
  EXPECT_EQ(s.User, "Monitor");
  EXPECT_EQ(s.Addr, "10.0.0.5");
  EXPECT_EQ(s.Password, "otra");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Without a sesion section the list is empty and the definitions password is empty. With one, the
// repeated password elements are deciphered in document order.
TEST_F(ConfigTest, ParadoxSessionPasswordsAreReadEnciphered) {
  ASSERT_TRUE(Load(Doc("tipo=\"BDE\">", App())));
  EXPECT_TRUE(cfg_.GetSesionPasswords().empty());
  EXPECT_EQ(cfg_.GetPasswordDefiniciones(), "");
  ASSERT_TRUE(Load(Doc("tipo=\"BDE\"><sesion><password>" + Enc("uno") + "</password><password>" + Enc("dos") +
                           "</password><passwordDefiniciones>" + Enc("defs") + "</passwordDefiniciones></sesion>",
                       App())));
  EXPECT_EQ(cfg_.GetSesionPasswords(), (std::vector<std::string>{"uno", "dos"}));
  EXPECT_EQ(cfg_.GetPasswordDefiniciones(), "defs");
}

}  // namespace
}  // namespace corvane
