/*
 * Carries out a deployment: this object holds the expected schema in seven collections, and
 * ExecuteOn builds a second TDeployDatabase, the reader, that loads the live database over its own
 * connection. CompareWith asks each kind's collection for a modification list against the
 * reader's. ApplyChanges has the builders turn those lists into drop, create and login scripts and
 * runs them through TSession connections, under the connection account or the owner account, the
 * owner's inside a transaction. Progress, errors and traces go through DoProgress, DoError and
 * DebugTrace, and password literals are masked before errors, traces and saved scripts leave.
 * Helpers make login password hashes and default passwords, and LoadCarriedSchema fills a
 * component from a carried schema.
 */
#include "corvane/deploy/DeployDatabase.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/SysTools.h"
#include "corvane/deploy/BatchSplitter.h"
#include "platform/crypto/Hashes.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"

namespace deploy {

namespace {

// The kinds in the order they are compared and built.
constexpr TDeployDatabaseCheck kKindOrder[] = {ddcUsuarios, ddcDominios,  ddcTablas,  ddcViews,
                                               ddcStoredProcs, ddcFunciones, ddcTriggers};

// Formatted with one title, as ApplyChanges does, it gives a three-line SQL comment block with the
// title on the middle line.
const char kBanner[] =
    "/************************************************\r\n * %s \r\n ************************************************/";

// Sent first in every transactional session (see OpenSession), so that a run-time error in any
// statement aborts and rolls back the whole transaction rather than only that statement.
const char kSetXactAbort[] = "SET XACT_ABORT ON ";

// Room kept before the create text for the drop text and the banner.
constexpr size_t kCreateFrontRoom = 4096;

// getrandom may return fewer bytes than asked, so it is called again for the rest; an interrupted
// call (EINTR) is retried, and any other failure throws with the errno value.
std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  size_t got = 0;
  while (got < count) {
    ssize_t n = ::getrandom(out.data() + got, count - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw rtl::Exception("getrandom: " + std::to_string(errno));
    }
    got += static_cast<size_t>(n);
  }
  return out;
}

// Each byte becomes two uppercase hex digits, high nibble first: byte 0x2F gives "2F", so the text
// is twice the byte count.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Each CP1252 byte is mapped to its Unicode code point and written as two bytes, low byte first.
std::string Utf16Le(const std::string& cp1252) {
  std::string out;
  for (unsigned char c : cp1252) {
    const char32_t u = rtl::Cp1252ToUnicode(c);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  }
  return out;
}

// Doubles every single quote so the text can sit inside a quoted SQL literal: it's becomes it''s.
std::string Doubled(const std::string& text) { return rtl::StringReplace(text, "'", "''", rtl::rfReplaceAll); }

}  // namespace

// ---------------------------------------------------------------------------
// Passwords

std::string LoginPasswordHash(const std::string& password, const std::string& salt) {
  // A salt of exactly 4 bytes is used as given; any other length, empty included, is replaced by 4
  // fresh random bytes, so two calls without a salt give different hashes.
  const std::string s = salt.size() == 4 ? salt : RandomBytes(4);
  // The result is "0x0200", then the salt in hex, then the SHA-512 of the password in UTF-16LE
  // followed by the salt, also in hex.
  return "0x0200" + Hex(s) + Hex(crypto::Sha512(Utf16Le(password) + s));
}

// Three login names get fixed passwords; any other login gets 24 random characters from the
// alphabet below, made on first request and kept in `made`, so every later call for that login
// within the process answers the same text.
std::string DefaultLoginPassword(const std::string& login) {
  if (login == "vorten_reader") return "plovna_quarzt";
  if (login == "vorten_owner") return "trakmu_zebqi";
  if (login == "vorten_writer") return "plokta_murvex";
  static rtl::TMutex lock;
  static std::map<std::string, std::string> made GUARDED_BY(lock);
  // The lock guards `made`, so concurrent first requests for one login cannot make two different
  // passwords.
  rtl::TMutexLock g(lock);
  std::string& p = made[login];
  if (p.empty()) {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (unsigned char b : RandomBytes(24)) p += alphabet[b % (sizeof alphabet - 1)];
  }
  return p;
}

// ---------------------------------------------------------------------------
// A connection that runs scripts: the account's own server object, on the
// component's database, in a transaction when asked. A session left without
// its commit rolls back.

class TDeployDatabase::TSession {
 public:
  std::unique_ptr<TDMOServer> Server;
  // Points into Server's catalog; it is only valid while Server lives.
  TDMODatabase* Db = nullptr;
  bool InTransaction = false;
  // Set once the transaction has been committed or rolled back, so the destructor does not roll it
  // back again.
  bool Finished = false;
  // Filled by the connection's error handler (see OpenSession) with the text of the last failing
  // batch.
  std::string LastError;

