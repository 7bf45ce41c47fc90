// A Paradox/dBase configuration with migrateto moved to a SQL database (a
// throw-away PostgreSQL cluster) when the service creates its module: the
// configuration is switched only after the schema and the copy succeeded.
#include <gtest/gtest.h>

#include <memory>

#include "common/XMLConfigTools.h"
#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/tests/MigrationFixture.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"

namespace corvane {
namespace {

// A module that only records: the connString or migrateto it was configured
// with, and a rebuild that the test decides.
class TStandInModule : public TdmComunBase {
 public:
  TStandInModule(TModuleHost& Host, int Tipo) : TdmComunBase(nullptr, Host), Tipo(Tipo) {}

  void ConfigureConnection(xml::IXMLNode a) override {
    ++Configured;
    if (Tipo == taADO) {
      ConnString = DecodeConfigValue(common::GetSubKeyValue(a, "connString", true));
      // as the SQL module writes its deployment settings into the key
      if (!common::FindSubKeyById(a, "deploy", "vorten", false))
        a.AddChild("deploy").SetAttribute("id", "vorten");
    } else {
      MigrateTo = ReadMigrateTo(a);
    }
  }
  bool RebuildDatabase() override {
    ++Rebuilds;
    return OnRebuild ? OnRebuild(*this) : true;
  }
  void CloseTables() override {}
  void InitMutex(xml::IXMLNode) override {}
  void SetPurgeFile(const std::string&) override {}
  bool CreatePurgeFile() override { return false; }
  bool HacerDepuracion(ds::TDataSet&, const std::string&) override { return true; }
  bool TableExists(const std::string&, const std::string&) override { return true; }
  bool BackupRows(ds::TDataSet&, const std::string&) override { return true; }
  std::string AdaptExpression(const std::string& e) override { return e; }
  bool IsTableEmpty(const std::string&) override { return true; }
  void InsertRecord(const std::string&, const std::string&, const std::string&) override {}
  bool AcquireMutex() override { return true; }
  void ReleaseMutex() override {}
  int RowCount(const std::string&) override { return 0; }
  void TestConnection(bool&) override {}
  void AfterRebuild() override {}

  int Tipo;
  int Configured = 0, Rebuilds = 0;
  std::string ConnString, MigrateTo;
  std::function<bool(TStandInModule&)> OnRebuild;
};

// The console's lines, where the lines of every channel mask arrive.
struct TConsoleLines : IConsoleLog {
  void AddLogLine(const std::string& Line) override { Text += Line + "\n"; }
  std::string Text;
};

class ServiceMigrationTest : public ::testing::Test {
 protected:
  ServiceMigrationTest() { SetHomeFolder(f.vortenDir.Path()); }
  ~ServiceMigrationTest() override {
    if (service_) service_->Log->SetConsole(nullptr);
    service_.reset();
    SetHomeFolder("");
  }

  // A BDE configuration (with migrateto when it is not empty); the service
  // made over it with stand-in modules.
  void Configure(const std::string& MigrateTo) {
    config_ =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion>"
        "<accesoDatos tipo=\"BDE\"><netDir>/tmp</netDir>" +
        (MigrateTo.empty() ? std::string() : "<migrateto>" + MigrateTo + "</migrateto>") +
        "</accesoDatos><aplicacion><appServer port=\"1\"/></aplicacion>"
        "<log><grabarArchivo>si</grabarArchivo><logDebug>si</logDebug></log></configuracion>\n";
    f.vortenDir.Write("corvane.xml", config_);
    if (service_) service_->Log->SetConsole(nullptr);
    service_ = std::make_unique<TsrvComun>(0);
    service_->Log->SetConsole(&console_);
    ASSERT_TRUE(service_->Config.LoadConfiguration(f.vortenDir.File("corvane.xml")));
    service_->ModuleFactory = [this](TsrvComun& s, int tipo) {
      auto m = std::make_unique<TStandInModule>(s, tipo);
      made.push_back(m.get());
      if (tipo == taADO) m->OnRebuild = [this](TStandInModule&) { return adoRebuilds; };
      // The Paradox module's rebuild ends with the copy; an error is its failure.
      if (tipo == taBDE)
        m->OnRebuild = [this, &s](TStandInModule& self) {
          copiedTo.push_back(self.MigrateTo);
          try {
            return MigrateData(self.MigrateTo, f.Tables, "PUBLICA", s);
          } catch (const std::exception&) {
            return false;
          }
        };
      return std::unique_ptr<TdmComunBase>(std::move(m));
    };
  }
  std::string ConfigText() { return f.vortenDir.Read("corvane.xml"); }
  // The log file and the console's lines.
  std::string LogText() { return f.vortenDir.Read("corvane.log") + console_.Text; }
  bool Logged(const std::string& Utf8) { return LogText().find(Utf8) != std::string::npos; }
  // The configuration as it was written, untouched.
  void ExpectUnswitched() {
    EXPECT_EQ(ConfigText(), config_);
    EXPECT_EQ(service_->Config.TipoAcceso(), taBDE);
  }

