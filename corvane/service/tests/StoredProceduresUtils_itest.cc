// The parameter texts of the direct data queries, cut and handed to the ADO
// module on the embedded SQLite default.
#include "corvane/service/StoredProceduresUtils.h"

#include <gtest/gtest.h>

#include <regex>

#include "corvane/datamodules/DirectData.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "corvane/service/PurgeDefaults.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

// The expectations show the items cut by position into table, fields, condition, order, page and
// rows, with a missing item giving "" or 0. Where the page item is no number ("abc", and "b" in
// the last case) both page and rows come out 0, even with "2" in the rows place of the last case.
TEST(QueryLayouts, GetDataItemsAreCutAtEachSemicolon) {
  struct Case {
    std::string params, table, fields, cond, order;
    int page, rows;
  } cases[] = {
      {"ordenes;*;mercado='1';agente;3;50", "ordenes", "*", "mercado='1'", "agente", 3, 50},
      {"ordenes", "ordenes", "", "", "", 0, 0},
      {"ordenes;;;;abc;x", "ordenes", "", "", "", 0, 0},
      // a ";" inside the condition cuts it: the rest goes to the next items
      {"ordenes;;a='x;y';b;2;10", "ordenes", "", "a='x", "y'", 0, 0},
  };
  for (const auto& c : cases) {
    TGetDataArgs a = ParseGetData(c.params);
    EXPECT_EQ(a.Table, c.table) << c.params;
    EXPECT_EQ(a.Fields, c.fields) << c.params;
    EXPECT_EQ(a.Condition, c.cond) << c.params;
    EXPECT_EQ(a.Order, c.order) << c.params;
    EXPECT_EQ(a.PageNumber, c.page) << c.params;
    EXPECT_EQ(a.RowsPerPage, c.rows) << c.params;
  }
  // DeleteData cuts into only two items, the table and the condition.
  TDeleteDataArgs d = ParseDeleteData("comiten;a=1");
  EXPECT_EQ(d.Table, "comiten");
  EXPECT_EQ(d.Condition, "a=1");
}

TEST(QueryLayouts, UpdateComitenTakesTwoLettersTwoFlagsAndThePacket) {
  // The first two characters are the rules. The third, '1', sets ReportCuit and the fourth, '0',
  // leaves MixedPlacement off. Everything after them is the packet text.
  TUpdateComitenArgs a = ParseUpdateComiten("AB10<xml/>");
  EXPECT_EQ(a.OriginRule, 'A');
  EXPECT_EQ(a.KeyRule, 'B');
  EXPECT_TRUE(a.ReportCuit);
  EXPECT_FALSE(a.MixedPlacement);
  EXPECT_EQ(a.Rows, "<xml/>");
  // A one-character text still parses: KeyRule falls back to a blank, both flags stay off and
  // there are no rows.
  TUpdateComitenArgs b = ParseUpdateComiten("H");
  EXPECT_EQ(b.OriginRule, 'H');
  EXPECT_EQ(b.KeyRule, ' ');
  EXPECT_FALSE(b.ReportCuit);
  EXPECT_FALSE(b.MixedPlacement);
  EXPECT_TRUE(b.Rows.empty());
  // Only '1' turns a flag on. "LL21" has '2' in ReportCuit's place and stays false, while "LL01"
  // has '1' in MixedPlacement's place.
  EXPECT_TRUE(ParseUpdateComiten("LL21").ReportCuit == false && ParseUpdateComiten("LL01").MixedPlacement);
}

TEST(QueryLayouts, TextAndBytes) {
  EXPECT_TRUE(TextToBytes("").IsEmpty());
  // The length 4 keeps the embedded NUL. With the 0xFF byte, the round trip shows that neither
  // byte ends or alters the text.
  const std::string raw("a\0\xFFz", 4);
  rtl::Variant v = TextToBytes(raw);
  ASSERT_TRUE(v.IsByteArray());
  EXPECT_EQ(v.Bytes().size(), 4u);
  EXPECT_EQ(BytesToText(v), raw);
}

