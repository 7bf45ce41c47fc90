#include "feldmar/DepuracionFile.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "platform/dataset/DateCodec.h"
#include "platform/os/FileIO.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/xml/XMLDoc.h"

namespace feldmar {

namespace {

[[noreturn]] void Fallar(const std::string& detalle) {
  throw EDepuracion(detalle.empty() ? std::string(kEstructura) : std::string(kEstructura) + "\n" + detalle);
}

std::string Hijo(const xml::IXMLNode& datos, const char* nombre) {
  for (xml::IXMLNode c = datos.FirstChild(); c; c = c.NextSibling())
    if (c.IsElement() && c.NodeName() == nombre) return c.Text();
  return {};
}

bool EsFecha(const std::string& text) {
  double day = 0;
  return ds::PacketDateToDayNumber(text, day) || ds::TextToDate(text, rtl::TFormatSettings(), day);
}

// The entry whose Ultimoproceso cannot be read, named for the user; empty
// when every date reads.
std::string FechaInvalida(const std::string& bytes) {
  try {
    xml::TXMLDocument doc;
    doc.LoadFromXML(bytes);
    int numero = 0;
    for (xml::IXMLNode d = doc.DocumentElement().FirstChild(); d; d = d.NextSibling()) {
      if (!d.IsElement() || d.NodeName() != "Datos") continue;
      ++numero;
      const std::string fecha = Hijo(d, "Ultimoproceso");
      if (fecha.empty() || EsFecha(fecha)) continue;
      return "La fecha de \xFAltimo proceso \"" + fecha + "\" del registro " + std::to_string(numero) + " (" +
             Hijo(d, "AliasSource") + ", " + Hijo(d, "TablaSource") + ", " + Hijo(d, "TipoProceso") +
             ") no es v\xE1lida.";
    }
  } catch (const std::exception&) {
    // a document that does not parse names no entry: the caller reports the structure
  }
  return {};
}

}  // namespace

std::string LeerDepuracion(const std::string& FileName, ds::TXMLPHTransform& Read, ds::TClientDataSet& Entries) {
  Entries.Close();
  std::string bytes;
  try {
    bytes = os::ReadFileBytes(FileName, kMaxDepuracionBytes);
  } catch (const rtl::EReadError&) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(rtl::Cp1252ToUtf8(FileName), ec);
    Fallar(!ec && size > kMaxDepuracionBytes ? "El archivo supera los 16 MiB." : "El archivo no se pudo leer.");
  } catch (const rtl::EFOpenError&) {
    Fallar("No se pudo abrir el archivo.");
  }
  try {
    Entries.SetData(Read.TransformXML(bytes));
    if (!Entries.Active()) Fallar("");
  } catch (const EDepuracion&) {
    throw;
  } catch (const std::exception&) {
    Entries.Close();
    Fallar(FechaInvalida(bytes));
  }
  return bytes;
}

namespace {

using TDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

TDoc Parsear(const std::string& bytes) {
  return TDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
              xmlFreeDoc);
}

bool Nombrado(const xmlNode* n, const char* nombre) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(nombre)) == 0;
}

// The first child element named Nombre, or null.
xmlNode* HijoXml(xmlNode* padre, const char* nombre) {
  for (xmlNode* c = padre ? padre->children : nullptr; c; c = c->next)
    if (Nombrado(c, nombre)) return c;
  return nullptr;
}

std::vector<xmlNode*> Entradas(const TDoc& doc) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = xmlDocGetRootElement(doc.get())->children; c; c = c->next)
    if (Nombrado(c, "Datos")) out.push_back(c);
  return out;
}

// The element's text in UTF-8 ("" for none).
std::string TextoXml(const xmlNode* n) {
  if (!n) return {};
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// The text as the dataset holds it: characters Windows-1252 lacks become "?".
std::string ComoDataset(const std::string& utf8) { return rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(utf8)); }

