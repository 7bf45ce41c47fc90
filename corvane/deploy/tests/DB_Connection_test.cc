// Connection strings the layer builds and the masking of password literals.
#include "corvane/deploy/DB_Connection.h"

#include <gtest/gtest.h>

#include "common/ConnectionStringProp.h"
#include "platform/db/Odbc.h"

namespace deploy {
namespace {

TEST(DBConnection, ConnectionStringsAsTheLayerBuildsThem) {
  EXPECT_EQ(BuildConnectionString("", "(local)", "kw", "sa", nullptr),
            "Provider=SQLOLEDB.1;Password=kw;Persist Security Info=True;User ID=sa;Data Source=(local)");
  const std::string db = "vorten";
  EXPECT_EQ(BuildConnectionString("SQLOLEDB.1", "srv\\INST", "kw", "sa", &db),
            "Provider=SQLOLEDB.1;Password=kw;Persist Security Info=True;User ID=sa;Data Source=srv\\INST;Initial "
            "Catalog=vorten");
}

TEST(DBConnection, APasswordWithSemicolonBraceAndQuoteStaysOneValue) {
  const std::string pw = "a;b}c'd\"e;PWD=x";
  const std::string oledb = BuildConnectionString("", "(local)", pw, "sa", nullptr);
  EXPECT_EQ(common::ConnStrPassword(oledb), pw);
  EXPECT_EQ(common::ConnStrUserID(oledb), "sa");
  const std::string odbc = db::OleDbToOdbc(oledb);
  EXPECT_EQ(db::ConnStrAttribute(odbc, "PWD"), pw);
  EXPECT_EQ(db::ConnStrAttribute(odbc, "UID"), "sa");
  EXPECT_EQ(db::MaskConnectionString(odbc).find("a;b"), std::string::npos);
}

TEST(DBConnection, PasswordLiteralsAreMasked) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"create login u with password = 'se''cr;et', CHECK_POLICY = off",
       "create login u with password = '****', CHECK_POLICY = off"},
      {"CREATE LOGIN [w] WITH PASSWORD=N'abc' , DEFAULT_DATABASE=[master]",
       "CREATE LOGIN [w] WITH PASSWORD=N'****' , DEFAULT_DATABASE=[master]"},
      {"CREATE LOGIN [r] WITH PASSWORD=0x0200AABBCCDDEEFF HASHED, CHECK_POLICY=OFF",
       "CREATE LOGIN [r] WITH PASSWORD=0x**** HASHED, CHECK_POLICY=OFF"},
      {"select @sql = 'create login [r] with password=N''plovna'', default_database=' + x",
       "select @sql = 'create login [r] with password=N''****'', default_database=' + x"},
      {"select @sql = 'create login [r] with password=N''plo''''vna'', default_database=' + x",
       "select @sql = 'create login [r] with password=N''****'', default_database=' + x"},
      {"select password from t", "select password from t"},
      {"no secrets here", "no secrets here"},
  };
  for (const auto& row : rows) EXPECT_EQ(MaskPasswordLiterals(row.in), row.out) << row.in;
}

TEST(DBConnection, QueryResultsConvertNullsAndRefuseMissingCells) {
  TDBQueryResults r;
  r.SetSize(2, 3);
  r.SetValue(0, 0, Variant(5));
  r.SetValue(0, 1, Variant::Null());
  r.SetValue(0, 2, Variant(std::string("x")));
  EXPECT_EQ(r.RowCount(), 2);
  EXPECT_EQ(r.GetInteger(0, 0), 5);
  EXPECT_EQ(r.GetInteger(0, 1), 0);
  EXPECT_FALSE(r.GetBoolean(0, 1));
  EXPECT_EQ(r.GetString(0, 1), "");
  EXPECT_EQ(r.GetString(0, 2), "x");
  EXPECT_THROW(r.GetValue(0, 3), rtl::EDatabaseError);
  EXPECT_THROW(r.GetValue(2, 0), rtl::EDatabaseError);
  r.Reset();
  EXPECT_EQ(r.RowCount(), 0);
  EXPECT_EQ(r.ColumnCount(), 0);
}

TEST(DBConnection, ThePlaceholderConnectionDoesNothing) {
  TDBBDEConnection c;
  c.SetConnected(true);
  EXPECT_FALSE(c.GetConnected());
  EXPECT_EQ(c.ExecuteScript("select 1"), 0);
}

}  // namespace
}  // namespace deploy
