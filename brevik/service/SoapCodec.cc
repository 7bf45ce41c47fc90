#include "brevik/service/SoapCodec.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <strings.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>

#include "platform/rtl/Cp1252.h"

namespace brevik {

namespace {

constexpr int kMaxProfundidad = 64;  // nesting of objects and references
constexpr int kMaxAtributos = 64;    // attributes of one element, namespace declarations included
// Elements of one document. Building the parser's tree costs about a
// microsecond an element, so this bounds the parse; a call needs a few hundred.
constexpr int kMaxElementosDocumento = 4000;

// What decoding one envelope may do. References may share elements, so an
// element is counted each time it is read, and so is each byte of text
// copied out of the document: the work stays bounded whatever they point to.
const char* const kDemasiados = "El mensaje contiene demasiados objetos";

struct TLimites {
  long Elementos;  // elements read (objects, properties, array items, nil or not)
  std::size_t Bytes;  // bytes of text values copied
};
// A request of one call is small: a few hundred elements. References may
// not make it read more elements than a document may hold.
constexpr TLimites kLimitesLlamada{kMaxElementosDocumento, MaxSoapRequest};
// A response may carry long arrays of notifications.
constexpr TLimites kLimitesRespuesta{2000000, 4 * MaxSoapRequest};

// ---- Reading ------------------------------------------------------------------

std::string Nombre(const xmlNode* n) {
  return reinterpret_cast<const char*>(n->name);
}

bool EnNs(const xmlNode* n, const char* Ns) {
  return n->ns && n->ns->href && std::strcmp(reinterpret_cast<const char*>(n->ns->href), Ns) == 0;
}

// The attribute of that local name with no namespace, or any namespace when
// Ns is "*"; Ns names one namespace otherwise.
bool Atributo(const xmlNode* n, const char* Local, const char* Ns, std::string& Valor) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), Local) != 0) continue;
    const char* href = a->ns && a->ns->href ? reinterpret_cast<const char*>(a->ns->href) : nullptr;
    bool ok =
        std::strcmp(Ns, "*") == 0 || (Ns[0] == 0 ? href == nullptr : href && std::strcmp(href, Ns) == 0);
    if (!ok) continue;
    xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
    Valor = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return true;
  }
  return false;
}

std::string Texto(const xmlNode* n) {
  xmlChar* c = xmlNodeGetContent(n);
  std::string s = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return s;
}

// The text of N and its descendants, each byte counted against Restantes
// before it is copied.
std::string TextoLimitado(const xmlNode* N, std::size_t& Restantes) {
  std::string s;
  const xmlNode* c = N->children;
  while (c && c != N) {
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
      std::size_t n = std::strlen(reinterpret_cast<const char*>(c->content));
      if (n > Restantes) throw ESoapFault("Client", "El mensaje contiene demasiado texto");
      Restantes -= n;
      s.append(reinterpret_cast<const char*>(c->content), n);
    }
    if (c->type == XML_ELEMENT_NODE && c->children) {
      c = c->children;
      continue;
    }
    while (c != N && !c->next) c = c->parent;
    if (c != N) c = c->next;
  }
  return s;
}

