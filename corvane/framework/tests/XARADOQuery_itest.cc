// TXARADOQuery over SQLite (temporary files) and a PostgreSQL cluster on
// loopback: opening, parameters, default order, and deltas applied by a
// provider through generated statements.
#include "corvane/framework/XARADOQuery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "corvane/framework/XARClientDataSet.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/LocalTableFixture.h"
#include "platform/db/tests/PgCluster.h"

namespace xar {
namespace {

namespace fs = std::filesystem;
using rtl::Variant;

// Creates a unique empty file through mkstemp and returns its path; the descriptor is closed at
// once so that SQLite can later open the path itself, and TearDown removes the file.
std::string TempFile() {
  std::string t = (fs::temp_directory_path() / "xar-adoq-XXXXXX").string();
  int fd = ::mkstemp(t.data());
  if (fd >= 0) ::close(fd);
  return t;
}

// A provider over the query and a client dataset opened through it.
struct ApplyRig {
  // Key fields go on the query before the client dataset opens, so that upWhereKeyOnly lets the
  // provider build its where clauses from mercado and agente alone. cd finds the provider through
  // the local app server by name, so cd.ProviderName must match pr.Name.
  explicit ApplyRig(TXARADOQuery& q) {
    q.KeyFields = "mercado;agente";
    pr.Name = "prAgentes";
    pr.DataSet = &q;
    pr.UpdateMode = ds::upWhereKeyOnly;
    srv.AddProvider(&pr);
    cd.ProviderName = "prAgentes";
    cd.AppServer = &srv;
    cd.Open();
  }
  // Members are destroyed in reverse order, so the client dataset goes first, then the server,
  // then the provider it reaches.
  ds::TDataSetProvider pr;
  ds::TLocalAppServer srv;
  ds::TClientDataSet cd;
};

// Each test runs once per engine named by the parameter and starts from a fresh
// vorten_owner.agentes holding the rows A/1 uno, A/2 dos and B/1 tres.
class XARADOQueryTest : public ::testing::TestWithParam<std::string> {
 protected:
  // One cluster serves every postgres test in the suite; it is created lazily by the first
  // postgres SetUp and released once here.
  static void TearDownTestSuite() { pg_.reset(); }
  void SetUp() override {
    if (GetParam() == "sqlite") {
      // With SQLite, a second file is attached under the name vorten_owner, so the same qualified
      // name vorten_owner.agentes resolves on both engines.
      main_ = TempFile();
      owner_ = TempFile();
      conn_.Open("Driver=SQLite3;Database=" + main_);
      conn_.Execute("attach database '" + owner_ + "' as vorten_owner");
    } else {
      if (!pg_) pg_ = std::make_unique<db::testing::PgCluster>();
      conn_.Open(pg_->ConnectionString());
      // Dropping with cascade removes whatever a previous test left, so every postgres test sees
      // the same three rows.
      conn_.Execute("drop schema if exists vorten_owner cascade");
      conn_.Execute("create schema vorten_owner");
    }
    conn_.Execute(
        "create table vorten_owner.agentes (mercado varchar(3) not null, agente integer not null, "
        "nombre varchar(40), primary key (mercado, agente))");
    conn_.Execute(
        "insert into vorten_owner.agentes values ('A', 1, 'uno'); insert into vorten_owner.agentes values ('A', 2, "
        "'dos'); insert into vorten_owner.agentes values ('B', 1, 'tres')");
    // The statement is built over three lines; TableNameComesFromTheSqlText reads the table name
    // back from this text.
    q_.SQL.Add("select * ");
    q_.SQL.Add("from vorten_owner.agentes ");
    q_.SQL.Add("order by mercado,agente ");
    q_.Connection = &conn_;
  }
  void TearDown() override {
    // The query closes before its connection. Under postgres, main_ and owner_ stay empty, so the
    // loop skips both removals.
    q_.Close();
    conn_.Close();
    for (const auto& f : {main_, owner_})
      if (!f.empty()) fs::remove(f);
  }
  std::vector<std::string> Rows() { return Rows(conn_, "vorten_owner.agentes"); }
  // Renders each row, in key order, as its columns joined by "|", with "<null>" for a null cell;
  // for example ('C', 9, NULL) gives "C|9|<null>". It is static and takes a connection so that it
  // can also read through a second connection.
  static std::vector<std::string> Rows(db::TConnection& conn, const std::string& table) {
    std::vector<std::string> out;
    db::TResultSet rs = conn.Query("select mercado, agente, nombre from " + table + " order by mercado, agente");
    for (size_t r = 0; r < rs.Rows.Count(); ++r) {
      std::string line;
      for (size_t k = 0; k < rs.Fields.size(); ++k) {
        const ds::Cell c = rs.Rows.Get(r, k);
        // The separator is prefixed only from the second column on.
        line += (k ? "|" : "") + (c.state == ds::Cell::kNull ? std::string("<null>")
                                                             : ds::CellToVariant(rs.Fields[k].DataType, c).AsString());
      }
      out.push_back(line);
    }
    return out;
  }
  static std::unique_ptr<db::testing::PgCluster> pg_;
  std::string main_, owner_;
  db::TConnection conn_;
  // No owner: the fixture member itself holds the query.
  TXARADOQuery q_{nullptr};
};
std::unique_ptr<db::testing::PgCluster> XARADOQueryTest::pg_;

TEST_P(XARADOQueryTest, TableNameComesFromTheSqlText) {
  // The name comes from the from clause, with brackets dropped: "[vorten_owner].[comiten]" gives
  // "vorten_owner.comiten".
  EXPECT_EQ(q_.PSGetTableName(), "vorten_owner.agentes");
  q_.SQL.SetText("select * from [vorten_owner].[comiten] order by mercado,codcli");
  EXPECT_EQ(q_.PSGetTableName(), "vorten_owner.comiten");
}

TEST_P(XARADOQueryTest, OpensTheSqlTextWhenTheCommandTextDiffers) {
  q_.SQL.SetText("select agente from vorten_owner.agentes where mercado = 'A'");
  q_.CommandText = "select * from vorten_owner.agentes";
  // Opening uses SQL rather than CommandText: one field, and two rows for mercado A.
  q_.Open();
  EXPECT_EQ(q_.FieldCount(), 1);
  EXPECT_EQ(q_.RecordCount(), 2);
  // a change of SQL after the first open counts at the next open
  q_.SQL.SetText("select * from vorten_owner.agentes");
  // Still one field, because the open dataset keeps its result until it is closed and reopened.
  EXPECT_EQ(q_.FieldCount(), 1);
  q_.Close();
  q_.Open();
  EXPECT_EQ(q_.FieldCount(), 3);
  EXPECT_EQ(q_.RecordCount(), 3);
}

TEST_P(XARADOQueryTest, ParametersAreBoundByName) {
  q_.SQL.SetText("select * from vorten_owner.agentes where mercado = :m and agente >= :a order by agente");
  // With m = A and a = 2, only A/2 matches, so one record named 'dos'.
  q_.Parameters.ParamByName("m").Value = Variant("A");
  q_.Parameters.ParamByName("a").Value = Variant(2);
  q_.Open();
  ASSERT_EQ(q_.RecordCount(), 1);
  EXPECT_EQ(q_.FieldByName("nombre")->AsString(), "dos");
}

TEST_P(XARADOQueryTest, DefaultOrderFallsBackToTheKeyFields) {
  struct Case {
    std::string keyFields;
    bool primaryIndex;
    std::string name, fields;  // "" name: no order
    std::string error;         // the refusal, "" when there is none
  };
  // Cases in order: key fields alone give a synthetic "default_index" over both fields; empty key
  // fields with no index give no order; a primary index in IndexDefs is chosen over the key
  // fields; a key field that is missing from the result set throws with exactly this message.
  const std::vector<Case> cases = {
      {"mercado;agente", false, "default_index", "mercado;agente", ""},
      {"", false, "", "", ""},
      {"mercado;agente", true, "pk", "agente", ""},
      {"mercado;nope", false, "", "", "Field 'nope' not found"},
  };
  for (const auto& c : cases) {
    // A fresh query per case, so that KeyFields and IndexDefs from one case cannot reach the next.
    TXARADOQuery q(nullptr);
    q.Connection = &conn_;
    q.SQL.SetText("select * from vorten_owner.agentes");
    q.KeyFields = c.keyFields;
    if (c.primaryIndex) q.IndexDefs.Add("pk", "agente", ds::ixPrimary);
    q.Open();
    if (!c.error.empty()) {
      EXPECT_THAT([&] { q.PSGetDefaultOrderDef(); },
                  ::testing::ThrowsMessage<rtl::Exception>(::testing::StrEq(c.error)))
          << c.keyFields;
      continue;
    }
    auto ix = q.PSGetDefaultOrderDef();
    if (c.name.empty()) {
      EXPECT_EQ(ix, nullptr);
      continue;
    }
    ASSERT_NE(ix, nullptr) << c.keyFields;
    EXPECT_EQ(ix->Name, c.name);
    EXPECT_EQ(ix->Fields, c.fields);
    // Only the declared primary index carries ixPrimary; the synthetic one has no options.
    EXPECT_EQ(ix->Options, c.primaryIndex ? ds::ixPrimary : 0);
    EXPECT_EQ(q.PSGetDefaultOrder(), c.fields);
  }
}

// One apply carries an update, a delete and an insert. The quote in "o'neil" must survive the
// generated insert, and after the commit the change log is empty and no transaction is left open
// on the connection.
TEST_P(XARADOQueryTest, ProviderAppliesInsertsUpdatesAndDeletesThroughGeneratedSql) {
  ApplyRig rig(q_);
  ds::TClientDataSet& cd = rig.cd;
  ASSERT_EQ(cd.RecordCount(), 3);
  // A/1 renamed, A/2 deleted, C/9 inserted with a quote in its name
  ASSERT_TRUE(cd.Locate("mercado;agente", rtl::VarArrayOf({Variant("A"), Variant(1)}), 0));
  cd.Edit();
  cd.FieldByName("nombre")->SetAsString("uno bis");
  cd.Post();
  ASSERT_TRUE(cd.Locate("mercado;agente", rtl::VarArrayOf({Variant("A"), Variant(2)}), 0));
  cd.Delete();
  cd.Append();
  cd.FieldByName("mercado")->SetAsString("C");
  cd.FieldByName("agente")->SetAsInteger(9);
  cd.FieldByName("nombre")->SetAsString("o'neil");
  cd.Post();
  EXPECT_EQ(cd.ApplyUpdates(0), 0);
  EXPECT_EQ(cd.ChangeCount(), 0);
  const std::vector<std::string> expected = {"A|1|uno bis", "B|1|tres", "C|9|o'neil"};
  EXPECT_EQ(Rows(), expected);
  EXPECT_FALSE(conn_.InTransaction());
}

TEST_P(XARADOQueryTest, ARefusedRowRollsTheWholeApplyBack) {
  ApplyRig rig(q_);
  ds::TClientDataSet& cd = rig.cd;
  cd.Append();
  cd.FieldByName("mercado")->SetAsString("D");
  cd.FieldByName("agente")->SetAsInteger(1);
  cd.Post();
  // The duplicate B/1 comes after the valid D/1.
  cd.Append();  // the key of an existing row: the database refuses it
  cd.FieldByName("mercado")->SetAsString("B");
  cd.FieldByName("agente")->SetAsInteger(1);
  cd.Post();
  // One refused row gives an error count of 1. D/1 is missing from the table as well, so the whole
  // apply rolled back.
  EXPECT_EQ(cd.ApplyUpdates(0), 1);
  EXPECT_EQ(cd.ChangeCount(), 2);  // both changes kept for another try
  const std::vector<std::string> unchanged = {"A|1|uno", "A|2|dos", "B|1|tres"};
  EXPECT_EQ(Rows(), unchanged);
}

TEST_P(XARADOQueryTest, ACommitThatFailsLeavesNoTransactionOpenForTheNextApply) {
  // Only SQLite takes a file lock that can block a commit from another connection.
  if (GetParam() != "sqlite") GTEST_SKIP() << "a reader blocks the commit only on the embedded database";
  conn_.Close();
  // Reopened with a 200 ms timeout so that the blocked commit gives up quickly; the attach must
  // then be repeated on the new connection.
  conn_.Open("Driver=SQLite3;Database=" + main_ + ";Timeout=200");
  conn_.Execute("attach database '" + owner_ + "' as vorten_owner");
  ApplyRig rig(q_);
  ds::TClientDataSet& cd = rig.cd;
  db::TConnection reader;
  // The reader opens the attached file directly, so there it sees the table without the
  // vorten_owner prefix.
  reader.Open("Driver=SQLite3;Database=" + owner_ + ";Timeout=200");
  reader.BeginTrans();
  { db::TResultSet held = reader.Query("select count(*) from agentes"); }  // its lock lasts to the end
  ASSERT_TRUE(cd.Locate("mercado;agente", rtl::VarArrayOf({Variant("A"), Variant(1)}), 0));
  cd.Edit();
  cd.FieldByName("nombre")->SetAsString("uno bis");
  cd.Post();
  EXPECT_ANY_THROW(cd.ApplyUpdates(0));  // the commit waits for the reader and gives up
  EXPECT_FALSE(conn_.InTransaction());
  reader.RollbackTrans();
  // a later apply commits its own changes, seen from another connection
  cd.Append();
  cd.FieldByName("mercado")->SetAsString("C");
  cd.FieldByName("agente")->SetAsInteger(9);
  cd.Post();
  EXPECT_EQ(cd.ApplyUpdates(0), 0);
  const std::vector<std::string> expected = {"A|1|uno bis", "A|2|dos", "B|1|tres", "C|9|<null>"};
  EXPECT_EQ(Rows(reader, "agentes"), expected);
}

TEST_P(XARADOQueryTest, ExecutedStatementsCommitTogetherOrNotAtAll) {
  const std::vector<std::string> unchanged = {"A|1|uno", "A|2|dos", "B|1|tres"};
  struct Case {
    const char* text;
    bool fails;
    std::vector<std::string> rows;
  };
  // The first two cases fail on the second statement, with a missing table or a duplicate key. The
  // third renames both agente 1 rows and then deletes A/2, and the fourth appends '+' to A/2.
  const std::vector<Case> cases = {
      {"update vorten_owner.agentes set nombre = 'diez' where agente = 1; update nosuchtable set x = 1", true,
       unchanged},
      {"update vorten_owner.agentes set nombre = nombre || '+' where mercado = 'A' and agente = 2; "
       "insert into vorten_owner.agentes values ('A', 2, 'repetido')",
       true, unchanged},
      {"update vorten_owner.agentes set nombre = 'diez' where agente = 1; "
       "delete from vorten_owner.agentes where mercado = 'A' and agente = 2",
       false, {"A|1|diez", "B|1|diez"}},
      {"update vorten_owner.agentes set nombre = nombre || '+' where mercado = 'A' and agente = 2", false,
       {"A|1|uno", "A|2|dos+", "B|1|tres"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts from the same three rows.
    conn_.Execute("delete from vorten_owner.agentes");
    conn_.Execute(
        "insert into vorten_owner.agentes values ('A', 1, 'uno'); insert into vorten_owner.agentes values ('A', 2, "
        "'dos'); insert into vorten_owner.agentes values ('B', 1, 'tres')");
    ds::TDataSetProvider pr;
    pr.DataSet = &q_;
    Variant params, owner;
    // With no transaction open on the connection, all statements of one Execute commit together,
    // and a failure undoes the earlier ones.
    if (c.fails) EXPECT_ANY_THROW(pr.Execute(c.text, params, owner));
    else EXPECT_NO_THROW(pr.Execute(c.text, params, owner));
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_EQ(Rows(), c.rows);
  }
  // inside a transaction of the caller's the statements are the caller's to commit
  const std::vector<std::string> held = Rows();
  conn_.BeginTrans();
  ds::TDataSetProvider pr;
  pr.DataSet = &q_;
  Variant params, owner;
  pr.Execute("delete from vorten_owner.agentes where agente = 1; delete from vorten_owner.agentes", params, owner);
  // The provider leaves the caller's transaction open, so the rollback restores held.
  EXPECT_TRUE(conn_.InTransaction());
  conn_.RollbackTrans();
  EXPECT_EQ(Rows(), held);
}

TEST_P(XARADOQueryTest, CopyCarriesTextParametersAndConnectionAndAnswersTheSameRows) {
  rtl::TComponent dm(nullptr);
  dm.SetName("dmCache");
  (new rtl::TComponent(&dm))->SetName("qrAgentes1");
  auto* source = new TXARADOQuery(&dm);
  source->SetName("qrAgentes");
  source->Connection = &conn_;
  source->ConnectionString = "Driver=SQLite3;Database=unused";
  source->SQL.SetText("select * from vorten_owner.agentes where mercado = :m and agente >= :a order by agente");
  source->Parameters.ParamByName("m").Value = Variant("A");
  source->Parameters.ParamByName("a").Value = Variant(1);
  source->KeyFields = "mercado;agente";
  // Two rows match m = A and a >= 1, and the filter leaves one; the copy's count of 1 shows that
  // the filter is carried over too.
  source->SetFilter("agente > 1");
  source->SetFiltered(true);
  int opened = 0;
  source->AfterOpen = [&](ds::TDataSet*) { ++opened; };
  source->Open();

  auto* copy = dynamic_cast<TXARADOQuery*>(CloneDataSetAsQuery(source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner(), &dm);
  EXPECT_EQ(copy->Name(), "qrAgentes2");
  EXPECT_EQ(copy->SQL.Text(), source->SQL.Text());
  EXPECT_EQ(copy->Connection, &conn_);
  EXPECT_EQ(copy->ConnectionString, source->ConnectionString);
  EXPECT_TRUE(copy->Parameters.IsEqual(source->Parameters));
  EXPECT_EQ(copy->KeyFields, "mercado;agente");
  EXPECT_FALSE(copy->Active());
  copy->Open();
  // The AfterOpen handler is carried over as well, so opening the copy counts a second time.
  EXPECT_EQ(opened, 2);
  ASSERT_EQ(copy->RecordCount(), source->RecordCount());
  ASSERT_EQ(copy->RecordCount(), 1);
  EXPECT_EQ(copy->FieldByName("nombre")->AsString(), source->FieldByName("nombre")->AsString());
  EXPECT_EQ(copy->PSGetKeyFields(), "mercado;agente");
  // The copy's parameters are its own.
  copy->Close();
  copy->Parameters.ParamByName("a").Value = Variant(9);
  EXPECT_EQ(source->Parameters.ParamByName("a").Value, Variant(1));

  // Into a given target; anything else than a query gives nil.
  TXARADOQuery target(nullptr);
  EXPECT_EQ(CloneDataSetAsQuery(source, &target), &target);
  EXPECT_EQ(target.SQL.Text(), source->SQL.Text());
  ds::TClientDataSet other;
  EXPECT_EQ(CloneDataSetAsQuery(&other), nullptr);
  EXPECT_EQ(CloneDataSetAsQuery(source, &other), nullptr);
  EXPECT_EQ(CloneADOQuery(nullptr), nullptr);
  EXPECT_EQ(CloneDataSetAsQuery(nullptr), nullptr);
  source->Close();
}

// A query over a folder of Paradox tables, owned by a module as the
// Paradox/dBase module owns its free queries.
struct LocalQueryRig {
  // Writes a Paradox table agentes.DB with an alpha and a long field, a unique primary index over
  // both, and the rows A/1, A/2 and B/3.
  LocalQueryRig() {
    db::TLocalTable t;
    t.Layout.TableType = db::lttParadox;
    t.Layout.Fields = {{"mercado", db::fldPdxAlpha, 1, 0}, {"agente", db::fldPdxLong, 1, 0}};
    t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1, 2}, ""}};
    for (auto [m, a] : {std::pair{"A", 1}, {"A", 2}, {"B", 3}})
      t.Rows.push_back({db::TLocalValue::Str(m), db::TLocalValue::Int(a)});
    db::WriteParadoxTable(dir.File("agentes.DB"), t);
    dm.SetName("dmComun");
    database->Directory = dir.Path().string();
    (new rtl::TComponent(&dm))->SetName("quQuery1");
    source->SetName("quQuery");
    source->Database = database;
    source->SQL.SetText("select agente from agentes where mercado = :m order by agente");
    source->Params.ParamByName("m").Value = Variant("A");
  }
  // Concatenates the agente values in dataset order; the two A rows give "12".
  static std::string Agentes(ds::TDataSet& q) {
    std::string out;
    for (q.First(); !q.Eof(); q.Next()) out += q.FieldByName("agente")->AsString();
    return out;
  }
  // Members are initialized in declaration order, so dm exists before database and source receive
  // it as owner, and dir is destroyed last, after the module's components.
  db::testing::TempFolder dir;
  rtl::TComponent dm{nullptr};
  db::TDatabase* database = new db::TDatabase(&dm);
  db::TQuery* source = new db::TQuery(&dm);
};

TEST(LocalQueryCopy, ACopyOfTheModulesQueryReadsWithItsOwnStatement) {
  LocalQueryRig rig;
  int opened = 0;
  rig.source->AfterOpen = [&](ds::TDataSet*) { ++opened; };
  rig.source->Open();
  auto* copy = dynamic_cast<db::TQuery*>(CloneDataSetAsQuery(rig.source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner(), &rig.dm);
  EXPECT_EQ(copy->Name(), "quQuery2");
  EXPECT_EQ(copy->Database, rig.database);
  EXPECT_FALSE(copy->Active());
  copy->Open();
  // The AfterOpen handler travels with the copy, so opening it counts a second time.
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(LocalQueryRig::Agentes(*copy), "12");
  copy->Close();
  // its own statement; the source's stays
  rtl::TStringList lines;
  lines.SetText("select agente from agentes\r\nwhere mercado = 'B'");
  // The stored text ends with "\r\n" after its last line.
  SetQuerySQL(copy, lines);
  EXPECT_EQ(copy->SQL.Text(), "select agente from agentes\r\nwhere mercado = 'B'\r\n");
  copy->Open();
  // Only B/3 matches the copy's new statement, while the refreshed source still answers "12".
  EXPECT_EQ(LocalQueryRig::Agentes(*copy), "3");
  rig.source->Refresh();
  EXPECT_EQ(LocalQueryRig::Agentes(*rig.source), "12");

  // Into a given target of its class only.
  db::TQuery target(nullptr);
  EXPECT_EQ(CloneDataSetAsQuery(rig.source, &target), &target);
  EXPECT_EQ(target.SQL.Text(), rig.source->SQL.Text());
  EXPECT_EQ(target.Params.ParamByName("m").Value, Variant("A"));
  TXARADOQuery ado(nullptr);
  // A copy goes only into a target of the source's own class; a TQuery into a TXARADOQuery, and
  // the reverse, both give nullptr.
  EXPECT_EQ(CloneDataSetAsQuery(rig.source, &ado), nullptr);
  EXPECT_EQ(CloneDataSetAsQuery(&ado, &target), nullptr);
  EXPECT_EQ(CloneQuery(nullptr), nullptr);
}

TEST(LocalQueryCopy, SetQuerySQLFillsQueriesAndLeavesOtherDataSetsAlone) {
  rtl::TStringList lines;
  lines.Add("select 1");
  lines.Add("from t");
  db::TQuery local(nullptr);
  local.SQL.SetText("select viejo");
  TXARADOQuery ado(nullptr);
  ado.SQL.SetText("select viejo");
  TXARClientDataSet cds(nullptr);
  cds.SQL().SetText("select viejo");
  // The null entry checks that SetQuerySQL accepts nullptr without throwing.
  for (ds::TDataSet* d : std::initializer_list<ds::TDataSet*>{&local, &ado, &cds, nullptr}) SetQuerySQL(d, lines);
  EXPECT_EQ(local.SQL.Text(), "select 1\r\nfrom t\r\n");
  EXPECT_EQ(ado.SQL.Text(), "select 1\r\nfrom t\r\n");
  EXPECT_EQ(ado.CommandText, ado.SQL.Text());  // the command follows
  // The client dataset keeps its old text, because only query types are filled.
  EXPECT_EQ(cds.SQL().Text(), "select viejo\r\n");
}

// The engine name becomes the suffix of each test name.
INSTANTIATE_TEST_SUITE_P(Engines, XARADOQueryTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace xar
