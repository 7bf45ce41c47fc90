/*
 * Runs one instance of the common-data service: the constructor and BuildForm create the
 * application server, request broker, server objects, the caches over hidden source providers, and
 * the exported providers over the caches. Run starts the service thread, runs ServiceExecute on it
 * and blocks until Finish stores an exit code. ServiceExecute reads the configuration and calls
 * StartServing, which binds providers, replays recovery deltas and the journal, opens caches and
 * only then listens. Control codes, timers and recovery work are all posted to the service thread.
 * Client applies are journaled, and their replies are held until the journal entry is on disk or a
 * save wrote it; saves then retire the entries.
 */
#include "corvane/service/ServiceComun.h"

#include <malloc.h>
#include <strings.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <future>
#include <thread>
#include <utility>

#include "common/DataSetTools.h"
#include "common/XMLConfigTools.h"
#include "corvane/datamodules/BdeMigration.h"
#include "corvane/datamodules/ModuloComunADO.h"
#include "corvane/datamodules/ModuloComunBDE.h"
#include "corvane/datamodules/ModuloComunSDAC.h"
#include "corvane/datamodules/SqliteSchema.h"
#include "corvane/framework/NewMidasUtils.h"
#include "platform/dataset/DataPacket.h"
#include "platform/db/DBTables.h"
#include "corvane/service/ControlCodes.h"
#include "corvane/service/CrashPoint.h"
#include "corvane/service/JournalReplay.h"
#include "corvane/service/PurgeDefaults.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceSchedule.h"
#include "corvane/service/ServiceTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/ScopeExit.h"
#include "platform/rtl/SysUtils.h"
#include "XarBuildNumber.h"

