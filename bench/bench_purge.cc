// A purge on the embedded default: 100,000 of 1,000,000 rows of ordenes
// deleted by a purge run of the ADO module (one rule in depuracion.xml,
// kind P, kept 7 days, with the default rule's extra condition), against the
// same DELETE with its date bound, run through plain ODBC calls. Each
// iteration works on a fresh copy of the same database file (copied outside
// the timing).
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "bench/BenchSupport.h"
#include "platform/db/Odbc.h"
#include "platform/rtl/DateTime.h"

namespace {

using bench::Check;

constexpr int kRows = 1000000;
constexpr int kOld = 100000;
const char kDelete[] =
    "delete from vorten_owner.ordenes  where fechaorden < ? and ordenestado in ('0','2','5','6','7')";

rtl::TDateTime Today() { return rtl::EncodeDate(2026, 3, 10); }

class TQuietHost : public bench::TQuietHost {
 public:
  rtl::TDateTime Now() override { return Today().Value + 0.5; }
  int GetDepurarTimeOut() override { return 0; }
};

struct TFolder {
  std::string Path;
  ~TFolder() { std::filesystem::remove_all(Path); }
};

// The folder with the base file (made once) and the copy each run uses.
const std::string& Folder() {
  static const TFolder folder{[] {
    std::string p = (std::filesystem::temp_directory_path() / ("bench_purge_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(p);
    TQuietHost host;
    corvane::TdmComunADO m(nullptr, host);
    xml::TXMLDocument cfg;
    cfg.LoadFromXML("<aplicacion><accesoDatos><connString>" +
                    corvane::EncodeConfigValue("Provider=SQLite;Data Source=" + p + "/base.db") +
                    "</connString></accesoDatos></aplicacion>");
    m.ConfigureConnection(common::FindSubKey(cfg.DocumentElement(), "accesoDatos", true));
    if (!m.RebuildDatabase()) throw std::runtime_error("rebuild");
    db::TConnection c;
    c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + p + "/base.db"));
    c.BeginTrans();
    // one row in ten older than the kept days, all of a purged state
    for (int i = 0; i < kRows; ++i) {
      const double day = i % 10 == 0 ? Today().Value - 30 - i % 20 : Today().Value - i % 7;
      c.Execute("insert into vorten_owner.ordenes (OrdenTipo, OrdenNro, fechaorden, ordenestado) values (?,?,?,?)",
                {rtl::Variant("C"), rtl::Variant(std::to_string(i)), rtl::Variant(rtl::TDateTime(day + 0.25)),
                 rtl::Variant(std::string(1, "02567"[i % 5]))});
    }
    c.CommitTrans();
    return p;
  }()};
  return folder.Path;
}

// A fresh copy of the base file and of the purge table.
void Reset() {
  std::filesystem::copy_file(Folder() + "/base.db", Folder() + "/run.db",
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(Folder() + "/depuracion.xml")
      << "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion><Datos><AliasSource>vorten</AliasSource>"
         "<TablaSource>ordenes</TablaSource><TipoProceso>P</TipoProceso><Periodicidad>1</Periodicidad>"
         "<Ultimoproceso>20080617</Ultimoproceso><Dejardias>7</Dejardias><Backup>N</Backup><AliasBackup/>"
         "<TablaBackup/><CampoFecha>fechaorden</CampoFecha>"
         "<ExprAdicional>ordenestado in ('0','2','5','6','7')</ExprAdicional><Depurar>S</Depurar></Datos>"
         "</Depuracion>\n";
}

long long Remaining(db::TConnection& c) {
  db::TResultSet rs = c.Query("select count(*) from vorten_owner.ordenes");
  ds::TClientDataSet d;
  rs.LoadInto(d);
  return d.Fields(0)->AsLargeInt();
}

void BM_ModulePurge(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    state.PauseTiming();
    Reset();
    TQuietHost host;
    auto m = std::make_unique<corvane::TdmComunADO>(nullptr, host);
    xml::TXMLDocument cfg;
    cfg.LoadFromXML("<aplicacion><accesoDatos><connString>" +
                    corvane::EncodeConfigValue("Provider=SQLite;Data Source=" + Folder() + "/run.db") +
                    "</connString></accesoDatos></aplicacion>");
    m->ConfigureConnection(common::FindSubKey(cfg.DocumentElement(), "accesoDatos", true));
    m->SetPurgeFile(Folder() + "/depuracion.xml");
    state.ResumeTiming();
    m->DepuracionArchivos();
    state.PauseTiming();
    m.reset();
    db::TConnection c;
    c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + Folder() + "/run.db"));
    if (Remaining(c) != kRows - kOld) state.SkipWithError("wrong rows left");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kOld);
}

void BM_PlainOdbcDelete(benchmark::State& state) {
  Folder();
  for (auto _ : state) {
    state.PauseTiming();
    Reset();
    state.ResumeTiming();
    bench::TPlainOdbc odbc(Folder() + "/run.db");
    SQLHSTMT st = odbc.Statement();
    SQL_TIMESTAMP_STRUCT keep{2026, 3, 3, 0, 0, 0, 0};
    Check(SQLPrepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kDelete)), SQL_NTS), "prepare");
    Check(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &keep, 0,
                           nullptr),
          "bind");
    Check(SQLExecute(st), "execute");
    SQLLEN rows = 0;
    SQLRowCount(st, &rows);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (rows != kOld) state.SkipWithError("wrong rows deleted");
  }
  state.SetItemsProcessed(state.iterations() * kOld);
}

}  // namespace

BENCHMARK(BM_PlainOdbcDelete)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModulePurge)->Unit(benchmark::kMillisecond)->Iterations(3);
