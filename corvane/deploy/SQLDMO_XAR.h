// An object model of a SQL Server catalog: a server with databases and
// logins; a database with tables, views, procedures, functions, users and
// user-defined types; a table with columns, indexes, keys and triggers. It is
// read with T-SQL catalog queries (SQLDMOTexts.h) through a TDBConnection and
// writes the drop scripts of live objects.
//
// Lists fill on first use (EnsureLoaded); a fill that raised stays loaded.
// A failed catalog query or statement reaches the caller as EDMOCatalogError
// (the deployment stops on it); connection and transaction errors pass as
// they are. Not thread safe: a server and its objects serve one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/deploy/DB_Connection.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace deploy {

// A catalog query or statement that failed.
class EDMOCatalogError : public rtl::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};
// A database looked up by a name the server does not have.
class EDMONotFound : public rtl::EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

class TDMOServer;
class TDMODatabase;
class TDMOTable;

// Flag bits the script operations read; the others are carried.
constexpr int kScriptDrop = 0x1;
constexpr int kScriptHeader = 0x20000;
constexpr int kScriptQualify = 0x40000;

// Catalog object types.
constexpr int kTypeUserDatatype = 1;
constexpr int kTypeView = 4;
constexpr int kTypeTable = 8;
constexpr int kTypeProcedure = 16;
constexpr int kTypeTrigger = 256;
constexpr int kTypeFunction = 4096;

// Name quoting by SQL Server's rules: "]" doubled inside brackets, "'"
// doubled inside a literal. Ordinary names are unchanged.
std::string QuoteBracketed(const std::string& name);
std::string QuoteLiteral(const std::string& text);

class TDMOObject {
 public:
  virtual ~TDMOObject() = default;
  std::string Name;
};

// A list of owned objects filled from the catalog on first use.
class TDMOList {
 public:
  virtual ~TDMOList() = default;
  bool IsLoaded() const { return loaded_; }
  void SetLoaded(bool value) { loaded_ = value; }
  // Fills once: neither loaded nor being filled -> Fill, then loaded (also
  // when Fill raised; the exception passes on).
  void EnsureLoaded();
  virtual void Fill() = 0;
  virtual void Clear() = 0;

 private:
  bool loaded_ = false;
  bool filling_ = false;
};