std::string Recortar(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// A text from the document shown in a fault (faults are Windows-1252).
std::string TextoFault(const std::string& s) {
  return rtl::Utf8ToCp1252(s.substr(0, 120));
}

xmlNode* PrimerElemento(xmlNode* n) {
  for (; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) return n;
  return nullptr;
}

class TLector {
 public:
  TLector(xmlNode* Body, TLimites Limites) : FElementos(Limites.Elementos), FBytes(Limites.Bytes) {
    Indexar(Body);
  }

  // The element that holds the value: the referenced one when N has href.
  xmlNode* Resolver(xmlNode* N) const {
    std::string href;
    if (!Atributo(N, "href", "", href)) return N;
    if (href.empty() || href[0] != '#') throw ESoapFault("Client", "Referencia no soportada: " + Utf(href));
    auto it = FIds.find(href.substr(1));
    if (it == FIds.end()) throw ESoapFault("Client", "Referencia sin elemento: " + Utf(href));
    return it->second;
  }

  static bool EsNil(const xmlNode* N) {
    std::string v;
    if (Atributo(N, "nil", NsXsi, v) || Atributo(N, "null", "*", v)) {
      v = Recortar(v);
      return v == "true" || v == "1";
    }
    return false;
  }

  void LeerObjeto(xmlNode* N, const TClaseSoap& Clase, void* Objeto, int Prof) {
    if (Prof > kMaxProfundidad) throw ESoapFault("Client", "Demasiados niveles de objetos anidados");
    // References may share elements: bound what they can multiply into.
    Contar();
    for (xmlNode* c = PrimerElemento(N->children); c; c = PrimerElemento(c->next)) {
      Contar();
      const TPropiedadSoap* p = Clase.Buscar(Nombre(c));
      if (p) LeerPropiedad(c, *p, Objeto, Prof + 1);
    }
  }

  void LeerPropiedad(xmlNode* N, const TPropiedadSoap& P, void* Objeto, int Prof) {
    if (Prof > kMaxProfundidad) throw ESoapFault("Client", "Demasiados niveles de objetos anidados");
    xmlNode* v = Resolver(N);
    bool nil = EsNil(N) || EsNil(v);
    void* campo = P.Campo(Objeto);
    switch (P.Tipo) {
      case TTipoSoap::Texto:
      case TTipoSoap::Caracter:
        *static_cast<std::string*>(campo) = nil ? std::string() : rtl::Utf8ToCp1252(TextoLimitado(v, FBytes));
        break;
      case TTipoSoap::Entero:
        *static_cast<int32_t*>(campo) = nil ? 0 : LeerEntero(P.Nombre, TextoLimitado(v, FBytes));
        break;
      case TTipoSoap::Flotante:
        *static_cast<long double*>(campo) = nil ? 0 : LeerFlotante(P.Nombre, TextoLimitado(v, FBytes));
        break;
      case TTipoSoap::Objeto:
        if (!nil) LeerObjeto(v, *P.Clase(), campo, Prof);
        break;
      case TTipoSoap::Referencia:
        if (nil) {
          P.Vaciar(campo);
        } else {
          LeerObjeto(v, *P.Clase(), P.Crear(campo), Prof);
        }
        break;
      case TTipoSoap::Arreglo:
        P.Vaciar(campo);
        if (nil) break;
        for (xmlNode* e = PrimerElemento(v->children); e; e = PrimerElemento(e->next)) {
          Contar();
          void* elem = P.Crear(campo);
          xmlNode* ev = Resolver(e);
          if (!EsNil(e) && !EsNil(ev)) LeerObjeto(ev, *P.Clase(), elem, Prof + 1);
        }
        break;
    }
  }

  static int32_t LeerEntero(const char* Prop, const std::string& S) {
    std::string t = Recortar(S);
    std::string_view v = t;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    int32_t r = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size())
      throw ESoapFault("Client", "'" + Utf(t) + "' no es un valor entero v\xe1lido para " + Prop);
    return r;
  }

  static long double LeerFlotante(const char* Prop, const std::string& S) {
    std::string t = Recortar(S);
    if (t == "INF" || t == "+INF") return HUGE_VALL;
    if (t == "-INF") return -HUGE_VALL;
    if (t == "NaN") return std::nanl("");
    std::string_view v = t;
    if (!v.empty() && v[0] == '+') v.remove_prefix(1);
    double r = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), r);
    if (v.empty() || ec != std::errc() || p != v.data() + v.size())
      throw ESoapFault("Client", "'" + Utf(t) + "' no es un valor de punto flotante v\xe1lido para " + Prop);
    return r;
  }

  // A text from the document shown in a fault (faults are Windows-1252).
  static std::string Utf(const std::string& s) { return rtl::Utf8ToCp1252(s.substr(0, 64)); }

 private:
  void Indexar(xmlNode* N) {
    for (xmlNode* c = PrimerElemento(N->children); c; c = PrimerElemento(c->next)) {
      std::string id;
      if (Atributo(c, "id", "", id)) FIds.emplace(id, c);
      Indexar(c);
    }
  }

  void Contar() {
    if (--FElementos < 0) throw ESoapFault("Client", kDemasiados);
  }

  std::map<std::string, xmlNode*> FIds;
  long FElementos;     // still allowed to be read
  std::size_t FBytes;  // of text still allowed to be copied
};

