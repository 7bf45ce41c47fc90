/*
 * Lists the twelve fields of a purge file, builds the two transformation documents that carry such
 * a file into a data packet and back, and uses libxml2 to read an entry's texts or to repair a
 * file written from a dataset. The transformation texts are built once from a shared schema and
 * packet skeleton. RestituirDepuracion parses both files and pairs their Datos entries by a key
 * narrowed the way the dataset narrows text. In the written file it puts back each original
 * element whose text differs only by what Windows-1252 could not hold. It then serializes the
 * result behind the written file's own declaration.
 */
#include "common/Depuracion.h"

#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rtl/Cp1252.h"

namespace common {

// The names, types and widths match, in the same order, the FIELD entries of kPacket and the Datos
// elements of kSchema; TextosDepuracion fills its arrays in this order.
const std::array<TCampoDepuracion, 12> kCamposDepuracion = {
    TCampoDepuracion{"AliasSource", "string", 15},
    TCampoDepuracion{"TablaSource", "string", 50},
    TCampoDepuracion{"TipoProceso", "string", 1},
    TCampoDepuracion{"Periodicidad", "string", 4},
    TCampoDepuracion{"Ultimoproceso", "date", 0},
    TCampoDepuracion{"Dejardias", "string", 4},
    TCampoDepuracion{"Backup", "string", 1},
    TCampoDepuracion{"AliasBackup", "string", 15},
    TCampoDepuracion{"TablaBackup", "string", 50},
    TCampoDepuracion{"CampoFecha", "string", 20},
    TCampoDepuracion{"ExprAdicional", "string", 200},
    TCampoDepuracion{"Depurar", "string", 1}};

namespace {

// Both transformations carry the file's schema and the data packet's skeleton.
const char* const kSchema = R"XTR(<XmlSchema RootName="Depuracion">
<![CDATA[<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
<xs:element name="Depuracion">
<xs:complexType>
<xs:sequence>
<xs:element name="Datos" minOccurs="0" maxOccurs="unbounded">
<xs:complexType>
<xs:sequence>
<xs:element name="AliasSource" type="xs:string"/>
<xs:element name="TablaSource" type="xs:string"/>
<xs:element name="TipoProceso" type="xs:string"/>
<xs:element name="Periodicidad" type="xs:string"/>
<xs:element name="Ultimoproceso" type="xs:date"/>
<xs:element name="Dejardias" type="xs:string"/>
<xs:element name="Backup" type="xs:string"/>
<xs:element name="AliasBackup" type="xs:string"/>
<xs:element name="TablaBackup" type="xs:string"/>
<xs:element name="CampoFecha" type="xs:string"/>
<xs:element name="ExprAdicional" type="xs:string"/>
<xs:element name="Depurar" type="xs:string"/>
</xs:sequence>
</xs:complexType>
</xs:element>
</xs:sequence>
</xs:complexType>
</xs:element>
</xs:schema>]]>
</XmlSchema>)XTR";

// DepuracionToDp uses this packet as its Skeleton and DepuracionToXml as its CdsSkeleton, so each
// direction describes the same twelve columns.
const char* const kPacket = R"XTR(<DATAPACKET Version="2.0">
<METADATA>
<FIELDS>
<FIELD attrname="AliasSource" fieldtype="string" WIDTH="15"/>
<FIELD attrname="TablaSource" fieldtype="string" WIDTH="50"/>
<FIELD attrname="TipoProceso" fieldtype="string" WIDTH="1"/>
<FIELD attrname="Periodicidad" fieldtype="string" WIDTH="4"/>
<FIELD attrname="Ultimoproceso" fieldtype="date"/>
<FIELD attrname="Dejardias" fieldtype="string" WIDTH="4"/>
<FIELD attrname="Backup" fieldtype="string" WIDTH="1"/>
<FIELD attrname="AliasBackup" fieldtype="string" WIDTH="15"/>
<FIELD attrname="TablaBackup" fieldtype="string" WIDTH="50"/>
<FIELD attrname="CampoFecha" fieldtype="string" WIDTH="20"/>
<FIELD attrname="ExprAdicional" fieldtype="string" WIDTH="200"/>
<FIELD attrname="Depurar" fieldtype="string" WIDTH="1"/>
</FIELDS>
<PARAMS/>
</METADATA>
<ROWDATA/>
</DATAPACKET>)XTR";

}  // namespace