  // InTransaction is set only after the server exists and its transaction has begun, so the
  // rollback step reaches Server only when there is one; each step runs under its own RunCleanup
  // label, and the close always follows.
  ~TSession() {
    rtl::RunCleanup("TDeployDatabase: deshacer la transacci\xF3n", [this] {
      if (InTransaction && !Finished) Server->RollbackTransaction();
    });
    rtl::RunCleanup("TDeployDatabase: cerrar el servidor", [this] {
      if (Server) Server->Close();
    });
  }
};

// ---------------------------------------------------------------------------

TDeployDatabase::TDeployDatabase() {
  // Each collection's Progress callback forwards to CollectionProgress, so item steps reported
  // while comparing or building reach this object's progress window and OnProgress.
  auto bind = [this](TDeployCollection& c) {
    c.Progress = [this](TDeployDatabaseState s, TDeployDatabaseCheck k, TDeployItem* item, int total, int pos) {
      CollectionProgress(s, k, item, total, pos);
    };
  };
  usuarios_ = std::make_unique<TDeployCollectionUsuarios>(this);
  tablas_ = std::make_unique<TDeployCollectionTablas>(this);
  views_ = std::make_unique<TDeployCollectionViews>(this);
  procs_ = std::make_unique<TDeployCollectionStoredProcs>(this);
  dominios_ = std::make_unique<TDeployCollectionDominios>(this);
  funciones_ = std::make_unique<TDeployCollectionFunctions>(this);
  triggers_ = std::make_unique<TDeployCollectionTriggers>(this);
  for (TDeployCollection* c : std::initializer_list<TDeployCollection*>{
           usuarios_.get(), tablas_.get(), views_.get(), procs_.get(), dominios_.get(), funciones_.get(),
           triggers_.get()})
    bind(*c);
}

// Disconnect runs last, under its own RunCleanup label, after the collections and the progress
// window have been released.
TDeployDatabase::~TDeployDatabase() {
  procs_.reset();
  funciones_.reset();
  triggers_.reset();
  dominios_.reset();
  tablas_.reset();
  views_.reset();
  usuarios_.reset();
  progress_.reset();
  rtl::RunCleanup("TDeployDatabase::Disconnect", [this] { Disconnect(); });
}

// Any kind not listed, ddcTriggers included, answers the triggers collection.
TDeployCollectionDatabaseItem& TDeployDatabase::CollectionOf(TDeployDatabaseCheck kind) {
  switch (kind) {
    case ddcUsuarios: return *usuarios_;
    case ddcDominios: return *dominios_;
    case ddcTablas: return *tablas_;
    case ddcViews: return *views_;
    case ddcStoredProcs: return *procs_;
    case ddcFunciones: return *funciones_;
    default: return *triggers_;
  }
}

namespace {

const char* StateText(int state) {
  switch (state) {
    case ddsCheck: return "Chequeando la informaci\xF3n de";
    case ddsClean: return "Limpiando la informaci\xF3n";
    case ddsConnect: return "Conectandose a la base de datos";
    case ddsExecute: return "Ejecutando script de modificaci\xF3n";
    case ddsInfo: return "Obteniendo la informaci\xF3n de";
    case ddsInfoDest: return "Obteniendo informaci\xF3n de la base destino";
    case ddsModify: return "Modificando";
    default: return "";
  }
}

const char* CheckText(int kind) {
  switch (kind) {
    case ddcDominios: return "Dominios";
    case ddcStoredProcs: return "Stored Procedures";
    case ddcTablas: return "Tablas";
    case ddcUsuarios: return "Usuarios ";
    case ddcViews: return "Vistas";
    case ddcFunciones: return "Funciones";
    case ddcTriggers: return "Triggers";
    default: return "";
  }
}

// GetProgressText written over `text`, whose room is kept from call to call.
void ProgressTextInto(std::string& text, TDeployDatabaseState state, TDeployDatabaseCheck kind,
                      const TDeployItem* element) {
  // Example: ddsModify with ddcTablas and an element named X gives "Modificando Tablas : X"; with
  // ddcNone and no element only the state text is left.
  text.assign(StateText(state));
  if (kind != ddcNone) text.append(1, ' ').append(CheckText(kind));
  if (element) text.append(" : ", 3).append(element->Nombre);
}

}  // namespace

std::string TDeployDatabase::GetStateText(int state) { return StateText(state); }

std::string TDeployDatabase::GetCheckText(int kind) { return CheckText(kind); }

std::string TDeployDatabase::GetProgressText(TDeployDatabaseState state, TDeployDatabaseCheck kind,
                                             TDeployItem* element) {
  std::string text;
  ProgressTextInto(text, state, kind, element);
  return text;
}

void TDeployDatabase::DebugTrace(const std::string& text) const {
  // most lines hold no "password=": they go on without a masked copy
  const bool plain = text.find('=') == std::string::npos;
  const std::string masked = plain ? std::string() : MaskPasswordLiterals(text);
  const std::string& line = plain ? text : masked;
  // The installed Trace callback takes the line when there is one; otherwise it goes to
  // common::DebugMessage.
  if (Trace)
    Trace(line);
  else
    common::DebugMessage(line);
}