// Refuses, before the parser sees them, more than MaxElementos elements and
// elements with more than kMaxAtributos attributes (the parser's duplicate
// check grows with their square). Counts the start tags and the "=" of each
// outside quoted values; comments, CDATA sections and processing
// instructions are skipped. A text the scanner misreads is not well-formed,
// and the parser refuses it anyway.
void ContarMarcas(std::string_view x, int MaxElementos) {
  const std::size_t n = x.size();
  std::size_t i = 0;
  int elementos = 0;
  while ((i = x.find('<', i)) != std::string_view::npos) {
    if (++i >= n) return;
    const char* fin = nullptr;
    if (x.compare(i, 3, "!--") == 0) fin = "-->";
    else if (x.compare(i, 8, "![CDATA[") == 0) fin = "]]>";
    else if (x[i] == '?') fin = "?>";
    if (fin) {
      i = x.find(fin, i);
      if (i == std::string_view::npos) return;
      continue;
    }
    if (x[i] == '/' || x[i] == '!') continue;
    if (++elementos > MaxElementos) throw ESoapFault("Client", kDemasiados);
    int atributos = 0;
    while (i < n && x[i] != '>' && x[i] != '<') {
      if (x[i] == '"' || x[i] == '\'') {
        i = x.find(x[i], i + 1);
        if (i == std::string_view::npos) return;
      } else if (x[i] == '=' && ++atributos > kMaxAtributos) {
        throw ESoapFault("Client", "Un elemento del mensaje tiene demasiados atributos");
      }
      ++i;
    }
  }
}

// A parser context per thread, reused between documents with its
// dictionary. The parser's errors go to Error (the first one is kept for
// the fault text), never to standard error.
class TParserXml {
 public:
  TParserXml() : FCtxt(xmlNewParserCtxt()) {
    if (!FCtxt) throw ESoapFault("Server", "No hay memoria para el analizador XML");
  }
  ~TParserXml() { xmlFreeParserCtxt(FCtxt); }
  TParserXml(const TParserXml&) = delete;
  TParserXml& operator=(const TParserXml&) = delete;

  // The document, or nullptr with the parser's first error in Error.
  // Encoding (nullptr: none) decodes a document that declares none.
  xmlDoc* Leer(std::string_view Xml, const char* Encoding, std::string& Error) {
    FError.clear();
    // Libxml2's error handler is per thread: set for this parse only.
    xmlStructuredErrorFunc antes = xmlStructuredError;
    void* antesCtx = xmlStructuredErrorContext;
    xmlSetStructuredErrorFunc(this, &TParserXml::AlError);
    // Without a dictionary in the document, freeing it takes no lock
    // shared by every thread; the context's own dictionary is reused.
    xmlDoc* d =
        xmlCtxtReadMemory(FCtxt, Xml.data(), static_cast<int>(Xml.size()), nullptr, Encoding,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT);
    xmlSetStructuredErrorFunc(antesCtx, antes);
    if (d && !FCtxt->wellFormed) {
      xmlFreeDoc(d);
      d = nullptr;
    }
    Error = FError;
    return d;
  }

  static TParserXml& DelHilo() {
    thread_local TParserXml p;
    return p;
  }

 private:
  static void AlError(void* Yo, xmlErrorPtr E) {
    auto* p = static_cast<TParserXml*>(Yo);
    if (!E || !p->FError.empty() || E->level == XML_ERR_WARNING || !E->message) return;
    std::string m = E->message;
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    p->FError = m.substr(0, 120);
  }

  xmlParserCtxtPtr FCtxt;
  std::string FError;
};

// The document names its own encoding: a byte order mark, a UTF-16 start
// or an XML declaration with an encoding.
bool CodificacionPropia(std::string_view Xml) {
  if (Xml.size() >= 2 && ((Xml[0] == '\xfe' && Xml[1] == '\xff') || (Xml[0] == '\xff' && Xml[1] == '\xfe')))
    return true;
  if (Xml.substr(0, 3) == "\xef\xbb\xbf") return true;
  if (Xml.substr(0, 2) == std::string_view("<\0", 2) || Xml.substr(0, 2) == std::string_view("\0<", 2))
    return true;
  if (Xml.substr(0, 5) != "<?xml" || Xml.size() < 6 || !std::strchr(" \t\r\n", Xml[5])) return false;
  std::string_view decl = Xml.substr(0, Xml.find("?>"));
  return decl.find("encoding") != std::string_view::npos;
}

