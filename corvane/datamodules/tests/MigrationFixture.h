// Paradox/dBase tables of an installation in temporary alias folders (VORTEN
// and PUBLICA) and their twins in the schema vorten_owner of a throw-away
// PostgreSQL cluster, for the migration's tests and benchmark.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/db/DBTables.h"
#include "platform/db/DbaseTable.h"
#include "platform/db/Odbc.h"
#include "platform/db/ParadoxTable.h"
#include "platform/db/tests/PgCluster.h"
#include "platform/os/tests/TempFolder.h"

namespace corvane::testing {

inline db::TLocalValue I(std::int64_t v) {
  return db::TLocalValue::Int(v);
}
inline db::TLocalValue D(double v) {
  return db::TLocalValue::Dbl(v);
}
inline db::TLocalValue S(std::string v) {
  return db::TLocalValue::Str(std::move(v));
}
inline db::TLocalValue Null() {
  return db::TLocalValue();
}

// The migrateto value that reaches the cluster, with a password that the
// log must never show.
inline std::string MigrateToOf(const db::testing::PgCluster& Pg,
                               const std::string& Password = "s3cr3t-Migra") {
  return "Provider=PostgreSQL;Data Source=" + Pg.DataSource() +
         ";Initial Catalog=postgres;User ID=xar;Password=" + Password;
}

class TMigrationFixture {
 public:
  TMigrationFixture() {
    vorten->DatabaseName = "VORTEN";
    vorten->Directory = vortenDir.Path();
    vorten->Session = session;
    publica->DatabaseName = "PUBLICA";
    publica->Directory = publicaDir.Path();
    publica->Session = session;
    sql.Open(pg.ConnectionString());
    sql.Execute("create schema vorten_owner");
  }

  // A table component on Database, its file written with Fields and Rows.
  db::TTable* AddTable(db::TDatabase* Database, const std::string& TableName, std::uint8_t Type,
                       const std::vector<db::TLocalField>& Fields, const std::vector<db::TLocalRow>& Rows) {
    auto* t = new db::TTable(&owner);
    t->Database = Database;
    t->TableName = TableName;
    db::TLocalTable table;
    table.Layout.TableType = Type;
    table.Layout.Fields = Fields;
    table.Rows = Rows;
    if (Type == db::lttDBase)
      db::WriteDbaseTable(t->Path(), table);
    else
      db::WriteParadoxTable(t->Path(), table);
    Tables.push_back(t);
    return t;
  }

  // The installation of the tests: each case of the copy in a table.
  void MakeInstallation() {
    using namespace db;
    AddTable(vorten, "PIZARRAS.DB", lttParadox,
             {{"Especie", fldPdxAlpha, 10, 0}, {"Precio", fldPdxNumber, 0, 0}},
             {{S("AL30"), D(101.5)}, {S("GD30"), D(99.25)}});
    AddTable(publica, "pizarras.dbf", lttDBase,
             {{"ESPECIE", fldDbfChar, 10, 0}, {"PRECIO", fldDbfNumeric, 12, 2}}, {{S("PUB1"), D(7.5)}});
    AddTable(vorten, "TITULOS.DB", lttParadox,
             {{"Codigo", fldPdxAlpha, 6, 0}, {"Nombre", fldPdxAlpha, 30, 0}}, {{S("AL30"), S("Bono 2030")}});
    AddTable(vorten, "titulos.dbf", lttDBase, {{"CODIGO", fldDbfChar, 6, 0}, {"NOMBRE", fldDbfChar, 30, 0}},
             {{S("DBF1"), S("copia para otros")}});
    AddTable(vorten, "CIERRE.DB", lttParadox, {{"Dato", fldPdxAlpha, 6, 0}}, {{S("C1")}});
    AddTable(vorten, "RESUMEN.DB", lttParadox, {{"Dato", fldPdxAlpha, 6, 0}}, {{S("R1")}});
    AddTable(vorten, "SINGEMELA.DB", lttParadox, {{"Dato", fldPdxAlpha, 6, 0}}, {{S("S1")}});
    // Columns in another order in the target: matched by name.
    AddTable(vorten, "NULOS.DB", lttParadox,
             {{"Id", fldPdxLong, 0, 0},
              {"Cantidad", fldPdxLong, 0, 0},
              {"Texto", fldPdxAlpha, 10, 0},
              {"Nota", fldPdxAlpha, 10, 0},
              {"Fecha", fldPdxDate, 0, 0}},
             {{I(1), Null(), Null(), Null(), Null()},
              {I(2), I(5), S("x"), S("y"), I(LocalDayNumber(2024, 5, 2))}});
    AddTable(vorten, "GRANDES.DB", lttParadox, {{"Id", fldPdxLong, 0, 0}, {"Valor", fldPdxNumber, 0, 0}},
             {{I(1), D(1e16)}, {I(2), D(-2e16)}, {I(3), D(123.25)}});
    AddTable(vorten, "VACIA.DB", lttParadox, {{"Dato", fldPdxAlpha, 6, 0}}, {});

    sql.Execute("create table vorten_owner.pizarras (especie varchar(10) not null, precio float)");
    sql.Execute("create table vorten_owner.pizarraspub (especie varchar(10) not null, precio float)");
    sql.Execute("create table vorten_owner.titulos (codigo varchar(6) not null, nombre varchar(30))");
    sql.Execute("insert into vorten_owner.titulos values ('OLD', 'fila anterior')");
    sql.Execute("create table vorten_owner.cierre (dato varchar(6))");
    sql.Execute("create table vorten_owner.resumen (dato varchar(6))");
    sql.Execute(
        "create table vorten_owner.nulos (fecha date not null, nota varchar(10), texto varchar(10) not null, "
        "cantidad integer not null, id integer not null)");
    sql.Execute("create table vorten_owner.grandes (id integer not null, valor float)");
    sql.Execute("create table vorten_owner.vacia (dato varchar(6))");
  }

  // The rows of a query as "a|b;c|d" (nulls as "-").
  std::string Rows(const std::string& Query) {
    ds::TClientDataSet d;
    sql.Query(Query).LoadInto(d);
    std::string out;
    for (d.First(); !d.Eof(); d.Next()) {
      if (!out.empty()) out += ';';
      for (int c = 0; c < d.FieldCount(); ++c) {
        if (c > 0) out += '|';
        out += d.Fields(c)->IsNull() ? std::string("-") : d.Fields(c)->AsString();
      }
    }
    return out;
  }

  db::testing::PgCluster pg;
  db::TConnection sql;
  os::test::TTempFolder vortenDir, publicaDir;
  rtl::TComponent owner{nullptr};
  db::TSession* session = new db::TSession(&owner);
  db::TDatabase* vorten = new db::TDatabase(&owner);
  db::TDatabase* publica = new db::TDatabase(&owner);
  std::vector<db::TTable*> Tables;
};

}  // namespace corvane::testing
