// TsrvComun: the data service. It owns the application server masComun with
// its request broker and server objects, the cache datasets of cldService
// with their source and exported providers, the configuration, the log, the
// console and the one database module, and runs them on its service thread.
//
// Life: the constructor (ServiceCreate) takes the identity and builds the
// components; Run (ServiceStart and ServiceExecute) starts the service thread,
// loads the configuration and runs StartServing there, then serves until a
// stop arrives (control code 1), runs StopServing and answers the exit
// status; the destructor (ServiceDestroy) frees the rest.
//
// Threads. Everything here runs on the service thread (an event loop shared
// with the application server: requests, timers and caches on one thread).
// Other threads reach it only through PostControlCode and RequestStop. The
// status block and the console's kept lists are locked inside the console.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/DataSetTools.h"
#include "corvane/datamodules/ModuloComunBase.h"
#include "corvane/framework/ModuloProcedures.h"
#include "corvane/framework/RequestBroker.h"
#include "corvane/framework/SObjConfiguracion.h"
#include "corvane/framework/SObjConsultas.h"
#include "corvane/framework/SObjProcedures.h"
#include "corvane/framework/SObjProvider.h"
#include "corvane/framework/XARAppServer.h"
#include "corvane/framework/XARCDSList.h"
#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/XARProvider.h"
#include "corvane/service/CacheItems.h"
#include "corvane/service/ClientsProperties.h"
#include "corvane/service/IndyServer.h"
#include "corvane/service/ManejadorNotificaciones.h"
#include "corvane/service/ApplyJournal.h"
#include "corvane/service/Recovery.h"
#include "corvane/service/ServiceAnswers.h"
#include "corvane/service/ServiceConfig.h"
#include "corvane/service/ServiceLog.h"
#include "corvane/service/ServiceSchedule.h"
#include "platform/dataset/Provider.h"
#include "platform/net/EventLoop.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"

namespace corvane {

class EXARCorvane : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

inline constexpr const char* kServiceNameBase = "srvComun";
inline constexpr const char* kDisplayNameBase = "Corvane XAR";

// The fourth number of the product version: the build number this
// executable was configured with.
int GetBuildNumber();
// The file version "major.minor.release.build".
std::string FileVersion();

// An entry of the provider registry.
struct TRegisteredProvider {
  std::string KeyFields;        // ";"-separated, null strings blanked on reading
  std::string EncryptedFields;  // ";"-separated, stored enciphered
  common::TRecordFilter Filter;  // asked per record by the field cipher
  xar::TXARProvider* Provider = nullptr;
};

class TsrvComun : public rtl::TComponent, public TModuleHost {
 public:
  // ServiceCreate for instance Instance ("srvComun" + N, "Corvane XAR" + N).
  explicit TsrvComun(int Instance);
  ~TsrvComun() override;  // ServiceDestroy
  TsrvComun(const TsrvComun&) = delete;
  TsrvComun& operator=(const TsrvComun&) = delete;

  const std::string& ServiceName() const { return serviceName_; }
  const std::string& DisplayName() const { return displayName_; }
  int Instance() const { return instance_; }

  // Creates a database module of an access type (ADO, SDAC, BDE). Tests
  // replace it.
  std::function<std::unique_ptr<TdmComunBase>(TsrvComun& Service, int TipoAcceso)> ModuleFactory;
  // After StartServing, whatever its end (READY=1 for the service manager).
  std::function<void(bool Serving)> OnStarted;

  // ServiceStart and ServiceExecute: serves until a stop, then StopServing.
  // Answers 0 after a stop, 1 when the run ended by an error.
  int Run();
  // ServiceControlHandler: the code goes to the service thread. Any thread.
  void PostControlCode(int Code);
  // Posts code 1 and pushes "G,E=0" to the console. Any thread.
  void RequestStop();

