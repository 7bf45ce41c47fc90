// xar-test-server --port PORT --data DIR: serves the CSV tables of DIR on
// 127.0.0.1:PORT until SIGINT or SIGTERM. PORT 0 lets the system choose; the
// first line on standard output names the port.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "corvane/framework/testserver/TestServer.h"

int main(int argc, char** argv) {
  std::string port, data;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) port = argv[i + 1];
    else if (std::strcmp(argv[i], "--data") == 0) data = argv[i + 1];
  }
  if (port.empty() || data.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5 || std::stoi(port) > 65535) {
    std::fprintf(stderr, "usage: xar-test-server --port PORT --data DIR\n");
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts
  try {
    xar::TXARTestServer server(data);
    server.Start(static_cast<std::uint16_t>(std::stoi(port)));
    std::printf("xar-test-server listening on 127.0.0.1:%u\n", static_cast<unsigned>(server.LocalPort()));
    for (const auto& name : server.ProviderNames()) std::printf("provider %s\n", name.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xar-test-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
