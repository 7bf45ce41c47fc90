// brevik-fake-mc: a stand-in communications server on 127.0.0.1 that
// answers every request with a positive layout.
//
//   brevik-fake-mc --port PORT [--result C] [--delay-ms N]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevik/service/fakemc/FakeMC.h"

int main(int argc, char** argv) {
  int port = -1;
  brevik::TFakeMC::TRespuesta r;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--port")
      port = std::atoi(argv[i + 1]);
    else if (a == "--result" && argv[i + 1][0])
      r.Rechazo = argv[i + 1][0];
    else if (a == "--delay-ms")
      r.DemoraMs = std::atoi(argv[i + 1]);
    else
      port = -1, i = argc;
  }
  if (port < 0 || port > 65535) {
    std::fprintf(stderr, "uso: %s --port PORT [--result C] [--delay-ms N]\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  brevik::TFakeMC mc;
  mc.SetRespuestaPorDefecto(r);
  try {
    port = mc.Start(static_cast<uint16_t>(port));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("escuchando en 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  mc.Stop();
  return 0;
}
