/*
 * Serves HTTP requests to the extension host as SOAP calls of IBrevik, the WSDL or a listing page,
 * and backs the host's entry points. Atender routes by path prefix; LlamadaSoap decodes a call or
 * takes one decoded earlier, defers it on a first run unless it needs no server, and on a deferred
 * run invokes it on a new service object from the factory, turning exceptions into fault
 * envelopes. The entry points share one module, factory and terminate callback guarded by
 * gExtLock: InstalarExtension must come before ExtensionGetVersion, which creates the module, and
 * ExtensionTerminate destroys it.
 */
#include "brevik/service/wbmdlSistemaInternoVorten.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "brevik/service/SoapCodec.h"
#include "brevik/service/WSDLPublish.h"
#include "platform/rtl/Mutex.h"

namespace brevik {

namespace {

constexpr const char* kXml = "text/xml; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";

// Only Ruta's characters are lowered, so Prefijo must be lower case: "/SOAP/x" matches "/soap".
bool EmpiezaCon(const std::string& Ruta, const char* Prefijo) {
  std::size_t n = std::strlen(Prefijo);
  if (Ruta.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(Ruta[i])) != Prefijo[i]) return false;
  return true;
}

TRespuestaWeb Fault(const std::string& Codigo, const std::string& Texto) {
  return {500, kXml, CodificarFault(Codigo, Texto)};
}

// Operations answered from the core's own state: they send nothing to the
// communications server and never wait on it.
bool SinServidor(const TOperacionSoap& Op) {
  static const char* const kNombres[] = {"StillAlive", "Logout", "OrdenNovedades", "OrdenUsarNovedades"};
  for (const char* n : kNombres)
    if (std::strcmp(Op.Nombre, n) == 0) return true;
  return false;
}

}  // namespace

