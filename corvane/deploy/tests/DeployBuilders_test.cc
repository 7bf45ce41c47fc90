// The script builders on a live database read through the scripted catalog:
// golden texts of table rebuilds, users, views, and the mended cases.
#include <gtest/gtest.h>

#include "corvane/deploy/DeployItems.h"
#include "corvane/deploy/tests/CatalogFake.h"

namespace deploy {
namespace {

using testing::TCatalogFixture;
using testing::TFakeCatalog;

const char kDate[] = "07/03/2026 09:05:04";

// The live side: the scripted "vorten" database.
struct LiveOwner : TDeployOwner {
  TFakeCatalog fake{TCatalogFixture::Load(testing::FixturePath("deploy.fixture"))};
  std::unique_ptr<TDMOServer> server = TDMOServer::CreateServer(0, 0, fake.Factory());
  TDMODatabase* db = nullptr;
  TDeployCollectionDominios doms{this};
  std::vector<std::string> errors;
  LiveOwner() {
    server->Clock = [] { return rtl::EncodeDateTime(2026, 3, 7, 9, 5, 4, 0); };
    server->Connect("", "(local)", "pw", "vorten_owner");
    db = &server->Databases().ByName("vorten");
  }
  TDMODatabase* GetDMODatabase() override { return db; }
  TDMOServer* GetDMOServer() override { return server.get(); }
  bool GenerateCreateScripts() const override { return false; }
  TDeployCollectionDominios* Dominios() override { return &doms; }
  void BuildError(const std::string& text) override { errors.push_back(text); }
};

// The expected side: no database of its own.
struct ExpectedOwner : TDeployOwner {
  TDeployCollectionDominios doms{this};
  std::vector<std::string> errors;
  TDMODatabase* GetDMODatabase() override { return nullptr; }
  TDMOServer* GetDMOServer() override { return nullptr; }
  bool GenerateCreateScripts() const override { return false; }
  TDeployCollectionDominios* Dominios() override { return &doms; }
  void BuildError(const std::string& text) override { errors.push_back(text); }
};

TDeployColumna* Col(TDeployTabla* t, const char* name, const char* type, int length, bool nulls,
                    bool identity = false) {
  auto* c = static_cast<TDeployColumna*>(t->Columnas().Add());
  c->Nombre = name;
  c->TipoBase = type;
  c->Longitud = length;
  c->PermiteNulos = nulls;
  c->Identity = identity;
  return c;
}

TDeployTabla* Table(TDeployCollectionTablas& c, const std::string& name) {
  auto* t = static_cast<TDeployTabla*>(c.Add());
  t->Nombre = name;
  t->Propietario = "dbo";
  t->ScriptCreacion.Add("CREATE TABLE [dbo].[" + name + "] (...)");
  t->ScriptCreacionKeys.Add("-- keys of " + name);
  t->ScriptCreacionIndexes.Add("-- indexes of " + name);
  return t;
}

// valoriz as the schema carries it with one column changed (especie char(12)
// for varchar(10), not carried) and importe widened from int to bigint.
TDeployTabla* Valoriz(TDeployCollectionTablas& c, bool identity) {
  TDeployTabla* t = Table(c, "valoriz");
  Col(t, "n_valorizacion", "int", 4, false, identity);
  Col(t, "fecha", "datetime", 8, true);
  Col(t, "especie", "char", 12, true);
  Col(t, "importe", "bigint", 8, true)->ValorDefecto = "0";
  auto* p = Col(t, "precio viejo", "decimal", 9, true);
  p->Precision = 18;
  p->Escala = 4;
  return t;
}

struct BuildRun {
  LiveOwner live;
  ExpectedOwner expected;
  TDeployScripts scripts;
  TDeployDatabaseChecks out = 0;
  TListaObjetosAModificar mods[8];
  TBuildContext ctx;
  BuildRun() {
    ctx.Out = &out;
    ctx.Version = 661;
    ctx.Scripts = &scripts;
    for (int i = 0; i < 8; ++i) ctx.Mods[i] = &mods[i];
  }
};

std::string TableDrop(const std::string& name) {
  return "/****** Object:  Table [dbo].[" + name + "]    Script Date: " + kDate +
         " ******/\r\nif exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[" + name +
         "]') and OBJECTPROPERTY(id, N'IsUserTable') = 1) \r\n  drop table [dbo].[" + name + "] \r\nGO \r\n";
}

std::string ViewDrop(const std::string& name) {
  return "/****** Object:  View [dbo].[" + name + "]    Script Date: " + kDate +
         " ******/\r\nif exists (select * from dbo.sysobjects where id = object_id(N'[" + name +
         "]') and xtype in (N'V')) \r\n drop view [" + name + "] \r\nGO \r\n";
}

std::vector<std::string> Lines(const rtl::TStrings& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.Count(); ++i) out.push_back(l[i]);
  return out;
}

TEST(DeployBuilders, AChangedTableKeepsItsRowsThroughATemporaryTable) {
  for (bool identity : {true, false}) {
    BuildRun r;
    TDeployCollectionTablas own(&r.expected), reader(&r.live);
    TDeployCollectionViews liveViews(&r.live);
    ASSERT_TRUE(liveViews.LoadFromDatabase(r.live.db));
    r.ctx.ReaderViews = &liveViews;
    ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
    Valoriz(own, identity);
    own.DropExtra = false;
    EXPECT_FALSE(own.Compare(reader, &r.mods[ddcTablas]));
    ASSERT_EQ(r.mods[ddcTablas].Text(), "valoriz=M\r\n");
    EXPECT_TRUE(own.BuildScripts(reader, r.ctx));

    const std::string copy =
        "IF (SELECT COUNT(*) FROM [dbo].[valoriz] ) > 0 \r\n\tSELECT * INTO ##tempvorten_valoriz FROM "
        "[dbo].[valoriz] ";
    // the foreign-key part (none here), the copy, then the table's drop
    EXPECT_EQ(Lines(r.scripts.Drop), (std::vector<std::string>{"", "", copy, "", TableDrop("valoriz"), ""}));
    std::vector<std::string> create = {"", "CREATE TABLE [dbo].[valoriz] (...)",
                                       "IF exists(select * from tempdb.dbo.sysobjects where name = "
                                       "'##tempvorten_valoriz')"};
    const std::string insert =
        "\tINSERT INTO [dbo].[valoriz] (n_valorizacion,fecha,importe,[precio viejo]) SELECT "
        "n_valorizacion,fecha,importe,[precio viejo] FROM ##tempvorten_valoriz";
    if (identity) {
      create.insert(create.end(), {"BEGIN", "\tSET IDENTITY_INSERT [dbo].[valoriz] ON", insert,
                                   "\tSET IDENTITY_INSERT [dbo].[valoriz] OFF", "END"});
    } else {
      create.push_back(insert);
    }
    create.insert(create.end(), {"", "IF exists(select * from tempdb.dbo.sysobjects where name = "
                                     "'##tempvorten_valoriz')",
                                 "\tDROP TABLE ##tempvorten_valoriz", "", "", "-- keys of valoriz", "",
                                 "-- indexes of valoriz"});
    EXPECT_EQ(Lines(r.scripts.Create), create) << (identity ? "with identity" : "without identity");
    // the view over the rebuilt table is rebuilt with it
    EXPECT_EQ(r.mods[ddcViews].Text(), "vw_valoriz=M\r\n");
    EXPECT_EQ(r.mods[ddcViews].EntryItem(0), liveViews.FindByName("vw_valoriz"));
    EXPECT_NE(r.out & CheckBit(ddcViews), 0u);
    EXPECT_TRUE(r.live.errors.empty());
  }
}

TEST(DeployBuilders, NewAndExtraTables) {
  BuildRun r;
  TDeployCollectionTablas own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  Table(own, "nueva");
  // only the extra "vieja" is compared against: the others are left alone
  TDeployCollectionTablas liveOnly(&r.live);
  liveOnly.Add()->AssignItem(*reader.FindByName("vieja"));
  own.Compare(liveOnly, &r.mods[ddcTablas]);
  ASSERT_EQ(r.mods[ddcTablas].Text(), "nueva=A\r\nvieja=B\r\n");
  own.BuildScripts(reader, r.ctx);
  EXPECT_EQ(Lines(r.scripts.Drop), (std::vector<std::string>{TableDrop("vieja"), ""}));
  EXPECT_EQ(Lines(r.scripts.Create),
            (std::vector<std::string>{"", "CREATE TABLE [dbo].[nueva] (...)", "", "", "-- keys of nueva", "",
                                      "-- indexes of nueva"}));
}

// A new table listed before a live one (named by an entry without its live
// table, as a user's owned objects are listed): the keys of both follow
// the tables in the list's order, then their indexes.
TEST(DeployBuilders, KeysFollowTheTablesInTheListsOrder) {
  BuildRun r;
  TDeployCollectionTablas own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  Table(own, "nueva");
  Table(own, "vieja");
  Table(own, "otra");
  r.mods[ddcTablas].AddEntry("otra", "A");
  r.mods[ddcTablas].AddEntry("vieja", "M");
  r.mods[ddcTablas].AddEntry("nueva", "A");
  own.BuildScripts(reader, r.ctx);
  // every comparison even: the sort leaves them so
  ASSERT_EQ(r.mods[ddcTablas].Text(), "nueva=A\r\nvieja=M\r\notra=A\r\n");
  std::vector<std::string> parts;
  for (const std::string& l : Lines(r.scripts.Create))
    if (l.rfind("-- ", 0) == 0 || l.rfind("CREATE TABLE", 0) == 0) parts.push_back(l);
  EXPECT_EQ(parts, (std::vector<std::string>{"CREATE TABLE [dbo].[nueva] (...)", "CREATE TABLE [dbo].[vieja] (...)",
                                             "CREATE TABLE [dbo].[otra] (...)", "-- keys of nueva",
                                             "-- keys of vieja", "-- keys of otra", "-- indexes of nueva",
                                             "-- indexes of vieja", "-- indexes of otra"}));
  EXPECT_GE(r.scripts.Drop.IndexOf(TableDrop("vieja")), 0);
}

TEST(DeployBuilders, ATableWithNoCarriedColumnIsReportedAndNotDroppedWhileItHasRows) {
  BuildRun r;
  TDeployCollectionTablas own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  TDeployTabla* t = Table(own, "sincol");
  Col(t, "c", "int", 4, true);
  Col(t, "d", "int", 4, true);
  r.mods[ddcTablas].AddEntry("sincol", "M", reader.FindByName("sincol"));
  own.BuildScripts(reader, r.ctx);
  ASSERT_EQ(r.expected.errors.size(), 1u);
  EXPECT_NE(r.expected.errors[0].find("[dbo].[sincol]"), std::string::npos);
  // the guard stops the batch that holds the drop while the table has rows
  ASSERT_GE(r.scripts.Drop.Count(), 5);
  EXPECT_EQ(r.scripts.Drop[2].rfind("IF (SELECT COUNT(*) FROM [dbo].[sincol] ) > 0 \r\n\tTHROW 50000, N'", 0), 0u)
      << r.scripts.Drop[2];
  EXPECT_EQ(r.scripts.Drop[4], TableDrop("sincol"));
  const std::string create = r.scripts.Create.Text();
  EXPECT_EQ(create.find("INSERT INTO"), std::string::npos);
  EXPECT_NE(create.find("\tDROP TABLE ##tempvorten_sincol"), std::string::npos);
}

TEST(DeployBuilders, AForeignKeyOfARebuiltTableGetsItsDropStatement) {
  BuildRun r;
  TDeployCollectionTablas own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  TDeployTabla* t = Table(own, "vieja");
  Col(t, "a", "bigint", 8, true);
  r.mods[ddcTablas].AddEntry("vieja", "M", reader.FindByName("vieja"));
  own.BuildScripts(reader, r.ctx);
  EXPECT_EQ(r.scripts.Drop[0],
            "if exists (select * from sysobjects where id = object_id(N'[fk_vieja_valoriz]') and "
            "OBJECTPROPERTY(id, N'IsForeignKey') = 1) \r\n ALTER TABLE [dbo].[vieja] DROP CONSTRAINT "
            "[fk_vieja_valoriz] \r\nGO \r\n");
  EXPECT_EQ(r.scripts.Drop[1], "");
}

TEST(DeployBuilders, ATableWhoseColumnsCannotBeReadStopsTheLoad) {
  LiveOwner live;
  live.fake.FailQuery("exec sp_MShelpcolumns N'[dbo].[valoriz]'", "Could not find stored procedure");
  TDeployCollectionTablas reader(&live);
  EXPECT_THROW(reader.LoadFromDatabase(live.db), EDMOCatalogError);
}

TEST(DeployBuilders, ACatalogRowShorterThanItsPositionsIsACatalogError) {
  LiveOwner live;
  live.fake.Fixture().Parse("query exec sp_MShelpcolumns N'[dbo].[valoriz]'\nrow s:a|n|s:int\n");
  TDeployCollectionTablas reader(&live);
  EXPECT_THROW(reader.LoadFromDatabase(live.db), EDMOCatalogError);
}

TEST(DeployBuilders, AnExtraUserTakesItsObjectsAlong) {
  BuildRun r;
  TDeployCollectionUsuarios own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  ASSERT_EQ(reader.Count(), 2);  // dbo (user id 1) is not loaded
  auto* u = static_cast<TDeployUsuario*>(own.Add());
  u->Nombre = "vorten_owner";
  u->Login = "vorten_owner";
  EXPECT_FALSE(own.Compare(reader, &r.mods[ddcUsuarios]));
  ASSERT_EQ(r.mods[ddcUsuarios].Text(), "usr_extra=B\r\n");
  own.BuildScripts(reader, r.ctx);
  EXPECT_EQ(r.mods[ddcTablas].Text(), "tabla_extra=M\r\n");
  EXPECT_EQ(r.out, CheckBit(ddcTablas));
  EXPECT_EQ(Lines(r.scripts.LoginDrop),
            (std::vector<std::string>{"/****** Object:  User usr_extra    Script Date: " + std::string(kDate) +
                                          " ******/\r\nif exists (select * from dbo.sysusers where name = "
                                          "N'usr_extra')  exec sp_revokedbaccess N'usr_extra'  GO",
                                      ""}));
  EXPECT_TRUE(r.scripts.LoginCreate.Count() == 0);
}

TEST(DeployBuilders, ExtraViewsAreDroppedLastHandledFirst) {
  BuildRun r;
  TDeployCollectionViews own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  for (const char* v : {"vw_valoriz", "vw_hija"}) {
    auto* e = static_cast<TDeployView*>(own.Add());
    e->AssignItem(*reader.FindByName(v));
  }
  EXPECT_FALSE(own.Compare(reader, &r.mods[ddcViews]));
  ASSERT_EQ(r.mods[ddcViews].Text(), "vw_b1=B\r\nvw_b2=B\r\n");
  EXPECT_TRUE(own.BuildScripts(reader, r.ctx));
  EXPECT_EQ(Lines(r.scripts.Drop), (std::vector<std::string>{ViewDrop("vw_b2"), "", ViewDrop("vw_b1"), ""}));
  EXPECT_EQ(r.scripts.Create.Count(), 0);
}

TEST(DeployBuilders, AChangedViewTakesItsDependentViewAlong) {
  BuildRun r;
  TDeployCollectionViews own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  for (const char* v : {"vw_valoriz", "vw_hija", "vw_b1", "vw_b2"}) {
    auto* e = static_cast<TDeployView*>(own.Add());
    e->AssignItem(*reader.FindByName(v));
    e->ScriptCreacion.SetText(std::string("CREATE VIEW ") + v);
  }
  static_cast<TDeployView*>(own.FindByName("vw_valoriz"))->ScriptSQL.SetText("CREATE VIEW vw_valoriz AS SELECT 1");
  EXPECT_FALSE(own.Compare(reader, &r.mods[ddcViews]));
  ASSERT_EQ(r.mods[ddcViews].Text(), "vw_valoriz=M\r\n");
  own.BuildScripts(reader, r.ctx);
  EXPECT_EQ(r.mods[ddcViews].Text(), "vw_valoriz=M\r\nvw_hija=M\r\n");
  EXPECT_EQ(Lines(r.scripts.Drop),
            (std::vector<std::string>{ViewDrop("vw_hija"), "", ViewDrop("vw_valoriz"), ""}));
  EXPECT_EQ(Lines(r.scripts.Create),
            (std::vector<std::string>{"", "CREATE VIEW vw_valoriz", "", "CREATE VIEW vw_hija"}));
}

TEST(DeployBuilders, EmptyListsBuildNothing) {
  BuildRun r;
  TDeployCollectionViews views(&r.expected), liveViews(&r.live);
  TDeployCollectionTablas tables(&r.expected), liveTables(&r.live);
  TDeployCollectionTriggers triggers(&r.expected), liveTriggers(&r.live);
  EXPECT_FALSE(views.BuildScripts(liveViews, r.ctx));
  EXPECT_FALSE(tables.BuildScripts(liveTables, r.ctx));
  EXPECT_FALSE(triggers.BuildScripts(liveTriggers, r.ctx));
  EXPECT_EQ(r.scripts.Create.Count() + r.scripts.Drop.Count(), 0);
}

TEST(DeployBuilders, UsersAndDomainsGoToTheirLists) {
  BuildRun r;
  TDeployCollectionUsuarios own(&r.expected), reader(&r.live);
  ASSERT_TRUE(reader.LoadFromDatabase(r.live.db));
  auto* u = static_cast<TDeployUsuario*>(own.Add());
  u->Nombre = "vorten_owner";
  u->Login = "otro_login";  // changed
  u->ScriptCreacion.SetText("CREATE LOGIN ...\r\nCREATE USER vorten_owner");
  auto* n = static_cast<TDeployUsuario*>(own.Add());
  n->Nombre = "nuevo";
  n->Login = "nuevo";
  n->ScriptCreacion.Add("CREATE USER nuevo");
  own.DropExtra = false;
  own.Compare(reader, &r.mods[ddcUsuarios]);
  ASSERT_EQ(r.mods[ddcUsuarios].Text(), "vorten_owner=M\r\nnuevo=A\r\n");
  own.BuildScripts(reader, r.ctx);
  EXPECT_EQ(Lines(r.scripts.LoginCreate),
            (std::vector<std::string>{"CREATE LOGIN ...", "CREATE USER vorten_owner", "", "CREATE USER nuevo", ""}));
  ASSERT_EQ(r.scripts.LoginDrop.Count(), 2);
  EXPECT_NE(r.scripts.LoginDrop[0].find("exec sp_revokedbaccess N'vorten_owner'"), std::string::npos);

  TDeployCollectionDominios doms(&r.expected), liveDoms(&r.live);
  auto* d = static_cast<TDeployDominio*>(doms.Add());
  d->Nombre = "tcodigo";
  d->Propietario = "dbo";
  d->TipoBase = "varchar";
  d->Longitud = 10;
  d->PermiteNulos = true;
  r.mods[ddcDominios].AddEntry("tcodigo", "A");
  doms.BuildScripts(liveDoms, r.ctx);
  EXPECT_EQ(Lines(r.scripts.Create), (std::vector<std::string>{"CREATE TYPE dbo.tcodigo from varchar(10)  NULL", ""}));
}

}  // namespace
}  // namespace deploy