// The name of a charset shown in a fault: its plain characters only.
std::string NombreVisible(std::string_view Charset) {
  std::string r;
  for (char c : Charset.substr(0, 40))
    if (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("._:-", c)) r += c;
  return r;
}

struct TDocumento {
  TDocumento(std::string_view Xml, int MaxElementos, std::string_view Charset = {}) {
    if (Xml.size() > MaxSoapRequest) throw ESoapFault("Client", "El mensaje excede el tama\xf1o m\xe1ximo");
    if (Xml.find("<!DOCTYPE") != std::string_view::npos || Xml.find("<!ENTITY") != std::string_view::npos)
      throw ESoapFault("Client", "El mensaje no puede contener una DTD");
    ContarMarcas(Xml, MaxElementos);
    std::string codificacion;
    if (!Charset.empty() && !CodificacionPropia(Xml)) {
      codificacion = Charset;
      xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(codificacion.c_str());
      if (!h) throw ESoapFault("Client", "Juego de caracteres no soportado: " + NombreVisible(Charset));
      xmlCharEncCloseFunc(h);
    }
    std::string error;
    Doc = TParserXml::DelHilo().Leer(Xml, codificacion.empty() ? nullptr : codificacion.c_str(), error);
    if (!Doc)
      throw ESoapFault("Client", "El mensaje no es un documento XML v\xe1lido" +
                                     (error.empty() ? std::string() : ": " + TextoFault(error)));
    if (Doc->intSubset || Doc->extSubset) {
      xmlFreeDoc(Doc);
      throw ESoapFault("Client", "El mensaje no puede contener una DTD");
    }
  }
  ~TDocumento() { xmlFreeDoc(Doc); }
  TDocumento(const TDocumento&) = delete;
  TDocumento& operator=(const TDocumento&) = delete;

  // The Body element, after checking the envelope and its headers.
  xmlNode* Body() const {
    xmlNode* env = xmlDocGetRootElement(Doc);
    if (!env || Nombre(env) != "Envelope") throw ESoapFault("Client", "El documento no es un sobre SOAP");
    if (!EnNs(env, NsSoapEnv)) throw ESoapFault("VersionMismatch", "Versi\xf3n de SOAP no soportada");
    xmlNode* body = nullptr;
    for (xmlNode* c = PrimerElemento(env->children); c; c = PrimerElemento(c->next)) {
      if (!EnNs(c, NsSoapEnv)) continue;
      if (Nombre(c) == "Header") {
        for (xmlNode* h = PrimerElemento(c->children); h; h = PrimerElemento(h->next)) {
          std::string mu;
          if (Atributo(h, "mustUnderstand", NsSoapEnv, mu) && Recortar(mu) == "1")
            throw ESoapFault("MustUnderstand", "Encabezado no comprendido: " + TLector::Utf(Nombre(h)));
        }
      } else if (Nombre(c) == "Body") {
        body = c;
      }
    }
    if (!body) throw ESoapFault("Client", "El sobre SOAP no tiene Body");
    return body;
  }

  xmlDoc* Doc = nullptr;
};

// ---- Writing ------------------------------------------------------------------

