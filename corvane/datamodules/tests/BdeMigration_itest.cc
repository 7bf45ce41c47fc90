// Paradox/dBase tables made in temporary folders copied into a throw-away
// PostgreSQL cluster on loopback.
#include <gtest/gtest.h>

#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/datamodules/tests/MigrationFixture.h"

namespace corvane {
namespace {

using testing::I;
using testing::S;
using testing::TFakeHost;
using testing::TMigrationFixture;

struct TTargetCase {
  const char* Text;
  bool Target;
};

TEST(MigrationTarget, OnlyConnectionStringsNamingATargetAreTargets) {
  const TTargetCase cases[] = {
      {"no", false},
      {"si", false},
      {"", false},
      {"Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=vorten;User ID=u;Password=p", true},
      {"Provider=PostgreSQL;Data Source=127.0.0.1,5432", true},
      {"Driver=FreeTDS;Server=srv;UID=u;PWD={a;b}", true},
      {"Provider=SQLOLEDB.1;Password=\"a;b\";Data Source=srv", true},
      {"Provider=SQLOLEDB.1;Password=\"a;b;Data Source=srv", false},
      {"Provider=Jet.OLEDB.4.0;Data Source=c:\\datos", false},
      {"Password=p;User ID=u", false},
      {"Data Source=srv;otra cosa", false},
      {"=srv", false},
  };
  for (const TTargetCase& c : cases) EXPECT_EQ(IsMigrationTarget(c.Text), c.Target) << c.Text;
}

TEST(MigrationTarget, ReadMigrateToGivesTheValueAsWrittenOrNo) {
  xml::TXMLDocument doc;
  doc.LoadFromXML("<c><a><migrateto>Provider=SQLOLEDB.1;Data Source=srv;Password=p</migrateto></a><b/></c>");
  EXPECT_EQ(ReadMigrateTo(doc.DocumentElement().FirstChild()),
            "Provider=SQLOLEDB.1;Data Source=srv;Password=p");
  EXPECT_EQ(ReadMigrateTo(doc.DocumentElement().FirstChild().NextSibling()), "no");
}

TEST(MigrationTarget, MaskMigrateToHidesEveryFormOfPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"Provider=SQLOLEDB.1;Data Source=srv;User ID=u;Password=clave1",
       "Provider=SQLOLEDB.1;Data Source=srv;User ID=u;Password=****"},
      {"Provider=SQLOLEDB.1;Password=\"cla;ve2\";Data Source=srv",
       "Provider=SQLOLEDB.1;Password=****;Data Source=srv"},
      {"Driver=FreeTDS;Server=srv;pwd={cla;ve3}", "Driver=FreeTDS;Server=srv;pwd=****"},
      {"Provider=SQLOLEDB.1;Data Source=srv", "Provider=SQLOLEDB.1;Data Source=srv"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MaskMigrateTo(in), out) << in;
}

class MigrationTest : public ::testing::Test {
 protected:
  bool Migrate() { return MigrateData(testing::MigrateToOf(f.pg), f.Tables, "publica", host); }
  // Every log line holds no password.
  void ExpectNoPassword() {
    for (const auto& l : host.Log) EXPECT_EQ(l.Text.find("s3cr3t"), std::string::npos) << l.Text;
  }
  bool Logged(const std::string& Text, int Kind) {
    for (const auto& l : host.Log)
      if (l.Text == Text && l.Kind == Kind && l.Channels == kMask28) return true;
    return false;
  }

  TMigrationFixture f;
  TFakeHost host;
};

TEST_F(MigrationTest, EveryTableGoesToItsTwinWithTheNullAndClampRules) {
  f.MakeInstallation();
  f.sql.Execute("insert into vorten_owner.cierre values ('KEEP')");
  EXPECT_TRUE(Migrate());

  EXPECT_EQ(f.Rows("select especie, precio from vorten_owner.pizarras order by especie"),
            "AL30|101.5;GD30|99.25");
  EXPECT_EQ(f.Rows("select especie, precio from vorten_owner.pizarraspub"), "PUB1|7.5");
  // TITULOS.DB replaces what the table held; the dBase copy is left out.
  EXPECT_EQ(f.Rows("select codigo, nombre from vorten_owner.titulos"), "AL30|Bono 2030");
  EXPECT_EQ(f.Rows("select dato from vorten_owner.cierre"), "KEEP");
  EXPECT_EQ(f.Rows("select dato from vorten_owner.resumen"), "");
  // Columns matched by name whatever their order; nulls into NOT NULL
  // columns become 0 and "", a nullable column keeps its null.
  EXPECT_EQ(
      f.Rows("select id::text, cantidad::text, texto, nota, fecha::text from vorten_owner.nulos order by id"),
      "1|0||-|1899-12-30;2|5|x|y|2024-05-02");
  EXPECT_EQ(f.Rows("select id::text, valor::numeric::text from vorten_owner.grandes order by id"),
            "1|999999999999999;2|-999999999999999;3|123.25");

  EXPECT_TRUE(Logged("Copiando PIZARRAS.DB con 2 campos y 2 registros ", kLogInfo));
  EXPECT_TRUE(Logged("Copiando pizarras.dbf con 2 campos y 1 registros ", kLogInfo));
  EXPECT_TRUE(Logged("Copiando TITULOS.DB con 2 campos y 1 registros ", kLogInfo));
  EXPECT_TRUE(host.LinesStartingWith("Copiando titulos.dbf").empty());
  EXPECT_TRUE(host.LinesStartingWith("Copiando CIERRE").empty());
  EXPECT_TRUE(host.LinesStartingWith("Copiando RESUMEN").empty());
  const auto skipped = host.LinesStartingWith("Truncate failed (SINGEMELA) ");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].Kind, kLogError);
  const auto clamped = host.LinesStartingWith("Campo Valor, Muy grande se trunca valor ");
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(clamped[0].Kind, kLogWarning);
  EXPECT_TRUE(host.LinesStartingWith("Post Error").empty());
  ExpectNoPassword();
}