  // ---- Start-up and shutdown (service thread).
  void StartServing();
  void StopServing();
  TdmComunBase& GetDataModule();
  // A BDE configuration whose accesoDatos/migrateto names a SQL Server
  // database: the schema is built there with the ADO module, the Paradox
  // module's rebuild copies the data, and only when both succeeded the
  // configuration is switched to ADO (the old accesoDatos kept under
  // "Migrado") and the ADO module answered. nullptr, with the configuration
  // as it was, when migrateto is no connection string or a step failed.
  std::unique_ptr<TdmComunBase> MigrateBdeToAdo(const std::string& MigrateTo);
  // Rebuild at start-up or on code 14 (ReconstruirDatos).
  void ReconstruirDatos();
  void RebuildWithServerStopped();

  // ---- Purge runs and start-up data checks (service thread).
  // A purge of depuracion.xml's due rules; every error is logged.
  void RunPurge();
  // RunPurge with the clients disconnected and the caches closed.
  void PurgeOnDemand();
  // prDepuracion serves the module's purge table to clients.
  void ExportPurgeProvider();
  // Writes aplicacion/nroAgente into cdNumeros, then drops it.
  void CheckAgentNumber();
  // Gives every operator of the agent a limits row.
  void CopyOperatorLimits();
  xar::TXARProvider* prDepuracion = nullptr;

  // ---- Provider binding.
  void RegisterEncryptedFields();
  void BindSourceProviders();
  void WireProviderEvents();
  TRegisteredProvider* FindRegisteredProvider(const std::string& Name);
  xar::TXARProvider* FindProvider(const std::string& Name);
  void ProvidersSrcGetData(ds::TCustomProvider* Sender, ds::TDataSet* DataSet);
  void ProvidersSrcUpdateData(ds::TCustomProvider* Sender, ds::TDataSet* DataSet);

  // ---- Caches.
  void OpenCaches();
  // On the embedded database, the caches of the carried tables without known
  // columns (never created there) stay closed: one logged line each, and an
  // open on demand raises that text.
  void KeepUnknownTablesClosed();
  // Applies what the journal's entries hold and the database lacks through
  // their source providers (see TJournalReplay; an entry refused is kept in
  // the delta folder's "fallidos" and logged; a damaged journal is kept
  // beside it as corvane.jnl.<stamp>.damaged), then, with
  // the journal on for a module whose saves write to storage, opens it
  // emptied and journals every exported provider's applies.
  void ReplayJournal();
  // Retires the journal entries of the caches with nothing left to write.
  void RetireSavedChanges();
  // Retires; a failure to empty or rewrite the file is logged (the journal
  // then fails its flushes until an emptying syncs).
  void RetireJournal(const std::string& Provider, std::uint64_t UpTo);
  // An apply of Source whose journal entry Ticket could not be flushed: a
  // save is asked for and Send is called once the entry was retired (true)
  // or its save failed (false).
  void AwaitSave(const std::string& Source, std::uint64_t Ticket, xar::TSendReply Send);
  // An apply's entry reached the disk: a failure of the journal, if any,
  // has ended (logged once with the count of applies saved meanwhile).
  void EndSavesBeforeReply();
  // Answers the awaiting applies whose entries were retired; when Failed
  // those of Source (all when empty) up to the entry UpTo that were not, as
  // not kept. Any thread.
  void AnswerAwaitingSave(const std::string& Source, bool Failed, std::uint64_t UpTo = UINT64_MAX);
  // A save of Cache takes its changes: the journal sequence they reach, as
  // the save's owner data (Unassigned without the journal). Any thread.
  rtl::Variant SaveMark(ds::TClientDataSet* Cache);
  // Source ended a save carrying Mark: when the database committed it, or
  // a delta file kept what it did not write, the cache's entries up to the
  // mark are retired, whatever the cache took since. The applies awaiting a
  // save that records refused by the database, or a delta kept nowhere, are
  // answered as not kept. On the thread of the save.
  void SaveCommitted(xar::TXARProvider* Source, const rtl::Variant& Mark);
  // How the save under way of a source provider ended, by its events.
  struct TSaveOutcome {
    bool Failed = false;   // handed to the failure handler
    bool Refused = false;  // the database refused a record of it
    bool Kept = false;     // a synced delta file holds what it did not write
  };
  void NoteSaveOutcome(const std::string& Source, const std::function<void(TSaveOutcome&)>& Note);
  // The fields that identify a record of a source provider.
  std::string SourceKeyFields(xar::TXARProvider* Source);
  xar::TXARProvider* ExportedProviderOf(const ds::TDataSet* Cache) const;
  void SaveAllCaches();
  void SaveAndCloseCaches();
  void RefreshCaches();
  void WireCacheEvents();
  void MarkAutoSaveDataSet(const std::string& Name);
  bool SetClientProperty(const std::string& DataSet, int Index, bool Value);
  std::string GetClientProperty(const std::string& DataSet, int Index, const std::string& Default) const;
  rtl::Variant ClientPropertiesRequest(xar::TXARProvider* Provider, const rtl::Variant& Data);
  xar::TXARClientDataSet* Cache(const std::string& Table);