void Escapar(std::string& Out, std::string_view Cp1252) {
  std::string u = rtl::Cp1252ToUtf8(Cp1252);
  for (char c : u) {
    switch (c) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      case '\t':
        Out += "&#9;";
        break;
      case '\n':
        Out += "&#10;";
        break;
      case '\r':
        Out += "&#13;";
        break;
      default:
        // XML 1.0 cannot carry the other control characters.
        Out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
}

std::string Flotante(long double V) {
  if (std::isnan(V)) return "NaN";
  if (std::isinf(V)) return V > 0 ? "INF" : "-INF";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(V));
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

const char* kCabecera =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:NS2=\"urn:BrevikIntf\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
const char* kPie = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

class TEscritor {
 public:
  explicit TEscritor(bool MultiRef) : FMultiRef(MultiRef) {}

  void Valor(const char* Nombre, TTipoSoap Tipo, const TClaseSoap* Clase, const char* NombreArreglo,
             void* Campo, const TPropiedadSoap* P) {
    std::string& o = FOut;
    switch (Tipo) {
      case TTipoSoap::Texto:
      case TTipoSoap::Caracter:
        o += "<" + std::string(Nombre) + " xsi:type=\"xsd:string\">";
        Escapar(o, *static_cast<std::string*>(Campo));
        break;
      case TTipoSoap::Entero:
        o += "<" + std::string(Nombre) + " xsi:type=\"xsd:int\">" +
             std::to_string(*static_cast<int32_t*>(Campo));
        break;
      case TTipoSoap::Flotante:
        o += "<" + std::string(Nombre) + " xsi:type=\"xsd:double\">" +
             Flotante(*static_cast<long double*>(Campo));
        break;
      case TTipoSoap::Objeto:
        Objeto(Nombre, *Clase, Campo);
        return;
      case TTipoSoap::Referencia: {
        void* obj = P->Obtener(Campo, 0);
        if (!obj) {
          o += "<" + std::string(Nombre) + " xsi:nil=\"true\"/>";
          return;
        }
        Objeto(Nombre, *Clase, obj);
        return;
      }
      case TTipoSoap::Arreglo: {
        std::size_t n = P->Cuenta(Campo);
        o += "<" + std::string(Nombre) +
             " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:" + Clase->Nombre + "[" +
             std::to_string(n) + "]\">";
        for (std::size_t i = 0; i < n; ++i) Objeto("item", *Clase, P->Obtener(Campo, i));
        break;
      }
    }
    (void)NombreArreglo;
    o += "</" + std::string(Nombre) + ">";
  }

  // An object inline, or a reference to a multiRef element written later.
  void Objeto(const char* Nombre, const TClaseSoap& Clase, void* Obj) {
    if (FMultiRef) {
      int id = ++FUltimoId;
      FOut += "<" + std::string(Nombre) + " href=\"#" + std::to_string(id) + "\"/>";
      FPendientes.push_back({id, &Clase, Obj});
      return;
    }
    FOut += "<" + std::string(Nombre) + " xsi:type=\"NS2:" + Clase.Nombre + "\">";
    Propiedades(Clase, Obj);
    FOut += "</" + std::string(Nombre) + ">";
  }

  void Propiedades(const TClaseSoap& Clase, void* Obj) {
    for (const auto& p : Clase.Propiedades)
      Valor(p.Nombre, p.Tipo, p.Clase ? p.Clase() : nullptr, p.NombreArreglo, p.Campo(Obj), &p);
  }

  // The multiRef elements, each after the call element; writing one may add more.
  void MultiRefs() {
    while (!FPendientes.empty()) {
      TPendiente p = FPendientes.front();
      FPendientes.pop_front();
      FOut += "<NS2:" + std::string(p.Clase->Nombre) + " id=\"" + std::to_string(p.Id) +
              "\" xsi:type=\"NS2:" + p.Clase->Nombre + "\">";
      Propiedades(*p.Clase, p.Obj);
      FOut += "</NS2:" + std::string(p.Clase->Nombre) + ">";
    }
  }

  std::string& Out() { return FOut; }

 private:
  struct TPendiente {
    int Id;
    const TClaseSoap* Clase;
    void* Obj;
  };
  bool FMultiRef;
  int FUltimoId = 0;
  std::deque<TPendiente> FPendientes;
  std::string FOut;
};

}  // namespace

std::string CharsetDe(std::string_view ContentType) {
  std::size_t i = ContentType.find(';');
  while (i != std::string_view::npos) {
    std::string_view p = ContentType.substr(i + 1);
    std::size_t fin = p.find(';');
    i = fin == std::string_view::npos ? fin : i + 1 + fin;
    p = p.substr(0, fin);
    std::size_t igual = p.find('=');
    if (igual == std::string_view::npos) continue;
    std::string nombre = Recortar(std::string(p.substr(0, igual)));
    if (nombre.size() != 7 || strncasecmp(nombre.c_str(), "charset", 7) != 0) continue;
    std::string valor = Recortar(std::string(p.substr(igual + 1)));
    if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"')
      valor = valor.substr(1, valor.size() - 2);
    return valor;
  }
  return {};
}

