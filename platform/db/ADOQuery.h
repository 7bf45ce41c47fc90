// TADOQuery: a dataset filled by a SQL query over an ODBC connection, with
// the provider-support hooks that let a provider resolve deltas into the
// query's table through generated, parameterized statements.
//
// The records are read whole when the query opens (a static cursor). The
// query uses the connection it is given (observed, it must outlive the query)
// or, without one, a connection of its own opened from ConnectionString.
// Thread safety: as a dataset, one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Params.h"
#include "platform/db/Odbc.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"

namespace db {

// The table a query reads: the first name after the top-level FROM, with its
// owner when it is qualified ("vorten_owner.Agentes"), brackets and double
// quotes taken off each part. "" when FROM is missing or followed by a
// subquery, or when the query reads more than one table (a comma or a JOIN).
std::string GetTableNameFromSQL(const std::string& sql);

class TADOQuery : public rtl::TComponent, public ds::TDataSet {
 public:
  explicit TADOQuery(rtl::TComponent* AOwner);
  ~TADOQuery() override;

  // The component's name is the dataset's name.
  using rtl::TComponent::Name;
  void SetName(const std::string& NewName) override;

  // The connection the query runs on; nullptr: its own, from ConnectionString.
  TConnection* Connection = nullptr;
  std::string ConnectionString;
  // The statement as lines, and the text the command runs (set from SQL at
  // every change of SQL; it can also be set directly).
  rtl::TStringList SQL;
  std::string CommandText;
  // ":name" parameters of the statement, made again when the command text
  // changed (values of names that stay are kept); bound at each run.
  ds::TParams Parameters;
  int CommandTimeout = 30;
  bool EnableBCD = true;
  // See TFetchOptions::SmallDecimalsAsInteger.
  bool SmallDecimalsAsInteger = false;
  // Fields (";"-separated) that identify a record: they get pfInKey when the
  // query opens.
  std::string KeyFields;

  // Runs the command text; answers the rows it changed. Several statements
  // outside a transaction of the connection run in one of their own: all of
  // them commit or, when one fails, none.
  long long ExecSQL();
  // The connection in use (opening the query's own when needed).
  TConnection& ActiveConnection();

  // Provider support.
  void PSStartTransaction() override;
  void PSEndTransaction(bool commit) override;
  bool PSInTransaction() override;
  int PSExecuteStatement(const std::string& sql, const std::vector<Variant>& params) override;
  void PSExecute() override;
  void PSSetCommandText(const std::string& text) override;
  std::string PSGetCommandText() override { return SQL.Text(); }
  void PSSetParams(const Variant& packedParams) override;
  bool PSCanReload() override { return true; }
  bool PSCanReleaseRecords() override { return true; }
  Variant PSGetParams() override;
  std::string PSGetQuoteChar() override;
  // KeyFields when set, else the fields marked pfInKey.
  std::string PSGetKeyFields() override;
  // The primary index of IndexDefs, nullptr when there is none.
  virtual std::unique_ptr<ds::TIndexDef> PSGetDefaultOrderDef();
  // The fields of PSGetDefaultOrderDef, "" without one.
  std::string PSGetDefaultOrder() override;

 protected:
  void OpenCursor(bool infoQuery) override;
  // Brings Parameters in line with the command text's markers.
  void SyncParameters();

 private:
  std::vector<Variant> ParamValues(const TParsedSql& parsed);
  std::string paramsText_;
  std::unique_ptr<TConnection> own_;
};

}  // namespace db
