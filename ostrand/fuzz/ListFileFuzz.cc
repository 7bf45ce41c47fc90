// libFuzzer entry: the update list file as the server sends it. Every entry
// taken must carry a plain file name, a plain archive name (or none) and a
// folder inside the update folder; nothing may be created while reading.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ostrand/Actualizador.h"
#include "ostrand/FileTools.h"
#include "ostrand/fuzz/FuzzFolder.h"

namespace {

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: [%s]\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const std::string local = ostrand::fuzz::FreshSubFolder("local");
  const std::string list = ostrand::fuzz::WriteInput("lista.txt", reinterpret_cast<const char*>(data), size);
  ostrand::TActualizadorArchivos u;
  u.dirActLocal = local;
  if (!u.ReadListFile(list)) Fail("a list on disk is not read", list);
  for (const auto& e : u.Archivos()) {
    if (!ostrand::IsPlainFileName(e->Nombre)) Fail("a name that is not plain is taken", e->Nombre);
    if (e->Compactado && !ostrand::IsPlainFileName(e->ArchivoCompactado))
      Fail("an archive name that is not plain is taken", e->ArchivoCompactado);
    if (e->Carpeta.compare(0, local.size(), local) != 0 || ostrand::HasControlCharacter(e->Carpeta) ||
        e->Carpeta.find("/../") != std::string::npos)
      Fail("a folder outside the update folder is taken", e->Carpeta);
  }
  if (fs::begin(fs::directory_iterator(local)) != fs::end(fs::directory_iterator(local)))
    Fail("reading the list created something", local);
  return 0;
}