// A function-local static, built on the first call and shared by every later one; the reference
// stays valid for the whole program. Ultimoproceso alone is Optional, so an entry without a date
// still yields a row.
const std::string& DepuracionToDp() {
  static const std::string text = std::string(R"XTR(<?xml version="1.0"?>
<XmlTransformation Version="1.0">
<Transform Direction="ToCds" DataEncoding="UTF-8">
<SelectEach dest="DATAPACKET\ROWDATA\ROW" from="\Depuracion\Datos">
<Select dest="@AliasSource" from="\AliasSource"/>
<Select dest="@TablaSource" from="\TablaSource"/>
<Select dest="@TipoProceso" from="\TipoProceso"/>
<Select dest="@Periodicidad" from="\Periodicidad"/>
<Select dest="@Ultimoproceso" from="\Ultimoproceso" Optional="1"/>
<Select dest="@Dejardias" from="\Dejardias"/>
<Select dest="@Backup" from="\Backup"/>
<Select dest="@AliasBackup" from="\AliasBackup"/>
<Select dest="@TablaBackup" from="\TablaBackup"/>
<Select dest="@CampoFecha" from="\CampoFecha"/>
<Select dest="@ExprAdicional" from="\ExprAdicional"/>
<Select dest="@Depurar" from="\Depurar"/>
</SelectEach>
</Transform>
)XTR") + kSchema + "\n<CdsSkeleton/>\n<XslTransform/>\n<Skeleton>\n" + kPacket +
                                  "\n</Skeleton>\n</XmlTransformation>";
  return text;
}

// The reverse mapping, row by row, into Datos entries. Its Skeleton is one empty Datos entry.
const std::string& DepuracionToXml() {
  static const std::string text = std::string(R"XTR(<?xml version="1.0"?>
<XmlTransformation Version="1.0">
<Transform Direction="ToXml" DataEncoding="UTF-8">
<SelectEach dest="\Depuracion\Datos" from="\DATAPACKET\ROWDATA\ROW">
<Select dest="\AliasSource" from="@AliasSource"/>
<Select dest="\TablaSource" from="@TablaSource"/>
<Select dest="\TipoProceso" from="@TipoProceso"/>
<Select dest="\Periodicidad" from="@Periodicidad"/>
<Select dest="\Ultimoproceso" from="@Ultimoproceso"/>
<Select dest="\Dejardias" from="@Dejardias"/>
<Select dest="\Backup" from="@Backup"/>
<Select dest="\AliasBackup" from="@AliasBackup"/>
<Select dest="\TablaBackup" from="@TablaBackup"/>
<Select dest="\CampoFecha" from="@CampoFecha"/>
<Select dest="\ExprAdicional" from="@ExprAdicional"/>
<Select dest="\Depurar" from="@Depurar"/>
</SelectEach>
</Transform>
)XTR") + kSchema + "\n<CdsSkeleton>\n" + kPacket + "\n</CdsSkeleton>\n" + R"XTR(<XslTransform/>
<Skeleton>
<![CDATA[<?xml version="1.0" standalone="yes"?>
<Depuracion>
<Datos>
<AliasSource/>
<TablaSource/>
<TipoProceso/>
<Periodicidad/>
<Ultimoproceso/>
<Dejardias/>
<Backup/>
<AliasBackup/>
<TablaBackup/>
<CampoFecha/>
<ExprAdicional/>
<Depurar/>
</Datos>
</Depuracion>]]>
</Skeleton>
</XmlTransformation>)XTR";
  return text;
}

