// The ADO module's purge on the embedded SQLite default, through the SQLite
// ODBC driver on a database file in a temporary folder.
#include <gtest/gtest.h>

#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/ModuloComunSDAC.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/datamodules/tests/PurgeRules.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/DateTime.h"

namespace corvane {
namespace {

using testing::PurgeDocument;
using testing::TConfigFixture;
using testing::TFakeHost;
using testing::TRule;
using testing::UltimoInFile;

class SqlitePurge : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.Clock = rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value;
    cfg_ = std::make_unique<TConfigFixture>("Provider=SQLite;Data Source=" + dir_.File("vorten.db"));
    m_.ConfigureConnection(cfg_->AccesoDatos());
    ASSERT_TRUE(m_.RebuildDatabase());
    // kept 7 days: rows dated before 2026-03-03 00:00 are older
    for (const char* row : {"'C','1',{ts '2026-03-01 00:00:00'},'0'", "'C','2',{ts '2026-03-02 23:59:59'},'2'",
                            "'C','3',{ts '2026-03-03 00:00:00'},'0'", "'C','4',{ts '2026-03-09 12:00:00'},'5'",
                            "'C','5',{ts '2026-02-01 00:00:00'},'1'", "'C','6',{ts '2026-02-01 00:00:00'},NULL"})
      m_.InsertRecord("ordenes", "OrdenTipo,OrdenNro,fechaorden,ordenestado", row);
    host_.Log.clear();
  }
  void Run(const std::vector<TRule>& rules) {
    file_ = dir_.Write("depuracion.xml", PurgeDocument(rules));
    m_.SetPurgeFile(file_);
    m_.SetOnLog([this](TdmComunBase*, const std::string& t, int k) { host_.Log.push_back({t, k, 0}); });
    m_.DepuracionArchivos();
  }
  std::vector<std::string> Remaining() {
    std::vector<std::string> out;
    ds::TDataSet* q = m_.FindDataSet("Ordenes");
    q->Close();
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) out.push_back(q->FieldByName("OrdenNro")->AsString());
    q->Close();
    return out;
  }
  bool Logged(const std::string& text) const { return testing::Logged(host_, text); }
  os::test::TTempFolder dir_;
  TFakeHost host_;
  std::unique_ptr<TConfigFixture> cfg_;
  TdmComunADO m_{nullptr, host_};
  std::string file_;
  const TRule ordenes_{.Tabla = "ordenes", .CampoFecha = "fechaorden", .Expr = "ordenestado in ('0','2','5','6','7')"};
};

TEST_F(SqlitePurge, RemovesExactlyTheOlderRowsAndStampsTheFile) {
  Run({ordenes_});
  EXPECT_EQ(Remaining(), (std::vector<std::string>{"3", "4", "5", "6"}));
  EXPECT_TRUE(Logged("Se depuraron 2 filas de la tabla ordenes"));
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20260310");
  // stamped today, due again tomorrow: a second run today deletes nothing more
  host_.Log.clear();
  m_.DepuracionArchivos();
  EXPECT_FALSE(Logged("Tabla:ordenes"));
  EXPECT_EQ(Remaining().size(), 4u);
}

TEST_F(SqlitePurge, WithBackupAndNoBackupDatabaseNothingIsDeleted) {
  EXPECT_EQ(m_.BackupPrefix, "");
  TRule r = ordenes_;
  r.Backup = "S";
  Run({r});
  EXPECT_EQ(Remaining().size(), 6u);
  EXPECT_TRUE(Logged("No hay base de datos de backup: la tabla no se depura."));
  EXPECT_TRUE(Logged("No se pudo realizar el proceso de backup de la tabla."));
  EXPECT_EQ(UltimoInFile(file_, "ordenes"), "20240101");
}

