// The carried schema built in a real SQLite file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/SqliteSchema.h"
#include "corvane/datamodules/tests/ConfigFixture.h"
#include "corvane/datamodules/tests/FakeHost.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Provider.h"
#include "platform/db/Odbc.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane {
namespace {

// Indexes other than the key's own whose columns are the primary key's, in order.
long long IndexesLikeTheKey(const std::string& connStr) {
  db::TConnection c;
  c.Open(db::OleDbToOdbc(connStr));
  auto rs = c.Query(
      "select count(*) from vorten_owner.sqlite_master m, pragma_index_list(m.name, 'vorten_owner') il "
      "where m.type = 'table' and il.origin = 'c' and "
      "(select group_concat(lower(name), ',') from (select name from pragma_index_info(il.name, 'vorten_owner') "
      "order by seqno)) = "
      "(select group_concat(lower(name), ',') from (select name from pragma_table_info(m.name, 'vorten_owner') "
      "where pk > 0 order by pk))");
  return rs.Rows.Get(0, 0).i;
}

TEST(SqliteKeyIndexes, ANewFileHasNoIndexRepeatingAPrimaryKeyAndAnOldFileKeepsIts) {
  os::test::TTempFolder dir;
  const std::string connStr = "Provider=SQLite;Data Source=" + dir.File("corvane.db");
  TSqliteRebuild rebuild;
  rebuild.Run(connStr);
  ASSERT_FALSE(rebuild.Created.empty());
  EXPECT_EQ(IndexesLikeTheKey(connStr), 0);
  {
    // a file made before carries such an index: a rebuild leaves it
    db::TConnection c;
    c.Open(db::OleDbToOdbc(connStr));
    c.Execute("create unique index vorten_owner.ordenes_old on ordenes (OrdenTipo, OrdenNro)");
  }
  ASSERT_EQ(IndexesLikeTheKey(connStr), 1);
  TSqliteRebuild again;
  again.Run(connStr);
  EXPECT_TRUE(again.Created.empty());
  EXPECT_EQ(IndexesLikeTheKey(connStr), 1);
}

// The operators' limits (DECIMAL(19,4)) as the module's table query holds them.
using TLimits = std::map<std::string, std::vector<std::string>>;
const char* const kLimitColumns[] = {"VolglobalOfertas", "Volglobalopers", "Netglobalofertas", "Netglobalopers"};

// The service's own road to a table: the module (over the file, its schema
// rebuilt first), its table query, a provider and a client dataset.
class TLimitsRig {
 public:
  explicit TLimitsRig(const std::string& connStr) : cfg_(connStr) {
    module_.ConfigureConnection(cfg_.AccesoDatos());
    rebuilt_ = module_.RebuildDatabase();
    provider_.Name = "prLimites";
    provider_.DataSet = module_.FindDataSet("LimitesPorOperador");
    provider_.UpdateMode = ds::upWhereKeyOnly;
    server_.AddProvider(&provider_);
    client_.ProviderName = "prLimites";
    client_.AppServer = &server_;
    client_.Open();
  }
  bool Rebuilt() const { return rebuilt_; }
  TdmComunADO& Module() { return module_; }
  // Appends or changes an operator's row; the values in kLimitColumns' order.
  void Put(const std::string& op, const std::vector<std::string>& values) {
    if (client_.Locate("Operador", rtl::Variant(op), {})) {
      client_.Edit();
    } else {
      client_.Append();
      client_.FieldByName("Operador")->SetAsString(op);
    }
    for (size_t k = 0; k < values.size(); ++k) client_.FieldByName(kLimitColumns[k])->SetAsString(values[k]);
    client_.Post();
  }
  int Save() { return client_.ApplyUpdates(0); }
  TLimits Read() {
    TLimits out;
    ds::TDataSet* q = module_.FindDataSet("LimitesPorOperador");
    q->Close();
    q->Open();
    for (q->First(); !q->Eof(); q->Next())
      for (const char* c : kLimitColumns) out[q->FieldByName("Operador")->AsString()].push_back(q->FieldByName(c)->AsString());
    q->Close();
    return out;
  }