// The text is masked once and that masked text is what both the trace and OnError receive.
void TDeployDatabase::DoError(TDeployDatabaseState state, const std::string& text) {
  const std::string masked = MaskPasswordLiterals(text);
  DebugTrace(GetStateText(state) + ": " + masked);
  if (OnError) OnError(this, state, masked);
}

// Builders report their problems under the modify state.
void TDeployDatabase::BuildError(const std::string& text) { DoError(ddsModify, text); }

void TDeployDatabase::DoProgress(TDeployDatabaseState state, int total, int step, TDeployDatabaseCheck kind,
                                 TDeployItem* element, bool itemBar) {
  // The window is only used with ddoShowProgress; OnProgress below fires whatever the options are.
  if (Has(ddoShowProgress)) {
    ProgressTextInto(progressText_, state, kind, element);
    const std::string& text = progressText_;
    // Made on first use from ProgressFactory, or as a TTraceProgress that writes each step through
    // DebugTrace; a factory that answers null leaves no window, and the steps below are skipped.
    if (!progress_)
      progress_ = ProgressFactory ? ProgressFactory()
                                  : std::make_unique<TTraceProgress>([this](const std::string& s) { DebugTrace(s); });
    if (progress_) {
      if (!progress_->Visible()) {
        progress_->Show();
        progress_->ResetProgress();
      }
      // Item steps (an element given, or a collection's step) move the item bar; other steps move
      // the run bar.
      if (element || itemBar)
        progress_->StepItems(total, step, text);
      else
        progress_->StepRun(total, step, text);
    }
  }
  if (OnProgress) OnProgress(this, state, kind, element, total, step);
}

void TDeployDatabase::CollectionProgress(TDeployDatabaseState state, TDeployDatabaseCheck kind, TDeployItem* item,
                                         int total, int position) {
  DoProgress(state, total, position, kind, item, true);
}

// Releasing the window makes the next DoProgress build and show a fresh one.
void TDeployDatabase::CloseProgress() {
  if (!progress_) return;
  progress_->StopAnimation();
  progress_->Close();
  progress_.reset();
}

// ---------------------------------------------------------------------------
// Connections

std::unique_ptr<TDMOServer> TDeployDatabase::NewServer() {
  // The script handlers are set from the component's own when the server is made, so handlers set
  // on the component later do not reach servers already made.
  auto server = TDMOServer::CreateServer(0, 0, ConnectionFactory);
  TDBConnection& c = server->Connection();
  c.OnExecuteScript = OnExecuteScript;
  c.OnExecuteScriptError = OnExecuteScriptError;
  return server;
}

bool TDeployDatabase::Disconnect() {
  if (!server_) return false;
  if (server_->ConnectionState(2)) server_->Close();
  server_->Close();
  server_.reset();
  // database_ was taken from the released server's catalog, so it is cleared with it.
  database_ = nullptr;
  return true;
}

bool TDeployDatabase::Connect(std::string user, std::string password) {
  if (server_) Disconnect();
  server_ = NewServer();
  // With no user given the connection account is used, its password replacing whatever password
  // was passed.
  if (user.empty()) {
    user = ConnUser;
    password = ConnPass;
  }
  DebugTrace(rtl::Format("server=%s,base=%s,usuario=%s", Server, Database, user));
  // Missing data is reported and false answered before any connection is tried; the new server
  // stays unconnected.
  if (user.empty() || Database.empty() || Server.empty()) {
    DoError(ddsConnect, kTextFaltanDatos);
    return false;
  }
  server_->Connect(Provider, Server, password, user);
  database_ = &server_->Databases().ByName(Database);
  DebugTrace(rtl::Format("version base %d", database_->Version));
  return database_ != nullptr;
}

TDMODatabase* TDeployDatabase::GetDMODatabase() {
  // The first request connects under the connection account; it answers null when that connection
  // cannot be made.
  if (!database_) Connect("", "");
  return database_;
}

TDMOServer* TDeployDatabase::GetDMOServer() {
  if (!server_) Connect("", "");
  return server_.get();
}

bool TDeployDatabase::EnsureDatabase(const std::string& name, const std::string& user, const std::string& password) {
  // Without ddoCreateDatabaseIfNotExist nothing is checked and the database is taken as existing.
  if (!Has(ddoCreateDatabaseIfNotExist)) return true;
  if ((user.empty() && ConnUser.empty()) || Database.empty() || Server.empty()) {
    // nothing to create with: reported, not tried
    DoError(ddsInfoDest, kTextFaltanDatos);
    return false;
  }
  if (DatabaseExists(user, password)) return true;
  return CreateDatabase(name, user, password);
}