namespace corvane {

namespace {

// Compares only as many characters as the prefix has; a shorter string fails because its
// terminator differs from the prefix's next character, so "p" does not start with "pr".
bool StartsWithNoCase(const std::string& s, const char* prefix) {
  return ::strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0;
}
// The size check keeps the pointer arithmetic inside the string; "prNombresSrc" ends with "src" in
// any case, "Src" alone does too.
bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return s.size() >= n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// One shared name for every cache, so a cache opened a second time finds the definition and does
// not add it again.
constexpr const char* kKeyIndexName = "ixClaveCache";

// Leaves an index on a cache's key fields in its store, which key searches
// and the record lookups of applies use, while the cache keeps the order it
// had. Nothing when a key field is missing.
// The index is unique, so that an insert or a key change that meets
// another record's key is refused ("Key violation") for that record. Rows
// read with a key repeated (a table without that key in the database) keep
// a plain index.
void KeepKeyIndex(ds::TDataSet& d, const std::string& keys) {
  // An empty key list or any key field the open dataset lacks leaves the cache's indexes as they
  // were.
  const std::vector<std::string> names = ds::SplitFieldNames(keys);
  if (names.empty()) return;
  for (const std::string& n : names)
    if (!d.FindField(n)) return;
  // The cache's current order is saved before switching, because making the key index current is
  // what builds it over the rows.
  const std::string indexName = d.IndexName(), indexFields = d.IndexFieldNames();
  if (!d.IndexDefs.Find(kKeyIndexName)) d.IndexDefs.Add(kKeyIndexName, keys, ds::ixUnique);
  // Switching to the unique index builds it over the rows read; repeated keys raise
  // EDatabaseError, and the fields are then set as plain index field names instead.
  try {
    d.SetIndexName(kKeyIndexName);
  } catch (const rtl::EDatabaseError&) {
    d.SetIndexFieldNames(keys);
  }
  // Puts the saved order back; when the cache had no named index its field-name order is restored,
  // e.g. IndexFieldNames "fecha" comes back after SetIndexName("").
  d.SetIndexName(indexName);
  if (indexName.empty()) d.SetIndexFieldNames(indexFields);
}

// The service's dates read and print as day/month/year without leading zeros
// (configuration answers, the launcher's time, the purge's log). Written only
// when it differs, so that later services in one process write nothing while
// other threads may read it.
void ForceShortDateFormat() {
  // The one format every date of the service prints and parses with; 5 March 2024 prints as
  // 5/3/2024.
  constexpr const char* kShortDate = "d/M/yyyy";
  if (rtl::FormatSettings().ShortDateFormat != kShortDate) rtl::FormatSettings().ShortDateFormat = kShortDate;
}

// Providers whose caches give their own automatic-increment values.
const char* const kAutoIncProviders[] = {"prAuditoria", "prBackNo", "prCotizaciones", "prLogOfertasYOpers",
                                         "prNombres",   "prNumeros", "prOfertas",     "prPending"};

}  // namespace

// The build part of the version macros; StartServing compares it with the configuration to decide
// on a rebuild and ReconstruirDatos records it.
int GetBuildNumber() { return XAR_VERSION_BUILD; }

std::string FileVersion() {
  return std::to_string(XAR_VERSION_MAJOR) + "." + std::to_string(XAR_VERSION_MINOR) + "." +
         std::to_string(XAR_VERSION_PATCH) + "." + std::to_string(XAR_VERSION_BUILD);
}

// ---------------------------------------------------------------------------
// Creation and destruction

TsrvComun::TsrvComun(int Instance) : rtl::TComponent(nullptr), instance_(Instance) {
  // The instance number suffixes both names, so instance 2 has the base names followed by "2" and
  // its own log and control port.
  SetName("srvComun");
  serviceName_ = kServiceNameBase + std::to_string(Instance);
  displayName_ = kDisplayNameBase + std::to_string(Instance);
  // The log comes first: everything after it in the constructor may log.
  Log = std::make_unique<TServiceLog>(serviceName_, this);
  Log->LogEvent("Numero de instancia del servicio " + std::to_string(Instance), kTipoDebug, 17);
  // Set before BuildForm and the configuration can print or read a date.
  ForceShortDateFormat();
  BuildForm();
  // The per-cache dirty and blocked flags survive restarts in this file; StartupPass runs on them
  // before any client connects.
  clientProperties_.Load(HomeFolder() + "ClientsProperties.dat");
  clientProperties_.StartupPass();
  // The configuration object has no link of its own to the service; its logging, stop requests,
  // log settings and auto-save marks come back here.
  Config.OnLog = [this](const std::string& t, int k, int c) { LogEvent(t, k, c); };
  Config.OnRequestStop = [this] { RequestStop(); };
  Config.OnLogSettings = [this](const TLogSettings& s) { Log->SetSettings(s); };
  Config.OnMarkAutoSave = [this](const std::string& id) { MarkAutoSaveDataSet(id); };
  // A stop from the console goes through RequestStop, so WaitForStop callers wake too; other codes
  // are only queued for the service thread.
  Console.OnPostCode = [this](int code) {
    if (code == SC_DETENER)
      RequestStop();
    else
      PostControlCode(code);
  };
  Console.OnLog = [this](const std::string& t, int k, int c) { LogEvent(t, k, c); };
  // The console asks the same admin list as RESET and DEPURAR before serving restart and purge
  // commands.
  Console.IsAdminPeer = [this](const std::string& addr) { return IsAdminAddr(addr); };
  Console.RecoveryMode = [this] { return Recovery.InRecoveryMode(); };
  Console.RecoveryText = [] { return std::string(kRecoveryText); };
  Console.SetServiceName(serviceName_);
  // The recovery hooks are set before the mode is cleared, so anything SetRecoveryMode reports
  // already has its log and console.
  WireRecovery();
  Recovery.SetRecoveryMode(false);
}

TsrvComun::~TsrvComun() {
  // Work owned by the service thread is torn down on that thread and waited for; on the thread
  // itself the wait could never end, so that case is skipped.
  if (ServiceThread.Running() && !ServiceThread.InLoopThread()) {
    // Whatever still runs on the service thread ends before the parts go.
    std::promise<void> done;
    ServiceThread.Post([&] {
      tiIdle_.reset();
      tmChequeaFinalDia_.reset();
      tmChequearActualizacion_.reset();
      if (masComun) masComun->Stop();
      done.set_value();
    });
    done.get_future().wait();
  }
  // The console and the deferred apply thread stop before the server so no new request or apply
  // reaches a half-freed service.
  Console.Stop();
  if (cldService) cldService->SetApplyThreadActive(false);
  if (masComun) {
    masComun->SetRefreshActive(false);
    masComun->Stop();
    // The server outlives the thread member; it must not look at it again.
    masComun->SetServiceThread(nullptr);
  }
  // The thread is stopped before the timers are reset here, which also covers the case where it
  // never ran and the posted teardown was skipped.
  ServiceThread.Stop();
  tiIdle_.reset();
  tmChequeaFinalDia_.reset();
  tmChequearActualizacion_.reset();
  Log->SetConsole(nullptr);
  Log->RemoveFrameworkHooks();
  // The global procedures pointer is cleared only while it still points at this instance's module.
  if (xar::dmProcedures == procedures_.get()) xar::dmProcedures = nullptr;
  procedures_.reset();
  // Providers forget their datasets before the module frees them.
  for (xar::TXARProvider* p : sourceProviders_) p->DataSet = nullptr;
  for (xar::TXARProvider* p : {prQuerySrc_, prQueryPubSrc_, prQueryBackupSrc_, prComitentesMasivosSrc_})
    if (p) p->DataSet = nullptr;
  // Caches drop their link to sourceServer_, a member that goes with this object.
  for (xar::TXARClientDataSet* c : caches_) {
    c->AppServer = nullptr;
  }
  if (prDepuracion) prDepuracion->DataSet = nullptr;
  // The data module goes last, after every provider and cache let go of its datasets.
  module_.reset();
}

// Every component is created with this object as owner, so FindComponent finds them by the names
// set here.
void TsrvComun::BuildForm() {
  rbComun = new xar::TRequestBroker(this);
  rbComun->SetName("rbComun");
  masComun = new xar::TXARAppServer(this);
  masComun->SetName("masComun");
  masComun->Banner = "Bienvenido al servidor de datos comunes";
  // The server reads requests on the service thread, the same thread that runs control codes and
  // timers.
  masComun->SetServiceThread(&ServiceThread);
  masComun->ReadOnServiceThread = true;
  masComun->RequestBroker = rbComun;
  // Subscriptions to both notifications are dropped per client in ClientClosed.
  dmCambioTabla = new TManejadorNotificaciones(this, "CAMBIO_TABLA_SERVICIO", masComun);
  dmErrorIrrecuperable = new TManejadorNotificaciones(this, "ERROR_IRRECUPERABLE_SERVICIO", masComun);
  for (TManejadorNotificaciones* m : {dmCambioTabla, dmErrorIrrecuperable})
    m->OnLog = [this](const std::string& text, int kind, int channels) { LogEvent(text, kind, channels); };
  sopComun = new xar::TSObjProvider(this);
  socConsultas = new xar::TSObjConsultas(this);
  socConfiguracion = new xar::TSObjConfiguracion(this);
  socProcedures = new xar::TSObjProcedures(this);
  sopComun->SetName("sopComun");
  socConsultas->SetName("socConsultas");
  socConfiguracion->SetName("socConfiguracion");
  socProcedures->SetName("socProcedures");
  sopComun->SetAppServer(masComun);
  for (xar::TServerObject* s :
       std::initializer_list<xar::TServerObject*>{sopComun, socConfiguracion, socConsultas, socProcedures})
    rbComun->AddServerObject(*s);
  // The broker hands provider requests to sopComun, which serves the exported providers this
  // object owns.
  xar::ConnectProviderServer(*masComun, *this, sopComun);
  masComun->OnClientConnected = [this](xar::TAppServer&, const xar::TClientWSocketPtr& c) { ClientConnected(c); };
  masComun->OnClientClosed = [this](xar::TAppServer&, const xar::TClientWSocketPtr& c) { ClientClosed(c); };
  // A peer cut for unread output is an operator's matter: the service log names it.
  masComun->OnClientCut = [this](xar::TXARAppServer&, const std::string& Text) {
    LogEvent(Text, kTipoAdvertencia, 31);
  };
  // After a provider refresh the procedures module gets the records under the cache's name:
  // "prNombres" becomes "cdNombres"; names of two characters or less are skipped.
  masComun->AfterRefreshProvider = [this](xar::TXARAppServer&, const std::string& name, rtl::Variant& records) {
    if (procedures_ && name.size() > 2) procedures_->ApplyRefresh("cd" + name.substr(2), records);
  };
  // A provider made at run time gets a registration entry, reused when the name is already there,
  // with no enciphered fields.
  sopComun->AfterCreateProvider = [this](xar::TSObjProvider&, rtl::TComponent* p) {
    auto* xp = dynamic_cast<xar::TXARProvider*>(p);
    if (!xp) return;
    auto& entry = registered_[xp->Name()];
    if (!entry) entry = std::make_unique<TRegisteredProvider>();
    entry->Provider = xp;
    entry->EncryptedFields.clear();
  };
  sopComun->BeforeDestroyProvider = [this](xar::TSObjProvider&, rtl::TComponent* p) {
    if (p) registered_.erase(p->Name());
  };

  // The source providers are not exported, so clients never see them; only the caches reach them
  // through this server.
  sourceServer_.ServeUnexported = true;
  cldService = new xar::TXARCDSList(this);
  cldService->SetName("cldService");
  // The list applies cache changes when idle and cancels a cache's updates when its apply fails.
  cldService->Options = (1u << xar::cdlApplyUpdateOnIdle) | (1u << xar::cdlCancelUpdateOnError);
  cldService->OnBeforeApplyUpdates = [this](ds::TDataSet* d) {
    // A save line is written only when the setting is on and the log's filter passes that cache
    // name.
    if (Log->Settings().MostrarGrabacion && Log->CacheSaveLinePasses(d->Name))
      LogEvent("Before Save " + rtl::Format("Cliente: %s ", d->Name), kTipoDebug, 17);
  };
  cldService->OnAfterApplyUpdates = [this](ds::TDataSet* d) {
    if (Log->Settings().MostrarGrabacion && Log->CacheSaveLinePasses(d->Name))
      LogEvent("After Save " + rtl::Format("Cliente: %s ", d->Name), kTipoDebug, 17);
  };
  // A refresh failure is logged and handed to Recovery as unrecoverable; the error action is left
  // as it came.
  cldService->OnRefreshAllError = [this](rtl::TObject*, ds::TClientDataSet* d, const std::exception& e,
                                         xar::TXARCDSListErrorAction&) {
    const std::string text =
        rtl::Format("Error al refrescar la informaci\xF3n de %s. Error: %s.", d ? d->Name : "", e.what());
    LogEvent(text, kTipoError, 31);
    Recovery.HandleUnrecoverableError(text);
  };

  xar::RegisterSystemProcedures();
  procedures_ = std::make_unique<xar::TdmProcedures>();
  procedures_->AppServer = masComun;
  xar::dmProcedures = procedures_.get();

  // Each item yields a cache cdTable over a hidden source provider and, when exported, a client
  // provider prTable over the cache; a repeated item only adds the existing cache to the list
  // again.
  for (const TCacheItem& item : kCacheItems) {
    xar::TXARClientDataSet* cache = nullptr;
    if (item.Repeat) {
      cache = Cache(item.Table);
    } else {
      // The cache reads and saves only through its source provider and never refreshes on its own.
      cache = new xar::TXARClientDataSet(this);
      cache->SetName(std::string("cd") + item.Table);
      cache->ProviderName = SourceProviderName(item);
      cache->AppServer = &sourceServer_;
      cache->SetAutoRefresh(xar::taNunca);
      cache->EnhancedFindKey = xar::tefAskIfExist;
      cache->AutomaticMaxError = -1;
      cache->SetXAROptions(xar::XarOpt(xar::mcoCommitTransactionInTimeOut) | item.CacheOptions);
      cache->AutoIncField = item.AutoIncField;
      cache->ChangeThreShold = item.ChangeThreShold;
      // An empty IndexFieldNames in the item leaves the cache without a set order.
      if (item.IndexFieldNames[0]) cache->SetIndexFieldNames(item.IndexFieldNames);
      // The Indices cache also gets a unique index on tipo, periodo and fecha, with fecha
      // descending.
      if (std::string(item.Table) == "Indices")
        cache->IndexDefs.Add("ixTipoPeriodoFecha", "tipo;periodo;fecha", ds::ixUnique).DescFields = "fecha";
      caches_.push_back(cache);

      // The source provider finds database rows by key fields only; its update errors are noted
      // for the save's outcome by prSourceUpdateError.
      auto* src = new xar::TXARProvider(this);
      src->SetName(SourceProviderName(item));
      src->Exported = false;
      src->UpdateMode = ds::upWhereKeyOnly;
      src->XAROptions = xar::mpoDisableControlsOnOpen;
      src->OnUpdateError = [this](ds::TCustomProvider* s, ds::TDataSet* d, const rtl::Exception& e,
                                  ds::TUpdateKind k, ds::TResolverResponse& r) { prSourceUpdateError(s, d, e, k, r); };
      sourceProviders_.push_back(src);
      sourceServer_.AddProvider(src);

      // The exported provider resolves client applies into the cache, not the database; the
      // database gets them when the cache is saved.
      if (item.Exported) {
        auto* pr = new xar::TXARProvider(this);
        pr->SetName(std::string("pr") + item.Table);
        pr->DataSet = cache;
        pr->ResolveToDataSet = true;
        pr->Exported = true;
        pr->UpdateMode = ds::upWhereKeyOnly;
        pr->RefreshKeyFieldNames = item.RefreshKeys;
        pr->SetAppServer(masComun);
        exportedProviders_.push_back(pr);
      }
      // The procedures module's dataset of the same name follows the cache.
      const std::string keys = item.RefreshKeys;
      // The key list is captured by value, so each open of the cache rebuilds its key index and,
      // when prName exists, attaches the cache to the procedures module.
      cache->AfterOpen = [this, keys](ds::TDataSet* d) {
        KeepKeyIndex(*d, keys);
        if (auto* p = FindProvider("pr" + d->Name.substr(2))) procedures_->AttachDataSet(d->Name, p);
      };
    }
    // Every item, repeated or not, joins the list for open, refresh and save, and is never closed
    // for being idle.
    xar::TXARCDSListItem& it = cldService->ClientDatasets.Add();
    it.SetDataSet(cache);
    it.IncludeInRefresh = true;
    it.SecondsBeforeClose = 0;
    it.SecondsKeepOpen = 0;
  }
  // The automatic-increment hooks go only on the listed providers that exist; names not created
  // are skipped.
  for (const char* name : kAutoIncProviders) {
    xar::TXARProvider* p = FindProvider(name);
    if (!p) continue;
    p->BeforeUpdateRecord = [this](ds::TCustomProvider* s, ds::TDataSet* src, ds::TDataSet* d, ds::TUpdateKind k,
                                   bool& applied) { AutoIncBefore(s, src, d, k, applied); };
    p->AfterUpdateRecord = [this](ds::TCustomProvider* s, ds::TDataSet* src, ds::TDataSet* d, ds::TUpdateKind k) {
      AutoIncAfter(s, src, d, k);
    };
  }
  for (xar::TXARProvider* p : exportedProviders_) {
    // The handler already set (the automatic-increment one, for those providers) is moved into the
    // wrapper, so the keyless check runs first and the old handler after it.
    ds::TBeforeUpdateRecordEvent next = std::move(p->BeforeUpdateRecord);
    p->BeforeUpdateRecord = [this, next](ds::TCustomProvider* s, ds::TDataSet* src, ds::TDataSet* d,
                                         ds::TUpdateKind k, bool& applied) {
      // Inserts pass; a modify or delete on a cache without key fields raises before anything is
      // written.
      if (k != ds::ukInsert) RefuseKeylessChange(*src);
      if (next) next(s, src, d, k, applied);
    };
  }

  // The free-query and bulk client-account providers.
  auto query = [this](const char* name) {
    auto* p = new xar::TXARProvider(this);
    p->SetName(name);
    p->Exported = true;
    p->UpdateMode = ds::upWhereKeyOnly;
    p->SetAppServer(masComun);
    p->OnGetData = [this](ds::TCustomProvider* s, ds::TDataSet* d) { ProvidersSrcGetData(s, d); };
    p->OnUpdateData = [this](ds::TCustomProvider* s, ds::TDataSet* d) { ProvidersSrcUpdateData(s, d); };
    p->OnUpdateError = [this](ds::TCustomProvider* s, ds::TDataSet* d, const rtl::Exception& e, ds::TUpdateKind k,
                              ds::TResolverResponse& r) { prSourceUpdateError(s, d, e, k, r); };
    return p;
  };
  prQuerySrc_ = query("prQuerySrc");
  prQueryPubSrc_ = query("prQueryPubSrc");
  prQueryBackupSrc_ = query("prQueryBackupSrc");
  prComitentesMasivosSrc_ = query("prComitentesMasivosSrc");
  // ServiceExecute decides from the configuration whether this one or prComitentes is exported.
  prComitentesMasivosSrc_->Exported = false;
  // The answers are wired last, once every component they look up exists.
  WireAnswers();
}

// ---------------------------------------------------------------------------
// Run

int TsrvComun::Run() {
  // The thread starts first because the timers are bound to its context.
  ServiceThread.Start();
  tiIdle_ = std::make_unique<TTimer>(ServiceThread.Context());
  tmChequeaFinalDia_ = std::make_unique<TTimer>(ServiceThread.Context(), [this] { FinalDiaTick(); });
  tmChequeaFinalDia_->intervalMs = kTickInterval;
  tmChequearActualizacion_ = std::make_unique<TTimer>(ServiceThread.Context(), [this] { UpdateRun(); });
  // The update check ticks every second once enabled.
  tmChequearActualizacion_->intervalMs = 1000;
  Log->SetConsole(&Console);
  Log->SetAppServer(masComun);
  // Start-up runs on the service thread; this thread only waits on finishCv_ until Finish sets
  // finished_, then returns the exit code stored there.
  ServiceThread.Post([this] {
    Log->SetServiceThread([this](int code) { PostControlCode(code); });
    ServiceExecute();
  });
  rtl::TMutexLock g(finishLock_);
  while (!finished_) finishCv_.Wait(finishLock_);
  return exitCode_;
}

void TsrvComun::ServiceExecute() {
  try {
    Log->InstallFrameworkHooks();
    Console.SetStatus(rtl::Format("Inicializando servicio %s. build %d", displayName_, GetBuildNumber()), 3);
    // A configuration that cannot be read ends start-up through the catch below with exit code 1.
    if (!Config.LoadConfiguration()) throw EXARCorvane("No se pudo leer la configuraci\xF3n " + DefaultConfigFileName());
    ReadSchedule();
    if (Config.TipoAcceso() == taBDE) {
      // The passwords of protected tables; none configured keeps the ones in force.
      const std::vector<std::string> sesion = Config.GetSesionPasswords();
      // An empty list keeps the BDE session passwords already in force; the definitions password
      // likewise only replaces a non-empty one.
      if (!sesion.empty()) SetBdeSessionPasswords(sesion);
      if (const std::string def = Config.GetPasswordDefiniciones(); !def.empty()) SetBdeDefinitionsPassword(def);
    }
    // Registration must precede StartServing, whose WireProviderEvents hooks the enciphering
    // handlers only onto entries that have fields.
    if (Config.Encriptado()) RegisterEncryptedFields();
    const bool masivos = Config.GetComitentesMasivos();
    // Exactly one of the two client-account providers is exported, chosen by the configuration.
    prComitentesMasivosSrc_->Exported = masivos;
    if (xar::TXARProvider* p = FindProvider("prComitentes")) p->Exported = !masivos;
    StartServing();
    // Started counts only when the server listens and no cache failed to open.
    if (OnStarted) OnStarted(masComun->Listening() && !startFailed_);
    // A stop asked for while start-up ran is carried out now, after StartServing returned.
    if (stopRequested_.load()) HandleControlCode(SC_DETENER);
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
    // Caches once opened are saved however the start-up ends.
    if (cachesOpened_ && !stopped_) {
      try {
        StopServing();
      } catch (const std::exception& e2) {
        LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e2.what()), kTipoError, 29);
      }
    }
    if (OnStarted) OnStarted(false);
    Finish(1);
  }
}

