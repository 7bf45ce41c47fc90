// A small web server that loads a web extension library through its three
// entry points (GetExtensionVersion, HttpExtensionProc, TerminateExtension)
// and hands it every whole HTTP request on a pool of worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "brevik/service/host/ServidorHttp.h"

namespace brevik {

// Listening, workers and bounds as for TServidorHttp. A call the library
// defers (one that waits on the communications server) holds one of the
// HilosEspera places up to the library's response time-out; the library's
// other calls are answered by the Hilos workers left and never queue
// behind them.
struct TOpcionesHost : TOpcionesHttp {
  std::string Libreria;  // the extension library's file
};

// Thread safety: Detener may be called from any thread (or a signal-waiting
// thread) while Servir runs.
class TBrevikHost {
 public:
  explicit TBrevikHost(TOpcionesHost Opciones);
  // Calls TerminateExtension if Servir did not.
  ~TBrevikHost();
  TBrevikHost(const TBrevikHost&) = delete;
  TBrevikHost& operator=(const TBrevikHost&) = delete;

  // Loads the library, calls GetExtensionVersion and binds the address.
  // Gives the bound port. Raises std::runtime_error with the reason.
  int Iniciar();
  // Serves until Detener; then calls TerminateExtension (the library stays
  // loaded until the process ends). REQUIRES: Iniciar succeeded.
  void Servir();
  void Detener();
  const std::string& DescripcionExtension() const { return FDescripcion; }
  // The HTTP layer's counters. REQUIRES: Iniciar succeeded.
  TEstadoHttp Estado() const;

 private:
  struct TImpl;
  TOpcionesHost FOpciones;
  std::string FDescripcion;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace brevik
