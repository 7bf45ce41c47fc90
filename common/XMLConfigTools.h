// Access to XML configuration files: keys are elements, a key's value is its
// text, its attributes are the element's attributes. Every routine starts
// from a key that the caller holds and keeps no state; the document belongs
// to the caller, which also saves it (nothing here saves).
//
// Lookups take a `required` flag: set, an absent key or attribute raises
// EXMLConfigError; clear, an absent key gives an empty reference and an
// absent attribute an empty text. A key passed in empty is answered as each
// routine says below, without touching the document.
//
// Errors of the document itself (a file that is not well-formed, an invalid
// element name) pass through as rtl::EXMLDocError. Texts are Windows-1252.
// A document must be used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "platform/xml/XMLDoc.h"

namespace common {

class EXMLConfigError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The key that deciphers values marked encrypted="true" ("Blowfish" through
// DecodeStr). Defaults to the key the existing files were written with.
// Safe to call from any thread.
std::string ConfigCipherKey();
void SetConfigCipherKey(const std::string& key);

// Loads an existing file. The vendor name is accepted for the callers' sake
// and ignored: one parser serves. Raises EXMLConfigError
// "El archivo de configuración (<name>) no se encontró." when the file does
// not exist.
std::unique_ptr<xml::TXMLDocument> OpenXMLConfig(const std::string& fileName,
                                                 const std::string& domVendor = std::string());
// The root element; raises "El Documento XML no está inicializado." when
// `doc` is null or holds no document.
xml::IXMLNode GetConfigRoot(const xml::TXMLDocument* doc);

// ---- Finding (an empty key gives an empty reference) -------------------------

// The first child element named `name`.
xml::IXMLNode FindSubKey(xml::IXMLNode key, const std::string& name, bool required);
// FindSubKey for each "/"-separated step; a missing step ends the walk.
xml::IXMLNode FindKeyPath(xml::IXMLNode key, const std::string& path, bool required);
// From the first child named `name` on, the first same-named sibling whose
// attribute equals `attrValue` exactly. With `required`, a same-named sibling
// without the attribute raises before the search goes on. An empty key
// raises when `required`.
xml::IXMLNode FindSubKeyByAttribute(xml::IXMLNode key, const std::string& name, const std::string& attrName,
                                    const std::string& attrValue, bool required);
xml::IXMLNode FindSubKeyByName(xml::IXMLNode key, const std::string& name, const std::string& value,
                               bool required);
xml::IXMLNode FindSubKeyById(xml::IXMLNode key, const std::string& name, const std::string& value,
                             bool required);
// The same-named sibling number `index` (from 0) in document order. An empty
// key raises when `required`.
xml::IXMLNode FindSubKeyByIndex(xml::IXMLNode key, const std::string& name, int index, bool required);
// How many children are named `name` (0 for an empty key).
int CountSubKeys(xml::IXMLNode key, const std::string& name, bool required);

// ---- Reading ------------------------------------------------------------------

// The key's text, deciphered when its attribute encrypted reads as true
// (an empty text for an empty key). Text that is not valid Base 64 raises
// the cipher's format error.
std::string GetKeyValue(xml::IXMLNode key);
// An absent key gives an empty text unless `required`.
std::string GetSubKeyValue(xml::IXMLNode key, const std::string& name, bool required);
// GetSubKeyValue with `required` set; `def` on any error.
std::string GetSubKeyValueDef(xml::IXMLNode key, const std::string& name, const std::string& def);
std::string GetSubKeyValueByName(xml::IXMLNode key, const std::string& name, const std::string& value,
                                 bool required);
std::string GetKeyAttribute(xml::IXMLNode key, const std::string& attrName, bool required);
// GetKeyAttribute with `required` set; `def` on any error.
std::string GetKeyAttributeDef(xml::IXMLNode key, const std::string& attrName, const std::string& def);
// An absent key gives an empty text unless `required`.
std::string GetSubKeyAttribute(xml::IXMLNode key, const std::string& name, const std::string& attrName,
                               bool required);
// An absent key raises; an absent attribute gives `def`.
std::string GetSubKeyAttributeDef(xml::IXMLNode key, const std::string& name, const std::string& attrName,
                                  const std::string& def);

// ---- Writing (an empty key changes nothing and gives an empty reference) ------

// Sets the first child's text (also to an empty text); an absent child
// raises when `required`, else it is appended (with no text when `value` is
// empty). Answers the child.
xml::IXMLNode PutSubKey(xml::IXMLNode key, const std::string& name, const std::string& value, bool required);
// Sets the text of the child found by attribute, or appends a new child with
// the text and the attribute. Answers the child.
xml::IXMLNode PutSubKeyByAttribute(xml::IXMLNode key, const std::string& name, const std::string& value,
                                   const std::string& attrName, const std::string& attrValue, bool required);
// Adds or overwrites the attribute. When the document refuses it: raises
// "No se pudo grabar el atributo ..." when `required`, else changes nothing.
void SetKeyAttribute(xml::IXMLNode key, const std::string& attrName, const std::string& attrValue,
                     bool required);
// An absent child that is not required changes nothing.
void SetSubKeyAttribute(xml::IXMLNode key, const std::string& name, const std::string& attrName,
                        const std::string& attrValue, bool required);
// Sets the text of the key at `path`, creating the missing keys along it
// (each appended at the end of its parent). With `required`, a missing key
// before the last step raises.
void SetKeyPathValue(xml::IXMLNode key, const std::string& path, const std::string& value, bool required);
// Sets the attribute on the key at `path`, creating missing keys as
// SetKeyPathValue does. A path without "/" names a child of `key`.
void SetKeyPathAttribute(xml::IXMLNode key, const std::string& path, const std::string& attrName,
                         const std::string& attrValue, bool required);
// Removes the first child named `name`.
void DeleteSubKey(xml::IXMLNode key, const std::string& name, bool required);

}  // namespace common
