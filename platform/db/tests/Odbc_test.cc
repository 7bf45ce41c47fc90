#include "platform/db/Odbc.h"

#include <gtest/gtest.h>

namespace db {
namespace {

struct MaskCase {
  std::string in, expected;
};

TEST(MaskConnectionString, HidesEveryPasswordForm) {
  const std::vector<MaskCase> cases = {
      {"Driver=FreeTDS;Server=h;UID=sa;PWD=secret;", "Driver=FreeTDS;Server=h;UID=sa;PWD=****;"},
      {"Driver=X;pwd=abc", "Driver=X;pwd=****"},
      {"Password=p1;User ID=u", "Password=****;User ID=u"},
      {"Driver=X;PWD={a;b}}c};Database=d", "Driver=X;PWD=****;Database=d"},
      {"Driver=X;Database=d", "Driver=X;Database=d"},
      {"PWD=;UID=u", "PWD=****;UID=u"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionString(c.in), c.expected) << c.in;
}

struct AttrCase {
  std::string connStr, key, expected;
};

TEST(ConnStrAttribute, ReadsPlainAndBracedValuesInAnyCase) {
  const std::vector<AttrCase> cases = {
      {"Driver=SQLite3;Database=/tmp/a.db", "database", "/tmp/a.db"},
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1", "DRIVER", "PostgreSQL Unicode"},
      {"PWD={a;b}}c};UID=u", "pwd", "a;b}c"},
      {"PWD={a;b}}c};UID=u", "UID", "u"},
      {"Driver=X", "Server", ""},
      {" Server = h ;", "Server", " h "},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnStrAttribute(c.connStr, c.key), c.expected) << c.connStr;
}

TEST(BraceValue, DoublesClosingBraces) {
  EXPECT_EQ(BraceValue("a;b}c"), "{a;b}}c}");
  EXPECT_EQ(ConnStrAttribute("PWD=" + BraceValue("x}};y") + ";UID=u", "PWD"), "x}};y");
}

struct ParseCase {
  std::string sql, text;
  std::vector<std::string> names;
};

TEST(ParseParamMarkers, TurnsNamedMarkersIntoPositionalOnes) {
  const std::vector<ParseCase> cases = {
      {"select * from t where a = :a and b = :b", "select * from t where a = ? and b = ?", {"a", "b"}},
      {"OFFSET ( :Pagina -1 )*:RegsPorPagina ROWS FETCH NEXT :RegsPorPagina ROWS ONLY",
       "OFFSET ( ? -1 )*? ROWS FETCH NEXT ? ROWS ONLY",
       {"Pagina", "RegsPorPagina", "RegsPorPagina"}},
      {"select ':x', [a:b], \"c:d\" from t where e = :e", "select ':x', [a:b], \"c:d\" from t where e = ?", {"e"}},
      {"select x::int -- :no\nfrom t /* :no */ where y=:y", "select x::int -- :no\nfrom t /* :no */ where y=?", {"y"}},
      {"select 'it''s' , :p", "select 'it''s' , ?", {"p"}},
      {"select 12:30", "select 12:30", {}},
      {"no markers", "no markers", {}},
  };
  for (const auto& c : cases) {
    TParsedSql p = ParseParamMarkers(c.sql);
    EXPECT_EQ(p.Text, c.text) << c.sql;
    EXPECT_EQ(p.Names, c.names) << c.sql;
  }
}

TEST(TConnection, RefusesWorkWithoutAConnection) {
  TConnection c;
  EXPECT_FALSE(c.Connected());
  try {
    c.Execute("select 1");
    FAIL() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState, "08003");
  }
  EXPECT_THROW(c.BeginTrans(), EOdbcError);
}

}  // namespace
}  // namespace db

namespace db {
namespace {

TEST(SplitStatements, SplitsOnSemicolonsOutsideQuotesAndComments) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a; b;c", {"a", " b", "c"}},
      {"insert into t values ('x;y'); -- ;\nselect [a;b]", {"insert into t values ('x;y')", " -- ;\nselect [a;b]"}},
      {"only one", {"only one"}},
      {" ; ;\n", {}},
  };
  for (const auto& [sql, expected] : cases) EXPECT_EQ(SplitStatements(sql), expected) << sql;
}

}  // namespace
}  // namespace db

