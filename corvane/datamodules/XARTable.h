// TXARTable: the local table the Paradox/dBase module serves, as a
// provider's dataset. While mtoNotUseTransactionWithProvider is set (the
// default) the provider's transactions do nothing and the table answers
// that it is in one; a command text the provider gives runs on the table's
// database between BeforeExecuteCommand and AfterExecuteCommand.
#pragma once

#include <functional>
#include <string>

#include "platform/db/DBTables.h"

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

 private:
  bool NoTransactions() const { return XAROptions & mtoNotUseTransactionWithProvider; }
  std::string commandText_;
};

}  // namespace corvane
