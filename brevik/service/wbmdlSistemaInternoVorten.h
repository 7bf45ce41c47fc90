// The web module: turns one HTTP request into a SOAP call of IBrevik
// ("soap*"), the WSDL ("wsdl*") or the listing page (every other path),
// and backs the library's three entry points.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brevik/service/BrevikIntf.h"
#include "brevik/service/ExtensionApi.h"

namespace brevik {

struct TPeticionWeb {
  std::string Metodo;
  std::string Ruta;
  std::string Host;  // the Host header; "" when none
  std::string ContentType;  // "" when none
  std::string_view Cuerpo;
};

struct TRespuestaWeb {
  int Estado = 200;
  std::string ContentType;
  std::string Contenido;
};

// Thread safety: Atender may run on many threads at once; each SOAP call
// gets its own service object from the factory.
class TwbmdlSistemaInternoVorten {
 public:
  using TFabricaServicio = std::function<std::unique_ptr<IBrevik>()>;
  explicit TwbmdlSistemaInternoVorten(TFabricaServicio Fabrica) : FFabrica(std::move(Fabrica)) {}

  TRespuestaWeb Atender(const TPeticionWeb& Peticion) const;

  // The SOAP call of a request envelope: the response envelope, or a fault
  // envelope with status 500. Charset: that of the Content-Type.
  TRespuestaWeb LlamadaSoap(std::string_view Cuerpo, std::string_view Charset = {}) const;

 private:
  TFabricaServicio FFabrica;
};

// "http://" + Host, or "http://localhost" when Host is empty or holds
// anything but a host name, an address and a port.
std::string UrlBase(const std::string& Host);

// The entry points over one process-wide web module made from Fabrica (set
// once before GetExtensionVersion) and Terminar (run by TerminateExtension).
void InstalarExtension(TwbmdlSistemaInternoVorten::TFabricaServicio Fabrica, std::function<void()> Terminar);
int ExtensionGetVersion(TExtensionVersion* Version);
uint32_t ExtensionProc(TExtensionRequest* Request);
int ExtensionTerminate(uint32_t Flags);

}  // namespace brevik
