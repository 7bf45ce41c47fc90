// A small web server that loads a web extension library through its three
// entry points (GetExtensionVersion, HttpExtensionProc, TerminateExtension)
// and hands it every HTTP request on a pool of worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace brevik {

struct TOpcionesHost {
  std::string Libreria;                 // the extension library's file
  std::string Direccion = "127.0.0.1";  // listening address
  int Puerto = 8080;                    // 0: a free port chosen by the system
  // Workers: each SOAP call may block up to the library's response time-out,
  // so there should be more than the calls expected at once.
  int Hilos = 64;
  std::size_t MaxCuerpo = 1 << 20;  // larger request bodies are refused (413)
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

 private:
  struct TImpl;
  TOpcionesHost FOpciones;
  std::string FDescripcion;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace brevik
