// libFuzzer entry: the bytes a client sends to the host, one request after
// another on a kept-alive connection. Fed whole and in pieces (the first
// byte sets their size) the reader must read the same requests, refuse at
// the same point with the same status, and keep each body within its bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brevik/service/host/LectorHttp.h"

namespace {

constexpr std::size_t kMaxCuerpo = 4096;

using E = brevik::TLectorHttp::TEstado;

// What the reader made of the bytes, request by request.
std::string Leer(std::string_view bytes, std::size_t trozo) {
  std::string out;
  brevik::TLectorHttp l(kMaxCuerpo);
  while (!bytes.empty()) {
    const std::string_view pieza = bytes.substr(0, std::min(trozo, bytes.size()));
    std::size_t usados = 0;
    const E e = l.Leer(pieza, usados);
    if (usados > pieza.size()) std::abort();
    bytes.remove_prefix(usados);
    if (e == E::Error) return out + "error " + std::to_string(l.EstadoError()) + "\n";
    if (e == E::Completa) {
      const brevik::TPeticionHttp& p = l.Peticion();
      if (p.Cuerpo.size() > kMaxCuerpo) {
        std::fprintf(stderr, "a body of %zu bytes passes the bound\n", p.Cuerpo.size());
        std::abort();
      }
      out += p.Metodo + "|" + p.Ruta + "|" + p.Consulta + "|" + p.ContentType + "|" + p.SoapAction + "|" + p.Host +
             "|" + std::to_string(p.Cuerpo.size()) + ":" + p.Cuerpo + "|" + (l.KeepAlive() ? "keep" : "close") + "\n";
      if (!l.KeepAlive()) return out;
      l.Reiniciar();
      continue;
    }
    if (usados != pieza.size()) {
      std::fprintf(stderr, "the reader waits for more with %zu bytes unread\n", pieza.size() - usados);
      std::abort();
    }
  }
  return out + (l.Empezada() ? "incomplete\n" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t trozo = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = Leer(bytes, bytes.size() + 1);
  const std::string pieces = Leer(bytes, trozo);
  if (whole != pieces) {
    std::fprintf(stderr, "whole:\n%s\nin pieces of %zu:\n%s\n", whole.c_str(), trozo, pieces.c_str());
    std::abort();
  }
  return 0;
}
