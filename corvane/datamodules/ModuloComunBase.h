// TdmComunBase: the one interface through which the data service talks to its
// storage. Each back end (SQL Server through ADO, SQL Server through the
// access pack, Paradox/dBase tables) is a module derived from it; the service
// creates exactly one, chosen by accesoDatos/tipo, and uses it in this order:
//   create; InitMutex(configuration root); SetOnLog; OnNoMutex := ...;
//   ConfigureConnection(accesoDatos); SetPurgeFile(<home>/depuracion.xml);
//   TestConnection(GiveUp); then the other operations.
//
// The module is a component (the service's data module): its datasets are
// owned components named DataSetPrefix + table, found by FindDataSet.
//
// What the module needs from the service (log channels, saving the
// configuration, the schedule, the stop request, the clock) it asks through
// TModuleHost, which the service implements and tests replace.
//
// Threads: a module belongs to the service thread; it takes no lock of its
// own. The maintenance lock serialises work against other processes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "corvane/framework/XARClientDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Provider.h"
#include "platform/dataset/XMLTransform.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/DateTime.h"
#include "platform/xml/XMLDoc.h"

namespace corvane {

// Log kinds, as the service's log has them.
inline constexpr int kLogDebug = 0;
inline constexpr int kLogError = 1;
inline constexpr int kLogWarning = 2;
inline constexpr int kLogInfo = 4;

// Log channel masks the modules use with TModuleHost::LogEvent.
inline constexpr int kMask25 = 25;  // file, event log, console
inline constexpr int kMask28 = 28;  // memory table, event log, console
inline constexpr int kMask29 = 29;  // 28 and the file

// PurgeKind's answers.
inline constexpr int kPurgeTotal = 0;    // "T"
inline constexpr int kPurgePartial = 1;  // "P"
inline constexpr int kPurgeX = 2;        // "X"
inline constexpr int kPurgeR = 3;        // "R"
inline constexpr int kPurgeOther = 4;

// A module's error of its own (bad configured rows, a name that is no
// identifier, an operation this module does not have).
class EDataModuleError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// A message as it may be logged: the value after every "Password=" or
// "Pwd=" (any letter case, blanks allowed around "=", braced or not) up to
// the next ";" becomes "****".
std::string MaskSecrets(const std::string& Text);

// Raises EDataModuleError: the purge operations are not built yet.
[[noreturn]] void PurgeNotAvailable();

// A configuration value enciphered / deciphered the way the modules keep
// them ("Blowfish" with the configuration key). An empty text stays empty.
std::string EncodeConfigValue(const std::string& Value);
std::string DecodeConfigValue(const std::string& Value);

// The configuration error's text for an enciphered value of Key that did not
// decipher to text of its kind: the configuration key is not the one that
// enciphered it.
std::string NoDescifrado(const std::string& Key);
// True when Text holds a control character (below 0x20): no setting that the
// configuration keeps enciphered holds one, a value deciphered with another
// key almost always does.
bool HasControlChar(const std::string& Text);
// connString deciphered. Raises common::EXMLConfigError with
// NoDescifrado("connString") when the text is not a connection string: one
// without control characters that names a Provider, a Driver or a DSN.
std::string DecodeConnString(const std::string& Value);

// The service as a module sees it. Every call comes from the service thread.
class TModuleHost {
 public:
  virtual ~TModuleHost() = default;

  // TsrvComun.LogEvent: the text with a kind to the channels of the mask.
  virtual void LogEvent(const std::string& Text, int Kind, int Channels) = 0;
  // Saves the configuration document (whole-file replace).
  virtual void SaveConfiguration() = 0;
  // The program folder (the service's home), ending in "/".
  virtual std::string ApplicationPath() = 0;

  // accesoDatos/commandTimeOut (default 30) and accesoDatos/comitentesMasivos.
  virtual int GetCommandTimeOut() = 0;
  virtual bool GetComitentesMasivos() = 0;
  // accesoDatos/testConnTimeOut as written; "" when absent.
  virtual std::string GetTestConnTimeOut() = 0;
  // True when the daily schedule is on, with its opening and closing times
  // (only their time of day counts).
  virtual bool GetSchedule(rtl::TDateTime& Apertura, rtl::TDateTime& Cierre) = 0;
  // The current local date and time.
  virtual rtl::TDateTime Now() = 0;

  // The wait hint given to the service manager, in milliseconds.
  virtual int WaitHint() = 0;
  virtual void SetWaitHint(int Milliseconds) = 0;
  // Reports the service's status and handles its pending requests once,
  // without waiting, so that a stop request is seen.
  virtual void ReportStatusAndProcessRequests() = 0;
  // True once a stop was requested.
  virtual bool Stopping() = 0;
  // Waits up to Seconds or until a stop is requested; answers Stopping().
  virtual bool WaitForStop(int Seconds) = 0;
  // aplicacion/depurarTimeOut: seconds a purge statement may take.
  virtual int GetDepurarTimeOut() { return 30; }
};

class TdmComunBase;
using TModuleLogEvent = std::function<void(TdmComunBase* Sender, const std::string& Text, int Kind)>;
using TModuleNotifyEvent = std::function<void(TdmComunBase* Sender)>;

class TdmComunBase : public rtl::TComponent {
 public:
  // Host is observed: it must outlive the module.
  TdmComunBase(rtl::TComponent* AOwner, TModuleHost& Host);
  ~TdmComunBase() override;
  TdmComunBase(const TdmComunBase&) = delete;
  TdmComunBase& operator=(const TdmComunBase&) = delete;

