// libFuzzer entry: a configuration file's bytes, loaded and walked key by key
// as the programs read their settings: each key's value (deciphered where it
// says encrypted), its attributes, its children counted and found by name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/XMLConfigTools.h"
#include "platform/crypto/CipherErrors.h"

namespace {

void Walk(xml::IXMLNode key, int depth) {
  for (xml::IXMLNode n = key.FirstChild(); n; n = n.NextSibling()) {
    if (!n.IsElement()) continue;
    const std::string name = n.NodeName();
    try {
      common::GetKeyValue(n);
    } catch (const crypto::ECipherError&) {
      // a value marked encrypted that is not Base 64
    }
    common::GetKeyAttributeDef(n, "Name", "");
    common::GetKeyAttributeDef(n, "Id", "");
    common::CountSubKeys(key, name, false);
    common::FindSubKeyByIndex(key, name, 1, false);
    common::FindSubKeyByName(key, name, common::GetKeyAttributeDef(n, "Name", ""), false);
    common::GetSubKeyValueDef(key, name, "");
    if (depth < 32) Walk(n, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xml::TXMLDocument doc;
  try {
    doc.LoadFromXML(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const rtl::EXMLDocError&) {
    return 0;
  }
  try {
    xml::IXMLNode root = common::GetConfigRoot(&doc);
    Walk(root, 0);
    common::FindKeyPath(root, "General/Base/Servidor", false);
  } catch (const common::EXMLConfigError&) {
  }
  return 0;
}