bool TDeployDatabase::DatabaseExists(std::string user, std::string password) {
  if (user.empty()) {
    user = ConnUser;
    password = ConnPass;
  }
  if (user.empty() || Database.empty() || Server.empty()) {
    DoError(ddsInfoDest, kTextFaltanDatos);
    return false;
  }
  // A separate server is used so the check leaves server_ untouched; the Closer closes it on every
  // way out, including a failing Connect, which throws to the caller.
  auto server = NewServer();
  struct Closer {
    TDMOServer& s;
    ~Closer() {
      rtl::RunCleanup("TDeployDatabase: cerrar el servidor", [this] {
        if (s.ConnectionState(2)) s.Close();
        s.Close();
      });
    }
  } closer{*server};
  server->Connect(Provider, Server, password, user);
  try {
    // A lookup that throws means the database is missing: only traced, and false answered.
    server->Databases().ByName(Database);
    return true;
  } catch (const std::exception& e) {
    DebugTrace(rtl::Format("Error al verificar existencia de Base de Datos %s: %s", Database, std::string(e.what())));
    return false;
  }
}

bool TDeployDatabase::CreateDatabase(const std::string& name, const std::string& user, const std::string& password) {
  auto server = NewServer();
  std::string lastError;
  // The handler keeps the last batch error, so a failing Create can throw with the server's own
  // text, and still forwards to the component's handler.
  server->Connection().OnExecuteScriptError = [&](void* sender, const std::string& sql, const std::string& error) {
    lastError = error;
    if (OnExecuteScriptError) OnExecuteScriptError(sender, sql, error);
  };
  bool ok = false;
  try {
    server->Connect(Provider, Server, password, user);
    TDMODatabase* d = server->Databases().AddNew();
    d->Name = name;
    // A positive answer from Create is taken as failure.
    if (d->Create() > 0) throw EDMOCatalogError(lastError);
    if (Has(ddoForceSQL2005DatabaseCompLevel)) d->SetCompatibilityLevel(90);
    ok = true;
  } catch (const std::exception& e) {
    const std::string text = rtl::Format("Error al crear Base de Datos %s: %s", name, std::string(e.what()));
    DoError(ddsInfoDest, text);
  }
  // The server is closed whatever the outcome; every failure above is reported under ddsInfoDest,
  // not thrown.
  rtl::RunCleanup("TDeployDatabase: cerrar el servidor", [&server] {
    if (server->ConnectionState(2)) server->Close();
    server->Close();
  });
  return ok;
}

void TDeployDatabase::ClearCollections() {
  procs_->Clear();
  funciones_->Clear();
  triggers_->Clear();
  views_->Clear();
  tablas_->Clear();
  dominios_->Clear();
  usuarios_->Clear();
}

// ---------------------------------------------------------------------------
// The run

bool TDeployDatabase::Execute(TDeployDatabaseChecks& out) {
  return ExecuteOn(Server, Database, ConnUser, ConnPass, OwnerUser, OwnerPass, out);
}

bool TDeployDatabase::Execute() {
  // The checks found are discarded.
  TDeployDatabaseChecks out = 0;
  return Execute(out);
}

bool TDeployDatabase::ExecuteOn(const std::string& server, const std::string& database, const std::string& connUser,
                                const std::string& connPass, const std::string& ownerUser,
                                const std::string& ownerPass, TDeployDatabaseChecks& out) {
  // The reader is a second component loaded from the live database; Options 0 keeps it from
  // showing progress or creating databases, and its errors reach this object's OnError with this
  // object as sender.
  TDeployDatabase reader;
  reader.OnError = [this](TDeployDatabase*, TDeployDatabaseState s, const std::string& text) {
    if (OnError) OnError(this, s, text);
  };
  reader.OnExecuteScript = OnExecuteScript;
  reader.OnExecuteScriptError = OnExecuteScriptError;
  reader.ConnectionFactory = ConnectionFactory;
  reader.Trace = Trace;
  reader.Server = server;
  reader.Database = database;
  reader.ConnUser = connUser;
  reader.ConnPass = connPass;
  reader.OwnerUser = ownerUser;
  reader.OwnerPass = ownerPass;
  reader.Options = 0;
  // the reader reaches the server the way the component does
  reader.Provider = Provider;

  // The progress window is closed on every way out of the run.
  struct Closer {
    TDeployDatabase& self;
    ~Closer() { self.CloseProgress(); }
  } closer{*this};
  DoProgress(ddsInfoDest, 14, 1, ddcNone, nullptr, false);
  if (!EnsureDatabase(reader.Database, reader.ConnUser, reader.ConnPass)) return false;
  if (!reader.LoadFromDatabase()) return false;
  return CompareWith(reader, out);
}

