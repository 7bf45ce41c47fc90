// libFuzzer entry: what the communications server sends on the link, split
// into lines by the link's reader. The socket may hand the bytes over in any
// pieces up to the reader's block, so any two ways of cutting them must give
// the same lines; no line passes the longest the reader takes, and each ends
// in its line feed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "brevik/service/ProcThreads.h"

namespace {

std::vector<std::string> Lineas(std::string_view bytes, std::size_t trozo) {
  std::vector<std::string> out;
  brevik::TProcThreadRead r(-1, nullptr, nullptr, nullptr);
  while (!bytes.empty()) {
    const std::size_t n = std::min(trozo, bytes.size());
    r.AddToReceived(bytes.substr(0, n));
    bytes.remove_prefix(n);
    std::string linea;
    while (r.Extract(linea)) out.push_back(linea);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t trozo = 1 + data[0] % brevik::TamLectura;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string> enBloques = Lineas(bytes, brevik::TamLectura);
  const std::vector<std::string> enTrozos = Lineas(bytes, trozo);
  for (const std::string& l : enBloques)
    if (l.empty() || l.back() != '\n' || l.size() > brevik::MaxLineaRecibida) {
      std::fprintf(stderr, "a line of %zu bytes is delivered\n", l.size());
      std::abort();
    }
  if (enBloques != enTrozos) {
    std::fprintf(stderr, "%zu lines in blocks of %zu, %zu in pieces of %zu\n", enBloques.size(), brevik::TamLectura,
                 enTrozos.size(), trozo);
    std::abort();
  }
  return 0;
}
