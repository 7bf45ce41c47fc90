/*
 * Test helpers. TSyslogGrabado binds a Unix datagram socket at a path, and after Empezar a thread
 * stores each datagram under FLock and wakes waiters on FCond; the destructor sets FFin, joins
 * that thread, closes the socket and unlinks the path. For its lifetime, TCapturaDebug sends the
 * common debug output into its own list, with the same lock and condition pattern. TCarpetaTemp
 * makes and removes a uniquely named temporary folder, and NuevoLogin builds a clear-text TLogin.
 */
#include "Brevik_support.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/SysTools.h"

namespace brevik::test {

TSyslogGrabado::TSyslogGrabado(std::string Ruta) : FRuta(std::move(Ruta)) {
  FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // snprintf truncates a path longer than sun_path and always terminates it.
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", FRuta.c_str());
  // Throws when either the socket or the bind fails, for example when the path already exists.
  if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot bind " + FRuta);
}

TSyslogGrabado::~TSyslogGrabado() {
  {
    rtl::TMutexLock g(FLock);
    FFin = true;
  }
  if (FHilo.joinable()) FHilo.join();
  // Unlinking the socket file lets the same path be bound again later.
  close(FFd);
  unlink(FRuta.c_str());
}

void TSyslogGrabado::Empezar() {
  FHilo = std::thread([this] {
    // A datagram longer than 65536 bytes is cut to the buffer by recv.
    char buf[65536];
    for (;;) {
      {
        rtl::TMutexLock g(FLock);
        if (FFin) return;
      }
      pollfd p{FFd, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;  // a bounded wait, to see FFin
      ssize_t n = recv(FFd, buf, sizeof buf, 0);
      // Errors and empty datagrams are skipped instead of recorded.
      if (n <= 0) continue;
      rtl::TMutexLock g(FLock);
      FRegistros.emplace_back(buf, static_cast<std::size_t>(n));
      FCond.NotifyAll();
    }
  });
}

std::vector<std::string> TSyslogGrabado::Registros() {
  rtl::TMutexLock g(FLock);
  return FRegistros;
}

// The predicate is checked under FLock; false means fewer than N records arrived within TimeOutMs.
bool TSyslogGrabado::Esperar(std::size_t N, int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs),
                       [&]() REQUIRES(FLock) { return FRegistros.size() >= N; });
}

TCapturaDebug::TCapturaDebug() {
  common::SetDebugOutput([this](const std::string& l) {
    rtl::TMutexLock g(FLock);
    FLineas.push_back(l);
    FCond.NotifyAll();
  });
}

TCapturaDebug::~TCapturaDebug() {
  // A sink that drops lines is installed, so debug output sent after the capture ends goes
  // nowhere.
  common::SetDebugOutput([](const std::string&) {});
}

std::vector<std::string> TCapturaDebug::Lineas() {
  rtl::TMutexLock g(FLock);
  return FLineas;
}

int TCapturaDebug::Contar(const std::string& Texto) {
  rtl::TMutexLock g(FLock);
  int n = 0;
  for (const auto& l : FLineas)
    if (l.find(Texto) != std::string::npos) ++n;
  return n;
}

bool TCapturaDebug::Esperar(const std::string& Texto, int N, int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  // Counts matching lines on each wake-up, so N lines holding Texto satisfy it even when they came
  // before the call.
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs), [&]() REQUIRES(FLock) {
    int n = 0;
    for (const auto& l : FLineas)
      if (l.find(Texto) != std::string::npos) ++n;
    return n >= N;
  });
}

bool TCapturaDebug::EsperarAlguno(const std::vector<std::string>& Textos, int TimeOutMs) {
  rtl::TMutexLock g(FLock);
  return FCond.WaitFor(FLock, std::chrono::milliseconds(TimeOutMs), [&]() REQUIRES(FLock) {
    for (const auto& l : FLineas)
      for (const auto& t : Textos)
        if (l.find(t) != std::string::npos) return true;
    return false;
  });
}

// Only the captured lines are cleared; the sink stays installed.
void TCapturaDebug::Limpiar() {
  rtl::TMutexLock g(FLock);
  FLineas.clear();
}

TCarpetaTemp::TCarpetaTemp() {
  std::random_device rd;
  // The folder name ends in a number from random_device, so parallel tests get separate folders.
  auto base = std::filesystem::temp_directory_path() / ("brevik-test-" + std::to_string(rd()));
  std::filesystem::create_directories(base);
  // The trailing slash lets callers append a file name directly, as in Ruta() + "Brevik.ini".
  FRuta = base.string() + "/";
}

TCarpetaTemp::~TCarpetaTemp() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FRuta, ec);
}

std::string TCarpetaTemp::EscribirIni(const std::string& Texto) {
  std::string f = FRuta + "Brevik.ini";
  // Binary mode writes "\r\n" and BOM bytes exactly as given, which the INI rule tests rely on.
  std::ofstream(f, std::ios::binary) << Texto;
  return f;
}

std::unique_ptr<TLogin> NuevoLogin(const std::string& Clave, int Secuencia) {
  auto l = std::make_unique<TLogin>();
  // With NoEncriptarYASCII set, the password stays readable in Mensaje, which the masking test
  // checks before masking.
  l->NoEncriptarYASCII = true;
  l->Mercado = 'A';
  l->Agente = "001";
  l->Operador = "00";
  l->Password = Clave;
  l->Modulo = 'W';
  l->Secuencia = Secuencia;
  // ArmarMensaje is called after every field is set, so the built text holds them.
  l->ArmarMensaje();
  return l;
}

}  // namespace brevik::test
