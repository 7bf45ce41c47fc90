// corvane: the data service.
//
//   corvane [--home DIR] [--instance N] [--unit-folder DIR] [--keys FILE]
//       serves in the foreground until SIGTERM or SIGINT (a systemd unit of
//       Type=notify: READY=1 once serving, STOPPING=1 at the stop).
//   corvane --install | --uninstall [--home DIR] [--unit-folder DIR]
//       writes or removes the unit srvComun<N>.service of this executable.
//   corvane --init DIR [--port N] [--control-port N]
//       writes a default configuration for the embedded SQLite database in
//       DIR and creates the database.
//
// --keys names the file of the installation's cipher keys (ServiceKeys.h).
//
// The switches install and uninstall may also be written -install or
// /install, in any letter case.
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvane/service/CrashPoint.h"
#include "corvane/service/ServiceComun.h"
#include "corvane/service/ServiceHome.h"
#include "corvane/service/ServiceInstall.h"
#include "corvane/service/ServiceKeys.h"
#include "platform/os/Notify.h"
#include "platform/os/StopSignal.h"
#include "platform/os/Units.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Mutex.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: corvane [--home DIR] [--instance N] [--unit-folder DIR] [--keys FILE]\n"
               "       corvane --install | --uninstall [--home DIR] [--unit-folder DIR]\n"
               "       corvane --init DIR [--port N] [--control-port N]\n");
  return 2;
}

bool IsSwitch(const char* arg, const char* name) {
  const char* p = arg;
  if (*p == '/' || *p == '-') ++p;
  if (*p == '-' && arg[0] == '-') ++p;
  return p != arg && ::strcasecmp(p, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  InstallDatabaseSyncFault();
  bool install = false, uninstall = false;
  std::string home, instance, unitFolder, init, port, controlPort, keys;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (IsSwitch(argv[i], "install")) install = true;
    else if (IsSwitch(argv[i], "uninstall")) uninstall = true;
    else if (a == "--home") { if (!next(home)) return Usage(); }
    else if (a == "--instance") { if (!next(instance)) return Usage(); }
    else if (a == "--unit-folder") { if (!next(unitFolder)) return Usage(); }
    else if (a == "--init") { if (!next(init)) return Usage(); }
    else if (a == "--port") { if (!next(port)) return Usage(); }
    else if (a == "--control-port") { if (!next(controlPort)) return Usage(); }
    else if (a == "--keys") { if (!next(keys)) return Usage(); }
    else return Usage();
  }
  if (!unitFolder.empty()) os::SetUnitFolder(unitFolder);

  try {
    if (!keys.empty()) LoadKeyFile(keys);
    if (!init.empty()) {
      TInitOptions o;
      o.Home = init;
      if (!port.empty() && !ParsePort(port, o.Port)) return Usage();
      if (!controlPort.empty() && !ParsePort(controlPort, o.ControlPort)) return Usage();
      return InitHome(o);
    }
    if (!home.empty()) SetHomeFolder(std::filesystem::absolute(home).string());
    if (install) return InstallService(home);
    if (uninstall) return UninstallService();
    // one service per home: nothing of it is read or written before
    const THomeLock homeLock;

    // Signals are blocked before any thread starts: the watcher takes them.
    std::unique_ptr<TsrvComun> service;
    rtl::TMutex lock;
    bool early = false;
    os::TStopSignalWatcher watcher([&](int) {
      rtl::TMutexLock g(lock);
      if (service)
        service->RequestStop();
      else
        early = true;
    });
    int number = 0;
    std::string error;
    if (!ResolveInstance(instance, number, error)) {
      TServiceLog log(std::string(kServiceNameBase) + "0");
      log.LogEvent(error, kTipoError, 29);
      std::fprintf(stderr, "corvane: %s\n", error.c_str());
      return 1;
    }
    {
      rtl::TMutexLock g(lock);
      service = std::make_unique<TsrvComun>(number);
      service->OnStarted = [](bool serving) {
        if (serving) os::NotifyReady();
      };
      if (early) service->RequestStop();
    }
    const int code = service->Run();
    os::NotifyStopping();
    rtl::TMutexLock g(lock);
    service.reset();
    return code;
  } catch (const std::exception& e) {
    // Messages are Windows-1252; standard error, like the log's copy there, is UTF-8.
    std::fprintf(stderr, "corvane: %s\n", rtl::Cp1252ToUtf8(e.what()).c_str());
    return 1;
  }
}
