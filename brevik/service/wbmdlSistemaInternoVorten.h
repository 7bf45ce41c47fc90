// The web module: turns one HTTP request into a SOAP call of IBrevik
// ("soap*"), the WSDL ("wsdl*") or the listing page (every other path),
// and backs the library's three entry points.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "brevik/service/BrevikIntf.h"
#include "brevik/service/ExtensionApi.h"
#include "brevik/service/SoapCodec.h"

namespace brevik {

struct TPeticionWeb {
  std::string Metodo;
  std::string Ruta;
  std::string Host;  // the Host header; "" when none
  std::string ContentType;  // "" when none
  std::string_view Cuerpo;
  // When the request arrived: a call's response time-out counts from here.
  std::chrono::steady_clock::time_point Llegada = std::chrono::steady_clock::now();
  bool Diferida = false;  // a run after one that answered Diferir
  // On a run after Diferir: the call the first run decoded, taken by this
  // run instead of decoding the body again; nullptr when none.
  TLlamadaSoap* Llamada = nullptr;
};

struct TRespuestaWeb {
  int Estado = 200;
  std::string ContentType;
  std::string Contenido;
  // No answer: the call waits on the communications server; run it again
  // with Diferida set, where a long wait holds up no other call.
  bool Diferir = false;
  // With Diferir: the decoded call, for the run after it.
  std::unique_ptr<TLlamadaSoap> Llamada = nullptr;
};

// Thread safety: Atender may run on many threads at once; each SOAP call
// gets its own service object from the factory, given the call's arrival.
class TwbmdlSistemaInternoVorten {
 public:
  using TFabricaServicio =
      std::function<std::unique_ptr<IBrevik>(std::chrono::steady_clock::time_point Llegada)>;
  explicit TwbmdlSistemaInternoVorten(TFabricaServicio Fabrica) : FFabrica(std::move(Fabrica)) {}

  TRespuestaWeb Atender(const TPeticionWeb& Peticion) const;

  // The SOAP call of a request envelope: the response envelope, or a fault
  // envelope with status 500. Charset: that of the Content-Type. Unless
  // Diferida, a call that sends a message to the communications server is
  // not run: the answer is Diferir with the decoded call. Decodificada (a
  // deferred run's, may be nullptr) is taken instead of decoding Cuerpo.
  TRespuestaWeb LlamadaSoap(std::string_view Cuerpo, std::string_view Charset = {},
                            std::chrono::steady_clock::time_point Llegada = std::chrono::steady_clock::now(),
                            bool Diferida = true, TLlamadaSoap* Decodificada = nullptr) const;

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
