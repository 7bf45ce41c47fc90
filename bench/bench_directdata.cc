// The bulk load of client accounts (UpdateComitentes, fixed placement: a
// look-up by key and an insert per row) of 10,000 new rows into comiten on
// the embedded default (a SQLite file attached as vorten_owner through the
// SQLite ODBC driver), against the same statements run through plain ODBC
// calls, prepared once, with the same values. The file lives in /dev/shm
// when there is one, so that the commits of both sides do not wait on a disk.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/datamodules/ModuloComunADO.h"
#include "platform/dataset/ClientDataSet.h"
#include "bench/BenchSupport.h"
#include "platform/db/Odbc.h"

namespace {

using bench::Check;

constexpr int kRows = 10000;

using bench::TQuietHost;

const char* const kColumns[] = {"mercado",   "codcli",   "password",   "nombre",     "domicilio",    "localidad",
                                "codpostal", "telefono", "tipoiva",    "cuit",       "dni",          "estado",
                                "tipodoc",   "corta",    "creditos",   "mercadoxar", "agentexar",    "estadoxcuenta",
                                "tipocliente", "clasificacion", "origen"};
constexpr int kColumnCount = 21;

struct TBenchFile {
  std::string Name;
  ~TBenchFile() { std::filesystem::remove(Name); }
};

const std::string& File() {
  static const TBenchFile file{[] {
    std::filesystem::path dir = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string f = (dir / ("bench_directdata_" + std::to_string(::getpid()) + ".db")).string();
    std::filesystem::remove(f);
    db::TConnection c;
    c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + f));
    c.Execute(
        "create table vorten_owner.comiten (mercado char(1) not null, codcli varchar(18) not null, password "
        "varchar(20), nombre varchar(70), domicilio varchar(40), localidad varchar(40), codpostal varchar(10), "
        "telefono varchar(40), tipoiva varchar(1), cuit varchar(20), dni varchar(20), estado varchar(1), tipodoc "
        "varchar(1), corta varchar(10), creditos bit, mercadoxar char(1), agentexar varchar(3), estadoxcuenta "
        "varchar(1), tipocliente varchar(2), clasificacion varchar(1), origen char(1), constraint pk_comiten primary "
        "key (mercado, codcli))");
    c.Execute("create index vorten_owner.idx_comiten_cuit on comiten (cuit)");
    return f;
  }()};
  return file.Name;
}

// The value of column c of row i, as text ("1"/"0" for creditos).
std::string Value(int i, int c) {
  switch (c) {
    case 0: return std::to_string(1 + i % 3);
    case 1: return "C" + std::to_string(i);
    case 9: return "20-" + std::to_string(10000000 + i) + "-1";
    case 14: return i % 2 ? "1" : "0";
    case 20: return "H";
    default: return std::string(c % 2 ? "Texto " : "V") + std::to_string(i % 97);
  }
}

void ClearTable() {
  db::TConnection c;
  c.Open(db::OleDbToOdbc("Provider=SQLite;Data Source=" + File()));
  c.Execute("delete from vorten_owner.comiten");
}

void BM_UpdateComitentes(benchmark::State& state) {
  TQuietHost host;
  corvane::TdmComunADO module(nullptr, host);
  module.dbVORTEN.ConnectionString = "Provider=SQLite;Data Source=" + File();
  ds::TClientDataSet rows;
  for (int c = 0; c < kColumnCount; ++c)
    rows.FieldDefs.Add(kColumns[c], c == 14 ? ds::ftBoolean : ds::ftString, c == 14 ? 0 : 70);
  rows.FieldDefs.Add("GrabarInfOfXCta", ds::ftBoolean);
  rows.CreateDataSet();
  for (int i = 0; i < kRows; ++i) {
    rows.Append();
    for (int c = 0; c < kColumnCount; ++c)
      if (c == 14) rows.Fields(c)->SetAsBoolean(Value(i, c) == "1");
      else rows.Fields(c)->SetAsString(Value(i, c));
    rows.Fields(kColumnCount)->SetAsBoolean(false);
    rows.Post();
  }
  std::string letters;
  // one untimed load first, as the reference does
  ClearTable();
  module.UpdateComitentes('A', 'A', letters, rows, false, false);
  for (auto _ : state) {
    state.PauseTiming();
    ClearTable();
    state.ResumeTiming();
    module.UpdateComitentes('A', 'A', letters, rows, false, false);
  }
  if (letters != "A") state.SkipWithError("rows not inserted");
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The look-up and the insert through plain ODBC, each prepared once.
void BM_PlainOdbc(benchmark::State& state) {
  bench::TPlainOdbc odbc(File());
  SQLHSTMT sel = odbc.Statement(), ins = odbc.Statement();
  std::string selText = "select origen from vorten_owner.comiten where mercado=? and codcli=?";
  std::string insText = "insert into vorten_owner.comiten (";
  for (int c = 0; c < kColumnCount; ++c) insText += std::string(c ? "," : "") + kColumns[c];
  insText += ") values (?";
  for (int c = 1; c < kColumnCount; ++c) insText += ",?";
  insText += ")";
  Check(SQLPrepare(sel, reinterpret_cast<SQLCHAR*>(selText.data()), SQL_NTS), "prepare select");
  Check(SQLPrepare(ins, reinterpret_cast<SQLCHAR*>(insText.data()), SQL_NTS), "prepare insert");
  std::vector<std::array<std::string, kColumnCount>> values(kRows);
  for (int i = 0; i < kRows; ++i)
    for (int c = 0; c < kColumnCount; ++c) values[i][c] = Value(i, c);
  SQLLEN lens[kColumnCount];
  char origen[8];
  SQLLEN origenInd = 0;
  int inserted = 0;
  auto load = [&] {
    for (int i = 0; i < kRows; ++i) {
      auto& v = values[i];
      for (int c = 0; c < 2; ++c) {
        lens[c] = static_cast<SQLLEN>(v[c].size());
        SQLBindParameter(sel, c + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 18, 0, v[c].data(), 0, &lens[c]);
      }
      Check(SQLExecute(sel), "select");
      bool exists = SQLFetch(sel) == SQL_SUCCESS;
      if (exists) SQLGetData(sel, 1, SQL_C_CHAR, origen, sizeof origen, &origenInd);
      SQLFreeStmt(sel, SQL_CLOSE);
      if (exists) continue;
      for (int c = 0; c < kColumnCount; ++c) {
        lens[c] = static_cast<SQLLEN>(v[c].size());
        SQLBindParameter(ins, c + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 70, 0, v[c].data(), 0, &lens[c]);
      }
      Check(SQLExecute(ins), "insert");
      ++inserted;
    }
  };
  // one untimed load first, so that both sides start on a file of the same size
  ClearTable();
  load();
  for (auto _ : state) {
    state.PauseTiming();
    ClearTable();
    inserted = 0;
    state.ResumeTiming();
    load();
  }
  if (inserted != kRows) state.SkipWithError("rows not inserted");
  state.SetItemsProcessed(state.iterations() * kRows);
  SQLFreeHandle(SQL_HANDLE_STMT, sel);
  SQLFreeHandle(SQL_HANDLE_STMT, ins);
}

BENCHMARK(BM_UpdateComitentes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainOdbc)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
