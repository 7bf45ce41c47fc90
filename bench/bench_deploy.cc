// Deployment speed against plain references in the same run:
//  - splitting a script into batches against a plain scan of the same text
//    for "GO" (compare bytes_per_second of ForEachBatch with PlainScanForGo);
//  - reading 136 tables (3,336 columns) from catalog rows, comparing them with
//    themselves and building the scripts of all 136 as changed, against
//    reading the same rows into plain vectors (compare the times of
//    LoadCompareBuild136 and ReadRows136).
//  - one run of the engine from an empty database (the full description's
//    136 tables, 3,336 columns) on the scripted catalog, against sending the
//    same batches to the scripted catalog directly (compare the times of
//    ExecuteFromEmpty136 and SendBatches136; goal: at least 50% of its speed).
//    The reference cuts every batch it sends; the engine's run cuts only the
//    text around the carried tables' scripts, whose batches are cut with
//    their joined texts once per schema, when an engine is first loaded from
//    it (outside the timing, as the data module holds the engine).
// glibc's heap is kept (no trimming, large blocks from the heap too), as in a
// running service: otherwise each run's script text may come from fresh
// pages, whose faults cost tens of microseconds each on a virtual machine.
//   bench_deploy --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <string_view>

#include "common/SysTools.h"
#include "corvane/deploy/BatchSplitter.h"
#include "corvane/deploy/DeployDatabase.h"
#include "corvane/deploy/DeployItems.h"
#include "corvane/deploy/tests/CatalogFake.h"
#include "corvane/deploy/tests/SchemaFixture.h"
#include "platform/os/FileIO.h"

