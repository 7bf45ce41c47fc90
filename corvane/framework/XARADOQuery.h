// TXARADOQuery: the query of the SQL Server data modules, the source dataset
// of a provider. Over the ADO query it makes sure that the command text
// always follows the SQL text at open, that a provider always gets a default
// order (the key fields when the query has no primary order), and that the
// provider's table comes from the SQL text.
#pragma once

#include <memory>
#include <string>

#include "platform/db/ADOQuery.h"
#include "platform/db/DBTables.h"
#include "platform/rtl/StringList.h"

namespace xar {

class TXARADOQuery : public db::TADOQuery {
 public:
  explicit TXARADOQuery(rtl::TComponent* AOwner) : db::TADOQuery(AOwner) {}

  void PSEndTransaction(bool commit) override;
  // The base order; otherwise, with key fields, an index "default_index" on
  // them (no options). Raises for a key field the query does not have.
  std::unique_ptr<ds::TIndexDef> PSGetDefaultOrderDef() override;
  // The table named by the SQL text (see db::GetTableNameFromSQL).
  std::string PSGetTableName() override;
  void PSStartTransaction() override;

 protected:
  // Takes the SQL text as command text when the two differ, then opens.
  void OpenCursor(bool infoQuery) override;
};

// Copies a query's settings into Target, or into a new query owned by the
// source's owner and named UniqueComponentName(owner, source name) (unnamed
// when the source is): SQL text,
// parameters, key fields, command time-out, EnableBCD, filter, filter options
// and Filtered, OnFilterRecord, the dataset events, ConnectionString and
// Connection. The copy is closed. A nil Source gives nil.
TXARADOQuery* CloneADOQuery(TXARADOQuery* Source, TXARADOQuery* Target = nullptr);

// A local-table query's settings (db::CloneQuery: statement, parameters,
// database, filter and events) copied into Target, or into a new query owned
// and named as CloneADOQuery's copy. The copy is closed. A nil Source gives
// nil.
db::TQuery* CloneQuery(db::TQuery* Source, db::TQuery* Target = nullptr);

// A db::TQuery copied by CloneQuery, a TXARADOQuery by CloneADOQuery; any
// other dataset (or a Target of another class) gives nil.
ds::TDataSet* CloneDataSetAsQuery(ds::TDataSet* Source, ds::TDataSet* Target = nullptr);

// The SQL of a db::TQuery or of an ADO query (its descendants too) cleared
// and filled with Lines; any other dataset is left alone.
void SetQuerySQL(ds::TDataSet* DataSet, const rtl::TStrings& Lines);

}  // namespace xar
