// The carried schema built in a real SQLite file.
#include <gtest/gtest.h>

#include "corvane/datamodules/SqliteSchema.h"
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

}  // namespace
}  // namespace corvane