  // ---- Answers to clients (ServiceAnswers.cc; service thread unless said).
  // Sets the handlers of the server objects and the application server.
  void WireAnswers();
  void ConfiguracionGetValue(const xar::TClientWSocketPtr& Client, const std::string& Key, std::string& Value);
  void ConsultasGetValue(const xar::TClientWSocketPtr& Client, const std::string& Consulta,
                         const std::string& Parametros, std::string& Respuesta);
  // The cache and table record counts ("", "ALL" or a provider name).
  std::string TableStatusReport(const std::string& P);
  // The peer may restart and purge (aplicacion/clientesAdministradores).
  bool IsAdminPeer(const xar::TClientWSocket* Client);
  // The same for a peer address (the console's). Any thread.
  bool IsAdminAddr(const std::string& Addr);
  // Set by the schedule and update wiring.
  TScheduleCalls ScheduleCalls;

  // ---- Components.
  TServiceConfig Config;
  std::unique_ptr<TServiceLog> Log;
  TIndyServer Console;
  net::TEventLoopThread ServiceThread{"srvComun"};
  xar::TXARAppServer* masComun = nullptr;
  xar::TRequestBroker* rbComun = nullptr;
  xar::TSObjProvider* sopComun = nullptr;
  xar::TSObjConsultas* socConsultas = nullptr;
  xar::TSObjConfiguracion* socConfiguracion = nullptr;
  xar::TSObjProcedures* socProcedures = nullptr;
  xar::TXARCDSList* cldService = nullptr;
  // Client notifications: table changes, and the service entering recovery.
  TManejadorNotificaciones* dmCambioTabla = nullptr;         // "CAMBIO_TABLA_SERVICIO"
  TManejadorNotificaciones* dmErrorIrrecuperable = nullptr;  // "ERROR_IRRECUPERABLE_SERVICIO"

  // ---- Schedule, restart and updates.
  // The clock of the schedule, the day change and RESET (Now()); rtl::Now
  // when empty. Set before Run.
  std::function<rtl::TDateTime()> Clock;
  // Takes aplicacion/horarios of the loaded configuration into the schedule
  // and logs it. Service thread.
  void ReadSchedule();
  // RESET: a restart through the launcher two minutes from now; answers the
  // client's text. Any thread.
  std::string ScheduleReset();
  // RESETONIDLE: a RESET once no client is connected; answers the client's
  // text. Any thread.
  std::string ArmResetOnIdle();
  // On a client disconnection: the RESET when armed and no client is left.
  // Service thread.
  void CheckResetOnIdle();
  // Starts the launcher for a restart at Moment, logs its command line and
  // requests the stop. Any thread.
  void LaunchRestartAt(rtl::TDateTime Moment);
  // The update check: true when the update folder offers a newer version.
  // With Launch the updater is started (when its SHA-256 is the pinned one)
  // and the service stops. Every failure is logged and answers false.
  // Service thread.
  bool CheckNewVersion(bool Launch);
  // CHEQUEAR_VERSION with ACTUALIZAR: the update run starts a second later.
  // Any thread.
  void StartUpdateRun();
  // 1 ready (after every start-up), 2 once the updater was started.
  int UpdateState() const { return updateState_.load(); }
  // Starts an outside program without waiting for it, in its own session so
  // that the service's stop leaves it running; a failure is logged with
  // CommandLine. Any thread.
  bool RunProgram(const std::vector<std::string>& Argv, const std::string& CommandLine);
  // The launcher's and the updater's files (actualizacion settings).
  std::string LauncherPath() const;
  std::string UpdaterPath() const;
  // A copy of the schedule's state. Any thread.
  TScheduleState Schedule() const;

