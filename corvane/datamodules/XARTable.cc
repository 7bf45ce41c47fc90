#include "corvane/datamodules/XARTable.h"

namespace corvane {

void TXARTable::PSStartTransaction() {
  if (!NoTransactions()) db::TTable::PSStartTransaction();
}

void TXARTable::PSEndTransaction(bool commit) {
  if (!NoTransactions()) db::TTable::PSEndTransaction(commit);
}

bool TXARTable::PSInTransaction() { return NoTransactions() || db::TTable::PSInTransaction(); }

void TXARTable::PSSetCommandText(const std::string& text) {
  if (!text.empty()) commandText_ = text;
}

int TXARTable::ExecuteCommand() {
  if (BeforeExecuteCommand) BeforeExecuteCommand(this, commandText_);
  db::TDatabase* database = Database;
  if (!database && SessionDatabase) database = SessionDatabase(DatabaseName);
  int rows = 0;
  if (database) {
    db::TQuery q(nullptr);
    q.Database = database;
    q.SQL.SetText(commandText_);
    rows = static_cast<int>(q.ExecSQL());
  }
  if (AfterExecuteCommand) AfterExecuteCommand(this, commandText_);
  return rows;
}

void TXARTable::PSExecute() { ExecuteCommand(); }

}  // namespace corvane
