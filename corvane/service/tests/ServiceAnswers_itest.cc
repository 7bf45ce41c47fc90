// The service's answers to clients, in-process over the ADO module on the
// embedded SQLite database in a temporary home, asked by raw clients on
// loopback: CONFIGURACION keys, CONSULTAS commands, PROCEDURES, the table
// status report, the secrets kept inside, the admin peers, the log lines of
// the provider events, pre-opening, tokens and the client-closed clean-up.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "common/CryptTools.h"
#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/tests/LoopbackClient.h"
#include "corvane/service/tests/ServiceConnection.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/ServiceSchedule.h"
#include "corvane/service/tests/InProcessService.h"
#include "corvane/service/tests/ServiceTesting.h"
#include "platform/crypto/CipherErrors.h"
#include "platform/db/Odbc.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testsupport::FreePort;
using xar::test::LoopbackClient;

// 2026-03-10 10:00:00 is installed as the rtl now function, so a RESET answers 10:02:00, two
// minutes on.
rtl::TDateTime FixedNow() { return rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value; }

// The password put into the connection string. The tests check that it never shows in any answer.
const std::string kSecret = "s3cr3tPw";

// Escapes &, < and > so the enciphered text can sit as element text inside connString. Quotes are
// left alone because no attribute holds it.
std::string XmlText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The debug output, kept for the test to wait on.
struct DebugLines {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  void Add(const std::string& l) {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(l);
    cv.notify_all();
  }
  // Waits up to 20 seconds for any line that contains text, and answers false on timeout. The
  // predicate is checked first, so a line added before the wait is found at once.
  bool Await(const std::string& text) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(20), [&] {
      for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
      return false;
    });
  }
};

class Answers : public ::testing::Test {
 protected:
  // The fake clock and the debug sink are set before the service is built, so every line and time
  // it makes goes through them. Ports are taken free for each fixture.
  Answers() {
    rtl::SetNowFunction(&FixedNow);
    xar::SetDebugOutSink([this](const std::string& l) { debug_.Add(l); });
    SetHomeFolder(dir_.Path());
    port_ = FreePort();
    TInitOptions o;
    o.Home = dir_.Path();
    o.Port = port_;
    o.ControlPort = controlPort_ = FreePort();
    // The default document for this home and these ports. Its connString is then replaced by the
    // enciphered login string.
    config_ = DefaultConfiguration(o, -1);
    // A connection string with a login, as a SQL Server installation has.
    const std::string conn =
        "Provider=SQLite;Data Source=" + dir_.File("corvane.db") + ";User ID=vorten;Password=" + kSecret;
    const std::string enc =
        common::EncodeStr(conn, "Blowfish", common::ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "", nullptr);
    // Replaces from <connString> up to, but not including, </connString>, so the closing tag stays
    // in place.
    const auto b = config_.find("<connString>"), e = config_.find("</connString>");
    config_.replace(b, e - b, "<connString>" + XmlText(enc));
    // The debug keys are inserted before <logMemoria>, which is put back, so every provider and
    // message is logged.
    Set("<logMemoria>", "<logDebug>si</logDebug><filtrarProvider>all</filtrarProvider>"
                        "<filtrarMensaje>all</filtrarMensaje><logMemoria>");
  }
  ~Answers() override {
    // The service is stopped before the database and the sinks are released, so it never writes
    // into a sink that is gone.
    Stop();
    db_.Close();
    xar::SetDebugOutSink(nullptr);
    SetHomeFolder("");
    rtl::SetNowFunction(nullptr);
  }
  void Set(const std::string& from, const std::string& to) {
    const auto p = config_.find(from);
    // A missing text fails the test instead of corrupting the document.
    ASSERT_NE(p, std::string::npos) << from;
    config_.replace(p, from.size(), to);
  }
  // Answers whether the service serves (on fresh ports when another test
  // took its port meanwhile).
  bool Start(const std::function<void(TsrvComun&)>& Before = nullptr) {
    // When the log shows that another test took the port, the retry stops the service, moves the
    // ports in the file and reloads config_. The next StartOnce then writes the moved ports.
    return testsupport::StartOnFreshPorts([&] { return StartOnce(Before); }, [&] { return LogText(); },
                                          [&] {
                                            Stop();
                                            testsupport::MoveToFreshPorts(dir_.File("corvane.xml"), port_,
                                                                          controlPort_);
                                            config_ = dir_.Read("corvane.xml");
                                          });
  }
  bool StartOnce(const std::function<void(TsrvComun&)>& Before) {
    dir_.Write("corvane.xml", config_);
    service_ = std::make_unique<TsrvComun>(0);
    // Before runs on the built but not yet running service, so a test can replace its hooks.
    if (Before) Before(*service_);
    return testsupport::RunService(*service_, runner_, std::chrono::seconds(120));
  }
  int Stop() {
    if (!service_) return -1;
    service_->RequestStop();
    // Waits for the run to finish and answers its exit code; -1 means nothing was running.
    const int code = runner_.get();
    service_.reset();
    return code;
  }
  void OnServiceThread(const std::function<void()>& Work) { testsupport::OnServiceThread(*service_, Work); }
  db::TConnection& Db() {
    // Opened on demand with the ODBC form of the string, without the login.
    if (!db_.Connected()) db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + dir_.File("corvane.db")));
    return db_;
  }
  void AddOrders(int from, int to) {
    for (int i = from; i <= to; ++i)
      Db().Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro) values ('A', '" + std::to_string(i) + "')");
    // Closes the test's own connection after the inserts.
    db_.Close();
  }
  std::string LogText() { return dir_.Read("corvane.log"); }

  // One request; answers field 0 of the reply, its status in *Status.
  static std::string Ask(LoopbackClient& c, const std::string& code, std::initializer_list<std::string> fields,
                         int* Status = nullptr) {
    xar::TMWBuffer b;
    for (const std::string& f : fields) b.AppendField(f);
    // Sends the code and the packed fields as one line.
    EXPECT_TRUE(c.Send(code + " " + b.DataBuffer() + "\r\n"));
    std::string line = c.ReadLine();
    while (!line.empty() && line[0] == '^') line = c.ReadLine();  // datagrams
    if (line.size() < 6) {
      ADD_FAILURE() << "no reply to " << code;
      return {};
    }
    // The status is the first three characters, as in "200 ".
    if (Status) *Status = std::stoi(line.substr(0, 3));
    // The payload starts after the status and its space; the last two characters are dropped,
    // hence size() - 6.
    xar::TMWBuffer r(line.substr(4, line.size() - 6));
    return r.GetFields(0);
  }
  static std::string Config(LoopbackClient& c, const std::string& key, int* Status = nullptr) {
    return Ask(c, "CONFIGURACION", {key}, Status);
  }
  static std::string Query(LoopbackClient& c, const std::string& q, const std::string& p) {
    return Ask(c, "CONSULTAS", {q, p});
  }

  os::test::TTempFolder dir_;
  DebugLines debug_;
  std::uint16_t port_ = 0, controlPort_ = 0;
  std::string config_;
  std::unique_ptr<TsrvComun> service_;
  std::future<int> runner_;
  db::TConnection db_;
};

