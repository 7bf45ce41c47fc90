// Test support: catalog answers made from a schema (see SchemaFixture.h).
#include "corvane/deploy/tests/SchemaFixture.h"

#include "corvane/deploy/SQLDMOTexts.h"
#include "platform/rtl/Format.h"

namespace deploy::testing {

namespace {

TFixtureCell S(const std::string& text) { return TFixtureCell{'s', text, 0}; }
TFixtureCell I(long long v) { return TFixtureCell{'i', "", v}; }
TFixtureCell B(bool v) { return TFixtureCell{'b', "", v ? 1 : 0}; }
TFixtureCell N() { return TFixtureCell{}; }

TFixtureAnswer Rows(int width, std::vector<std::vector<TFixtureCell>> rows) {
  TFixtureResult r;
  r.Width = width;
  for (auto& row : rows) {
    row.resize(static_cast<size_t>(width));
    r.Rows.push_back(std::move(row));
  }
  TFixtureAnswer a;
  a.Results.push_back(std::move(r));
  return a;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\r\n" : "") + lines[i];
  return out;
}

}  // namespace

std::string CatalogDefault(const std::string& carried) {
  if (carried.empty()) return "";
  if (carried[0] == '(') return carried;
  if (carried.find_first_not_of(' ') == std::string::npos) return "(' ')";
  if (carried.find_first_not_of("0123456789.-") == std::string::npos) return "((" + carried + "))";
  return "(" + carried + ")";
}

TFixtureAnswer DatabaseList(const std::string& database, bool withDatabase) {
  std::vector<std::vector<TFixtureCell>> rows = {{S("master"), I(661), S("sa"), S("x")}};
  if (withDatabase) rows.push_back({S(database), I(661), S("sa"), S("x")});
  return Rows(4, rows);
}

void AddSchemaAnswers(TCatalogFixture& f, const TCarriedSchema& schema, const std::string& database,
                      bool withDatabase) {
  f.Set(kMsSQLTexts[sqlFillDatabases], DatabaseList(database, withDatabase));
  std::vector<std::vector<TFixtureCell>> users = {{S("dbo"), S("sa"), S("public"), I(1), B(true)}};
  int uid = 5;
  for (const auto& u : schema.Usuarios) users.push_back({S(u.Nombre), S(u.Login), S("public"), I(uid++), B(true)});
  f.Set(kMsSQLTexts[sqlFillUsers], Rows(5, users));
  f.Set(kMsSQLTexts[sqlFillUserTypes], Rows(17, {}));
  std::vector<std::vector<TFixtureCell>> tables;
  int id = 1000;
  for (const auto& t : schema.Tablas) {
    tables.push_back({S(t.Nombre), S(t.Propietario), N(), I(id++), B(false)});
    std::vector<std::vector<TFixtureCell>> cols;
    for (const auto& c : t.Columnas) {
      std::vector<TFixtureCell> row(26);
      row[0] = S(c.Nombre);
      row[2] = S(c.TipoBase);
      row[3] = I(c.Longitud);
      row[4] = I(c.Precision);
      row[5] = I(c.Escala);
      row[9] = B(c.PermiteNulos);
      row[10] = B(c.Identity);
      row[15] = c.ValorDefecto.empty() ? N() : S(CatalogDefault(c.ValorDefecto));
      row[25] = c.Collate.empty() ? N() : S(c.Collate);
      cols.push_back(std::move(row));
    }
    f.Set(rtl::Format(kMsSQLTexts[sqlFillColumns], t.Propietario, t.Nombre), Rows(26, cols));
    f.Set(rtl::Format(kMsSQLTexts[sqlHasIndexes], t.Propietario, t.Nombre), Rows(1, {{I(t.Indices.empty() ? 0 : 1)}}));
    std::vector<std::vector<TFixtureCell>> indexes;
    for (const auto& ix : t.Indices) {
      std::vector<TFixtureCell> row(23);
      row[0] = S(ix.Nombre);
      row[1] = I(ix.Unico ? 2 : 0);
      for (size_t k = 0; k < ix.Columnas.size() && k < 16; ++k) row[4 + k] = S(ix.Columnas[k]);
      row[22] = I(0);
      indexes.push_back(std::move(row));
    }
    f.Set(rtl::Format("exec sp_MShelpindex N'[%s].[%s]'", t.Propietario, t.Nombre), Rows(23, indexes));
    std::vector<std::vector<TFixtureCell>> keys;
    if (t.HasKey && !t.KeyColumns.empty()) {
      std::vector<TFixtureCell> row(46);
      row[0] = I(1);
      row[1] = S("pk_" + t.Nombre);
      for (size_t k = 0; k < t.KeyColumns.size() && k < 16; ++k) row[7 + k] = S(t.KeyColumns[k]);
      row[39] = I(1);
      row[45] = I(0);
      keys.push_back(std::move(row));
    }
    f.Set(rtl::Format(kMsSQLTexts[sqlFillKeys], t.Propietario, t.Nombre), Rows(46, keys));
  }
  f.Set(kMsSQLTexts[sqlFillTables], Rows(5, tables));
  auto programmables = [&](TDMOSql fill, TDMOSql text, const std::vector<TCarriedScriptItem>& items, int systemColumn,
                           int width, bool dropLeadingLine) {
    std::vector<std::vector<TFixtureCell>> rows;
    for (const auto& v : items) {
      std::vector<TFixtureCell> row(static_cast<size_t>(width));
      row[0] = S(v.Nombre);
      row[1] = S(v.Propietario);
      row[systemColumn] = B(false);
      rows.push_back(std::move(row));
      std::vector<std::string> lines = v.ScriptSQL;
      if (dropLeadingLine && !lines.empty() && lines.front().empty()) lines.erase(lines.begin());
      f.Set(rtl::Format(kMsSQLTexts[text], v.Propietario, v.Nombre, v.Propietario, v.Nombre),
            Rows(1, {{S(Join(lines))}}));
    }
    f.Set(kMsSQLTexts[fill], Rows(width, rows));
  };
  programmables(sqlFillViews, sqlViewText, schema.Views, 4, 8, false);
  programmables(sqlFillFunctions, sqlFunctionText, schema.Funciones, 5, 13, true);
  f.Set(kMsSQLTexts[sqlFillStoredProcedures], Rows(9, {}));
  f.SetPrefix("exec sp_MSdependencies ", Rows(3, {}));
  f.SetPrefix("select   name = o.name,   owner = schema_name(syss.schema_id)", Rows(6, {}));
  f.SetPrefix("select   name = o.name,   owner = schema_name(schema_id)", Rows(6, {}));
}

TCatalogFixture SchemaFixture(const TCarriedSchema& schema, const std::string& database, bool withDatabase) {
  TCatalogFixture f;
  AddSchemaAnswers(f, schema, database, withDatabase);
  return f;
}

}  // namespace deploy::testing
