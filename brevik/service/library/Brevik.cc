// The web extension library: the three exported entry points over the web
// module, each call served by a new TBrevik. Brevik.ini is read from this
// library's folder; the debug output goes where its section DEBUG says.
#include <chrono>
#include <memory>

#include "brevik/service/BrevikConfig.h"
#include "brevik/service/BrevikImpl.h"
#include "brevik/service/ExtensionApi.h"
#include "brevik/service/dtmdlCore.h"
#include "brevik/service/wbmdlSistemaInternoVorten.h"

extern "C" {

int GetExtensionVersion(TExtensionVersion* Version) {
  brevik::IniciarSalidaDepuracion();
  brevik::InstalarExtension(
      [](std::chrono::steady_clock::time_point Llegada) {
        return std::make_unique<brevik::TBrevik>(Llegada);
      },
      [] {
        brevik::LiberarCore();
        brevik::DetenerSalidaDepuracion();
      });
  return brevik::ExtensionGetVersion(Version);
}

uint32_t HttpExtensionProc(TExtensionRequest* Request) {
  return brevik::ExtensionProc(Request);
}

// Stops the core's timer, the link's threads and its connection, then
// writes the debug lines still queued.
int TerminateExtension(uint32_t Flags) {
  return brevik::ExtensionTerminate(Flags);
}

}  // extern "C"
