// libFuzzer entry: a line received from the communications server, parsed by
// the factory of the web service's core (every class it registers) and then
// handed to the core's handlers as the link's reader does. A parsed message
// keeps its promises: no error text, its length within its text, a copy
// equal to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brevik/service/dtmdlCore.h"
#include "common/SysTools.h"

namespace {

void Exigir(bool condicion, const char* que) {
  if (condicion) return;
  std::fprintf(stderr, "%s\n", que);
  std::abort();
}

brevik::TdtmdlCore& Core() {
  static brevik::TdtmdlCore* core = [] {
    static const brevik::TIniFile ini("/nonexistent/brevik-fuzz.ini");
    brevik::TdtmdlCore::TOpciones o;
    o.IntervaloTimer = 0;
    auto* c = new brevik::TdtmdlCore(ini, o);
    common::SetDebugMessage(false);
    return c;
  }();
  return *core;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string texto(reinterpret_cast<const char*>(data), size);
  brevik::TdtmdlCore& core = Core();
  brevik::TFabricaMensajes& f = core.Mensajes();
  std::unique_ptr<brevik::TMensajeBasico> m = f.CrearMensaje(texto);
  const std::string error = f.GetLastError();
  if (m) {
    Exigir(error.empty(), "a parsed message with an error text");
    Exigir(m->Estado() == brevik::emReconstruido, "a message not in the parsed state");
    Exigir(m->Longitud() >= 4 && static_cast<std::size_t>(m->Longitud()) <= m->Mensaje().size(),
           "a length past the text");
    Exigir(m->ObtenerCopia()->Mensaje() == m->Mensaje(), "a copy unequal to its message");
  }
  core.ProcessMessage(texto);
  return 0;
}
