#include "common/ConnectionStringProp.h"

#include <gtest/gtest.h>

#include <functional>

namespace common {
namespace {

const std::string kFull =
    "Provider=SQLOLEDB.1;Password=s3cr;Persist Security Info=True;User ID=sa;Initial Catalog=VORTEN;Data "
    "Source=SRV01";

struct GetRow {
  const char* what;
  std::function<std::string(const std::string&)> get;
  std::string connStr;
  std::string expected;
};

TEST(ConnectionStringProp, Getters) {
  const GetRow rows[] = {
      {"data source", ConnStrDataSource, kFull, "SRV01"},
      {"catalog", ConnStrInitialCatalog, kFull, "VORTEN"},
      {"user", ConnStrUserID, kFull, "sa"},
      {"password", ConnStrPassword, kFull, "s3cr"},
      {"provider", ConnStrProvider, kFull, "SQLOLEDB.1"},
      {"user at the end, no ';'", ConnStrUserID, "Provider=X;User ID=sa", "sa"},
      {"data source in the middle", ConnStrDataSource, "Provider=SQLOLEDB;Data Source=SRV;Initial Catalog=DB",
       "SRV"},
      {"empty value", ConnStrPassword, "Password=;User ID=u", ""},
      {"value with blanks", ConnStrInitialCatalog, "Initial Catalog= Mi Base ;", " Mi Base "},
      {"first occurrence", ConnStrUserID, "User ID=a;User ID=b", "a"},
      // An absent key is empty, never the first key's value.
      {"absent password", ConnStrPassword, "Provider=X;Data Source=Y", ""},
      {"absent provider", ConnStrProvider, "Data Source=Y;User ID=u", ""},
      {"absent data source", ConnStrDataSource, "Provider=X;User ID=u", ""},
      {"case counts", ConnStrDataSource, "Provider=X;data source=Y", ""},
      {"empty string", ConnStrUserID, "", ""},
      {"data source without '='", ConnStrDataSource, "Data Source", ""},
  };
  for (const GetRow& row : rows) EXPECT_EQ(row.get(row.connStr), row.expected) << row.what;
}

struct SetRow {
  const char* what;
  std::function<std::string(const std::string&, const std::string&)> set;
  std::string connStr, value, expected;
};

TEST(ConnectionStringProp, Setters) {
  const SetRow rows[] = {
      {"password in the middle", SetConnStrPassword, "Provider=X;Password=old;User ID=sa;", "new",
       "Provider=X;Password=new;User ID=sa;"},
      {"password at the end without ';'", SetConnStrPassword, "Provider=X;Password=old", "new",
       "Provider=X;Password=new;"},
      {"trimmed first", SetConnStrUserID, "  User ID=sa;Password=p  ", "vorten_owner",
       "User ID=vorten_owner;Password=p;"},
      {"data source", SetConnStrDataSource, "Provider=X;Data Source=SRV;Initial Catalog=DB", "BACKUP",
       "Provider=X;Data Source=BACKUP;Initial Catalog=DB;"},
      {"catalog to empty", SetConnStrInitialCatalog, "Initial Catalog=DB;Data Source=S", "",
       "Initial Catalog=;Data Source=S;"},
      {"empty value replaced", SetConnStrPassword, "Password=;User ID=u;", "x", "Password=x;User ID=u;"},
      // An absent key is appended.
      {"absent user", SetConnStrUserID, "Provider=X;Data Source=S", "u",
       "Provider=X;Data Source=S;User ID=u;"},
      {"absent in empty string", SetConnStrPassword, "", "p", "Password=p;"},
      // A quote left open is closed before the key is appended.
      {"after an open quote", SetConnStrPassword, "t=  \"ba\x97", "new", "t=  \"ba\x97\";Password=new;"},
      {"after an open single quote", SetConnStrUserID, "Data Source='a;b", "u", "Data Source='a;b';User ID=u;"},
  };
  for (const SetRow& row : rows) EXPECT_EQ(row.set(row.connStr, row.value), row.expected) << row.what;
}

TEST(ConnectionStringProp, SettersThenGettersAgree) {
  std::string s = SetConnStrUserID(kFull, "vorten_owner");
  s = SetConnStrPassword(s, "trakmu_zebqi");
  EXPECT_EQ(ConnStrUserID(s), "vorten_owner");
  EXPECT_EQ(ConnStrPassword(s), "trakmu_zebqi");
  EXPECT_EQ(ConnStrDataSource(s), "SRV01");
  EXPECT_EQ(ConnStrProvider(s), "SQLOLEDB.1");
  EXPECT_EQ(s.back(), ';');
}

TEST(ConnectionStringProp, AValueSetAfterAnOpenQuoteReadsBackAndIsMasked) {
  const std::string open[] = {"t=  \"ba\x97", "Data Source='a;b", "Provider=X;Data Source=\"a\"\"", "x='"};
  for (const std::string& s : open) {
    const std::string set = SetConnStrPassword(s, "cl4ve secreta");
    EXPECT_EQ(ConnStrPassword(set), "cl4ve secreta") << s;
    EXPECT_EQ(ConnStrMasked(set).find("cl4ve"), std::string::npos) << set;
  }
  // the open value reads as before
  EXPECT_EQ(ConnStrDataSource(SetConnStrPassword("Data Source='a;b", "p")), ConnStrDataSource("Data Source='a;b"));
}

TEST(ConnectionStringProp, MaskedHidesEveryPassword) {
  struct Row {
    std::string connStr, expected;
  } rows[] = {
      {kFull,
       "Provider=SQLOLEDB.1;Password=****;Persist Security Info=True;User ID=sa;Initial Catalog=VORTEN;Data "
       "Source=SRV01"},
      {"password=abc;PWD=def;", "password=****;PWD=****;"},
      {" Password = abc ; User ID=u", " Password =****; User ID=u"},
      {"Password=\"a;b\"\"c\";User ID=u", "Password=****;User ID=u"},
      {"Password='x;y';", "Password=****;"},
      {"Provider=X;;Data Source=Y", "Provider=X;;Data Source=Y"},
      {"no pairs here", "no pairs here"},
      {"", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ConnStrMasked(row.connStr), row.expected) << row.connStr;
  }
}

TEST(ConnectionStringProp, ValuesWithSemicolonsAndQuotesAreQuotedTheOleDbWay) {
  const struct {
    std::string value, written;
  } rows[] = {
      {"plain", "plain"},
      {"a;b", "\"a;b\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a;b}c'd\"e", "\"a;b}c'd\"\"e\""},
      {"", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(OleDbQuoteValue(row.value), row.written) << row.value;
    std::string s = SetConnStrPassword("Provider=SQLOLEDB.1;Password=old;User ID=sa;Data Source=SRV", row.value);
    EXPECT_EQ(s, "Provider=SQLOLEDB.1;Password=" + row.written + ";User ID=sa;Data Source=SRV;") << row.value;
    EXPECT_EQ(ConnStrPassword(s), row.value) << s;
    EXPECT_EQ(ConnStrUserID(s), "sa") << s;
    EXPECT_EQ(ConnStrDataSource(s), "SRV") << s;
    // replacing a quoted value removes all of it
    std::string again = SetConnStrPassword(s, "new");
    EXPECT_EQ(again, "Provider=SQLOLEDB.1;Password=new;User ID=sa;Data Source=SRV;") << s;
  }
}

TEST(ConnectionStringProp, KeysInsideQuotedValuesAreNotKeys) {
  const std::string s = "Password=\"x;User ID=evil\";User ID=sa;";
  EXPECT_EQ(ConnStrUserID(s), "sa");
  EXPECT_EQ(ConnStrPassword(s), "x;User ID=evil");
  EXPECT_EQ(SetConnStrUserID(s, "vorten_owner"), "Password=\"x;User ID=evil\";User ID=vorten_owner;");
}

}  // namespace
}  // namespace common