TEST_F(Answers, TableStatusComparesTheCacheWithItsTable) {
  ASSERT_TRUE(Start());
  AddOrders(1, 10);
  testsupport::ServiceConnection c(port_);
  // Nothing open yet: no cache can differ, and the report of open caches is empty.
  EXPECT_EQ(Config(c, "ESTADOTABLASDIF"), "Sin diferencias");
  EXPECT_EQ(Config(c, "ESTADOTABLASALL"), "NO DATASETS ERROR GRAVE!!");
  OnServiceThread([&] { service_->Cache("Ordenes")->Open(); });
  // Two rows are added while the cache still holds ten, so the report reads 10 in memory and 12 on
  // disk.
  AddOrders(11, 12);  // behind the cache's back
  const std::string one = "Registros=1\r\ncampos=Tabla;Rec Mem;Rec Disco\r\nR69= cdOrdenes;10;12";
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "prOrdenes"), one);
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "PRORDENES"), one);  // the cache name in any case
  // The provider name maps to its cache by turning the "pr" prefix into "cd".
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "prNoExiste"), "tabla cdNoExiste no hallada");
  EXPECT_EQ(Config(c, "ESTADOTABLASDIF"), one);
  EXPECT_EQ(Config(c, "ESTADOTABLASALL"), one);
  // Three characters or fewer, or a ";": no report.
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "prO"), "");
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "prOrdenes;x"), "");
  // The table back to the cache's rows.
  Db().Execute("delete from vorten_owner.ordenes where OrdenNro in ('11', '12')");
  db_.Close();
  // The table is back to ten rows, matching the cache.
  EXPECT_EQ(Config(c, "ESTADOTABLASDIF"), "Sin diferencias");
  EXPECT_EQ(Query(c, "ESTADOTABLAS", "prOrdenes"), "Registros=1\r\ncampos=Tabla;Rec Mem;Rec Disco\r\nR69= cdOrdenes;10;10");
}