template <class T>
class TDMOListOf : public TDMOList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  T* operator[](int i) const { return items_.at(static_cast<size_t>(i)).get(); }
  T* Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }
  void Clear() override { items_.clear(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 protected:
  std::vector<std::unique_ptr<T>> items_;
};

// ---------------------------------------------------------------------------
// Objects

class TDMOLogin : public TDMOObject {
 public:
  TDMOServer* Server = nullptr;
};

class TDMODatabaseObject : public TDMOObject {
 public:
  TDMODatabase* Database = nullptr;
  std::string Owner;
  bool SystemObject = false;
  // The server of the object's database.
  TDMOServer& Server() const;
};

// Views, procedures and functions: source text and dependency rows.
class TDMOProgrammable : public TDMODatabaseObject {
 public:
  // Fetched on first request.
  const std::string& Text();
  // Fetched on the first request; later requests get the same rows whatever their flags.
  const TDBQueryResults& Dependencies(int flags);
  virtual std::string Script(int flags) = 0;

 protected:
  virtual std::string FetchText() = 0;
  virtual void FetchDependencies(int flags, TDBQueryResults& rows) = 0;

 private:
  std::string text_;
  bool textFetched_ = false;
  TDBQueryResults deps_;
  bool depsFetched_ = false;
};

class TDMOView : public TDMOProgrammable {
 public:
  std::string Script(int flags) override;

 protected:
  std::string FetchText() override;
  void FetchDependencies(int flags, TDBQueryResults& rows) override;
};

class TDMOStoredProcedure : public TDMOProgrammable {
 public:
  std::string Script(int flags) override;

 protected:
  std::string FetchText() override;
  void FetchDependencies(int flags, TDBQueryResults& rows) override;
};

class TDMOUserDefinedFunction : public TDMOProgrammable {
 public:
  std::string Script(int flags) override;

 protected:
  std::string FetchText() override;
  void FetchDependencies(int flags, TDBQueryResults& rows) override;
};

class TDMOUserDefinedDatatype : public TDMODatabaseObject {
 public:
  std::string BaseType;
  int Length = 0;
  std::string Default;  // never filled
  int UserTypeId = 0;
  int Precision = 0;
  int Scale = 0;
  bool AllowNulls = false;
  std::string Collation;
  std::string Script(int /*flags*/) { return std::string(); }
};

class TDMOUser : public TDMOObject {
 public:
  TDMODatabase* Database = nullptr;
  int UserId = 0;
  bool SystemUser = false;
  std::string LoginName;
  // The objects of a type (kType*) the user owns, listed again on every request.
  const std::vector<TDMODatabaseObject*>& ListOwnedObjects(int type);
  // No role list is provided: always nullptr.
  const std::vector<std::string>* Roles() const { return nullptr; }
  std::string Script(int flags);
  std::vector<TDMODatabaseObject*> Owned;  // not owning
};

class TDMOTableObject : public TDMOObject {
 public:
  TDMOTable* Table = nullptr;
};

class TDMOColumn : public TDMOTableObject {
 public:
  std::string Default;
  std::string Type;
  int Length = 0;
  std::string Default2;  // never filled
  bool AllowNulls = false;
  bool Identity = false;
  int Precision = 0;
  int Scale = 0;
  std::string Collation;
};

class TDMOIndex : public TDMOTableObject {
 public:
  int Status = 0;
  bool KeyIndex = false;
  std::vector<std::string> Columns;  // "-" before a descending column
};

class TDMOKey : public TDMOTableObject {
 public:
  bool Clustered = false;
  std::vector<std::string> Columns;
  std::string ReferencedTable;
  std::vector<std::string> ReferencedColumns;
  int Type = 0;  // 1 primary key, 3 foreign key, others as the catalog gives them
  std::string Script(int flags);
};

class TDMOTrigger : public TDMODatabaseObject {
 public:
  std::string Script(int /*flags*/) { return std::string(); }
};

// ---------------------------------------------------------------------------
// Lists

template <class T, class Owner>
class TDMOOwnedList : public TDMOListOf<T> {
 public:
  explicit TDMOOwnedList(Owner* owner) : owner_(owner) {}
  Owner* ListOwner() const { return owner_; }

 protected:
  Owner* owner_;
};

class TDMOListDatabases : public TDMOOwnedList<TDMODatabase, TDMOServer> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  // Ignoring case; the found database becomes current on the connection.
  // Raises EDMONotFound with the catalog's text when there is none.
  TDMODatabase& ByName(const std::string& name);
  TDMODatabase* AddNew();
};

class TDMOListLogins : public TDMOOwnedList<TDMOLogin, TDMOServer> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  // Always nullptr.
  TDMOLogin* ByName(const std::string&) const { return nullptr; }
};

// Database lists looked up by name and owner, ignoring case in both.
template <class T>
class TDMODatabaseList : public TDMOOwnedList<T, TDMODatabase> {
 public:
  using TDMOOwnedList<T, TDMODatabase>::TDMOOwnedList;
  T* Find(const std::string& name, const std::string& owner) const {
    for (const auto& o : this->items_)
      if (rtl::AnsiSameText(o->Name, name) && rtl::AnsiSameText(o->Owner, owner)) return o.get();
    return nullptr;
  }
};

class TDMOListTables : public TDMODatabaseList<TDMOTable> {
 public:
  using TDMODatabaseList::TDMODatabaseList;
  void Fill() override;
  // "[owner].[name]" equal to the text ignoring case.
  TDMOTable* FindQualified(const std::string& qualified) const;
};
class TDMOListViews : public TDMODatabaseList<TDMOView> {
 public:
  using TDMODatabaseList::TDMODatabaseList;
  void Fill() override;
};
class TDMOListStoredProcedures : public TDMODatabaseList<TDMOStoredProcedure> {
 public:
  using TDMODatabaseList::TDMODatabaseList;
  void Fill() override;
};
class TDMOListUserDefinedFunctions : public TDMODatabaseList<TDMOUserDefinedFunction> {
 public:
  using TDMODatabaseList::TDMODatabaseList;
  void Fill() override;
};
class TDMOListUserDefinedDatatypes : public TDMOOwnedList<TDMOUserDefinedDatatype, TDMODatabase> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  // Name and owner compared exactly.
  TDMOUserDefinedDatatype* Find(const std::string& name, const std::string& owner) const;
};
class TDMOListUsers : public TDMOOwnedList<TDMOUser, TDMODatabase> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  // Exact name.
  TDMOUser* Find(const std::string& name) const;
};