TLlamadaSoap DecodificarLlamada(std::string_view Xml, std::string_view Charset) {
  TDocumento doc(Xml, kMaxElementosDocumento, Charset);
  xmlNode* body = doc.Body();
  xmlNode* call = PrimerElemento(body->children);
  if (!call) throw ESoapFault("Client", "El Body no contiene una llamada");
  const TOperacionSoap* op = BuscarOperacion(Nombre(call));
  if (!op) throw ESoapFault("Client", "Operaci\xf3n desconocida: " + TLector::Utf(Nombre(call)));
  TLlamadaSoap r;
  r.Operacion = op;
  r.Parametros = op->CrearParametros();
  TLector lector(body, kLimitesLlamada);
  lector.LeerObjeto(call, *op->Parametros, r.Parametros.get(), 0);
  return r;
}

std::string CodificarRespuesta(const TOperacionSoap& Op, const TWSResponse& Rta, void* Parametros) {
  TEscritor w(true);
  std::string& o = w.Out();
  o += kCabecera;
  o += "<NS1:" + std::string(Op.Nombre) + "Response xmlns:NS1=\"" + NamespaceIBrevik + "\">";
  TWSResponse copia = Rta;
  w.Objeto("return", TWSResponse::Descripcion(), &copia);
  for (const auto& p : Op.Parametros->Propiedades)
    if (p.Salida)
      w.Valor(p.Nombre, p.Tipo, p.Clase ? p.Clase() : nullptr, p.NombreArreglo, p.Campo(Parametros), &p);
  o += "</NS1:" + std::string(Op.Nombre) + "Response>";
  w.MultiRefs();
  o += kPie;
  return std::move(o);
}

std::string CodificarFault(const std::string& FaultCode, const std::string& Texto) {
  std::string o = kCabecera;
  o += "<SOAP-ENV:Fault><faultcode>SOAP-ENV:" + FaultCode + "</faultcode><faultstring>";
  Escapar(o, Texto);
  o += "</faultstring></SOAP-ENV:Fault>";
  o += kPie;
  return o;
}

std::string CodificarLlamada(const TOperacionSoap& Op, void* Parametros, bool MultiRef) {
  TEscritor w(MultiRef);
  std::string& o = w.Out();
  o += kCabecera;
  o += "<NS1:" + std::string(Op.Nombre) + " xmlns:NS1=\"" + NamespaceIBrevik + "\">";
  w.Propiedades(*Op.Parametros, Parametros);
  o += "</NS1:" + std::string(Op.Nombre) + ">";
  w.MultiRefs();
  o += kPie;
  return std::move(o);
}

TWSResponse DecodificarRespuesta(std::string_view Xml, const TOperacionSoap& Op, void* Parametros) {
  // The client side trusts its server more: responses may carry long arrays.
  TDocumento doc(Xml, std::numeric_limits<int>::max());
  xmlNode* body = doc.Body();
  xmlNode* r = PrimerElemento(body->children);
  if (!r) throw ESoapFault("Client", "El Body no contiene una respuesta");
  if (Nombre(r) == "Fault") {
    std::string code, text;
    for (xmlNode* c = PrimerElemento(r->children); c; c = PrimerElemento(c->next)) {
      if (Nombre(c) == "faultcode") code = Recortar(Texto(c));
      if (Nombre(c) == "faultstring") text = rtl::Utf8ToCp1252(Texto(c));
    }
    auto dos = code.find(':');
    throw ESoapFault(dos == std::string::npos ? code : code.substr(dos + 1), text);
  }
  TLector lector(body, kLimitesRespuesta);
  TWSResponse rta;
  for (xmlNode* c = PrimerElemento(r->children); c; c = PrimerElemento(c->next)) {
    if (Nombre(c) == "return") {
      lector.LeerObjeto(lector.Resolver(c), TWSResponse::Descripcion(), &rta, 1);
    } else if (const TPropiedadSoap* p = Op.Parametros->Buscar(Nombre(c)); p && p->Salida) {
      lector.LeerPropiedad(c, *p, Parametros, 1);
    }
  }
  return rta;
}

}  // namespace brevik
