// Configuration documents for the modules' tests: an aplicacion root with
// accesoDatos holding the enciphered connString and the given extra keys.
#pragma once

#include <memory>
#include <string>

#include "common/XMLConfigTools.h"
#include "corvane/datamodules/ModuloComunBase.h"
#include "platform/xml/XMLDoc.h"

namespace corvane::testing {

class TConfigFixture {
 public:
  TConfigFixture(const std::string& connString, const std::string& extra = std::string()) {
    doc_.LoadFromXML("<aplicacion><accesoDatos><connString>" + EncodeConfigValue(connString) + "</connString>" +
                     extra + "</accesoDatos></aplicacion>");
  }
  xml::IXMLNode AccesoDatos() const { return common::FindSubKey(doc_.DocumentElement(), "accesoDatos", true); }
  // The deciphered text of a key below accesoDatos ("deploy@vorten/server" style paths are
  // walked by the caller with common:: finders).
  std::string ConnString() const { return DecodeConfigValue(common::GetSubKeyValue(AccesoDatos(), "connString", true)); }
  xml::IXMLNode Deploy(const std::string& id) const {
    return common::FindSubKeyById(AccesoDatos(), "deploy", id, false);
  }
  std::string Xml() const { return doc_.SaveToXML(); }

 private:
  xml::TXMLDocument doc_;
};

}  // namespace corvane::testing
