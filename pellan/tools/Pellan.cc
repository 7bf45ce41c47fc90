// pellan [COMMAND...]
//   The conference client. Its arguments, joined with blanks, are run as
//   commands once the main window shows (e.g.
//   pellan 'Conectar(CTRL,ana,Sala 1,127.0.0.1,5000,3000)'); further commands
//   arrive on the "PELLAN" channel (pellan-send). Every line of the window's
//   log is also written to standard output. Audio goes to ALSA's default
//   devices; the camera is /dev/videoN. SIGINT or SIGTERM closes the window
//   as "Salir" does; the exit status is then 0.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "pellan/MediaDevices.h"
#include "pellan/MediaEngine.h"
#include "pellan/window/FMain.h"
#include "platform/ui/Application.h"
#include "platform/ui/Prompts.h"
#include "platform/ui/Text.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  ui::TApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(pellan::kPellanTitle));
  app.setQuitOnLastWindowClosed(false);

  // The engine first, then the main window.
  pellan::TAlsaRecorder recorder;
  pellan::TAlsaPlayer player;
  pellan::TV4l2Capture camera;
  pellan::TAlsaDeviceProbe devices;
  pellan::TMediaEngine media(recorder, player);
  pellan::TManejadorClienteMultimedia engine(&media, &devices);
  media.SetEngine(&engine);

  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  // Boxes open over the main window, which stays on top of the others.
  auto owned = std::make_unique<ui::TQtPrompts>();
  ui::TQtPrompts& prompts = *owned;
  ui::SetPrompts(std::move(owned));
  std::unique_ptr<pellan::TFormMain> window;
  try {
    window = std::make_unique<pellan::TFormMain>(engine, &media, camera, prompts);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellan: %s\n", e.what());
    return 1;
  }
  prompts.SetOwner(window.get());
  window->OnLogLine = [](const std::string& Line) {
    std::printf("%s\n", ui::ToQString(Line).toUtf8().constData());
    std::fflush(stdout);
  };
  window->OnClosed = [] { QCoreApplication::quit(); };
  window->CommandLine = ui::FromQString(args.join(QLatin1Char(' ')));

  std::unique_ptr<QSocketNotifier> stop;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    stop = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(stop.get(), &QSocketNotifier::activated, window.get(), [&window] { window->close(); });
  }
  const int status = app.exec();
  stop.reset();
  window.reset();
  return status;
}