TEST(QueryLayouts, UpdateDataRequiredFieldsAreKeys) {
  ds::TClientDataSet rec;
  // The fourth argument marks a field required. The parsed packet gives the required fields to
  // Keys and the rest to Values, each in field order.
  rec.FieldDefs.Add("mercado", ds::ftString, 1, true);
  rec.FieldDefs.Add("codcli", ds::ftString, 18, true);
  rec.FieldDefs.Add("nombre", ds::ftString, 70);
  rec.FieldDefs.Add("creditos", ds::ftBoolean);
  rec.CreateDataSet();
  rec.AppendRecord({"1", "X", "Nombre", true});
  TUpdateDataArgs a = ParseUpdateData("comiten;" + rec.XMLData());
  EXPECT_EQ(a.Table, "comiten");
  ASSERT_EQ(a.Keys.Count(), 2);
  ASSERT_EQ(a.Values.Count(), 2);
  EXPECT_EQ(a.Keys[0].Name, "mercado");
  EXPECT_EQ(a.Keys[0].AsString(), "1");
  EXPECT_EQ(a.Keys[0].Size, 1);
  EXPECT_EQ(a.Keys[1].Name, "codcli");
  EXPECT_EQ(a.Keys[1].Size, 18);
  EXPECT_EQ(a.Values[0].Name, "nombre");
  EXPECT_EQ(a.Values[0].AsString(), "Nombre");
  EXPECT_EQ(a.Values[1].DataType, ds::ftBoolean);
  EXPECT_TRUE(a.Values[1].Value.AsBoolean());
  EXPECT_EQ(a.Values[0].ParamType, ds::ptInput);
  // The statement updates when a row with the keys exists, else inserts. Both key conditions are
  // joined with AND, and the insert lists keys first, then values.
  EXPECT_EQ(UpdateDataStatement(a.Table, a.Keys, a.Values),
            "if exists (select '1' from [vorten_owner].comiten where (mercado=:mercado) AND (codcli=:codcli)) update "
            "[vorten_owner].comiten set nombre=:nombre,creditos=:creditos where (mercado=:mercado) AND "
            "(codcli=:codcli) else  insert into [vorten_owner].comiten (mercado,codcli,nombre,creditos) values "
            "(:mercado,:codcli,:nombre,:creditos) ");
}

TEST(PurgeExpressions, EveryDefaultExtraExpressionAndOrdinaryConditionsAreAccepted) {
  const std::string doc = DefaultPurgeDocument();
  // The default document holds the expressions as escaped element text, so &lt; and &gt; are
  // turned back before each check. The final count pins the number of default expressions at 51.
  std::regex expr("<ExprAdicional>([^<]*)</ExprAdicional>");
  int n = 0;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), expr); it != std::sregex_iterator(); ++it, ++n) {
    std::string text = (*it)[1];
    text = std::regex_replace(text, std::regex("&lt;"), "<");
    text = std::regex_replace(text, std::regex("&gt;"), ">");
    EXPECT_NO_THROW(CheckCondition(text)) << text;
  }
  EXPECT_EQ(n, 51);
  const char* ordinary[] = {"fecha < '2024-01-01'", "Mercado = 'B' AND Monto >= 1000.5",
                            "NOT (estado IN ('A','B')) OR nombre LIKE 'J%'", "cuit IS NOT NULL",
                            "precio BETWEEN 1 AND 2", "activo = TRUE"};
  for (const char* c : ordinary) EXPECT_NO_THROW(CheckCondition(c)) << c;
}

class QueriesOnSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The config points the module at a SQLite file in the temporary folder. RebuildDatabase must
    // create the schema before db_ opens its own connection to the same file, through which the
    // tests see what the module wrote.
    cfg_ = std::make_unique<testing::TConfigFixture>("Provider=SQLite;Data Source=" + dir_.File("vorten.db"));
    module_.ConfigureConnection(cfg_->AccesoDatos());
    ASSERT_TRUE(module_.RebuildDatabase());
    db_.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + dir_.File("vorten.db")));
  }
  int Count() {
    ds::TClientDataSet d;
    db_.Query("select count(*) as n from vorten_owner.comiten").LoadInto(d);
    return d.Fields(0)->AsInteger();
  }
  os::test::TTempFolder dir_;
  testing::TFakeHost host_;
  std::unique_ptr<testing::TConfigFixture> cfg_;
  // Members are built in declaration order, so dir_ and host_ exist before cfg_ and module_, which
  // use them.
  TdmComunADO module_{nullptr, host_};
  db::TConnection db_;
};

TEST_F(QueriesOnSqlite, GetDataWithAPageThatIsNoNumberReturnsEveryRow) {
  for (int i = 0; i < 3; ++i)
    db_.Execute("insert into vorten_owner.comiten (mercado,codcli) values ('1', ?)", {std::to_string(i)});
  ds::TClientDataSet d;
  // The page item "abc" is no number, so no paging applies and all three rows come back although
  // the rows item says 50.
  d.SetData(RunGetData(module_, "comiten;;;;abc;50"));
  EXPECT_EQ(d.RecordCount(), 3);
  ds::TClientDataSet some;
  // Only codcli is fetched. The condition leaves "0" and "2", and DESC puts "2" first.
  some.SetData(RunGetData(module_, "comiten;codcli;codcli <> '1';codcli DESC"));
  EXPECT_EQ(some.FieldCount(), 1);
  some.First();
  EXPECT_EQ(some.Fields(0)->AsString(), "2");
  EXPECT_EQ(some.RecordCount(), 2);
  // The answer is the number of deleted rows as text.
  EXPECT_EQ(RunDeleteData(module_, "comiten;codcli IN ('0','2')"), "2");
  EXPECT_EQ(Count(), 1);
  // An empty condition raises, and the count stays 1, so nothing was deleted.
  EXPECT_THROW(RunDeleteData(module_, "comiten;"), EDataModuleError);
  EXPECT_EQ(Count(), 1);
}

TEST_F(QueriesOnSqlite, UpdateComitenAsXmlAndAsPacketBytes) {
  ds::TClientDataSet rows;
  rows.FieldDefs.Add("mercado", ds::ftString, 1);
  rows.FieldDefs.Add("codcli", ds::ftString, 18);
  rows.FieldDefs.Add("nombre", ds::ftString, 70);
  rows.FieldDefs.Add("cuit", ds::ftString, 20);
  rows.FieldDefs.Add("origen", ds::ftString, 1);
  rows.FieldDefs.Add("creditos", ds::ftBoolean);
  rows.CreateDataSet();
  rows.AppendRecord({"1", "X", "uno", "C1", "H", true});
  rows.AppendRecord({"1", "Y", "dos", "C2", "H", false});
  // The same two rows go once as XML text and once as packet bytes. The first run answers "A" and
  // adds both rows; the second answers "M" and adds none.
  EXPECT_EQ(RunUpdateComiten(module_, "AA00" + rows.XMLData()), "A");
  EXPECT_EQ(Count(), 2);
  EXPECT_EQ(RunUpdateComiten(module_, "AA00" + rows.Data()), "M");
  EXPECT_EQ(Count(), 2);
  ds::TClientDataSet d;
  // Ordering by codcli puts X's true before Y's false, showing the boolean column was written from
  // both packets.
  db_.Query("select creditos from vorten_owner.comiten order by codcli").LoadInto(d);
  d.First();
  EXPECT_TRUE(d.Fields(0)->AsBoolean());
  d.Next();
  EXPECT_FALSE(d.Fields(0)->AsBoolean());
}

}  // namespace
}  // namespace corvane
