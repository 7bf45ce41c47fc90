// libFuzzer entry: a SOAP request body as the web service receives it. A call
// that decodes is answered, and encoded again as a request that must decode.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brevik/service/SoapCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > brevik::MaxSoapRequest) return 0;
  brevik::TLlamadaSoap llamada;
  try {
    llamada = brevik::DecodificarLlamada(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const brevik::ESoapFault&) {
    return 0;
  }
  brevik::TWSResponse rta;
  brevik::CodificarRespuesta(*llamada.Operacion, rta, llamada.Parametros.get());
  for (bool multiRef : {false, true}) {
    const std::string otra = brevik::CodificarLlamada(*llamada.Operacion, llamada.Parametros.get(), multiRef);
    try {
      brevik::DecodificarLlamada(otra);
    } catch (const brevik::ESoapFault& e) {
      std::fprintf(stderr, "a request encoded from a decoded call is refused: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
