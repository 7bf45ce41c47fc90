// The data service's log: LogEvent fans a text out to the channels
//   1 the text file <home>/corvane.log     (grabarArchivo)
//   2 the error clients                    (kind 1, a client subscribed)
//   4 the memory log table cdLogServicio   (logMemoria)
//   8 the event log (syslog)               (kind not 0)
//  16 the console                          (a console attached)
// and always writes "<program>-><text>" to the debug output.
//
// Threads. The service thread owns the error-client list, the memory table
// and the console. Once SetServiceThread was called, a LogEvent from any
// other thread writes the debug output, the event log and the file at once
// and queues the rest (a TMsgItem) with control code 13, so that only the
// service thread touches what it owns; ProcessQueuedMessage delivers it
// there. Before SetServiceThread the calling thread is taken as the service
// thread. The file is written under fileLock_, whole lines, in call order.
//
// Failures of a channel never reach the caller: a failed file write, memory
// row or client send is reported through the other channels (without the
// failing one), so it can never loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "corvane/framework/AppServer.h"
#include "corvane/framework/XARClientDataSet.h"
#include "corvane/framework/XARProvider.h"
#include "platform/os/EventLog.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Mutex.h"

namespace corvane {

// Channel bits.
inline constexpr int kCanalArchivo = 1;
inline constexpr int kCanalClientes = 2;
inline constexpr int kCanalMemoria = 4;
inline constexpr int kCanalEventos = 8;
inline constexpr int kCanalConsola = 16;
// Kinds.
inline constexpr int kTipoDebug = 0;
inline constexpr int kTipoError = 1;
inline constexpr int kTipoAdvertencia = 2;
inline constexpr int kTipoInformacion = 4;

// "Debug", "Error", "Advertencia", "Información"; empty for other kinds.
std::string DescrTipo(int Kind);

// Rows the memory log keeps.
inline constexpr int kMaxFilasLog = 1000;
// Datagram type of the texts sent to error clients.
inline constexpr const char* kTipoDatagramaError = "ERRORSERVICIO";

// The log section of the configuration. The member defaults are the ones a
// service keeps when the section is absent (the section's own defaults differ:
// see TServiceConfig).
struct TLogSettings {
  std::string FiltrarProvider = "none";
  std::string FiltrarClientCache = "none";
  std::string FiltrarMensaje = "none";
  bool LogDebug = false;
  bool LogTiempoUpdates = false;
  std::string FormatoHoraArchivo = "yyyy-mm-dd hh:nn:ss zzz";
  std::string FormatoHoraVentana = "hh:nn:ss";
  bool MostrarGrabacion = false;
  bool GrabarArchivo = false;
  bool Reset = false;
  bool LogMemoria = false;
  bool GrabarValoresRefresco = false;
  bool LogReconcileUpdateError = false;
  int DiasLogServicio = 0;
};

// The console as the log sees it; the administration console implements it.
class IConsoleLog {
 public:
  virtual ~IConsoleLog() = default;
  // Service thread. Keeps the line and pushes it to logged-in monitors.
  virtual void AddLogLine(const std::string& Line) = 0;
};

// An entry of the cross-thread queue.
struct TMsgItem {
  std::string Text;
  int Kind = 0;
  int Param1 = 0, Param2 = 0;  // carried, never read
  // 0: an entry of the cross-thread hook, logged as "NM <text>" on channels
  // 29. Otherwise the channels of a LogEvent from another thread still to
  // be written on the service thread.
  int Channels = 0;
  std::string ConsoleLine;  // stamped when it was logged
  rtl::TDateTime When = 0;  // when it was logged
};

class TServiceLog {
 public:
  // Owner holds cdLogServicio and prLogServicio (the log holds them itself
  // when Owner is null). Name is the service's Name, the event log's ident.
  explicit TServiceLog(std::string Name, rtl::TComponent* Owner = nullptr);
  ~TServiceLog();
  TServiceLog(const TServiceLog&) = delete;
  TServiceLog& operator=(const TServiceLog&) = delete;

  // ---- Wiring (before other threads log).
  // The settings of the log section; exports prLogServicio exactly when
  // LogMemoria is on. Any thread.
  void SetSettings(const TLogSettings& Settings);
  TLogSettings Settings() const;
  // The text file's name; DefaultLogFileName() until set. Closes an open file.
  void SetLogFileName(const std::string& FileName);
  std::string LogFileName() const;
  // The console; nullptr when there is none. Service thread.
  void SetConsole(IConsoleLog* Console) { console_ = Console; }
  // The server that sends datagrams to error clients.
  void SetAppServer(xar::TAppServer* Server) { appServer_ = Server; }
  // Called on the service thread: that thread owns the service's channels and
  // Post(code) hands a control code to it (any thread may call Post). An
  // empty Post detaches: every caller is taken as the owner again.
  // REQUIRES: without a Post, one thread at a time logs.
  void SetServiceThread(std::function<void(int Code)> Post);
  os::TEventLog& EventLog() { return eventLog_; }
  // Stamps of the file and console lines come from this clock; tests fix it.
  void SetClock(std::function<rtl::TDateTime()> Now, std::function<std::uint64_t()> Ticks);