TEST_F(SqlitePurge, KindTDeletesWhatItsConditionSelects) {
  Run({{.Tabla = "ordenes", .Tipo = "T", .CampoFecha = "", .Expr = "ordenestado = '1' or ordenestado is null"}});
  EXPECT_EQ(Remaining(), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_TRUE(Logged("Se depuraron 2 filas de la tabla ordenes"));
}

TEST_F(SqlitePurge, BadRulesNeverReachTheDatabase) {
  Run({{.Tabla = "ordenes", .Tipo = "T", .Expr = "1=1; delete from vorten_owner.ordenes"},
       {.Tabla = "ordenes", .Tipo = "T", .Expr = "OrdenNro in (select OrdenNro from vorten_owner.ordenes)"},
       {.Tabla = "ordenes", .CampoFecha = "fechaorden or 1=1"},
       {.Tabla = "ordenes;delete from vorten_owner.ordenes", .Tipo = "T", .Expr = ""},
       {.Tabla = "ordenes", .Dejar = "abc"}});
  EXPECT_EQ(Remaining().size(), 6u);
  int skipped = 0;
  for (const auto& l : host_.Log) skipped += l.Text.rfind("Regla de depuraci\xF3n omitida. Tabla:", 0) == 0;
  EXPECT_EQ(skipped, 5);
}

TEST_F(SqlitePurge, CatalogReadsOfTheEmbeddedDefault) {
  EXPECT_TRUE(m_.TableExists("vorten", "ordenes"));
  EXPECT_TRUE(m_.TableExists("vorten", "ORDENES"));
  EXPECT_FALSE(m_.TableExists("vorten", "nosuchtable"));
  EXPECT_EQ(m_.ColumnTypeName("ordenes", "fechaorden"), "datetime");
  EXPECT_EQ(m_.ColumnTypeName("ordenes", "ordenestado"), "varchar");
  EXPECT_EQ(m_.ColumnTypeName("ordenes", "nosuchcolumn"), "NULO");
}

TEST_F(SqlitePurge, AColumnOfAnotherTypeRunsWithoutADate) {
  // a text column gets no :Fecha value: the comparison with null deletes nothing
  Run({{.Tabla = "ordenes", .CampoFecha = "ordenestado"}});
  EXPECT_EQ(Remaining().size(), 6u);
  EXPECT_TRUE(Logged("El tipo de campo varchar en la tabla ordenes para el campo ordenestado no se pudo procesar al "
                     "hacer depuraci\xF3n"));
  EXPECT_TRUE(Logged("Se depuraron 0 filas de la tabla ordenes"));
}

TEST(SqlitePurgeSdac, TheAccessPackModulePurgesAlike) {
  os::test::TTempFolder dir;
  TFakeHost host;
  host.Clock = rtl::EncodeDate(2026, 3, 10).Value + rtl::EncodeTime(10, 0, 0, 0).Value;
  TConfigFixture cfg("Provider=SQLite;Data Source=" + dir.File("vorten.db"),
                     "<connTimeOut>5</connTimeOut><tiempoReintentando>5</tiempoReintentando>");
  TdmComunSDAC m(nullptr, host);
  m.ConfigureConnection(cfg.AccesoDatos());
  ASSERT_TRUE(m.RebuildDatabase());
  for (const char* row : {"'C','1',{ts '2026-03-01 00:00:00'},'0'", "'C','2',{ts '2026-03-09 00:00:00'},'0'"})
    m.InsertRecord("ordenes", "OrdenTipo,OrdenNro,fechaorden,ordenestado", row);
  std::vector<std::string> lines;
  m.SetOnLog([&lines](TdmComunBase*, const std::string& t, int) { lines.push_back(t); });
  const std::string file = dir.Write("depuracion.xml", PurgeDocument({{.Tabla = "ordenes", .CampoFecha = "fechaorden"},
                                                                      {.Tabla = "boleto", .Backup = "S"}}));
  m.SetPurgeFile(file);
  m.DepuracionArchivos();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Se depuraron 1 filas de la tabla ordenes"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "No hay base de datos de backup: la tabla no se depura."),
            lines.end());
  EXPECT_EQ(m.RowCount("vorten_owner.ordenes"), 1);
  EXPECT_EQ(UltimoInFile(file, "ordenes"), "20260310");
  EXPECT_EQ(UltimoInFile(file, "boleto"), "20240101");
}

}  // namespace
}  // namespace corvane