namespace {

using TDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// No network access and no error or warning output. A document that does not parse gives a null
// TDoc, which every caller tests before use.
TDoc Parsear(const std::string& bytes) {
  return TDoc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
              xmlFreeDoc);
}

// Only element nodes count, so a text or comment node never matches a field name.
bool Nombrado(const xmlNode* n, const char* nombre) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, reinterpret_cast<const xmlChar*>(nombre)) == 0;
}

// The first child element named Nombre, or null.
xmlNode* HijoXml(xmlNode* padre, const char* nombre) {
  // A null parent yields null, and TextoXml then turns that into "".
  for (xmlNode* c = padre ? padre->children : nullptr; c; c = c->next)
    if (Nombrado(c, nombre)) return c;
  return nullptr;
}

// The root's direct Datos children, in document order. The document must have a root element; both
// callers check for one before calling.
std::vector<xmlNode*> Entradas(const TDoc& doc) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = xmlDocGetRootElement(doc.get())->children; c; c = c->next)
    if (Nombrado(c, "Datos")) out.push_back(c);
  return out;
}

// The element's text in UTF-8 ("" for none).
std::string TextoXml(const xmlNode* n) {
  if (!n) return {};
  // xmlNodeGetContent joins the text of every descendant, and its result must be released with
  // xmlFree.
  xmlChar* t = xmlNodeGetContent(n);
  std::string s = t ? reinterpret_cast<const char*>(t) : "";
  xmlFree(t);
  return s;
}

// The text as the dataset holds it: characters Windows-1252 lacks become "?".
std::string ComoDataset(const std::string& utf8) { return rtl::Cp1252ToUtf8(rtl::Utf8ToCp1252(utf8)); }

// An entry's key as the dataset holds it.
std::string Clave(xmlNode* datos) {
  // Each part ends in a NUL, so "AB","C" and "A","BC" give different keys. The parts are narrowed
  // through ComoDataset so that an original entry's key equals the key of the entry the dataset
  // wrote from it.
  std::string clave;
  for (const char* campo : {"AliasSource", "TablaSource", "TipoProceso"})
    clave += ComoDataset(TextoXml(HijoXml(datos, campo))) + '\0';
  return clave;
}

