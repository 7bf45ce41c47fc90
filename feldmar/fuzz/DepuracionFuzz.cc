// libFuzzer entry: depuracion.xml as the editor reads it. A refusal is the
// editor's own error with the structure warning; a file that loads is saved
// and must load again into the same rows, and saving that gives the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/Depuracion.h"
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
      ::unlink((path + "b.xml").c_str());
      ::unlink((path + "c.xml").c_str());
      ::rmdir(path.c_str());
    });
    return path;
  }();
  return f;
}

// The editor's file, its two transformations and its entries.
struct TArchivo {
  ds::TXMLPHTransform read, write;
  ds::TClientDataSet entries;
  std::string leido;
  TArchivo() {
    read.TransformationDocument = common::DepuracionToDp();
    write.TransformationDocument = common::DepuracionToXml();
  }
  void Leer(const std::string& file) { leido = feldmar::LeerDepuracion(file, read, entries); }
  void Grabar(const std::string& file) { feldmar::GrabarDepuracion(file, leido, write, entries); }
};

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string a = Folder() + "a.xml", b = Folder() + "b.xml", c = Folder() + "c.xml";
  os::ReplaceFileBytes(a, std::string(reinterpret_cast<const char*>(data), size));
  TArchivo first;
  try {
    first.Leer(a);
  } catch (const feldmar::EDepuracion& e) {
    if (std::string(e.what()).rfind(feldmar::kEstructura, 0) != 0) Fail("a refusal without the warning", e.what());
    if (first.entries.Active()) Fail("a refused file leaves the entries open", e.what());
    return 0;
  }
  const std::string rows = first.entries.Data(ds::TPacketFormat::Binary);
  first.Grabar(b);
  TArchivo again;
  try {
    again.Leer(b);
  } catch (const feldmar::EDepuracion& e) {
    Fail("a saved file does not load", e.what());
  }
  if (again.entries.Data(ds::TPacketFormat::Binary) != rows) Fail("a saved file loads other rows", b);
  again.Grabar(c);
  if (os::ReadFileBytes(b, 1 << 30) != os::ReadFileBytes(c, 1 << 30)) Fail("saving twice gives two files", b);
  return 0;
}
