/*
 * Tests GetTableNameFromSQL and the command text and parameters of TADOQuery, with no database
 * behind them. The first test pairs each SQL text with the one table it should find, or with ""
 * when the statement names several tables, a derived table or none. The TADOQuery tests build a
 * query with a null owner and no connection.
 */
#include "platform/db/ADOQuery.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(GetTableNameFromSQL, FindsTheOneTableAfterFrom) {
  // Brackets and double quotes are dropped from the name found. A 'from' inside a string literal,
  // a subquery or a comment does not count. A join or a comma list gives no single table.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"select * \r\nfrom vorten_owner.Agentes \r\norder by mercado,agente \r\n", "vorten_owner.Agentes"},
      {"select *,count(*) over() as TotRows from [vorten_owner].[comiten] order by mercado,codcli OFFSET ( :Pagina "
       "-1 )*:RegsPorPagina ROWS FETCH NEXT :RegsPorPagina ROWS ONLY",
       "vorten_owner.comiten"},
      {"select [a], [b] from [vorten_owner].[Cotiz]", "vorten_owner.Cotiz"},
      {"SELECT x FROM titulos WHERE y = 'from z'", "titulos"},
      {"select (select max(a) from other) m from main_t t", "main_t"},
      {"select * from \"Mixed Case\".\"T\"", "Mixed Case.T"},
      {"select top 0 * from vorten_owner.Comiten order by mercado,codcli", "vorten_owner.Comiten"},
      {"select * from a, b", ""},
      {"select * from a inner join b on a.x = b.x", ""},
      {"select * from (select 1) s", ""},
      {"select 1", ""},
      {"-- from x\nselect * /* from y */ from z", "z"},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(GetTableNameFromSQL(sql), expected) << sql;
}

TEST(TADOQuery, CommandTextFollowsTheLinesAndParametersFollowTheMarkers) {
  TADOQuery q(nullptr);
  q.SQL.Add("select * from t");
  q.SQL.Add("where a = :a and b = :b");
  EXPECT_EQ(q.CommandText, "select * from t\r\nwhere a = :a and b = :b\r\n");
  // The parameters follow the markers of the new text, a and c, in the order they appear.
  q.PSSetCommandText("select * from t where a = :a and c = :c");
  ASSERT_EQ(q.Parameters.Count(), 2);
  EXPECT_EQ(q.Parameters[0].Name, "a");
  EXPECT_EQ(q.Parameters[1].Name, "c");
  q.Parameters.ParamByName("a").Value = Variant(7);
  // A parameter whose name is still in the new text keeps its value. b comes back null, and c, no
  // longer named, is gone.
  q.PSSetCommandText("select * from t where b = :b or a = :a");
  ASSERT_EQ(q.Parameters.Count(), 2);
  EXPECT_EQ(q.Parameters.ParamByName("a").Value.AsInteger(), 7);  // kept
  EXPECT_TRUE(q.Parameters.ParamByName("b").IsNull());
  EXPECT_EQ(q.Parameters.FindParam("c"), nullptr);
}

TEST(TADOQuery, WithoutAConnectionOpeningFailsClearly) {
  TADOQuery q(nullptr);
  q.SQL.Add("select 1");
  // Open throws EOdbcError because no connection is set, and the query is left inactive.
  EXPECT_THROW(q.Open(), EOdbcError);
  EXPECT_FALSE(q.Active());
}

}  // namespace
}  // namespace db
