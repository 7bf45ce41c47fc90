// The catalog object model through the scripted catalog: the SQL of every
// fill, row decoding by position, look-up rules, caching, drop scripts and
// name quoting.
#include "corvane/deploy/SQLDMO_XAR.h"

#include <gtest/gtest.h>

#include "corvane/deploy/tests/CatalogFake.h"

namespace deploy {
namespace {

using testing::TCatalogFixture;
using testing::TFakeCatalog;

struct Rig {
  TFakeCatalog fake{TCatalogFixture::Load(testing::FixturePath("catalog.fixture"))};
  std::unique_ptr<TDMOServer> server = TDMOServer::CreateServer(0, 0, fake.Factory());
  Rig() {
    server->Clock = [] { return rtl::EncodeDateTime(2026, 3, 7, 9, 5, 4, 0); };
    server->Connect("", "(local)", "pw", "vorten_owner");
  }
  TDMODatabase& Db() { return server->Databases().ByName("VORTEN"); }
};

TEST(SQLDMO, DatabasesAreFoundIgnoringCaseAndBecomeCurrent) {
  Rig r;
  TDMODatabase& db = r.Db();
  EXPECT_EQ(db.Name, "vorten");
  EXPECT_EQ(db.Version, 661);
  EXPECT_EQ(db.SecondValue, "y");
  EXPECT_EQ(r.fake.Log.back().Kind, "connect");
  EXPECT_EQ(r.fake.Log.back().Database, "vorten");
  EXPECT_EQ(r.fake.Log.back().Account, "vorten_owner");
  try {
    r.server->Databases().ByName("otra");
    ADD_FAILURE() << "found a missing database";
  } catch (const EDMONotFound& e) {
    EXPECT_STREQ(e.what(),
                 "[SQL-DMO]The name 'otra' was not found in the Databases collection.\r\nIf the name is a qualified "
                 "name, use [] to separate various parts of the name, and try again, please");
  }
  EXPECT_EQ(r.server->Logins().ByName("sa"), nullptr);
  EXPECT_EQ(r.server->Logins().Count(), 2);
}

TEST(SQLDMO, FillsDecodeRowsByPosition) {
  Rig r;
  TDMODatabase& db = r.Db();
  ASSERT_EQ(db.Tables().Count(), 4);
  TDMOTable* t = db.Tables().Find("VALORIZ", "DBO");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->SystemObject);
  EXPECT_TRUE(db.Tables().Find("sysdiagrams", "dbo")->SystemObject);
  EXPECT_EQ(db.Tables().FindQualified("[DBO].[Valoriz]"), t);

  ASSERT_EQ(t->Columns().Count(), 3);
  const TDMOColumn& id = *t->Columns()[0];
  EXPECT_EQ(id.Name, "n_valorizacion");
  EXPECT_EQ(id.Type, "int");
  EXPECT_EQ(id.Length, 4);
  EXPECT_EQ(id.Precision, 10);
  EXPECT_TRUE(id.Identity);
  EXPECT_FALSE(id.AllowNulls);
  EXPECT_EQ(t->Columns()[1]->Default, "(getdate())");
  EXPECT_EQ(t->Columns()[2]->Collation, "Latin1_General_CS_AI");

  ASSERT_EQ(t->Indexes().Count(), 1);
  EXPECT_EQ(t->Indexes()[0]->Status, 2);
  EXPECT_EQ(t->Indexes()[0]->Columns, (std::vector<std::string>{"n_valorizacion", "-fecha"}));
  EXPECT_TRUE(t->HasIndexes());

  ASSERT_EQ(t->Keys().Count(), 1);
  EXPECT_TRUE(t->Keys()[0]->Clustered);
  EXPECT_EQ(t->Keys()[0]->Type, 1);
  EXPECT_EQ(t->Keys()[0]->Columns, (std::vector<std::string>{"n_valorizacion", "-fecha"}));
  EXPECT_EQ(t->Keys().Find("PK_valoriz"), t->Keys()[0]);

  // a foreign key takes the referenced key's columns, found by name ignoring case
  TDMOTable* d = db.Tables().Find("detalle", "dbo");
  ASSERT_EQ(d->Keys().Count(), 2);
  const TDMOKey& fk = *d->Keys()[0];
  EXPECT_EQ(fk.Type, 3);
  EXPECT_EQ(fk.ReferencedTable, "[dbo].[valoriz]");
  EXPECT_EQ(fk.ReferencedColumns, (std::vector<std::string>{"n_valorizacion", "-fecha"}));
  EXPECT_EQ(d->Keys()[1]->Type, 5);

  ASSERT_EQ(db.Views().Count(), 2);
  EXPECT_TRUE(db.Views()[1]->SystemObject);
  EXPECT_EQ(db.Views()[0]->Text(), "CREATE VIEW vw_valoriz AS\r\nSELECT * FROM valoriz");
  EXPECT_EQ(db.StoredProcedures()[0]->Text(), "CREATE PROCEDURE sp_carga");
  EXPECT_EQ(db.UserDefinedFunctions()[0]->Text(), "CREATE FUNCTION fn_CleanChars");