bool TDeployDatabase::LoadFromDatabase() {
  struct Done {
    TDeployDatabase& self;
    ~Done() {
      rtl::RunCleanup("TDeployDatabase::Disconnect", [this] { self.Disconnect(); });
      self.CloseProgress();
    }
  } done{*this};
  DoProgress(ddsConnect, 7, 1, ddcNone, nullptr, false);
  // The Done guard disconnects and closes the window on every way out, so the collections are
  // filled and the connection dropped afterwards.
  if (!Connect(ConnUser, ConnPass)) {
    DoError(ddsConnect, kTextNoConecta);
    return false;
  }
  DoProgress(ddsClean, 7, 1, ddcNone, nullptr, false);
  ClearCollections();
  static const struct {
    TDeployDatabaseCheck kind;
    const char* error;
  } required[] = {
      {ddcUsuarios, "No se pudo obtener la informaci\xF3n de los usuarios."},
      {ddcDominios, "No se pudo obtener la informaci\xF3n de los dominios."},
      {ddcTablas, "No se pudo obtener la informaci\xF3n de las tablas."},
  };
  // Users, domains and tables must load, or the load fails; views, procedures, functions and
  // triggers are loaded with their result ignored.
  for (const auto& r : required) {
    DoProgress(ddsInfo, 7, 1, r.kind, nullptr, false);
    if (!CollectionOf(r.kind).LoadFromDatabase(database_)) {
      DoError(ddsInfo, r.error);
      return false;
    }
  }
  for (TDeployDatabaseCheck kind : {ddcViews, ddcStoredProcs, ddcFunciones, ddcTriggers}) {
    DoProgress(ddsInfo, 7, 1, kind, nullptr, false);
    CollectionOf(kind).LoadFromDatabase(database_);
  }
  return true;
}

bool TDeployDatabase::CompareWith(TDeployDatabase& reader, TDeployDatabaseChecks& out) {
  out = 0;
  // One list per kind, indexed by the kind's value, so every kind value must be below 8.
  TListaObjetosAModificar lists[8];
  TListaObjetosAModificar* mods[8] = {};
  for (int k = 0; k < 8; ++k) mods[k] = &lists[k];
  // Each collection's DropExtra decides whether objects present only in the live database are
  // dropped.
  usuarios_->DropExtra = DeleteUsers();
  dominios_->DropExtra = DeleteDomains();
  tablas_->DropExtra = DeleteTables();
  views_->DropExtra = DeleteViews();
  procs_->DropExtra = DeleteStoredProcedures();
  funciones_->DropExtra = DeleteFunctions();
  triggers_->DropExtra = DeleteTriggers();
  for (TDeployDatabaseCheck kind : kKindOrder) {
    if (!(Checks & CheckBit(kind))) continue;
    DoProgress(ddsCheck, 14, 1, kind, nullptr, false);
    TListaObjetosAModificar& list = lists[kind];
    // A true answer from Compare leaves the kind out of `out`; only kinds in Checks are compared.
    if (CollectionOf(kind).Compare(reader.CollectionOf(kind), &list)) continue;
    if (CreateOnly) {
      // what exists stays as it is: only missing objects are created
      for (int i = list.Count() - 1; i >= 0; --i)
        if (list.ValueFromIndex(i) != "A") {
          DebugTrace(rtl::Format("Se conserva %s %s (%s)", GetCheckText(kind), list.EntryName(i),
                                 list.ValueFromIndex(i)));
          list.Delete(i);
        }
      if (list.Count() == 0) continue;
    }
    out |= CheckBit(kind);
  }
  // With nothing different nothing is built or run, and the run counts as done.
  if (out == 0) return true;
  return ApplyChanges(out, reader, mods);
}