TEST_F(Answers, ConfigurationKeys) {
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  int status = 0;
  // An unknown key answers empty, still with status 200.
  EXPECT_EQ(Config(c, "NO_EXISTE", &status), "");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Config(c, "version"), "");  // keys compare exactly
  EXPECT_EQ(Config(c, "TIPOACCESODATOS"), "ADO");
  EXPECT_EQ(Config(c, "VERSION"), std::to_string(GetBuildNumber()));
  // The account the test process runs as.
  EXPECT_EQ(Config(c, "SERVERUSER"), std::string(::getpwuid(::geteuid())->pw_name));
  EXPECT_EQ(Config(c, "COMITENTES_MASIVOS"), "N");
  EXPECT_GT(std::stoll(Config(c, "MEMORIA")), 1000000);
  EXPECT_FALSE(Config(c, "OSSHORTDATEFORMAT").empty());
  EXPECT_EQ(Config(c, "SHORTDATEFORMAT"), "d/M/yyyy");  // the service sets it at start-up
  // The connection string in use, its password masked.
  const std::string conn = Config(c, "CONNSTR");
  EXPECT_NE(conn.find("Data Source=" + dir_.File("corvane.db")), std::string::npos) << conn;
  EXPECT_NE(conn.find("User ID=vorten"), std::string::npos) << conn;
  EXPECT_EQ(conn.find(kSecret), std::string::npos) << conn;
  EXPECT_NE(conn.find("****"), std::string::npos) << conn;
  // The document without its enciphered values.
  const std::string xmlText = Config(c, "CONFIGURACIONXML");
  const std::string file = dir_.Read("corvane.xml");
  // 12 is the length of "<connString>".
  const auto b = file.find("<connString>") + 12;
  const std::string enciphered = file.substr(b, file.find("</connString>") - b);
  ASSERT_FALSE(enciphered.empty());
  EXPECT_EQ(xmlText.find(enciphered), std::string::npos) << xmlText;
  EXPECT_EQ(xmlText.find(kSecret), std::string::npos);
  EXPECT_NE(xmlText.find("<commandTimeOut>30</commandTimeOut>"), std::string::npos) << xmlText;
  // The enciphered value is cut out, which leaves an empty connString element.
  EXPECT_NE(xmlText.find("<connString/>"), std::string::npos) << xmlText;
}

