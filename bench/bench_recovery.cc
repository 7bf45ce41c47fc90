// The start-up replay of a kept delta file of 10,000 changes (read the
// recovery settings, list and read the file, apply it through its provider,
// delete it, empty the stamp) against applying the same delta through the
// same provider directly, in the same run. Two sources: an in-memory dataset,
// where the replay's own work weighs as much as it can, and a module query
// over an SQLite file, as the service's source providers have.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "common/XMLConfigTools.h"
#include "bench/BenchSupport.h"
#include "corvane/datamodules/ModuleQueries.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/framework/XARProvider.h"
#include "corvane/service/Recovery.h"
#include "corvane/service/ServiceHome.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/db/Odbc.h"

namespace {

constexpr int kChanges = 10000;

std::unique_ptr<ds::TClientDataSet> NewTable(const std::string& Name) {
  auto t = std::make_unique<ds::TClientDataSet>();
  t->Name = Name;
  t->FieldDefs.Add("OrdenTipo", ds::ftString, 1).ProviderFlags = ds::pfInKey | ds::pfInWhere | ds::pfInUpdate;
  t->FieldDefs.Add("OrdenNro", ds::ftInteger).ProviderFlags = ds::pfInKey | ds::pfInWhere | ds::pfInUpdate;
  t->FieldDefs.Add("Especie", ds::ftString, 20);
  t->FieldDefs.Add("Cantidad", ds::ftFloat);
  t->FieldDefs.Add("Precio", ds::ftFloat);
  t->FieldDefs.Add("Comitente", ds::ftString, 20);
  t->CreateDataSet();
  return t;
}

// A cache's delta of kChanges inserted orders.
std::string InsertDelta() {
  auto cache = NewTable("cdOrdenes");
  for (int i = 0; i < kChanges; ++i)
    cache->AppendRecord({rtl::Variant("A"), rtl::Variant(i), rtl::Variant("GGAL" + std::to_string(i % 50)),
                         rtl::Variant(100.0 + i), rtl::Variant(12.5 + i % 7), rtl::Variant("C" + std::to_string(i))});
  return cache->Delta();
}

// A source table behind the provider prOrdenesSrc, emptied before each apply.
struct TFixture {
  explicit TFixture(bool Sql) : provider(nullptr) {
    provider.SetName("prOrdenesSrc");
    provider.Exported = false;
    provider.UpdateMode = ds::upWhereKeyOnly;
    delta = InsertDelta();
    if (!Sql) {
      table = NewTable("quOrdenes");
      provider.DataSet = table.get();
      provider.ResolveToDataSet = true;
      return;
    }
    file = (std::filesystem::temp_directory_path() / ("bench_recovery_" + std::to_string(::getpid()) + ".db")).string();
    std::filesystem::remove(file);
    Db().Execute("create table vorten_owner.ordenes (OrdenTipo varchar(1), OrdenNro int, Especie varchar(20), "
                 "Cantidad float, Precio float, Comitente varchar(20), primary key (OrdenTipo, OrdenNro))");
    module = std::make_unique<corvane::TdmComunADO>(nullptr, host);
    module->dbVORTEN.ConnectionString = "Provider=SQLite;Data Source=" + file;
    corvane::TModuleQuery* q = corvane::NewModuleQuery(module.get(), "quBenchOrdenes", &module->dbVORTEN);
    q->SQL.Add("select * from vorten_owner.ordenes");
    q->KeyFields = "OrdenTipo;OrdenNro";
    q->Open();
    provider.DataSet = q;
  }
  ~TFixture() {
    provider.DataSet = nullptr;
    module.reset();
    conn.Close();
    if (!file.empty()) std::filesystem::remove(file);
  }
  db::TConnection& Db() {
    if (!conn.Connected()) conn.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + file));
    return conn;
  }
  void Empty() {
    if (table) table->EmptyDataSet();
    else Db().Execute("delete from vorten_owner.ordenes");
  }
  long long Rows() {
    if (table) return table->RecordCount();
    ds::TClientDataSet d;
    Db().Query("select count(*) from vorten_owner.ordenes").LoadInto(d);
    return d.Fields(0)->AsInteger();
  }

  bench::TQuietHost host;
  std::unique_ptr<corvane::TdmComunADO> module;
  std::unique_ptr<ds::TClientDataSet> table;
  xar::TXARProvider provider;
  std::string delta, file;
  db::TConnection conn;
};

void BM_ApplyDirect(benchmark::State& state) {
  TFixture f(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    f.Empty();
    state.ResumeTiming();
    int errors = 0;
    rtl::Variant owner;
    f.provider.ApplyUpdates(ds::PacketToVariant(f.delta), 0, errors, owner);
    state.PauseTiming();
    if (errors != 0 || f.Rows() != kChanges) state.SkipWithError("apply failed");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_ApplyDirect)->Arg(0)->Arg(1)->ArgName("sqlite")->Unit(benchmark::kMillisecond);

void BM_ReplayDeltaFile(benchmark::State& state) {
  TFixture f(state.range(0) != 0);
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-recovery-XXXXXX").string();
  const std::string home = ::mkdtemp(tmpl.data());
  corvane::SetHomeFolder(home);
  std::ofstream(home + "/corvane.xml")
      << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<configuracion><accesoDatos tipo=\"ADO\" encripta=\"no\">"
         "<connString>x</connString><recuperacion><dir>default</dir></recuperacion></accesoDatos>"
         "<aplicacion/></configuracion>\n";
  {
    corvane::TServiceConfig config;
    config.LoadConfiguration();
    corvane::TRecovery recovery(config);
    recovery.HomeFolder = [] { return corvane::HomeFolder(); };
    recovery.FindProvider = [&](const std::string& Name) { return Name == "prOrdenesSrc" ? &f.provider : nullptr; };
    for (auto _ : state) {
      state.PauseTiming();
      f.Empty();
      std::filesystem::create_directories(home + "/deltas");
      std::ofstream(home + "/deltas/20240305_101112prOrdenesSrc.000001.del", std::ios::binary) << f.delta;
      config.WithRoot([](xml::IXMLNode root) {
        common::PutSubKey(common::FindKeyPath(root, "accesoDatos/recuperacion", false), "timestamp", "20240305",
                          false);
      });
      config.SaveConfiguration();
      // Kept files were written (and synced) long before the start-up that replays them.
      ::sync();
      state.ResumeTiming();
      if (recovery.ReadRecoverySettings()) recovery.ReplayDeltaFiles();
      state.PauseTiming();
      if (f.Rows() != kChanges) state.SkipWithError("replay failed");
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
  corvane::SetHomeFolder("");
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReplayDeltaFile)->Arg(0)->Arg(1)->ArgName("sqlite")->Unit(benchmark::kMillisecond);

}  // namespace