// Every control code runs on the service thread, in the order posted.
void TsrvComun::PostControlCode(int Code) {
  ServiceThread.Post([this, Code] { HandleControlCode(Code); });
}

// The flag is set under stopLock_ before the notify so a waiter in WaitForStop cannot miss it.
void TsrvComun::RequestStop() {
  {
    rtl::TMutexLock g(stopLock_);
    stopRequested_ = true;
  }
  stopCv_.NotifyAll();
  Console.PushRecoveryState(false);
  PostControlCode(SC_DETENER);
}

// Waits until a stop is requested or the deadline passes, and returns the flag as it stands when
// the loop ends.
bool TsrvComun::WaitForStop(int Seconds) {
  rtl::TMutexLock g(stopLock_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (!stopRequested_.load() && stopCv_.WaitUntil(stopLock_, deadline)) {
  }
  return stopRequested_.load();
}

void TsrvComun::HandleControlCode(int Code) {
  switch (Code) {
    case SC_DETENER: {
      {
        rtl::TMutexLock g(finishLock_);
        // A second SC_DETENER after Finish does nothing.
        if (finished_) return;
      }
      LogEvent("Deteniendo el servicio.", kTipoInformacion, 25);
      // The exit code is 1 when start-up failed or the stop's save threw, otherwise 0.
      int code = startFailed_ ? 1 : 0;
      try {
        if (!stopped_) StopServing();
      } catch (const std::exception& e) {
        LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
        code = 1;
      }
      Finish(code);
      break;
    }
    case SC_FIN_GRABACION: Console.SetStatus(displayName_, 0); break;
    case SC_INICIO_GRABACION: Console.SetStatus("Guardando datos.", 2); break;
    case SC_PROCESAR_MENSAJES: Log->ProcessQueuedMessage(); break;
    // A rebuild failure is only logged; RebuildWithServerStopped has already resumed serving by
    // then.
    case SC_RECONSTRUIR:
      try {
        RebuildWithServerStopped();
      } catch (const std::exception& e) {
        LogEvent(e.what(), kTipoError, 31);
      }
      break;
    default: break;
  }
}

// Timers and console stop on every call, but only the first call stores the exit code and wakes
// Run.
void TsrvComun::Finish(int ExitCode) {
  if (tiIdle_) {
    tiIdle_->enabled = false;
    tiIdle_->timer.cancel();
  }
  for (TTimer* t : {tmChequeaFinalDia_.get(), tmChequearActualizacion_.get()})
    if (t) t->SetEnabled(false);
  // The console goes from the service thread, never from its own connection.
  Console.Stop();
  Log->ClearQueue();
  rtl::TMutexLock g(finishLock_);
  if (finished_) return;
  finished_ = true;
  exitCode_ = ExitCode;
  finishCv_.NotifyAll();
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

TInfoStatus TsrvComun::InfoStatus() const {
  // Returns a copy under statusLock_, since the console and other threads read it while start-up
  // writes it.
  rtl::TMutexLock g(statusLock_);
  return info_;
}

void TsrvComun::StartServing() {
  // Runs on every exit, early returns and throws included: the day-end check starts from today and
  // updateState_ becomes 1.
  struct TFinally {
    TsrvComun* s;
    ~TFinally() {
      {
        rtl::TMutexLock g(s->scheduleLock_);
        s->schedule_.LastDay = rtl::DateOf(s->Now());
      }
      s->updateState_ = 1;
    }
  } fin{this};
  // 1. The status block and the console.
  {
    TInfoStatus info;
    // A value that cannot be read is logged at debug level and the block keeps the values read
    // before it.
    try {
      info.Version = "(" + FileVersion() + ")";
      info.TipoAcceso = TipoAccesoToStr(Config.TipoAcceso());
      info.Port = Config.GetPort();
      info.Path = HomeFolder();
    } catch (const std::exception& e) {
      LogEvent(std::string("Error InfoStatus: ") + e.what(), kTipoDebug, 29);
    }
    rtl::TMutexLock g(statusLock_);
    info_ = info;
  }
  Console.SetInfoStatus(InfoStatus());
  // Console settings are read only when it does not listen yet, so a start-up after a restart
  // keeps the running console as it is.
  if (!Console.Listening()) Console.Settings = Config.GetConsoleSettings(Console.Settings);
  Console.StartConsole(Config.GetControlPort(instance_));
  // 2.
  const std::string inicio = rtl::Format("Inicializando servicio %s. build %d", displayName_, GetBuildNumber());
  LogEvent(inicio, kTipoInformacion, 25);
  // 3.
  SaveDefaultPurgeFile(HomeFolder() + "depuracion.xml");
  // 4-6. The module and its connection.
  TdmComunBase& module = GetDataModule();
  // TestConnection sets giveUp when it stops trying; then only the day-end timer runs and nothing
  // is served.
  bool giveUp = false;
  module.TestConnection(giveUp);
  if (stopRequested_.load()) return;
  if (giveUp) {
    tmChequeaFinalDia_->SetEnabled(true);
    return;
  }
  Console.SetStatus(inicio, 0);
  // 8.
  BindSourceProviders();
  // 9.
  if (Recovery.ReadRecoverySettings()) Recovery.ReplayDeltaFiles();
  // 10.
  if (Config.MustRebuild(GetBuildNumber())) ReconstruirDatos();
  // 11.
  WireProviderEvents();
  WireCacheEvents();
  // What was acknowledged and not saved before the last end.
  ReplayJournal();
  // 12, 13.
  if (Config.GetDepurarDatos()) RunPurge();
  ExportPurgeProvider();
  // 14.
  OpenCaches();
  // 15.
  Console.SetStatus("Realizando chequeos de datos.", -1);
  // 16.
  CheckAgentNumber();
  CopyOperatorLimits();
  // 17.
  CheckNewVersion(true);
  // 18.
  masComun->Addr = Config.GetAppServerAddr();
  // The port stored by the configuration is given as text.
  masComun->Port = std::to_string(Config.GetPort());
  masComun->SetRefreshActive(true);
  LogEvent(masComun->GetRefreshActive() ? "El refresco esta configurado multithread" : "Refresco normal un solo thread",
           kTipoInformacion, 31);
  // 19.
  if (Config.TipoAcceso() == taADO &&
      (Config.RecuperacionAnteError() == reCerrar || Config.RecuperacionAnteError() == reCerrarYReintentar)) {
    // The recovery mode name is lowercased for the line, e.g. "Cerrar" is logged as "cerrar".
    std::string name = RecuperacionToStr(Config.RecuperacionAnteError());
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    LogEvent(rtl::Format("Se configur\xF3 recuperaci\xF3n ante errores como: %s", name), kTipoInformacion, 31);
  }
  // 20. A stop requested meanwhile (a cache that could not be opened) leaves
  // the server not listening.
  if (stopRequested_.load()) return;
  masComun->Start();
  // Failing to listen throws, so ServiceExecute saves the caches and ends with exit code 1.
  if (!masComun->Listening()) throw EXARCorvane("No se pudo escuchar en el puerto " + masComun->Port);
  // 21.
  Console.SetStatus(displayName_, 0);
  // 22.
  tmChequeaFinalDia_->SetEnabled(true);
  // 23.
  const int seconds = Config.GetSaveInterval();
  // The interval is read in seconds and the timer takes milliseconds: 300 becomes 300000.
  tiIdle_->intervalMs = seconds * 1000;
  LogEvent("El servicio graba datos cada " + std::to_string(seconds) + " segundos", kTipoInformacion, 29);
  tiIdle_->enabled = true;
  ArmIdleTimer();
}

void TsrvComun::StopServing() {
  // stopped_ is set first so an idle tick in flight does not arm the timer again.
  stopped_ = true;
  // The deferred apply thread is stopped so the final save below runs here only.
  cldService->SetApplyThreadActive(false);
  LogEvent(rtl::Format("Cerrando servicio %s.", displayName_), kTipoDebug, 25);
  if (tiIdle_) {
    tiIdle_->enabled = false;
    tiIdle_->timer.cancel();
  }
  for (TTimer* t : {tmChequeaFinalDia_.get(), tmChequearActualizacion_.get()})
    if (t) t->SetEnabled(false);
  if (cachesOpened_) {
    SaveAndCloseCaches();
    cachesOpened_ = false;
  }
  // Replies still waiting are answered now, true when their entry was retired and false otherwise.
  AnswerAwaitingSave("", true);  // what the last save did not write
  // A clean stop leaves the journal empty; what a save could not write stays
  // in it for the next start.
  if (journal_.IsOpen()) {
    LogEvent(rtl::Format("Diario de cambios: %d entradas, %d fdatasync", static_cast<int>(journal_.LastSequence()),
                         static_cast<int>(journal_.FlushCount())),
             kTipoInformacion, 31);
    // With live entries left, the file is not closed here; ReplayJournal reads it at the next
    // start.
    if (journal_.LiveCount() == 0) {
      try {
        journal_.Close();
      } catch (const std::exception& e) {
        LogEvent(std::string("Diario de cambios: ") + e.what(), kTipoError, 31);
      }
    }
  }
  // The server stops after the caches were saved, and the log file closes last so the lines above
  // are written.
  masComun->Stop();
  Log->CloseLogFile();
}

// A factory when set takes precedence; otherwise ADO and SDAC have their modules and every other
// access type gets the BDE module.
std::unique_ptr<TdmComunBase> TsrvComun::NewModule(int TipoAcceso) {
  if (ModuleFactory) return ModuleFactory(*this, TipoAcceso);
  if (TipoAcceso == taADO) return std::make_unique<TdmComunADO>(nullptr, *this);
  if (TipoAcceso == taSDAC) return std::make_unique<TdmComunSDAC>(nullptr, *this);
  return std::make_unique<TdmComunBDE>(nullptr, *this);
}

TdmComunBase& TsrvComun::GetDataModule() {
  // The module is made once and reused by every caller afterwards.
  if (module_) return *module_;
  const int tipo = Config.TipoAcceso();
  std::unique_ptr<TdmComunBase> m;
  if (tipo == taBDE) {
    std::string migrateTo;
    Config.WithRoot(
        [&](xml::IXMLNode root) { migrateTo = ReadMigrateTo(common::FindSubKey(root, "accesoDatos", false)); });
    // A BDE configuration whose migrateto is anything but "no" (trimmed, any case) migrates to
    // ADO; when migration gives no module the access type's own module is made.
    if (!rtl::SameText(rtl::Trim(migrateTo), "no")) m = MigrateBdeToAdo(migrateTo);
  }
  if (!m) m = NewModule(tipo);
  if (!m) throw EXARCorvane("No se pudo crear el m\xF3" "dulo de datos");
  // Mutex, logging, the no-mutex handler, the connection and the purge file are set before the
  // module is stored and used.
  Config.WithRoot([&](xml::IXMLNode root) { m->InitMutex(root); });
  m->SetOnLog([this](TdmComunBase*, const std::string& t, int k) { Log->DataModuleLog(nullptr, t, k); });
  m->OnNoMutex = [this](TdmComunBase*) { Recovery.HandleNoMutex(); };
  xml::IXMLNode acceso;
  Config.WithRoot([&](xml::IXMLNode root) { acceso = common::FindSubKey(root, "accesoDatos", false); });
  // The accesoDatos node is passed as found, empty when the section is absent.
  m->ConfigureConnection(acceso);
  m->SetPurgeFile(HomeFolder() + "depuracion.xml");
  module_ = std::move(m);
  return *module_;
}

void TsrvComun::ReconstruirDatos() {
  TdmComunBase& m = GetDataModule();
  Console.SetStatus("Reconstruyendo base de datos.", 1);
  // Without the mutex the rebuild is skipped and only logged; it does not raise.
  if (!m.AcquireMutex()) {
    LogEvent("No se ejecut\xF3 ReconstruirDatos por no poder obtener Mutex", kTipoInformacion, 29);
    Console.SetStatus("Corvane", 0);
    return;
  }
  struct TRelease {
    TsrvComun* s;
    TdmComunBase& m;
    // Releases the mutex and resets the status on every way out, a throw from the rebuild
    // included.
    ~TRelease() {
      m.ReleaseMutex();
      s->Console.SetStatus("Corvane", 0);
    }
  } release{this, m};
  LogEvent("Se comenz\xF3 la reconstrucci\xF3n de la base.", kTipoInformacion, 24);
  if (!m.RebuildDatabase())
    throw EXARCorvane("La reconstrucci\xF3n de la base no se puedo realizar. Consultar los errores previos.");
  // The initial rows come from aplicacion/cargarRegistros; an absent section leaves the node
  // empty.
  xml::IXMLNode cargar;
  Config.WithRoot([&](xml::IXMLNode root) {
    xml::IXMLNode app = common::FindSubKey(root, kSeccionAplicacion, false);
    if (app) cargar = common::FindSubKey(app, NombreClave(TClaveAplicacion::CargarRegistros), false);
  });
  m.LoadInitialRecords(cargar);
  // The build is recorded only after the rebuild and the initial rows both succeed.
  Config.SaveBuildNumber(GetBuildNumber());
  LogEvent("Se finaliz\xF3 la reconstrucci\xF3n de la base con \xE9xito.", kTipoInformacion, 24);
}

// The server stops and the caches are saved and closed so the rebuild works on tables nobody holds
// open.
void TsrvComun::RebuildWithServerStopped() {
  Console.SetRebuildLine(false);
  masComun->Stop();
  SaveAndCloseCaches();
  cachesOpened_ = false;
  std::exception_ptr failure;
  try {
    ReconstruirDatos();
  } catch (...) {
    failure = std::current_exception();
  }
  // Serving goes on whatever the rebuild did.
  OpenCaches();
  masComun->Start();
  Console.SetStatus(displayName_, -1);
  Console.SetRebuildLine(true);
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// Provider binding

void TsrvComun::RegisterEncryptedFields() {
  // Entries are keyed by provider name and made when absent; AcceptAll gives a filter that passes
  // every record.
  for (const TEncryptedFields& e : kEncryptedLists) {
    auto& entry = registered_[e.Provider];
    if (!entry) entry = std::make_unique<TRegisteredProvider>();
    entry->EncryptedFields = e.Fields;
    if (e.AcceptAll) entry->Filter = [](void*, ds::TDataSet*) { return true; };
  }
}

// Null for a name never registered.
TRegisteredProvider* TsrvComun::FindRegisteredProvider(const std::string& Name) {
  auto it = registered_.find(Name);
  return it == registered_.end() ? nullptr : it->second.get();
}

xar::TXARProvider* TsrvComun::FindProvider(const std::string& Name) {
  // Looks among the components this object owns; null when the name is missing or not a provider.
  return dynamic_cast<xar::TXARProvider*>(FindComponent(Name));
}

void TsrvComun::BindSourceProviders() {
  TdmComunBase& m = GetDataModule();
  // Only providers without a dataset whose names start with "pr" and end with "Src" are bound;
  // "prNombresSrc" (12 characters) gives substr(2, 7), the table "Nombres".
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* p = dynamic_cast<xar::TXARProvider*>(Components(i));
    if (!p || p->DataSet) continue;
    const std::string name = p->Name();
    try {
      if (!(StartsWithNoCase(name, "pr") && EndsWithNoCase(name, "Src"))) continue;
      const std::string table = name.substr(2, name.size() - 5);
      // A table the module does not know leaves the provider unbound but still registered.
      if (ds::TDataSet* d = m.FindDataSet(table)) p->DataSet = d;
      auto& entry = registered_[name];
      if (!entry) entry = std::make_unique<TRegisteredProvider>();
      entry->Provider = p;
      // Keys already set, or a source without refresh keys, take the exported provider's refresh
      // keys when it has some; otherwise the source's own keys are kept.
      if (!entry->KeyFields.empty() || p->RefreshKeyFieldNames.empty()) {
        xar::TXARProvider* exported = FindProvider("pr" + table);
        if (exported && !exported->RefreshKeyFieldNames.empty()) entry->KeyFields = exported->RefreshKeyFieldNames;
      } else {
        entry->KeyFields = p->RefreshKeyFieldNames;
      }
    } catch (const std::exception& e) {
      // A failure binds nothing for that provider and the loop goes on with the next.
      LogEvent("Error asignando :" + name + ":" + e.what(), kTipoError, 29);
    }
  }
}

void TsrvComun::WireProviderEvents() {
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* p = dynamic_cast<xar::TXARProvider*>(Components(i));
    if (!p) continue;
    // Exported providers answer client property requests and log reconcile errors.
    if (p->Exported) {
      p->OnDataRequest = [this](ds::TCustomProvider* s, const rtl::Variant& d) {
        return ClientPropertiesRequest(static_cast<xar::TXARProvider*>(s), d);
      };
      p->OnUpdateError = [this](ds::TCustomProvider* s, ds::TDataSet* d, const rtl::Exception& e, ds::TUpdateKind k,
                                ds::TResolverResponse& r) { ProvidersUpdateError(s, d, e, k, r); };
    } else {
      // Source providers mark the console status around each save and clear the outcome before it,
      // so SaveCommitted sees only this save's failures.
      p->BeforeApplyUpdates = [this, p](ds::TCustomProvider*, rtl::Variant&) {
        PostControlCode(SC_INICIO_GRABACION);
        NoteSaveOutcome(p->Name(), [](TSaveOutcome& o) { o = TSaveOutcome(); });
      };
      p->AfterApplyUpdates = [this, p](ds::TCustomProvider*, rtl::Variant& Mark) {
        PostControlCode(SC_FIN_GRABACION);
        SaveCommitted(p, Mark);
      };
      p->OnApplyFailed = [this](xar::TXARProvider* s, const rtl::Variant& d, const rtl::Exception& e) {
        // Recovery keeps the failed delta when it can; both facts are noted for SaveCommitted to
        // decide on retiring and answering.
        const bool kept = Recovery.SaveFailedDelta(s, d, e);
        NoteSaveOutcome(s->Name(), [kept](TSaveOutcome& o) {
          o.Failed = true;
          o.Kept = kept;
        });
      };
      p->OnExecuteFailed = [this](xar::TXARProvider* s, const std::string& t, const rtl::Exception& e) {
        Recovery.SaveFailedCommand(s, t, e);
      };
    }
  }
  // Only entries with enciphered fields encipher on save; entries with enciphered or key fields
  // also get the read handler.
  for (auto& [name, entry] : registered_) {
    if (!entry->Provider) continue;
    if (!entry->EncryptedFields.empty())
      entry->Provider->OnUpdateData = [this](ds::TCustomProvider* s, ds::TDataSet* d) { ProvidersSrcUpdateData(s, d); };
    if (!entry->EncryptedFields.empty() || !entry->KeyFields.empty())
      entry->Provider->OnGetData = [this](ds::TCustomProvider* s, ds::TDataSet* d) { ProvidersSrcGetData(s, d); };
  }
}

namespace {

// The listed fields that the dataset has: a column the table lacks holds no
// enciphered value.
std::string PresentFields(ds::TDataSet& DataSet, const std::string& Names) {
  std::string out;
  for (const std::string& n : ds::SplitFieldNames(Names))
    if (DataSet.FindField(n)) out += (out.empty() ? "" : ";") + n;
  return out;
}

}  // namespace

// Records read from the database are deciphered (false) before they reach the cache; key fields
// get empty strings for nulls when the module turns nulls into empty.
void TsrvComun::ProvidersSrcGetData(ds::TCustomProvider* Sender, ds::TDataSet* DataSet) {
  TRegisteredProvider* entry = FindRegisteredProvider(Sender->Name);
  if (!entry) return;
  if (!entry->EncryptedFields.empty())
    common::CryptDataSetFields(*DataSet, PresentFields(*DataSet, entry->EncryptedFields), false, entry->Filter,
                               nullptr);
  if (!entry->KeyFields.empty() && module_ && module_->NullStringsToEmpty())
    common::BlankNullStrings(*DataSet, entry->KeyFields);
}

// Records going to the database are enciphered (true), using the same filter as the read.
void TsrvComun::ProvidersSrcUpdateData(ds::TCustomProvider* Sender, ds::TDataSet* DataSet) {
  TRegisteredProvider* entry = FindRegisteredProvider(Sender->Name);
  if (entry && !entry->EncryptedFields.empty())
    common::CryptDataSetFields(*DataSet, PresentFields(*DataSet, entry->EncryptedFields), true, entry->Filter,
                               nullptr);
}

void TsrvComun::prSourceUpdateError(ds::TCustomProvider* Sender, ds::TDataSet*, const rtl::Exception& E,
                                    ds::TUpdateKind, ds::TResolverResponse&) {
  // Marks the save as refused by the database, which SaveCommitted reads to answer waiting replies
  // with false.
  NoteSaveOutcome(Sender->Name, [](TSaveOutcome& o) { o.Refused = true; });
  LogEvent(rtl::Format("Origen: %s Error: %s", Sender->Name, E.what()), kTipoError, 31);
}

void TsrvComun::ProvidersUpdateError(ds::TCustomProvider* Sender, ds::TDataSet* DeltaDS, const rtl::Exception& E,
                                     ds::TUpdateKind UpdateKind, ds::TResolverResponse&) {
  (void)E;
  // Nothing is logged unless the setting is on and the log filter passes this provider.
  if (!Log->Settings().LogReconcileUpdateError || !Log->ProviderLinePasses(Sender->Name, 0)) return;
  auto* p = dynamic_cast<xar::TXARProvider*>(Sender);
  const std::string keys = p ? p->RefreshKeyFieldNames : std::string();
  // Values of enciphered fields never reach the log.
  std::string masked;
  if (p && p->DataSet) {
    // The enciphered list is registered under the cache's source provider, so it is looked up
    // through the cache's ProviderName.
    auto* cache = dynamic_cast<xar::TXARClientDataSet*>(p->DataSet);
    if (cache)
      if (TRegisteredProvider* entry = FindRegisteredProvider(cache->ProviderName)) masked = entry->EncryptedFields;
  }
  rtl::Variant record = common::RecordToRefreshVariant(*DeltaDS, UpdateKind, keys);
  // Element 1 of the record holds the changes, each an array whose first item is a field index and
  // second its value; values of listed fields (any case) become "****".
  if (!masked.empty() && record.IsArray() && record.ElementCount() > 1 && record[1].IsArray()) {
    const auto names = ds::SplitFieldNames(masked);
    rtl::Variant& changes = record[1];
    for (int i = changes.LowBound(1); i <= changes.HighBound(1); ++i) {
      rtl::Variant& change = changes[i];
      if (!change.IsArray() || change.ElementCount() < 2) continue;
      const int index = change[change.LowBound(1)].AsInteger();
      // An index outside the delta's fields is skipped rather than read.
      if (index < 0 || index >= DeltaDS->FieldCount()) continue;
      const std::string field = DeltaDS->Fields(index)->FieldName();
      for (const std::string& n : names)
        if (::strcasecmp(n.c_str(), field.c_str()) == 0) change[change.LowBound(1) + 1] = rtl::Variant("****");
    }
  }
  // Any kind other than modify or insert reads as "Deleted".
  const char* kind = UpdateKind == ds::ukModify ? "Modified" : UpdateKind == ds::ukInsert ? "Inserted" : "Deleted";
  std::string client, ip, port;
  if (p) p->ClientContext(client, ip, port);
  LogEvent("UpdateErrorReconcile " + rtl::Format("Provider: %s Cliente: %s IP: %s Port: %s Acci\xF3n: %s Keys: [%s] "
                                                 "Values: %s ",
                                                 Sender->Name, client, ip, port, kind, keys, xar::VariantToText(record)),
           kTipoError, 23);
}

void TsrvComun::RefuseKeylessChange(ds::TDataSet& Cache) {
  // One field flagged as key is enough to let the change through.
  for (int i = 0; i < Cache.FieldCount(); ++i)
    if (Cache.Fields(i)->ProviderFlags & ds::pfInKey) return;
  // the cache's save finds a changed or deleted record by its key fields only
  std::string table = Cache.Name.substr(2);
  if (auto* cache = dynamic_cast<xar::TXARClientDataSet*>(&Cache))
    if (xar::TXARProvider* src = FindProvider(cache->ProviderName))
      if (src->DataSet) table = src->DataSet->PSGetTableName();
  throw EXARCorvane("La tabla " + table + " no tiene clave: no se puede modificar ni borrar un registro");
}

void TsrvComun::AutoIncBefore(ds::TCustomProvider*, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                              ds::TUpdateKind UpdateKind, bool&) {
  // Only inserts; with no automatic-increment field on the cache nothing changes.
  if (UpdateKind != ds::ukInsert) return;
  auto* cache = dynamic_cast<xar::TXARClientDataSet*>(SourceDS);
  if (!cache || cache->AutoIncField.empty()) return;
  ds::TField* f = DeltaDS->FindField(cache->AutoIncField);
  // A value sent by the client is taken out of the written fields, so the cache gives its own
  // number.
  if (f && !f->NewValue().IsEmpty() && (f->ProviderFlags & ds::pfInUpdate))
    f->ProviderFlags &= static_cast<ds::TProviderFlags>(~ds::pfInUpdate);
}

void TsrvComun::AutoIncAfter(ds::TCustomProvider*, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                             ds::TUpdateKind UpdateKind) {
  if (UpdateKind != ds::ukInsert) return;
  auto* cache = dynamic_cast<xar::TXARClientDataSet*>(SourceDS);
  if (!cache || cache->AutoIncField.empty()) return;
  // The cache's number is set as the delta's new value; ReadOnly is cleared first to allow it.
  if (ds::TField* f = DeltaDS->FindField(cache->AutoIncField)) {
    f->ReadOnly = false;
    f->SetNewValue(rtl::Variant(cache->GetAutoIncValue()));
  }
}

// ---------------------------------------------------------------------------
// Caches

xar::TXARClientDataSet* TsrvComun::Cache(const std::string& Table) {
  // Null when the table has no cache.
  return dynamic_cast<xar::TXARClientDataSet*>(FindComponent("cd" + Table));
}

void TsrvComun::OpenCaches() {
  Console.SetStatus("Abriendo datos.", 6);
  // Deferred applies follow the configuration at each open.
  cldService->SetApplyThreadActive(Config.GetApplyThreaded());
  LogEvent(cldService->GetApplyThreadActive() ? "Apply Updates diferido" : "Apply Updates normal", kTipoInformacion,
           31);
  KeepUnknownTablesClosed();
  if (Config.GetAbrirDataSetInicio()) {
    LogEvent("Inicio la apertura de DataSets", kTipoInformacion, 31);
    // cachesOpened_ is set before opening so a failed start-up still saves and closes what did
    // open.
    cachesOpened_ = true;
    try {
      cldService->OpenAll();
    } catch (const std::exception& e) {
      LogEvent(std::string("Error Irrecuperable Abriendo Tablas, El servicio se detiene -> :") + e.what(), kTipoError,
               29);
      // the start-up goes on to its end, then the service stops as failed
      startFailed_ = true;
      // The failure does not throw: start-up runs to its end and then stops with exit code 1.
      RequestStop();
    }
    LogEvent("Fin de apertura de DataSets", kTipoInformacion, 31);
  } else {
    cachesOpened_ = true;
    LogEvent("Apertura de DataSets por Demanda", kTipoInformacion, 31);
  }
}

void TsrvComun::KeepUnknownTablesClosed() {
  // Applies only to an SQL module running SQLite.
  auto* sql = dynamic_cast<TdmComunSQL*>(&GetDataModule());
  if (!sql || !sql->IsSQLite()) return;
  for (const std::string& table : SqliteTablesLeftOut()) {
    for (int i = 0; i < cldService->ClientDatasets.Count(); ++i) {
      xar::TXARCDSListItem& it = *cldService->ClientDatasets.GetItem(i);
      // Each list item for that table's cache is left out of OpenAll once, and a later open on
      // demand raises with the same text.
      if (!it.DataSet || !rtl::SameText(it.DataSet->Name(), "cd" + table) || !it.IncludeInOpen) continue;
      it.IncludeInOpen = false;
      const std::string text = rtl::Format("El cache %s queda cerrado: la base embebida no tiene la tabla %s",
                                           it.DataSet->Name(), table);
      LogEvent(text, kTipoAdvertencia, 29);
      it.DataSet->BeforeOpen = [text](ds::TDataSet*) { throw EXARCorvane(text); };
    }
  }
}

// ---------------------------------------------------------------------------
// Journal of acknowledged changes

void TsrvComun::ReplayJournal() {
  // The file lives in the home folder and is replayed whatever the current journal setting.
  const std::string file = HomeFolder() + TApplyJournal::kFileName;
  std::vector<TJournalDamage> damaged;
  // The deltas stay in the file: each is read while the replay needs it.
  const std::vector<TJournalEntry> entries = TApplyJournal::Index(file, damaged);
  bool keepCopy = false;
  for (const TJournalDamage& d : damaged) {
    const std::string range = std::to_string(d.Bytes) + " bytes a partir del byte " + std::to_string(d.Offset);
    if (!d.Tail)
      LogEvent("Diario " + file + " da\xF1" "ado: se descartan " + range, kTipoError, 29);
    else if (d.WholeEntry)
      LogEvent("Diario " + file + ": el \xFAltimo cambio no pasa su suma de control, se descartan " + range,
               kTipoError, 29);
    else if (d.Cut)
      LogEvent("Diario " + file + " cortado: se descartan " + range, kTipoError, 29);
    else
      LogEvent("Diario " + file + ": se descartan al final " + range + " (un cambio cortado)", kTipoAdvertencia, 29);
    // Only a change cut off at the end, with no other damage, is dropped without keeping a copy:
    // Tail true and WholeEntry and Cut false.
    keepCopy = keepCopy || !d.Tail || d.WholeEntry || d.Cut;
  }
  if (!entries.empty())
    LogEvent(rtl::Format("Se aplican %d cambios del diario %s", static_cast<int>(entries.size()), file),
             kTipoInformacion, 29);
  TJournalReplay replay;
  replay.FindProvider = [this](const std::string& Name) { return FindProvider(Name); };
  replay.KeyFields = [this](xar::TXARProvider* Source) { return SourceKeyFields(Source); };
  // A local table's own numbers never match a record's value.
  replay.SelfAssignedFields = [](xar::TXARProvider* Source) {
    std::string out;
    if (auto* table = dynamic_cast<db::TTable*>(Source->DataSet))
      for (const std::string& f : table->Layout().SelfAssignedFields()) out += (out.empty() ? "" : ";") + f;
    return out;
  };
  replay.EncipheredFields = [this](const std::string& Name) {
    TRegisteredProvider* entry = FindRegisteredProvider(Name);
    return entry ? entry->EncryptedFields : std::string();
  };
  // Read as the cache reads it: a record the filter passes is deciphered.
  replay.Deciphered = [this](const std::string& Name, ds::TDataSet& Source, ds::TField& Field) {
    TRegisteredProvider* entry = FindRegisteredProvider(Name);
    // A record the provider's filter rejects keeps its value as stored; others are deciphered with
    // the dataset field key.
    if (entry && entry->Filter && !entry->Filter(nullptr, &Source)) return Field.Value();
    return rtl::Variant(common::CryptStr(Field.AsString(), false, "Rijndael", common::DataSetFieldKey()));
  };
  // When the module does not turn nulls into empty, empty strings and nulls are told apart in the
  // replay.
  replay.BlankApart = !module_ || !module_->NullStringsToEmpty();
  replay.KeepUnapplied = [this](const std::string& Provider, const std::string& Delta, const std::string& Reason) {
    Recovery.KeepUnapplied(Provider, Delta, Reason);
  };
  std::optional<TJournalDeltas> deltas;
  // The delta reader exists only when there are entries and is released before the file is renamed
  // or removed.
  if (!entries.empty()) deltas.emplace(file);
  replay.ReadDelta = [&deltas](const TJournalEntry& Entry) { return deltas->Read(Entry); };
  const TReplayCounts counts = replay.Run(entries);
  deltas.reset();
  // what the replay held goes back to the system before the service serves
  ::malloc_trim(0);
  if (counts.Saved > 0)
    LogEvent(rtl::Format("%d cambios del diario ya estaban en la base de datos", counts.Saved), kTipoInformacion,
             29);
  // The damaged file is kept for whoever looks into it before the journal
  // starts anew.
  if (keepCopy) {
    // The damaged file gets a timestamp suffix; a failed rename raises and ends start-up.
    const std::string kept = file + "." + rtl::FormatDateTime("yyyymmdd_hhnnss", Now()) + ".damaged";
    std::error_code ec;
    std::filesystem::rename(file, kept, ec);
    if (ec) throw EXARCorvane("No se pudo guardar el diario da\xF1" "ado " + kept + ": " + ec.message());
    LogEvent("Se guarda el diario da\xF1" "ado en " + kept, kTipoError, 29);
  }
  // With the journal off, or a module whose saves do not reach storage, the old file is removed
  // and no provider journals.
  if (!Config.GetDiarioCambios() || !GetDataModule().SavesWriteToStorage()) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return;
  }
  journal_.Open(file);
  for (xar::TXARProvider* pr : exportedProviders_) {
    auto* cache = dynamic_cast<xar::TXARClientDataSet*>(pr->DataSet);
    if (!cache) continue;
    const std::string source = cache->ProviderName;
    // Entries are keyed by the source provider name, the key that retiring and answering use.
    pr->OnJournalAppend = [this, source](xar::TXARProvider*, const std::string& Delta) {
      return journal_.Append(source, Delta);
    };
    // The reply leaves once the flush thread has the entry on disk; the
    // service thread goes on with the next requests meanwhile. When the
    // journal cannot keep it, the change is saved to the database before
    // the reply goes, and told kept only when that save wrote it.
    pr->OnJournalWait = [this, source](std::uint64_t Ticket) {
      // HoldReply says whether the reply was held; when it was not, this thread blocks until the
      // entry is on disk.
      const bool held = xar::HoldReply([this, source, Ticket](xar::TSendReply Send) {
        journal_.WhenDurable(Ticket, [this, source, Ticket, Send = std::move(Send)](bool Durable) {
          if (Durable) {
            EndSavesBeforeReply();
            Send(true);
            return;
          }
          // The journal could not keep the entry; the reply waits for a save instead.
          AwaitSave(source, Ticket, Send);
        });
      });
      if (!held) journal_.WaitDurable(Ticket);
    };
  }
}

