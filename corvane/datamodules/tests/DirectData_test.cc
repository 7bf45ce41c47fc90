// The statements of the direct data operations, and the client texts they
// refuse before anything is sent.
#include "corvane/datamodules/DirectData.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace corvane {
namespace {

std::vector<std::string> Texts(const std::vector<rtl::Variant>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) out.push_back(v.AsString());
  return out;
}

TEST(GetDataStatement, PagedWithoutOrderSkipsTheEarlierPages) {
  TDirectStatement st = GetDataStatement("ordenes", "", 50, 3, "", "");
  EXPECT_EQ(st.Text,
            "SELECT  * ,count(*) over() as TotRows  FROM [vorten_owner].ordenes ORDER BY (SELECT NULL)  OFFSET 100 "
            "ROWS FETCH NEXT 50 ROWS ONLY");
  EXPECT_TRUE(st.Values.empty());
}

TEST(GetDataStatement, UnpagedWithTheConditionsLiteralBound) {
  TDirectStatement st = GetDataStatement("ordenes", "*", 0, 0, "agente", "mercado='1'");
  EXPECT_EQ(st.Text, "SELECT  *  FROM [vorten_owner].ordenes WHERE mercado=? ORDER BY agente");
  EXPECT_EQ(Texts(st.Values), (std::vector<std::string>{"1"}));
}

