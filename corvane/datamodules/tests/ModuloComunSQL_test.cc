// Configuration of the SQL Server modules: the deploy nodes, the "sa"
// rewrite, time-outs and the paged client accounts. Nothing connects here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/ConnectionStringProp.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/ModuloComunSDAC.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"

namespace corvane {
namespace {

using testing::TConfigFixture;
using testing::TFakeHost;

// Most tests use this string. Its server, catalog, user and password seed the deploy nodes when
// the configuration has none.
const char kSrv[] = "Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=VORTEN;User ID=operador;Password=Clave9";

// Returns the stored text of a child key, still enciphered wherever the configuration enciphers
// it.
std::string Child(xml::IXMLNode node, const std::string& name) {
  return common::GetKeyValue(common::FindSubKey(node, name, true));
}
// Returns the <user> element under a deploy node whose name attribute equals name.
xml::IXMLNode User(xml::IXMLNode deployNode, const std::string& name) {
  return common::FindSubKeyByAttribute(deployNode, "user", "name", name, true);
}

// With only a connection string, ConfigureConnection creates the "vorten" and "backup" deploy
// nodes. The backup database is the main one with "_backup" appended (VORTEN becomes
// VORTEN_backup). Both nodes get the owner login and every delete flag set to "si".
TEST(ModuloComunSQL, AFirstStartWritesBothDeployNodesEnciphered) {
  TFakeHost host;
  TConfigFixture cfg(kSrv);
  TdmComunADO m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());

  xml::IXMLNode main = cfg.Deploy("vorten"), backup = cfg.Deploy("backup");
  ASSERT_TRUE(main);
  ASSERT_TRUE(backup);
  struct Case {
    xml::IXMLNode node;
    std::string server, database, connUser, connPass;
  } cases[] = {{main, "SRV", "VORTEN", "operador", "Clave9"}, {backup, "SRV", "VORTEN_backup", "operador", "Clave9"}};
  for (const auto& c : cases) {
    // The server is compared in enciphered form, and the check below confirms it carries no
    // "encrypted" attribute.
    EXPECT_EQ(Child(c.node, "server"), EncodeConfigValue(c.server));
    EXPECT_EQ(DecodeConfigValue(Child(c.node, "database")), c.database);
    EXPECT_EQ(DecodeConfigValue(Child(User(c.node, "conn"), "username")), c.connUser);
    EXPECT_EQ(DecodeConfigValue(Child(User(c.node, "conn"), "password")), c.connPass);
    EXPECT_EQ(DecodeConfigValue(Child(User(c.node, "owner"), "username")), "vorten_owner");
    EXPECT_EQ(DecodeConfigValue(Child(User(c.node, "owner"), "password")), "trakmu_zebqi");
    EXPECT_FALSE(common::FindSubKey(c.node, "server", true).HasAttribute("encrypted"));
    for (const char* flag : {"deleteStoredProcedures", "deleteFunctions", "deleteTriggers", "deleteIndexes",
                             "deleteDomains", "deleteTables", "deleteViews", "deleteUsers"})
      EXPECT_EQ(Child(c.node, flag), "si") << flag;
  }
  // no password in clear anywhere in the document
  EXPECT_EQ(cfg.Xml().find("Clave9"), std::string::npos);
  EXPECT_EQ(cfg.Xml().find("trakmu_zebqi"), std::string::npos);
  // Creating the nodes writes the configuration back at least twice.
  EXPECT_GE(host.Saves, 2);