  // The status block (kept until destruction).
  TInfoStatus InfoStatus() const;
  bool RecoveryMode() const { return Recovery.InRecoveryMode(); }
  bool CachesOpened() const { return cachesOpened_; }

  // ---- Failed applies and recovery: the delta files, the recovery mode and
  // the reactions to unrecoverable errors.
  TRecovery Recovery{Config};
  bool InRecoveryMode() const { return Recovery.InRecoveryMode(); }

  // ---- TModuleHost.
  void LogEvent(const std::string& Text, int Kind, int Channels) override;
  void SaveConfiguration() override { Config.SaveConfiguration(); }
  std::string ApplicationPath() override;
  int GetCommandTimeOut() override { return Config.GetCommandTimeOut(); }
  bool GetComitentesMasivos() override { return Config.GetComitentesMasivos(); }
  int GetDepurarTimeOut() override { return Config.GetDepurarTimeOut(); }
  std::string GetTestConnTimeOut() override;
  bool GetSchedule(rtl::TDateTime& Apertura, rtl::TDateTime& Cierre) override;
  rtl::TDateTime Now() override;
  int WaitHint() override { return waitHint_; }
  void SetWaitHint(int Milliseconds) override { waitHint_ = Milliseconds; }
  void ReportStatusAndProcessRequests() override {}
  bool Stopping() override { return stopRequested_.load(); }
  bool WaitForStop(int Seconds) override;

 private:
  void BuildForm();
  // ModuleFactory, or the module of the type.
  std::unique_ptr<TdmComunBase> NewModule(int TipoAcceso);
  void ServiceExecute();
  void HandleControlCode(int Code);
  void Finish(int ExitCode);
  void WireRecovery();
  void CloseByError(int ExitCode);
  void ArmIdleTimer();
  void IdleTick();
  // tmChequeaFinalDia: the schedule and day-change tick.
  void FinalDiaTick();
  void DayChange();
  // Runs Work on the service thread (at once when already there).
  void OnServiceThread(std::function<void()> Work);
  // The schedule's interval goes to the timer. Any thread.
  void ApplyTickInterval();
  // tmChequearActualizacion: the update run.
  void UpdateRun();
  std::string ServiceKey() const;
  // The updater's arguments, its SHA-256 checked first (raises when refused).
  std::vector<std::string> UpdaterArguments(std::string& CommandLine) const;
  void CacheAfterPost(ds::TDataSet* DataSet);
  void CacheAfterApplyUpdates(ds::TClientDataSet* Sender, rtl::Variant& OwnerData);
  void CacheBeforeCommit(xar::TXARCustomClientDataSet* DataSet);
  void ThresholdReached(ds::TDataSet* DataSet);
  void ProvidersUpdateError(ds::TCustomProvider* Sender, ds::TDataSet* DeltaDS, const rtl::Exception& E,
                            ds::TUpdateKind UpdateKind, ds::TResolverResponse& Response);
  void prSourceUpdateError(ds::TCustomProvider* Sender, ds::TDataSet* DeltaDS, const rtl::Exception& E,
                           ds::TUpdateKind UpdateKind, ds::TResolverResponse& Response);
  void ClientConnected(const xar::TClientWSocketPtr& Client);
  void ClientClosed(const xar::TClientWSocketPtr& Client);
  // Answers to clients (ServiceAnswers.cc).
  bool AdminRequest(const xar::TClientWSocketPtr& Client, const std::string& What);
  std::string GrabarConfiguracion(const xar::TClientWSocketPtr& Client, const std::string& Params);
  std::string ChequearVersion(const std::string& Params);
  static std::string ProviderClientText(int Kind, const std::string& Client, rtl::TComponent* Provider);
  void ExecuteActionLine(const char* Title, int Kind, const std::string& Client, rtl::TComponent* Provider);
  void PreOpen(rtl::TComponent* Provider);
  // Any thread (the refresh thread sends too).
  void RefreshLine(const char* Title, int Kind, const std::string& Ip, const std::string& Port,
                   const std::string& Client, const std::string& Provider, const rtl::Variant& Records);
  void TokenValue(rtl::TComponent* Provider, int Type, const std::string& Name, std::string& Value);
  // A change or delete on a cache whose source table has no key: its save
  // could not find the record, so it is refused where the client applies it.
  void RefuseKeylessChange(ds::TDataSet& Cache);
  void AutoIncBefore(ds::TCustomProvider* Sender, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                     ds::TUpdateKind UpdateKind, bool& Applied);
  void AutoIncAfter(ds::TCustomProvider* Sender, ds::TDataSet* SourceDS, ds::TDataSet* DeltaDS,
                    ds::TUpdateKind UpdateKind);

