// brevik-host --library PATH [--listen ADDR] [--port PORT] [--threads N]
//             [--wait-threads N] [--request-timeout S] [--max-connections N] [--max-per-peer N]
//             [--backlog N] [--keep-alive-requests N] [--keep-alive-timeout S]
//
// Serves the web extension library on ADDR:PORT (127.0.0.1:8080 by
// default); the bounds and their defaults are TOpcionesHttp's. Prints "listening on ADDR:PORT" once ready.
// SIGTERM or SIGINT stops it cleanly: running calls end, the library's TerminateExtension runs, and the
// program exits 0.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "brevik/service/host/BrevikHost.h"

namespace {

int Uso() {
  std::cerr
      << "usage: brevik-host --library PATH [--listen ADDR] [--port PORT] [--threads N]\n"
         "         [--wait-threads N] [--request-timeout SECONDS] [--max-connections N] [--max-per-peer N]\n"
         "         [--backlog N] [--keep-alive-requests N] [--keep-alive-timeout SECONDS]\n";
  return 2;
}

bool Numero(const char* s, int& v) {
  char* fin = nullptr;
  long n = std::strtol(s, &fin, 10);
  if (!*s || *fin || n < 0 || n > 65535) return false;
  v = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  brevik::TOpcionesHost o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return Uso();
    const char* v = argv[++i];
    if (a == "--library") {
      o.Libreria = v;
    } else if (a == "--listen") {
      o.Direccion = v;
    } else if (a == "--port") {
      if (!Numero(v, o.Puerto)) return Uso();
    } else if (a == "--threads") {
      if (!Numero(v, o.Hilos) || o.Hilos < 1) return Uso();
    } else if (a == "--wait-threads") {
      if (!Numero(v, o.HilosEspera) || o.HilosEspera < 1) return Uso();
    } else if (a == "--request-timeout" || a == "--keep-alive-timeout") {
      int s = 0;
      if (!Numero(v, s) || s < 1) return Uso();
      (a == "--request-timeout" ? o.PlazoPeticionMs : o.KeepAliveMs) = s * 1000;
    } else if (a == "--max-connections") {
      if (!Numero(v, o.MaxConexiones) || o.MaxConexiones < 1) return Uso();
    } else if (a == "--max-per-peer") {
      if (!Numero(v, o.MaxConexionesPorPar) || o.MaxConexionesPorPar < 1) return Uso();
    } else if (a == "--backlog") {
      if (!Numero(v, o.Backlog) || o.Backlog < 1) return Uso();
    } else if (a == "--keep-alive-requests") {
      if (!Numero(v, o.KeepAliveMax) || o.KeepAliveMax < 1) return Uso();
    } else {
      return Uso();
    }
  }
  if (o.Libreria.empty()) return Uso();

  // Signals are taken by one thread; every other thread blocks them.
  sigset_t senales;
  sigemptyset(&senales);
  sigaddset(&senales, SIGTERM);
  sigaddset(&senales, SIGINT);
  pthread_sigmask(SIG_BLOCK, &senales, nullptr);
  signal(SIGPIPE, SIG_IGN);

  brevik::TBrevikHost host(o);
  int puerto;
  try {
    puerto = host.Iniciar();
  } catch (const std::exception& e) {
    std::cerr << "brevik-host: " << e.what() << "\n";
    return 1;
  }
  std::thread esperaSenal([&host, senales] {
    int sig = 0;
    sigwait(&senales, &sig);
    host.Detener();
  });
  std::cout << "listening on " << o.Direccion << ":" << puerto << std::endl;
  host.Servir();
  // Servir returned through Detener (the signal) or a failure: wake the
  // waiter in the latter case so it can be joined.
  pthread_kill(esperaSenal.native_handle(), SIGTERM);
  esperaSenal.join();
  return 0;
}
