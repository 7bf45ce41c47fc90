/*
 * Copies the rows of local tables into same-named tables under vorten_owner on an ODBC connection.
 * MigrateData first checks the migrateto text with IsMigrationTarget and opens one connection. For
 * each table it then empties the twin with TRUNCATE and hands the table to CopyToAdoTbl.
 * CopyToAdoTbl matches fields to target columns by name, batches rows into one multi-row
 * parameterized INSERT, and retries a failed batch row by row. Each failure is logged to the host
 * and makes the result false, but the remaining tables are still copied.
 */
#include "corvane/datamodules/BdeMigration.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/ConnectionStringProp.h"
#include "common/XMLConfigTools.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The keys of an OLE DB or ODBC connection string, upper-cased; false when
// the text is not "key=value" pairs (values may be quoted with ' or ", the
// quote doubled inside, or braced).
bool ConnectionKeys(const std::string& s, std::vector<std::string>& keys) {
  // Works one pair at a time: it skips separators, takes the key up to the next '=', then skips
  // the value either to its closing quote or to the next ';'. Example: "Provider=X; Pwd='a''b'"
  // yields PROVIDER and PWD, because the doubled quote after a is stepped over as part of the
  // value.
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    while (i < n && (s[i] == ';' || std::isspace(static_cast<unsigned char>(s[i])))) ++i;
    if (i == n) break;
    const size_t eq = s.find('=', i);
    if (eq == std::string::npos) return false;
    std::string key = rtl::Trim(s.substr(i, eq - i));
    if (key.empty()) return false;
    // Keys hold only letters, digits, spaces and underscores, so stray text fails here or, with no
    // '=' at all, at the find above.
    for (char c : key)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '_') return false;
    keys.push_back(rtl::UpperCase(key));
    i = eq + 1;
    while (i < n && s[i] == ' ') ++i;
    if (i < n && (s[i] == '"' || s[i] == '\'' || s[i] == '{')) {
      const char close = s[i] == '{' ? '}' : s[i];
      size_t k = i + 1;
      for (;;) {
        if (k >= n) return false;
        if (s[k] == close) {
          // A doubled closing character stands for itself inside the value; for braces the doubled
          // character is "}}".
          if (k + 1 < n && s[k + 1] == close) {
            k += 2;
            continue;
          }
          break;
        }
        ++k;
      }
      i = k + 1;
      while (i < n && s[i] == ' ') ++i;
      // After a quoted value only spaces may come before the next ';', so Pwd='a'b is refused.
      if (i < n && s[i] != ';') return false;
    } else {
      const size_t semi = s.find(';', i);
      // An unquoted value runs to the next ';' or to the end, and may itself contain '=' and
      // spaces.
      i = semi == std::string::npos ? n : semi;
    }
  }
  // Text holding only separators yields no keys and is refused.
  return !keys.empty();
}

bool IsIdentifier(const std::string& s) {
  // The name is pasted unquoted into SQL text, so only letters, digits and underscores pass, with
  // no leading digit; an empty name fails.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool IsTextField(ds::TFieldType t) {
  return ds::IsTextType(t);
}

// The value a column that takes no null gets for a null: "" for text, the
// column type's zero otherwise.
rtl::Variant ZeroFor(ds::TFieldType target, bool sourceIsText) {
  // A text source wins over the target type: a null from a text field bound for a numeric column
  // still becomes "".
  if (sourceIsText || IsTextField(target)) return rtl::Variant(std::string());
  if (target == ds::ftBoolean) return rtl::Variant(false);
  if (ds::IsDateType(target)) return rtl::Variant::FromDateTime(0);
  return rtl::Variant(0);
}

// Rows per INSERT: SQL Server takes at most 1000 rows and 2100 parameters,
// and the PostgreSQL driver mis-writes a date parameter numbered from 1000 on.
size_t RowsPerStatement(size_t columns) {
  // Worked numbers: 10 columns give 999/10 = 99 rows, or 990 parameters; 1 column gives 999 rows;
  // more than 999 columns give 0, which is clamped up to 1. The max guards against dividing by
  // zero.
  return std::clamp<size_t>(999 / std::max<size_t>(columns, 1), 1, 1000);
}

// Example: 2 columns and 3 rows give head followed by "(?,?),(?,?),(?,?)".
std::string InsertStatement(const std::string& head, size_t columns, size_t rows) {
  std::string one = "(";
  for (size_t c = 0; c < columns; ++c) one += c == 0 ? "?" : ",?";
  one += ")";
  std::string sql = head;
  sql.reserve(head.size() + rows * (one.size() + 1));
  for (size_t r = 0; r < rows; ++r) {
    if (r > 0) sql += ',';
    sql += one;
  }
  return sql;
}

