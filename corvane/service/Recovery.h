// TRecovery: what the data service does when the database refuses the changes
// of a source provider. It stamps the day of the first failure into the
// configuration (accesoDatos/recuperacion/timestamp), keeps every failed
// delta (".del", the packet bytes) and command (".eje", its text) as a file
// in the delta folder, reacts by aplicacion/recuperacionAnteError, and at the
// next start applies the kept files again through their providers. It also
// reacts to a maintenance lock that could not be taken
// (recuperacionAnteNoMutex).
//
// Delta file names: "yyyymmdd_hhmmss" + provider + "." + sequence + ext. The
// provider is the text from the 16th character up to the first "."; the
// sequence keeps two failures of one second apart and orders the replay.
//
// Threads: SaveFailedDelta and SaveFailedCommand may be called from any
// thread (the deferred-apply thread too); the stamp and the file write are
// one step under a process-wide lock. The reactions (recovery mode, closing,
// restarting) always run on the service thread through Post. The rest runs
// on the service thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "corvane/service/ServiceConfig.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace xar {
class TXARProvider;
}

namespace corvane {

// The recovery text shown to the console and to clients.
inline constexpr const char* kRecoveryText =
    "El servicio ha entrado en modo recuperaci\xF3n Reinicie el servicio en cuanto pueda";
// The exit status of a close by error.
inline constexpr int kExitCloseByError = 100;
// Seconds until the launcher restarts the service after a close by error.
inline constexpr int kRestartDelaySeconds = 60;
// The subfolder of the delta folder where files that failed again are kept.
inline constexpr const char* kKeptFolderName = "fallidos";

// The parts of a delta file name; false when the name does not begin with a
// "yyyymmdd_hhmmss" stamp. Provider is empty when nothing stands between the
// stamp and the first "."; Sequence is 0 when the name has none.
struct TDeltaFileName {
  std::string Stamp;     // "yyyymmdd_hhmmss"
  std::string Provider;  // from the 16th character up to the first "."
  std::string Ext;       // the last extension with its ".", as written
  std::uint64_t Sequence = 0;
};
bool ParseDeltaFileName(const std::string& Name, TDeltaFileName& Parts);
// "yyyymmdd_hhmmss" + Provider + "." + six-digit Sequence + Ext.
std::string MakeDeltaFileName(rtl::TDateTime When, const std::string& Provider, std::uint64_t Sequence,
                              const std::string& Ext);

class TRecovery {
 public:
  explicit TRecovery(TServiceConfig& Config);
  TRecovery(const TRecovery&) = delete;
  TRecovery& operator=(const TRecovery&) = delete;

  // ---- Wiring, set by the service before use.
  // Log lines (text, kind, channels). Any thread.
  std::function<void(const std::string& Text, int Kind, int Channels)> OnLog;
  // Runs Work on the service thread. Any thread.
  std::function<void(std::function<void()> Work)> Post;
  // The clock; rtl::Now when unset.
  std::function<rtl::TDateTime()> Now;
  // The home folder of the default delta folder ("/" at the end).
  std::function<std::string()> HomeFolder;
  // The form's provider of that name, or nullptr.
  std::function<xar::TXARProvider*(const std::string& Name)> FindProvider;
  // The console: a status line and the pushed "G,E=" state.
  std::function<void(const std::string& Text, int Kind)> ConsoleStatus;
  std::function<void(bool Mode)> ConsoleRecoveryState;
  // Hands a text to every subscriber of "ERROR_IRRECUPERABLE_SERVICIO".
  std::function<void(const std::string& Text)> PublishUnrecoverable;
  // Arms the exit at zero connections.
  std::function<void()> ArmResetOnIdle;
  // Saves and closes the caches, stops serving and ends the run with the
  // exit status (the close by error).
  std::function<void(int ExitCode)> CloseService;
  // Saves and closes the caches (the restart after a refused lock).
  std::function<void()> SaveAndCloseCaches;
  // Starts the launcher for a restart at the moment given and asks for the stop.
  std::function<void(rtl::TDateTime At)> LaunchRestartAt;
  // The stop request.
  std::function<void()> RequestStop;

  // ---- Failed applies. Any thread.
  // Answers whether the delta is kept: its file written and synced, and
  // the delta folder synced after it.
  bool SaveFailedDelta(xar::TXARProvider* Sender, const rtl::Variant& Delta, const std::exception& E);
  void SaveFailedCommand(xar::TXARProvider* Sender, const std::string& CommandText, const std::exception& E);

  // ---- Start-up (service thread).
  // Reads the recovery key, the timestamp and the delta folder; true when a
  // failure is pending (logged).
  bool ReadRecoverySettings();
  // Applies every kept file in order; see the file comment. Raises when the
  // folder cannot be listed, a file cannot be deleted or the configuration
  // cannot be saved: the files not replayed and the stamp stay.
  void ReplayDeltaFiles();

  // Keeps Bytes, a delta of Provider that could not be applied again, as a
  // new file of the kept folder (the home's "deltas/fallidos" when no delta
  // folder is set), named as a delta file of that provider; logged. Raises
  // when it cannot be written.
  void KeepUnapplied(const std::string& Provider, const std::string& Bytes, const std::string& Reason);

  // ---- Reactions.
  // By recuperacionAnteError (ADO only): NONE recovery mode; CERRAR the close
  // by error; CERRARYREINTENTAR the close by error and a restart 60 seconds
  // later. Posted to the service thread. Any thread.
  void HandleUnrecoverableError(const std::string& Text);
  // By recuperacionAnteNoMutex. Any thread.
  void HandleNoMutex();
  // Service thread.
  void EnterRecoveryMode(const std::string& Text);
  void SetRecoveryMode(bool Mode);
  bool InRecoveryMode() const { return mode_.load(); }

  // ---- State.
  std::string Timestamp() const;
  std::string DeltaFolder() const;  // "/" at the end; empty when none
  std::string KeptFolder() const;   // DeltaFolder() + "fallidos/"

 private:
  bool SaveFailed(xar::TXARProvider* Sender, const std::string& Bytes, const std::string& LogText,
                  const std::string& Ext);
  void React(const std::string& Text);
  void CloseByError(const std::string& Line, bool Restart);
  // Creates the recovery key when missing and answers the delta folder (the
  // lock of the configuration held by the caller's WithRoot).
  std::string ResolveDeltaFolder(bool CreateKey);
  void KeepFile(const std::string& File, const std::string& Reason);
  rtl::TDateTime Clock() const;
  void Log(const std::string& Text, int Kind, int Channels) const;

  TServiceConfig& config_;
  static rtl::TMutex lock_;  // the process-wide critical section of failed applies
  mutable rtl::TMutex stateLock_ ACQUIRED_AFTER(lock_);  // taken inside lock_ by SaveFailed
  bool hasKey_ GUARDED_BY(stateLock_) = false;
  std::string timestamp_ GUARDED_BY(stateLock_);
  std::string deltaFolder_ GUARDED_BY(stateLock_);
  std::atomic<bool> mode_{false};
  std::atomic<bool> reacted_{false};
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace corvane