  int instance_;
  std::string serviceName_, displayName_;
  std::unique_ptr<TdmComunBase> module_;
  std::unique_ptr<xar::TdmProcedures> procedures_;
  ds::TLocalAppServer sourceServer_;  // the caches reach their source providers here
  std::vector<xar::TXARClientDataSet*> caches_;  // one per table, in item order
  std::vector<xar::TXARProvider*> sourceProviders_, exportedProviders_;
  TApplyJournal journal_;  // thread-safe
  struct TAwaitingSave {
    std::string Source;
    std::uint64_t Ticket = 0;
    xar::TSendReply Send;
  };
  rtl::TMutex awaitingLock_;
  std::vector<TAwaitingSave> awaitingSave_ GUARDED_BY(awaitingLock_);
  std::map<std::string, TSaveOutcome> saveOutcome_ GUARDED_BY(awaitingLock_);  // by source provider
  std::uint64_t savedBeforeReply_ GUARDED_BY(awaitingLock_) = 0;  // applies saved since the journal failed
  bool savePosted_ GUARDED_BY(awaitingLock_) = false;             // a save for them is waiting its turn
  xar::TXARProvider* prQuerySrc_ = nullptr;
  xar::TXARProvider* prQueryPubSrc_ = nullptr;
  xar::TXARProvider* prQueryBackupSrc_ = nullptr;
  xar::TXARProvider* prComitentesMasivosSrc_ = nullptr;
  std::map<std::string, std::unique_ptr<TRegisteredProvider>> registered_;  // by provider name
  // Written from the service thread and from the deferred-apply thread
  // (after its applies).
  mutable rtl::TMutex propertiesLock_;
  TClientProperties clientProperties_ GUARDED_BY(propertiesLock_);

  mutable rtl::TMutex statusLock_;
  TInfoStatus info_ GUARDED_BY(statusLock_);
  std::atomic<bool> stopRequested_{false};
  rtl::TMutex stopLock_;  // with stopCv_, for WaitForStop
  rtl::TCondVar stopCv_;
  rtl::TMutex finishLock_;
  rtl::TCondVar finishCv_;
  bool finished_ GUARDED_BY(finishLock_) = false;
  int exitCode_ GUARDED_BY(finishLock_) = 0;
  bool cachesOpened_ = false;  // service thread
  bool startFailed_ = false;   // service thread: a cache could not open at the start
  bool stopped_ = false;       // service thread: StopServing ran
  int waitHint_ = 0;
  std::atomic<int> updateState_{0};
  mutable rtl::TMutex scheduleLock_;
  TScheduleState schedule_ GUARDED_BY(scheduleLock_);
  struct TTimer;
  std::unique_ptr<TTimer> tiIdle_;
  std::unique_ptr<TTimer> tmChequeaFinalDia_;        // service thread
  std::unique_ptr<TTimer> tmChequearActualizacion_;  // service thread
};

}  // namespace corvane