void LogError(TModuleHost& Host, const std::string& Text) {
  Host.LogEvent(Text, kLogError, kMask28);
}

}  // namespace

std::string ReadMigrateTo(xml::IXMLNode AccesoDatos) {
  return common::GetSubKeyValueDef(AccesoDatos, "migrateto", "no");
}

bool IsMigrationTarget(const std::string& MigrateTo) {
  std::vector<std::string> keys;
  // Text that is not key=value pairs, such as "no", is no target.
  if (!ConnectionKeys(MigrateTo, keys)) return false;
  // At least one key must name where to connect; a string holding only, say, a password is
  // refused.
  const bool names = std::any_of(keys.begin(), keys.end(), [](const std::string& k) {
    return k == "PROVIDER" || k == "DATA SOURCE" || k == "SERVER" || k == "DRIVER" || k == "DSN";
  });
  if (!names) return false;
  try {
    // The converted string is discarded: only whether the conversion throws matters.
    db::OleDbToOdbc(MigrateTo);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string MaskMigrateTo(const std::string& MigrateTo) {
  std::vector<std::string> keys;
  // The parse result is ignored; keys read before a parse failure still take part in the choice
  // below.
  ConnectionKeys(MigrateTo, keys);
  const bool odbc =
      std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k == "DRIVER" || k == "DSN"; });
  // A DRIVER or DSN key selects ODBC-style masking; anything else is masked as OLE DB.
  return odbc ? db::MaskConnectionString(MigrateTo) : common::ConnStrMasked(MigrateTo);
}

bool CopyToAdoTbl(db::TConnection& Target, db::TTable& Source, const std::string& Name, TModuleHost& Host) {
  bool ok = true;
  try {
    Source.Open();
    Source.First();
    // An empty table is closed and counts as copied, with nothing logged.
    if (Source.Eof()) {
      Source.Close();
      return true;
    }
    const int fieldCount = Source.FieldCount();
    Host.LogEvent(rtl::Format("Copiando %s con %d campos y %d registros ", Source.TableName, fieldCount,
                              Source.RecordCount()),
                  kLogInfo, kMask28);

    const std::string table = "vorten_owner." + Name;
    // "where 1=0" returns no rows, only the column definitions used for matching and for Required
    // and DataType below.
    const db::TResultSet shape = Target.Query("select * from " + table + " where 1=0");
    const std::string quote = Target.IdentifierQuoteChar();

    // Source field -> target column, by name.
    struct TColumn {
      ds::TField* Source;
      const ds::TFieldDef* Target;
    };
    std::vector<TColumn> columns;
    std::vector<ds::TField*> unmatched;
    std::string head = "INSERT INTO " + table + " (";
    for (int i = 0; i < fieldCount; ++i) {
      ds::TField* f = Source.Fields(i);
      auto t = std::find_if(shape.Fields.begin(), shape.Fields.end(),
                            [&](const ds::TFieldDef& d) { return rtl::SameText(d.Name, f->FieldName()); });
      // A column name that contains the identifier quote character cannot be quoted, so its field
      // is treated as unmatched.
      if (t == shape.Fields.end() || (!quote.empty() && t->Name.find(quote) != std::string::npos)) {
        unmatched.push_back(f);
        continue;
      }
      head += (columns.empty() ? "" : ",") + quote + t->Name + quote;
      columns.push_back({f, &*t});
    }
    head += ") VALUES ";
    // A field without a twin column cannot be copied: said once, with the
    // first row's value.
    for (ds::TField* f : unmatched) {
      LogError(Host, rtl::Format("Campo %s,Error %s valor %s", f->FieldName(),
                                 "no hay columna con ese nombre en " + table, f->AsString()));
      ok = false;
    }
    // With no matched column there is nothing to insert, so the table fails.
    if (columns.empty()) {
      Source.Close();
      return false;
    }

    const size_t perStatement = RowsPerStatement(columns.size());
    // The full-size statement text is built once and reused for every full batch; only the last,
    // shorter batch builds its own.
    const std::string full = InsertStatement(head, columns.size(), perStatement);
    std::vector<rtl::Variant> values;
    // Row-major layout: row r occupies values[r*columns, (r+1)*columns), which the per-row retry
    // relies on.
    values.reserve(perStatement * columns.size());
    size_t rows = 0;

    // Runs the gathered rows; when several fail together, each is tried on
    // its own so that only the bad ones are dropped.
    auto flush = [&] {
      if (rows == 0) return;
      try {
        Target.Execute(rows == perStatement ? full : InsertStatement(head, columns.size(), rows), values);
      } catch (const std::exception& e) {
        if (rows == 1) {
          LogError(Host, std::string("Post Error ") + e.what());
          ok = false;
        } else {
          // Each row of the failed batch runs alone. With 99 rows and one bad row, 98 statements
          // succeed and one is logged.
          const std::string single = InsertStatement(head, columns.size(), 1);
          for (size_t r = 0; r < rows; ++r) {
            std::vector<rtl::Variant> one(values.begin() + static_cast<long>(r * columns.size()),
                                          values.begin() + static_cast<long>((r + 1) * columns.size()));
            try {
              Target.Execute(single, one);
            } catch (const std::exception& e1) {
              LogError(Host, std::string("Post Error ") + e1.what());
              ok = false;
            }
          }
        }
      }
      // The batch is reset whether or not it succeeded, so no row is sent twice.
      values.clear();
      rows = 0;
    };

    for (; !Source.Eof(); Source.Next()) {
      for (const TColumn& c : columns) {
        try {
          rtl::Variant v = c.Source->Value();
          if (v.IsNull() || v.IsEmpty()) {
            // A Required target column gets ZeroFor's value; any other column gets an explicit
            // Null.
            if (c.Target->Required)
              v = ZeroFor(c.Target->DataType, IsTextField(c.Source->DataType()));
            else
              v = rtl::Variant::Null();
          } else if (v.VarType() == rtl::varDouble || v.VarType() == rtl::varSingle) {
            const double d = v.AsDouble();
            // Only double and single variants are checked. 1e16 becomes 999999999999999 and -1e16
            // its negative, each with a warning; integer values pass unchanged.
            if (std::fabs(d) > kMigrateMaxValue) {
              v = rtl::Variant(d > 0 ? kMigrateMaxValue : -kMigrateMaxValue);
              Host.LogEvent(rtl::Format("Campo %s, %s valor %s", c.Source->FieldName(),
                                        "Muy grande se trunca", c.Source->AsString()),
                            kLogWarning, kMask28);
            }
          }
          values.push_back(std::move(v));
        } catch (const std::exception& e) {
          std::string text;
          try {
            text = c.Source->AsString();
          } catch (const std::exception&) {
            // the value cannot be shown either: the line names the field and the error
          }
          LogError(Host, rtl::Format("Campo %s,Error %s valor %s", c.Source->FieldName(), e.what(), text));
          // The Null placeholder keeps every row at exactly columns values, so the batch offsets
          // stay aligned.
          values.push_back(rtl::Variant::Null());
          ok = false;
        }
      }
      // The batch is sent as soon as it reaches perStatement rows.
      if (++rows == perStatement) flush();
    }
    // Sends the partial batch that remains after the last row.
    flush();
    Source.Close();
  } catch (const std::exception& e) {
    LogError(Host, "CopyToAdoTbl failed! (" + Source.TableName + ") " + e.what());
    rtl::RunCleanup("CopyToAdoTbl: cerrar " + Source.TableName, [&Source] { Source.Close(); });
    return false;
  }
  return ok;
}

