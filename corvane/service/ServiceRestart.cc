// The daily schedule, the day change, the restart through the launcher and
// the update check and run of the data service.
#include <strings.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/SysTools.h"
#include "corvane/service/Actualizaciones.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceTimer.h"
#include "corvane/service/qvNTServices.h"
#include "platform/crypto/Hashes.h"
#include "platform/os/ProcessStart.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

// A file named by a setting: relative names are in the home folder.
std::string InHome(const std::string& Name) {
  // Only a leading '/' marks an absolute name; anything else, an empty name included, is appended
  // to HomeFolder() as it is, so an empty setting names the home folder itself.
  return !Name.empty() && Name.front() == '/' ? Name : HomeFolder() + Name;
}

bool IsRegularFile(const std::string& Path) {
  std::error_code ec;
  // The error_code overload answers false for a missing or unreadable path instead of throwing.
  return std::filesystem::is_regular_file(Path, ec);
}

// A share path in UNC form under the folder it is mounted at; empty when no
// mount names it. Letter case of the server and share is ignored.
std::string MountedFolder(const std::string& Path, const std::vector<TMontaje>& Montajes) {
  // Turns backslashes into slashes and drops trailing slashes but never shortens below two
  // characters, so "\\srv\share\" becomes "//srv/share" and "//" stays.
  auto slashes = [](std::string s) {
    for (char& c : s)
      if (c == '\\') c = '/';
    while (s.size() > 2 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string path = slashes(Path);
  for (const TMontaje& m : Montajes) {
    const std::string prefix = slashes(m.Prefijo);
    // The prefix matches case-insensitively at the start of the path.
    if (path.size() < prefix.size() || ::strncasecmp(path.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    // The match must end at a separator or at the end of the path: "//srv/share2/x" does not match
    // the prefix "//srv/share".
    if (path.size() > prefix.size() && path[prefix.size()] != '/') continue;
    std::string folder = m.Carpeta;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Carpeta "/mnt/x/" with prefix "\\srv\share" turns "\\SRV\Share\nuevas" into "/mnt/x/nuevas";
    // the first matching mount wins.
    return folder + path.substr(prefix.size());
  }
  return std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Schedule

void TsrvComun::OnServiceThread(std::function<void()> Work) {
  // Work runs at once when already on the service thread and is posted otherwise, so the timers
  // are only touched from that thread.
  if (ServiceThread.InLoopThread())
    Work();
  else
    ServiceThread.Post(std::move(Work));
}

TScheduleState TsrvComun::Schedule() const {
  // Answers a copy taken under the lock, so callers never read a half-changed schedule.
  rtl::TMutexLock g(scheduleLock_);
  return schedule_;
}

void TsrvComun::ApplyTickInterval() {
  OnServiceThread([this] {
    // The timer may not exist yet; SetInterval re-arms only when the interval really changes.
    if (tmChequeaFinalDia_) tmChequeaFinalDia_->SetInterval(Schedule().Interval);
  });
}

void TsrvComun::ReadSchedule() {
  std::string line;
  {
    rtl::TMutexLock g(scheduleLock_);
    // The lock is released before ApplyTickInterval, which can run Schedule() at once and take the
    // same lock.
    line = corvane::ReadSchedule(Config.Horarios(), schedule_);
  }
  LogEvent(line, kTipoInformacion, 25);
  ApplyTickInterval();
}

std::string TsrvComun::ScheduleReset() {
  std::string answer;
  {
    rtl::TMutexLock g(scheduleLock_);
    answer = corvane::ScheduleReset(schedule_, Now());
  }
  ApplyTickInterval();
  return answer;
}

std::string TsrvComun::ArmResetOnIdle() {
  rtl::TMutexLock g(scheduleLock_);
  return corvane::ArmResetOnIdle(schedule_);
}

void TsrvComun::CheckResetOnIdle() {
  bool due;
  {
    rtl::TMutexLock g(scheduleLock_);
    // The client count is read under the schedule lock; only a due RESET changes the tick
    // interval.
    due = corvane::CheckResetOnIdle(schedule_, static_cast<int>(masComun->ClientCount()), Now());
  }
  if (due) ApplyTickInterval();
}

void TsrvComun::FinalDiaTick() {
  // The timer stays off while the tick works, so a slow action cannot overlap the next tick.
  tmChequeaFinalDia_->SetEnabled(false);
  const rtl::TDateTime now = Now();
  // The file check happens before the lock, so no file-system access runs under it.
  const bool launcher = IsRegularFile(LauncherPath());
  TTickDecision d;
  {
    rtl::TMutexLock g(scheduleLock_);
    d = ScheduleTick(schedule_, now, launcher);
  }
  try {
    switch (d.Action) {
      case TTickAction::DayChange: DayChange(); break;
      case TTickAction::Launch: LaunchRestartAt(d.RestartAt); break;
      case TTickAction::LauncherMissing:
        for (const std::string& line : d.Log) LogEvent(line, kTipoInformacion, 29);
        break;
      case TTickAction::None: break;
    }
  } catch (const std::exception& e) {
    // A failing action is logged and the timer is still re-armed below.
    LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
  }
  // After a Launch, RequestStop may have set stopped_; the timer is then left off.
  if (stopped_ || !tmChequeaFinalDia_) return;
  // The interval is written directly because the timer is disabled here; SetEnabled(true) then
  // arms it with the new value, which a LauncherMissing or RESET may have changed.
  tmChequeaFinalDia_->intervalMs = Schedule().Interval;
  tmChequeaFinalDia_->SetEnabled(true);
}

void TsrvComun::DayChange() {
  Console.ClearLog();
  Log->PurgeMemoryLog();
  // Caches are saved before the purge and refreshed after it, and only when purging is configured;
  // the version check may then start the updater and stop the service.
  if (Config.GetDepurarDatos()) {
    SaveAllCaches();
    RunPurge();
    RefreshCaches();
  }
  CheckNewVersion(true);
}

// ---------------------------------------------------------------------------
// Outside programs

std::string TsrvComun::LauncherPath() const { return InHome(Config.Actualizacion().Launcher); }

std::string TsrvComun::UpdaterPath() const { return InHome(Config.Actualizacion().Actualizador); }

// Finds the installed service whose display name matches, ignoring case; no match or a failing
// listing answers empty, and the launcher then gets an empty /Service=.
std::string TsrvComun::ServiceKey() const {
  try {
    TqvNTServices services;
    services.Refresh();
    for (const TServiceItem& item : services.Items)
      if (::strcasecmp(item.DisplayName.c_str(), displayName_.c_str()) == 0) return item.ServiceName;
  } catch (const std::exception& e) {
    Log->LogEvent(rtl::Format("Error de ejecuci\xF3n->  %s ", e.what()), kTipoError, 29);
  }
  return std::string();
}

bool TsrvComun::RunProgram(const std::vector<std::string>& Argv, const std::string& CommandLine) {
  try {
    // A start failure is logged and answers false; LaunchRestartAt does not read this result and
    // requests the stop either way.
    os::StartProcess(Argv);
    return true;
  } catch (const std::exception&) {
    LogEvent("No se puede correr el programa y par\xE1metros " + CommandLine, kTipoInformacion, 29);
    return false;
  }
}

void TsrvComun::LaunchRestartAt(rtl::TDateTime Moment) {
  const std::string launcher = LauncherPath(), key = ServiceKey();
  // /processid= carries this process's id.
  const int pid = static_cast<int>(::getpid());
  const std::string line = LauncherCommandLine(launcher, key, pid, Moment);
  RunProgram(LauncherArguments(launcher, key, pid, Moment), line);
  LogEvent("Comando enviado " + line, kTipoInformacion, 29);
  RequestStop();
}

// ---------------------------------------------------------------------------
// Updates

std::vector<std::string> TsrvComun::UpdaterArguments(std::string& CommandLine) const {
  const TActualizacion a = Config.Actualizacion();
  const std::string updater = UpdaterPath();
  const std::string pid = std::to_string(::getpid());
  const std::string app = HomeFolder();
  // The quoted command line serves the log only; the returned arguments carry the same items
  // unquoted.
  CommandLine = updater + " SERVICIO Corvane " + pid + " \"" + app + "\" " + serviceName_;
  // Only the program the operator pinned runs.
  if (a.ActualizadorSha256.empty())
    throw EXARCorvane("el actualizador " + updater + " no tiene SHA-256 fijado (actualizacion/actualizadorSha256)");
  std::ifstream in(updater, std::ios::binary);
  if (!in) throw EXARCorvane("no se puede leer el actualizador " + updater);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!rtl::SameText(crypto::Sha256Hex(bytes), a.ActualizadorSha256))
    throw EXARCorvane("el SHA-256 del actualizador " + updater + " no es el fijado; no se ejecuta");
  return {updater, "SERVICIO", "Corvane", pid, app, serviceName_};
}

bool TsrvComun::CheckNewVersion(bool Launch) {
  try {
    const TActualizacion a = Config.Actualizacion();
    std::string path = a.PathNuevaVersion;
    // No update section or no path: false, without changing updateState_.
    if (!a.Existe || path.empty()) return false;
    // A UNC path needs a user name and a mount that maps it to an existing local folder; the local
    // folder then replaces the path.
    if (common::IsUNCPath(path)) {
      if (a.Username.empty()) {
        LogEvent("Error en la actualizaci\xF3n de versiones : verificar usuario y password .", kTipoInformacion, 24);
        return false;
      }
      path = MountedFolder(path, a.Montajes);
      std::error_code ec;
      if (path.empty() || !std::filesystem::is_directory(path, ec)) {
        LogEvent("Error en la actualizaci\xF3n de versiones : No se pudo conectar al Path configurado.",
                 kTipoInformacion, 24);
        return false;
      }
    }
    TParametrosActualizacion p;
    p.DirWindows = a.DirWindows;
    p.DirSistema = a.DirSistema;
    p.OnLog = [this](const std::string& text) { LogEvent(text, kTipoAdvertencia, 24); };
    p.Cargar(path, "Corvane", ApplicationPath());
    if (!p.HayActualizacion(0)) return false;
    // With Launch false only the presence of an update is answered.
    if (Launch) {
      LogEvent("Se encontraron versiones para actualizar...", kTipoDebug, 25);
      std::string line;
      const std::vector<std::string> argv = UpdaterArguments(line);
      if (RunProgram(argv, line)) {
        // 2 marks a started updater; UpdateRun reads it to decide whether serving resumes.
        updateState_ = 2;
        LogEvent("Se copiaron nuevas versiones. Se procede a detener el Corvane.", kTipoDebug, 25);
        LogEvent("Deteniendo el servicio", kTipoDebug, 25);
        RequestStop();
      }
    }
    return true;
  } catch (const std::exception& e) {
    updateState_ = 1;
    LogEvent(rtl::Format("Error en la actualizaci\xF3n de versiones : %s.", e.what()), kTipoError, 31);
    return false;
  }
}

void TsrvComun::StartUpdateRun() {
  OnServiceThread([this] {
    if (tmChequearActualizacion_ && !stopped_) tmChequearActualizacion_->SetEnabled(true);
  });
}

void TsrvComun::UpdateRun() {
  // Applying and client serving stop and the caches are saved and closed before the check; they
  // reopen below only when no updater was started.
  tmChequearActualizacion_->SetEnabled(false);
  cldService->SetApplyThreadActive(false);
  masComun->Stop();
  SaveAndCloseCaches();
  cachesOpened_ = false;
  const bool found = CheckNewVersion(true);
  LogEvent("Fin de proceso de actualizaci\xF3n", kTipoDebug, 25);
  // An update that was found but whose updater failed to start leaves updateState_ away from 2, so
  // serving resumes here too.
  if (!found || updateState_.load() != 2) {
    // Nothing was started: serving goes on.
    LogEvent("Se reinicia el servicio", kTipoDebug, 25);
    OpenCaches();
    masComun->Start();
  }
  Console.SetStatus(displayName_, -1);
}

}  // namespace corvane