void TsrvComun::RetireSavedChanges() {
  if (!journal_.IsOpen()) return;
  for (xar::TXARProvider* pr : exportedProviders_) {
    auto* cache = dynamic_cast<xar::TXARClientDataSet*>(pr->DataSet);
    // A cache with nothing live has nothing to retire; an entry appended
    // after this look waits for the next pass.
    if (!cache || journal_.LiveCount(cache->ProviderName) == 0) continue;
    // Applies to this cache journal under this lock: every entry up to the
    // mark changed the cache before it, and a cache with nothing left to
    // write (here or queued for the deferred apply) has written it.
    auto held = pr->Lock();
    // The mark is read under the provider lock before the change counts are checked.
    const std::uint64_t upTo = journal_.LastSequence();
    if (cache->ChangeCount() > 0 || cache->DeltaCount() > 0) continue;
    RetireJournal(cache->ProviderName, upTo);
  }
}

void TsrvComun::RetireJournal(const std::string& Provider, std::uint64_t UpTo) {
  // A file that could not be emptied or rewritten fails the flushes after
  // it: their applies are saved before they are answered.
  try {
    journal_.Retire(Provider, UpTo);
  } catch (const std::exception& e) {
    LogEvent(std::string("Diario de cambios: ") + e.what(), kTipoError, 29);
  }
  AnswerAwaitingSave(Provider, false);
}