  const TDMOUserDefinedDatatype& ty = *db.UserDefinedDatatypes()[0];
  EXPECT_EQ(ty.BaseType, "varchar");
  EXPECT_EQ(ty.Length, 10);
  EXPECT_EQ(ty.UserTypeId, 257);
  EXPECT_TRUE(ty.AllowNulls);
  EXPECT_EQ(ty.Collation, "Latin1_General_CS_AI");
  EXPECT_EQ(db.UserDefinedDatatypes().Find("TCODIGO", "dbo"), nullptr);  // exact

  ASSERT_EQ(db.Users().Count(), 3);
  EXPECT_TRUE(db.Users()[0]->SystemUser);   // user id 1
  EXPECT_FALSE(db.Users()[1]->SystemUser);
  EXPECT_TRUE(db.Users()[2]->SystemUser);   // "sa"
  EXPECT_EQ(db.Users()[1]->LoginName, "vorten_owner");
  EXPECT_EQ(db.Users().Find("VORTEN_OWNER"), nullptr);  // exact
  TDMOUser* owner = db.Users().Find("vorten_owner");
  EXPECT_EQ(owner->Roles(), nullptr);
  const auto& tables = owner->ListOwnedObjects(kTypeTable);
  ASSERT_EQ(tables.size(), 1u);  // "notthere" is not in the list
  EXPECT_EQ(tables[0], t);
  const auto& types = owner->ListOwnedObjects(kTypeUserDatatype);
  EXPECT_EQ(types.size(), 2u);  // from both queries
  EXPECT_TRUE(r.fake.Unanswered.empty());
}

TEST(SQLDMO, DependencyRowsAreCachedWhateverTheFlags) {
  Rig r;
  TDMOTable* t = r.Db().Tables().Find("valoriz", "dbo");
  const TDBQueryResults& a = t->Dependencies(0);
  ASSERT_EQ(a.RowCount(), 1);
  EXPECT_EQ(a.GetString(0, 2), "detalle");
  size_t queries = r.fake.Queries().size();
  const TDBQueryResults& b = t->Dependencies(262144);
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(r.fake.Queries().size(), queries);
  TDMOView* v = r.Db().Views().Find("VW_VALORIZ", "dbo");
  EXPECT_EQ(v->Dependencies(1310720).GetString(0, 2), "vw_hija");
}

TEST(SQLDMO, AFailedCatalogQueryReachesTheCallerAndTheListStaysLoaded) {
  Rig r;
  TDMODatabase& db = r.Db();
  TDMOTable* t = db.Tables().Find("valoriz", "dbo");
  r.fake.FailQuery("exec sp_MShelpcolumns N'[dbo].[valoriz]'", "Could not find stored procedure");
  EXPECT_THROW(t->Columns(), EDMOCatalogError);
  size_t queries = r.fake.Queries().size();
  EXPECT_EQ(t->Columns().Count(), 0);
  EXPECT_EQ(r.fake.Queries().size(), queries);
}

TEST(SQLDMO, ARowShorterThanItsReaderIsAnErrorNotAReadPastItsEnd) {
  Rig r;
  r.fake.Fixture().Parse("query exec sp_MShelpcolumns N'[dbo].[detalle]'\nrow s:a|s:b|s:int\n");
  TDMOTable* t = r.Db().Tables().Find("detalle", "dbo");
  EXPECT_THROW(t->Columns(), rtl::EDatabaseError);
}

TEST(SQLDMO, NamesHoldingQuotesAndBracketsAreQuoted) {
  Rig r;
  TDMOTable* t = r.Db().Tables().Find("it's]t", "dbo");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Columns().Count(), 1);  // sent as exec sp_MShelpcolumns N'[dbo].[it''s]]t]'
  EXPECT_TRUE(r.fake.Unanswered.empty());
  EXPECT_EQ(t->Script(0x60001),
            "/****** Object:  Table [dbo].[it's]]t]    Script Date: 07/03/2026 09:05:04 ******/\r\n"
            "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[it''s]]t]') and "
            "OBJECTPROPERTY(id, N'IsUserTable') = 1) \r\n  drop table [dbo].[it's]]t] \r\nGO \r\n");
}

