#include "corvane/datamodules/PurgeSQL.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// The first column of every row, as text.
std::vector<std::string> FirstColumn(db::TConnection& c, const std::string& sql,
                                     const std::vector<rtl::Variant>& params) {
  // The result is loaded into a client dataset only to walk its rows; only column 0 is kept, so an
  // empty result answers an empty vector.
  db::TResultSet rs = c.Query(sql, params);
  ds::TClientDataSet d;
  rs.LoadInto(d);
  std::vector<std::string> out;
  for (d.First(); !d.Eof(); d.Next()) out.push_back(d.Fields(0)->AsString());
  return out;
}

}  // namespace

std::string SqlServerTableExistsSQL(const std::string& Table) {
  // Only user tables ('U') of the vorten_owner schema count.
  return rtl::Format("select 1 from  sysobjects where  id = object_id('vorten_owner.%s') and type = 'U'", Table);
}

std::string SqlServerColumnTypeSQL(const std::string& Table, const std::string& Column) {
  // The match is by column name and table name only, with no schema filter; callers use the first
  // row.
  return rtl::Format(
      "Select systypes.name from syscolumns inner join systypes on syscolumns.[xtype] = systypes.[xtype] "
      "where syscolumns.name = '%s' and Object_Name(syscolumns.id) = '%s'",
      Column, Table);
}

std::string SqlServerKeyColumnsSQL(const std::string& Table) {
  // Only primary key columns of the table in vorten_owner are returned, with no ORDER BY.
  return rtl::Format(
      "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.KEY_COLUMN_USAGE WHERE "
      "OBJECTPROPERTY(OBJECT_ID(CONSTRAINT_SCHEMA + '.' + QUOTENAME(CONSTRAINT_NAME)), 'IsPrimaryKey') = 1 AND "
      "TABLE_NAME = '%s' AND TABLE_SCHEMA = 'vorten_owner'",
      Table);
}

std::string PurgeDeleteSQL(const std::string& Table, const std::string& Where) {
  // With Table "Ventas" and Where " where Alta < :Fecha", this gives "delete from " + kPurgeSchema
  // + ".Ventas  where Alta < :Fecha". An empty Where deletes every row.
  return std::string("delete from ") + kPurgeSchema + "." + Table + " " + Where;
}

std::vector<std::string> BackupDeleteLines(const std::string& BackupDb, const std::string& BackupTable,
                                           const std::string& SourceTable, const std::vector<std::string>& Keys,
                                           const std::string& Where) {
  const std::string target = BackupDb + "." + kPurgeSchema + "." + BackupTable;
  std::string keys;
  for (const std::string& k : Keys) keys += (keys.empty() ? "" : ",") + k;
  // With keys Id and Linea, the lines are the DELETE of the target, a FROM selecting Id,Linea from
  // the source, the WHERE, ") AS A ", then "WHERE target.Id = A. Id " and "AND target.Linea = A.
  // Linea ".
  std::vector<std::string> lines = {"DELETE " + target + " ",
                                    "FROM (SELECT " + keys + " FROM " + kPurgeSchema + "." + SourceTable};
  if (!Where.empty()) lines.push_back(Where);
  lines.push_back(") AS A ");
  for (size_t i = 0; i < Keys.size(); ++i)
    lines.push_back((i ? "AND " : "WHERE ") + target + "." + Keys[i] + " = A. " + Keys[i] + " ");
  return lines;
}

std::vector<std::string> BackupInsertLines(const std::string& BackupDb, const std::string& BackupTable,
                                           const std::string& SourceTable, const std::string& Where) {
  // insert ... select * has no column list, so the backup table needs the source's columns in the
  // same order.
  std::vector<std::string> lines = {"INSERT into " + BackupDb + "." + kPurgeSchema + "." + BackupTable +
                                    " select * from " + kPurgeSchema + "." + SourceTable};
  if (!Where.empty()) lines.push_back(Where);
  return lines;
}

// The DBMS name is compared ignoring letter case.
bool IsSQLiteConnection(db::TConnection& Connection) { return rtl::SameText(Connection.DbmsName(), "SQLite"); }

bool PurgeTableExists(db::TConnection& Connection, const std::string& Table) {
  if (IsSQLiteConnection(Connection))
    return !FirstColumn(Connection,
                        "select 1 from vorten_owner.sqlite_master where type = 'table' and name = ? collate nocase",
                        {rtl::Variant(Table)})
                .empty();
  return !FirstColumn(Connection, SqlServerTableExistsSQL(Table), {}).empty();
}

std::string PurgeColumnTypeName(db::TConnection& Connection, const std::string& Table, const std::string& Column) {
  std::vector<std::string> names;
  if (IsSQLiteConnection(Connection)) {
    // the declared type without its size: "decimal(6,0)" is "decimal"
    names = FirstColumn(Connection,
                        "select type from pragma_table_info(?, 'vorten_owner') where name = ? collate nocase",
                        {rtl::Variant(Table), rtl::Variant(Column)});
    if (!names.empty()) {
      // For example, " DECIMAL(6,0)" loses its size and blanks and becomes "decimal".
      std::string t = names[0];
      const size_t p = t.find('(');
      if (p != std::string::npos) t.erase(p);
      return rtl::LowerCase(rtl::Trim(t));
    }
    // A column that is not found answers kNoColumnType, for which PurgeDateValue gives no value.
    return kNoColumnType;
  }
  names = FirstColumn(Connection, SqlServerColumnTypeSQL(Table, Column), {});
  return names.empty() ? kNoColumnType : names[0];
}

std::vector<std::string> PurgeKeyColumns(db::TConnection& Connection, const std::string& Table) {
  if (IsSQLiteConnection(Connection))
    return FirstColumn(Connection, "select name from pragma_table_info(?, 'vorten_owner') where pk > 0 order by pk",
                       {rtl::Variant(Table)});
  return FirstColumn(Connection, SqlServerKeyColumnsSQL(Table), {});
}

// "datetime" takes the date as it is, and "decimal" takes the yymmdd integer, letter case ignored.
// Any other name, such as "date" or "int", answers false and leaves Value untouched.
bool PurgeDateValue(const std::string& TypeName, rtl::TDateTime KeepDate, rtl::Variant& Value) {
  if (rtl::SameText(TypeName, "datetime")) {
    Value = rtl::Variant(KeepDate);
    return true;
  }
  if (rtl::SameText(TypeName, "decimal")) {
    Value = rtl::Variant(rtl::StrToInt(rtl::FormatDateTime("yymmdd", KeepDate)));
    return true;
  }
  return false;
}

}  // namespace corvane
