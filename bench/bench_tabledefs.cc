// Restructuring a 100,000-row Paradox table whose layout gained one field
// (check, rename to TEMPTBL, create, copy the rows by name, delete TEMPTBL)
// against the reference: copying the same rows into a fresh table of the new
// layout through the engine's batch move. Writing the old table before each
// run is not timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "corvane/datamodules/CrtTbls.h"
#include "platform/db/DBTables.h"
#include "platform/db/ParadoxTable.h"

namespace {

constexpr int kRows = 100000;

db::TLocalTable OldTable() {
  db::TLocalTable t;
  t.Layout.TableType = db::lttParadox;
  t.Layout.Fields = {{"Numero", db::fldPdxLong, 1, 0},     {"Nombre", db::fldPdxAlpha, 20, 0},
                     {"Cantidad", db::fldPdxNumber, 1, 0}, {"Monto", db::fldPdxMoney, 1, 0},
                     {"Fecha", db::fldPdxDate, 1, 0},      {"Plazo", db::fldPdxShort, 1, 0},
                     {"Ok", db::fldPdxLogical, 1, 0},      {"Codigo", db::fldPdxAlpha, 8, 0}};
  t.Layout.Indexes = {{"", db::lixPrimary | db::lixUnique, {1}, ""}};
  for (int i = 0; i < kRows; ++i) {
    int k = static_cast<int>((static_cast<long long>(i) * 7919) % kRows);
    t.Rows.push_back({db::TLocalValue::Int(k), db::TLocalValue::Str("Nombre " + std::to_string(k)),
                      db::TLocalValue::Dbl(k * 0.5), db::TLocalValue::Dbl(k * 1.25),
                      db::TLocalValue::Int(738000 + k % 900), db::TLocalValue::Int(k % 300),
                      db::TLocalValue::Int(k % 2), db::TLocalValue::Str("C" + std::to_string(k % 9999))});
  }
  return t;
}

corvane::TTableLayout NewLayout() {
  corvane::TTableLayout l = corvane::TTableLayout::FromLocal(OldTable().Layout);
  l.Fields.push_back({static_cast<std::uint16_t>(l.Fields.size() + 1), "Observ", db::fldPdxAlpha, 0, 30, 0});
  return l;
}

std::filesystem::path Folder() {
  static std::filesystem::path dir = [] {
    std::filesystem::path d = std::filesystem::temp_directory_path() / "bench_tabledefs";
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

const db::TLocalTable& Old() {
  static const db::TLocalTable t = OldTable();
  return t;
}

void Restructure(benchmark::State& state) {
  const corvane::TTableLayout layout = NewLayout();
  for (auto _ : state) {
    db::WriteParadoxTable((Folder() / "Numeros.DB").string(), Old());
    corvane::TDatabaseDef def(nullptr);
    def.DatabaseName = Folder().string();
    def.Options = corvane::tdoCopyRecords;
    def.AddDefinition("Numeros.DB", "", layout);
    auto start = std::chrono::steady_clock::now();
    def.Execute();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (db::ReadParadoxTable((Folder() / "Numeros.DB").string()).Rows.size() != kRows)
    state.SkipWithError("rows lost");
}

void CopyIntoFreshTable(benchmark::State& state) {
  const db::TLocalLayout layout = NewLayout().ToLocal();
  db::TDatabase database(nullptr);
  database.Directory = Folder().string();
  for (auto _ : state) {
    db::WriteParadoxTable((Folder() / "Origen.DB").string(), Old());
    auto start = std::chrono::steady_clock::now();
    db::TTable source(nullptr), target(nullptr);
    source.Database = target.Database = &database;
    source.TableName = "Origen.DB";
    target.TableName = "Copia.DB";
    target.CreateTable(layout);
    db::TBatchMove move(nullptr);
    move.Source = &source;
    move.Destination = &target;
    move.Execute();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (move.MovedCount != kRows) state.SkipWithError("rows lost");
  }
}

}  // namespace

BENCHMARK(CopyIntoFreshTable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Restructure)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