namespace db {
namespace {

TEST(OleDbToOdbc, MapsSqlServerStringsToFreeTds) {
  const std::string tail = ";TDS_Version=7.4;ClientCharset=CP1252";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Provider=SQLOLEDB.1;Password=kw;Persist Security Info=True;User ID=sa;Data Source=(local);Initial "
       "Catalog=vorten",
       "Driver=FreeTDS;Server={127.0.0.1};Database={vorten};UID={sa};PWD={kw}" + tail},
      {"Provider=MSOLEDBSQL;Data Source=db1,1433;User ID=u;Password=a;b", "Driver=FreeTDS;Server={db1};Port={1433};UID={u};PWD={a}" + tail},
      {"Provider=SQLOLEDB;Data Source=srv\\INST;User ID=u;Password=\"p;}x\"",
       "Driver=FreeTDS;Server={srv\\INST};UID={u};PWD={p;}}x}" + tail},
      {"Driver=SQLite3;Database=/tmp/x.db", "Driver=SQLite3;Database=/tmp/x.db"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(OleDbToOdbc(in), expected) << in;
  EXPECT_THROW(OleDbToOdbc("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"), EOdbcError);
  // the braced password survives the ODBC parser whole
  EXPECT_EQ(ConnStrAttribute(OleDbToOdbc("Provider=SQLOLEDB;Data Source=h;Password='a;b}c'"), "PWD"), "a;b}c");
}

TEST(OleDbToOdbc, MapsSqliteAndPostgresql) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Provider=SQLite;Data Source=/tmp/v x.db;User ID=vorten_owner;Password=p",
       "Driver=XarSQLite;Database=:memory:;XarAttachOwner={/tmp/v x.db}"},
      {"Provider=SQLite;Data Source=\"/tmp/a;b.db\"", "Driver=XarSQLite;Database=:memory:;XarAttachOwner={/tmp/a;b.db}"},
      {"Provider=PostgreSQL;Data Source=127.0.0.1,5433;Initial Catalog=postgres;User ID=xar;Password=\"a;b}c'd\"\"e\"",
       "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=5433;Database=postgres;UID=xar;PWD={a;b}}c'd\"e}"},
      // a login given: integrated security is ignored
      {"Provider=SQLOLEDB.1;Integrated Security=SSPI;User ID=sa;Password=x;Data Source=h",
       "Driver=FreeTDS;Server={h};UID={sa};PWD={x};TDS_Version=7.4;ClientCharset=CP1252"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(OleDbToOdbc(in), expected) << in;
}

TEST(OleDbToOdbc, RefusesOtherProvidersAndIntegratedSecurityWithoutLogin) {
  const struct {
    const char* in;
    const char* message;
  } rows[] = {
      {"Provider=OraOLEDB.Oracle;Data Source=orcl;User ID=u;Password=s3cr3t", "Proveedor no soportado: OraOLEDB.Oracle"},
      {"Provider=Oracle;Data Source=orcl;User ID=u;Password=s3cr3t", "Proveedor no soportado: Oracle"},
      {"Provider=SQLOLEDB.1;Integrated Security=SSPI;Data Source=h;Password=s3cr3t", "Seguridad integrada"},
      {"Provider=SQLOLEDB.1;Trusted_Connection=yes;Data Source=h", "Seguridad integrada"},
      {"Provider=SQLite;User ID=u", "SQLite"},
  };
  for (const auto& row : rows) {
    try {
      OleDbToOdbc(row.in);
      ADD_FAILURE() << "accepted " << row.in;
    } catch (const EOdbcError& e) {
      std::string m = e.what();
      EXPECT_NE(m.find(row.message), std::string::npos) << m;
      EXPECT_EQ(m.find("s3cr3t"), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace db