  // ---- Logging.
  void LogEvent(const std::string& Text, int Kind, int Channels);
  // The log event of the database modules: LogEvent(Text, Kind, 31).
  void DataModuleLog(void* Sender, const std::string& Text, int Kind);
  // Sets the framework's hooks 1 (update timing) and 2 (console lines) to
  // this log, or clears them.
  void InstallFrameworkHooks();
  void RemoveFrameworkHooks();
  // Hook 1: when LogTiempoUpdates, LogEvent("DS: " + A + " - " + B, 4, 17).
  void LogUpdateTiming(const std::string& A, const std::string& B);
  // Hook 2: the console line Stamp(formatoHoraVentana) + ": " + Text.
  void LogConsoleLine(const std::string& Text);
  // The cross-thread hook: queues the message and posts code 13. Any thread.
  void QueueMessage(const std::string& Text, int Kind, int Param1, int Param2);
  // Code 13 on the service thread: the oldest queued entry ("Lista vacia",
  // kind 0, channels 29, when there is none).
  void ProcessQueuedMessage();
  // Drops what is still queued (at stop). Any thread.
  void ClearQueue();
  std::size_t QueuedCount() const;

  // ---- Error clients (service thread).
  // The ENVIAR_ERROR request: Params holds lines Name=Value; CONECTAR read as
  // a flag. Answers "si" or "no".
  std::string SubscribeErrorClient(const xar::TClientWSocketPtr& Client, const std::string& Params);
  bool RemoveErrorClient(const xar::TClientWSocket* Client);
  std::size_t ErrorClientCount() const { return errorClients_.size(); }

  // ---- Memory table and file.
  xar::TXARClientDataSet& cdLogServicio() { return *cdLog_; }
  xar::TXARProvider& prLogServicio() { return *prLog_; }
  // Deletes the rows older than DiasLogServicio days (service thread).
  void PurgeMemoryLog();
  // Closes the text file; the next line opens it again. Any thread.
  void CloseLogFile();

  // ---- Filters of the framework-event lines.
  // A provider or refresh line of Provider (empty: none) and message kind.
  bool ProviderLinePasses(const std::string& Provider, int MessageKind) const;
  // A cache save line of DataSet.
  bool CacheSaveLinePasses(const std::string& DataSet) const;

 private:
  bool OnServiceThread() const;
  std::shared_ptr<const TLogSettings> CurrentSettings() const;
  std::string Stamp(const std::string& Format, rtl::TDateTime When) const;
  // Line is UTF-8 and ends in "\n". REQUIRES: fileLock_ held.
  bool WriteFileLine(const std::string& Line, bool Reset, std::string& Error) REQUIRES(fileLock_);
  void WriteFile(const std::string& Text, const std::string& D, rtl::TDateTime When, int Channels,
                 const TLogSettings& S);
  // The channels the service thread owns; on the service thread only.
  void DeliverOwned(const std::string& Text, int Kind, int Channels, const std::string& ConsoleLine,
                    rtl::TDateTime When);
  void AddMemoryRow(const std::string& Text, int Kind, rtl::TDateTime When);
  void SendToErrorClients(const std::string& Text);
  void Post(int Code);

  std::string name_;
  std::string exeBase_;
  os::TEventLog eventLog_;
  std::unique_ptr<rtl::TComponent> ownHolder_;
  xar::TXARClientDataSet* cdLog_ = nullptr;  // owned by the owner component
  xar::TXARProvider* prLog_ = nullptr;
  ds::TField* fields_[6] = {};  // cdLog_'s fields in table order; service thread only
  IConsoleLog* console_ = nullptr;
  xar::TAppServer* appServer_ = nullptr;
  std::vector<xar::TClientWSocketPtr> errorClients_;  // service thread only

  mutable rtl::TMutex settingsLock_;  // the pointer only; the settings never change
  std::shared_ptr<const TLogSettings> settings_ GUARDED_BY(settingsLock_);
  // The settings' provider or message filter is "none": every request's
  // provider lines are left out without a look at the settings.
  std::atomic<bool> providerLinesOff_{false};

  rtl::TMutex threadLock_;
  std::function<void(int)> post_ GUARDED_BY(threadLock_);
  std::atomic<std::thread::id> owner_;
  std::atomic<bool> hasPost_{false};

  mutable rtl::TMutex fileLock_;
  int file_ GUARDED_BY(fileLock_) = -1;  // descriptor of the open text file
  std::string fileName_ GUARDED_BY(fileLock_);

  mutable rtl::TMutex queueLock_;
  std::deque<TMsgItem> queue_ GUARDED_BY(queueLock_);

  std::function<rtl::TDateTime()> now_;
  std::function<std::uint64_t()> ticks_;
};

// True when Filter names Item: with a comma, one of its entries (commas and
// blanks separate entries, double quotes enclose one), trimmed, equals it;
// without, the whole filter trimmed equals it. Case counts unless IgnoreCase.
bool FilterNames(const std::string& Filter, const std::string& Item, bool IgnoreCase);

}  // namespace corvane