// Leido is the parsed original and may be null.
std::string Restituir(const TDoc& leido, const std::string& Written) {
  const TDoc escrito = Parsear(Written);
  // Only an XML declaration at the very start is kept as written; a "?>"
  // further on belongs to the document (a value may hold one).
  const bool declarado = Written.compare(0, 5, "<?xml") == 0 && Written.size() > 5 &&
                         std::isspace(static_cast<unsigned char>(Written[5]));
  const auto fin = declarado ? Written.find("?>") : std::string::npos;
  // Any unparsable side, missing root or unterminated declaration returns Written unchanged.
  if (!leido || !escrito || !xmlDocGetRootElement(leido.get()) || !xmlDocGetRootElement(escrito.get()) ||
      (declarado && fin == std::string::npos))
    return Written;
  // Each key's entries with their places in the file, in order.
  std::map<std::string, std::deque<std::pair<std::size_t, xmlNode*>>> porClave;
  std::size_t lugar = 0;
  for (xmlNode* leida : Entradas(leido)) porClave[Clave(leida)].emplace_back(lugar++, leida);
  // The place just after the last original entry that was paired.
  std::size_t siguiente = 0;
  for (xmlNode* escrita : Entradas(escrito)) {
    const auto found = porClave.find(Clave(escrita));
    if (found == porClave.end()) continue;
    // The first unused entry of the key after the last one paired (an
    // earlier one of the key was deleted), else the first unused (reordered).
    auto& leidas = found->second;
    // Example: original K@0, L@1, K@2 and written L, K. L pairs with place 1 and siguiente becomes
    // 2, so K takes place 2. If instead the written order is L, K with original K@0, L@1, no K is
    // at place 2 or later, so K falls back to place 0.
    auto par = std::find_if(leidas.begin(), leidas.end(), [siguiente](const auto& l) { return l.first >= siguiente; });
    if (par == leidas.end()) par = leidas.begin();
    // More written entries of a key than original ones: the extra entries stay as written.
    if (par == leidas.end()) continue;
    xmlNode* leida = par->second;
    siguiente = par->first + 1;
    leidas.erase(par);
    // Proximo is saved first, because replacing campo frees it.
    for (xmlNode* campo = escrita->children; campo;) {
      xmlNode* proximo = campo->next;
      // Only element children are looked up, by name, in the paired original entry.
      xmlNode* antes = campo->type == XML_ELEMENT_NODE
                           ? HijoXml(leida, reinterpret_cast<const char*>(campo->name))
                           : nullptr;
      if (antes) {
        const std::string texto = TextoXml(antes);
        // The texts differ, but the original narrowed to Windows-1252 equals the written text, so
        // the difference is only what the dataset lost. Example: original "Ωx" was held as "?x"; a
        // written "?x" gets "Ωx" back, while a user's edit to "Zx" is kept.
        if (texto != TextoXml(campo) && ComoDataset(texto) == TextoXml(campo)) {
          // A deep copy owned by the written document. xmlReplaceNode unlinks campo and returns it
          // so it can be freed. If the copy fails, the written element stays.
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
  // XML_SAVE_NO_DECL keeps the serializer from writing a declaration. When one was declared, the
  // written one is prepended verbatim through its "?>" plus a newline.
  if (xmlSaveCtxtPtr ctxt = xmlSaveToBuffer(buffer, enc, XML_SAVE_NO_DECL)) {
    const bool saved = xmlSaveDoc(ctxt, escrito.get()) >= 0;
    if (xmlSaveClose(ctxt) >= 0 && saved)
      out = (declarado ? Written.substr(0, fin + 2) + "\n" : std::string()) +
            std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                        static_cast<std::size_t>(xmlBufferLength(buffer)));
  }
  xmlBufferFree(buffer);
  // Any failure to create, save or close leaves out empty, and Written is returned as it stands.
  return out.empty() ? Written : out;
}

}  // namespace

// Unlike Restituir, the texts are not narrowed. A file with no Datos entry gives an empty vector,
// not nullopt, and Codificacion is written only once the root has been checked.
std::optional<std::vector<std::array<std::string, 12>>> TextosDepuracion(const std::string& Original,
                                                                        std::string* Codificacion) {
  const TDoc leido = Parsear(Original);
  xmlNode* raiz = leido ? xmlDocGetRootElement(leido.get()) : nullptr;
  if (!raiz || !Nombrado(raiz, "Depuracion")) return std::nullopt;
  if (Codificacion) *Codificacion = leido->encoding ? reinterpret_cast<const char*>(leido->encoding) : "";
  std::vector<std::array<std::string, 12>> textos;
  for (xmlNode* datos : Entradas(leido)) {
    std::array<std::string, 12>& entrada = textos.emplace_back();
    for (std::size_t i = 0; i < kCamposDepuracion.size(); ++i)
      entrada[i] = TextoXml(HijoXml(datos, kCamposDepuracion[i].Name));
  }
  return textos;
}

std::string CodificacionDepuracion(const std::string& Original) {
  const TDoc leido = Parsear(Original);
  // "" both for a file that does not parse and for one that declares no encoding.
  return leido && leido->encoding ? reinterpret_cast<const char*>(leido->encoding) : "";
}

std::string RestituirDepuracion(const std::string& Original, const std::string& Written) {
  // Parsing Original here and passing it on lets Restituir treat an unparsable original like an
  // unparsable written file.
  return Restituir(Parsear(Original), Written);
}

}  // namespace common
