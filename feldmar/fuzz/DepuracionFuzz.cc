// libFuzzer entry: depuracion.xml as the editor reads and changes it. A
// refusal is the editor's own error with the structure warning; a file that
// loads is written back unchanged when nothing changed, and a change, a
// delete and an addition each read back with only that entry changed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/Depuracion.h"
#include "feldmar/ArchivoDepuracion.h"
#include "feldmar/DepuracionFile.h"
#include "platform/os/FileIO.h"

namespace {

std::string Folder() {
  static const std::string f = [] {
    char t[] = "/tmp/feldmar-fuzz.XXXXXX";
    if (!mkdtemp(t)) std::abort();
    static std::string path = std::string(t) + "/";
    std::atexit([] {
      ::unlink((path + "a.xml").c_str());
      ::rmdir(path.c_str());
    });
    return path;
  }();
  return f;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// Applies Change to File, reads the result back and checks its entries
// against Expected (the entries as they should read, their texts aside).
void Comprobar(const char* what, const std::string& bytes, const std::function<void(feldmar::TArchivoDepuracion&)>& Change,
               const std::vector<feldmar::TCampos>& Expected) {
  feldmar::TArchivoDepuracion archivo(bytes);
  Change(archivo);
  std::string written;
  try {
    written = archivo.Bytes();
  } catch (const std::exception& e) {
    Fail(what, std::string("not written: ") + e.what());
  }
  try {
    const feldmar::TArchivoDepuracion again(written);
    if (again.Entradas().size() != Expected.size()) Fail(what, "another number of entries");
    for (std::size_t i = 0; i < Expected.size(); ++i)
      if (again.Entradas()[i].Valores != Expected[i]) Fail(what, "other values");
  } catch (const feldmar::EDepuracion& e) {
    Fail(what, std::string("does not read back: ") + e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string a = Folder() + "a.xml";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  os::ReplaceFileBytes(a, bytes);
  ds::TXMLPHTransform read;
  read.TransformationDocument = common::DepuracionToDp();
  ds::TClientDataSet entries;
  try {
    feldmar::LeerDepuracion(a, read, entries);
  } catch (const feldmar::EDepuracion& e) {
    if (std::string(e.what()).rfind(feldmar::kEstructura, 0) != 0) Fail("a refusal without the warning", e.what());
    if (entries.Active()) Fail("a refused file leaves the entries open", e.what());
    return 0;
  }
  std::vector<feldmar::TCampos> leidas;
  try {
    const feldmar::TArchivoDepuracion archivo(bytes);
    if (archivo.Bytes() != bytes) Fail("a file written back unchanged differs", a);
    for (const auto& e : archivo.Entradas()) leidas.push_back(e.Valores);
  } catch (const feldmar::EDepuracion& e) {
    if (std::string(e.what()).rfind(feldmar::kEstructura, 0) != 0) Fail("a refusal without the warning", e.what());
    return 0;
  }
  const feldmar::TCampos nueva = {"publica", "t <&> \xCE\xB1", "T", "5", "20240105", "", "N", "", "", "", "\xF0\x9F\x98\x80", "S"};
  std::vector<feldmar::TCampos> expected = leidas;
  expected.push_back(nueva);
  Comprobar("an addition", bytes, [&](feldmar::TArchivoDepuracion& f) { f.Agregar(nueva); }, expected);
  if (leidas.empty()) return 0;
  expected = leidas;
  expected.erase(expected.begin());
  Comprobar("a delete", bytes, [](feldmar::TArchivoDepuracion& f) { f.Borrar(0); }, expected);
  expected = leidas;
  feldmar::TCambios cambios;
  for (std::size_t i = 0; i < cambios.size(); ++i) cambios[i] = expected[0][i] = nueva[i];
  Comprobar("a change", bytes, [&](feldmar::TArchivoDepuracion& f) { f.Cambiar(0, cambios); }, expected);
  return 0;
}