class TDMOListColumns : public TDMOOwnedList<TDMOColumn, TDMOTable> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
};
class TDMOListIndexes : public TDMOOwnedList<TDMOIndex, TDMOTable> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
};
class TDMOListKeys : public TDMOOwnedList<TDMOKey, TDMOTable> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  // Ignoring case.
  TDMOKey* Find(const std::string& name) const;
};
class TDMOListTriggers : public TDMOOwnedList<TDMOTrigger, TDMOTable> {
 public:
  using TDMOOwnedList::TDMOOwnedList;
  void Fill() override;
  TDMOTrigger* Find(const std::string& name, const std::string& owner) const;
};

// ---------------------------------------------------------------------------
// Tables and databases

class TDMOTable : public TDMODatabaseObject {
 public:
  TDMOTable();
  TDMOListColumns& Columns();
  TDMOListKeys& Keys();
  TDMOListIndexes& Indexes();
  TDMOListTriggers& Triggers();
  // First request fetches; later ones get the same rows whatever their flags.
  const TDBQueryResults& Dependencies(int flags);
  // Asked once.
  bool HasIndexes();
  std::string Script(int flags);
  // "[owner].[name]" with the names quoted.
  std::string QualifiedName() const;

 private:
  std::unique_ptr<TDMOListColumns> columns_;
  std::unique_ptr<TDMOListKeys> keys_;
  std::unique_ptr<TDMOListIndexes> indexes_;
  std::unique_ptr<TDMOListTriggers> triggers_;
  TDBQueryResults deps_;
  bool depsFetched_ = false;
  bool hasIndexes_ = false, hasIndexesFetched_ = false;
};

class TDMODatabase : public TDMOObject {
 public:
  explicit TDMODatabase(TDMOServer* server);
  TDMOServer* Server;
  int Version = 0;
  std::string SecondValue;
  int CompatibilityLevel = 0;

  TDMOListTables& Tables();
  TDMOListViews& Views();
  TDMOListStoredProcedures& StoredProcedures();
  TDMOListUserDefinedDatatypes& UserDefinedDatatypes();
  TDMOListUsers& Users();
  TDMOListUserDefinedFunctions& UserDefinedFunctions();

  // Runs the server's database script; answers the number of failed batches.
  int Create();
  void SetCompatibilityLevel(int level);
  int ExecuteImmediate(const std::string& sql);
  // The script's batches in order, up to the first that fails (see TDBConnection::RunBatches).
  bool RunBatches(std::string_view script, std::string* failedBatch = nullptr, const TBatchCuts* known = nullptr);
  std::unique_ptr<TDBQueryResults> Query(const std::string& sql);
  std::string Script(int flags);

 private:
  std::unique_ptr<TDMOListTables> tables_;
  std::unique_ptr<TDMOListViews> views_;
  std::unique_ptr<TDMOListStoredProcedures> procs_;
  std::unique_ptr<TDMOListUserDefinedDatatypes> types_;
  std::unique_ptr<TDMOListUsers> users_;
  std::unique_ptr<TDMOListUserDefinedFunctions> functions_;
};

// ---------------------------------------------------------------------------
// Servers

// Makes the connection of a server object (connection kind 0 or 1).
using TConnectionFactory = std::function<std::unique_ptr<TDBConnection>(int connectionKind)>;

class TDMOServer {
 public:
  virtual ~TDMOServer();

  // A TMsSQLServer for kind 0, a TOracleServer for 1, nullptr otherwise. The
  // factory makes its connection (default: TDBADOConnection for kind 0,
  // TDBBDEConnection for 1).
  static std::unique_ptr<TDMOServer> CreateServer(int serverKind, int connectionKind,
                                                  TConnectionFactory factory = {});
  // Tests and callers that bring their own connections set this; it is used
  // when CreateServer gets none.
  static void SetDefaultConnectionFactory(TConnectionFactory factory);