 private:
  testing::TConfigFixture cfg_;
  testing::TFakeHost host_;
  TdmComunADO module_{nullptr, host_};
  bool rebuilt_ = false;
  ds::TDataSetProvider provider_;
  ds::TLocalAppServer server_;
  ds::TClientDataSet client_;
};

// typeof || ':' || value of one limit as the file holds it, read by the
// sqlite3 library alone.
std::string StoredLimit(const std::string& file, const std::string& op, const std::string& column) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "select typeof(\"" + column + "\") || ':' || \"" + column + "\" from limoper where Operador = ?";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_bind_text(st, 1, op.c_str(), -1, SQLITE_TRANSIENT);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

TEST(SqliteDecimals, LimitsKeepEveryDigitThroughASaveARestartAndANewReader) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("corvane.db");
  const std::string connStr = "Provider=SQLite;Data Source=" + file;
  const TLimits saved = {
      {"OP1", {"123456789012345.6789", "1.23456", "-999999999999999.9999", "0.00005"}},
      {"OP2", {"12345678901234.5678", "-1.23455", "7", "100.5"}},
  };
  const TLimits expected = {
      {"OP1", {"123456789012345.6789", "1.2346", "-999999999999999.9999", "0.0001"}},
      {"OP2", {"12345678901234.5678", "-1.2346", "7", "2.25"}},
  };
  {
    TLimitsRig rig(connStr);
    ASSERT_TRUE(rig.Rebuilt());
    for (const auto& [op, values] : saved) rig.Put(op, values);
    ASSERT_EQ(rig.Save(), 0);
    rig.Put("OP2", {"12345678901234.5678", "-1.23455", "7", "2.25"});
    ASSERT_EQ(rig.Save(), 0);
  }
  // a restart: the module and its connection made again over the same file
  TLimitsRig again(connStr);
  ASSERT_TRUE(again.Rebuilt());
  EXPECT_EQ(again.Read(), expected);
  // a new reader of the file
  for (const auto& [op, values] : expected)
    for (size_t k = 0; k < values.size(); ++k) EXPECT_EQ(StoredLimit(file, op, kLimitColumns[k]), "text:" + values[k]);
  // the module's own statements compare the limits by value
  ds::TClientDataSet d;
  d.SetData(ds::VariantToPacket(again.Module().GetData("limoper", "Operador", 0, 0, "Netglobalopers DESC",
                                                       "VolglobalOfertas > 99999999999999.99 OR Netglobalofertas = 7")));
  std::vector<std::string> ops;
  for (d.First(); !d.Eof(); d.Next()) ops.push_back(d.FieldByName("Operador")->AsString());
  EXPECT_EQ(ops, (std::vector<std::string>{"OP2", "OP1"}));
}

// A file made before keeps its limits columns as they were declared
// (NUMERIC affinity): read as before, and saved to as before.
TEST(SqliteDecimals, AFileMadeBeforeIsReadAndSavedAsBefore) {
  os::test::TTempFolder dir;
  const std::string file = dir.File("corvane.db");
  const std::string connStr = "Provider=SQLite;Data Source=" + file;
  {
    db::TConnection c;
    c.Open(db::OleDbToOdbc(connStr));
    c.Execute("CREATE TABLE vorten_owner.\"limoper\" (\"Operador\" varchar(20) NOT NULL, \"VolglobalOfertas\" "
              "decimal(19,4), \"Volglobalopers\" decimal(19,4), \"Netglobalofertas\" decimal(19,4), "
              "\"Netglobalopers\" decimal(19,4), CONSTRAINT \"pk_limoper\" PRIMARY KEY (\"Operador\"))");
    c.Execute("insert into vorten_owner.limoper values ('OP1', 12345678901234.5678, 1.5, -2, 0.25)");
  }
  TLimitsRig rig(connStr);
  ASSERT_TRUE(rig.Rebuilt());
  // SQLite's text of the numbers it keeps
  EXPECT_EQ(rig.Read(), (TLimits{{"OP1", {"12345678901234.6", "1.5", "-2", "0.25"}}}));
  EXPECT_EQ(StoredLimit(file, "OP1", "VolglobalOfertas"), "real:12345678901234.6");
  rig.Put("OP1", {"3.75", "1.23456", "-2", "0.25"});
  ASSERT_EQ(rig.Save(), 0);
  EXPECT_EQ(rig.Read(), (TLimits{{"OP1", {"3.75", "1.23456", "-2", "0.25"}}}));
  EXPECT_EQ(StoredLimit(file, "OP1", "Volglobalopers"), "real:1.23456");
}

}  // namespace
}  // namespace corvane
