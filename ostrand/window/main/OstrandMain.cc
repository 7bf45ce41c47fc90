// ostrand [--home DIR] [USER PASSWORD [COMMAND]]
// Exit status: 0 when the last update run succeeded, 1 otherwise (no run,
// a failed or cancelled run, SIGTERM or SIGINT).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/AppTools.h"
#include "ostrand/window/MainFtpAct.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/ui/Application.h"

namespace {

ostrand::TActualizadorArchivos* gEngine = nullptr;
int gSignalPipe[2] = {-1, -1};

// SIGTERM and SIGINT end a run at once (its temporary folder removed) and
// then the event loop.
void OnSignal(int) {
  const int saved = errno;
  if (gEngine) gEngine->Terminate();
  const char byte = 1;
  ssize_t ignored = ::write(gSignalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

void HandleSignals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  std::string home;
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc && params.empty()) {
      home = rtl::Utf8ToCp1252(argv[++i]);
      continue;
    }
    params.push_back(rtl::Utf8ToCp1252(argv[i]));
    // The password leaves the process's visible arguments once read.
    if (params.size() == 2) std::memset(argv[i], 0, std::strlen(argv[i]));
  }
  if (home.empty()) home = common::ApplicationPath();

  rtl::TFormatSettings& fs = rtl::FormatSettings();
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.DateSeparator = '/';
  fs.LongTimeFormat = "hh:nn:ss";
  fs.TimeSeparator = ':';

  ui::TApplication app(argc, argv);
  ostrand::TFMain window(home, params);
  bool terminated = false;
  std::unique_ptr<QSocketNotifier> notifier;
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &app, [&] {
      terminated = true;
      QCoreApplication::quit();
    });
    gEngine = &window.Engine();
    HandleSignals(OnSignal);
  }
  window.show();
  app.exec();
  HandleSignals(SIG_DFL);
  gEngine = nullptr;
  return window.Exito() && !terminated ? 0 : 1;
}