bool TDeployDatabase::ApplyChanges(TDeployDatabaseChecks& kinds, TDeployDatabase& reader,
                                   TListaObjetosAModificar* lists[8]) {
  TDeployScripts scripts;
  // The reader was disconnected after loading; this reconnects it to read the live version, and 0
  // stands for it when that fails.
  TDMODatabase* live = reader.GetDMODatabase();
  const int version = live ? live->Version : 0;
  TBuildContext ctx;
  ctx.Out = &kinds;
  ctx.Version = version;
  ctx.Scripts = &scripts;
  for (int k = 0; k < 8; ++k) ctx.Mods[k] = lists[k];
  ctx.ReaderViews = reader.views_.get();
  {
    // room in the create text for every script of the kinds found different
    size_t room = 0;
    for (TDeployDatabaseCheck kind : kKindOrder) {
      if (!(kinds & CheckBit(kind))) continue;
      TDeployCollection& c = CollectionOf(kind);
      for (int i = 0; i < c.Count(); ++i) {
        TDeployItem* item = c.Items(i);
        if (kind == ddcTablas) {
          auto* t = static_cast<TDeployTabla*>(item);
          room += LinesTextSize(t->ScriptCreacion, t->JoinedCreacion.Get()) +
                  LinesTextSize(t->ScriptCreacionKeys, t->JoinedKeys.Get()) +
                  LinesTextSize(t->ScriptCreacionIndexes, t->JoinedIndexes.Get());
        } else {
          room += LinesTextSize(item->ScriptCreacion);
        }
        room += 16;
      }
    }
    // and before it for the drop text and the banner, which then join it without a copy
    scripts.Create.ReserveFront(kCreateFrontRoom);
    scripts.Create.Reserve(room);
  }
  // Builders may set more bits in `kinds` through ctx.Out, as tables do for views; a kind marked
  // that way is still built when the loop reaches it, since kKindOrder puts it after the kinds
  // that mark it.
  for (TDeployDatabaseCheck kind : kKindOrder) {
    if (!(kinds & CheckBit(kind))) continue;
    DoProgress(ddsModify, 14, 1, kind, nullptr, false);
    CollectionOf(kind).BuildScripts(reader.CollectionOf(kind), ctx);
  }
  // the catalog lookups of the builders are done: their connections close
  reader.Disconnect();
  Disconnect();
  // Being inserted at index 0, the banner sits above every drop.
  if (scripts.Drop.Count() > 0) scripts.Drop.Insert(0, rtl::Format(kBanner, "Drop script"));
  // the create text: its banner line, then the lines as the builders left them
  const std::string createBanner =
      scripts.Create.Count() > 0 ? rtl::Format(kBanner, "Create script") + "\r\n" : std::string();

  const bool modify = Has(ddoModifyDatabase);
  bool ok = true;
  const std::string drop = LinesText(scripts.Drop);
  const std::string loginCreate = LinesText(scripts.LoginCreate), loginDrop = LinesText(scripts.LoginDrop);
  // Without login drops the login creations run first, outside any transaction, and the drops and
  // creations then run as one text under the owner in a single transaction.
  if (loginDrop.empty()) {
    if (modify && !loginCreate.empty()) {
      // Above version 600 each sp_addlogin line is rewritten as a CREATE LOGIN statement.
      if (version > 600) RewriteLoginScripts(scripts.LoginCreate);
      ok = reader.ExecuteScript(reader.ConnUser, reader.ConnPass, false, LinesText(scripts.LoginCreate));
    }
    // the drops followed by the creations, in one transaction
    std::string spare;
    // The create lines come back preceded by the drop text and the banner, joined in the room
    // reserved in front; `spare` is there for when that room does not hold them.
    const std::string_view owner = scripts.Create.TextAfter(drop + createBanner, spare);
    if (ok && modify && !owner.empty())
      ok = reader.ExecuteScript(reader.OwnerUser, reader.OwnerPass, true, owner, &scripts.Create.KnownBatches());
    // The script is saved whether or not it was run.
    if (!FileName.empty()) SaveScript(LinesText(scripts.LoginCreate).append(owner));
  } else {
    std::string spare;
    const std::string_view create = scripts.Create.TextAfter(createBanner, spare);
    // The owner's connection that copies the rows of rebuilt tables stays open
    // (its transaction too) while the login lists run under the connection
    // account, and restores them: a temporary table lives with its connection.
    if (modify) {
      std::unique_ptr<TSession> owner;
      // Example order with a rebuilt table and login drops: the owner's drops copy rows into the
      // temporary table and drop the table, the login lists run on their own connections, then the
      // owner's creations refill the table and the owner commits. Any step that fails stops the
      // later ones.
      if (!drop.empty() || !create.empty()) owner = reader.OpenSession(reader.OwnerUser, reader.OwnerPass, true);
      // Failing to open the owner's session is a failure only when there is drop or create text to
      // run.
      ok = owner || (drop.empty() && create.empty());
      try {
        if (ok && owner && !drop.empty()) ok = reader.RunScript(*owner, drop);
        if (ok) ok = reader.ExecuteScript(reader.ConnUser, reader.ConnPass, false, loginDrop);
        if (ok && !loginCreate.empty()) ok = reader.ExecuteScript(reader.ConnUser, reader.ConnPass, false, loginCreate);
        if (ok && owner && !create.empty()) ok = reader.RunScript(*owner, create, &scripts.Create.KnownBatches());
        if (ok && owner) {
          owner->Server->CommitTransaction();
          owner->Finished = true;
        }
      } catch (const std::exception& e) {
        reader.DebugTrace(rtl::Format("Execute Inmediate Error ->%s ", std::string(e.what())));
        if (owner) {
          try {
            owner->Server->RollbackTransaction();
          } catch (const std::exception& r) {
            reader.DoError(ddsExecute, r.what());
          }
          owner->Finished = true;
        }
        reader.DoError(ddsExecute, e.what());
        ok = false;
      }
    }
    // The saved text follows the order the parts ran in.
    if (!FileName.empty()) SaveScript((drop + loginDrop + loginCreate).append(create));
  }
  return ok;
}