  testing::TMigrationFixture f;
  std::unique_ptr<TsrvComun> service_;
  std::string config_;
  TConsoleLines console_;
  // The modules made, in order (the Paradox module of a migration is freed
  // at its end), and the migrateto each migration's copy was given.
  std::vector<TStandInModule*> made;
  std::vector<std::string> copiedTo;
  bool adoRebuilds = true;
};

TEST_F(ServiceMigrationTest, TheDataIsCopiedAndTheConfigurationSwitchedToADO) {
  f.MakeInstallation();
  const std::string to = testing::MigrateToOf(f.pg);
  Configure(to);
  TdmComunBase& m = service_->GetDataModule();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(&m, made[0]);
  EXPECT_EQ(made[0]->Tipo, taADO);
  EXPECT_EQ(made[0]->ConnString, to);
  EXPECT_EQ(made[0]->Configured, 2);  // for the schema, then with the new key
  EXPECT_EQ(copiedTo, std::vector<std::string>{to});
  EXPECT_EQ(f.Rows("select codigo from vorten_owner.titulos"), "AL30");
  EXPECT_EQ(f.Rows("select especie from vorten_owner.pizarraspub"), "PUB1");

  EXPECT_EQ(service_->Config.TipoAcceso(), taADO);
  xml::TXMLDocument doc;
  doc.LoadFromFile(f.vortenDir.File("corvane.xml"));
  xml::IXMLNode root = doc.DocumentElement();
  xml::IXMLNode acceso = common::FindSubKey(root, "accesoDatos", true);
  EXPECT_EQ(acceso.GetAttribute("tipo"), "ADO");
  EXPECT_EQ(DecodeConfigValue(common::GetSubKeyValue(acceso, "connString", true)), to);
  EXPECT_TRUE(common::FindSubKeyById(acceso, "deploy", "vorten", false));
  xml::IXMLNode old = common::FindKeyPath(root, "Migrado/accesoDatos", true);
  EXPECT_EQ(old.GetAttribute("tipo"), "BDE");
  EXPECT_EQ(common::GetSubKeyValue(old, "netDir", true), "/tmp");
  EXPECT_EQ(common::GetSubKeyValue(old, "migrateto", true), MaskMigrateTo(to));

  for (const char* line :
       {"Configura Base en ado", "Configura base bde", "Reconstruye y copia", "Retorna ModuloAdo",
        "Truncate failed (SINGEMELA) ", "Copiando TITULOS.DB con 2 campos y 1 registros "})
    EXPECT_TRUE(Logged(line)) << line;
  EXPECT_EQ(LogText().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(ConfigText().find("s3cr3t"), std::string::npos);
}

TEST_F(ServiceMigrationTest, AFailingTableLeavesTheConfigurationUnswitched) {
  f.MakeInstallation();
  f.AddTable(f.vorten, "LARGA.DB", db::lttParadox, {{"Dato", db::fldPdxAlpha, 20, 0}},
             {{testing::S("demasiado largo")}});
  f.sql.Execute("create table vorten_owner.larga (dato varchar(5))");
  Configure(testing::MigrateToOf(f.pg));
  TdmComunBase& m = service_->GetDataModule();
  // The service goes on with the Paradox module.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(&m, made[2]);
  EXPECT_EQ(made[2]->Tipo, taBDE);
  ExpectUnswitched();
  EXPECT_TRUE(Logged("Post Error "));
  EXPECT_TRUE(Logged("La migraci\xC3\xB3n a SQL Server no se complet\xC3\xB3"));
  EXPECT_FALSE(Logged("Retorna ModuloAdo"));
  EXPECT_EQ(LogText().find("s3cr3t"), std::string::npos);
}

TEST_F(ServiceMigrationTest, AFailedSchemaCopiesNothing) {
  f.MakeInstallation();
  adoRebuilds = false;
  Configure(testing::MigrateToOf(f.pg));
  TdmComunBase& m = service_->GetDataModule();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(&m, made[1]);
  EXPECT_EQ(made[1]->Tipo, taBDE);
  EXPECT_TRUE(copiedTo.empty());
  EXPECT_EQ(f.Rows("select codigo from vorten_owner.titulos"), "OLD");
  ExpectUnswitched();
}

TEST_F(ServiceMigrationTest, WithoutATargetThereIsNoMigration) {
  for (const std::string to : {"", "no", "si"}) {
    made.clear();
    Configure(to);
    TdmComunBase& m = service_->GetDataModule();
    ASSERT_EQ(made.size(), 1u) << to;
    EXPECT_EQ(&m, made[0]);
    EXPECT_EQ(made[0]->Tipo, taBDE);
    ExpectUnswitched();
    EXPECT_EQ(Logged("no es una cadena de conexi\xC3\xB3n"), to == "si") << to;
    service_->Log->SetConsole(nullptr);
    service_.reset();
  }
}

}  // namespace
}  // namespace corvane
