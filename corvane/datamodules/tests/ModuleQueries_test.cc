/*
 * Checks the table list behind the module queries against the carried schema, the SELECT text
 * built for each served table, the paged and zero-row client account statements in both SQL
 * dialects, and the SQLite translation of carried columns, tables and indexes. Each test calls the
 * free functions directly with literal inputs and compares their exact output strings, so any
 * change to spacing, quoting or case in the generated SQL fails here. The expected ORDER BY
 * clauses are derived from deploy::CarriedSchema(), the same source the statements are built from.
 */
#include "corvane/datamodules/ModuleQueries.h"

#include <gtest/gtest.h>

#include <set>

#include "corvane/datamodules/SqliteSchema.h"
#include "corvane/deploy/CarriedSchema.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

// Query names are lowered before insertion, so two queries differing only in case count as
// duplicates. Every served table must also be found in the carried schema, because the statement
// test below dereferences FindTable's result without a check.
TEST(ModuleQueries, TheServedTablesAreUniqueAndAllCarried) {
  std::set<std::string> names;
  for (const auto& t : kADOTables) {
    EXPECT_TRUE(names.insert(rtl::LowerCase(t.Query)).second) << t.Query;
    EXPECT_NE(deploy::CarriedSchema().FindTable(t.Table), nullptr) << t.Table;
  }
  // IsSDACTable's result is summed as an int, so each flagged table adds one; 125 pins how many
  // served tables are flagged.
  int sdac = 0;
  for (const auto& t : kADOTables) sdac += IsSDACTable(t);
  EXPECT_EQ(sdac, 125);
}

TEST(ModuleQueries, StatementsReadTheirTableOrderedByItsKeyColumns) {
  // A statement is a vector of text lines, each ending in a space, so the lines can be joined into
  // one SQL text without extra separators.
  EXPECT_EQ(TableStatement({"quAgentes", "Agentes"}),
            (std::vector<std::string>{"select * ", "from vorten_owner.Agentes ", "order by mercado,agente "}));
  // TableKeyFields joins the same key columns as the ORDER BY line, but with semicolons instead of
  // commas.
  EXPECT_EQ(TableKeyFields({"quAgentes", "Agentes"}), "mercado;agente");
  for (const auto& t : kADOTables) {
    const std::string q = t.Query;
    // The two client-account queries are skipped here because their statement is the single paged
    // line checked in the dialect test, not the select/from/order by form.
    if (q == "quComitentesMasivos" || q == "quComitentes") continue;
    auto lines = TableStatement(t);
    ASSERT_GE(lines.size(), 2u) << q;
    EXPECT_EQ(lines[0], "select * ");
    EXPECT_EQ(lines[1], std::string("from vorten_owner.") + t.Table + " ");
    const auto* carried = deploy::CarriedSchema().FindTable(t.Table);
    std::string order;
    // Joins the carried key columns with commas. For Agentes, whose keys are mercado and agente,
    // this gives "mercado,agente", the text checked above.
    for (const auto& k : carried->KeyColumns) order += (order.empty() ? "" : ",") + k;
    // A table without key columns gets no ORDER BY line at all, so exactly two lines are expected.
    if (order.empty()) {
      EXPECT_EQ(lines.size(), 2u) << q;
    } else {
      ASSERT_EQ(lines.size(), 3u) << q;
      EXPECT_EQ(lines[2], "order by " + order + " ") << q;
    }
  }
}