bool MigrateData(const std::string& ConnectionString, const std::vector<db::TTable*>& Tables,
                 const std::string& PublicaDatabaseName, TModuleHost& Host) {
  // Logged, but answered true, so the caller sees nothing to migrate rather than a failure.
  if (!IsMigrationTarget(ConnectionString)) {
    LogError(Host, "accesoDatos/migrateto no es una cadena de conexi\xF3n: no se migran datos");
    return true;
  }
  db::TConnection target;
  target.CommandTimeout = Host.GetCommandTimeOut();
  // A connection failure propagates to the caller; no table is touched.
  target.Open(db::OleDbToOdbc(ConnectionString));
  bool ok = true;
  for (db::TTable* t : Tables) {
    // Null or unnamed entries and titulos.dbf (compared lower-cased) are skipped.
    if (!t || t->TableName.empty() || rtl::LowerCase(t->TableName) == "titulos.dbf") continue;
    // The directory and extension are dropped, e.g. "Precios.DB" becomes "Precios".
    std::string name = rtl::ChangeFileExt(rtl::ExtractFileName(t->TableName), "");
    if (rtl::SameText(name, "cierre") || rtl::SameText(name, "resumen")) continue;
    // The comparison is case-sensitive: only the lower-case "pizarras" of the public database is
    // renamed.
    if (name == "pizarras" && t->Database && rtl::SameText(t->Database->DatabaseName, PublicaDatabaseName))
      name = "pizarras" + std::string("pub");
    try {
      // A bad name and a failed truncate both skip the table without setting ok to false.
      if (!IsIdentifier(name)) throw rtl::EDatabaseError("nombre de tabla no v\xE1lido");
      target.Execute("Truncate table vorten_owner." + name);
    } catch (const std::exception& e) {
      LogError(Host, "Truncate failed (" + name + ") " + e.what());
      continue;
    }
    if (!CopyToAdoTbl(target, *t, name, Host)) ok = false;
  }
  return ok;
}

}  // namespace corvane
