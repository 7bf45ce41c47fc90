// TXARTable: the local table the Paradox/dBase module serves, as a
// provider's dataset. While mtoNotUseTransactionWithProvider is set (the
// default) the provider's transactions take nothing back: between
// PSStartTransaction and PSEndTransaction (a batch, during which the table
// answers that it is in a transaction) the provider's statements are held
// by the local SQL engine and written to the file together, with one
// rewrite, at PSEndTransaction, whether it commits or not. A command text
// the provider gives runs on the table's database between
// BeforeExecuteCommand and AfterExecuteCommand.
//
// A provider's statements (the changes of an apply) run on the table's file
// through the local SQL engine; outside a batch each is written to the file
// before it answers. A statement that fails changes nothing and raises,
// inside a batch too (it is checked as the write would check it). After a
// change reaches the file the table is closed when it was open, so that the
// next read sees the file.
//
// Threads: one thread at a time (the service thread or the thread that
// applies the caches); the table's own SQL engine serves only it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBTables.h"
#include "platform/db/LocalSql.h"

namespace corvane {

enum TXARTableOption : unsigned { mtoNotUseTransactionWithProvider = 1 };
using TXARTableOptions = unsigned;

using TXARExecuteEvent = std::function<void(rtl::TObject* Sender, const std::string& aCommandText)>;

class TXARTable : public db::TTable {
 public:
  explicit TXARTable(rtl::TComponent* AOwner) : db::TTable(AOwner) {}

  TXARTableOptions XAROptions = mtoNotUseTransactionWithProvider;
  TXARExecuteEvent BeforeExecuteCommand;
  TXARExecuteEvent AfterExecuteCommand;
  // Where a table without its own database finds one by name (the session's
  // databases); may be unset.
  std::function<db::TDatabase*(const std::string& name)> SessionDatabase;
  std::string DatabaseName;

  const std::string& CommandText() const { return commandText_; }
  // Runs the kept command text; answers the rows it changed (0 without a
  // database).
  int ExecuteCommand();

  void PSStartTransaction() override;
  void PSEndTransaction(bool commit) override;
  bool PSInTransaction() override;
  void PSSetCommandText(const std::string& text) override;
  void PSExecute() override;
  // `sql` with "?" markers, bound in order to `params`; answers the rows
  // changed. Raises rtl::EDatabaseError when the table has no database or
  // the statement fails.
  int PSExecuteStatement(const std::string& sql, const std::vector<rtl::Variant>& params) override;

 private:
  bool NoTransactions() const { return XAROptions & mtoNotUseTransactionWithProvider; }
  // Database, else the session's database of DatabaseName; may be nullptr.
  db::TDatabase* OwnDatabase() const;
  // A change reached the file: an open table is closed to be read again.
  void Changed(long long rows);
  std::string commandText_;
  // The SQL engine of the provider's statements, for the folder, passwords
  // and table layout it was made with.
  std::unique_ptr<db::TLocalSql> sql_;
  std::string sqlFolder_;
  std::vector<std::string> sqlPasswords_;
  std::string sqlLayout_;
  std::vector<db::TLocalField> sqlFields_;
  // A batch is open; the rows its statements changed so far.
  bool batch_ = false;
  long long batchRows_ = 0;
};

}  // namespace corvane