  EXPECT_EQ(m.ConfigMain.Server, "SRV");
  EXPECT_EQ(m.ConfigMain.Database, "VORTEN");
  EXPECT_EQ(m.ConfigMain.Provider, "SQLOLEDB.1");
  EXPECT_EQ(m.ConfigMain.Checks, 254u);
  EXPECT_EQ(m.ConfigBackup.Database, "VORTEN_backup");
  EXPECT_EQ(m.ConfigBackup.Checks, 2u + 8u + 16u);
  EXPECT_TRUE(m.ConfigMain.DeleteTables);
  // BackupDb brackets the database name, and BackupPrefix adds the dot used to qualify objects in
  // that database.
  EXPECT_EQ(m.BackupDb, "[VORTEN_backup]");
  EXPECT_EQ(m.BackupPrefix, "[VORTEN_backup].");
  // Exactly one line reports the provider, and that provider is taken from the connection string.
  auto lines = host.LinesStartingWith("Provider utilizado:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Text, "Provider utilizado:SQLOLEDB.1");
  EXPECT_EQ(lines[0].Kind, 4);
  EXPECT_EQ(lines[0].Channels, 28);

  // the backup connection: the backup node's server and database, the owner's login
  const std::string b = m.dbBackup.ConnectionString;
  EXPECT_EQ(common::ConnStrDataSource(b), "SRV");
  EXPECT_EQ(common::ConnStrInitialCatalog(b), "VORTEN_backup");
  EXPECT_EQ(common::ConnStrUserID(b), "vorten_owner");
  EXPECT_EQ(common::ConnStrPassword(b), "trakmu_zebqi");
  EXPECT_EQ(m.dbBackup.Provider, "SQLOLEDB.1");
}

// When both nodes are complete they are read as they stand and nothing is saved. Flag values
// ignore case, so "NO" reads false and "Si" reads true. A missing flag is added to the node as
// "si" without a save.
TEST(ModuloComunSQL, CompleteNodesAreReadAndNothingIsSaved) {
  auto enc = [](const std::string& v) { return EncodeConfigValue(v); };
  auto node = [&](const std::string& id, const std::string& server, const std::string& db, const std::string& flags) {
    return "<deploy id=\"" + id + "\"><server>" + enc(server) + "</server><database>" + enc(db) +
           "</database><user name=\"conn\"><username>" + enc("c") + "</username><password>" + enc("cp") +
           "</password></user><user name=\"owner\"><username>" + enc("o") + "</username><password>" + enc("op") +
           "</password></user>" + flags + "</deploy>";
  };
  TFakeHost host;
  // The main node sets two flags explicitly; the backup node has none.
  TConfigFixture cfg(kSrv, node("vorten", "OTRO", "PRINCIPAL", "<deleteTables>NO</deleteTables><deleteViews>Si</deleteViews>") +
                               node("backup", "RESPALDO", "COPIA", ""));
  TdmComunADO m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());
  EXPECT_EQ(host.Saves, 0);
  EXPECT_EQ(m.ConfigMain.Server, "OTRO");
  EXPECT_EQ(m.ConfigMain.Database, "PRINCIPAL");
  EXPECT_EQ(m.ConfigMain.ConnUser, "c");
  EXPECT_EQ(m.ConfigMain.OwnerPass, "op");
  EXPECT_EQ(m.ConfigMain.Provider, "SQLOLEDB.1");  // never from the node
  EXPECT_FALSE(m.ConfigMain.DeleteTables);
  EXPECT_TRUE(m.ConfigMain.DeleteViews);
  EXPECT_TRUE(m.ConfigMain.DeleteUsers);  // missing: added as "si", no save
  EXPECT_EQ(Child(cfg.Deploy("vorten"), "deleteUsers"), "si");
  EXPECT_EQ(m.BackupPrefix, "[COPIA].");
  EXPECT_EQ(common::ConnStrDataSource(m.dbBackup.ConnectionString), "RESPALDO");
  EXPECT_EQ(common::ConnStrUserID(m.dbBackup.ConnectionString), "o");
}

// An accesoDatos key with no connString raises EXMLConfigError.
TEST(ModuloComunSQL, MissingConnStringIsAConfigurationError) {
  TFakeHost host;
  xml::TXMLDocument doc;
  doc.LoadFromXML("<aplicacion><accesoDatos><tipo>ADO</tipo></accesoDatos></aplicacion>");
  TdmComunADO m(nullptr, host);
  EXPECT_THROW(m.ConfigureConnection(common::FindSubKey(doc.DocumentElement(), "accesoDatos", true)),
               common::EXMLConfigError);
}

// The "sa" login becomes the owner's (ADO) or the writer's (SDAC), written
// back enciphered; "SA" stays, the comparison being exact.
TEST(ModuloComunSQL, TheSaLoginIsReplacedExactly) {
  // ADO rewrites "sa" to the owner login and SDAC rewrites it to the writer login. "SA" and "Sa"
  // stay as they are and keep password "x".
  struct Case {
    bool sdac;
    std::string user, expectUser, expectPass;
  } cases[] = {
      {false, "sa", "vorten_owner", "trakmu_zebqi"},
      {false, "SA", "SA", "x"},
      {true, "sa", "vorten_writer", "plokta_murvex"},
      {true, "Sa", "Sa", "x"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh host and fixture, so one rewrite cannot leak into the next.
    TFakeHost host;
    const std::string cs = "Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=VORTEN;User ID=" + c.user + ";Password=x";
    TConfigFixture cfg(cs, "<connTimeOut>20</connTimeOut><tiempoReintentando>60</tiempoReintentando>");
    std::string used;
    if (c.sdac) {
      TdmComunSDAC m(nullptr, host);
      m.ConfigureConnection(cfg.AccesoDatos());
      used = m.dbVORTEN.ConnectionString;
      EXPECT_EQ(m.Username, c.expectUser);
      EXPECT_EQ(m.Password, c.expectPass);
    } else {
      TdmComunADO m(nullptr, host);
      m.ConfigureConnection(cfg.AccesoDatos());
      used = m.dbVORTEN.ConnectionString;
    }
    EXPECT_EQ(common::ConnStrUserID(used), c.expectUser) << c.user;
    EXPECT_EQ(common::ConnStrPassword(used), c.expectPass) << c.user;
    // The rewritten login is also written back into the stored connection string.
    EXPECT_EQ(common::ConnStrUserID(cfg.ConnString()), c.expectUser) << c.user;
    EXPECT_EQ(common::ConnStrPassword(cfg.ConnString()), c.expectPass) << c.user;
    // The password never appears in clear in the stored document. That covers the new password
    // after a rewrite and the literal "Password=x" when the login is kept, which shows the stored
    // string is enciphered.
    EXPECT_EQ(cfg.Xml().find(c.expectPass == "x" ? "Password=x" : c.expectPass), std::string::npos);
  }
}

// The owner and writer passwords are process-wide settings read during ConfigureConnection. They
// are put back to the defaults before the expectations, so a failing check cannot leave other
// tests with the changed values.
TEST(ModuloComunSQL, OwnerAndWriterPasswordsAreSettings) {
  SetOwnerPassword("Otra#1");
  SetWriterPassword("Otra#2");
  TFakeHost host;
  const std::string cs = "Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=VORTEN;User ID=sa;Password=x";
  // The SDAC fixture carries connTimeOut and tiempoReintentando, without which SDAC configuration
  // raises.
  TConfigFixture a(cs), s(cs, "<connTimeOut>20</connTimeOut><tiempoReintentando>60</tiempoReintentando>");
  TdmComunADO ado(nullptr, host);
  ado.ConfigureConnection(a.AccesoDatos());
  TdmComunSDAC sdac(nullptr, host);
  sdac.ConfigureConnection(s.AccesoDatos());
  SetOwnerPassword(kDefaultOwnerPassword);
  SetWriterPassword(kDefaultWriterPassword);
  EXPECT_EQ(common::ConnStrPassword(ado.dbVORTEN.ConnectionString), "Otra#1");
  EXPECT_EQ(ado.ConfigMain.OwnerPass, "Otra#1");
  EXPECT_EQ(sdac.Password, "Otra#2");
}

// A writer password in the vorten deploy node replaces the setting, and WriterPassword() reports
// it. It is read before the default is restored.
TEST(ModuloComunSQL, TheWriterPasswordIsReadBesideTheOwners) {
  TFakeHost host;
  const std::string cs = "Provider=SQLOLEDB.1;Data Source=SRV;Initial Catalog=VORTEN;User ID=sa;Password=x";
  TConfigFixture s(cs, "<connTimeOut>20</connTimeOut><tiempoReintentando>60</tiempoReintentando>"
                       "<deploy id=\"vorten\"><user name=\"writer\"><password>" +
                           EncodeConfigValue("Escritor#3") + "</password></user></deploy>");
  TdmComunSDAC sdac(nullptr, host);
  sdac.ConfigureConnection(s.AccesoDatos());
  const std::string read = WriterPassword();
  SetWriterPassword(kDefaultWriterPassword);
  EXPECT_EQ(read, "Escritor#3");
  EXPECT_EQ(sdac.Password, "Escritor#3");
}

// Non-numeric values fall back to 15 and 300. A missing key raises EXMLConfigError naming that
// key, and LoginTimeout follows the connection timeout.
TEST(ModuloComunSQL, SdacTimeOuts) {
  struct Case {
    std::string extra;
    int conn, retry;
    std::string error;  // empty: configured
  } cases[] = {
      {"<connTimeOut>20</connTimeOut><tiempoReintentando>60</tiempoReintentando>", 20, 60, ""},
      {"<connTimeOut>x</connTimeOut><tiempoReintentando>y</tiempoReintentando>", 15, 300, ""},
      {"<tiempoReintentando>60</tiempoReintentando>", 0, 0,
       "El archivo de configuraci\xF3n tiene errores. La clave (connTimeOut) no se encontr\xF3."},
      {"<connTimeOut>20</connTimeOut>", 0, 0,
       "El archivo de configuraci\xF3n tiene errores. La clave (tiempoReintentando) no se encontr\xF3."},
  };
  for (const auto& c : cases) {
    TFakeHost host;
    TConfigFixture cfg(kSrv, c.extra);
    TdmComunSDAC m(nullptr, host);
    if (!c.error.empty()) {
      EXPECT_THAT([&] { m.ConfigureConnection(cfg.AccesoDatos()); },
                  ::testing::ThrowsMessage<common::EXMLConfigError>(::testing::StrEq(c.error)))
          << c.extra;
      // After an expected throw there is no configured state to check.
      continue;
    }
    m.ConfigureConnection(cfg.AccesoDatos());
    EXPECT_EQ(m.ConnectionTimeout, c.conn);
    EXPECT_EQ(m.TiempoReintentando, c.retry);
    EXPECT_EQ(m.dbVORTEN.LoginTimeout, c.conn);
    EXPECT_EQ(m.Server, "SRV");
    EXPECT_EQ(m.Database, "VORTEN");
  }
}

// Every table query and quConsulta take the host's timeout either way. Only a value other than 30
// is logged, for example 45 gives "CommandTimeOut establecido en 45 seg.".
TEST(ModuloComunSQL, CommandTimeOutOtherThan30GoesToEveryQueryAndIsLogged) {
  for (int timeout : {30, 45}) {
    TFakeHost host;
    host.CommandTimeOut = timeout;
    TConfigFixture cfg(kSrv);
    TdmComunADO m(nullptr, host);
    m.ConfigureConnection(cfg.AccesoDatos());
    for (TModuleQuery* q : m.TableQueries()) EXPECT_EQ(q->CommandTimeout, timeout) << q->Name();
    EXPECT_EQ(m.quConsulta->CommandTimeout, timeout);
    auto lines = host.LinesStartingWith("CommandTimeOut");
    if (timeout == 30) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].Text, "CommandTimeOut establecido en 45 seg.");
      EXPECT_EQ(lines[0].Kind, 4);
      EXPECT_EQ(lines[0].Channels, 25);
    }
  }
}