std::unique_ptr<TDeployDatabase::TSession> TDeployDatabase::OpenSession(std::string user, std::string password,
                                                                        bool inTransaction) {
  // An empty user falls back to the connection account, as Connect does.
  if (user.empty()) {
    user = ConnUser;
    password = ConnPass;
  }
  DebugTrace(rtl::Format("server=%s,base=%s,usuario=%s", Server, Database, user));
  if (user.empty() || Database.empty() || Server.empty()) {
    DoError(ddsExecute, kTextFaltanDatos);
    return nullptr;
  }
  auto session = std::make_unique<TSession>();
  session->Server = NewServer();
  TSession* s = session.get();
  // The handler keeps the failing batch's error on the session, so RunScript can report it; the
  // session owns the server, so `s` outlives every call to it.
  session->Server->Connection().OnExecuteScriptError = [this, s](void* sender, const std::string& sql,
                                                                 const std::string& error) {
    s->LastError = error;
    if (OnExecuteScriptError) OnExecuteScriptError(sender, sql, error);
  };
  session->Server->Connect(Provider, Server, password, user);
  session->Db = &session->Server->Databases().ByName(Database);
  if (inTransaction) {
    // A positive answer is taken as failure, and the session is released without a transaction
    // having begun.
    if (session->Db->ExecuteImmediate(kSetXactAbort) > 0)
      throw EDMOCatalogError("No se pudo activar XACT_ABORT: " + session->LastError);
    session->Server->BeginTransaction();
    session->InTransaction = true;
  }
  return session;
}

bool TDeployDatabase::RunScript(TSession& session, std::string_view script, const TBatchCuts* known) {
  // batch by batch, up to the first that fails
  std::string batch;
  // `batch` receives the text of the first batch that fails, which is traced before the error is
  // reported.
  if (!session.Db->RunBatches(script, &batch, known)) {
    DebugTrace("Script ->" + batch + " ");
    DoError(ddsExecute, "Error ejecutando script: " + session.LastError);
    // Rolling back here and setting Finished keeps the session's destructor and callers from
    // rolling back again.
    if (session.InTransaction && !session.Finished) {
      try {
        session.Server->RollbackTransaction();
      } catch (const std::exception& e) {
        DoError(ddsExecute, e.what());
      }
      session.Finished = true;
    }
    return false;
  }
  return true;
}

bool TDeployDatabase::ExecuteScript(const std::string& user, const std::string& password, bool inTransaction,
                                    std::string_view script, const TBatchCuts* known) {
  // Each call opens its own connection, which is closed when the session goes out of scope.
  std::unique_ptr<TSession> session = OpenSession(user, password, inTransaction);
  if (!session) return false;
  try {
    if (!RunScript(*session, script, known)) return false;
    if (inTransaction) {
      session->Server->CommitTransaction();
      session->Finished = true;
    }
    return true;
  } catch (const std::exception& e) {
    DebugTrace(rtl::Format("Execute Inmediate Error ->%s ", std::string(e.what())));
    DebugTrace(rtl::Format("Script ->%s ", std::string(script)));
    // After an exception the transaction is rolled back unless RunScript already did; the whole
    // script is traced, masked by DebugTrace when it holds "=".
    if (inTransaction && !session->Finished) {
      try {
        session->Server->RollbackTransaction();
      } catch (const std::exception& r) {
        DoError(ddsExecute, r.what());
      }
      session->Finished = true;
    }
    DoError(ddsExecute, e.what());
    return false;
  }
}