TEST(GetDataStatement, TablesFieldsOrdersAndPages) {
  struct Case {
    std::string table, fields;
    int rows, page;
    std::string order, cond, sql;
  } cases[] = {
      // no rows per page: no page, never "FETCH NEXT 0 ROWS"
      {"ordenes", "", 0, 3, "", "", "SELECT  *  FROM [vorten_owner].ordenes"},
      {"ordenes", "", -5, 2, "", "", "SELECT  *  FROM [vorten_owner].ordenes"},
      {"ordenes", "", 10, 1, "agente DESC, OrdenNro", "",
       "SELECT  * ,count(*) over() as TotRows  FROM [vorten_owner].ordenes ORDER BY agente DESC, OrdenNro OFFSET 0 "
       "ROWS FETCH NEXT 10 ROWS ONLY"},
      {"[VORTEN_OWNER].Comiten", "mercado, codcli", 0, 0, "", "cuit IS NULL",
       "SELECT mercado, codcli FROM [VORTEN_OWNER].Comiten WHERE cuit IS NULL"},
      {"vorten_owner.comiten", "nombre", 0, 0, "codcli asc", "",
       "SELECT nombre FROM vorten_owner.comiten ORDER BY codcli asc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDataStatement(c.table, c.fields, c.rows, c.page, c.order, c.cond).Text, c.sql) << c.table;
}

TEST(GetDataStatement, SqlitePagesWithLimitAndOffset) {
  struct Case {
    int rows, page;
    std::string order, sql;
  } cases[] = {
      {50, 3, "", "SELECT  * ,count(*) over() as TotRows  FROM [vorten_owner].ordenes ORDER BY (SELECT NULL)  LIMIT 50 "
                  "OFFSET 100"},
      {10, 1, "agente DESC", "SELECT  * ,count(*) over() as TotRows  FROM [vorten_owner].ordenes ORDER BY agente DESC "
                             "LIMIT 10 OFFSET 0"},
      // unpaged: the same text in both dialects
      {0, 3, "agente", "SELECT  *  FROM [vorten_owner].ordenes ORDER BY agente"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDataStatement("ordenes", "", c.rows, c.page, c.order, "", TSqlDialect::SQLite).Text, c.sql)
        << c.rows << " " << c.page;
}

TEST(DeleteDataStatement, BindsTheConditionAndRefusesNone) {
  TDirectStatement st = DeleteDataStatement("comiten", "mercado = 'A' AND codcli IN ('1','2')");
  EXPECT_EQ(st.Text, "DELETE FROM [vorten_owner].comiten WHERE mercado=? AND codcli IN (?,?)");
  EXPECT_EQ(Texts(st.Values), (std::vector<std::string>{"A", "1", "2"}));
  EXPECT_THROW(DeleteDataStatement("comiten", ""), EDataModuleError);
  EXPECT_THROW(DeleteDataStatement("comiten", "   "), EDataModuleError);
}

TEST(UpdateDataStatement, UpdatesWhenTheKeyExistsElseInserts) {
  ds::TParams keys, values;
  keys.CreateParam(ds::ftString, "mercado", ds::ptInput);
  values.CreateParam(ds::ftString, "nombre", ds::ptInput);
  EXPECT_EQ(UpdateDataStatement("comiten", keys, values),
            "if exists (select '1' from [vorten_owner].comiten where (mercado=:mercado)) update "
            "[vorten_owner].comiten set nombre=:nombre where (mercado=:mercado) else  insert into "
            "[vorten_owner].comiten (mercado,nombre) values (:mercado,:nombre) ");
  keys.CreateParam(ds::ftString, "codcli", ds::ptInput);
  values.CreateParam(ds::ftString, "cuit", ds::ptInput);
  EXPECT_EQ(UpdateDataStatement("comiten", keys, values),
            "if exists (select '1' from [vorten_owner].comiten where (mercado=:mercado) AND (codcli=:codcli)) update "
            "[vorten_owner].comiten set nombre=:nombre,cuit=:cuit where (mercado=:mercado) AND (codcli=:codcli) "
            "else  insert into [vorten_owner].comiten (mercado,codcli,nombre,cuit) values "
            "(:mercado,:codcli,:nombre,:cuit) ");
}

TEST(UpdateDataStatement, SqliteUpdatesThenInsertsWhenNothingChanged) {
  ds::TParams keys, values;
  keys.CreateParam(ds::ftString, "mercado", ds::ptInput);
  keys.CreateParam(ds::ftString, "codcli", ds::ptInput);
  values.CreateParam(ds::ftString, "nombre", ds::ptInput);
  EXPECT_EQ(UpdateDataStatement("comiten", keys, values, TSqlDialect::SQLite),
            "update [vorten_owner].comiten set nombre=:nombre where (mercado=:mercado) AND (codcli=:codcli); insert "
            "into [vorten_owner].comiten (mercado,codcli,nombre) select :mercado,:codcli,:nombre where changes() = 0");
  // the names are checked as in SQL Server's form
  values.CreateParam(ds::ftString, "a;b", ds::ptInput);
  EXPECT_THROW(UpdateDataStatement("comiten", keys, values, TSqlDialect::SQLite), EDataModuleError);
}

TEST(DirectDataChecks, HostileTextsAreRefused) {
  const char* conditions[] = {"1=1; drop table x", "a=1 --", "a IN (select b from c)", "a=1 /* */",
                              "x.y = 1", "a = 1) OR (1=1", "a = 'x' OR", "[a]]=1"};
  using ::testing::StartsWith;
  using ::testing::StrEq;
  using ::testing::ThrowsMessage;
  for (const std::string c : conditions) {
    const auto refused =
        ThrowsMessage<EDataModuleError>(StartsWith("Condici\xF3n no v\xE1lida: '" + c + "': "));
    EXPECT_THAT([&] { ConditionStatement(c); }, refused) << c;
    EXPECT_THAT([&] { GetDataStatement("ordenes", "", 0, 0, "", c); }, refused) << c;
    EXPECT_THAT([&] { DeleteDataStatement("ordenes", c); }, refused) << c;
  }
  const char* tables[] = {"noexiste", "ordenes]", "[ordenes]", "ordenes; drop table x", "otro.ordenes",
                          "[vorten_owner].[ordenes]", "", "ordenes --"};
  for (const std::string t : tables) {
    const auto refused =
        ThrowsMessage<EDataModuleError>(StrEq("La tabla '" + t + "' no es una tabla de la base de datos"));
    EXPECT_THAT([&] { GetDataStatement(t, "", 0, 0, "", ""); }, refused) << t;
    EXPECT_THAT([&] { DeleteDataStatement(t, "a=1"); }, refused) << t;
  }
  const char* orders[] = {"agente, (select 1)", "agente;", "agente desc desc", "1", "agente collate x"};
  for (const std::string o : orders) {
    EXPECT_THAT([&] { GetDataStatement("ordenes", "", 0, 0, o, ""); },
                ThrowsMessage<EDataModuleError>(StrEq("Orden no v\xE1lido: '" + o + "'")));
  }
  const char* fields[] = {"a,(select 1)", "a b", "*,x", "count(*)", "a,,b"};
  for (const std::string f : fields) {
    EXPECT_THAT([&] { GetDataStatement("ordenes", f, 0, 0, "", ""); },
                ThrowsMessage<EDataModuleError>(StrEq("Lista de campos no v\xE1lida: '" + f + "'")));
  }

  ds::TParams keys, values;
  keys.CreateParam(ds::ftString, "mercado", ds::ptInput);
  values.CreateParam(ds::ftString, "nombre=1,x", ds::ptInput);
  EXPECT_THROW(UpdateDataStatement("comiten", keys, values), EDataModuleError);
  EXPECT_THROW(UpdateDataStatement("comiten;", keys, ds::TParams()), EDataModuleError);
}

TEST(DirectDataChecks, ErrorsSayWhatWasRefused) {
  try {
    GetDataStatement("noexiste", "", 0, 0, "", "");
    FAIL();
  } catch (const EDataModuleError& e) {
    EXPECT_NE(std::string(e.what()).find("noexiste"), std::string::npos) << e.what();
  }
  try {
    ConditionStatement("1=1; drop table x");
    FAIL();
  } catch (const EDataModuleError& e) {
    EXPECT_NE(std::string(e.what()).find("';'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace corvane
