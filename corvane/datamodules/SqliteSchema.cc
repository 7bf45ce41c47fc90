/*
 * Turns the carried schema into SQLite statements and applies them. SqliteColumnType maps each
 * column's SQL Server type, and SqliteCreateTable and SqliteCreateIndexes build statements from
 * one carried table. TSqliteRebuild::Run walks CarriedSchema's tables in a single transaction. It
 * creates a table only when sqlite_master lacks it, but issues the index statements for every
 * table on each run.
 */
#include "corvane/datamodules/SqliteSchema.h"

#include "platform/db/Odbc.h"
#include "platform/db/SqliteDecimal.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

std::string Quoted(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    // An embedded double quote is doubled: ab"c becomes "ab""c".
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

std::string ColumnList(const std::vector<std::string>& names) {
  std::string r;
  for (const auto& n : names) {
    if (!r.empty()) r += ",";
    r += Quoted(n);
  }
  return r;
}

// A default written as the catalog shows it ("('*')", "((0))", "(getdate())")
// as SQLite takes it; "" when it has no equivalent.
std::string SqliteDefault(const std::string& value) {
  std::string v = rtl::Trim(value);
  while (v.size() >= 2 && v.front() == '(' && v.back() == ')') v = rtl::Trim(v.substr(1, v.size() - 2));
  if (v.empty()) return "";
  // The current-time forms map to CURRENT_TIMESTAMP, which SqliteCreateTable writes without
  // parentheses.
  if (rtl::SameText(v, "getdate()") || rtl::SameText(v, "current_timestamp")) return "CURRENT_TIMESTAMP";
  // An N prefix is dropped, and a quoted text is then returned with its quotes.
  if ((v[0] == 'N' || v[0] == 'n') && v.size() > 1 && v[1] == '\'') v = v.substr(1);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v;
  double d = 0;
  rtl::TFormatSettings fs;
  fs.DecimalSeparator = '.';
  // A number is kept as written. Any other expression yields "", and the column gets no DEFAULT.
  if (rtl::TryStrToFloat(v, d, fs)) return v;
  return "";
}

// The first column of the first row as an integer; 0 when there is none.
long long ScalarInt(const db::TResultSet& rs) {
  if (rs.Rows.Empty() || rs.Fields.empty()) return 0;
  const ds::Cell c = rs.Rows.Get(0, 0);
  // A null or otherwise valueless cell reads as 0, like a result with no rows or no columns.
  if (c.state != ds::Cell::kValue) return 0;
  // A float column is truncated toward zero; any other type is read from the integer member.
  if (rs.Fields[0].DataType == ds::ftFloat) return static_cast<long long>(c.d);
  return c.i;
}

bool IsSoleIdentityKey(const deploy::TCarriedTable& t, const deploy::TCarriedColumn& c) {
  // Only an identity column that is the table's whole key qualifies. An identity column inside a
  // composite key is declared normally, and the key becomes a table constraint.
  return c.Identity && t.KeyColumns.size() == 1 && rtl::SameText(t.KeyColumns[0], c.Nombre);
}

}  // namespace

std::string SqliteColumnType(const deploy::TCarriedColumn& Column) {
  const std::string t = rtl::LowerCase(Column.TipoBase);
  // The length suffix is used only for character types. For example, varchar 15 gives
  // "varchar(15)", nchar 10 gives "char(10)", and nvarchar with length 0 or less gives "text".
  const std::string len = Column.Longitud > 0 ? "(" + std::to_string(Column.Longitud) + ")" : "";
  if (t == "varchar" || t == "nvarchar" || t == "char" || t == "nchar") {
    if (Column.Longitud <= 0) return "text";  // (max)
    return (t == "char" || t == "nchar" ? "char" : "varchar") + len;
  }
  if (t == "text" || t == "ntext" || t == "xml" || t == "sysname") return "text";
  if (t == "int" || t == "integer") return "int";
  if (t == "smallint" || t == "tinyint" || t == "bigint" || t == "bit" || t == "real" || t == "float" ||
      t == "datetime" || t == "date" || t == "time")
    return t;
  if (t == "smalldatetime" || t == "datetime2") return "datetime";
  // A precision of 0 or less falls back to 18, with the scale taken as given. Numeric, unlike
  // decimal, keeps its plain numeric(p,s) spelling.
  if (t == "decimal") return db::ExactDecimalType(Column.Precision > 0 ? Column.Precision : 18, Column.Escala);
  if (t == "numeric")
    return t + "(" + std::to_string(Column.Precision > 0 ? Column.Precision : 18) + "," +
           std::to_string(Column.Escala) + ")";
  if (t == "money") return db::ExactDecimalType(19, 4);
  if (t == "smallmoney") return db::ExactDecimalType(10, 4);
  if (t == "uniqueidentifier") return "varchar(36)";
  if (t == "image" || t == "varbinary" || t == "binary" || t == "timestamp" || t == "rowversion") return "blob";
  // a user-defined type or anything else: kept, SQLite stores any value in it
  return t.empty() ? "text" : t;
}

