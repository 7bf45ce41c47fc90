// Components over the local table engine: a session with its table
// passwords, a database (an alias's folder), tables, queries in SQLite's
// dialect over the folder's files (LocalSql.h) and a batch move. Datasets on
// the pattern of TADOQuery: a component and a ds::TDataSet holding the
// records read when it opens. A TTable writes its file whole after every
// post or delete through the cursor: every value a record did not change as
// the file held it, bit for bit; a deleted record of a .DBF stays in its
// place, marked, until PackTable.
//
// Thread safety: one thread at a time per session and its databases.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Params.h"
#include "platform/db/LocalSql.h"
#include "platform/db/LocalTable.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"

namespace db {

// How an alias name becomes a folder (the program sets it, e.g. to
// common::GetAliasPath); without one an alias has no folder.
void SetLocalAliasResolver(std::function<std::string(const std::string&)> resolver);
std::string ResolveLocalAlias(const std::string& alias);

class TSession : public rtl::TComponent {
 public:
  explicit TSession(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  // Passwords that open protected tables; never logged.
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords() { passwords_.clear(); }
  const std::vector<std::string>& Passwords() const { return passwords_; }

 private:
  std::vector<std::string> passwords_;
};

class TDatabase : public rtl::TComponent {
 public:
  explicit TDatabase(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  std::string DatabaseName;
  std::string AliasName;
  // A folder of its own; when empty, the alias's folder.
  std::string Directory;
  // The session whose passwords open its tables (observed), may be nullptr.
  TSession* Session = nullptr;

  // The folder; raises rtl::EDatabaseError when the alias has none.
  std::string Folder() const;
  // The path of a table file in the folder (found in any letter case; the
  // name as given when no file exists yet). A name without extension means
  // its .DB, else its .DBF, else a new .DB.
  std::string TablePath(const std::string& tableName) const;
  // The SQL engine over the folder ("BACKUP\" names the BACKUP alias), made
  // at first use and again when the folder or the passwords changed.
  TLocalSql& Sql();

 private:
  std::unique_ptr<TLocalSql> sql_;
  std::string sqlFolder_;
  std::vector<std::string> sqlPasswords_;
};

// Field types of the engine's physical types.
ds::TFieldDef LocalFieldDef(const TLocalField& f);

class TTable : public rtl::TComponent, public ds::TDataSet {
 public:
  explicit TTable(rtl::TComponent* AOwner);
  ~TTable() override;
  using rtl::TComponent::Name;
  void SetName(const std::string& NewName) override;

  TDatabase* Database = nullptr;  // observed
  std::string TableName;
  // The password a protected table is written with ("" keeps the one the
  // session opened it with).
  std::string Password;

  bool Exists() const;
  // Creates the table (replacing a file of the same name) from a layout.
  void CreateTable(const TLocalLayout& layout);
  void DeleteTable();
  // Rewrites it without rows (the layout stays). An open table is opened
  // again on the file (here and after PackTable).
  void EmptyTable();
  // dBase: removes the rows marked deleted (the others keep their order);
  // answers how many went.
  size_t PackTable();
  // The layout as the file holds it.
  TLocalLayout Layout() const;
  std::string Path() const;
  // Writes the current records whole.
  void SaveTable();

 protected:
  void OpenCursor(bool infoQuery) override;
  void AfterChange() override;

 private:
  std::string WritePassword() const;
  void Reopen();
  // The open table as its file holds it: layout, autoincrement, every row in
  // file order with its deleted mark (parallel to Rows).
  TLocalTable loaded_;
  // Per row of loaded_: the id of the record read from it, 0 for a row
  // marked deleted.
  std::vector<std::uint32_t> rowIds_;
};

class TQuery : public rtl::TComponent, public ds::TDataSet {
 public:
  explicit TQuery(rtl::TComponent* AOwner);
  ~TQuery() override;
  using rtl::TComponent::Name;
  void SetName(const std::string& NewName) override;

  TDatabase* Database = nullptr;  // observed
  rtl::TStringList SQL;
  ds::TParams Params;
  // Runs the statement; answers the rows it changed.
  long long ExecSQL();

 protected:
  void OpenCursor(bool infoQuery) override;

 private:
  TLocalSqlParams ParamList() const;
};

// Copies the query's statement, parameters, database and dataset settings
// and events onto `target`.
void CloneQuery(const TQuery* source, TQuery* target);

enum TBatchMode { batAppend, batUpdate, batAppendUpdate, batDelete, batCopy };

class TBatchMove : public rtl::TComponent {
 public:
  explicit TBatchMove(rtl::TComponent* AOwner) : rtl::TComponent(AOwner) {}
  ds::TDataSet* Source = nullptr;  // observed
  TTable* Destination = nullptr;   // observed
  TBatchMode Mode = batAppend;
  // Fields are matched by name; batCopy makes the destination from the
  // source's layout when the source is a TTable, else appends. In a keyed
  // destination batAppendUpdate replaces the row of the same key (batUpdate
  // too, and adds no other row); batAppend counts it as a key violation.
  void Execute();
  // Rows written, rows refused (a value that does not fit, a key already
  // there), of the last Execute.
  long MovedCount = 0;
  long ProblemCount = 0;
  long KeyViolCount = 0;
};

}  // namespace db
