// pellan-send SERVICE TEXT [MINSIZE]
//   Sends TEXT to every listener of SERVICE in a block of max(length + 1,
//   MINSIZE) bytes (MINSIZE 1024 when not given) and writes the answer to
//   standard output. Exit status 0 when a listener answered, 1 when none did
//   (with one line naming the channel on standard error), 2 for a usage error.
//   The channel carries Windows-1252: TEXT is converted to it from the
//   locale's encoding (a character Windows-1252 lacks is sent as "?", a byte
//   the locale cannot read as it is), and what is printed is converted to the
//   locale's encoding (a character it lacks prints as "?").
// pellan-send --listen SERVICE
//   Listens as SERVICE, in place of a controlling program: prints
//   "listening on <socket>" and then each command text received, one line
//   each; answers "Estado" with "Desconectado" and takes the notifications
//   ConexionAgregada(n), ConexionQuitada(n) and Desconectado without a reply.
//   SIGINT or SIGTERM stops it.
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <exception>
#include <string>

#include "pellan/InterProcessTools.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The block size the controlling program's notifications use.
constexpr int kDefaultMinSize = 1024;

constexpr const char* kChannelEncoding = "WINDOWS-1252";

// What takes the place of a sequence iconv refuses at In (Left bytes on):
// the text put in and the bytes it stands for.
struct TRefused {
  std::string Put;
  size_t Bytes;
};

// Text converted between encodings, each sequence iconv refuses replaced as
// Refused says.
template <typename F>
std::string Recode(const std::string& Text, const char* To, const char* From, F Refused) {
  const iconv_t cd = ::iconv_open(To, From);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Text;
  std::string out;
  char buf[256];
  char* in = const_cast<char*>(Text.data());
  size_t left = Text.size();
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    const size_t rc = ::iconv(cd, &in, &left, &o, &room);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc != static_cast<size_t>(-1) || errno == E2BIG) continue;
    const TRefused r = Refused(in, left);
    out += r.Put;
    in += r.Bytes;
    left -= r.Bytes;
  }
  char* o = buf;
  size_t room = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &o, &room);
  out.append(buf, static_cast<size_t>(o - buf));
  ::iconv_close(cd);
  return out;
}

// The channel's text is one byte a character: one the terminal lacks prints as "?".
std::string ToTerminal(const std::string& Text) {
  return Recode(Text, ::nl_langinfo(CODESET), kChannelEncoding, [](const char*, size_t) { return TRefused{"?", 1}; });
}

// A character of the locale that the channel lacks goes as "?", one for each;
// a byte the locale cannot read goes as it is.
std::string FromTerminal(const std::string& Text) {
  return Recode(Text, kChannelEncoding, ::nl_langinfo(CODESET), [](const char* In, size_t Left) {
    std::mbstate_t state{};
    wchar_t wc;
    const size_t n = std::mbrtowc(&wc, In, Left, &state);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return TRefused{std::string(1, *In), 1};
    return TRefused{"?", n};
  });
}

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
      std::printf("%s\n", ToTerminal(Text).c_str());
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
  std::setlocale(LC_CTYPE, "");
  if (argc == 3 && std::strcmp(argv[1], "--listen") == 0) return Listen(argc, argv, argv[2]);
  if (argc < 3 || argc > 4 || argv[1][0] == '-') return Usage();
  int minSize = kDefaultMinSize;
  if (argc == 4 && (!rtl::TryStrToInt(argv[3], minSize) || minSize < 0)) return Usage();
  std::string reply;
  const bool answered = pellan::SendInterAppCommand(argv[1], FromTerminal(argv[2]), reply, minSize);
  const std::string shown = ToTerminal(reply);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  if (!answered) std::fprintf(stderr, "pellan-send: sin respuesta en el canal %s\n", argv[1]);
  return answered ? 0 : 1;
}
