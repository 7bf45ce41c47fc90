// The in-memory dataset against SQLite's in-memory database on the same
// 100,000 rows of 10 mixed fields: loading, key look-ups, applying changes,
// and the data packet's write and read speed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataPacket.h"
#include "platform/dataset/Provider.h"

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
  double precio;
  std::int64_t importe;
  double fecha, hora;
  bool activo;
  int tipo;
  long long volumen;
};

const std::vector<RowData>& Rows() {
  static const std::vector<RowData> rows = [] {
    std::vector<RowData> v;
    v.reserve(kRows);
    std::mt19937 rng(42);
    static const char* cities[] = {"Buenos Aires", "Rosario", "Cordoba", "Mendoza", "La Plata"};
    for (int k = 0; k < kRows; ++k) {
      v.push_back({k + 1, "Cliente numero " + std::to_string(rng() % 1000000), cities[rng() % 5],
                   (rng() % 1000000) / 100.0, static_cast<std::int64_t>(rng() % 100000000), 46000.0 + rng() % 365,
                   46000.0 + (rng() % 86400000) / 86400000.0, (rng() & 1) != 0, static_cast<int>(rng() % 100),
                   static_cast<long long>(rng())});
    }
    return v;
  }();
  return rows;
}

const std::string& Packet() {
  static const std::string packet = [] {
    ds::TClientDataSet d;
    DefineFields(d);
    d.CreateDataSet();
    d.LogChanges = false;
    for (const auto& r : Rows())
      d.AppendRecord({r.id, r.nombre, r.ciudad, r.precio, rtl::Currency{r.importe}, Variant::FromDateTime(r.fecha),
                      Variant::FromDateTime(r.hora), r.activo, static_cast<short>(r.tipo), r.volumen});
    return d.Data();
  }();
  return packet;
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
  Sqlite() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "create table T (ID integer primary key, NOMBRE text, CIUDAD text, PRECIO real, IMPORTE integer, "
                 "FECHA real, HORA real, ACTIVO integer, TIPO integer, VOLUMEN integer)",
                 nullptr, nullptr, nullptr);
  }
  ~Sqlite() { sqlite3_close(db); }
  void Load() {
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* st;
    sqlite3_prepare_v2(db, "insert into T values (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (const auto& r : Rows()) {
      sqlite3_bind_int(st, 1, r.id);
      sqlite3_bind_text(st, 2, r.nombre.c_str(), static_cast<int>(r.nombre.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 3, r.ciudad.c_str(), static_cast<int>(r.ciudad.size()), SQLITE_STATIC);
      sqlite3_bind_double(st, 4, r.precio);
      sqlite3_bind_int64(st, 5, r.importe);
      sqlite3_bind_double(st, 6, r.fecha);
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
};

void BM_Load_DataSetFromPacket(benchmark::State& state) {
  const std::string& p = Packet();
  for (auto _ : state) {
    ds::TClientDataSet d;
    d.SetData(p);
    benchmark::DoNotOptimize(d.RecordCount());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Load_SqliteInsertOneTransaction(benchmark::State& state) {
  for (auto _ : state) {
    Sqlite s;
    s.Load();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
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

BENCHMARK(BM_Load_DataSetFromPacket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_SqliteInsertOneTransaction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetFindKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_DataSetLocate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_SqliteSelectByKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_DataSetDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Apply_SqliteUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packet_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Packet_Read)->Unit(benchmark::kMillisecond);

}  // namespace
