#include "corvane/framework/XARADOQuery.h"

namespace xar {

void TXARADOQuery::PSEndTransaction(bool commit) { db::TADOQuery::PSEndTransaction(commit); }

void TXARADOQuery::PSStartTransaction() { db::TADOQuery::PSStartTransaction(); }

std::unique_ptr<ds::TIndexDef> TXARADOQuery::PSGetDefaultOrderDef() {
  if (auto base = db::TADOQuery::PSGetDefaultOrderDef()) return base;
  std::string keys = PSGetKeyFields();
  if (keys.empty()) return nullptr;
  GetFieldList(keys);  // raises for a key field that is missing
  auto ix = std::make_unique<ds::TIndexDef>();
  ix->Name = "default_index";
  ix->Fields = keys;
  return ix;
}

std::string TXARADOQuery::PSGetTableName() { return db::GetTableNameFromSQL(SQL.Text()); }

void TXARADOQuery::OpenCursor(bool infoQuery) {
  std::string text = SQL.Text();
  if (CommandText != text) CommandText = text;
  db::TADOQuery::OpenCursor(infoQuery);
}

}  // namespace xar
