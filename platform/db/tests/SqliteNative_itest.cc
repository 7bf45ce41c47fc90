// SQLite through its C interface against the same file read through the
// SQLite ODBC driver: every column type the carried schema declares, values
// of every storage class, compared cell by cell.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

#include "platform/db/Odbc.h"
#include "platform/db/SqliteDecimal.h"
#include "platform/db/tests/TempFile.h"
#include "platform/db/SqliteNative.h"
#include "platform/rtl/DateTime.h"

namespace db {
namespace {

namespace fs = std::filesystem;

using testing::TempFile;

// Runs SQL on the file with the sqlite3 library alone.
void Raw(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
  sqlite3_free(err);
  sqlite3_close(db);
}

std::string OdbcString(const std::string& file) { return "Driver=SQLite3;Database=" + file; }
std::string NativeString(const std::string& file) { return std::string("Driver=") + kNativeSqliteDriver + ";Database=" + file; }

// What the driver makes of a double: its text at 15 significant digits, read back.
double AtFifteenDigits(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return std::strtod(buf, nullptr);
}

// Whether a cell is one that the driver reads wrongly (see WhereTheDriverLosesTheValue).
using Skip = std::function<bool(const TResultSet&, size_t row, size_t field)>;

void ExpectSameResults(const TResultSet& odbc, const TResultSet& native, const std::string& what,
                       const Skip& skip = nullptr) {
  ASSERT_EQ(odbc.Fields.size(), native.Fields.size()) << what;
  for (size_t k = 0; k < odbc.Fields.size(); ++k) {
    const ds::TFieldDef& a = odbc.Fields[k];
    const ds::TFieldDef& b = native.Fields[k];
    EXPECT_EQ(a.Name, b.Name) << what;
    EXPECT_EQ(a.DataType, b.DataType) << what << " " << a.Name;
    EXPECT_EQ(a.Size, b.Size) << what << " " << a.Name;
    EXPECT_EQ(a.Precision, b.Precision) << what << " " << a.Name;
    EXPECT_EQ(a.Required, b.Required) << what << " " << a.Name;
  }
  ASSERT_EQ(odbc.Rows.Count(), native.Rows.Count()) << what;
  for (size_t r = 0; r < odbc.Rows.Count(); ++r) {
    for (size_t k = 0; k < odbc.Fields.size(); ++k) {
      const ds::TFieldType t = odbc.Fields[k].DataType;
      const ds::Cell a = odbc.Rows.Get(r, k);
      const ds::Cell b = native.Rows.Get(r, k);
      const std::string where = what + " row " + std::to_string(r) + " " + odbc.Fields[k].Name;
      if (skip && skip(odbc, r, k)) continue;
      EXPECT_EQ(a.state, b.state) << where;
      if (!a.HasValue() || !b.HasValue()) continue;
      if (t == ds::ftFloat) {
        // the driver passes doubles through 15-digit text; here they arrive whole
        EXPECT_TRUE(a.d == b.d || a.d == AtFifteenDigits(b.d)) << where << ": " << a.d << " / " << b.d;
      } else {
        EXPECT_TRUE(ds::SameCell(t, a, b)) << where << ": " << a.s << " / " << b.s << " / " << a.i << " / " << b.i
                                           << " / " << a.d << " / " << b.d;
      }
    }
  }
}

// The column types the carried schema declares in SQLite, and others a file may hold.
const char* const kTypes[] = {"varchar(15)", "char(3)",       "text",          "int",           "integer",
                              "smallint",    "tinyint",       "bigint",        "bit",           "real",
                              "float",       "datetime",      "date",          "time",          "decimal(18,4)",
                              "decimal(19,4)", "decimal(10,4)", "numeric(12,2)", "decimal(18,0)", "varchar(36)",
                              "blob",        "varchar(9000)", "boolean",       "money",         "",
                              "decimal text(19,4)"};

// One value per storage class and some edge values, each put in every column.
const char* const kValues[] = {"NULL",
                               "0",
                               "-7",
                               "1",
                               "4611686018427387904",
                               "2.5",
                               "-0.1",
                               "3.333333333333333",
                               "1e300",
                               "''",
                               "'abc'",
                               "'  12'",
                               "'12.3400'",
                               "'2024-02-29 13:45:07.123'",
                               "'2024-02-29T13:45:07'",
                               "'1999-12-31'",
                               "'23:59:58.9'",
                               "'2024-13-01'",
                               "'caf\xC3\xA9 \xE9'",
                               "x'00ff10'",
                               "x''"};

TEST(SqliteNative, EveryCellOfEveryColumnTypeAsTheOdbcRoadReadsIt) {
  const std::string file = TempFile("xar-native");
  std::string create = "create table t (id integer primary key";
  for (size_t k = 0; k < std::size(kTypes); ++k) create += ", c" + std::to_string(k) + " " + kTypes[k];
  Raw(file, create + ", req varchar(5) not null default 'x')");
  std::string inserts = "begin;";
  for (const char* v : kValues) {
    inserts += "insert into t values (null";
    for (size_t k = 0; k < std::size(kTypes); ++k) inserts += std::string(", ") + v;
    inserts += ", 'x');";
  }
  Raw(file, inserts + "commit;");

  TConnection odbc, native;
  odbc.Open(OdbcString(file));
  native.Open(NativeString(file));
  // the cells that the driver reads wrongly, by the value put in the row (id - 1)
  const Skip skip = [](const TResultSet& rs, size_t row, size_t field) {
    const std::string v = kValues[rs.Rows.Get(row, 0).i - 1];
    const ds::TFieldType t = rs.Fields[field].DataType;
    const bool intLike = ds::ReprOf(t) == ds::CellRepr::Int;
    // text that is no number, or bytes, in a number column: the driver Null or 0, SQLite 0
    const bool noNumber = v[0] == 'x' || (v[0] == '\'' && !std::isdigit(static_cast<unsigned char>(v[1])) && v[1] != ' ');
    return ((intLike || t == ds::ftFloat) && noNumber) || (intLike && (v == "1e300" || v == "4611686018427387904")) ||
           (t != ds::ftTime && ds::IsDateType(t) && v == "'23:59:58.9'") || (ds::IsTextType(t) && v.rfind("x'", 0) == 0);
  };
  const char* const queries[] = {
      "select * from t order by id",
      "select * from t where 0",
      // undeclared columns typed by the first row's value
      "select id, c3 + 1 as nxt, c9 * 2 as twice, c1 as same from t order by id desc",
  };
  for (const char* sql : queries) ExpectSameResults(odbc.Query(sql), native.Query(sql), sql, skip);
  const char* aggregate = "select count(*) as n, max(c3) as top, sum(c9) as total, max(c20) as bytes from t";
  ExpectSameResults(odbc.Query(aggregate), native.Query(aggregate), aggregate);
  // with parameters
  const std::string sql = "select id, c0, c11 from t where id > ? and c19 <> ? order by id";
  const std::vector<Variant> params = {Variant(3), Variant("abc")};
  ExpectSameResults(odbc.Query(sql, params), native.Query(sql, params), sql, skip);
  fs::remove(file);
}

// Where the driver loses a stored value, this road reads what SQLite holds:
// a double whole, a real in an integer column as SQLite converts it (the
// driver reads the digits before an exponent), a time without a date in a
// timestamp column on day 0 (the driver puts today's date), a blob in a
// text column as its bytes (the driver: a literal, "X'00FF'").
TEST(SqliteNative, WhereTheDriverLosesTheValueTheStoredValueArrives) {
  const std::string file = TempFile("xar-native");
  Raw(file, "create table t (f float, i int, d datetime, s varchar(5));"
            "insert into t values (0.1 + 0.2, 1e300, '23:59:58.9', x'');"
            "insert into t values (1.0 / 3, -2.5e20, '01:02', x'00ff')");
  TConnection c;
  c.Open(NativeString(file));
  TResultSet rs = c.Query("select * from t order by rowid");
  ASSERT_EQ(rs.Rows.Count(), 2u);
  EXPECT_EQ(rs.Rows.Get(0, 0).d, 0.1 + 0.2);
  EXPECT_EQ(rs.Rows.Get(1, 0).d, 1.0 / 3);
  EXPECT_EQ(rs.Rows.Get(0, 1).i, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rs.Rows.Get(1, 1).i, std::numeric_limits<std::int64_t>::min());
  EXPECT_DOUBLE_EQ(rs.Rows.Get(0, 2).d, rtl::EncodeTime(23, 59, 58, 900).Value);
  EXPECT_DOUBLE_EQ(rs.Rows.Get(1, 2).d, rtl::EncodeTime(1, 2, 0, 0).Value);
  EXPECT_EQ(rs.Rows.Get(0, 3).state, ds::Cell::kValue);
  EXPECT_EQ(rs.Rows.Get(0, 3).s, "");
  EXPECT_EQ(rs.Rows.Get(1, 3).s, std::string("\0\xFF", 2));
  fs::remove(file);
}

// The text SQLite itself makes of a stored value (its own conversion).
std::string RawText(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A DECIMAL column of the exact form keeps every digit of what is written to
// it, rounded to its scale halves away from zero when it has more decimals,
// whatever the value's type;
// the connection's statements compare, sort, sum and take the largest by
// value. A column declared the old way (NUMERIC affinity) stores and reads
// what it did.
TEST(SqliteNative, ExactDecimalColumnsKeepEveryDigitAndTheirScale) {
  const std::string file = TempFile("xar-native");
  TConnection c;
  c.Open(NativeString(file));
  // a collation SQLite does not know cannot be declared: made through the connection
  c.Execute("create table m (id int primary key, amount " + ExactDecimalType(19, 4) + " collate " +
            kDecimalCollation + ", old decimal(19,4))");
  const struct {
    int id;
    Variant value;
    const char* stored;  // typeof || ':' || value, as the file holds it
  } cases[] = {
      {1, Variant("123456789012345.6789"), "text:123456789012345.6789"},
      {2, Variant("-123456789012345.6789"), "text:-123456789012345.6789"},
      {3, Variant("1.23456"), "text:1.2346"},
      {4, Variant(1.5), "text:1.5"},
      {5, Variant(0.1 + 0.2), "text:0.3000"},
      {6, Variant(rtl::Currency::FromScaled(-123456)), "text:-12.3456"},
      {7, Variant(7), "text:7"},
      {8, Variant("abc"), "text:abc"},
      {9, Variant::Null(), "null:"},
      {10, Variant("9.99995"), "text:10.0000"},
      {11, Variant(2.00005), "text:2.0001"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(c.Execute("insert into m (id, amount, old) values (?, ?, ?)", {Variant(k.id), k.value, k.value}), 1);
  EXPECT_EQ(c.Execute("update m set amount = ? where id = ?", {Variant("-0.00004"), Variant(11)}), 1);
  EXPECT_EQ(c.Execute("update m set amount = ? where id = ?", {Variant("2.00005"), Variant(11)}), 1);
  c.Close();
  for (const auto& k : cases)
    EXPECT_EQ(RawText(file, "select typeof(amount) || ':' || ifnull(amount, '') from m where id = " +
                                std::to_string(k.id)),
              k.stored)
        << k.id;

  // a new reader
  TConnection r;
  r.Open(NativeString(file));
  TResultSet all = r.Query("select id, amount from m order by amount, id");
  std::string order;
  for (size_t i = 0; i < all.Rows.Count(); ++i) order += std::to_string(all.Rows.Get(i, 0).i) + " ";
  EXPECT_EQ(order, "9 2 6 5 3 4 11 7 10 1 8 ");
  EXPECT_EQ(all.Rows.Get(9, 1).s, "123456789012345.6789");
  const struct {
    std::string sql;
    std::vector<Variant> params;
    std::string ids;
  } where[] = {
      {"amount > ? and id <> 8", {Variant(1.5)}, "1 7 10 11 "},
      {"amount = ?", {Variant("1.5")}, "4 "},
      {"amount = ?", {Variant(1.2346)}, "3 "},
      {"amount between ? and ?", {Variant(-13), Variant("0.3")}, "5 6 "},
      {"amount in (?, ?)", {Variant(7), Variant("1e1")}, "7 10 "},
      {"amount < ?", {Variant("-123456789012345.6788")}, "2 "},
  };
  for (const auto& w : where) {
    TResultSet rs = r.Query("select id from m where " + w.sql + " order by id", w.params);
    std::string ids;
    for (size_t i = 0; i < rs.Rows.Count(); ++i) ids += std::to_string(rs.Rows.Get(i, 0).i) + " ";
    EXPECT_EQ(ids, w.ids) << w.sql;
  }
  TResultSet sum = r.Query("select sum(amount) as s, max(amount) as top from m where id in (3, 4, 5, 7, 11)");
  EXPECT_DOUBLE_EQ(sum.Rows.Get(0, 0).d, 1.2346 + 1.5 + 0.3 + 7 + 2.0001);
  EXPECT_EQ(sum.Rows.Get(0, 1).s, "7");

  // the old form: SQLite's own number, read as before
  for (const auto& k : cases) {
    const std::string id = std::to_string(k.id);
    TResultSet rs = r.Query("select old from m where id = " + id);
    ASSERT_EQ(rs.Rows.Count(), 1u);
    const std::string raw = RawText(file, "select old from m where id = " + id);
    EXPECT_EQ(rs.Rows.Get(0, 0).s, raw) << id;
  }
  EXPECT_EQ(RawText(file, "select typeof(old) from m where id = 1"), "real");
  EXPECT_EQ(RawText(file, "select old from m where id = 3"), "1.23456");
  fs::remove(file);
}

// A value bound as a parameter is stored the same by both roads.
TEST(SqliteNative, ParametersAreStoredAsTheOdbcRoadStoresThem) {
  const std::string file = TempFile("xar-native");
  Raw(file, "create table p (road text, a int, b varchar(20), c float, d datetime, e decimal(19,4), f bit, g blob, "
            "h text, i bigint, j date, k time)");
  rtl::TDateTime at = rtl::EncodeDateTime(2024, 2, 29, 13, 45, 7, 123);
  rtl::TDateTime midnight = rtl::EncodeDate(1999, 12, 31);
  const std::vector<std::vector<Variant>> rows = {
      {Variant(42), Variant("caf\xE9"), Variant(1.0 / 3), Variant::FromDateTime(at),
       Variant(rtl::Currency{-123456}), Variant(true), Variant::FromBytes(std::string_view("\0\1\2", 3)),
       Variant(rtl::Currency{5}), Variant(9000000000LL), Variant::FromDateTime(midnight), Variant::FromDateTime(at)},
      {Variant::Null(), Variant(""), Variant(-1.5e10), Variant::FromDateTime(midnight), Variant(rtl::Currency{0}),
       Variant(false), Variant::FromBytes(std::string_view()), Variant(2.5), Variant(-1LL), Variant(), Variant(7)},
  };
  for (const auto& [road, connStr] : {std::pair{"odbc", OdbcString(file)}, std::pair{"native", NativeString(file)}}) {
    TConnection c;
    c.Open(connStr);
    for (const auto& row : rows) {
      std::vector<Variant> params = {Variant(road)};
      params.insert(params.end(), row.begin(), row.end());
      EXPECT_EQ(c.Execute("insert into p values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", params), 1) << road;
    }
  }
  TConnection c;
  c.Open(NativeString(file));
  std::string cols;
  for (char k = 'a'; k <= 'k'; ++k) cols += std::string(cols.empty() ? "" : " || '|' || ") + "typeof(" + k + ") || quote(" + k + ")";
  TResultSet odbc = c.Query("select " + cols + " from p where road = 'odbc' order by rowid");
  TResultSet native = c.Query("select " + cols + " from p where road = 'native' order by rowid");
  ASSERT_EQ(odbc.Rows.Count(), rows.size());
  ASSERT_EQ(native.Rows.Count(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(odbc.Rows.Get(r, 0).s, native.Rows.Get(r, 0).s) << r;
  // and read back the same by both roads
  TConnection o;
  o.Open(OdbcString(file));
  ExpectSameResults(o.Query("select * from p order by rowid"), c.Query("select * from p order by rowid"), "p");
  fs::remove(file);
}

TEST(SqliteNative, BatchesCountChangesAndStopAtTheFirstError) {
  const std::string file = TempFile("xar-native");
  TConnection c;
  c.Open(NativeString(file));
  struct Case {
    std::string sql;
    std::vector<Variant> params;
    long long changed;
  };
  const std::vector<Case> cases = {
      {"create table t (id int primary key, name text)", {}, 0},
      {"insert into t values (?, ?); insert into t values (?, ?)", {Variant(1), Variant("a"), Variant(2), Variant("b")}, 2},
      {"update t set name = ? where id > ?", {Variant("z"), Variant(0)}, 2},
      {"-- nothing but a comment\n", {}, -1},
      {"select * from t", {}, 0},
      {"delete from t where id = ?; update t set name = 'q'", {Variant(1)}, 2},
  };
  for (const auto& k : cases) EXPECT_EQ(c.Execute(k.sql, k.params), k.changed) << k.sql;
  EXPECT_THROW(c.Execute("insert into t values (?, 'x')", {}), EOdbcError);
  try {
    c.Execute("insert into t values (5, 'x'); insert into t values (2, 'dup'); insert into t values (6, 'y')");
    FAIL() << "no error";
  } catch (const EOdbcError& e) {
    EXPECT_NE(std::string(e.what()).find("UNIQUE"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("[HY000]"), std::string::npos) << e.what();
  }
  TResultSet rs = c.Query("select id from t order by id");
  ASSERT_EQ(rs.Rows.Count(), 2u);  // 2 and 5: the statement after the error never ran
  EXPECT_EQ(rs.Rows.Get(1, 0).i, 5);
  EXPECT_EQ(c.DbmsName(), "SQLite");
  EXPECT_EQ(c.IdentifierQuoteChar(), "\"");
  fs::remove(file);
}

// A statement that writes rows is prepared once for its text, however many
// rows it writes; a statement that may change a table drops what was kept,
// so a table made anew is written with its own columns' scales.
TEST(SqliteNative, AStatementWritingRowsIsPreparedOncePerText) {
  const std::string file = TempFile("xar-native");
  TSqliteDatabase d;
  d.Open(file, 1000);
  d.Execute("create table m (id int primary key, amount " + ExactDecimalType(19, 4) + ")", {}, 0);
  EXPECT_EQ(d.PrepareCount(), 1u);
  d.Execute("begin", {}, 0);
  for (int id = 1; id <= 200; ++id)
    EXPECT_EQ(d.Execute("insert into m (id, amount) values (?, ?)", {Variant(id), Variant("1.23456")}, 0), 1);
  for (int id = 1; id <= 200; id += 2)
    EXPECT_EQ(d.Execute("update m set amount = ? where id = ?", {Variant("2.5"), Variant(id)}, 0), 1);
  d.Execute("commit", {}, 0);
  // create, begin, the insert, the update, commit
  EXPECT_EQ(d.PrepareCount(), 5u);
  // an error leaves the kept statement ready for the next row
  EXPECT_THROW(d.Execute("insert into m (id, amount) values (?, ?)", {Variant(1), Variant("9")}, 0), EOdbcError);
  EXPECT_EQ(d.Execute("insert into m (id, amount) values (?, ?)", {Variant(201), Variant("9.00001")}, 0), 1);
  EXPECT_EQ(d.PrepareCount(), 5u);
  EXPECT_EQ(RawText(file, "select count(*) || ':' || sum(amount = '1.2346') || ':' || sum(amount = '2.5') || ':' || "
                          "sum(amount = '9.0000') from m"),
            "201:100:100:1");
  // a table made anew with another scale: its inserts round to it
  d.Execute("drop table m", {}, 0);
  d.Execute("create table m (id int primary key, amount " + ExactDecimalType(19, 2) + ")", {}, 0);
  EXPECT_EQ(d.Execute("insert into m (id, amount) values (?, ?)", {Variant(1), Variant("1.23456")}, 0), 1);
  EXPECT_EQ(d.PrepareCount(), 8u);
  EXPECT_EQ(RawText(file, "select amount from m where id = 1"), "1.23");
  d.Close();
  fs::remove(file);
}

// A failed commit (another connection reading) leaves the transaction open
// for the caller to roll back, as over ODBC.
TEST(SqliteNative, ALockedCommitLeavesTheTransactionToRollBack) {
  const std::string file = TempFile("xar-native");
  TConnection w, r;
  w.Open(NativeString(file) + ";Timeout=0");
  w.Execute("create table t (a int)");
  w.Execute("insert into t values (1)");
  r.Open(NativeString(file) + ";Timeout=0");
  r.BeginTrans();
  EXPECT_EQ(r.Query("select count(*) from t").Rows.Get(0, 0).i, 1);  // holds a shared lock
  w.BeginTrans();
  w.Execute("insert into t values (2)");
  try {
    w.CommitTrans();
    FAIL() << "commit under a reader's lock";
  } catch (const EOdbcError& e) {
    EXPECT_EQ(e.SqlState, "HYT00") << e.what();
  }
  EXPECT_TRUE(w.InTransaction());
  w.RollbackTrans();
  r.CommitTrans();
  EXPECT_EQ(r.Query("select count(*) from t").Rows.Get(0, 0).i, 1);
  fs::remove(file);
}

}  // namespace
}  // namespace db