TEST(SQLDMO, DropScriptsByFlags) {
  Rig r;
  TDMODatabase& db = r.Db();
  TDMOTable* t = db.Tables().Find("valoriz", "dbo");
  TDMOTable* d = db.Tables().Find("detalle", "dbo");
  const struct {
    const char* what;
    std::string got, expected;
  } rows[] = {
      {"table 60001: header and qualified statement", t->Script(0x60001),
       "/****** Object:  Table [dbo].[valoriz]    Script Date: 07/03/2026 09:05:04 ******/\r\n"
       "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[valoriz]') and OBJECTPROPERTY(id, "
       "N'IsUserTable') = 1) \r\n  drop table [dbo].[valoriz] \r\nGO \r\n"},
      {"view 20001: header and unqualified statement", db.Views()[0]->Script(0x20001),
       "/****** Object:  View [dbo].[vw_valoriz]    Script Date: 07/03/2026 09:05:04 ******/\r\n"
       "if exists (select * from dbo.sysobjects where id = object_id(N'[vw_valoriz]') and xtype in (N'V')) \r\n "
       "drop view [vw_valoriz] \r\nGO \r\n"},
      {"key 40001: the statement alone", d->Keys()[0]->Script(0x40001),
       "if exists (select * from sysobjects where id = object_id(N'[fk_detalle_valoriz]') and "
       "OBJECTPROPERTY(id, N'IsForeignKey') = 1) \r\n ALTER TABLE [dbo].[detalle] DROP CONSTRAINT "
       "[fk_detalle_valoriz] \r\nGO \r\n"},
      {"key header names only the key", d->Keys()[0]->Script(0x20000),
       "/****** Object:  Key [fk_detalle_valoriz]    Script Date: 07/03/2026 09:05:04 ******/\r\n"},
      {"user 20001", db.Users().Find("vorten_owner")->Script(0x20001),
       "/****** Object:  User vorten_owner    Script Date: 07/03/2026 09:05:04 ******/\r\n"
       "if exists (select * from dbo.sysusers where name = N'vorten_owner')  exec sp_revokedbaccess "
       "N'vorten_owner'  GO"},
      {"procedure 60001", db.StoredProcedures()[0]->Script(0x60001),
       "/****** Object:  Stored Procedure [dbo].[sp_carga]    Script Date: 07/03/2026 09:05:04 ******/\r\n"
       "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[sp_carga]') and xtype in (N'P')) "
       "\r\n drop procedure [dbo].[sp_carga] \r\nGO \r\n"},
      {"function 20001", db.UserDefinedFunctions()[0]->Script(0x20001),
       "/****** Object:  User Defined Function [dbo].[fn_CleanChars]    Script Date: 07/03/2026 09:05:04 "
       "******/\r\nif exists (select * from dbo.sysobjects where id = object_id(N'[fn_CleanChars]') and xtype in "
       "(N'FN', N'IF', N'TF'))  drop function [fn_CleanChars]  GO"},
      {"no bits: nothing", t->Script(0x128), ""},
      {"database script", db.Script(0),
       "CREATE DATABASE [vorten] GO exec sp_MSdbuseraccess N'perm' , N'vorten' GO exec sp_MSdbuseraccess N'db', "
       "N'vorten' GO "},
  };
  for (const auto& row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST(SQLDMO, CreatingADatabaseRunsItsScriptBatchByBatchAndCountsFailures) {
  Rig r;
  r.fake.FailBatch("CREATE DATABASE", "CREATE DATABASE permission denied");
  TDMODatabase* d = r.server->Databases().AddNew();
  d->Name = "nueva";
  EXPECT_EQ(d->Create(), 1);
  EXPECT_EQ(r.fake.Batches(), (std::vector<std::string>{"CREATE DATABASE [nueva] ",
                                                         "exec sp_MSdbuseraccess N'perm' , N'nueva' ",
                                                         "exec sp_MSdbuseraccess N'db', N'nueva' "}));
  d->SetCompatibilityLevel(90);
  EXPECT_EQ(r.fake.Batches().back(), "exec sp_dbcmptlevel N'nueva', 90 ");
  EXPECT_EQ(d->CompatibilityLevel, 90);
}

TEST(SQLDMO, ADisconnectThatIsNoSwitchEmptiesTheDatabaseList) {
  Rig r;
  r.Db();
  EXPECT_EQ(r.server->Databases().Count(), 2);  // the switch to vorten kept it
  r.server->Disconnect();
  EXPECT_EQ(r.server->Databases().Count(), 0);
  EXPECT_TRUE(r.server->Databases().IsLoaded());
}

TEST(SQLDMO, ConnectionStateRequests) {
  Rig r;
  EXPECT_TRUE(r.server->ConnectionState(1));   // changed from the initial "closed"
  EXPECT_FALSE(r.server->ConnectionState(1));  // unchanged
  EXPECT_TRUE(r.server->ConnectionState(2));
  r.server->Close();
  EXPECT_FALSE(r.server->ConnectionState(7));
  EXPECT_TRUE(r.server->ConnectionState(6));  // opens it
  EXPECT_FALSE(r.server->ConnectionState(3));
}

TEST(SQLDMO, OracleKindDoesNothing) {
  auto s = TDMOServer::CreateServer(1, 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Databases().Count(), 0);
  EXPECT_EQ(TDMOServer::CreateServer(2, 0), nullptr);
}

}  // namespace
}  // namespace deploy
