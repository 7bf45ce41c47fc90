// Migrating a Paradox table of 100,000 rows (6 mixed fields) into its twin
// in a throw-away PostgreSQL cluster on loopback (MigrateData: truncate,
// read the table, copy the rows), against inserting the same rows, already
// in memory, through plain ODBC calls: one INSERT prepared once with its
// parameters bound, executed per row in one transaction.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/tests/MigrationFixture.h"

namespace {

using bench::Check;
using corvane::testing::D;
using corvane::testing::I;
using corvane::testing::S;

constexpr int kRows = 100000;

struct TSetup {
  corvane::testing::TMigrationFixture f;
  std::vector<db::TLocalRow> rows;
  TSetup() {
    // For example, i = 1234 gives Especie "ESP257", Precio 334.25, Cantidad 1234 and Fecha
    // 2024-11-03. The day stays between 1 and 28, so every month gives a valid date.
    for (int i = 0; i < kRows; ++i)
      rows.push_back({I(i), S("ESP" + std::to_string(i % 977)), D(100.25 + i % 1000), I(i % 5000),
                      I(db::LocalDayNumber(2024, 1 + i % 12, 1 + i % 28)),
                      S(i % 10 == 0 ? "" : "nota de la fila")});
    // These are the rows where i is a multiple of ten. The ODBC loop below tests r[5].Null and
    // sends SQL_NULL_DATA for them.
    for (auto& r : rows)
      if (r[5].S.empty()) r[5] = db::TLocalValue();  // a null in ten
    // Alpha widths 10 and 20 match the varchar(10) and varchar(20) columns of the twin. The other
    // fields take a size of 0.
    f.AddTable(f.vorten, "MOVIM.DB", db::lttParadox,
               {{"Id", db::fldPdxLong, 0, 0},
                {"Especie", db::fldPdxAlpha, 10, 0},
                {"Precio", db::fldPdxNumber, 0, 0},
                {"Cantidad", db::fldPdxLong, 0, 0},
                {"Fecha", db::fldPdxDate, 0, 0},
                {"Nota", db::fldPdxAlpha, 20, 0}},
               rows);
    f.sql.Execute(
        "create table vorten_owner.movim (id integer not null, especie varchar(10) not null, precio float, "
        "cantidad integer, fecha date, nota varchar(20))");
  }
};

// The static is built by whichever benchmark runs first, before its timed loop, and the other
// benchmark reuses it.
TSetup& Setup() {
  static TSetup s;
  return s;
}

void BM_MigrateData(benchmark::State& state) {
  TSetup& s = Setup();
  bench::TQuietHost host;
  const std::string to = corvane::testing::MigrateToOf(s.f.pg);
  // Each iteration runs the whole MigrateData: truncate, read the Paradox table, copy the rows. A
  // false result skips with an error.
  for (auto _ : state)
    if (!corvane::MigrateData(to, s.f.Tables, "PUBLICA", host)) state.SkipWithError("migration failed");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same rows through plain ODBC calls.
void BM_PlainOdbcPreparedInserts(benchmark::State& state) {
  TSetup& s = Setup();
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env");
  // ODBC 3 behaviour has to be declared on the environment before a connection handle is allocated
  // from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc");
  std::string cs = db::ResolveDriver(s.f.pg.ConnectionString());
  Check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()), SQL_NTS, nullptr, 0, nullptr,
                         SQL_DRIVER_NOPROMPT),
        "connect");
  for (auto _ : state) {
    SQLHSTMT st = nullptr;
    Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), "stmt");
    // Truncating on each pass makes every one of the three iterations start from an empty table,
    // as MigrateData does. It runs before autocommit is turned off, so it commits on its own.
    Check(
        SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>("truncate table vorten_owner.movim")),
                      SQL_NTS),
        "truncate");
    SQLFreeStmt(st, SQL_CLOSE);
    // With autocommit off, the 100,000 executes form one transaction that SQLEndTran commits.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Check(SQLPrepare(st,
                     reinterpret_cast<SQLCHAR*>(
                         const_cast<char*>("insert into vorten_owner.movim "
                                           "(id,especie,precio,cantidad,fecha,nota) values (?,?,?,?,?,?)")),
                     SQL_NTS),
          "prepare");
    SQLINTEGER id = 0, cantidad = 0;
    double precio = 0;
    // Each buffer is one byte longer than its varchar width. The length indicators carry the
    // sizes, so no terminator is copied.
    char especie[11], nota[21];
    SQL_DATE_STRUCT fecha{};
    // zero serves as the indicator of the fixed-size parameters; it is never SQL_NULL_DATA, so
    // those parameters are never null.
    SQLLEN especieLen = 0, notaLen = 0, zero = 0;
    // Parameters are bound once to these locals. Each SQLExecute reads their current values, so
    // the loop only rewrites the variables.
    Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &zero), "p1");
    Check(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, especie, sizeof especie,
                           &especieLen),
          "p2");
    Check(SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &precio, 0, &zero), "p3");
    Check(SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &cantidad, 0, &zero),
          "p4");
    Check(SQLBindParameter(st, 5, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &fecha, 0, &zero),
          "p5");
    Check(
        SQLBindParameter(st, 6, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, nota, sizeof nota, &notaLen),
        "p6");
    for (const db::TLocalRow& r : s.rows) {
      id = static_cast<SQLINTEGER>(r[0].I);
      especieLen = static_cast<SQLLEN>(r[1].S.size());
      std::memcpy(especie, r[1].S.data(), r[1].S.size());
      precio = r[2].D;
      cantidad = static_cast<SQLINTEGER>(r[3].I);
      int y, m, d;
      // The stored day number is turned back into year, month and day for SQL_DATE_STRUCT.
      db::LocalDecodeDay(r[4].I, y, m, d);
      fecha = SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                              static_cast<SQLUSMALLINT>(d)};
      if (r[5].Null) {
        // The nota buffer still holds the previous row's bytes, but a null indicator means none of
        // them are sent.
        notaLen = SQL_NULL_DATA;
      } else {
        notaLen = static_cast<SQLLEN>(r[5].S.size());
        std::memcpy(nota, r[5].S.data(), r[5].S.size());
      }
      Check(SQLExecute(st), "insert");
    }
    Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), "commit");
    // Autocommit goes back on so the next iteration's truncate commits alone.
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Three iterations each, measured in wall-clock time so that the work done by the server process
// is included.
BENCHMARK(BM_PlainOdbcPreparedInserts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MigrateData)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
