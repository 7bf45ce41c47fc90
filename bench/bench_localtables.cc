// Local tables against SQLite: 100,000 rows of 10 mixed fields, one run each.
// Reading a Paradox table against reading the same rows from a SQLite file in
// the same folder; rewriting the table in key order against inserting the rows
// into that file in one transaction. Each read is timed after one untimed
// read of its own, so both find the file in the page cache and the memory
// for the rows already mapped (the first side to fault that memory in would
// otherwise pay for both; glibc's trimming is switched off for the same reason,
// as the heap of a long-running service keeps its pages).
//
// A post through a table component on 200,000 such rows: one changed row
// written (the table is written whole, with its indexes) with a primary and
// a secondary index (.X02/.Y02 over Nombre), beside the same table with its
// primary index only, beside the rewrite of the whole table by the engine.
//
// An apply of 1,000 new records into a served table of 200,000 such rows:
// a client's delta through a provider onto the served table (what the save
// runs between the reply and the disk), beside the rewrite of the whole
// table by the engine.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corvane/datamodules/XARTable.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/db/DBTables.h"
#include "platform/db/LocalFiles.h"
#include "platform/db/ParadoxTable.h"

namespace {

constexpr int kRows = 100000;
constexpr int kPostRows = 200000;

const bool kHeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

db::TLocalTable Sample(int rows) {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Numero", db::fldPdxLong, 1, 0},  {"Nombre", db::fldPdxAlpha, 20, 0},
                     {"Cantidad", db::fldPdxNumber, 1, 0}, {"Monto", db::fldPdxMoney, 1, 0},
                     {"Fecha", db::fldPdxDate, 1, 0},   {"Plazo", db::fldPdxShort, 1, 0},
                     {"Ok", db::fldPdxLogical, 1, 0},   {"Hora", db::fldPdxTime, 1, 0},
                     {"Alta", db::fldPdxTimestamp, 1, 0}, {"Codigo", db::fldPdxAlpha, 8, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  for (int i = 0; i < rows; ++i) {
    int k = static_cast<int>((static_cast<long long>(i) * 7919) % rows);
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
  static const db::TLocalTable t = Sample(kRows);
  return t;
}

const db::TLocalTable& PostTable() {
  static const db::TLocalTable t = Sample(kPostRows);
  return t;
}

// A secondary index over Nombre beside `dbPath` (.X02 and .Y02): a keyed table
// of the index's fields (Nombre, Numero, Hint) written by the engine and
// marked as index files; the write of the table fills them.
void AddSecondaryIndex(const std::string& dbPath) {
  const std::filesystem::path dir = std::filesystem::path(dbPath).parent_path();
  const std::string shape = (dir / "Shape.DB").string();
  db::TLocalTable x;
  x.Layout.TableType = db::lttParadox;
  x.Layout.Fields = {{"Nombre", db::fldPdxAlpha, 20, 0}, {"Numero", db::fldPdxLong, 1, 0}, {"Hint", db::fldPdxShort, 1, 0}};
  x.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1, 2}, ""}};
  x.Rows = {{db::TLocalValue::Str("a"), db::TLocalValue::Int(1), db::TLocalValue::Int(1)}};
  db::WriteParadoxTable(shape, x);
  auto copyAs = [&](const std::string& from, const char* ext, char fileType) {
    std::string bytes = db::ReadLocalFile(from);
    bytes[4] = fileType;
    const std::string to = db::SiblingFile(dbPath, ext);
    std::filesystem::remove(to);
    FILE* f = std::fopen(to.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  copyAs(shape, ".X02", 3);
  copyAs(db::SiblingFile(shape, ".PX"), ".Y02", 4);
  std::filesystem::remove(shape);
  std::filesystem::remove(db::SiblingFile(shape, ".PX"));
}

// Writes the 200,000 rows (with the secondary index when asked), opens a
// table component on them and times the post of one changed row.
void PostOneRow(benchmark::State& state, bool secondary) {
  const std::filesystem::path dir = Folder() / (secondary ? "post2" : "post1");
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "Post.DB").string();
  if (secondary) AddSecondaryIndex(file);
  db::WriteParadoxTable(file, PostTable());
  rtl::TComponent owner(nullptr);
  db::TDatabase database(&owner);
  database.Directory = dir.string();
  db::TTable table(&owner);
  table.Database = &database;
  table.TableName = "Post";
  table.Open();
  table.MoveBy(kPostRows / 2);
  int n = 0;
  for (auto _ : state) {
    table.Edit();
    table.FieldByName("Nombre")->SetAsString("Cambiado " + std::to_string(++n));
    table.Post();
  }
  table.Close();
}

void BM_PostOneRowPrimaryAndSecondaryIndex(benchmark::State& state) { PostOneRow(state, true); }
BENCHMARK(BM_PostOneRowPrimaryAndSecondaryIndex)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostOneRowPrimaryIndexOnly(benchmark::State& state) { PostOneRow(state, false); }
BENCHMARK(BM_PostOneRowPrimaryIndexOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RewriteWholeTablePrimaryIndexOnly(benchmark::State& state) {
  const std::string file = (Folder() / "Whole.DB").string();
  for (auto _ : state) db::WriteParadoxTable(file, PostTable());
}
BENCHMARK(BM_RewriteWholeTablePrimaryIndexOnly)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ApplyThousandRecordsToAServedTable(benchmark::State& state) {
  const std::filesystem::path dir = Folder() / "served";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  db::WriteParadoxTable((dir / "Served.DB").string(), PostTable());
  db::TDatabase database(nullptr);
  database.Directory = dir.string();
  corvane::TXARTable table(nullptr);
  table.Database = &database;
  table.TableName = "Served.DB";
  table.SetName("taServed");
  ds::TDataSetProvider provider;
  provider.Name = "prServedSrc";
  provider.DataSet = &table;
  provider.UpdateMode = ds::upWhereKeyOnly;
  ds::TLocalAppServer server;
  server.AddProvider(&provider);
  ds::TClientDataSet client;
  client.ProviderName = provider.Name;
  client.AppServer = &server;
  client.PacketRecords = 0;  // the fields only
  client.Open();
  for (int i = 0; i < 1000; ++i) {
    const int k = kPostRows + i;
    client.AppendRecord({rtl::Variant(k), rtl::Variant("Nuevo " + std::to_string(k)), rtl::Variant(k * 0.5),
                         rtl::Variant(k * 1.25), rtl::Variant(), rtl::Variant(k % 300), rtl::Variant(true),
                         rtl::Variant(), rtl::Variant(), rtl::Variant("N" + std::to_string(k))});
  }
  int errors = 0;
  for (auto _ : state) errors = client.ApplyUpdates(-1);
  if (errors != 0 || db::ReadParadoxTable((dir / "Served.DB").string()).Rows.size() != kPostRows + 1000u)
    state.SkipWithError("the apply did not write every record");
}
BENCHMARK(BM_ApplyThousandRecordsToAServedTable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
