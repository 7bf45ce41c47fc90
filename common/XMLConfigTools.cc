#include "common/XMLConfigTools.h"


#include "common/CryptTools.h"
#include "common/StrTools.h"
#include "common/SysTools.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Mutex.h"

namespace common {

using xml::IXMLNode;

namespace {

// Windows-1252 texts.
const char kErrPrefix[] = "El archivo de configuraci\xF3n tiene errores. ";
const char kErrFileNotFound[] = "El archivo de configuraci\xF3n (%s) no se encontr\xF3.";
const char kErrNoDocument[] = "El Documento XML no est\xE1 inicializado.";
const char kErrKey[] = "La clave (%s) no se encontr\xF3.";
const char kErrAttribute[] = "El atributo (%s) no se encontr\xF3.";
const char kErrKeyByAttribute[] = "La clave (%s) con el valor (%s) en el atributo (%s) no se encontr\xF3.";
const char kErrKeyByIndex[] = "La clave (%s) con el \xEDndice (%d) no se encontr\xF3.";
const char kErrSetAttribute[] = "No se pudo grabar el atributo (%s) en la clave (%s). %s";

template <class... Args>
[[noreturn]] void ConfigError(const char* fmt, const Args&... args) {
  throw EXMLConfigError(kErrPrefix + rtl::Format(fmt, args...));
}

rtl::TMutex gKeyLock;
std::string gCipherKey GUARDED_BY(gKeyLock) = kDefaultConfigKey;

// The element that a walk over same-named siblings visits after `node`.
IXMLNode NextNamed(IXMLNode node, const std::string& name) {
  for (node = node.NextSibling(); node; node = node.NextSibling())
    if (node.IsElement() && node.NodeName() == name) return node;
  return IXMLNode();
}

// A default that stands in for an unreadable value (not a missing one) is
// traced, so that the failure is not lost. The value itself never is.
void TraceDefault(const char* routine, const std::string& name, const std::exception& e) {
  DebugMsgFmt("%s (%s): %s", routine, name, e.what());
}

}  // namespace

std::string ConfigCipherKey() {
  rtl::TMutexLock lock(gKeyLock);
  return gCipherKey;
}

void SetConfigCipherKey(const std::string& key) {
  rtl::TMutexLock lock(gKeyLock);
  gCipherKey = key;
}

std::unique_ptr<xml::TXMLDocument> OpenXMLConfig(const std::string& fileName,
                                                 const std::string& /*domVendor*/) {
  if (!rtl::FileExists(fileName))
    throw EXMLConfigError(rtl::Format(kErrFileNotFound, rtl::ExtractFileName(fileName)));
  auto doc = std::make_unique<xml::TXMLDocument>();
  doc->LoadFromFile(fileName);
  doc->Options = xml::doNodeAutoCreate | xml::doNodeAutoIndent | xml::doAttrNull | xml::doAutoPrefix |
                 xml::doNamespaceDecl;
  return doc;
}

IXMLNode GetConfigRoot(const xml::TXMLDocument* doc) {
  if (doc == nullptr || !doc->Active()) throw EXMLConfigError(kErrNoDocument);
  return doc->DocumentElement();
}

// ---- Finding --------------------------------------------------------------------

IXMLNode FindSubKey(IXMLNode key, const std::string& name, bool required) {
  if (!key) return IXMLNode();
  for (IXMLNode c = key.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.NodeName() == name) return c;
  if (required) ConfigError(kErrKey, name);
  return IXMLNode();
}

IXMLNode FindKeyPath(IXMLNode key, const std::string& path, bool required) {
  size_t slash = path.find('/');
  if (slash == std::string::npos) return FindSubKey(key, path, required);
  IXMLNode head = FindSubKey(key, path.substr(0, slash), required);
  if (!head) return IXMLNode();
  return FindKeyPath(head, path.substr(slash + 1), required);
}

IXMLNode FindSubKeyByAttribute(IXMLNode key, const std::string& name, const std::string& attrName,
                               const std::string& attrValue, bool required) {
  if (key) {
    for (IXMLNode n = FindSubKey(key, name, required); n; n = NextNamed(n, name))
      if (GetKeyAttribute(n, attrName, required) == attrValue) return n;
  }
  if (required) ConfigError(kErrKeyByAttribute, name, attrValue, attrName);
  return IXMLNode();
}

IXMLNode FindSubKeyByName(IXMLNode key, const std::string& name, const std::string& value, bool required) {
  return FindSubKeyByAttribute(key, name, "name", value, required);
}

IXMLNode FindSubKeyById(IXMLNode key, const std::string& name, const std::string& value, bool required) {
  return FindSubKeyByAttribute(key, name, "id", value, required);
}

IXMLNode FindSubKeyByIndex(IXMLNode key, const std::string& name, int index, bool required) {
  if (key) {
    int number = 0;
    for (IXMLNode n = FindSubKey(key, name, required); n; n = NextNamed(n, name), ++number)
      if (number == index) return n;
  }
  if (required) ConfigError(kErrKeyByIndex, name, index);
  return IXMLNode();
}

int CountSubKeys(IXMLNode key, const std::string& name, bool required) {
  int count = 0;
  for (IXMLNode n = FindSubKey(key, name, required); n; n = NextNamed(n, name)) ++count;
  return count;
}

// ---- Reading ----------------------------------------------------------------------

std::string GetKeyValue(IXMLNode key) {
  if (!key) return std::string();
  std::string text = key.Text();
  if (!StrToBoolean(GetKeyAttribute(key, "encrypted", false), false)) return text;
  return DecodeStr(text, "Blowfish", ConfigCipherKey(), crypto::cmCTS, crypto::sfDefault, "", nullptr);
}

std::string GetSubKeyValue(IXMLNode key, const std::string& name, bool required) {
  return GetKeyValue(FindSubKey(key, name, required));
}

std::string GetSubKeyValueDef(IXMLNode key, const std::string& name, const std::string& def) {
  try {
    return GetSubKeyValue(key, name, true);
  } catch (const EXMLConfigError&) {
    return def;
  } catch (const std::exception& e) {
    TraceDefault("GetSubKeyValueDef", name, e);
    return def;
  }
}

std::string GetSubKeyValueByName(IXMLNode key, const std::string& name, const std::string& value,
                                 bool required) {
  return GetKeyValue(FindSubKeyByName(key, name, value, required));
}

std::string GetKeyAttribute(IXMLNode key, const std::string& attrName, bool required) {
  if (key && key.HasAttribute(attrName)) return key.GetAttribute(attrName);
  if (required) ConfigError(kErrAttribute, attrName);
  return std::string();
}

std::string GetKeyAttributeDef(IXMLNode key, const std::string& attrName, const std::string& def) {
  try {
    return GetKeyAttribute(key, attrName, true);
  } catch (const EXMLConfigError&) {
    return def;
  } catch (const std::exception& e) {
    TraceDefault("GetKeyAttributeDef", attrName, e);
    return def;
  }
}

std::string GetSubKeyAttribute(IXMLNode key, const std::string& name, const std::string& attrName,
                               bool required) {
  IXMLNode sub = FindSubKey(key, name, required);
  return sub ? GetKeyAttribute(sub, attrName, required) : std::string();
}

std::string GetSubKeyAttributeDef(IXMLNode key, const std::string& name, const std::string& attrName,
                                  const std::string& def) {
  return GetKeyAttributeDef(FindSubKey(key, name, true), attrName, def);
}

// ---- Writing ----------------------------------------------------------------------

IXMLNode PutSubKey(IXMLNode key, const std::string& name, const std::string& value, bool required) {
  if (!key) return IXMLNode();
  IXMLNode sub = FindSubKey(key, name, false);
  if (sub) {
    sub.SetText(value);
    return sub;
  }
  if (required) ConfigError(kErrKey, name);
  sub = key.AddChild(name);
  if (!value.empty()) sub.SetText(value);
  return sub;
}

IXMLNode PutSubKeyByAttribute(IXMLNode key, const std::string& name, const std::string& value,
                              const std::string& attrName, const std::string& attrValue, bool required) {
  if (!key) return IXMLNode();
  IXMLNode sub = FindSubKeyByAttribute(key, name, attrName, attrValue, false);
  if (sub) {
    sub.SetText(value);
    return sub;
  }
  sub = key.AddChild(name);
  sub.SetText(value);
  SetKeyAttribute(sub, attrName, attrValue, required);
  return sub;
}

void SetKeyAttribute(IXMLNode key, const std::string& attrName, const std::string& attrValue, bool required) {
  try {
    if (!key) throw rtl::EXMLDocError("The key is not assigned");
    key.SetAttribute(attrName, attrValue);
  } catch (const std::exception& e) {
    if (required) ConfigError(kErrSetAttribute, attrName, key ? key.NodeName() : std::string(), e.what());
  }
}

void SetSubKeyAttribute(IXMLNode key, const std::string& name, const std::string& attrName,
                        const std::string& attrValue, bool required) {
  IXMLNode sub = FindSubKey(key, name, required);
  if (sub) SetKeyAttribute(sub, attrName, attrValue, required);
}

void SetKeyPathValue(IXMLNode key, const std::string& path, const std::string& value, bool required) {
  if (!key) return;
  IXMLNode target = FindKeyPath(key, path, false);
  if (target) {
    target.SetText(value);
    return;
  }
  size_t slash = path.find('/');
  if (slash == std::string::npos) {
    PutSubKey(key, path, value, false);
    return;
  }
  const std::string head = path.substr(0, slash);
  IXMLNode next = FindSubKey(key, head, required);
  if (!next) next = PutSubKey(key, head, "", false);
  SetKeyPathValue(next, path.substr(slash + 1), value, required);
}

void SetKeyPathAttribute(IXMLNode key, const std::string& path, const std::string& attrName,
                         const std::string& attrValue, bool required) {
  if (!key) return;
  size_t slash = path.rfind('/');
  IXMLNode parent = key;
  std::string last = path;
  if (slash != std::string::npos) {
    const std::string parentPath = path.substr(0, slash);
    last = path.substr(slash + 1);
    parent = FindKeyPath(key, parentPath, required);
    if (!parent) {
      SetKeyPathValue(key, parentPath, "", required);
      parent = FindKeyPath(key, parentPath, required);
      if (!parent) return;
    }
  }
  IXMLNode target = FindSubKey(parent, last, false);
  if (!target) target = parent.AddChild(last);
  SetKeyAttribute(target, attrName, attrValue, required);
}

void DeleteSubKey(IXMLNode key, const std::string& name, bool required) {
  IXMLNode sub = FindSubKey(key, name, required);
  if (sub) key.RemoveChild(sub);
}

}  // namespace common
