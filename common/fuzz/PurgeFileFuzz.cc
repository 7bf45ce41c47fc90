// libFuzzer entry: depuracion.xml as the service's purge reads it, through
// the file-to-packet transformation into a dataset. A file that loads is
// written back through the packet-to-file transformation; what is written
// must load again into the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/Depuracion.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/XMLTransform.h"

namespace {

bool Load(const std::string& file, ds::TClientDataSet& d) {
  ds::TXMLPHTransform read;
  read.TransformationDocument = common::DepuracionToDp();
  try {
    d.SetData(read.TransformXML(file));
  } catch (const std::exception&) {
    return false;
  }
  return d.Active();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  ds::TClientDataSet first;
  if (!Load(file, first)) return 0;
  ds::TXMLPHTransform write;
  write.TransformationDocument = common::DepuracionToXml();
  std::string written;
  try {
    written = write.TransformXML(first.XMLData());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "a loaded purge table is not written: %s\n", e.what());
    std::abort();
  }
  ds::TClientDataSet again;
  if (!Load(written, again)) {
    std::fprintf(stderr, "a written purge file does not load:\n%s\n", written.c_str());
    std::abort();
  }
  if (again.Data(ds::TPacketFormat::Binary) != first.Data(ds::TPacketFormat::Binary)) {
    std::fprintf(stderr, "a written purge file loads other rows:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
