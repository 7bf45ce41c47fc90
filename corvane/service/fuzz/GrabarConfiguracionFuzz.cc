// libFuzzer entry: the parameter text of GRABAR_CONFIGURACION_XML applied to
// a configuration document as the service applies it. What passes the checks
// must be written into a document that parses again and holds the value; what
// is refused is refused by the checks or by a clean exception.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/XMLConfigTools.h"
#include "corvane/service/ServiceAnswers.h"
#include "platform/xml/XMLDoc.h"

namespace {

const char* const kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<configuracion><aplicacion><nota>uno</nota><path>/tmp</path></aplicacion></configuracion>\n";

void Fail(const char* what, const std::string& params, const std::string& detail) {
  std::fprintf(stderr, "%s:\n[%s]\n[%s]\n", what, params.c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string params(reinterpret_cast<const char*>(data), size);
  const corvane::TGrabarConfiguracion g = corvane::ParseGrabarConfiguracion(params);
  if (g.Path.empty() || corvane::ConfigPathRefused(g.Path)) return 0;
  if (!corvane::ConfigWriteFault(g).empty()) return 0;
  std::string written;
  try {
    written = corvane::ApplyGrabarConfiguracion(kDocument, g);
  } catch (const std::exception&) {
    return 0;  // refused with an error, nothing written
  }
  std::string got;
  try {
    xml::TXMLDocument again;
    again.LoadFromXML(written);
    xml::IXMLNode key = common::FindKeyPath(again.DocumentElement(), g.Path, true);
    got = g.Atributo.empty() ? common::GetKeyValue(key) : common::GetKeyAttribute(key, g.Atributo, true);
  } catch (const std::exception& e) {
    Fail("an accepted change does not read back", params, std::string(e.what()) + "\n" + written);
  }
  const std::string& want = g.Atributo.empty() ? g.Value : g.ValAtributo;
  if (got != want) Fail("the value read back differs", params, got + "\n" + written);
  return 0;
}
