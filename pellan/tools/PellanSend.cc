// pellan-send SERVICE TEXT [MINSIZE]
//   Sends TEXT to every listener of SERVICE in a block of max(length + 1,
//   MINSIZE) bytes (MINSIZE 1024 when not given) and writes the answer, byte
//   for byte, to standard output. Exit status 0 when a listener answered, 1 when
//   none did, 2 for a usage error.
// pellan-send --listen SERVICE
//   Listens as SERVICE, in place of a controlling program: prints
//   "listening on <socket>" and then each command text received, one line
//   each; answers "Estado" with "Desconectado" and takes the notifications
//   ConexionAgregada(n), ConexionQuitada(n) and Desconectado without a reply.
//   SIGINT or SIGTERM stops it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "pellan/InterProcessTools.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The block size the controlling program's notifications use.
constexpr int kDefaultMinSize = 1024;

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

int Usage() {
  std::fprintf(stderr,
               "usage: pellan-send SERVICE TEXT [MINSIZE]\n"
               "       pellan-send --listen SERVICE\n");
  return 2;
}

int Listen(int argc, char** argv, const std::string& Service) {
  QCoreApplication app(argc, argv);
  pellan::TCommands commands;
  commands.Add("Estado", [](pellan::TCommands*, const std::string&, std::string& Reply) { Reply = "Desconectado"; });
  for (const char* name : {"ConexionAgregada", "ConexionQuitada", "Desconectado"})
    commands.Add(name, [](pellan::TCommands*, const std::string&, std::string&) {});
  try {
    pellan::TMessageCommandsHandler handler(&commands, Service);
    handler.OnReceived = [](const std::string& Text) {
      std::printf("%s\n", Text.c_str());
      std::fflush(stdout);
    };
    handler.OnLog = [](const std::string& Line) { std::fprintf(stderr, "pellan-send: %s\n", Line.c_str()); };
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    QSocketNotifier stop(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::printf("listening on %s\n", handler.SocketPath().c_str());
    std::fflush(stdout);
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pellan-send: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) return Listen(argc, argv, argv[2]);
  if (argc < 3 || argc > 4 || argv[1][0] == '-') return Usage();
  int minSize = kDefaultMinSize;
  if (argc == 4 && (!rtl::TryStrToInt(argv[3], minSize) || minSize < 0)) return Usage();
  std::string reply;
  const bool answered = pellan::SendInterAppCommand(argv[1], argv[2], reply, minSize);
  std::fwrite(reply.data(), 1, reply.size(), stdout);
  return answered ? 0 : 1;
}