void TsrvComun::AwaitSave(const std::string& Source, std::uint64_t Ticket, xar::TSendReply Send) {
  // first is true only for the first failure since the journal last was durable; post is true only
  // when no save is queued yet.
  bool first = false, post = false;
  {
    rtl::TMutexLock g(awaitingLock_);
    awaitingSave_.push_back(TAwaitingSave{Source, Ticket, std::move(Send)});
    first = savedBeforeReply_++ == 0;
    post = !std::exchange(savePosted_, true);
  }
  // One line for the failure, however many applies it holds.
  if (first)
    LogEvent("Diario de cambios: no se pudo grabar en disco; se graban los caches antes de responder", kTipoError,
             29);
  AnswerAwaitingSave(Source, false);  // a save may have written it meanwhile
  if (!post) return;  // the save asked for takes this change too
  // The flag clears before the save runs, so a failure during it queues another; the save's
  // AfterApplyUpdates path retires and answers.
  ServiceThread.Post([this] {
    {
      rtl::TMutexLock g(awaitingLock_);
      savePosted_ = false;
    }
    try {
      SaveAllCaches();
    } catch (const std::exception& e) {
      LogEvent(rtl::Format("Error grabando los caches: %s", e.what()), kTipoError, 29);
    }
  });
}

void TsrvComun::EndSavesBeforeReply() {
  // Logs once, with the count, when the journal writes to disk again after failures.
  std::uint64_t saved = 0;
  {
    rtl::TMutexLock g(awaitingLock_);
    if (savedBeforeReply_ == 0) return;
    saved = std::exchange(savedBeforeReply_, 0);
  }
  LogEvent(rtl::Format("Diario de cambios: se vuelve a grabar en disco; %d cambios se grabaron antes de responder",
                       static_cast<int>(saved)),
           kTipoInformacion, 29);
}

