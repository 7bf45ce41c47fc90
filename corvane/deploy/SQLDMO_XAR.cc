#include "corvane/deploy/SQLDMO_XAR.h"

#include "corvane/deploy/SQLDMOTexts.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Format.h"

namespace deploy {

namespace {

TConnectionFactory& DefaultFactory() {
  static TConnectionFactory f;
  return f;
}

// Literal of a bracketed name: N'[%s]'.
std::string LitBr(const std::string& s) { return QuoteLiteral(QuoteBracketed(s)); }

// "[name]", or "[owner].[name]" when qualified.
std::string ObjectName(const std::string& owner, const std::string& name, bool qualified) {
  std::string n = "[" + QuoteBracketed(name) + "]";
  return qualified ? "[" + QuoteBracketed(owner) + "]." + n : n;
}

// Header and drop statement of an object owned by a schema.
std::string OwnedObjectScript(TDMOServer& server, TDMOSql header, TDMOSql drop, const std::string& owner,
                              const std::string& name, int flags) {
  std::string out;
  if (flags & kScriptHeader)
    out += rtl::Format(kMsSQLTexts[header], QuoteBracketed(owner), QuoteBracketed(name), server.ScriptDate());
  if (flags & kScriptDrop) {
    const std::string n = ObjectName(owner, name, (flags & kScriptQualify) != 0);
    out += rtl::Format(kMsSQLTexts[drop], QuoteLiteral(n), n);
  }
  return out;
}

std::string ConcatColumn0(const TDBQueryResults& r) {
  std::string out;
  for (int i = 0; i < r.RowCount(); ++i) out += r.GetString(i, 0);
  return out;
}

// Column names from `first` on (at most 16, up to the first empty one), "-"
// before those whose bit is set in the integer of column `bits`.
std::vector<std::string> ColumnList(const TDBQueryResults& r, int row, int first, int bits) {
  std::vector<std::string> out;
  for (int j = 0; j < 16; ++j) {
    std::string name = r.GetString(row, first + j);
    if (name.empty()) break;
    if (r.GetInteger(row, bits) & (1 << j)) name = "-" + name;
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace

std::string QuoteBracketed(const std::string& name) { return rtl::StringReplace(name, "]", "]]", rtl::rfReplaceAll); }
std::string QuoteLiteral(const std::string& text) { return rtl::StringReplace(text, "'", "''", rtl::rfReplaceAll); }

std::string DatabaseNotFoundText(const std::string& name) {
  return rtl::Format(
      "[SQL-DMO]The name '%s' was not found in the Databases collection.\r\nIf the name is a qualified name, use [] "
      "to separate various parts of the name, and try again, please",
      name);
}

// ---------------------------------------------------------------------------
// Lists

void TDMOList::EnsureLoaded() {
  if (loaded_ || filling_) return;
  filling_ = true;
  struct Done {
    TDMOList* l;
    ~Done() {
      l->loaded_ = true;
      l->filling_ = false;
    }
  } done{this};
  try {
    Fill();
  } catch (const EDBMissingCell& e) {
    // a catalog row shorter than the positions read from it
    throw EDMOCatalogError(std::string("Respuesta del cat\xE1logo incompleta: ") + e.what());
  }
}

void TDMOListDatabases::Fill() { owner_->FillDatabases(*this); }
void TDMOListLogins::Fill() { owner_->FillLogins(*this); }
void TDMOListTables::Fill() { owner_->Server->FillTables(*this); }
void TDMOListViews::Fill() { owner_->Server->FillViews(*this); }
void TDMOListStoredProcedures::Fill() { owner_->Server->FillStoredProcedures(*this); }
void TDMOListUserDefinedFunctions::Fill() { owner_->Server->FillFunctions(*this); }
void TDMOListUserDefinedDatatypes::Fill() { owner_->Server->FillUserDefinedDatatypes(*this); }
void TDMOListUsers::Fill() { owner_->Server->FillUsers(*this); }
void TDMOListColumns::Fill() { owner_->Server().FillColumns(*this); }
void TDMOListIndexes::Fill() { owner_->Server().FillIndexes(*this); }
void TDMOListKeys::Fill() { owner_->Server().FillKeys(*this); }
void TDMOListTriggers::Fill() { owner_->Server().FillTriggers(*this); }

TDMODatabase& TDMOListDatabases::ByName(const std::string& name) {
  for (const auto& d : items_)
    if (rtl::AnsiSameText(d->Name, name)) {
      owner_->UseDatabase(*d);
      return *d;
    }
  throw EDMONotFound(DatabaseNotFoundText(name));
}

TDMODatabase* TDMOListDatabases::AddNew() { return Add(std::make_unique<TDMODatabase>(owner_)); }

TDMOTable* TDMOListTables::FindQualified(const std::string& qualified) const {
  for (const auto& t : items_)
    if (rtl::AnsiSameText(rtl::Format("[%s].[%s]", t->Owner, t->Name), qualified)) return t.get();
  return nullptr;
}

TDMOUserDefinedDatatype* TDMOListUserDefinedDatatypes::Find(const std::string& name, const std::string& owner) const {
  for (const auto& t : items_)
    if (t->Name == name && t->Owner == owner) return t.get();
  return nullptr;
}

TDMOUser* TDMOListUsers::Find(const std::string& name) const {
  for (const auto& u : items_)
    if (u->Name == name) return u.get();
  return nullptr;
}

TDMOKey* TDMOListKeys::Find(const std::string& name) const {
  for (const auto& k : items_)
    if (rtl::AnsiSameText(k->Name, name)) return k.get();
  return nullptr;
}

TDMOTrigger* TDMOListTriggers::Find(const std::string& name, const std::string& owner) const {
  for (const auto& t : items_)
    if (rtl::AnsiSameText(t->Name, name) && rtl::AnsiSameText(t->Owner, owner)) return t.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Objects

TDMOServer& TDMODatabaseObject::Server() const { return *Database->Server; }

const std::string& TDMOProgrammable::Text() {
  if (!textFetched_) {
    textFetched_ = true;
    text_ = FetchText();
  }
  return text_;
}

const TDBQueryResults& TDMOProgrammable::Dependencies(int flags) {
  if (!depsFetched_) {
    depsFetched_ = true;
    FetchDependencies(flags, deps_);
  }
  return deps_;
}

std::string TDMOView::Script(int flags) { return Server().ViewScript(*this, flags); }
std::string TDMOView::FetchText() { return Server().ViewText(*this); }
void TDMOView::FetchDependencies(int flags, TDBQueryResults& rows) { Server().ViewDependencies(*this, flags, rows); }
std::string TDMOStoredProcedure::Script(int flags) { return Server().ProcedureScript(*this, flags); }
std::string TDMOStoredProcedure::FetchText() { return Server().ProcedureText(*this); }
void TDMOStoredProcedure::FetchDependencies(int flags, TDBQueryResults& rows) {
  Server().ProcedureDependencies(*this, flags, rows);
}
std::string TDMOUserDefinedFunction::Script(int flags) { return Server().FunctionScript(*this, flags); }
std::string TDMOUserDefinedFunction::FetchText() { return Server().FunctionText(*this); }
void TDMOUserDefinedFunction::FetchDependencies(int flags, TDBQueryResults& rows) {
  Server().FunctionDependencies(*this, flags, rows);
}

const std::vector<TDMODatabaseObject*>& TDMOUser::ListOwnedObjects(int type) {
  Database->Server->UserObjects(*this, type);
  return Owned;
}

std::string TDMOUser::Script(int flags) { return Database->Server->UserScript(*this, flags); }
std::string TDMOKey::Script(int flags) { return Table->Server().KeyScript(*this, flags); }

TDMOTable::TDMOTable()
    : columns_(std::make_unique<TDMOListColumns>(this)),
      keys_(std::make_unique<TDMOListKeys>(this)),
      indexes_(std::make_unique<TDMOListIndexes>(this)),
      triggers_(std::make_unique<TDMOListTriggers>(this)) {}

TDMOListColumns& TDMOTable::Columns() {
  columns_->EnsureLoaded();
  return *columns_;
}
TDMOListKeys& TDMOTable::Keys() {
  keys_->EnsureLoaded();
  return *keys_;
}
TDMOListIndexes& TDMOTable::Indexes() {
  indexes_->EnsureLoaded();
  return *indexes_;
}
TDMOListTriggers& TDMOTable::Triggers() {
  triggers_->EnsureLoaded();
  return *triggers_;
}

const TDBQueryResults& TDMOTable::Dependencies(int flags) {
  if (!depsFetched_) {
    depsFetched_ = true;
    Server().TableDependencies(*this, flags, deps_);
  }
  return deps_;
}

bool TDMOTable::HasIndexes() {
  if (!hasIndexesFetched_) {
    hasIndexesFetched_ = true;
    hasIndexes_ = Server().HasIndexes(*this);
  }
  return hasIndexes_;
}

std::string TDMOTable::Script(int flags) { return Server().TableScript(*this, flags); }
std::string TDMOTable::QualifiedName() const { return ObjectName(Owner, Name, true); }

TDMODatabase::TDMODatabase(TDMOServer* server)
    : Server(server),
      tables_(std::make_unique<TDMOListTables>(this)),
      views_(std::make_unique<TDMOListViews>(this)),
      procs_(std::make_unique<TDMOListStoredProcedures>(this)),
      types_(std::make_unique<TDMOListUserDefinedDatatypes>(this)),
      users_(std::make_unique<TDMOListUsers>(this)),
      functions_(std::make_unique<TDMOListUserDefinedFunctions>(this)) {}

TDMOListTables& TDMODatabase::Tables() {
  tables_->EnsureLoaded();
  return *tables_;
}
TDMOListViews& TDMODatabase::Views() {
  views_->EnsureLoaded();
  return *views_;
}
TDMOListStoredProcedures& TDMODatabase::StoredProcedures() {
  procs_->EnsureLoaded();
  return *procs_;
}
TDMOListUserDefinedDatatypes& TDMODatabase::UserDefinedDatatypes() {
  types_->EnsureLoaded();
  return *types_;
}
TDMOListUsers& TDMODatabase::Users() {
  users_->EnsureLoaded();
  return *users_;
}
TDMOListUserDefinedFunctions& TDMODatabase::UserDefinedFunctions() {
  functions_->EnsureLoaded();
  return *functions_;
}

int TDMODatabase::Create() { return ExecuteImmediate(Server->DatabaseScript(*this, 0x20004)); }

void TDMODatabase::SetCompatibilityLevel(int level) {
  Server->SetCompatibilityLevel(*this, level);
  CompatibilityLevel = level;
}

int TDMODatabase::ExecuteImmediate(const std::string& sql) { return Server->ExecuteImmediate(sql); }

bool TDMODatabase::RunBatches(std::string_view script, std::string* failedBatch, const TBatchCuts* known) {
  return Server->RunBatches(script, failedBatch, known);
}

std::unique_ptr<TDBQueryResults> TDMODatabase::Query(const std::string& sql) {
  auto r = std::make_unique<TDBQueryResults>();
  Server->Query(sql, *r);
  return r;
}

std::string TDMODatabase::Script(int flags) { return Server->DatabaseScript(*this, flags); }

// ---------------------------------------------------------------------------
// TDMOServer

TDMOServer::TDMOServer()
    : databases_(std::make_unique<TDMOListDatabases>(this)), logins_(std::make_unique<TDMOListLogins>(this)) {}

TDMOServer::~TDMOServer() {
  databases_->Clear();
  logins_->Clear();
  if (connection_) {
    connection_->OnAfterConnect = nullptr;
    connection_->OnAfterDisconnect = nullptr;
    rtl::RunCleanup("TDMOServer: cerrar la conexi\xF3n", [this] {
      if (connection_->GetConnected()) connection_->Close();
    });
  }
}

void TDMOServer::SetDefaultConnectionFactory(TConnectionFactory factory) { DefaultFactory() = std::move(factory); }

std::unique_ptr<TDMOServer> TDMOServer::CreateServer(int serverKind, int connectionKind, TConnectionFactory factory) {
  std::unique_ptr<TDMOServer> s;
  if (serverKind == 0)
    s = std::make_unique<TMsSQLServer>();
  else if (serverKind == 1)
    s = std::make_unique<TOracleServer>();
  else
    return nullptr;
  s->factory_ = factory ? std::move(factory) : DefaultFactory();
  s->serverKind_ = serverKind;
  s->SetConnectionKind(connectionKind);
  return s;
}

void TDMOServer::SetConnectionKind(int kind) {
  if (connection_ && connectionKind_ == kind) return;
  if (connection_) {
    connection_->OnAfterConnect = nullptr;
    connection_->OnAfterDisconnect = nullptr;
    connection_.reset();
  }
  connectionKind_ = kind;
  if (factory_)
    connection_ = factory_(kind);
  else if (kind == 0)
    connection_ = std::make_unique<TDBADOConnection>();
  else
    connection_ = std::make_unique<TDBBDEConnection>();
  if (kind == 0) {
    connection_->OnAfterConnect = [](TDBConnection*) {};
    connection_->OnAfterDisconnect = [this](TDBConnection*) {
      if (!switching_) {
        databases_->Clear();
        logins_->Clear();
      }
    };
  }
}

void TDMOServer::Connect(const std::string& provider, const std::string& server, const std::string& password,
                         const std::string& user) {
  connection_->ConnectServer(provider, server, password, user);
}

void TDMOServer::UseDatabase(TDMODatabase& database) {
  switching_ = true;
  struct Reset {
    bool& f;
    ~Reset() { f = false; }
  } reset{switching_};
  connection_->SetDatabase(database.Name);
}

void TDMOServer::Close() { connection_->Close(); }

int TDMOServer::ExecuteImmediate(const std::string& sql) { return connection_->ExecuteScript(sql); }

bool TDMOServer::RunBatches(std::string_view script, std::string* failedBatch, const TBatchCuts* known) {
  return connection_->RunBatches(script, failedBatch, known);
}

void TDMOServer::Query(const std::string& sql, TDBQueryResults& results) {
  try {
    connection_->QueryInto(sql, results);
  } catch (const rtl::Exception& e) {
    throw EDMOCatalogError(MaskPasswordLiterals(std::string("Error leyendo el cat\xE1logo: ") + e.what()));
  }
}

void TDMOServer::BeginTransaction() { connection_->BeginTrans(); }
void TDMOServer::CommitTransaction() { connection_->CommitTrans(); }
void TDMOServer::RollbackTransaction() { connection_->RollbackTrans(); }

bool TDMOServer::ConnectionState(int request) {
  bool state = connection_->GetConnected();
  bool result = false;
  switch (request) {
    case 1: result = state != lastConnected_; break;
    case 2:
    case 7: result = state; break;
    case 6:
      if (!state) connection_->SetConnected(true);
      state = connection_->GetConnected();
      result = state;
      break;
    default: result = false;
  }
  lastConnected_ = state;
  return result;
}

TDMOListDatabases& TDMOServer::Databases() {
  databases_->EnsureLoaded();
  return *databases_;
}

TDMOListLogins& TDMOServer::Logins() {
  logins_->EnsureLoaded();
  return *logins_;
}

std::string TDMOServer::ScriptDate() const { return rtl::FormatDateTime("dd'/'mm'/'yyyy HH':'nn':'ss", Clock()); }

// ---------------------------------------------------------------------------
// TMsSQLServer

void TMsSQLServer::FillUserDefinedDatatypes(TDMOListUserDefinedDatatypes& list) {
  TDMODatabase& db = *list.ListOwner();
  UseDatabase(db);
  TDBQueryResults r;
  Query(kMsSQLTexts[sqlFillUserTypes], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto t = std::make_unique<TDMOUserDefinedDatatype>();
    t->Database = &db;
    t->Name = r.GetString(i, 0);
    t->Owner = r.GetString(i, 1);
    t->BaseType = r.GetString(i, 2);
    t->Length = r.GetInteger(i, 6);
    t->UserTypeId = r.GetInteger(i, 5);
    t->Precision = r.GetInteger(i, 8);
    t->AllowNulls = r.GetBoolean(i, 7);
    t->Scale = r.GetInteger(i, 9);
    t->Collation = r.GetString(i, 16);
    list.Add(std::move(t));
  }
}

void TMsSQLServer::FillColumns(TDMOListColumns& list) {
  TDMOTable& t = *list.ListOwner();
  UseDatabase(*t.Database);
  TDBQueryResults r;
  Query(rtl::Format(kMsSQLTexts[sqlFillColumns], LitBr(t.Owner), LitBr(t.Name)), r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto c = std::make_unique<TDMOColumn>();
    c->Table = &t;
    c->Name = r.GetString(i, 0);
    c->Default = r.GetString(i, 15);
    c->Type = r.GetString(i, 2);
    c->Length = r.GetInteger(i, 3);
    c->AllowNulls = r.GetBoolean(i, 9);
    c->Identity = r.GetBoolean(i, 10);
    c->Precision = r.GetInteger(i, 4);
    c->Scale = r.GetInteger(i, 5);
    c->Collation = r.GetString(i, 25);
    list.Add(std::move(c));
  }
}

void TMsSQLServer::FillIndexes(TDMOListIndexes& list) {
  TDMOTable& t = *list.ListOwner();
  UseDatabase(*t.Database);
  TDBQueryResults r;
  Query(rtl::Format(kMsSQLTexts[sqlFillIndexes], LitBr(t.Owner), LitBr(t.Name)), r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto x = std::make_unique<TDMOIndex>();
    x->Table = &t;
    x->Name = r.GetString(i, 0);
    x->Status = r.GetInteger(i, 1);
    x->KeyIndex = false;
    x->Columns = ColumnList(r, i, 4, 22);
    list.Add(std::move(x));
  }
}

void TMsSQLServer::FillKeys(TDMOListKeys& list) {
  TDMOTable& t = *list.ListOwner();
  UseDatabase(*t.Database);
  TDBQueryResults r;
  Query(rtl::Format(kMsSQLTexts[sqlFillKeys], LitBr(t.Owner), LitBr(t.Name)), r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto k = std::make_unique<TDMOKey>();
    k->Table = &t;
    k->Name = r.GetString(i, 1);
    k->Clustered = r.GetInteger(i, 39) == 1;
    k->ReferencedTable = r.GetString(i, 5);
    k->Type = r.GetInteger(i, 0);
    k->Columns = ColumnList(r, i, 7, 45);
    TDMOKey* key = list.Add(std::move(k));
    if (key->Type == 3) {
      if (TDMOTable* ref = t.Database->Tables().FindQualified(r.GetString(i, 5)))
        if (TDMOKey* refKey = ref->Keys().Find(r.GetString(i, 6)))
          key->ReferencedColumns.insert(key->ReferencedColumns.end(), refKey->Columns.begin(), refKey->Columns.end());
    }
  }
}

void TMsSQLServer::FillTriggers(TDMOListTriggers&) {}

void TMsSQLServer::FillTables(TDMOListTables& list) {
  list.Clear();
  TDMODatabase& db = *list.ListOwner();
  UseDatabase(db);
  TDBQueryResults r;
  Query(kMsSQLTexts[sqlFillTables], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto t = std::make_unique<TDMOTable>();
    t->Database = &db;
    t->Name = r.GetString(i, 0);
    t->Owner = r.GetString(i, 1);
    t->SystemObject = r.GetBoolean(i, 4);
    list.Add(std::move(t));
  }
}

namespace {
template <class T, class L>
void FillProgrammables(TDMOServer& s, L& list, TDMOSql sql, int systemColumn) {
  list.Clear();
  TDMODatabase& db = *list.ListOwner();
  s.UseDatabase(db);
  TDBQueryResults r;
  s.Query(kMsSQLTexts[sql], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto o = std::make_unique<T>();
    o->Database = &db;
    o->Name = r.GetString(i, 0);
    o->Owner = r.GetString(i, 1);
    o->SystemObject = r.GetBoolean(i, systemColumn);
    list.Add(std::move(o));
  }
}

std::string TextQuery(TDMOSql sql, const TDMODatabaseObject& o) {
  return rtl::Format(kMsSQLTexts[sql], LitBr(o.Owner), LitBr(o.Name), LitBr(o.Owner), LitBr(o.Name));
}
}  // namespace

void TMsSQLServer::FillViews(TDMOListViews& list) { FillProgrammables<TDMOView>(*this, list, sqlFillViews, 4); }
void TMsSQLServer::FillStoredProcedures(TDMOListStoredProcedures& list) {
  FillProgrammables<TDMOStoredProcedure>(*this, list, sqlFillStoredProcedures, 8);
}
void TMsSQLServer::FillFunctions(TDMOListUserDefinedFunctions& list) {
  FillProgrammables<TDMOUserDefinedFunction>(*this, list, sqlFillFunctions, 5);
}

void TMsSQLServer::FillUsers(TDMOListUsers& list) {
  list.Clear();
  TDMODatabase& db = *list.ListOwner();
  UseDatabase(db);
  TDBQueryResults r;
  Query(kMsSQLTexts[sqlFillUsers], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto u = std::make_unique<TDMOUser>();
    u->Database = &db;
    u->Name = r.GetString(i, 0);
    u->LoginName = r.GetString(i, 1);
    u->UserId = r.GetInteger(i, 3);
    u->SystemUser = u->Name == "sa" || u->UserId == 1;
    list.Add(std::move(u));
  }
}

void TMsSQLServer::FillDatabases(TDMOListDatabases& list) {
  TDBQueryResults r;
  Query(kMsSQLTexts[sqlFillDatabases], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    TDMODatabase* d = list.AddNew();
    d->Name = r.GetString(i, 0);
    d->Version = r.GetInteger(i, 1);
    d->SecondValue = r.GetString(i, 3);
  }
}

void TMsSQLServer::FillLogins(TDMOListLogins& list) {
  TDBQueryResults r;
  Query(kMsSQLTexts[sqlFillLogins], r);
  for (int i = 0; i < r.RowCount(); ++i) {
    auto l = std::make_unique<TDMOLogin>();
    l->Server = this;
    l->Name = r.GetString(i, 0);
    list.Add(std::move(l));
  }
}

namespace {
void DependencyQuery(TDMOServer& s, TDMODatabaseObject& o, int flags, TDBQueryResults& rows) {
  s.UseDatabase(*o.Database);
  s.Query(rtl::Format(kMsSQLTexts[sqlDependencies], LitBr(o.Owner), LitBr(o.Name), flags + 4605), rows);
}
}  // namespace

void TMsSQLServer::ViewDependencies(TDMOView& v, int flags, TDBQueryResults& rows) {
  DependencyQuery(*this, v, flags, rows);
}
void TMsSQLServer::TableDependencies(TDMOTable& t, int flags, TDBQueryResults& rows) {
  DependencyQuery(*this, t, flags, rows);
}
void TMsSQLServer::FunctionDependencies(TDMOUserDefinedFunction& f, int flags, TDBQueryResults& rows) {
  DependencyQuery(*this, f, flags, rows);
}
void TMsSQLServer::ProcedureDependencies(TDMOStoredProcedure& p, int flags, TDBQueryResults& rows) {
  DependencyQuery(*this, p, flags, rows);
}

std::string TMsSQLServer::ViewText(TDMOView& v) {
  UseDatabase(*v.Database);
  TDBQueryResults r;
  Query(TextQuery(sqlViewText, v), r);
  return ConcatColumn0(r);
}
std::string TMsSQLServer::FunctionText(TDMOUserDefinedFunction& f) {
  UseDatabase(*f.Database);
  TDBQueryResults r;
  Query(TextQuery(sqlFunctionText, f), r);
  return ConcatColumn0(r);
}
std::string TMsSQLServer::ProcedureText(TDMOStoredProcedure& p) {
  UseDatabase(*p.Database);
  TDBQueryResults r;
  Query(TextQuery(sqlFunctionText, p), r);
  return ConcatColumn0(r);
}

void TMsSQLServer::UserObjects(TDMOUser& user, int type) {
  user.Owned.clear();
  TDMODatabase& db = *user.Database;
  UseDatabase(db);
  const int mask = type == kTypeUserDatatype || type == kTypeFunction ? 1 : type;
  TDBQueryResults r;
  Query(rtl::Format(kMsSQLTexts[sqlUserObjects], mask, user.UserId), r);
  for (int i = 0; i < r.RowCount(); ++i) {
    const std::string name = r.GetString(i, 0), owner = r.GetString(i, 1);
    TDMODatabaseObject* found = nullptr;
    switch (type) {
      case kTypeUserDatatype: found = db.UserDefinedDatatypes().Find(name, owner); break;
      case kTypeView: found = db.Views().Find(name, owner); break;
      case kTypeTable: found = db.Tables().Find(name, owner); break;
      case kTypeProcedure: found = db.StoredProcedures().Find(name, owner); break;
      case kTypeFunction: found = db.UserDefinedFunctions().Find(name, owner); break;
      default: break;
    }
    if (found) user.Owned.push_back(found);
  }
  if (type == kTypeUserDatatype) {
    TDBQueryResults t;
    Query(rtl::Format(kMsSQLTexts[sqlUserTypes], user.UserId), t);
    for (int i = 0; i < t.RowCount(); ++i)
      if (TDMODatabaseObject* found = db.UserDefinedDatatypes().Find(t.GetString(i, 0), t.GetString(i, 1)))
        user.Owned.push_back(found);
  }
}

int TMsSQLServer::CreateDatabase(TDMODatabase& d) {
  int failed = ExecuteImmediate(rtl::Format(kMsSQLTexts[sqlCreateDatabase], QuoteBracketed(d.Name)));
  failed += ExecuteImmediate(rtl::Format(kMsSQLTexts[sqlDatabasePermissions], LitBr(d.Name)));
  failed += ExecuteImmediate(rtl::Format(kMsSQLTexts[sqlDatabaseAccess], LitBr(d.Name)));
  return failed;
}

void TMsSQLServer::SetCompatibilityLevel(TDMODatabase& d, int level) {
  if (ExecuteImmediate(rtl::Format(kMsSQLTexts[sqlSetCompatibilityLevel], QuoteLiteral(d.Name), level)) > 0)
    throw EDMOCatalogError(rtl::Format("No se pudo fijar el nivel de compatibilidad %d de %s", level, d.Name));
}

bool TMsSQLServer::HasIndexes(TDMOTable& t) {
  UseDatabase(*t.Database);
  TDBQueryResults r;
  connection_->QueryInto(rtl::Format(kMsSQLTexts[sqlHasIndexes], LitBr(t.Owner), LitBr(t.Name)), r);
  return r.GetInteger(0, 0) > 0;
}

std::string TMsSQLServer::KeyScript(TDMOKey& key, int flags) {
  std::string out;
  if (flags & kScriptHeader) out += rtl::Format(kMsSQLTexts[hdrKey], QuoteBracketed(key.Name), ScriptDate());
  if (flags & kScriptDrop)
    out += rtl::Format(kMsSQLTexts[dropKey], LitBr(key.Name),
                       ObjectName(key.Table->Owner, key.Table->Name, (flags & kScriptQualify) != 0),
                       QuoteBracketed(key.Name));
  return out;
}

std::string TMsSQLServer::TableScript(TDMOTable& t, int flags) {
  return OwnedObjectScript(*this, hdrTable, dropTable, t.Owner, t.Name, flags);
}

std::string TMsSQLServer::UserScript(TDMOUser& u, int flags) {
  std::string out;
  if (flags & kScriptHeader) out += rtl::Format(kMsSQLTexts[hdrUser], u.Name, ScriptDate());
  if (flags & kScriptDrop) out += rtl::Format(kMsSQLTexts[dropUser], QuoteLiteral(u.Name), QuoteLiteral(u.Name));
  return out;
}

std::string TMsSQLServer::FunctionScript(TDMOUserDefinedFunction& f, int flags) {
  return OwnedObjectScript(*this, hdrFunction, dropFunction, f.Owner, f.Name, flags);
}
std::string TMsSQLServer::ProcedureScript(TDMOStoredProcedure& p, int flags) {
  return OwnedObjectScript(*this, hdrProcedure, dropProcedure, p.Owner, p.Name, flags);
}
std::string TMsSQLServer::ViewScript(TDMOView& v, int flags) {
  return OwnedObjectScript(*this, hdrView, dropView, v.Owner, v.Name, flags);
}

std::string TMsSQLServer::DatabaseScript(TDMODatabase& d, int) {
  return rtl::Format(kMsSQLTexts[sqlDatabaseScript], QuoteBracketed(d.Name), QuoteLiteral(d.Name), QuoteLiteral(d.Name));
}

}  // namespace deploy