std::string Statement(ds::TDataSet* d) {
  auto* q = dynamic_cast<TModuleQuery*>(d);
  return q ? q->SQL.Text() : "<none>";
}

// The paged query is the same in both host modes. With Pagina 3 and RegsPorPagina 50 it skips
// (3-1)*50 = 100 rows and fetches 50. When ComitentesMasivos is on, the plain Comitentes query
// becomes "select top 0", which returns no rows.
TEST(ModuloComunSQL, TheQuotedStatementsAreExact) {
  for (bool masivos : {false, true}) {
    TFakeHost host;
    host.ComitentesMasivos = masivos;
    TConfigFixture cfg(kSrv);
    TdmComunADO m(nullptr, host);
    m.ConfigureConnection(cfg.AccesoDatos());
    EXPECT_EQ(Statement(m.FindDataSet("ComitentesMasivos")),
              "select *,count(*) over() as TotRows from [vorten_owner].[comiten] order by mercado,codcli OFFSET ( "
              ":Pagina -1 )*:RegsPorPagina ROWS FETCH NEXT :RegsPorPagina ROWS ONLY\r\n");
    EXPECT_EQ(Statement(m.FindDataSet("Comitentes")),
              masivos ? "select top 0 * from vorten_owner.Comiten order by mercado,codcli\r\n"
                      : "select * \r\nfrom vorten_owner.Comiten \r\norder by mercado,codcli \r\n");
  }
}

