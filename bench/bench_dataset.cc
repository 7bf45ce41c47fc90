// The in-memory dataset against SQLite on the same rows of 10 mixed fields
// (integers, floats, dates, texts of 1-60 characters, some nulls), the same
// work on both sides: appending rows, a full read of a loaded table (also
// both in turn in one process), memory
// per row, key look-ups and applying changes; a provider's records into a
// client dataset of the same process, handed over against through a packet;
// and the data packet's write and read speed (a table fetched from a file
// through ODBC: bench_odbc_fetch). Each side of a pair is timed after one
// untimed run of its own, so that neither pays alone for growing the
// process's heap (page faults cost much on a virtual machine).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/Paired.h"
#include "bench/SqliteStep.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/HugeMemory.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/tests/PacketOnlyServer.h"

namespace {

using ds::Variant;

constexpr int kRows = 100000;
constexpr int kChanges = 10000;

void DefineFields(ds::TDataSet& d) {
  d.FieldDefs.Add("ID", ds::ftInteger).ProviderFlags = ds::pfInKey | ds::pfInWhere | ds::pfInUpdate;
  d.FieldDefs.Add("NOMBRE", ds::ftString, 30);
  d.FieldDefs.Add("CIUDAD", ds::ftString, 20);
  d.FieldDefs.Add("PRECIO", ds::ftFloat);
  d.FieldDefs.Add("IMPORTE", ds::ftCurrency);
  d.FieldDefs.Add("FECHA", ds::ftDate);
  d.FieldDefs.Add("HORA", ds::ftDateTime);
  d.FieldDefs.Add("ACTIVO", ds::ftBoolean);
  d.FieldDefs.Add("TIPO", ds::ftSmallint);
  d.FieldDefs.Add("VOLUMEN", ds::ftLargeint);
}

struct RowData {
  int id;
  std::string nombre, ciudad;
  bool nombreNull, precioNull, fechaNull;
  double precio;
  std::int64_t importe;
  double fecha, hora;
  bool activo;
  int tipo;
  long long volumen;
};

// n rows: texts of 1 to 60 characters; NOMBRE, PRECIO and FECHA null in one row of ten.
const std::vector<RowData>& Rows(int n = kRows) {
  static std::map<int, std::vector<RowData>> made;
  auto& v = made[n];
  if (!v.empty()) return v;
  v.reserve(static_cast<size_t>(n));
  std::mt19937 rng(42);
  auto text = [&](const char* stem) {
    std::string t = stem + std::to_string(rng());
    t.resize(1 + rng() % 60, 'x');
    return t;
  };
  for (int k = 0; k < n; ++k) {
    RowData r{k + 1, text("Cliente "), text("Ciudad "), rng() % 10 == 0, rng() % 10 == 0, rng() % 10 == 0,
              (rng() % 1000000) / 100.0, static_cast<std::int64_t>(rng() % 100000000), 46000.0 + rng() % 365,
              46000.0 + (rng() % 86400000) / 86400000.0, (rng() & 1) != 0, static_cast<int>(rng() % 100),
              static_cast<long long>(rng())};
    v.push_back(std::move(r));
  }
  return v;
}

std::vector<Variant> Values(const RowData& r) {
  return {r.id,
          r.nombreNull ? Variant::Null() : Variant(r.nombre),
          r.ciudad,
          r.precioNull ? Variant::Null() : Variant(r.precio),
          rtl::Currency{r.importe},
          r.fechaNull ? Variant::Null() : Variant::FromDateTime(r.fecha),
          Variant::FromDateTime(r.hora),
          r.activo,
          static_cast<short>(r.tipo),
          r.volumen};
}

// A dataset of n rows appended one by one.
void Fill(ds::TDataSet& d, int n) {
  DefineFields(d);
  d.CreateDataSet();
  d.LogChanges = false;
  for (const auto& r : Rows(n)) d.AppendRecord(Values(r));
}

const std::string& Packet(int n = kRows) {
  static std::map<int, std::string> made;
  auto& p = made[n];
  if (p.empty()) {
    ds::TClientDataSet d;
    Fill(d, n);
    p = d.Data();
  }
  return p;
}

std::vector<int> RandomKeys(int n) {
  std::mt19937 rng(7);
  std::vector<int> keys(static_cast<size_t>(n));
  for (auto& k : keys) k = static_cast<int>(rng() % kRows) + 1;
  return keys;
}

// --- SQLite

struct Sqlite {
  sqlite3* db = nullptr;
  explicit Sqlite(const std::string& file = ":memory:") {
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(db,
                 "create table if not exists T (ID integer primary key, NOMBRE text, CIUDAD text, PRECIO real, "
                 "IMPORTE integer, FECHA real, HORA real, ACTIVO integer, TIPO integer, VOLUMEN integer)",
                 nullptr, nullptr, nullptr);
  }
  ~Sqlite() { sqlite3_close(db); }
  // Bound INSERTs of n rows in one transaction.
  void Load(int n = kRows) {
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "insert into T values (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (const auto& r : Rows(n)) {
      sqlite3_bind_int(st, 1, r.id);
      if (r.nombreNull) sqlite3_bind_null(st, 2);
      else sqlite3_bind_text(st, 2, r.nombre.c_str(), static_cast<int>(r.nombre.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 3, r.ciudad.c_str(), static_cast<int>(r.ciudad.size()), SQLITE_STATIC);
      if (r.precioNull) sqlite3_bind_null(st, 4);
      else sqlite3_bind_double(st, 4, r.precio);
      sqlite3_bind_int64(st, 5, r.importe);
      if (r.fechaNull) sqlite3_bind_null(st, 6);
      else sqlite3_bind_double(st, 6, r.fecha);
      sqlite3_bind_double(st, 7, r.hora);
      sqlite3_bind_int(st, 8, r.activo);
      sqlite3_bind_int(st, 9, r.tipo);
      sqlite3_bind_int64(st, 10, r.volumen);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
  }
  // Steps through every row of the table reading every column; a checksum.
  std::int64_t ReadAll() { return bench::StepEveryColumn(db, "select * from T"); }
};

int RowsArg(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// --- appending rows: AppendRecord against bound INSERTs in one transaction

void BM_Append_DataSetAppendRecord(benchmark::State& state) {
  const int n = RowsArg(state);
  Rows(n);
  auto run = [&] {
    ds::TDataSet d;
    Fill(d, n);
    benchmark::DoNotOptimize(d.RecordCount());
  };
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Append_SqliteBoundInsert(benchmark::State& state) {
  const int n = RowsArg(state);
  Rows(n);
  auto run = [&] {
    Sqlite s;
    s.Load(n);
  };
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(state.iterations() * n);
}

// --- a whole table in memory: our packet loaded into a dataset, against a full SELECT of SQLite's in-memory table

void BM_Load_DataSetFromPacket(benchmark::State& state) {
  const int n = RowsArg(state);
  const std::string& p = Packet(n);
  auto run = [&] {
    ds::TClientDataSet d;
    d.SetData(p);
    benchmark::DoNotOptimize(d.RecordCount());
  };
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Load_SqliteSelectInMemory(benchmark::State& state) {
  const int n = RowsArg(state);
  Sqlite s;
  s.Load(n);
  benchmark::DoNotOptimize(s.ReadAll());
  for (auto _ : state) benchmark::DoNotOptimize(s.ReadAll());
  state.SetItemsProcessed(state.iterations() * n);
}

// Both of the above in one process, slice after slice in turn (Paired.h):
// the two meet the same neighbours, so the ratio holds where separate
// processes swing. Our slice maps its rows afresh each time (SQLite's pages
// stay resident), so the kernel's part of it is given apart (ours_sys,
// ratio_user); 15 pairs, the median.
void BM_Load_PacketToSqliteSelect(benchmark::State& state) {
  const int n = RowsArg(state);
  const std::string& p = Packet(n);
  Sqlite s;
  s.Load(n);
  auto ours = [&] {
    ds::TClientDataSet d;
    d.SetData(p);
    benchmark::DoNotOptimize(d.RecordCount());
  };
  auto ref = [&] { benchmark::DoNotOptimize(s.ReadAll()); };
  // two untimed slices of each: neither pays alone for growing the heap or warming its code
  for (int i = 0; i < 2; ++i) {
    ours();
    ref();
  }
  bench::RunPaired(state, n, ours, ref);
}

// --- a provider's records into a client dataset of the same process: handed over, against through a packet

// A client dataset opened on a provider over n loaded rows, the records coming straight or in a packet.
void OpenClient(benchmark::State& state, bool inProcess) {
  const int n = RowsArg(state);
  ds::TDataSet source;
  {
    ds::TDataPacket pk = ds::ReadDataPacket(Packet(n));
    source.LoadRows(pk.fields, std::move(pk.rows));
  }
  ds::TDataSetProvider provider;
  provider.Name = "prT";
  provider.DataSet = &source;
  ds::TLocalAppServer local;
  local.AddProvider(&provider);
  ds::testing::TPacketOnlyServer packets(local);
  auto run = [&] {
    ds::TClientDataSet c;
    c.ProviderName = "prT";
    c.AppServer = inProcess ? static_cast<ds::IAppServer*>(&local) : &packets;
    c.Open();
    if (c.RecordCount() != n) state.SkipWithError("rows missing");
  };
  run();
  for (auto _ : state) run();
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_Provide_HandedOver(benchmark::State& state) { OpenClient(state, true); }
void BM_Provide_ThroughPacket(benchmark::State& state) { OpenClient(state, false); }

// --- memory held for the rows: the heap the dataset takes, against sqlite3_memory_used

// Bytes the process holds from malloc: the heap's blocks in use and the blocks it mapped on their own
// (large arrays, and the chunks records are carved from while the heap gives such sizes their own maps),
// and the memory the dataset maps itself for huge pages (a big store's index arrays and record chunks).
size_t HeapInUse() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd + ds::HugeBytesHeld();
}

void BM_Memory_DataSet(benchmark::State& state) {
  const int n = RowsArg(state);
  Rows(n);
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto d = std::make_unique<ds::TDataSet>();
    Fill(*d, n);
    const size_t after = HeapInUse();
    state.counters["bytes_per_row"] = static_cast<double>(after - before) / n;
  }
}

// The same rows loaded whole, as a query's result or a packet arrives.
void BM_Memory_DataSetLoaded(benchmark::State& state) {
  const int n = RowsArg(state);
  const std::string& p = Packet(n);
  for (auto _ : state) {
    const size_t before = HeapInUse();
    auto d = std::make_unique<ds::TClientDataSet>();
    d->SetData(p);
    const size_t after = HeapInUse();
    state.counters["bytes_per_row"] = static_cast<double>(after - before) / n;
  }
}

void BM_Memory_Sqlite(benchmark::State& state) {
  const int n = RowsArg(state);
  Rows(n);
  for (auto _ : state) {
    const std::int64_t before = sqlite3_memory_used();
    Sqlite s;
    s.Load(n);
    state.counters["bytes_per_row"] = static_cast<double>(sqlite3_memory_used() - before) / n;
  }
}

void BM_Lookup_DataSetFindKey(benchmark::State& state) {
  ds::TClientDataSet d;
  d.SetData(Packet());
  d.SetIndexFieldNames("ID");
  auto keys = RandomKeys(kRows);
  ds::TField* precio = d.FieldByName("PRECIO");
  for (auto _ : state) {
    double sum = 0;
    for (int k : keys) {
      if (d.FindKey({k})) sum += precio->AsFloat();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// An orders cache keyed by a kind, the same in every row, and a number.
void BM_Lookup_DataSetFindKeyTwoFields(benchmark::State& state) {
  const int n = RowsArg(state);
  ds::TClientDataSet d;
  d.FieldDefs.Add("ORDENTIPO", ds::ftString, 2);
  d.FieldDefs.Add("ORDENNRO", ds::ftInteger);
  d.FieldDefs.Add("PRECIO", ds::ftFloat);
  d.CreateDataSet();
  d.LogChanges = false;
  std::vector<int> numbers(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) numbers[static_cast<size_t>(k)] = k + 1;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
  for (int k : numbers) d.AppendRecord({"A", k, k * 0.5});
  d.SetIndexFieldNames("ORDENTIPO;ORDENNRO");
  std::mt19937 rng(7);
  std::vector<int> keys(kRows);
  for (auto& k : keys) k = static_cast<int>(rng() % static_cast<unsigned>(n)) + 1;
  ds::TField* precio = d.FieldByName("PRECIO");
  for (auto _ : state) {
    double sum = 0;
    for (int k : keys) {
      if (d.FindKey({"A", k})) sum += precio->AsFloat();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// FindKey of 100,000 random keys among n rows numbered 0 to n-1, appended in
// a shuffled order: define adds the key fields, key gives a number's key
// (the row's values before PRECIO).
template <class Define, class KeyOf>
void FindKeys(benchmark::State& state, const char* index, Define define, KeyOf key) {
  const int n = RowsArg(state);
  ds::TClientDataSet d;
  define(d);
  d.FieldDefs.Add("PRECIO", ds::ftFloat);
  d.CreateDataSet();
  d.LogChanges = false;
  std::vector<int> numbers(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) numbers[static_cast<size_t>(k)] = k;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(3));
  for (int k : numbers) {
    std::vector<Variant> values = key(k);
    values.emplace_back(k * 0.5);
    d.AppendRecord(values);
  }
  d.SetIndexFieldNames(index);
  std::mt19937 rng(7);
  std::vector<std::vector<Variant>> keys(kRows);
  for (auto& k : keys) k = key(static_cast<int>(rng() % static_cast<unsigned>(n)));
  ds::TField* precio = d.FieldByName("PRECIO");
  for (auto _ : state) {
    double sum = 0;
    for (const auto& k : keys) {
      if (d.FindKey(k)) sum += precio->AsFloat();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The same cache keyed by the kind and the order number as a 9-digit text
// ("100000000" on): every text starts with the same three characters.
void BM_Lookup_DataSetFindKeyTwoFieldsText(benchmark::State& state) {
  auto nro = [](int k) { return std::to_string(100000000 + k); };
  FindKeys(
      state, "ORDENTIPO;ORDENNRO",
      [](ds::TDataSet& d) {
        d.FieldDefs.Add("ORDENTIPO", ds::ftString, 2);
        d.FieldDefs.Add("ORDENNRO", ds::ftString, 12);
      },
      [&](int k) { return std::vector<Variant>{"A", nro(k)}; });
}

// One text key whose first seven characters every row shares ("ORDEN-100000000" on).
void BM_Lookup_DataSetFindKeyLongText(benchmark::State& state) {
  auto code = [](int k) { return "ORDEN-" + std::to_string(100000000 + k); };
  FindKeys(
      state, "CODIGO", [](ds::TDataSet& d) { d.FieldDefs.Add("CODIGO", ds::ftString, 16); },
      [&](int k) { return std::vector<Variant>{code(k)}; });
}

void BM_Lookup_DataSetLocate(benchmark::State& state) {
  ds::TClientDataSet d;
  d.SetData(Packet());
  d.SetIndexFieldNames("ID");
  d.SetIndexFieldNames("");  // the index stays and serves Locate
  auto keys = RandomKeys(kRows);
  ds::TField* precio = d.FieldByName("PRECIO");
  for (auto _ : state) {
    double sum = 0;
    for (int k : keys) {
      if (d.Locate("ID", Variant(k), 0)) sum += precio->AsFloat();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Lookup_SqliteSelectByKey(benchmark::State& state) {
  Sqlite s;
  s.Load();
  auto keys = RandomKeys(kRows);
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.db, "select PRECIO from T where ID = ?", -1, &st, nullptr);
  for (auto _ : state) {
    double sum = 0;
    for (int k : keys) {
      sqlite3_bind_int(st, 1, k);
      if (sqlite3_step(st) == SQLITE_ROW) sum += sqlite3_column_double(st, 0);
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The kChanges distinct keys of the changed records, in the order they change;
// the delta and SQLite's UPDATEs both use them.
const std::vector<int>& ChangeKeys() {
  static const std::vector<int> keys = [] {
    std::vector<int> out;
    std::vector<bool> seen(kRows + 1);
    for (int k : RandomKeys(kChanges * 2)) {
      if (seen[static_cast<size_t>(k)]) continue;
      seen[static_cast<size_t>(k)] = true;
      out.push_back(k);
      if (static_cast<int>(out.size()) == kChanges) break;
    }
    return out;
  }();
  return keys;
}

// The delta of kChanges modified records (two fields each) made on a client copy.
const std::string& ChangeDelta() {
  static const std::string delta = [] {
    ds::TClientDataSet c;
    c.SetData(Packet());
    c.SetIndexFieldNames("ID");
    for (int k : ChangeKeys()) {
      c.FindKey({k});
      c.Edit();
      c.FieldByName("PRECIO")->SetAsFloat(k * 1.5);
      c.FieldByName("CIUDAD")->SetAsString("Tandil");
      c.Post();
    }
    return c.Delta();
  }();
  return delta;
}

void BM_Apply_DataSetDelta(benchmark::State& state) {
  ds::TDataSet server;
  {
    ds::TDataPacket pk = ds::ReadDataPacket(Packet());
    server.LoadRows(pk.fields, std::move(pk.rows));
  }
  server.SetIndexFieldNames("ID");
  ds::TDataSetProvider provider;
  provider.DataSet = &server;
  provider.ResolveToDataSet = true;
  provider.UpdateMode = ds::upWhereKeyOnly;
  Variant delta = ds::PacketToVariant(ChangeDelta());
  for (auto _ : state) {
    int errors = 0;
    Variant owner;
    Variant result = provider.ApplyUpdates(delta, 0, errors, owner);
    if (errors) state.SkipWithError("apply failed");
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}

void BM_Apply_SqliteUpdates(benchmark::State& state) {
  Sqlite s;
  s.Load();
  const auto& keys = ChangeKeys();
  sqlite3_stmt* st;
  sqlite3_prepare_v2(s.db, "update T set PRECIO = ?, CIUDAD = ? where ID = ?", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_exec(s.db, "begin", nullptr, nullptr, nullptr);
    for (int k : keys) {
      sqlite3_bind_double(st, 1, k * 1.5);
      sqlite3_bind_text(st, 2, "Tandil", 6, SQLITE_STATIC);
      sqlite3_bind_int(st, 3, k);
      if (sqlite3_step(st) != SQLITE_DONE || sqlite3_changes(s.db) != 1) state.SkipWithError("update failed");
      sqlite3_reset(st);
    }
    sqlite3_exec(s.db, "commit", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kChanges);
}

void BM_Packet_Write(benchmark::State& state) {
  ds::TClientDataSet d;
  d.SetData(Packet());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string p = d.Data();
    bytes = p.size();
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Packet_Read(benchmark::State& state) {
  const std::string& p = Packet();
  for (auto _ : state) {
    ds::TDataPacket pk = ds::ReadDataPacket(p);
    benchmark::DoNotOptimize(pk.rows.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.size()));
}

BENCHMARK(BM_Append_DataSetAppendRecord)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append_SqliteBoundInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_DataSetFromPacket)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_SqliteSelectInMemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_PacketToSqliteSelect)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_Provide_HandedOver)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Provide_ThroughPacket)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_DataSet)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_DataSetLoaded)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_Sqlite)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetFindKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetFindKeyTwoFields)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetFindKeyTwoFieldsText)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetFindKeyLongText)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetLocate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SqliteSelectByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_DataSetDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_SqliteUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packet_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packet_Read)->Unit(benchmark::kMillisecond);

}  // namespace