namespace {

const bool kHeapKept = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

// About 10 MB in 100,000 batches, each a few lines with literals, a bracketed
// name, a comment and a "GO" line.
const std::string& Script() {
  static const std::string s = [] {
    std::string out;
    out.reserve(11u << 20);
    for (int i = 0; i < 100000; ++i) {
      out += "-- row " + std::to_string(i) + " of the load, going on\r\n";
      out += "IF NOT EXISTS (SELECT 1 FROM [dbo].[valoriz] WHERE n_valorizacion = " + std::to_string(i) +
             ")\r\n\tINSERT INTO [dbo].[valoriz] (n_valorizacion, fecha, especie, descripcion) VALUES (" +
             std::to_string(i) + ", '20260307', 'GGAL', 'to go home')\r\nGO\r\n";
    }
    return out;
  }();
  return s;
}

void SplitBatches(benchmark::State& state) {
  const std::string& s = Script();
  size_t batches = 0;
  for (auto _ : state) {
    auto b = deploy::SplitBatches(s);
    batches = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["batches"] = static_cast<double>(batches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(SplitBatches)->Unit(benchmark::kMillisecond);

// As the batch runner takes them: one at a time.
void ForEachBatch(benchmark::State& state) {
  const std::string& s = Script();
  size_t batches = 0, bytes = 0;
  for (auto _ : state) {
    batches = bytes = 0;
    deploy::ForEachBatch(s, [&](const std::string& b) {
      ++batches;
      bytes += b.size();
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["batches"] = static_cast<double>(batches);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(ForEachBatch)->Unit(benchmark::kMillisecond);

void PlainScanForGo(benchmark::State& state) {
  const std::string_view s = Script();
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t p = s.find("GO"); p != std::string_view::npos; p = s.find("GO", p + 2)) ++found;
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}
BENCHMARK(PlainScanForGo)->Unit(benchmark::kMillisecond);

// 136 tables of 24 or 25 columns (3,336 in all) as the catalog reports them.
const char kFillTables[] =
    "select  s1 = o.name,  s2 = schema_name(syso.schema_id),  o.crdate,  o.id,  N'SystemObj' = (case when "
    "(OBJECTPROPERTY(o.id, N'IsMSShipped') = 1) then 1 else OBJECTPROPERTY(o.id, N'IsSystemTable') end),    "
    "o.category |    0x1 * objectproperty(o.id, 'TableHasIdentity') |    0x2 * objectproperty(o.id, "
    "'IsSystemTable') |    0x4 * objectproperty(o.id, 'TableHasForeignKey') |    0x8 * objectproperty(o.id, "
    "'TableHasForeignRef') |    0x80 * objectproperty(o.id, 'TableHasCheckCnst') |    0x200 * "
    "objectproperty(o.id, 'TableHasPrimaryKey') |    0x400 * objectproperty(o.id, 'TableHasUniqueCnst') |    0x800 "
    "* objectproperty(o.id, 'TableHasDefaultCnst'),  0,  ObjectProperty(o.id, N'TableHasActiveFulltextIndex'),  "
    "ObjectProperty(o.id, N'TableFulltextCatalogId'),  N'FakeTable' = (case when (OBJECTPROPERTY(o.id, "
    "N'tableisfake')=1) then 1 else 0 end),  (case when (OBJECTPROPERTY(o.id, N'IsQuotedIdentOn')=1) then 1 else 0 "
    "end),  (case when (OBJECTPROPERTY(o.id, N'IsAnsiNullsOn')=1) then 1 else 0 end) from  dbo.sysobjects o,  "
    "sys.all_objects syso,  dbo.sysindexes i where  OBJECTPROPERTY(o.id, N'IsTable') = 1  and i.id = o.id  and "
    "o.id = syso.object_id  and i.indid < 2  and o.name not like N'#%' order by  s1,  s2 ";

std::string TableName(int t) { return "tabla" + std::to_string(t); }

const deploy::testing::TCatalogFixture& Fixture136() {
  static const deploy::testing::TCatalogFixture f = [] {
    std::string text = "query exec sp_MSdbuseraccess N'db', N'%' \nrow s:vorten|i:661|s:sa|s:x\n";
    text += std::string("query ") + kFillTables + "\n";
    for (int t = 0; t < 136; ++t) text += "row s:" + TableName(t) + "|s:dbo|n|i:" + std::to_string(t) + "|b:0\n";
    const char* types[] = {"varchar", "decimal", "datetime", "int", "char", "smallint", "bit"};
    for (int t = 0; t < 136; ++t) {
      const std::string n = TableName(t);
      text += "query exec sp_MShelpcolumns N'[dbo].[" + n + "]'\n";
      const int cols = t < 72 ? 25 : 24;
      for (int c = 0; c < cols; ++c)
        text += "row @0=s:campo" + std::to_string(c) + "|@2=s:" + types[c % 7] + "|@3=i:" + std::to_string(1 + c) +
                "|@4=i:18|@5=i:4|@9=b:1|@10=b:0|@15=" + (c % 5 == 0 ? std::string("s:((0))") : std::string("n")) +
                "|@25=" + (c % 7 == 0 ? std::string("s:Latin1_General_CS_AI") : std::string("n")) + "\n";
      text += "query select  count(*) from  dbo.sysindexes where  id = object_id(N'[dbo].[" + n +
              "]')  and (status & 0x0020) = 0  and indid > 0  and indid < 255\nrow i:0\n";
      text += "query exec sp_MStablekeys N'[dbo].[" + n + "]'\nrow @0=i:1|@1=s:pk_" + n +
              "|@5=s:|@7=s:campo0|@8=s:|@39=i:1|@45=i:0\n";
      for (int flags : {1048576 + 4605, 262144 + 1048576 + 4605})
        text += "query exec sp_MSdependencies N'[dbo].[" + n + "]', null, " + std::to_string(flags) + "\nwidth 3\n";
    }
    deploy::testing::TCatalogFixture fx;
    fx.Parse(text);
    return fx;
  }();
  return f;
}

struct BenchOwner : deploy::TDeployOwner {
  deploy::testing::TFakeCatalog fake{Fixture136()};
  std::unique_ptr<deploy::TDMOServer> server = deploy::TDMOServer::CreateServer(0, 0, fake.Factory());
  deploy::TDMODatabase* db = nullptr;
  deploy::TDeployCollectionDominios doms{this};
  bool live;
  explicit BenchOwner(bool isLive) : live(isLive) {
    if (live) {
      server->Connect("", "(local)", "pw", "vorten_owner");
      db = &server->Databases().ByName("vorten");
    }
  }
  deploy::TDMODatabase* GetDMODatabase() override { return db; }
  deploy::TDMOServer* GetDMOServer() override { return server.get(); }
  bool GenerateCreateScripts() const override { return false; }
  deploy::TDeployCollectionDominios* Dominios() override { return &doms; }
  void BuildError(const std::string&) override {}
};

void LoadCompareBuild136(benchmark::State& state) {
  common::DebugMessageEnabled = false;
  size_t lines = 0;
  for (auto _ : state) {
    BenchOwner live(true), expected(false);
    deploy::TDeployCollectionTablas reader(&live), own(&expected);
    reader.LoadFromDatabase(live.db);
    for (int i = 0; i < reader.Count(); ++i) {
      auto* t = own.Add();
      t->AssignItem(*reader.Items(i));
      t->ScriptCreacion.Add("CREATE TABLE [dbo].[" + t->Nombre + "] (...)");
    }
    deploy::TListaObjetosAModificar equal;
    if (!own.Compare(reader, &equal) || equal.Count() != 0) state.SkipWithError("tables differ");
    deploy::TDeployScripts scripts;
    deploy::TDeployDatabaseChecks out = 0;
    deploy::TListaObjetosAModificar mods[8];
    deploy::TBuildContext ctx;
    ctx.Out = &out;
    ctx.Version = 661;
    ctx.Scripts = &scripts;
    for (int i = 0; i < 8; ++i) ctx.Mods[i] = &mods[i];
    for (int i = 0; i < reader.Count(); ++i) mods[deploy::ddcTablas].AddEntry(reader.Items(i)->Nombre, "M", reader.Items(i));
    own.BuildScripts(reader, ctx);
    lines = static_cast<size_t>(scripts.Create.Count() + scripts.Drop.Count());
    benchmark::DoNotOptimize(lines);
  }
  common::DebugMessageEnabled = true;
  state.counters["script_lines"] = static_cast<double>(lines);
}
BENCHMARK(LoadCompareBuild136)->Unit(benchmark::kMillisecond);

// The reference: the same catalog rows read into plain vectors.
struct PlainColumn {
  std::string name, type, def, collation;
  int length, precision, scale;
  bool nulls, identity;
};

void ReadRows136(benchmark::State& state) {
  size_t columns = 0;
  for (auto _ : state) {
    deploy::testing::TFakeCatalog fake{Fixture136()};
    auto conn = fake.NewConnection();
    conn->ConnectServer("", "(local)", "pw", "vorten_owner");
    deploy::TDBQueryResults tables;
    conn->QueryInto(kFillTables, tables);
    std::vector<std::vector<PlainColumn>> all;
    for (int t = 0; t < tables.RowCount(); ++t) {
      deploy::TDBQueryResults r;
      conn->QueryInto("exec sp_MShelpcolumns N'[dbo].[" + tables.GetString(t, 0) + "]'", r);
      auto& cols = all.emplace_back();
      for (int i = 0; i < r.RowCount(); ++i)
        cols.push_back({r.GetString(i, 0), r.GetString(i, 2), r.GetString(i, 15), r.GetString(i, 25),
                        r.GetInteger(i, 3), r.GetInteger(i, 4), r.GetInteger(i, 5), r.GetBoolean(i, 9),
                        r.GetBoolean(i, 10)});
    }
    columns = 0;
    for (const auto& c : all) columns += c.size();
    benchmark::DoNotOptimize(columns);
  }
  state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(ReadRows136)->Unit(benchmark::kMillisecond);

// The full description, and an empty database on the scripted catalog.
const deploy::TCarriedSchema& FullSchema() {
  static const deploy::TCarriedSchema s = deploy::ParseSchemaDescription(
      os::ReadFileBytes(std::string(XAR_SOURCE_DIR) + "/corvane/deploy/tests/data/full.schema", 1 << 22), "full");
  return s;
}

const deploy::testing::TCatalogFixture& EmptyDatabase() {
  static const deploy::testing::TCatalogFixture f = deploy::testing::SchemaFixture(deploy::TCarriedSchema{});
  return f;
}

// The engine as the data module holds it, its expected schema loaded.
std::unique_ptr<deploy::TDeployDatabase> Engine(deploy::testing::TFakeCatalog& fake) {
  auto d = std::make_unique<deploy::TDeployDatabase>();
  d->LoginPasswords = {{"vorten_web", "w"}};
  deploy::LoadCarriedSchema(*d, FullSchema());
  d->Server = "db1";
  d->ConnUser = "sa";
  d->ConnPass = "p";
  d->OwnerUser = "vorten_owner";
  d->OwnerPass = "p";
  d->Trace = [](const std::string&) {};
  d->ConnectionFactory = fake.Factory();
  return d;
}

// Execute alone: the engine is made and loaded outside the timing, as the
// data module holds it between runs.
void ExecuteFromEmpty136(benchmark::State& state) {
  common::DebugMessageEnabled = false;
  size_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto fake = std::make_unique<deploy::testing::TFakeCatalog>(EmptyDatabase());
    auto d = Engine(*fake);
    state.ResumeTiming();
    if (!d->Execute()) state.SkipWithError("the run failed");
    state.PauseTiming();
    batches = fake->Batches().size();
    d.reset();
    fake.reset();
    state.ResumeTiming();
  }
  common::DebugMessageEnabled = true;
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(ExecuteFromEmpty136)->Unit(benchmark::kMillisecond);

// The reference: the batches of such a run sent one by one on one connection,
// each cut again by the connection's script runner.
void SendBatches136(benchmark::State& state) {
  common::DebugMessageEnabled = false;
  std::vector<std::string> batches;
  {
    deploy::testing::TFakeCatalog fake{EmptyDatabase()};
    Engine(fake)->Execute();
    batches = fake.Batches();
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto fake = std::make_unique<deploy::testing::TFakeCatalog>(EmptyDatabase());
    state.ResumeTiming();
    auto conn = fake->NewConnection();
    conn->ConnectServer("", "db1", "p", "vorten_owner");
    int failed = 0;
    for (const auto& b : batches) failed += conn->ExecuteScript(b);
    benchmark::DoNotOptimize(failed);
    state.PauseTiming();
    conn.reset();
    fake.reset();
    state.ResumeTiming();
  }
  common::DebugMessageEnabled = true;
  state.counters["batches"] = static_cast<double>(batches.size());
}
BENCHMARK(SendBatches136)->Unit(benchmark::kMillisecond);

}  // namespace