// "query" and "QueryPub" both resolve to quQuery. QueryBackup and CotizReglas exist only in ADO,
// and names match without regard to case.
TEST(ModuloComunSQL, FindDataSetAliasesOfEachModule) {
  TFakeHost host;
  TdmComunADO ado(nullptr, host);
  TdmComunSDAC sdac(nullptr, host);
  struct Case {
    const char* name;
    ds::TDataSet* ado;
    ds::TDataSet* sdac;
  } cases[] = {
      {"query", ado.quQuery, sdac.quQuery},
      {"QueryPub", ado.quQuery, sdac.quQuery},
      {"QueryBackup", ado.quQueryBackup, nullptr},
      {"Agentes", ado.FindDataSet("agentes"), sdac.FindDataSet("agentes")},
      {"Consulta", ado.quConsulta, sdac.quConsulta},
      {"CotizReglas", ado.FindDataSet("cotizreglas"), nullptr},
      {"NoServida", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ado.FindDataSet(c.name), c.ado) << c.name;
    EXPECT_EQ(sdac.FindDataSet(c.name), c.sdac) << c.name;
  }
  EXPECT_NE(ado.FindDataSet("Agentes"), nullptr);
  // A match at position 0 checks that the statement starts with this prefix.
  EXPECT_EQ(Statement(ado.FindDataSet("Agentes")).rfind("select * \r\nfrom vorten_owner.Agentes \r\n", 0), 0u);
  EXPECT_NE(ado.FindDataSet("DisposicionesComplementariasOCT"), nullptr);
}

