// A table of a SQLite file fetched through the ODBC layer into a dataset,
// against stepping the same SELECT with SQLite's C interface and reading
// every column; the layer also with the driver's StepAPI option (stepping
// through the result as it is fetched). Two more lines isolate the SQLite ODBC driver: the same
// SELECT through plain ODBC calls (no layer, no dataset), every column bound
// to its native C type and fetched in blocks of rows, once with the driver's
// default (the whole result read as text when the statement runs) and once
// with its StepAPI option (stepped row by row). Rows of 10 mixed fields:
// integers, floats, dates, texts of 1 to 60 characters, a null in ten in
// three fields. Each side is timed after one untimed run of its own. The
// embedded default no longer goes this way: its connection strings reach
// SQLite through its C interface (db::kNativeSqliteDriver); these lines
// measure the ODBC road that SQL Server and PostgreSQL keep, and a string
// naming the SQLite ODBC driver.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SqliteStep.h"
#include "platform/dataset/DataSet.h"
#include "platform/db/Odbc.h"

namespace {

constexpr char kSelect[] = "select * from T";

// A SQLite file holding n rows, made once per run and removed at exit.
std::string TableFile(int n) {
  static std::map<int, std::string> made;
  auto& f = made[n];
  if (!f.empty()) return f;
  f = (std::filesystem::temp_directory_path() /
       ("bench_odbc_fetch_" + std::to_string(::getpid()) + "_" + std::to_string(n) + ".db"))
          .string();
  sqlite3* db = bench::NewFile(f, "create table T (ID integer primary key, NOMBRE text, CIUDAD text, PRECIO real, "
                                  "IMPORTE integer, FECHA real, HORA real, ACTIVO integer, TIPO integer, VOLUMEN integer)");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "insert into T values (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
  std::mt19937 rng(42);
  auto text = [&](const char* stem) {
    std::string t = stem + std::to_string(rng());
    t.resize(1 + rng() % 60, 'x');
    return t;
  };
  for (int k = 1; k <= n; ++k) {
    const std::string nombre = text("Cliente "), ciudad = text("Ciudad ");
    sqlite3_bind_int(st, 1, k);
    if (rng() % 10 == 0) sqlite3_bind_null(st, 2);
    else sqlite3_bind_text(st, 2, nombre.data(), static_cast<int>(nombre.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, ciudad.data(), static_cast<int>(ciudad.size()), SQLITE_TRANSIENT);
    if (rng() % 10 == 0) sqlite3_bind_null(st, 4);
    else sqlite3_bind_double(st, 4, (rng() % 1000000) / 100.0);
    sqlite3_bind_int64(st, 5, rng() % 100000000);
    if (rng() % 10 == 0) sqlite3_bind_null(st, 6);
    else sqlite3_bind_double(st, 6, 46000.0 + rng() % 365);
    sqlite3_bind_double(st, 7, 46000.0 + (rng() % 86400000) / 86400000.0);
    sqlite3_bind_int(st, 8, static_cast<int>(rng() & 1));
    sqlite3_bind_int(st, 9, static_cast<int>(rng() % 100));
    sqlite3_bind_int64(st, 10, rng());
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::atexit([] {
    for (const auto& [rows, name] : made) std::filesystem::remove(name);
  });
  return f;
}

int RowsArg(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Runs one side untimed, then timed; n rows each run.
template <class F>
void Timed(benchmark::State& state, F&& run) {
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(state.iterations() * RowsArg(state));
}

// --- the ODBC layer into a dataset

void LayerIntoDataSet(benchmark::State& state, const std::string& options) {
  const int n = RowsArg(state);
  db::TConnection c;
  c.Open("Driver=SQLite3;Database=" + TableFile(n) + options);
  Timed(state, [&] {
    ds::TDataSet d;
    c.Query(kSelect).LoadInto(d);
    if (d.RecordCount() != n) state.SkipWithError("rows missing");
  });
}

// as the layer connects by default: the driver reads the whole result as text when the statement runs
void BM_Fetch_OdbcIntoDataSet(benchmark::State& state) { LayerIntoDataSet(state, ""); }
// the driver told to step through the result as it is fetched
void BM_Fetch_OdbcIntoDataSetStepApi(benchmark::State& state) { LayerIntoDataSet(state, ";StepAPI=1"); }

// --- SQLite's C interface: every column of every row read

void BM_Fetch_SqliteStep(benchmark::State& state) {
  const int n = RowsArg(state);
  sqlite3* db = nullptr;
  sqlite3_open(TableFile(n).c_str(), &db);
  Timed(state, [&] {
    int rows = 0;
    benchmark::DoNotOptimize(bench::StepEveryColumn(db, kSelect, &rows));
    if (rows != n) state.SkipWithError("rows missing");
  });
  sqlite3_close(db);
}

// --- the driver alone: plain ODBC calls, columns bound to native C types, blocks of rows

void Check(SQLRETURN rc, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(what);
}

class TPlainFetch {
 public:
  explicit TPlainFetch(const std::string& connStr) {
    Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), "env");
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    Check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), "dbc");
    std::string cs = db::ResolveDriver(connStr);
    Check(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT),
          "connect");
  }
  ~TPlainFetch() {
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  TPlainFetch(const TPlainFetch&) = delete;
  TPlainFetch& operator=(const TPlainFetch&) = delete;

  // Every row of the SELECT, every column read; the rows counted.
  int ReadAll(std::int64_t& sum) {
    constexpr SQLULEN kBlock = 512;
    constexpr SQLLEN kText = 61 * 4 + 3;
    // columns: ID NOMBRE CIUDAD PRECIO IMPORTE FECHA HORA ACTIVO TIPO VOLUMEN
    static constexpr SQLSMALLINT kTypes[10] = {SQL_C_SBIGINT, SQL_C_CHAR,   SQL_C_CHAR,   SQL_C_DOUBLE,
                                               SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_DOUBLE, SQL_C_SBIGINT,
                                               SQL_C_SBIGINT, SQL_C_SBIGINT};
    std::vector<std::int64_t> ints[10];
    std::vector<double> reals[10];
    std::vector<char> texts[10];
    std::vector<SQLLEN> ind[10];
    SQLHSTMT st = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), "stmt");
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0);
    SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (int c = 0; c < 10; ++c) {
      ind[c].resize(kBlock);
      SQLPOINTER p = nullptr;
      SQLLEN width = 0;
      switch (kTypes[c]) {
        case SQL_C_SBIGINT: ints[c].resize(kBlock), p = ints[c].data(), width = 8; break;
        case SQL_C_DOUBLE: reals[c].resize(kBlock), p = reals[c].data(), width = 8; break;
        default: texts[c].resize(kBlock * kText), p = texts[c].data(), width = kText; break;
      }
      Check(SQLBindCol(st, static_cast<SQLUSMALLINT>(c + 1), kTypes[c], p, width, ind[c].data()), "bind");
    }
    Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelect)), SQL_NTS), "select");
    int rows = 0;
    for (SQLRETURN rc; (rc = SQLFetch(st)) != SQL_NO_DATA;) {
      Check(rc, "fetch");
      rows += static_cast<int>(fetched);
      for (SQLULEN r = 0; r < fetched; ++r) {
        for (int c = 0; c < 10; ++c) {
          const SQLLEN i = ind[c][r];
          if (i == SQL_NULL_DATA) continue;
          switch (kTypes[c]) {
            case SQL_C_SBIGINT: sum += ints[c][r]; break;
            case SQL_C_DOUBLE: sum += static_cast<std::int64_t>(reals[c][r]); break;
            default: sum += i + texts[c][r * kText]; break;
          }
        }
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return rows;
  }

 private:
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

void PlainOdbc(benchmark::State& state, const std::string& options) {
  const int n = RowsArg(state);
  TPlainFetch f("Driver=SQLite3;Database=" + TableFile(n) + options);
  Timed(state, [&] {
    std::int64_t sum = 0;
    if (f.ReadAll(sum) != n) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(sum);
  });
}

void BM_Fetch_PlainOdbcDriverOnly(benchmark::State& state) { PlainOdbc(state, ""); }
void BM_Fetch_PlainOdbcDriverOnlyStepApi(benchmark::State& state) { PlainOdbc(state, ";StepAPI=1"); }

BENCHMARK(BM_Fetch_OdbcIntoDataSet)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_OdbcIntoDataSetStepApi)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_PlainOdbcDriverOnly)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_PlainOdbcDriverOnlyStepApi)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_SqliteStep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