std::vector<std::string> SqliteCreateTable(const deploy::TCarriedTable& Table) {
  // A table without columns yields no statement, the same test SqliteTablesLeftOut uses.
  if (Table.Columnas.empty()) return {};
  std::string sql = "CREATE TABLE vorten_owner." + Quoted(Table.Nombre) + " (";
  bool inlineKey = false;
  for (size_t i = 0; i < Table.Columnas.size(); ++i) {
    const auto& c = Table.Columnas[i];
    if (i) sql += ", ";
    if (IsSoleIdentityKey(Table, c)) {
      // This column gets no mapped type, NOT NULL or default, and inlineKey stops a second key
      // from being declared below.
      sql += Quoted(c.Nombre) + " integer PRIMARY KEY AUTOINCREMENT";
      inlineKey = true;
      continue;
    }
    const std::string type = SqliteColumnType(c);
    sql += Quoted(c.Nombre) + " " + type;
    // A non-negative ExactDecimalScale marks the exact decimal types, and only those get
    // kDecimalCollation.
    if (db::ExactDecimalScale(type) >= 0) sql += std::string(" COLLATE ") + db::kDecimalCollation;
    if (!c.PermiteNulos) sql += " NOT NULL";
    std::string def = SqliteDefault(c.ValorDefecto);
    // A literal default is wrapped in parentheses, so '*' becomes DEFAULT ('*') and 0 becomes
    // DEFAULT (0).
    if (!def.empty()) sql += " DEFAULT " + (def == "CURRENT_TIMESTAMP" ? def : "(" + def + ")");
  }
  if (!inlineKey && !Table.KeyColumns.empty()) {
    // a key column the table does not know leaves the key out
    bool known = true;
    for (const auto& k : Table.KeyColumns) {
      bool found = false;
      for (const auto& c : Table.Columnas) found = found || rtl::SameText(c.Nombre, k);
      known = known && found;
    }
    // When any key column is unknown, the table is created with no primary key at all.
    if (known) sql += ", CONSTRAINT " + Quoted("pk_" + Table.Nombre) + " PRIMARY KEY (" + ColumnList(Table.KeyColumns) + ")";
  }
  sql += ")";
  return {sql};
}

std::vector<std::string> SqliteCreateIndexes(const deploy::TCarriedTable& Table) {
  std::vector<std::string> out;
  if (Table.Columnas.empty()) return out;
  // Columns are compared in order, so an index on (b,a) is still created for a key on (a,b).
  auto sameAsKey = [&](const std::vector<std::string>& cols) {
    if (cols.size() != Table.KeyColumns.size()) return false;
    for (size_t i = 0; i < cols.size(); ++i)
      if (!rtl::SameText(cols[i], Table.KeyColumns[i])) return false;
    return true;
  };
  for (const auto& ix : Table.Indices) {
    // the primary key's own index already is this one
    if (ix.Columnas.empty() || sameAsKey(ix.Columnas)) continue;
    bool known = true;
    for (const auto& k : ix.Columnas) {
      bool found = false;
      for (const auto& c : Table.Columnas) found = found || rtl::SameText(c.Nombre, k);
      known = known && found;
    }
    if (!known) continue;
    // IF NOT EXISTS lets Run issue these on every pass, including for tables that already existed.
    out.push_back(std::string("CREATE ") + (ix.Unico ? "UNIQUE " : "") + "INDEX IF NOT EXISTS vorten_owner." +
                  Quoted(Table.Nombre + "_" + ix.Nombre) + " ON " + Quoted(Table.Nombre) + " (" +
                  ColumnList(ix.Columnas) + ")");
  }
  return out;
}

std::vector<std::string> SqliteTablesLeftOut() {
  std::vector<std::string> out;
  for (const auto& t : deploy::CarriedSchema().Tablas)
    if (t.Columnas.empty()) out.push_back(t.Nombre);
  return out;
}

void TSqliteRebuild::Run(const std::string& OleDbConnString) {
  db::TConnection c;
  // The OLE DB string is converted to an ODBC one before opening.
  c.Open(db::OleDbToOdbc(OleDbConnString));
  std::vector<std::string> created;
  c.BeginTrans();
  try {
    for (const auto& t : deploy::CarriedSchema().Tablas) {
      if (t.Columnas.empty()) continue;
      // With collate nocase, a table differing only in case counts as present and is not created
      // again.
      auto exists = c.Query("select count(*) from vorten_owner.sqlite_master where type = 'table' and name = ? "
                            "collate nocase",
                            {rtl::Variant(t.Nombre)});
      if (ScalarInt(exists) == 0) {
        // Existing tables are never altered; only the missing ones are created here.
        for (const auto& sql : SqliteCreateTable(t)) c.Execute(sql);
        created.push_back("Tabla creada: " + t.Nombre);
      }
      for (const auto& sql : SqliteCreateIndexes(t)) c.Execute(sql);
    }
    c.CommitTrans();
  } catch (...) {
    // Any failure undoes everything created in this run and rethrows the exception.
    c.RollbackTrans();
    throw;
  }
  c.Close();
  // Created grows only after a successful commit and close. Entries from earlier runs are kept, so
  // repeated runs accumulate their lines.
  Created.insert(Created.end(), created.begin(), created.end());
}

}  // namespace corvane