  void SetConnectionKind(int kind);
  void Connect(const std::string& provider, const std::string& server, const std::string& password,
               const std::string& user);
  void UseDatabase(TDMODatabase& database);
  void Close();
  void Disconnect() { Close(); }
  // The connection's script runner; answers the number of failed batches.
  int ExecuteImmediate(const std::string& sql);
  // The script's batches in order, up to the first that fails (see TDBConnection::RunBatches).
  bool RunBatches(std::string_view script, std::string* failedBatch = nullptr, const TBatchCuts* known = nullptr);
  // The connection's query; a failure raises EDMOCatalogError.
  void Query(const std::string& sql, TDBQueryResults& results);
  void BeginTransaction();
  void CommitTransaction();
  void RollbackTransaction();
  bool ConnectionState(int request);

  TDMOListDatabases& Databases();
  TDMOListLogins& Logins();
  TDBConnection& Connection() { return *connection_; }
  int ServerKind() const { return serverKind_; }

  // The clock of script headers.
  std::function<rtl::TDateTime()> Clock = [] { return rtl::Now(); };
  // "dd/mm/yyyy HH:nn:ss" of the clock.
  std::string ScriptDate() const;

  // The 30 catalog operations.
  virtual void FillUserDefinedDatatypes(TDMOListUserDefinedDatatypes& list) = 0;  // 0
  virtual void FillColumns(TDMOListColumns& list) = 0;                            // 1
  virtual void FillIndexes(TDMOListIndexes& list) = 0;                            // 2
  virtual void FillKeys(TDMOListKeys& list) = 0;                                  // 3
  virtual void FillTriggers(TDMOListTriggers& list) = 0;                          // 4
  virtual void FillTables(TDMOListTables& list) = 0;                              // 5
  virtual void FillViews(TDMOListViews& list) = 0;                                // 6
  virtual void FillStoredProcedures(TDMOListStoredProcedures& list) = 0;          // 7
  virtual void FillFunctions(TDMOListUserDefinedFunctions& list) = 0;             // 8
  virtual void FillUsers(TDMOListUsers& list) = 0;                                // 9
  virtual void FillDatabases(TDMOListDatabases& list) = 0;                        // 10
  virtual void FillLogins(TDMOListLogins& list) = 0;                              // 11
  virtual void ViewDependencies(TDMOView& view, int flags, TDBQueryResults& rows) = 0;  // 12
  virtual std::string ViewText(TDMOView& view) = 0;                                     // 13
  virtual void TableDependencies(TDMOTable& table, int flags, TDBQueryResults& rows) = 0;  // 14
  virtual void FunctionDependencies(TDMOUserDefinedFunction& f, int flags, TDBQueryResults& rows) = 0;  // 15
  virtual std::string FunctionText(TDMOUserDefinedFunction& f) = 0;                                     // 16
  virtual void UserObjects(TDMOUser& user, int type) = 0;                                               // 17
  virtual void ProcedureDependencies(TDMOStoredProcedure& p, int flags, TDBQueryResults& rows) = 0;     // 18
  virtual std::string ProcedureText(TDMOStoredProcedure& p) = 0;                                        // 19
  virtual int CreateDatabase(TDMODatabase& database) = 0;                                               // 20
  virtual void SetCompatibilityLevel(TDMODatabase& database, int level) = 0;                            // 21
  virtual bool HasIndexes(TDMOTable& table) = 0;                                                        // 22
  virtual std::string KeyScript(TDMOKey& key, int flags) = 0;                                           // 23
  virtual std::string TableScript(TDMOTable& table, int flags) = 0;                                     // 24
  virtual std::string UserScript(TDMOUser& user, int flags) = 0;                                        // 25
  virtual std::string FunctionScript(TDMOUserDefinedFunction& f, int flags) = 0;                        // 26
  virtual std::string ProcedureScript(TDMOStoredProcedure& p, int flags) = 0;                           // 27
  virtual std::string ViewScript(TDMOView& view, int flags) = 0;                                        // 28
  virtual std::string DatabaseScript(TDMODatabase& database, int flags) = 0;                            // 29

 protected:
  TDMOServer();
  std::unique_ptr<TDBConnection> connection_;
  int connectionKind_ = -1;
  int serverKind_ = 0;
  bool switching_ = false;
  std::unique_ptr<TDMOListDatabases> databases_;
  std::unique_ptr<TDMOListLogins> logins_;
  bool lastConnected_ = false;
  TConnectionFactory factory_;
};