TEST_F(MigrationTest, RowsThatFailAreDroppedAndFailTheMigration) {
  // More rows than one statement takes, one too long for its column.
  std::vector<db::TLocalRow> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back({I(i), S(i == 1500 ? "demasiado largo" : "ok")});
  f.AddTable(f.vorten, "LARGA.DB", db::lttParadox,
             {{"Id", db::fldPdxLong, 0, 0}, {"Dato", db::fldPdxAlpha, 20, 0}}, rows);
  f.sql.Execute("create table vorten_owner.larga (id integer, dato varchar(5))");
  EXPECT_FALSE(Migrate());
  EXPECT_EQ(f.Rows("select count(*)::text, sum(id)::text from vorten_owner.larga"),
            "2499|" + std::to_string(2499 * 2500 / 2 - 1500));
  const auto errors = host.LinesStartingWith("Post Error ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].Kind, kLogError);
  ExpectNoPassword();
}

TEST_F(MigrationTest, AFieldWithoutAColumnFailsTheMigration) {
  f.AddTable(f.vorten, "PARCIAL.DB", db::lttParadox,
             {{"Id", db::fldPdxLong, 0, 0}, {"Extra", db::fldPdxAlpha, 5, 0}}, {{I(1), S("e1")}});
  f.sql.Execute("create table vorten_owner.parcial (id integer)");
  EXPECT_FALSE(Migrate());
  EXPECT_EQ(f.Rows("select id::text from vorten_owner.parcial"), "1");
  const auto errors = host.LinesStartingWith("Campo Extra,Error ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].Text.find(" valor e1"), std::string::npos) << errors[0].Text;
}

TEST_F(MigrationTest, ATableThatCannotBeReadIsLoggedAndFails) {
  db::TTable* t =
      f.AddTable(f.vorten, "ROTA.DB", db::lttParadox, {{"Dato", db::fldPdxAlpha, 5, 0}}, {{S("a")}});
  f.vortenDir.Write("ROTA.DB", "esto no es una tabla");
  (void)t;
  f.sql.Execute("create table vorten_owner.rota (dato varchar(5))");
  EXPECT_FALSE(Migrate());
  EXPECT_EQ(host.LinesStartingWith("CopyToAdoTbl failed! (ROTA.DB) ").size(), 1u);
}

TEST_F(MigrationTest, AValueThatIsNoConnectionStringMigratesNothing) {
  f.MakeInstallation();
  EXPECT_TRUE(MigrateData("si", f.Tables, "PUBLICA", host));
  EXPECT_EQ(f.Rows("select codigo from vorten_owner.titulos"), "OLD");
  ASSERT_EQ(host.Log.size(), 1u);
  EXPECT_EQ(host.Log[0].Kind, kLogError);
}

TEST_F(MigrationTest, AnUnreachableTargetRaisesWithoutThePassword) {
  f.MakeInstallation();
  const db::testing::TClosedLoopbackPort closed;
  const std::string to = "Provider=PostgreSQL;Data Source=127.0.0.1," + std::to_string(closed.Port()) +
                         ";User ID=xar;Password=s3cr3t-Migra";
  try {
    MigrateData(to, f.Tables, "PUBLICA", host);
    ADD_FAILURE() << "no error";
  } catch (const db::EOdbcError& e) {
    EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << e.what();
  }
  EXPECT_EQ(f.Rows("select codigo from vorten_owner.titulos"), "OLD");
}

}  // namespace
}  // namespace corvane