std::string UrlBase(const std::string& Host) {
  // Allows at most 255 characters, each alphanumeric or one of ".-:[]", so "[::1]:8080" passes,
  // while a header holding "/" or a space falls back to localhost and never reaches the generated
  // URLs.
  bool ok = !Host.empty() && Host.size() <= 255;
  for (char c : Host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-:[]", c))) ok = false;
  return "http://" + (ok ? Host : std::string("localhost"));
}

TRespuestaWeb TwbmdlSistemaInternoVorten::LlamadaSoap(std::string_view Cuerpo, std::string_view Charset,
                                                      std::chrono::steady_clock::time_point Llegada,
                                                      bool Diferida, TLlamadaSoap* Decodificada) const {
  TLlamadaSoap llamada;
  // A kept call is moved out and its source reset, so a decoded call runs once; an empty one,
  // without Operacion, falls back to decoding Cuerpo.
  if (Decodificada && Decodificada->Operacion) {
    llamada = std::move(*Decodificada);
    *Decodificada = TLlamadaSoap{};
  } else {
    try {
      llamada = DecodificarLlamada(Cuerpo, Charset);
    } catch (const ESoapFault& e) {
      return Fault(e.FaultCode(), e.what());
    }
  }
  // A first run of a server-bound call does not invoke it: the decoded call goes back to the host,
  // which runs the request again with Diferida set.
  if (!Diferida && !SinServidor(*llamada.Operacion)) {
    TRespuestaWeb r;
    r.Diferir = true;
    r.Llamada = std::make_unique<TLlamadaSoap>(std::move(llamada));
    return r;
  }
  try {
    // Each call gets its own service object, made for the call's arrival time.
    std::unique_ptr<IBrevik> servicio = FFabrica(Llegada);
    TWSResponse rta = llamada.Operacion->Invocar(*servicio, llamada.Parametros.get());
    return {200, kXml, CodificarRespuesta(*llamada.Operacion, rta, llamada.Parametros.get())};
  } catch (const ESoapFault& e) {
    return Fault(e.FaultCode(), e.what());
  } catch (const std::exception& e) {
    return Fault("Server", e.what());
  }
}

TRespuestaWeb TwbmdlSistemaInternoVorten::Atender(const TPeticionWeb& P) const {
  // Only a POST under /soap is taken as a SOAP call; a GET there falls through to the listing
  // page.
  if (EmpiezaCon(P.Ruta, "/soap") && P.Metodo == "POST")
    return LlamadaSoap(P.Cuerpo, CharsetDe(P.ContentType), P.Llegada, P.Diferida, P.Llamada);
  if (EmpiezaCon(P.Ruta, "/wsdl"))
    return {200, kXml, GenerarWSDL(UrlBase(P.Host) + "/soap/" + NombreIBrevik)};
  return {200, kHtml, PaginaListado(UrlBase(P.Host))};
}

// ---- Entry points -----------------------------------------------------------------

namespace {

rtl::TMutex gExtLock;
std::unique_ptr<TwbmdlSistemaInternoVorten> gModulo GUARDED_BY(gExtLock);
TwbmdlSistemaInternoVorten::TFabricaServicio gFabrica GUARDED_BY(gExtLock);
std::function<void()> gTerminar GUARDED_BY(gExtLock);

void LiberarLlamada(void* Llamada) {
  // The temporary unique_ptr deletes the call; the host reaches this through FreeKept when it
  // discards a kept call.
  std::unique_ptr<TLlamadaSoap>(static_cast<TLlamadaSoap*>(Llamada));
}

}  // namespace

void InstalarExtension(TwbmdlSistemaInternoVorten::TFabricaServicio Fabrica, std::function<void()> Terminar) {
  rtl::TMutexLock g(gExtLock);
  gFabrica = std::move(Fabrica);
  gTerminar = std::move(Terminar);
}

int ExtensionGetVersion(TExtensionVersion* Version) {
  if (!Version) return 0;
  rtl::TMutexLock g(gExtLock);
  if (!gFabrica) return 0;
  // The module is made on the first version query, and only once a factory is installed; without
  // one the query returns 0.
  if (!gModulo) gModulo = std::make_unique<TwbmdlSistemaInternoVorten>(gFabrica);
  Version->Version = EXT_VERSION;
  std::snprintf(Version->Description, EXT_DESC_LEN, "%s", "Brevik IBrevik SOAP");
  return 1;
}

uint32_t ExtensionProc(TExtensionRequest* R) {
  // The size check refuses a request structure smaller than the one this code reads.
  if (!R || R->Size < sizeof(TExtensionRequest) || !R->WriteResponse) return EXT_STATUS_ERROR;
  const TwbmdlSistemaInternoVorten* modulo;
  {
    rtl::TMutexLock g(gExtLock);
    // Only the pointer is read under the lock; Atender runs outside it, so requests do not wait on
    // one another.
    modulo = gModulo.get();
  }
  if (!modulo) return EXT_STATUS_ERROR;
  TPeticionWeb p{R->Method ? R->Method : "", R->Path ? R->Path : "", R->Host ? R->Host : "",
                 R->ContentType ? R->ContentType : "",
                 std::string_view(R->Body ? R->Body : "", R->Body ? R->BodyLength : 0)};
  // An ArrivalMs of zero keeps the default arrival, the moment the request structure was built.
  if (R->ArrivalMs > 0)
    p.Llegada = std::chrono::steady_clock::time_point(std::chrono::milliseconds(R->ArrivalMs));
  p.Diferida = R->Deferred != 0;
  // A kept pointer is taken only when FreeKept is this file's own function, so a pointer set up by
  // anything else is never cast to TLlamadaSoap.
  if (p.Diferida && R->Kept && R->FreeKept == &LiberarLlamada) p.Llamada = static_cast<TLlamadaSoap*>(R->Kept);
  TRespuestaWeb rta = modulo->Atender(p);
  if (rta.Diferir) {
    // Only a first run hands the decoded call to the host; a deferred run that defers again keeps
    // nothing.
    if (rta.Llamada && !p.Diferida) {
      // The host owns it from here and frees it through FreeKept.
      R->Kept = rta.Llamada.release();
      R->FreeKept = &LiberarLlamada;
    }
    return EXT_STATUS_DEFER;
  }
  R->WriteResponse(R->Context, rta.Estado, rta.ContentType.c_str(), rta.Contenido.data(),
                   rta.Contenido.size());
  return EXT_STATUS_SUCCESS;
}

int ExtensionTerminate(uint32_t /*Flags*/) {
  std::function<void()> terminar;
  {
    rtl::TMutexLock g(gExtLock);
    gModulo.reset();
    // The callback is copied under the lock and run after releasing it.
    terminar = gTerminar;
  }
  if (terminar) terminar();
  return 1;
}

}  // namespace brevik