void TDeployDatabase::RewriteLoginScripts(rtl::TStringList& list) {
  for (int i = 0; i < list.Count(); ++i) {
    // Only lines holding sp_addlogin are rewritten; the login name is the text between the first
    // quote and the next "',", and lines without both are left as they are.
    const std::string line = list[i];
    if (line.find("sp_addlogin") == std::string::npos) continue;
    const size_t open = line.find('\'');
    const size_t close = open == std::string::npos ? std::string::npos : line.find("',", open + 1);
    if (close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    std::string password;
    // The password comes from LoginPasswords first, then from the line's next quoted argument,
    // then from DefaultLoginPassword.
    auto setting = LoginPasswords.find(name);
    if (setting != LoginPasswords.end()) {
      password = setting->second;
    } else {
      // the password the line carries: the next quoted argument
      size_t p = close + 2;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      // An N prefix is skipped, and inside the literal a doubled quote reads as one. Example: exec
      // sp_addlogin 'app', N'it''s' gives login app with password it's, rewritten as create login
      // app with password = 'it''s', CHECK_POLICY = off,default_database=master.
      if (p < line.size() && (line[p] == 'N' || line[p] == 'n')) ++p;
      if (p < line.size() && line[p] == '\'') {
        for (size_t k = p + 1; k < line.size(); ++k) {
          if (line[k] != '\'') {
            password += line[k];
          } else if (k + 1 < line.size() && line[k + 1] == '\'') {
            password += '\'';
            ++k;
          } else {
            break;
          }
        }
      } else {
        password = DefaultLoginPassword(name);
      }
    }
    const std::string rewritten = rtl::Format(
        "create login %s with password = '%s', CHECK_POLICY = off,default_database=master", name, Doubled(password));
    list.Put(i, rewritten);
    DebugTrace(rtl::Format("%d %s", i, rewritten));
  }
}

void TDeployDatabase::SaveScript(const std::string& text) {
  // The text is masked before writing; chmod then leaves the file at 0600 whatever mode it had
  // before.
  os::ReplaceFileBytes(FileName, MaskPasswordLiterals(text), 0600);
  ::chmod(FileName.c_str(), 0600);
}

// ---------------------------------------------------------------------------
// The carried schema

void LoadCarriedSchema(TDeployDatabase& target, const TCarriedSchema& schema) {
  // Domains and triggers are left out of the checks.
  target.Checks = CheckBit(ddcStoredProcs) | CheckBit(ddcTablas) | CheckBit(ddcUsuarios) | CheckBit(ddcViews) |
                  CheckBit(ddcFunciones);
  target.ConnUser = "sa";
  target.Database = "vorten";
  target.Options = kAllDeployOptions;
  target.OwnerUser = "kwip";
  target.Server = "(local)";
  target.Provider = "MSOLEDBSQL";
  // Only missing objects are created when the schema knows fewer columns than it declares.
  target.CreateOnly = schema.KnownColumns() < schema.DeclaredColumns();

  auto lines = [](rtl::TStringList& to, const std::vector<std::string>& from) {
    to.Clear();
    for (const auto& l : from) to.Add(l);
  };
  target.Tablas().Clear();
  // the scripts' joined texts, made once per schema object
  const std::shared_ptr<const TJoinedSchemaScripts> joined = schema.JoinedScripts();
  for (size_t ti = 0; ti < schema.Tablas.size(); ++ti) {
    const TCarriedTable& ct = schema.Tablas[ti];
    auto* t = static_cast<TDeployTabla*>(target.Tablas().Add());
    t->Nombre = ct.Nombre;
    t->Propietario = ct.Propietario;
    lines(t->ScriptCreacion, ct.ScriptCreacion);
    lines(t->ScriptCreacionKeys, ct.ScriptCreacionKeys);
    lines(t->ScriptCreacionIndexes, ct.ScriptCreacionIndexes);
    const TJoinedTableScripts& js = (*joined)[ti];
    t->JoinedCreacion.Share({joined, &js.Creacion});
    t->JoinedKeys.Share({joined, &js.Keys});
    t->JoinedIndexes.Share({joined, &js.Indexes});
    for (const TCarriedColumn& cc : ct.Columnas) {
      auto* c = static_cast<TDeployColumna*>(t->Columnas().Add());
      c->Nombre = cc.Nombre;
      c->TipoBase = cc.TipoBase;
      c->Longitud = cc.Longitud;
      c->Precision = cc.Precision;
      c->Escala = cc.Escala;
      c->PermiteNulos = cc.PermiteNulos;
      c->Identity = cc.Identity;
      c->Collate = cc.Collate;
      c->ValorDefecto = cc.ValorDefecto;
    }
    for (const TCarriedIndex& ci : ct.Indices) {
      auto* ix = static_cast<TDeployIndice*>(t->Indices().Add());
      ix->Nombre = ci.Nombre;
      ix->Unico = ci.Unico;
      for (const auto& c : ci.Columnas) ix->Columnas.Add(c);
    }
    // A primary key, clustered and named pk_ plus the table name, is added only when the table has
    // one and lists its columns.
    if (ct.HasKey && !ct.KeyColumns.empty()) {
      auto* k = static_cast<TDeployKey*>(t->Keys().Add());
      k->Nombre = "pk_" + ct.Nombre;
      k->Tipo = dktPrimaryKey;
      k->Clustered = true;
      for (const auto& c : ct.KeyColumns) k->KeyColumns.Add(c);
    }
  }
  auto scriptItems = [&](TDeployCollection& to, const std::vector<TCarriedScriptItem>& from) {
    to.Clear();
    for (const TCarriedScriptItem& s : from) {
      auto* item = static_cast<TDeployItemScript*>(to.Add());
      item->Nombre = s.Nombre;
      item->Propietario = s.Propietario;
      lines(item->ScriptCreacion, s.ScriptCreacion);
      lines(item->ScriptSQL, s.ScriptSQL);
    }
  };
  scriptItems(target.Views(), schema.Views);
  scriptItems(target.Funciones(), schema.Funciones);
  target.Usuarios().Clear();
  for (const TCarriedUser& cu : schema.Usuarios) {
    auto* u = static_cast<TDeployUsuario*>(target.Usuarios().Add());
    u->Nombre = cu.Nombre;
    u->Login = cu.Login;
    auto setting = target.LoginPasswords.find(cu.Login);
    const std::string password =
        setting != target.LoginPasswords.end() ? setting->second : DefaultLoginPassword(cu.Login);
    // inside the quoted statement the literal's quotes are doubled once more
    const std::string clause =
        cu.PasswordHashed ? LoginPasswordHash(password) + " hashed" : "N''" + Doubled(Doubled(password)) + "''";
    for (const auto& l : cu.ScriptCreacion) u->ScriptCreacion.Add(FillLoginPassword(l, clause));
  }
}

}  // namespace deploy
