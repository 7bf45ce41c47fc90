// A module table query read into its dataset on the embedded default (the
// SQLite file attached as vorten_owner through the SQLite ODBC driver),
// against the same SELECT fetched through plain ODBC calls in the same run:
// 100,000 rows of 10 mixed columns, every column read on both sides. Each
// side is timed after one untimed run of its own, so that none pays alone
// for growing the process's heap (page faults cost much on a virtual machine).
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunADO.h"
#include "bench/BenchSupport.h"
#include "platform/db/Odbc.h"

namespace {

using bench::Check;

constexpr int kRows = 100000;
const char kSelect[] = "select * from vorten_owner.BenchRows order by id";

using bench::TQuietHost;

// The table's file, made once and removed at exit.
struct TBenchFile {
  std::string Name;
  ~TBenchFile() { std::filesystem::remove(Name); }
};

const std::string& File() {
  static const TBenchFile file{[] {
    std::string f = (std::filesystem::temp_directory_path() / ("bench_datamodules_" + std::to_string(::getpid()) + ".db")).string();
    std::filesystem::remove(f);
    db::TConnection c;
    c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + f));
    c.Execute("create table vorten_owner.BenchRows (id int primary key, nombre varchar(30), ciudad varchar(20), "
              "precio float, importe decimal(18,4), fecha datetime, cantidad int, activo bit, tipo smallint, "
              "nota varchar(60))");
    c.BeginTrans();
    for (int i = 0; i < kRows; ++i)
      c.Execute("insert into vorten_owner.BenchRows values (?,?,?,?,?,?,?,?,?,?)",
                {rtl::Variant(i), rtl::Variant("Nombre " + std::to_string(i)), rtl::Variant("Ciudad " + std::to_string(i % 97)),
                 rtl::Variant(i * 0.25), rtl::Variant(i * 1.5), rtl::Variant(rtl::TDateTime(45000 + i % 900 + 0.5)),
                 rtl::Variant(i % 1000), rtl::Variant(i % 2 == 0), rtl::Variant(static_cast<short>(i % 7)),
                 i % 10 == 0 ? rtl::Variant::Null() : rtl::Variant(std::string(1 + i % 60, 'x'))});
    c.CommitTrans();
    return f;
  }()};
  return file.Name;
}

// The module query over the table, as the module builds its table queries.
void BM_ModuleQuery(benchmark::State& state) {
  TQuietHost host;
  corvane::TdmComunADO module(nullptr, host);
  module.dbVORTEN.ConnectionString = "Provider=SQLite;Data Source=" + File();
  corvane::TModuleQuery* q = corvane::NewModuleQuery(&module, "quBenchRows", &module.dbVORTEN);
  for (const char* line : {"select * ", "from vorten_owner.BenchRows ", "order by id "}) q->SQL.Add(line);
  q->KeyFields = "id";
  long long cells = 0;
  auto run = [&] {
    q->Close();
    q->Open();
    for (q->First(); !q->Eof(); q->Next())
      for (int f = 0; f < q->FieldCount(); ++f) cells += q->Fields(f)->IsNull() ? 0 : 1;
  };
  run();
  for (auto _ : state) run();
  if (q->RecordCount() != kRows) state.SkipWithError("wrong row count");
  benchmark::DoNotOptimize(cells);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The ODBC layer's query alone, for the share of the time the dataset takes.
void BM_LayerQuery(benchmark::State& state) {
  db::TConnection c;
  c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + File()));
  size_t rows = c.Query(kSelect, {}, db::TFetchOptions{false}).Rows.Count();
  for (auto _ : state) rows = c.Query(kSelect, {}, db::TFetchOptions{false}).Rows.Count();
  if (rows != kRows) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same SELECT through plain ODBC calls: typed SQLGetData of every column
// into rows kept in memory.
void BM_PlainOdbc(benchmark::State& state) {
  bench::TPlainOdbc odbc(File());
  SQLHSTMT st = odbc.Statement();
  struct Row {
    long long id, cantidad, tipo, activo;
    double precio, importe;
    SQL_TIMESTAMP_STRUCT fecha;
    std::string nombre, ciudad, nota;
  };
  std::vector<Row> rows;
  char buf[256];
  auto run = [&] {
    rows.clear();
    Check(SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kSelect)), SQL_NTS), "select");
    while (SQLFetch(st) == SQL_SUCCESS) {
      Row r{};
      SQLLEN ind = 0;
      auto text = [&](SQLUSMALLINT col, std::string& out) {
        SQLGetData(st, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (ind != SQL_NULL_DATA) out.assign(buf, static_cast<size_t>(ind));
      };
      SQLGetData(st, 1, SQL_C_SBIGINT, &r.id, 0, &ind);
      text(2, r.nombre);
      text(3, r.ciudad);
      SQLGetData(st, 4, SQL_C_DOUBLE, &r.precio, 0, &ind);
      SQLGetData(st, 5, SQL_C_DOUBLE, &r.importe, 0, &ind);
      SQLGetData(st, 6, SQL_C_TYPE_TIMESTAMP, &r.fecha, 0, &ind);
      SQLGetData(st, 7, SQL_C_SBIGINT, &r.cantidad, 0, &ind);
      SQLGetData(st, 8, SQL_C_SBIGINT, &r.activo, 0, &ind);
      SQLGetData(st, 9, SQL_C_SBIGINT, &r.tipo, 0, &ind);
      text(10, r.nota);
      rows.push_back(std::move(r));
    }
    SQLFreeStmt(st, SQL_CLOSE);
  };
  run();
  for (auto _ : state) run();
  if (rows.size() != kRows) state.SkipWithError("wrong row count");
  state.SetItemsProcessed(state.iterations() * kRows);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

BENCHMARK(BM_ModuleQuery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LayerQuery)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainOdbc)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
