/*
 * Builds and runs the module's direct-data statements: GetData reads a table or one page of it,
 * DeleteData removes the rows matching a condition, and UpdateData updates or inserts one row.
 * Each statement builder checks the caller's text first. The table must be in the carried schema,
 * fields and order items must be identifiers, and the condition goes through the filter parser
 * into SQL text with bound values. Anything wrong is refused with EDataModuleError before SQL is
 * formed. The module methods then open an ODBC connection from dbVORTEN's connection string and
 * bind the values; delete and update failures are logged and answer 0.
 */
#include "corvane/datamodules/DirectData.h"

#include <map>

#include "common/StrTools.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/SqlLiterals.h"
#include "corvane/deploy/CarriedSchema.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Filter.h"
#include "platform/dataset/Provider.h"
#include "platform/db/Odbc.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

[[noreturn]] void Refuse(const std::string& What) { throw EDataModuleError(What); }

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  return s.size() >= prefix.size() && rtl::SameText(std::string_view(s).substr(0, prefix.size()), prefix);
}

// Items of a ","-separated list, blanks around them taken off.
std::vector<std::string> ListItems(const std::string& Text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = Text.find(',', start);
    // Splits at each comma, so "a, b" gives "a" and "b", while empty text or a trailing comma
    // gives an empty item, which callers then refuse as not an identifier.
    out.push_back(rtl::Trim(std::string_view(Text).substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

// Keeps an owner prefix in either form as the caller typed it and adds "[vorten_owner]." when
// there is none: "Clientes" becomes "[vorten_owner].Clientes", provided the schema has that table.
std::string CheckedTableName(const std::string& Table) {
  std::string prefix = "[vorten_owner].";
  std::string name = Table;
  for (std::string_view p : {std::string_view("[vorten_owner]."), std::string_view("vorten_owner.")})
    if (StartsWithNoCase(Table, p)) {
      prefix = Table.substr(0, p.size());
      name = Table.substr(p.size());
      break;
    }
  if (!IsIdentifier(name) || !deploy::CarriedSchema().FindTable(name))
    Refuse("La tabla '" + Table + "' no es una tabla de la base de datos");
  return prefix + name;
}

void CheckFieldList(const std::string& Fields) {
  if (Fields.empty() || Fields == "*") return;
  for (const std::string& item : ListItems(Fields))
    if (!IsIdentifier(item)) Refuse("Lista de campos no v\xE1lida: '" + Fields + "'");
}

void CheckOrder(const std::string& Order) {
  if (rtl::Trim(Order).empty()) return;
  for (const std::string& item : ListItems(Order)) {
    // An item is a column name optionally followed by blanks and a direction: "Fecha DESC" gives
    // name "Fecha" and direction "DESC", while "Fecha" alone gives an empty direction.
    size_t blank = item.find_first_of(" \t");
    std::string name = item.substr(0, blank);
    std::string dir = blank == std::string::npos ? "" : rtl::Trim(std::string_view(item).substr(blank));
    if (!IsIdentifier(name) || !(dir.empty() || rtl::SameText(dir, "ASC") || rtl::SameText(dir, "DESC")))
      Refuse("Orden no v\xE1lido: '" + Order + "'");
  }
}

TDirectStatement ConditionStatement(const std::string& Condition) {
  TDirectStatement out;
  if (rtl::Trim(Condition).empty()) return out;
  try {
    // The callback sees each column name the condition uses; throwing EFilterError from it makes a
    // bad name take the same refusal path as a parse error.
    ds::TSqlCondition c = ds::FilterToSql(Condition, [](const std::string& name) {
      if (!IsIdentifier(name)) throw ds::EFilterError("'" + name + "' is not a column name");
    });
    out.Text = std::move(c.Text);
    out.Values = std::move(c.Values);
  } catch (const ds::EFilterError& e) {
    Refuse("Condici\xF3n no v\xE1lida: '" + Condition + "': " + e.what());
  }
  return out;
}

// Builds the statement only to raise its refusal; the result is discarded.
void CheckCondition(const std::string& Condition) { ConditionStatement(Condition); }

TDirectStatement GetDataStatement(const std::string& Table, const std::string& Fields, int RowsPerPage,
                                  int PageNumber, const std::string& Order, const std::string& Condition,
                                  TSqlDialect Dialect) {
  const std::string table = CheckedTableName(Table);
  CheckFieldList(Fields);
  CheckOrder(Order);
  TDirectStatement where = ConditionStatement(Condition);
  // rows per page 0 or less cannot make a page: all rows are read
  const bool paged = PageNumber > 0 && RowsPerPage > 0;
  TDirectStatement st;
  // The field list goes into the text as given, which is only acceptable because CheckFieldList
  // has accepted it above.
  st.Text = "SELECT " + ((Fields.empty() || Fields == "*") ? std::string(" * ") : Fields);
  // The window count puts the total number of matching rows on every row of the page.
  if (paged) st.Text += ",count(*) over() as TotRows ";
  st.Text += " FROM " + table;
  if (!where.Text.empty()) st.Text += " WHERE " + where.Text;
  std::string order = Order;
  // A paged query with no order asked for still gets an ORDER BY, so the page clause always
  // follows one.
  if (order.empty() && paged) order = "(SELECT NULL) ";
  if (!order.empty()) st.Text += " ORDER BY " + order;
  // The offset is computed in long long: 50 rows per page and page 3 give offset 100 and count 50.
  if (paged)
    st.Text += PageClause(Dialect, std::to_string(static_cast<long long>(RowsPerPage) * (PageNumber - 1)),
                          std::to_string(RowsPerPage));
  st.Values = std::move(where.Values);
  return st;
}

TDirectStatement DeleteDataStatement(const std::string& Table, const std::string& Condition) {
  const std::string table = CheckedTableName(Table);
  TDirectStatement where = ConditionStatement(Condition);
  if (where.Text.empty()) Refuse("DELETE_DATA sin condici\xF3n: no se borra la tabla entera");
  TDirectStatement st;
  st.Text = "DELETE FROM " + table + " WHERE " + where.Text;
  st.Values = std::move(where.Values);
  return st;
}

std::string UpdateDataStatement(const std::string& Table, const ds::TParams& Keys, const ds::TParams& Values,
                                TSqlDialect Dialect) {
  // For keys Id and values Nombre this builds the condition from "Id=:Id", the set list
  // "Nombre=:Nombre", the columns "Id,Nombre" and the values ":Id,:Nombre" for the insert branch.
  const std::string t = CheckedTableName(Table);
  std::string w, s, c, v;
  auto name = [](const ds::TParam& p) -> const std::string& {
    if (!IsIdentifier(p.Name)) Refuse("Nombre de campo no v\xE1lido: '" + p.Name + "'");
    return p.Name;
  };
  for (int i = 0; i < Keys.Count(); ++i) {
    const std::string& n = name(Keys[i]);
    common::AddCondition(n + "=:" + n, w, true);
    common::AddParam(",", n, c);
    common::AddParam(",", ":" + n, v);
  }
  for (int i = 0; i < Values.Count(); ++i) {
    const std::string& n = name(Values[i]);
    common::AddParam(",", n + "=:" + n, s);
    common::AddParam(",", n, c);
    common::AddParam(",", ":" + n, v);
  }
  return UpdateElseInsert(Dialect, t, w, s, c, v);
}

// ---------------------------------------------------------------- module

namespace {

std::string OdbcOf(const TModuleConnection& c) { return db::OleDbToOdbc(c.ConnectionString); }

}  // namespace

rtl::Variant TdmComunADO::GetData(const std::string& Table, const std::string& Fields, int RowsPerPage,
                                  int PageNumber, const std::string& Order, const std::string& Condition) {
  TDirectStatement st = GetDataStatement(Table, Fields, RowsPerPage, PageNumber, Order, Condition, Dialect());
  db::TConnection conn;
  conn.Open(OdbcOf(dbVORTEN));
  db::TFetchOptions options;
  options.EnableBCD = false;
  ds::TClientDataSet rows;
  conn.Query(st.Text, st.Values, options).LoadInto(rows);
  ds::TDataSetProvider provider;
  provider.DataSet = &rows;
  int recsOut = 0;
  rtl::Variant params, ownerData;
  // -1 asks for every row, sent with its metadata in one packet.
  return provider.GetRecords(-1, recsOut, ds::grMetaData, "", params, ownerData);
}

int TdmComunADO::DeleteData(const std::string& Table, const std::string& Condition) {
  TDirectStatement st = DeleteDataStatement(Table, Condition);
  try {
    db::TConnection conn;
    conn.Open(OdbcOf(dbVORTEN));
    // Answers the number of rows deleted; a failure is logged below and answers 0.
    return static_cast<int>(conn.Execute(st.Text, st.Values));
  } catch (const std::exception& e) {
    Host().LogEvent(std::string("Error en DELETE_DATA:") + e.what(), kLogError, kDirectDataErrorMask);
    return 0;
  }
}

int TdmComunADO::UpdateData(const std::string& Table, const ds::TParams& Keys, const ds::TParams& Values) {
  const std::string sql = UpdateDataStatement(Table, Keys, Values, Dialect());
  db::TConnection conn;
  try {
    // Named markers become positional ones, and the values are collected in marker order; a
    // missing or empty parameter is bound as NULL.
    db::TParsedSql parsed = db::ParseParamMarkers(sql);
    std::vector<rtl::Variant> values;
    values.reserve(parsed.Names.size());
    for (const std::string& n : parsed.Names) {
      // a value parameter wins over a key parameter of the same name
      const ds::TParam* p = Values.FindParam(n);
      if (!p) p = Keys.FindParam(n);
      values.push_back(p && !p->Value.IsEmpty() ? p->Value : rtl::Variant::Null());
    }
    conn.Open(OdbcOf(dbVORTEN));
    // SQLite's form is two statements: both or neither
    conn.BeginTrans();
    const long long changed = conn.Execute(parsed.Text, values);
    conn.CommitTrans();
    return static_cast<int>(changed);
  } catch (const std::exception& e) {
    // There is only a transaction to roll back when the failure came after BeginTrans; an open or
    // parse failure has none.
    if (conn.InTransaction()) {
      try {
        conn.RollbackTrans();
      } catch (const std::exception&) {
        // the connection is dropped below; the first error is the one told
      }
    }
    Host().LogEvent(std::string("Error en UPDATE_DATA:") + e.what(), kLogError, kDirectDataErrorMask);
    return 0;
  }
}

}  // namespace corvane