void TsrvComun::AnswerAwaitingSave(const std::string& Source, bool Failed, std::uint64_t UpTo) {
  std::vector<std::pair<xar::TSendReply, bool>> answers;
  {
    rtl::TMutexLock g(awaitingLock_);
    for (auto it = awaitingSave_.begin(); it != awaitingSave_.end();) {
      // A retired ticket is answered true; with Failed, a ticket up to UpTo whose source matches
      // (empty meaning any) is answered false. E.g. UpTo 40: ticket 38 is answered, 45 keeps
      // waiting.
      const bool saved = journal_.Retired(it->Ticket);
      if (saved || (Failed && it->Ticket <= UpTo && (Source.empty() || it->Source == Source))) {
        answers.emplace_back(std::move(it->Send), saved);
        it = awaitingSave_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Replies are sent after awaitingLock_ is released.
  for (auto& [send, saved] : answers) send(saved);
}

xar::TXARProvider* TsrvComun::ExportedProviderOf(const ds::TDataSet* Cache) const {
  // Null for a cache no exported provider serves.
  for (xar::TXARProvider* pr : exportedProviders_)
    if (pr->DataSet == Cache) return pr;
  return nullptr;
}

// Prefers the refresh keys of the exported provider over the cache that reads from Source, then
// the dataset's key fields, else empty.
std::string TsrvComun::SourceKeyFields(xar::TXARProvider* Source) {
  for (xar::TXARProvider* pr : exportedProviders_) {
    auto* cache = dynamic_cast<xar::TXARClientDataSet*>(pr->DataSet);
    if (cache && cache->ProviderName == Source->Name() && !pr->RefreshKeyFieldNames.empty())
      return pr->RefreshKeyFieldNames;
  }
  return Source->DataSet ? Source->DataSet->PSGetKeyFields() : std::string();
}

rtl::Variant TsrvComun::SaveMark(ds::TClientDataSet* Cache) {
  // No journal or no exported provider gives an empty mark, which SaveCommitted reads as not
  // journaled.
  if (!journal_.IsOpen()) return rtl::Variant();
  xar::TXARProvider* pr = ExportedProviderOf(Cache);
  if (!pr) return rtl::Variant();
  // Applies to this cache journal under this lock: every entry up to the
  // mark is in the changes the save takes now.
  auto held = pr->Lock();
  const auto mark = static_cast<long long>(journal_.LastSequence());
  CrashPoint("save");
  return rtl::Variant(mark);
}

void TsrvComun::NoteSaveOutcome(const std::string& Source, const std::function<void(TSaveOutcome&)>& Note) {
  // The outcome entry is made on first note, under the same lock as the waiting replies.
  rtl::TMutexLock g(awaitingLock_);
  Note(saveOutcome_[Source]);
}

void TsrvComun::SaveCommitted(xar::TXARProvider* Source, const rtl::Variant& Mark) {
  TSaveOutcome outcome;
  // The outcome is taken and reset in one step, so the next save starts clean.
  NoteSaveOutcome(Source->Name(), [&outcome](TSaveOutcome& o) { outcome = std::exchange(o, TSaveOutcome()); });
  // An empty mark, a text mark or a closed journal means nothing is retired; UpTo is then the
  // largest value.
  const bool journaled = !(Mark.IsEmpty() || Mark.IsString() || !journal_.IsOpen());
  const std::uint64_t upTo = journaled ? static_cast<std::uint64_t>(Mark.AsInt64()) : UINT64_MAX;
  // Refused by the database on its own, or kept nowhere: not kept. A
  // refused delta is kept all the same, for the next start to try again.
  if (outcome.Failed && (outcome.Refused || !outcome.Kept)) AnswerAwaitingSave(Source->Name(), true, upTo);
  if (!journaled) return;
  // The entries stay for a save that neither the database nor a delta file holds.
  if (outcome.Failed ? !outcome.Kept : !Source->Healthy()) return;
  CrashPoint("commit");
  RetireJournal(Source->Name(), upTo);
  CrashPoint("retire");
  LogEvent("Diario: se retiran los cambios de " + Source->Name() + " hasta " + std::to_string(upTo), kTipoDebug, 24);
}

void TsrvComun::SaveAllCaches() {
  // Idle applies go first, so the commit includes them.
  cldService->IdleApply();
  cldService->CommitAll();
  Console.SetStatus("Corvane", 0);
}

void TsrvComun::SaveAndCloseCaches() {
  // A failed save is logged and the caches are closed all the same.
  try {
    SaveAllCaches();
    RetireSavedChanges();
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
  }
  cldService->CloseAll();
}

void TsrvComun::RefreshCaches() {
  Console.SetStatus("Refrescando datos.", -1);
  cldService->RefreshAll();
  Console.SetStatus("Corvane", 0);
}

// Each cache's save carries the journal mark, marks dirty state, and cancels its updates when the
// commit fails.
void TsrvComun::WireCacheEvents() {
  for (int i = 0; i < cldService->ClientDatasets.Count(); ++i) {
    auto* d = dynamic_cast<xar::TXARClientDataSet*>(cldService->ClientDatasets.GetItem(i)->DataSet);
    if (!d) continue;
    // A save carries the journal's mark from the cache to its source provider.
    d->BeforeApplyUpdates = [this](ds::TClientDataSet* s, rtl::Variant& o) { o = SaveMark(s); };
    d->AfterApplyUpdates = [this](ds::TClientDataSet* s, rtl::Variant& o) { CacheAfterApplyUpdates(s, o); };
    d->AfterDelete = [this](ds::TDataSet* s) { CacheAfterPost(s); };
    d->AfterPost = [this](ds::TDataSet* s) { CacheAfterPost(s); };
    d->BeforeCommit = [this](xar::TXARCustomClientDataSet* s) { CacheBeforeCommit(s); };
    d->SetXAROptions(d->XAROptions() | xar::XarOpt(xar::mcoCancelUpdatesOnErrorInCommit));
    // Only caches with a positive threshold queue a save on reaching it.
    if (d->ChangeThreShold > 0) d->OnThresholdReached = [this](ds::TDataSet* s) { ThresholdReached(s); };
  }
}

void TsrvComun::MarkAutoSaveDataSet(const std::string& Name) {
  xar::TXARCDSListItem* item = cldService->ClientDatasets.FindByDataSetName(Name);
  if (!item || !item->DataSet) return;
  // The cache leaves the round robin and saves on its own after changes.
  item->IncludeInApplyUpdateRoundRobin = false;
  item->DataSet->SetXAROptions(item->DataSet->XAROptions() | xar::XarOpt(xar::mcoAutomaticApplyUpdates));
}

void TsrvComun::CacheAfterPost(ds::TDataSet* DataSet) {
  auto* d = dynamic_cast<xar::TXARCustomClientDataSet*>(DataSet);
  // Changes inside an open client transaction do not touch the flag.
  if (!d || d->ClientTransactionOpen()) return;
  const int pending = d->ChangeCount();
  // Written only at 0 or 1 pending changes: the first change sets dirty, an empty log clears it;
  // at 2 or more it already reads dirty.
  if (pending <= 1) SetClientProperty(d->Name(), kPropSucio, pending > 0);
}

void TsrvComun::CacheAfterApplyUpdates(ds::TClientDataSet* Sender, rtl::Variant& OwnerData) {
  // A save clears dirty; the owner data "D" marks a deferred save and "X" a threshold save.
  SetClientProperty(Sender->Name, kPropSucio, false);
  std::string line = "ApplyUpdates directo en " + Sender->Name;
  if (OwnerData.IsString()) {
    const std::string o = OwnerData.AsString();
    if (o == "D") line = "ApplyUpdates se difiere para " + Sender->Name;
    if (o == "X") line = "AU threshold reached en " + Sender->Name;
  }
  LogEvent(line, kTipoDebug, 24);
}

void TsrvComun::CacheBeforeCommit(xar::TXARCustomClientDataSet* DataSet) {
  // With deferred applies and pending deltas, the commit waits for the apply thread, polling every
  // 100 ms.
  if (!cldService->GetApplyThreadActive() || DataSet->DeltaCount() <= 0) return;
  cldService->WakeApplyThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
  while (DataSet->DeltaCount() > 0) {
    // After 60 seconds the wait is logged and the commit goes on with deltas still pending.
    if (std::chrono::steady_clock::now() >= deadline) {
      LogEvent("Before Commit Tiempo de espera > 60 en " + DataSet->Name(), kTipoError, 25);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TsrvComun::ThresholdReached(ds::TDataSet* DataSet) {
  // A queueing failure is only logged.
  try {
    LogEvent(rtl::Format("Llamando threshold en %s", DataSet->Name), kTipoDebug, 31);
    cldService->QueueDataSet(dynamic_cast<xar::TXARCustomClientDataSet*>(DataSet));
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error threshold reached %s", e.what()), kTipoError, 31);
  }
}

bool TsrvComun::SetClientProperty(const std::string& DataSet, int Index, bool Value) {
  // A failure to set is logged and answered as false.
  try {
    rtl::TMutexLock g(propertiesLock_);
    return clientProperties_.Set(DataSet, Index, Value);
  } catch (const std::exception& e) {
    LogEvent(e.what(), kTipoError, 29);
    return false;
  }
}

std::string TsrvComun::GetClientProperty(const std::string& DataSet, int Index, const std::string& Default) const {
  rtl::TMutexLock g(propertiesLock_);
  return clientProperties_.Get(DataSet, Index, Default);
}

rtl::Variant TsrvComun::ClientPropertiesRequest(xar::TXARProvider* Provider, const rtl::Variant& Data) {
  auto* cache = Provider ? dynamic_cast<xar::TXARClientDataSet*>(Provider->DataSet) : nullptr;
  // A request must be a zero-based array whose first element is text; anything else gets an empty
  // answer.
  if (!cache || !Data.IsArray() || Data.ElementCount() == 0) return rtl::Variant();
  const int low = Data.LowBound(1);
  if (low != 0 || !Data[0].IsString()) return rtl::Variant();
  const std::string req = Data[0].AsString();
  // Both reads answer the stored text, "False" when never set.
  if (req == "GetDirty") return rtl::Variant(GetClientProperty(cache->Name(), kPropSucio, "False"));
  if (req == "GetBloq") return rtl::Variant(GetClientProperty(cache->Name(), kPropBloqueado, "False"));
  // SetBloq needs exactly two elements, the second read as a boolean.
  if (req == "SetBloq" && Data.HighBound(1) == 1) {
    SetClientProperty(cache->Name(), kPropBloqueado, Data[1].AsBoolean());
    LogEvent(rtl::Format("Set bloq %s", Provider->Name()), kTipoDebug, 17);
    return rtl::Variant(true);
  }
  return rtl::Variant();
}

void TsrvComun::ArmIdleTimer() {
  // One-shot wait armed again by each tick; nothing arms while disabled.
  if (!tiIdle_ || !tiIdle_->enabled) return;
  tiIdle_->timer.expires_after(std::chrono::milliseconds(tiIdle_->intervalMs));
  tiIdle_->timer.async_wait([this](const std::error_code& ec) {
    // A cancelled wait carries an error and does not tick.
    if (!ec) IdleTick();
  });
}

void TsrvComun::IdleTick() {
  if (!tiIdle_->enabled) return;
  // Disabled while the save runs, so StopServing's disable is not undone unless stopped_ is still
  // false.
  tiIdle_->enabled = false;
  try {
    cldService->ApplyRoundRobin();
    RetireSavedChanges();
  } catch (const std::exception& e) {
    LogEvent(e.what(), kTipoError, 29);
  }
  // After a stop the timer stays off.
  if (!stopped_) {
    tiIdle_->enabled = true;
    ArmIdleTimer();
  }
}

void TsrvComun::ClientConnected(const xar::TClientWSocketPtr& Client) {
  Console.ClientConnected(Client->PeerAddr(), Client->PeerPort());
}

void TsrvComun::ClientClosed(const xar::TClientWSocketPtr& Client) {
  // Ending both subscriptions with "N" removes the client from notification lists before
  // CheckResetOnIdle counts clients.
  xar::DebugOut(rtl::Format("Client Socket %d closed", SocketHandle(*Client)));
  Console.ClientDisconnected(Client->PeerAddr(), Client->PeerPort());
  Log->RemoveErrorClient(Client.get());
  std::string reply;
  dmCambioTabla->HandleSubscription(Client, "N", reply);
  dmErrorIrrecuperable->HandleSubscription(Client, "N", reply);
  CheckResetOnIdle();
}

// ---------------------------------------------------------------------------
// Recovery

void TsrvComun::WireRecovery() {
  Recovery.OnLog = [this](const std::string& t, int k, int c) { LogEvent(t, k, c); };
  // Work posted after Finish is dropped.
  Recovery.Post = [this](std::function<void()> Work) {
    ServiceThread.Post([this, Work = std::move(Work)] {
      {
        rtl::TMutexLock g(finishLock_);
        if (finished_) return;
      }
      Work();
    });
  };
  Recovery.HomeFolder = [] { return HomeFolder(); };
  Recovery.FindProvider = [this](const std::string& Name) { return FindProvider(Name); };
  Recovery.ConsoleStatus = [this](const std::string& Text, int Kind) { Console.SetStatus(Text, Kind); };
  Recovery.ConsoleRecoveryState = [this](bool Mode) { Console.PushRecoveryState(Mode); };
  Recovery.PublishUnrecoverable = [this](const std::string& Text) { dmErrorIrrecuperable->PublishToAll(Text); };
  Recovery.CloseService = [this](int ExitCode) { CloseByError(ExitCode); };
  Recovery.SaveAndCloseCaches = [this] {
    // Skipped when the caches are not open, so a second call saves nothing twice.
    if (!cachesOpened_) return;
    SaveAndCloseCaches();
    cachesOpened_ = false;
  };
  Recovery.RequestStop = [this] { RequestStop(); };
  Recovery.LaunchRestartAt = [this](rtl::TDateTime At) { LaunchRestartAt(At); };
  Recovery.ArmResetOnIdle = [this] { ArmResetOnIdle(); };
}

void TsrvComun::CloseByError(int ExitCode) {
  {
    rtl::TMutexLock g(finishLock_);
    if (finished_) return;
  }
  try {
    if (!stopped_) StopServing();
  } catch (const std::exception& e) {
    LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
  }
  Finish(ExitCode);
}

// ---------------------------------------------------------------------------
// TModuleHost

void TsrvComun::LogEvent(const std::string& Text, int Kind, int Channels) { Log->LogEvent(Text, Kind, Channels); }

std::string TsrvComun::ApplicationPath() { return HomeFolder(); }

// Empty when accesoDatos or its testConnTimeOut key is absent.
std::string TsrvComun::GetTestConnTimeOut() {
  std::string value;
  Config.WithRoot([&](xml::IXMLNode root) {
    xml::IXMLNode acceso = common::FindSubKey(root, "accesoDatos", false);
    if (acceso) value = common::GetSubKeyValueDef(acceso, "testConnTimeOut", "");
  });
  return value;
}

// Copies the configured opening and closing times and returns whether a schedule exists.
bool TsrvComun::GetSchedule(rtl::TDateTime& Apertura, rtl::TDateTime& Cierre) {
  const THorarios h = Config.Horarios();
  Apertura = h.Apertura;
  Cierre = h.Cierre;
  return h.Existe;
}

// Clock when set, else the system time; every time the service reads through Now follows it.
rtl::TDateTime TsrvComun::Now() { return Clock ? Clock() : rtl::Now(); }

}  // namespace corvane
