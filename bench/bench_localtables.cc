// Local tables against SQLite: 100,000 rows of 10 mixed fields, one run each.
// Reading a Paradox table against reading the same rows from a SQLite file in
// the same folder; rewriting the table in key order against inserting the rows
// into that file in one transaction. Each read is timed after one untimed
// read of its own, so both find the file in the page cache and the memory
// for the rows already mapped (the first side to fault that memory in would
// otherwise pay for both; glibc's trimming is switched off for the same reason,
// as the heap of a long-running service keeps its pages).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/ParadoxTable.h"

namespace {

constexpr int kRows = 100000;

const bool kHeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

db::TLocalTable Sample() {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Numero", db::fldPdxLong, 1, 0},  {"Nombre", db::fldPdxAlpha, 20, 0},
                     {"Cantidad", db::fldPdxNumber, 1, 0}, {"Monto", db::fldPdxMoney, 1, 0},
                     {"Fecha", db::fldPdxDate, 1, 0},   {"Plazo", db::fldPdxShort, 1, 0},
                     {"Ok", db::fldPdxLogical, 1, 0},   {"Hora", db::fldPdxTime, 1, 0},
                     {"Alta", db::fldPdxTimestamp, 1, 0}, {"Codigo", db::fldPdxAlpha, 8, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  for (int i = 0; i < kRows; ++i) {
    int k = static_cast<int>((static_cast<long long>(i) * 7919) % kRows);
    t.Rows.push_back({db::TLocalValue::Int(k), db::TLocalValue::Str("Nombre " + std::to_string(k)),
                      db::TLocalValue::Dbl(k * 0.5), db::TLocalValue::Dbl(k * 1.25), db::TLocalValue::Int(738000 + k % 900),
                      db::TLocalValue::Int(k % 300), db::TLocalValue::Int(k % 2), db::TLocalValue::Int(k * 1000 % 86400000),
                      db::TLocalValue::Dbl(6.3e13 + k), db::TLocalValue::Str("C" + std::to_string(k % 9999))});
  }
  return t;
}

std::filesystem::path Folder() {
  static std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / "bench_localtables";
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void SqliteInsert(const db::TLocalTable& t, const std::string& file) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  Check(sqlite3_exec(db,
                     "create table t(Numero integer primary key, Nombre text, Cantidad real, Monto real, Fecha integer, "
                     "Plazo integer, Ok integer, Hora integer, Alta real, Codigo text)",
                     nullptr, nullptr, nullptr),
        db);
  Check(sqlite3_exec(db, "begin", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "insert into t values(?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr), db);
  for (const db::TLocalRow& r : t.Rows) {
    for (int c = 0; c < 10; ++c) {
      const db::TLocalValue& v = r[static_cast<size_t>(c)];
      switch (db::ReprOfLocalType(t.Layout.Fields[static_cast<size_t>(c)].Type)) {
        case db::TValueRepr::Int: sqlite3_bind_int64(st, c + 1, v.I); break;
        case db::TValueRepr::Dbl: sqlite3_bind_double(st, c + 1, v.D); break;
        default: sqlite3_bind_text(st, c + 1, v.S.data(), static_cast<int>(v.S.size()), SQLITE_STATIC);
      }
    }
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}

size_t SqliteRead(const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "select * from t order by Numero", -1, &st, nullptr), db);
  std::vector<db::TLocalRow> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    db::TLocalRow r(10);
    for (int c = 0; c < 10; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER: r[static_cast<size_t>(c)] = db::TLocalValue::Int(sqlite3_column_int64(st, c)); break;
        case SQLITE_FLOAT: r[static_cast<size_t>(c)] = db::TLocalValue::Dbl(sqlite3_column_double(st, c)); break;
        case SQLITE_TEXT:
          r[static_cast<size_t>(c)] = db::TLocalValue::Str(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
          break;
        default: break;
      }
    }
    rows.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows.size();
}

const db::TLocalTable& Table() {
  static const db::TLocalTable t = Sample();
  return t;
}

void BM_ParadoxRewriteInKeyOrder(benchmark::State& state) {
  const std::string file = (Folder() / "Bench.DB").string();
  for (auto _ : state) db::WriteParadoxTable(file, Table());
}
BENCHMARK(BM_ParadoxRewriteInKeyOrder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteInsertOneTransaction(benchmark::State& state) {
  const std::string file = (Folder() / "bench.sqlite").string();
  for (auto _ : state) SqliteInsert(Table(), file);
}
BENCHMARK(BM_SqliteInsertOneTransaction)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParadoxRead(benchmark::State& state) {
  const std::string file = (Folder() / "Bench.DB").string();
  if (!std::filesystem::exists(file)) db::WriteParadoxTable(file, Table());
  benchmark::DoNotOptimize(db::ReadParadoxTable(file).Rows.size());  // warm-up, untimed
  for (auto _ : state) benchmark::DoNotOptimize(db::ReadParadoxTable(file).Rows.size());
}
BENCHMARK(BM_ParadoxRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteRead(benchmark::State& state) {
  const std::string file = (Folder() / "bench.sqlite").string();
  if (!std::filesystem::exists(file)) SqliteInsert(Table(), file);
  benchmark::DoNotOptimize(SqliteRead(file));  // warm-up, untimed
  for (auto _ : state) benchmark::DoNotOptimize(SqliteRead(file));
}
BENCHMARK(BM_SqliteRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