// Both paged statements take the page number and page size as named parameters and skip (Pagina -
// 1) * RegsPorPagina rows, so page 3 of 2 rows skips 4. SQL Server pages with OFFSET/FETCH and
// reads no rows with TOP 0, while SQLite uses LIMIT/OFFSET and LIMIT 0. count(*) over() adds
// TotRows, the row count before paging.
TEST(ModuleQueries, ClientAccountStatementsInBothDialects) {
  struct Case {
    TSqlDialect dialect;
    const char* paged;
    const char* none;
  } cases[] = {
      {TSqlDialect::SqlServer,
       "select *,count(*) over() as TotRows from [vorten_owner].[comiten] order by mercado,codcli OFFSET ( :Pagina "
       "-1 )*:RegsPorPagina ROWS FETCH NEXT :RegsPorPagina ROWS ONLY",
       "select top 0 * from vorten_owner.Comiten order by mercado,codcli"},
      {TSqlDialect::SQLite,
       "select *,count(*) over() as TotRows from [vorten_owner].[comiten] order by mercado,codcli LIMIT "
       ":RegsPorPagina OFFSET ( :Pagina -1 )*:RegsPorPagina",
       "select * from vorten_owner.Comiten order by mercado,codcli LIMIT 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComitentesMasivosSQL(c.dialect), c.paged);
    EXPECT_EQ(ComitentesTop0SQL(c.dialect), c.none);
  }
  // the table query is made with SQL Server's text; the module sets its own at configuration
  EXPECT_EQ(TableStatement({"quComitentesMasivos", "comiten"}),
            std::vector<std::string>{ComitentesMasivosSQL(TSqlDialect::SqlServer)});
}

// SqliteColumnType lowercases the type name and adds the length to char types. A length of -1
// becomes text. Decimal, money and smallmoney become "decimal text(p,s)", with money fixed at 19,4
// and smallmoney at 10,4, while numeric keeps its own name. Image becomes blob, and smalldatetime
// becomes datetime.
TEST(SqliteSchema, ColumnTypesTheDriverReadsBack) {
  struct Case {
    const char* type;
    int len, prec, scale;
    const char* sqlite;
  } cases[] = {
      {"varchar", 20, 0, 0, "varchar(20)"}, {"VARCHAR", 5, 0, 0, "varchar(5)"}, {"char", 1, 0, 0, "char(1)"},
      {"varchar", -1, 0, 0, "text"},        {"int", 0, 0, 0, "int"},            {"bit", 0, 0, 0, "bit"},
      {"datetime", 0, 0, 0, "datetime"},    {"decimal", 0, 18, 4, "decimal text(18,4)"},
      {"money", 0, 0, 0, "decimal text(19,4)"}, {"smallmoney", 0, 0, 0, "decimal text(10,4)"},
      {"numeric", 0, 12, 2, "numeric(12,2)"}, {"image", 0, 0, 0, "blob"}, {"smalldatetime", 0, 0, 0, "datetime"},
  };
  for (const auto& c : cases) {
    deploy::TCarriedColumn col;
    col.TipoBase = c.type;
    col.Longitud = c.len;
    col.Precision = c.prec;
    col.Escala = c.scale;
    EXPECT_EQ(SqliteColumnType(col), c.sqlite) << c.type;
  }
}

// Covers how SqliteCreateTable writes defaults. A parenthesised default is kept as it is, and a
// bare literal is wrapped in parentheses. getdate() becomes CURRENT_TIMESTAMP, and a default that
// calls a function such as dbo.f() is dropped. The primary key is named pk_ plus the table name
// and built from KeyColumns.
TEST(SqliteSchema, CreateTableWithDefaultsKeyAndIndexes) {
  deploy::TCarriedTable t;
  t.Nombre = "numerad";
  auto col = [](const char* n, const char* type, int len, bool nulls, const char* def) {
    deploy::TCarriedColumn c;
    c.Nombre = n;
    c.TipoBase = type;
    c.Longitud = len;
    c.PermiteNulos = nulls;
    c.ValorDefecto = def;
    return c;
  };
  t.Columnas = {col("clave", "varchar", 10, false, "('*')"), col("valor", "int", 0, true, "0"),
                col("tipo", "char", 1, true, "'T'"), col("alta", "datetime", 0, true, "(getdate())"),
                col("raro", "varchar", 5, true, "(dbo.f())")};
  t.ColumnCount = 5;
  t.KeyColumns = {"clave"};
  // idx_falta names a column the table lacks, and idx_clave repeats the primary key in other
  // letter case, so both are expected to be left out. idx_valor and idx_clave_valor stay, with the
  // table name prefixed to the index name.
  t.Indices = {{"idx_valor", false, {"valor", "tipo"}},
               {"idx_falta", true, {"noexiste"}},
               {"idx_clave", true, {"CLAVE"}},
               {"idx_clave_valor", true, {"clave", "valor"}}};
  EXPECT_EQ(SqliteCreateTable(t),
            (std::vector<std::string>{"CREATE TABLE vorten_owner.\"numerad\" (\"clave\" varchar(10) NOT NULL DEFAULT "
                                      "('*'), \"valor\" int DEFAULT (0), \"tipo\" char(1) DEFAULT ('T'), \"alta\" "
                                      "datetime DEFAULT CURRENT_TIMESTAMP, \"raro\" varchar(5), CONSTRAINT "
                                      "\"pk_numerad\" PRIMARY KEY (\"clave\"))"}));
  EXPECT_EQ(SqliteCreateIndexes(t),
            (std::vector<std::string>{"CREATE INDEX IF NOT EXISTS vorten_owner.\"numerad_idx_valor\" ON \"numerad\" "
                                      "(\"valor\",\"tipo\")",
                                      "CREATE UNIQUE INDEX IF NOT EXISTS vorten_owner.\"numerad_idx_clave_valor\" ON "
                                      "\"numerad\" (\"clave\",\"valor\")"}));
  // With no columns, neither a table nor any index statement is produced, even though keys and
  // indexes are still set.
  t.Columnas.clear();
  EXPECT_TRUE(SqliteCreateTable(t).empty());
  EXPECT_TRUE(SqliteCreateIndexes(t).empty());
}

// SqliteTablesLeftOut lists the carried tables that have no known columns. The names are
// lowercased before the comparison, and the list is compared in the order it is returned.
TEST(SqliteSchema, TablesWithoutKnownColumnsAreLeftOut) {
  std::vector<std::string> leftOut;
  for (const auto& t : SqliteTablesLeftOut()) leftOut.push_back(rtl::LowerCase(t));
  EXPECT_EQ(leftOut, (std::vector<std::string>{"control", "funcadd", "obligs", "phferiados", "rtitulos", "solops",
                                               "tasasval", "titulospadre"}));
}

}  // namespace
}  // namespace corvane
