/*
 * Adapts the ADO query to serve as a provider's source dataset, and copies query settings from one
 * component to another. The transaction calls pass straight to the ADO base. The default order
 * falls back to an index on the key fields, and the table name is parsed from the SQL text.
 * Opening first copies the SQL text into the command text. The clone functions fill a given target
 * or a newly created one, and CloneDataSetAsQuery picks between them by the source's runtime
 * class, answering nil when the target's class does not match.
 */
#include "corvane/framework/XARADOQuery.h"

#include "corvane/framework/ComponentUtils.h"
#include "corvane/framework/NewMidasUtils.h"

namespace xar {

void TXARADOQuery::PSEndTransaction(bool commit) { db::TADOQuery::PSEndTransaction(commit); }

void TXARADOQuery::PSStartTransaction() { db::TADOQuery::PSStartTransaction(); }

std::unique_ptr<ds::TIndexDef> TXARADOQuery::PSGetDefaultOrderDef() {
  // A primary order from the base always wins; an index is built from PSGetKeyFields only when the
  // base gives none.
  if (auto base = db::TADOQuery::PSGetDefaultOrderDef()) return base;
  std::string keys = PSGetKeyFields();
  // With no key fields there is no default order, and the provider gets nullptr.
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
  // The texts are compared first, so an unchanged SQL text is not assigned to CommandText again.
  if (CommandText != text) CommandText = text;
  db::TADOQuery::OpenCursor(infoQuery);
}

TXARADOQuery* CloneADOQuery(TXARADOQuery* Source, TXARADOQuery* Target) {
  if (!Source) return nullptr;
  if (!Target) {
    // A new copy is owned by the source's owner, not by the caller.
    Target = new TXARADOQuery(Source->Owner());
    // An unnamed query (one made in code) gives an unnamed copy.
    if (!Source->Name().empty()) Target->SetName(UniqueComponentName(Source->Owner(), Source->Name()));
  }
  // The target is closed before any setting changes, so it is never left open on its old text.
  Target->Close();
  // Both the connection component and the connection string are copied, so the target gets
  // whichever one the source uses.
  Target->Connection = Source->Connection;
  Target->ConnectionString = Source->ConnectionString;
  // The parameters after the text: a change of text makes the list again.
  Target->SQL.Assign(Source->SQL);
  Target->Parameters = Source->Parameters;
  Target->KeyFields = Source->KeyFields;
  Target->CommandTimeout = Source->CommandTimeout;
  Target->EnableBCD = Source->EnableBCD;
  Target->SetFilterOptions(Source->FilterOptions());
  Target->SetFilter(Source->Filter());
  Target->SetFiltered(Source->Filtered());
  CopyDataSetEvents(*Source, *Target);
  return Target;
}

db::TQuery* CloneQuery(db::TQuery* Source, db::TQuery* Target) {
  if (!Source) return nullptr;
  if (!Target) {
    Target = new db::TQuery(Source->Owner());
    if (!Source->Name().empty()) Target->SetName(UniqueComponentName(Source->Owner(), Source->Name()));
  }
  Target->Close();
  // The platform's db::CloneQuery does the copying; this wrapper only adds the nil check, the
  // creation, the naming and the close.
  db::CloneQuery(Source, Target);
  return Target;
}

namespace {

// Clone(source) or, with a Target of the same class, Clone(source, target).
template <class Q, class F>
ds::TDataSet* CloneAs(Q* Source, ds::TDataSet* Target, F Clone) {
  // With no target, the clone creates one; a target of another class answers nil and is left
  // untouched.
  if (!Target) return Clone(Source, nullptr);
  auto* target = dynamic_cast<Q*>(Target);
  return target ? Clone(Source, target) : nullptr;
}

}  // namespace

ds::TDataSet* CloneDataSetAsQuery(ds::TDataSet* Source, ds::TDataSet* Target) {
  if (auto* query = dynamic_cast<TXARADOQuery*>(Source))
    return CloneAs(query, Target, [](TXARADOQuery* s, TXARADOQuery* t) { return CloneADOQuery(s, t); });
  if (auto* query = dynamic_cast<db::TQuery*>(Source))
    return CloneAs(query, Target, [](db::TQuery* s, db::TQuery* t) { return xar::CloneQuery(s, t); });
  return nullptr;
}

void SetQuerySQL(ds::TDataSet* DataSet, const rtl::TStrings& Lines) {
  rtl::TStrings* sql = nullptr;
  // Both casts are tried, and when both succeed the ADO query's SQL is the one filled.
  if (auto* q = dynamic_cast<db::TQuery*>(DataSet)) sql = &q->SQL;
  if (auto* q = dynamic_cast<db::TADOQuery*>(DataSet)) sql = &q->SQL;
  if (sql) sql->Assign(Lines);  // cleared and filled as one change
}

}  // namespace xar