class TMsSQLServer : public TDMOServer {
 public:
  void FillUserDefinedDatatypes(TDMOListUserDefinedDatatypes& list) override;
  void FillColumns(TDMOListColumns& list) override;
  void FillIndexes(TDMOListIndexes& list) override;
  void FillKeys(TDMOListKeys& list) override;
  void FillTriggers(TDMOListTriggers& list) override;
  void FillTables(TDMOListTables& list) override;
  void FillViews(TDMOListViews& list) override;
  void FillStoredProcedures(TDMOListStoredProcedures& list) override;
  void FillFunctions(TDMOListUserDefinedFunctions& list) override;
  void FillUsers(TDMOListUsers& list) override;
  void FillDatabases(TDMOListDatabases& list) override;
  void FillLogins(TDMOListLogins& list) override;
  void ViewDependencies(TDMOView& view, int flags, TDBQueryResults& rows) override;
  std::string ViewText(TDMOView& view) override;
  void TableDependencies(TDMOTable& table, int flags, TDBQueryResults& rows) override;
  void FunctionDependencies(TDMOUserDefinedFunction& f, int flags, TDBQueryResults& rows) override;
  std::string FunctionText(TDMOUserDefinedFunction& f) override;
  void UserObjects(TDMOUser& user, int type) override;
  void ProcedureDependencies(TDMOStoredProcedure& p, int flags, TDBQueryResults& rows) override;
  std::string ProcedureText(TDMOStoredProcedure& p) override;
  int CreateDatabase(TDMODatabase& database) override;
  void SetCompatibilityLevel(TDMODatabase& database, int level) override;
  bool HasIndexes(TDMOTable& table) override;
  std::string KeyScript(TDMOKey& key, int flags) override;
  std::string TableScript(TDMOTable& table, int flags) override;
  std::string UserScript(TDMOUser& user, int flags) override;
  std::string FunctionScript(TDMOUserDefinedFunction& f, int flags) override;
  std::string ProcedureScript(TDMOStoredProcedure& p, int flags) override;
  std::string ViewScript(TDMOView& view, int flags) override;
  std::string DatabaseScript(TDMODatabase& database, int flags) override;
};

// Every operation does nothing; scripts are empty.
class TOracleServer : public TDMOServer {
 public:
  void FillUserDefinedDatatypes(TDMOListUserDefinedDatatypes&) override {}
  void FillColumns(TDMOListColumns&) override {}
  void FillIndexes(TDMOListIndexes&) override {}
  void FillKeys(TDMOListKeys&) override {}
  void FillTriggers(TDMOListTriggers&) override {}
  void FillTables(TDMOListTables&) override {}
  void FillViews(TDMOListViews&) override {}
  void FillStoredProcedures(TDMOListStoredProcedures&) override {}
  void FillFunctions(TDMOListUserDefinedFunctions&) override {}
  void FillUsers(TDMOListUsers&) override {}
  void FillDatabases(TDMOListDatabases&) override {}
  void FillLogins(TDMOListLogins&) override {}
  void ViewDependencies(TDMOView&, int, TDBQueryResults&) override {}
  std::string ViewText(TDMOView&) override { return {}; }
  void TableDependencies(TDMOTable&, int, TDBQueryResults&) override {}
  void FunctionDependencies(TDMOUserDefinedFunction&, int, TDBQueryResults&) override {}
  std::string FunctionText(TDMOUserDefinedFunction&) override { return {}; }
  void UserObjects(TDMOUser&, int) override {}
  void ProcedureDependencies(TDMOStoredProcedure&, int, TDBQueryResults&) override {}
  std::string ProcedureText(TDMOStoredProcedure&) override { return {}; }
  int CreateDatabase(TDMODatabase&) override { return 0; }
  void SetCompatibilityLevel(TDMODatabase&, int) override {}
  bool HasIndexes(TDMOTable&) override { return false; }
  std::string KeyScript(TDMOKey&, int) override { return {}; }
  std::string TableScript(TDMOTable&, int) override { return {}; }
  std::string UserScript(TDMOUser&, int) override { return {}; }
  std::string FunctionScript(TDMOUserDefinedFunction&, int) override { return {}; }
  std::string ProcedureScript(TDMOStoredProcedure&, int) override { return {}; }
  std::string ViewScript(TDMOView&, int) override { return {}; }
  std::string DatabaseScript(TDMODatabase&, int) override { return {}; }
};

// The text of the database not-found error for a name.
std::string DatabaseNotFoundText(const std::string& name);

}  // namespace deploy