// The counts pin each module's table list, and the five names here are served by ADO alone. Every
// ADO table query has BCD off and is linked to dbVORTEN.
TEST(ModuloComunSQL, ModulesServeTheirTables) {
  TFakeHost host;
  TdmComunADO ado(nullptr, host);
  TdmComunSDAC sdac(nullptr, host);
  EXPECT_EQ(ado.TableQueries().size(), 130u);
  EXPECT_EQ(sdac.TableQueries().size(), 125u);
  for (const char* absent : {"ComitentesMasivos", "CotizReglas", "LogOfertasYOpers", "OperacionesGarantiasVinculadas",
                             "RuedasCuentasLiquidacion"}) {
    EXPECT_NE(ado.FindDataSet(absent), nullptr) << absent;
    EXPECT_EQ(sdac.FindDataSet(absent), nullptr) << absent;
  }
  for (TModuleQuery* q : ado.TableQueries()) {
    EXPECT_FALSE(q->EnableBCD) << q->Name();
    EXPECT_EQ(q->Link, &ado.dbVORTEN) << q->Name();
  }
  EXPECT_EQ(ado.DataSetPrefix, "qu");
  EXPECT_EQ(sdac.DataSetPrefix, "qu");
}

// The main deployment runs first, and the backup runs only if the main one returns true. A throw
// stops the run, logs the masked message as kind 1 and returns false. Script names are the host
// path, a base name and the clock as ddmmyyhhnnss, so 2024-01-05 14:30:15 gives 050124143015.
TEST(ModuloComunSQL, RebuildRunsTheMainThenTheBackupDeploymentWithTheirScriptFiles) {
  struct Case {
    bool mainOk;
    bool throws;
    std::vector<std::string> databases;
    bool result;
  } cases[] = {
      {true, false, {"VORTEN", "VORTEN_backup"}, true},
      {false, false, {"VORTEN"}, false},
      {true, true, {"VORTEN"}, false},
  };
  for (const auto& c : cases) {
    TFakeHost host;
    host.Path = "/srv/corvane/";
    host.Clock = rtl::EncodeDateTime(2024, 1, 5, 14, 30, 15, 0);
    TConfigFixture cfg(kSrv);
    TdmComunADO m(nullptr, host);
    m.ConfigureConnection(cfg.AccesoDatos());
    std::vector<std::string> logs;
    m.SetOnLog([&](TdmComunBase*, const std::string& t, int kind) { logs.push_back(std::to_string(kind) + t); });
    std::vector<std::string> databases, files;
    // Replaced so nothing connects. The first call returns the case's main result, and any later
    // call returns true.
    m.DeployRun = [&](const TConfigDeploy& config, const std::string& file) {
      databases.push_back(config.Database);
      files.push_back(file);
      if (c.throws) throw rtl::Exception("sin servidor Password=Clave9;");
      return databases.size() == 1 ? c.mainOk : true;
    };
    EXPECT_EQ(m.RebuildDatabase(), c.result);
    EXPECT_EQ(databases, c.databases);
    EXPECT_EQ(files[0], "/srv/corvane/ReconstruccionBDVorten_050124143015.SQL");
    if (files.size() > 1) {
      EXPECT_EQ(files[1], "/srv/corvane/ReconstruccionBDVortenBackup_050124143015.SQL");
    }
    if (c.throws) {
      ASSERT_EQ(logs.size(), 1u);
      // The password in the exception text is masked before it reaches the log.
      EXPECT_EQ(logs[0], "1Error chequeando base de datos : sin servidor Password=****; .");
    }
  }
}