  // ---- Components.
  // Serves depuracion.xml to cddepurarXml through the two transformations.
  ds::TXMLPHTransformProvider prXML;
  // The in-process server through which cddepurarXml reaches prXML.
  ds::TLocalAppServer purgeServer;
  // The purge table: one row per rule of depuracion.xml. Freed before the
  // server and provider it talks to.
  std::unique_ptr<xar::TXARClientDataSet> cddepurarXml;
  // The read ("ToCds") and write ("ToXml") transformation texts.
  static const std::string& strhldrXmlToDP();
  static const std::string& strhldrDPToXML();

  // Whether a save of the caches writes their changes to storage that
  // outlives the process. The service journals what it acknowledges only
  // for such a module: until a save writes, the journal is what keeps it.
  virtual bool SavesWriteToStorage() const { return false; }

  // ---- Fields.
  TModuleLogEvent OnLog;
  // Called when the maintenance lock cannot be taken after all tries.
  TModuleNotifyEvent OnNoMutex;
  // "qu" (SQL Server modules) or "ta" (Paradox module).
  std::string DataSetPrefix;
  // What qualifies a backup table: "[<backup db>]." or "BACKUP\".
  std::string BackupPrefix;

  void SetOnLog(TModuleLogEvent Event) { OnLog = std::move(Event); }
  // Calls OnLog when it is assigned; otherwise the line is dropped.
  void DoLog(const std::string& Text, int Kind);

  TModuleHost& Host() const { return host_; }

  // ---- The 25 operations, in the order of the interface.

  // 1. For each listed field F (";"-separated) that has a companion F + "_real":
  // a date field takes the date part of F_real, a time field its time part;
  // other types are left alone. Always true.
  virtual bool CopyRealFields(ds::TDataSet& DataSet, const std::string& Fields);
  // 2. Whether null string fields go to clients as empty strings.
  virtual bool NullStringsToEmpty();
  // 3. Closes every table component.
  virtual void CloseTables() = 0;
  // 4. Reads accesoDatos and prepares connections and deployment settings.
  // Every override calls the inherited one first.
  virtual void ConfigureConnection(xml::IXMLNode AccesoDatos);
  // 5. prXML serves FileName with the two transformations; opens cddepurarXml.
  virtual void SetPurgeFile(const std::string& FileName);
  // 6. Creates the maintenance lock when the configuration asks for it.
  virtual void InitMutex(xml::IXMLNode Root) = 0;
  // 7. The owned dataset named DataSetPrefix + TableName; nullptr when there
  // is none or the component is not a dataset.
  virtual ds::TDataSet* FindDataSet(const std::string& TableName);
  // 8. Brings the storage schema to the expected one; false on failure.
  virtual bool RebuildDatabase() = 0;
  // 9. Runs every due purge rule under the maintenance lock.
  virtual void DepuracionArchivos();
  // 10. Writes depuracion.xml from an older purge table; true when it did.
  virtual bool CreatePurgeFile() = 0;
  // 11. "T" 0, "P" 1, "X" 2, "R" 3, any other 4 (the caller upper-cases).
  virtual int PurgeKind(const std::string& TipoProceso);
  // 12. The storage name behind a logical alias of the purge table.
  virtual std::string PhysicalAlias(const std::string& Alias);
  // 13. Deletes the purgeable rows of the rule at Rule's current record.
  virtual bool HacerDepuracion(ds::TDataSet& Rule, const std::string& Where) = 0;
  // 14. Whether the table exists.
  virtual bool TableExists(const std::string& Alias, const std::string& Table) = 0;
  // 15. Copies the purgeable rows to the rule's backup table.
  virtual bool BackupRows(ds::TDataSet& Rule, const std::string& Where) = 0;
  // 16. The WHERE text of the rule at Rule's current record.
  virtual std::string BuildPurgeWhere(ds::TDataSet& Rule);
  // 17. The Boolean literals of an extra expression rewritten for the back end.
  virtual std::string AdaptExpression(const std::string& Expression) = 0;
  // 18. Inserts the first configured row (cargarRegistros/tabla/registro)
  // into every listed table that is empty.
  virtual void LoadInitialRecords(xml::IXMLNode CargarRegistros);
  // 19. Whether the table holds no row.
  virtual bool IsTableEmpty(const std::string& Table) = 0;
  // 20. Inserts one row; Fields a comma-separated list of column names,
  // Values a comma-separated list of SQL literals (text, number, NULL, date),
  // which are bound as values. Anything else is refused with
  // EDataModuleError and nothing is inserted.
  virtual void InsertRecord(const std::string& Table, const std::string& Fields, const std::string& Values) = 0;
  // 21. Takes the maintenance lock; true when taken or when none is used.
  virtual bool AcquireMutex() = 0;
  // 22. Gives the lock back.
  virtual void ReleaseMutex() = 0;
  // 23. Rows of the table; -1 when they cannot be counted.
  virtual int RowCount(const std::string& Table) = 0;
  // 24. Tests the storage at start-up; GiveUp set when the service must stop.
  virtual void TestConnection(bool& GiveUp) = 0;
  // 25. Data fix-ups after a rebuild.
  virtual void AfterRebuild() = 0;

  // ---- The purge engine's own steps.
  // Rewrites to today every Ultimoproceso of the purge file that is no date.
  void RepairPurgeFile();
  // Why the rule at Rule's current record must not reach a statement (names
  // that are no tables or columns, a condition outside the grammar, days
  // that are no number); "" when it may run.
  virtual std::string PurgeRuleFault(ds::TDataSet& Rule);
  // Today minus the rule's Dejardias days (an empty value is 0).
  rtl::TDateTime PurgeKeepDate(ds::TDataSet& Rule);
  // PurgeKind of the rule's TipoProceso (upper-cased first letter).
  int RulePurgeKind(ds::TDataSet& Rule);

 private:
  TModuleHost& host_;
};

}  // namespace corvane
