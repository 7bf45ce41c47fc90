// Test support: captured debug output and a temporary folder with a
// Brevik.ini.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "brevik/messages/VORTENMensajes.h"
#include "platform/rtl/Mutex.h"

namespace brevik::test {

// Captures every debug line while it lives.
class TCapturaDebug {
 public:
  TCapturaDebug();
  ~TCapturaDebug();
  std::vector<std::string> Lineas();
  // Lines holding Texto.
  int Contar(const std::string& Texto);
  // Waits until N lines hold Texto (up to TimeOutMs); true when they do.
  bool Esperar(const std::string& Texto, int N = 1, int TimeOutMs = 10000);
  // Waits until a line holds one of Textos (up to TimeOutMs).
  bool EsperarAlguno(const std::vector<std::string>& Textos, int TimeOutMs = 10000);
  void Limpiar();

 private:
  rtl::TMutex FLock;
  rtl::TCondVar FCond;
  std::vector<std::string> FLineas GUARDED_BY(FLock);
};

// A system log of the test's own: a datagram socket bound at a path that
// records every record it receives once Empezar has been called.
class TSyslogGrabado {
 public:
  explicit TSyslogGrabado(std::string Ruta);
  ~TSyslogGrabado();
  TSyslogGrabado(const TSyslogGrabado&) = delete;
  TSyslogGrabado& operator=(const TSyslogGrabado&) = delete;
  // Starts reading; until then records wait in the socket, and a writer
  // blocks once it is full.
  void Empezar();
  std::vector<std::string> Registros();
  // Waits until N records came (up to TimeOutMs); true when they did.
  bool Esperar(std::size_t N, int TimeOutMs = 10000);

 private:
  std::string FRuta;
  int FFd = -1;
  rtl::TMutex FLock;
  rtl::TCondVar FCond;
  std::vector<std::string> FRegistros GUARDED_BY(FLock);
  bool FFin GUARDED_BY(FLock) = false;
  std::thread FHilo;
};

// A temporary folder removed with its files at the end.
class TCarpetaTemp {
 public:
  TCarpetaTemp();
  ~TCarpetaTemp();
  const std::string& Ruta() const { return FRuta; }
  // Writes Brevik.ini with Texto; gives its full name.
  std::string EscribirIni(const std::string& Texto);

 private:
  std::string FRuta;
};

// A login (7000) as the web service builds it: clear ASCII, today's date,
// the given sequence.
std::unique_ptr<TLogin> NuevoLogin(const std::string& Clave, int Secuencia);

}  // namespace brevik::test