TEST(ModuloComunSQL, DeploymentErrorsAreLoggedWithTheirState) {
  TFakeHost host;
  TdmComunADO m(nullptr, host);
  std::string line;
  int kind = -1;
  m.SetOnLog([&](TdmComunBase*, const std::string& t, int k) {
    line = t;
    kind = k;
  });
  // The line is built as "Error <state> : <message>" and logged with kind 1.
  m.ddVORTENError("Conectandose a la base de datos", "Login failed");
  EXPECT_EQ(line, "Error Conectandose a la base de datos : Login failed");
  EXPECT_EQ(kind, 1);
}

// SQL modules log that they start no mutex, and AcquireMutex still succeeds. TestConnection clears
// giveUp, and neither module creates a purge file.
TEST(ModuloComunSQL, SqlModulesTakeNoMutex) {
  TFakeHost host;
  TdmComunADO m(nullptr, host);
  m.InitMutex(xml::IXMLNode());
  ASSERT_EQ(host.Log.size(), 1u);
  EXPECT_EQ(host.Log[0].Text, "Mutex no se inicia en SQL");
  EXPECT_EQ(host.Log[0].Kind, 4);
  EXPECT_EQ(host.Log[0].Channels, 28);
  EXPECT_TRUE(m.AcquireMutex());
  bool giveUp = true;
  TdmComunSDAC s(nullptr, host);
  s.TestConnection(giveUp);
  EXPECT_FALSE(giveUp);
  EXPECT_FALSE(m.CreatePurgeFile());
  EXPECT_FALSE(s.CreatePurgeFile());
}

}  // namespace
}  // namespace corvane