TEST_F(Answers, WritesTheConfigurationButNeverItsProtectedKeys) {
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  const std::string before = dir_.Read("corvane.xml");
  for (const char* path : {"accesoDatos/connString", "ACCESODATOS/commandTimeOut", "actualizacion/pathNuevaVersion",
                           "accesoDatos/recuperacion/dir"}) {
    const std::string answer =
        Query(c, "GRABAR_CONFIGURACION_XML", std::string("PATH=") + path + ";VALUE=/tmp/otro");
    EXPECT_EQ(answer, std::string("No se permite cambiar la clave ") + path);
    EXPECT_EQ(dir_.Read("corvane.xml"), before) << path;
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("GRABAR_CONFIGURACION_XML rechazado: el cliente 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("no puede cambiar la clave accesoDatos/connString"), std::string::npos) << log;

  // Other keys are written, the file saved and the document answered.
  std::string answer = Query(c, "GRABAR_CONFIGURACION_XML",
                             "PATH=aplicacion/horarios/funcionamiento;ATRIBUTO=apertura;VAL_ATRIBUTO=08:00");
  EXPECT_NE(answer.find("apertura=\"08:00\""), std::string::npos) << answer;
  EXPECT_NE(dir_.Read("corvane.xml").find("apertura=\"08:00\""), std::string::npos);
  // Quoted fields let a value carry a space.
  answer = Query(c, "GRABAR_CONFIGURACION_XML", "\"PATH=aplicacion/nota\";\"VALUE=dos palabras\"");
  EXPECT_NE(answer.find("<nota>dos palabras</nota>"), std::string::npos) << answer;
  EXPECT_NE(dir_.Read("corvane.xml").find("<nota>dos palabras</nota>"), std::string::npos);
  // Still serving with the reloaded document.
  EXPECT_EQ(Config(c, "TIPOACCESODATOS"), "ADO");
}

// Who administers, where the service listens, the console and the schedule
// are changed only by admin peers; other keys stay writable.
TEST_F(Answers, KeysThatDecideWhoAdministersAreWrittenOnlyByAdminPeers) {
  Set("<saveInterval>", "<clientesAdministradores>10.1.2.3</clientesAdministradores><saveInterval>");
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  const std::string before = dir_.Read("corvane.xml");
  struct Row {
    const char* params;
    const char* path;
  };
  const Row rows[] = {
      {"PATH=aplicacion/clientesAdministradores;VALUE=127.0.0.1", "aplicacion/clientesAdministradores"},
      {"PATH=APLICACION/ClientesAdministradores;VALUE=127.0.0.1", "APLICACION/ClientesAdministradores"},
      {"PATH=aplicacion/appServer;ATRIBUTO=port;VAL_ATRIBUTO=2107", "aplicacion/appServer"},
      {"PATH=aplicacion/appServer;ATRIBUTO=addr;VAL_ATRIBUTO=0.0.0.0", "aplicacion/appServer"},
      {"PATH=aplicacion/consola;VALUE=otra", "aplicacion/consola"},
      {"PATH=aplicacion/consola;ATRIBUTO=usuario;VAL_ATRIBUTO=Yo", "aplicacion/consola"},
      {"PATH=aplicacion/horarios/funcionamiento;ATRIBUTO=cierre;VAL_ATRIBUTO=09:00",
       "aplicacion/horarios/funcionamiento"},
      {"PATH=aplicacion;VALUE=", "aplicacion"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.params);
    EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", r.params), std::string("No se permite cambiar la clave ") + r.path);
    EXPECT_EQ(dir_.Read("corvane.xml"), before);
  }
  const std::string log = LogText();
  EXPECT_NE(log.find("GRABAR_CONFIGURACION_XML rechazado: el cliente 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("no puede cambiar la clave aplicacion/consola"), std::string::npos) << log;
  // Still no admin; other keys are written.
  EXPECT_EQ(Config(c, "DEPURAR"), "");
  EXPECT_NE(Query(c, "GRABAR_CONFIGURACION_XML", "PATH=aplicacion/nota;VALUE=sigue").find("<nota>sigue</nota>"),
            std::string::npos);
}

// Every key of aplicacion and log that the service reads is changed only by
// admin peers; keys it does not read stay open to every client.
TEST_F(Answers, KeysTheServiceReadsAreWrittenOnlyByAdminPeers) {
  Set("<saveInterval>", "<clientesAdministradores>10.1.2.3</clientesAdministradores><saveInterval>");
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  const std::string before = dir_.Read("corvane.xml");
  const std::string refused[] = {
      "PATH=aplicacion/diarioCambios;VALUE=no",
      "PATH=aplicacion/saveInterval;VALUE=100000",
      "PATH=aplicacion/recuperacionAnteError;VALUE=cerrar",
      "PATH=aplicacion/recuperacionAnteNoMutex;VALUE=cerrar",
      "PATH=aplicacion/chequearReconstruirDatos;VALUE=siempre",
      "PATH=aplicacion/depurarDatos;VALUE=no",
      "PATH=aplicacion/depurarTimeOut;VALUE=1",
      "PATH=aplicacion/abrirDataSetInicio;VALUE=no",
      "PATH=aplicacion/usarMutex;VALUE=no",
      "PATH=aplicacion/version;ATRIBUTO=buildNumber;VAL_ATRIBUTO=1",
      "PATH=aplicacion/datasets/dataset;ATRIBUTO=grabarAutomaticamente;VAL_ATRIBUTO=si",
      "PATH=aplicacion/nroAgente;VALUE=x",
      "PATH=aplicacion/cargarRegistros/tabla;VALUE=x",
      "PATH=Aplicacion/DIARIOCAMBIOS;VALUE=no",
      "PATH=log/logMemoria;VALUE=no",
      "PATH=log/grabarArchivo;ATRIBUTO=reset;VAL_ATRIBUTO=no",
      "PATH=log/filtrarProvider;VALUE=none",
      "PATH=log/diasLogServicio;VALUE=0",
      "PATH=LOG/LogDebug;VALUE=no",
      "PATH=log;VALUE=",
      // an attribute named as a key it reads, a nested tree, the debug flag
      "PATH=aplicacion;ATRIBUTO=diarioCambios;VAL_ATRIBUTO=9",
      "PATH=LOG;ATRIBUTO=LOGDEBUG;VAL_ATRIBUTO=no",
      "PATH=configuracion/aplicacion/diarioCambios;VALUE=no",
      "PATH=Configuracion/configuracion/LOG/logDebug;VALUE=no",
      "PATH=debug/mostrarAccionesDebug;VALUE=si",
      "PATH=DEBUG/MostrarAccionesDebug;VALUE=si",
      "PATH=debug;ATRIBUTO=mostrarAccionesDebug;VAL_ATRIBUTO=si",
      "PATH=debug;VALUE=",
  };
  for (const std::string& r : refused) {
    SCOPED_TRACE(r);
    // The path runs from after "PATH=" (five characters) up to the first ';'.
    const std::string path = r.substr(5, r.find(';') - 5);
    EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", r), "No se permite cambiar la clave " + path);
    EXPECT_EQ(dir_.Read("corvane.xml"), before);
  }
  EXPECT_NE(LogText().find("no puede cambiar la clave aplicacion/diarioCambios"), std::string::npos);
  // Keys the service does not read are written for anyone.
  for (const char* open : {"PATH=aplicacion/nota;VALUE=uno", "PATH=log/nota;VALUE=dos",
                           "PATH=log;ATRIBUTO=nota;VAL_ATRIBUTO=tres"}) {
    SCOPED_TRACE(open);
    EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", open).rfind("No se", 0), std::string::npos);
  }
  const std::string after = dir_.Read("corvane.xml");
  EXPECT_NE(after.find("<nota>uno</nota>"), std::string::npos) << after;
  EXPECT_NE(after.find("<nota>dos</nota>"), std::string::npos) << after;
  EXPECT_NE(after.find("nota=\"tres\""), std::string::npos) << after;

  // Listed by the operator: the same writes are taken.
  OnServiceThread([&] {
    service_->Config.WithRoot([](xml::IXMLNode root) {
      common::SetKeyPathValue(root, "aplicacion/clientesAdministradores", "10.1.2.3,127.0.0.1", false);
    });
  });
  for (const char* r : {"PATH=aplicacion/diarioCambios;VALUE=no", "PATH=log/logMemoria;VALUE=no",
                        "PATH=debug/mostrarAccionesDebug;VALUE=si"}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", r).rfind("No se", 0), std::string::npos);
  }
  const std::string written = dir_.Read("corvane.xml");
  EXPECT_NE(written.find("<diarioCambios>no</diarioCambios>"), std::string::npos) << written;
  EXPECT_NE(written.find("<logMemoria>no</logMemoria>"), std::string::npos) << written;
  EXPECT_NE(written.find("<mostrarAccionesDebug>si</mostrarAccionesDebug>"), std::string::npos) << written;
}

// A write that would leave a document that does not read back is refused:
// the service keeps serving and a restart reads the file.
TEST_F(Answers, NeverWritesADocumentItCannotReadBack) {
  ASSERT_TRUE(Start());
  const std::string before = dir_.Read("corvane.xml");
  std::string deep = "a";
  // A path of 300 parts.
  for (int i = 1; i < 300; ++i) deep += "/a";
  std::string seventeen = "a";
  // A path of 17 parts, one more than the 16 that are allowed.
  for (int i = 1; i < 17; ++i) seventeen += "/a";
  const std::string rows[] = {
      "PATH=a;VALUE=\x01",
      "PATH=aplicacion/nota;VALUE=x\x1Fy",
      "PATH=" + deep + ";VALUE=x",
      "PATH=" + seventeen + ";VALUE=x",
      "PATH=a b;VALUE=x",
      "PATH=1a;VALUE=x",
      "PATH=a//b;VALUE=x",
      "PATH=aplicacion/nota;ATRIBUTO=x y;VAL_ATRIBUTO=1",
      "PATH=aplicacion/nota;ATRIBUTO=x;VAL_ATRIBUTO=\x02",
      // A component the checks would trim but the writer would not.
      std::string("PATH=aplicacion/a/aQ\0\0/a;VALUE=x", 32),
      "PATH=aplicacion/a /b;VALUE=x",
      "PATH=aplicacion/nota;ATRIBUTO=x\x01y;VAL_ATRIBUTO=1",
  };
  {
    testsupport::ServiceConnection c(port_);
    for (const std::string& r : rows) {
      SCOPED_TRACE(r);
      EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", r).rfind("No se puede grabar la clave ", 0), 0u);
      EXPECT_EQ(dir_.Read("corvane.xml"), before);
    }
    EXPECT_NE(LogText().find("no puede grabar la clave a: el valor tiene caracteres no permitidos en XML"),
              std::string::npos);
    // Sixteen parts are still a key.
    std::string fifteen = "a";
    // "aplicacion/" plus fifteen parts makes sixteen, which is still accepted.
    for (int i = 1; i < 15; ++i) fifteen += "/a";
    EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", "PATH=aplicacion/" + fifteen + ";VALUE=x").find("No se"),
              std::string::npos);
    EXPECT_EQ(Config(c, "TIPOACCESODATOS"), "ADO");
  }
  EXPECT_EQ(Stop(), 0);
  // Starting from the file as written shows that it still reads back.
  config_ = dir_.Read("corvane.xml");
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection again(port_);
  EXPECT_EQ(Config(again, "TIPOACCESODATOS"), "ADO");
}

TEST_F(Answers, CommandsAndSubscriptions) {
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  EXPECT_EQ(Query(c, "ACTIVAR_COMPRESION", "si"), "COMPRESION ESTADO EN ACTIVADO");
  EXPECT_EQ(Query(c, "ACTIVAR_COMPRESION", "no"), "COMPRESION ESTADO EN DESACTIVADO");
  const std::string log = LogText();
  EXPECT_NE(log.find("Compresion Cliente 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(" ACTIVADA"), std::string::npos);
  EXPECT_NE(log.find(" DESACTIVADA"), std::string::npos);
  EXPECT_EQ(Query(c, "ESTADO", ""), "0");
  EXPECT_EQ(Query(c, "CONEXIONES_ACTIVAS", ""), "1");
  EXPECT_EQ(Query(c, "NOTIFICAR_ERRORES_IRRECUPERABLES", "CONECTAR=si"), "0");
  // A second subscription answers the same as the first.
  EXPECT_EQ(Query(c, "NOTIFICAR_ERRORES_IRRECUPERABLES", "CONECTAR=si"), "0");  // already subscribed
  EXPECT_NE(Query(c, "NOTIFICAR_CAMBIOS_TABLAS", "CONECTAR=si;RECIBIR=ordenes").find("Se registro el cliente"),
            std::string::npos);
  EXPECT_EQ(Query(c, "ENVIAR_ERROR", "CONECTAR=si"), "si");
  EXPECT_EQ(Query(c, "COMANDO_DESCONOCIDO", "x"), "");
  EXPECT_EQ(Query(c, "CHEQUEAR_VERSION", "ACTUALIZAR=si"), "no");

  // A second client publishes a table change to the first.
  testsupport::ServiceConnection other(port_);
  EXPECT_EQ(Query(other, "CONEXIONES_ACTIVAS", ""), "2");
  EXPECT_EQ(Query(other, "CAMBIO_TABLA_SERVICIO", "ordenes;cambio 1"), "");
  // The first client subscribed to ordenes, so the change reaches it as a '^' datagram.
  EXPECT_EQ(c.ReadLine().rfind("^CAMBIO_TABLA_SERVICIO ", 0), 0u);

  // The named procedures.
  EXPECT_NE(Ask(c, "PROCEDURES", {"Procedures"}).find("GetAgentes"), std::string::npos);

  // A closed client leaves no subscription behind.
  int subscribed = 0;
  // Counted on the service thread, which owns the subscriptions.
  OnServiceThread([&] { subscribed = service_->dmCambioTabla->SubscriberCount(); });
  EXPECT_EQ(subscribed, 1);
  c.Close();
  // Waits for the debug line logged when the client socket closes, before counting what it left
  // behind.
  ASSERT_TRUE(debug_.Await("Client Socket "));
  OnServiceThread([&] {
    subscribed = service_->dmCambioTabla->SubscriberCount() + service_->dmErrorIrrecuperable->SubscriberCount() +
                 static_cast<int>(service_->Log->ErrorClientCount());
  });
  EXPECT_EQ(subscribed, 0);
  EXPECT_EQ(Query(other, "CONEXIONES_ACTIVAS", ""), "1");
}

TEST_F(Answers, RestartAndPurgeServeOnlyAdminPeers) {
  // Two addresses separated by "; ", neither of them loopback.
  Set("<saveInterval>", "<clientesAdministradores>10.1.2.3; 10.1.2.4</clientesAdministradores><saveInterval>");
  TScheduleState schedule;
  int resets = 0;
  ASSERT_TRUE(Start([&](TsrvComun& s) {
    s.ScheduleCalls.Reset = [&] {
      ++resets;
      // Reset at Now, which is FixedNow; the answer names the time two minutes later.
      return ScheduleReset(schedule, rtl::Now());
    };
    s.ScheduleCalls.ResetOnIdle = [&] { return ArmResetOnIdle(schedule); };
  }));
  testsupport::ServiceConnection c(port_);
  EXPECT_EQ(Config(c, "RESET"), "");
  EXPECT_EQ(Config(c, "RESETONIDLE"), "");
  EXPECT_EQ(Config(c, "DEPURAR"), "");
  // An empty turn of the service thread runs after any purge that was posted, so the checks below
  // would see it.
  OnServiceThread([] {});  // a purge would have been posted before this
  EXPECT_EQ(resets, 0);
  EXPECT_FALSE(schedule.ResetOnIdle);
  std::string log = LogText();
  EXPECT_NE(log.find("RESET rechazado: el cliente 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("DEPURAR rechazado: el cliente 127.0.0.1:"), std::string::npos) << log;
  EXPECT_EQ(log.find("por depuracion"), std::string::npos);

  // A peer not listed cannot list itself.
  EXPECT_EQ(Query(c, "GRABAR_CONFIGURACION_XML", "PATH=aplicacion/clientesAdministradores;VALUE=10.1.2.3,127.0.0.1"),
            "No se permite cambiar la clave aplicacion/clientesAdministradores");
  // Listed by the operator: served.
  OnServiceThread([&] {
    service_->Config.WithRoot([](xml::IXMLNode root) {
      common::SetKeyPathValue(root, "aplicacion/clientesAdministradores", "10.1.2.3,127.0.0.1", false);
    });
  });
  EXPECT_EQ(Config(c, "RESET"), "La aplicaci\xF3n recomenzar\xE1 a las " + rtl::DateTimeToStr(rtl::IncMinute(FixedNow(), 2)));
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Config(c, "RESETONIDLE"), "Al llegar a cero conexiones la aplicaci\xF3n sale ");
  EXPECT_TRUE(schedule.ResetOnIdle);
  EXPECT_EQ(Config(c, "DEPURAR"), "");
  // the purge runs after the answer went out, in its own turn of the service thread
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls the log for up to 20 seconds, because the purge runs in a later turn of the service
  // thread.
  do {
    OnServiceThread([] {});
    log = LogText();
  } while (log.find("Desactivando hilo grabaci") == std::string::npos && std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(log.find("Desactivando hilo grabaci"), std::string::npos) << log;
}

TEST_F(Answers, DirectDataThroughTheAdoModule) {
  ASSERT_TRUE(Start());
  AddOrders(1, 3);
  testsupport::ServiceConnection c(port_);
  ds::TClientDataSet d;
  // The parameters are table, fields, filter and order. '2' is filtered out and DESC puts '3'
  // first.
  d.SetData(Query(c, "GET_DATA", "ordenes;OrdenNro;OrdenNro <> '2';OrdenNro DESC"));
  ASSERT_EQ(d.RecordCount(), 2);
  d.First();
  EXPECT_EQ(d.FieldByName("OrdenNro")->AsString(), "3");
  // Answers the number of rows deleted.
  EXPECT_EQ(Query(c, "DELETE_DATA", "ordenes;OrdenNro IN ('1','3')"), "2");
  // Refused before anything runs: logged, the answer left empty.
  EXPECT_EQ(Query(c, "DELETE_DATA", "ordenes;"), "");
  EXPECT_EQ(Query(c, "UPDATE_COMITEN_XML", "NN00<no es un paquete>"), "");
  OnServiceThread([] {});
  const std::string log = LogText();
  EXPECT_NE(log.find("Error al obtener la consulta [DELETE_DATA] con los parmetros [ordenes;]: "), std::string::npos)
      << log;
  EXPECT_NE(log.find("Entra a UPDATE_COMITEN_XML con par"), std::string::npos);
  EXPECT_NE(log.find("metros:NN00 \n"), std::string::npos);
  EXPECT_NE(log.find("Error al obtener la consulta [UPDATE_COMITEN_XML] con los parmetros [NN00<no es un paquete>]: "),
            std::string::npos);
}

TEST_F(Answers, RefreshLinesWithKeysAndValuesWhenAsked) {
  // Turns on the logging of the refreshed keys and values.
  Set("<logMemoria>", "<grabarValoresRefresco>si</grabarValoresRefresco><logMemoria>");
  std::mutex m;
  std::condition_variable cv;
  int sent = 0;
  ASSERT_TRUE(Start([&](TsrvComun& s) {
    auto logged = s.masComun->AfterSendRefresh;
    // Keeps the installed logger, calls it, and then counts each refresh sent.
    s.masComun->AfterSendRefresh = [&, logged](xar::TXARAppServer& a, xar::TTipoMensaje k, const std::string& ip,
                                               const std::string& port, const std::string& client,
                                               const std::string& provider, const rtl::Variant& records) {
      logged(a, k, ip, port, client, provider, records);
      std::lock_guard<std::mutex> g(m);
      ++sent;
      cv.notify_all();
    };
  }));
  testsupport::ClientSide writer(port_, "prOrdenes", xar::taNunca, "dmA");
  testsupport::ClientSide changes(port_, "prOrdenes", xar::taSoloCambios, "dmB");
  testsupport::ClientSide notice(port_, "prOrdenes", xar::taSiempre, "dmC");
  writer.cd->Open();
  changes.cd->Open();
  notice.cd->Open();
  writer.cd->AppendRecord({rtl::Variant("A"), rtl::Variant("2")});
  {
    std::unique_lock<std::mutex> g(m);
    // Waits up to 20 seconds for at least two refreshes after the writer's append.
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(20), [&] { return sent >= 2; }));
  }
  OnServiceThread([] {});
  const std::string log = LogText();
  // For both titles, the line for dmB, a tmRefreshRecords, carries keys and values, while the line
  // for dmC, a tmRefresh, carries no keys.
  for (const char* title : {"Before Send Refresh ", "After Send Refresh "}) {
    const std::string withValues = std::string(title) +
                                   "Provider: prOrdenes Cliente: dmB.cdOrdenes Mensaje: tmRefreshRecords IP: 127.0.0.1 "
                                   "Port: ";
    const auto p = log.find(withValues);
    ASSERT_NE(p, std::string::npos) << title << "\n" << log;
    const std::string line = log.substr(p, log.find('\n', p) - p);
    EXPECT_NE(line.find(" Keys: [OrdenTipo;OrdenNro] Values: ["), std::string::npos) << line;
    // A reload notice carries no values.
    const std::string plain = std::string(title) + "Provider: prOrdenes Cliente: dmC.cdOrdenes Mensaje: tmRefresh IP: ";
    const auto q = log.find(plain);
    ASSERT_NE(q, std::string::npos) << title << "\n" << log;
    EXPECT_EQ(log.substr(q, log.find('\n', q) - q).find("Keys:"), std::string::npos);
  }
}

// RESET from an admin peer: the launcher is started for a restart two
// minutes on, and the service stops.
TEST_F(Answers, ResetFromAClientStartsTheLauncher) {
  // Answers a descriptor from which the arguments that launch2.exe was started with are read.
  const int launcher = testsupport::StubProgram(dir_.File("launch2.exe"));
  ASSERT_GE(launcher, 0);
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  // Two minutes after FixedNow, shown in the d/M/yyyy format the service sets.
  EXPECT_EQ(Config(c, "RESET"), "La aplicaci\xF3n recomenzar\xE1 a las 10/3/2026 10:02:00");
  const std::vector<std::string> args = testsupport::ReadPipe(launcher);
  ::close(launcher);
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[0], dir_.File("launch2.exe"));
  EXPECT_EQ(args[2], "/processid=" + std::to_string(::getpid()));
  EXPECT_EQ(args[3], "/at=10/3/2026 10:02:00");
  // After starting the launcher the service stops with exit code 0.
  EXPECT_EQ(runner_.get(), 0);
  service_.reset();
}

TEST_F(Answers, ProviderEventsLogPreOpenAndAnswerTokens) {
  ASSERT_TRUE(Start());
  testsupport::ServiceConnection c(port_);
  bool open = true;
  OnServiceThread([&] { open = service_->Cache("Ordenes")->Active(); });
  ASSERT_FALSE(open);
  // A data request on the exported provider opens its cache first.
  int status = 0;
  xar::TMWBuffer rq;
  // A tmGetParams request: the message kind, the client's name, the provider and an empty variant.
  rq.AppendFields({rtl::Variant(static_cast<int>(xar::tmGetParams))});
  rq.AppendField("dmPrueba.cdOrdenes");
  rq.AppendField("prOrdenes");
  xar::AppendVariantField(rq, false, rtl::Variant());
  c.Send("PROVIDER " + rq.DataBuffer() + "\r\n");
  std::string reply = c.ReadLine();
  EXPECT_EQ(reply.substr(0, 4), "200 ") << reply;
  // Answering the request opened the cache, logged as "Se preabrio cdOrdenes".
  EXPECT_TRUE(debug_.Await("Se preabrio cdOrdenes"));
  OnServiceThread([&] { open = service_->Cache("Ordenes")->Active(); });
  EXPECT_TRUE(open);
  // A provider that does not exist: the error line names the client.
  Ask(c, "PROVIDER", {std::to_string(xar::tmGetParams), "dmPrueba.cdNada", "prNada"}, &status);
  // An unknown provider answers status 400.
  EXPECT_EQ(status, 400);
  OnServiceThread([] {});
  const std::string log = LogText();
  EXPECT_NE(log.find("Before Execute Provider: prOrdenes Cliente: dmPrueba.cdOrdenes Mensaje: tmGetParams "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("After Execute Provider: prOrdenes Cliente: dmPrueba.cdOrdenes Mensaje: tmGetParams "),
            std::string::npos);
  EXPECT_NE(log.find("Cliente: dmPrueba.cdNada Mensaje: tmGetParams Error: "), std::string::npos) << log;

  // Tokens of command texts.
  std::string tableName, backup, quoted, fields;
  OnServiceThread([&] {
    xar::TXARProvider* p = service_->FindProvider("prOrdenes");
    // [prOrdenes] becomes the provider's table name.
    tableName = service_->sopComun->SubstituteTokens("delete from [prOrdenes]", p);
    backup = service_->sopComun->SubstituteTokens("[prOrdenesSrc] [BackupDB] [otro]", p);
    // {'abc'} becomes a quoted cipher of abc under the field key.
    quoted = service_->sopComun->SubstituteTokens("update t set a = {'abc'}", p);
    service_->sopComun->SubstituteTokens("select {Nombre}, {Nombre} from t", p);
    // {Nombre} twice, then {nombre} and {Otro}, register "Nombre;Otro": a repeated name is listed
    // once and keeps its first spelling.
    service_->sopComun->SubstituteTokens("select {nombre}, {Otro} from t", p);
    fields = service_->FindRegisteredProvider("prOrdenes")->EncryptedFields;
  });
  EXPECT_EQ(rtl::LowerCase(tableName), "delete from vorten_owner.ordenes");
  EXPECT_EQ(backup, "[prOrdenesSrc] [BackupDB] [otro]");  // nothing to put there over SQLite
  ASSERT_EQ(quoted.rfind("update t set a = '", 0), 0u) << quoted;
  ASSERT_EQ(quoted.back(), '\'');
  // 18 is the length of "update t set a = '", and size() - 19 also drops the closing quote.
  const std::string cipher = quoted.substr(18, quoted.size() - 19);
  EXPECT_EQ(common::CryptStr(cipher, false, "Rijndael", common::DataSetFieldKey()), "abc");
  EXPECT_EQ(fields, "Nombre;Otro");
}

}  // namespace
}  // namespace corvane