// An entry's key as the dataset holds it.
std::string Clave(xmlNode* datos) {
  std::string clave;
  for (const char* campo : {"AliasSource", "TablaSource", "TipoProceso"})
    clave += ComoDataset(TextoXml(HijoXml(datos, campo))) + '\0';
  return clave;
}

// Written (a file the transform wrote from the dataset) with each value the
// dataset kept as the file read (leido) holds it taken back whole: the
// dataset's text is Windows-1252, the file's is Unicode. Entries pair up in
// order by their keys.
std::string Restituir(const TDoc& leido, const std::string& Written) {
  TDoc escrito = Parsear(Written);
  const auto fin = Written.find("?>");
  if (!leido || !escrito || !xmlDocGetRootElement(leido.get()) || !xmlDocGetRootElement(escrito.get()) ||
      fin == std::string::npos)
    return Written;
  // Each key's entries with their places in the file, in order.
  std::map<std::string, std::deque<std::pair<std::size_t, xmlNode*>>> porClave;
  std::size_t lugar = 0;
  for (xmlNode* leida : Entradas(leido)) porClave[Clave(leida)].emplace_back(lugar++, leida);
  std::size_t siguiente = 0;
  for (xmlNode* escrita : Entradas(escrito)) {
    const auto found = porClave.find(Clave(escrita));
    if (found == porClave.end()) continue;
    auto& leidas = found->second;
    while (!leidas.empty() && leidas.front().first < siguiente) leidas.pop_front();
    if (leidas.empty()) continue;
    xmlNode* leida = leidas.front().second;
    siguiente = leidas.front().first + 1;
    leidas.pop_front();
    for (xmlNode* campo = escrita->children; campo;) {
      xmlNode* proximo = campo->next;
      xmlNode* antes = campo->type == XML_ELEMENT_NODE
                           ? HijoXml(leida, reinterpret_cast<const char*>(campo->name))
                           : nullptr;
      if (antes) {
        const std::string texto = TextoXml(antes);
        if (texto != TextoXml(campo) && ComoDataset(texto) == TextoXml(campo)) {
          xmlNode* copia = xmlDocCopyNode(antes, escrito.get(), 1);
          if (copia) xmlFreeNode(xmlReplaceNode(campo, copia));
        }
      }
      campo = proximo;
    }
  }
  // The declaration stays as written; a file that declares no encoding is UTF-8.
  const char* enc = escrito->encoding ? reinterpret_cast<const char*>(escrito->encoding) : "UTF-8";
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return Written;
  std::string out;
  if (xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer, enc, XML_SAVE_NO_DECL)) {
    const bool saved = xmlSaveDoc(ctxt, escrito.get()) >= 0;
    if (xmlSaveClose(ctxt) >= 0 && saved)
      out = Written.substr(0, fin + 2) + "\n" +
            std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<std::size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  return out.empty() ? Written : out;
}

}  // namespace

void GrabarDepuracion(const std::string& FileName, const std::string& Original, ds::TXMLPHTransform& Write,
                      ds::TClientDataSet& Entries) {
  Entries.MergeChangeLog();
  const TDoc leido = Parsear(Original);
  Write.OutputEncoding = leido && leido->encoding ? reinterpret_cast<const char*>(leido->encoding) : "";
  const std::string text = Write.TransformXML(Entries.XMLData());
  if (Write.HasResultDocument() || !text.empty()) os::ReplaceFileBytes(FileName, Restituir(leido, text));
}

TValores Valores(const ds::TClientDataSet& Entries) {
  TValores v;
  for (int i = 0; i < Entries.FieldCount(); ++i) {
    ds::TField* f = Entries.Fields(i);
    v.push_back(f->IsNull() ? std::nullopt : std::optional<std::string>(f->AsString()));
  }
  return v;
}

bool Buscar(ds::TClientDataSet& Entries, const TValores& Buscados) {
  for (Entries.First(); !Entries.Eof(); Entries.Next())
    if (Valores(Entries) == Buscados) return true;
  return false;
}

}  // namespace feldmar
