/*
 * Holds a purge file's text in UTF-8 and edits it by splicing text, so everything outside the
 * changed elements keeps its bytes. The constructor takes off any BOM, converts from the declared
 * encoding, and scans the text for the root, each Datos under it and that Datos's child fields,
 * with their offsets. Cambiar, Borrar and Agregar change FTexto and then call Escanear again,
 * because every splice shifts the offsets. Bytes restores the BOM and the encoding and checks that
 * the result still parses as a purge file.
 */
#include "feldmar/ArchivoDepuracion.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "common/Depuracion.h"
#include "feldmar/DepuracionFile.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/ScopeExit.h"

namespace feldmar {

namespace {

bool EmpiezaCon(const std::string& s, std::size_t at, std::string_view what) {
  return s.compare(at, what.size(), what) == 0;
}

bool EsBlanco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name is taken by value so it can be uppercased. An empty name, meaning no declared encoding,
// counts as UTF-8.
bool EsUtf8(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.empty() || name == "UTF-8" || name == "UTF8";
}

// The character at S (UTF-8) and its length in bytes; length 0 when S does
// not start with a whole character.
std::pair<char32_t, std::size_t> Caracter(const char* s, std::size_t left) {
  const auto b = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
  // 11110xxx gives 4. A continuation byte or 0xF8 and above gives 0. For example, 0xC3 >> 5 is 6,
  // so the length is 2.
  const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || n > left) return {0, 0};
  // The mask keeps the lead byte's payload bits. For é = C3 A9, 0xC3 & 0x1F is 0x03, and (0x03 <<
  // 6) | (0xA9 & 0x3F) is 0xE9.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {c, n};
}

// In converted from one encoding to another. A character To lacks becomes a
// character reference when Referencias holds (In is then UTF-8), else the
// conversion fails. nullopt when it fails.
std::optional<std::string> Convertir(const std::string& In, const std::string& From, const std::string& To,
                                     bool Referencias) {
  // iconv_open takes the target encoding first.
  iconv_t cd = ::iconv_open(To.c_str(), From.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // The descriptor is closed on every return path.
  const rtl::TScopeExit cerrar([cd] { ::iconv_close(cd); });
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(In.data());
  std::size_t left = In.size();
  while (left > 0) {
    char* o = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t r = ::iconv(cd, &in, &left, &o, &room);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    // E2BIG only means the 4096-byte buffer was full. Its output is already appended, so the loop
    // runs again.
    if (r != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    // Any other failure, such as a truncated last character, gives nullopt.
    if (errno != EILSEQ || !Referencias) return std::nullopt;
    const auto [c, n] = Caracter(in, left);
    if (n == 0) return std::nullopt;
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%X;", static_cast<unsigned>(c));
    // A character the target lacks, such as U+4E2D, becomes "&#x4E2D;" converted into the target.
    // That inner conversion takes no references, so it cannot recurse further. The bad character's
    // bytes are then skipped.
    const auto escrita = Convertir(ref, "UTF-8", To, false);
    if (!escrita) return std::nullopt;
    out += *escrita;
    in += n;
    left -= n;
  }
  char* o = buffer;
  std::size_t room = sizeof buffer;
  // The call with no input flushes any pending shift state into the output.
  if (::iconv(cd, nullptr, nullptr, &o, &room) == static_cast<std::size_t>(-1)) return std::nullopt;
  out.append(buffer, static_cast<std::size_t>(o - buffer));
  return out;
}

// Value as element text: markup escaped, a carriage return as a reference so
// that a read gives it back.
std::string Escapar(const std::string& Value) {
  // Quotes need no escaping in element text. A literal CR would come back as a line feed after XML
  // line-end normalization, so it is written as a reference.
  std::string out;
  for (char c : Value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#xD;"; break;
      default: out += c;
    }
  }
  return out;
}

// Refuses a value that is no UTF-8 or holds a character XML 1.0 does not allow.
void Comprobar(const std::string& Value, const char* Campo) {
  // The value must be valid UTF-8, and each character must lie in XML 1.0's Char ranges. For
  // example, 0x01 or U+FFFE makes the value refused.
  bool valid = rtl::IsUtf8(Value);
  for (std::size_t i = 0; valid && i < Value.size();) {
    const auto [c, n] = Caracter(Value.data() + i, Value.size() - i);
    valid = n > 0 && (c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                      (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000);
    i += n;
  }
  if (!valid)
    throw rtl::EConvertError(std::string("El valor de ") + Campo +
                             " tiene un car\xE1" "cter que un archivo xml no admite.");
}

}  // namespace

TArchivoDepuracion::TArchivoDepuracion(const std::string& Bytes) {
  std::string codificacion;
  // TextosDepuracion parses the bytes into the entries' texts and reports the declared encoding.
  // No result means the file is refused.
  const auto textos = common::TextosDepuracion(Bytes, &codificacion);
  if (!textos) FallarDepuracion("");
  // A BOM overrides the declared encoding.
  for (const auto& [bom, nombre] : {std::pair<std::string_view, const char*>{"\xEF\xBB\xBF", "UTF-8"},
                                    {"\xFF\xFE", "UTF-16LE"},
                                    {"\xFE\xFF", "UTF-16BE"}})
    if (EmpiezaCon(Bytes, 0, bom)) {
      FBom = bom;
      codificacion = nombre;
      break;
    }
  // A declaration of "ISO-8859-1" keeps that name and is converted below; "utf8" leaves
  // FCodificacion empty and the text as it is.
  FCodificacion = EsUtf8(codificacion) ? "" : codificacion;
  // The BOM stays out of the text and is held in FBom for Bytes to put back.
  const std::string cuerpo = Bytes.substr(FBom.size());
  if (FCodificacion.empty()) {
    FTexto = cuerpo;
  } else {
    const auto texto = Convertir(cuerpo, FCodificacion, "UTF-8", false);
    if (!texto) FallarDepuracion("La codificaci\xF3n " + rtl::Utf8ToCp1252(FCodificacion) + " no se puede leer.");
    FTexto = *texto;
  }
  // The scan must find exactly as many Datos elements as the parser found entries. Each entry then
  // pairs its parsed texts with its element's raw text.
  if (!Escanear() || FDatos.size() != textos->size()) FallarDepuracion("");
  for (std::size_t i = 0; i < FDatos.size(); ++i) {
    const TElemento& e = FDatos[i].Elemento;
    FEntradas.push_back({(*textos)[i], FTexto.substr(e.Inicio, e.Fin - e.Inicio)});
  }
}

bool TArchivoDepuracion::Escanear() {
  const std::string& t = FTexto;
  FDatos.clear();
  // The ancestors of the current position, innermost last.
  std::vector<TElemento> abiertos;  // outermost first
  std::vector<TElemento> campos;    // the open Datos's children so far
  bool raiz = false;
  // Runs when an element ends. Depth 0 is the root, and a second top-level element fails. Depth 1
  // records a Datos under the root with the fields collected so far, and depth 2 inside a Datos
  // adds a field. Other elements are skipped.
  auto terminar = [&](const TElemento& e) {
    if (abiertos.empty()) {
      if (raiz) return false;
      FRaiz = e;
      raiz = true;
    } else if (abiertos.size() == 1 && e.Nombre == "Datos") {
      FDatos.push_back({e, campos});
    } else if (abiertos.size() == 2 && abiertos[1].Nombre == "Datos") {
      campos.push_back(e);
    }
    return true;
  };
  std::size_t p = 0;
  // Each '<' is classified as a comment, CDATA, processing instruction, declaration, end tag or
  // start tag. Text between tags is skipped.
  while ((p = t.find('<', p)) != std::string::npos) {
    std::size_t q;
    if (EmpiezaCon(t, p, "<!--")) {
      q = t.find("-->", p + 4);
      if (q == std::string::npos) return false;
      p = q + 3;
    } else if (EmpiezaCon(t, p, "<![CDATA[")) {
      q = t.find("]]>", p + 9);
      if (q == std::string::npos) return false;
      p = q + 3;
    } else if (EmpiezaCon(t, p, "<?")) {
      q = t.find("?>", p + 2);
      if (q == std::string::npos) return false;
      p = q + 2;
    } else if (EmpiezaCon(t, p, "<!")) {
      // A declaration: quoted texts, comments and an internal subset in brackets.
      int corchetes = 0;
      // A '>' inside quotes, inside a comment or within brackets does not end the declaration.
      char comilla = 0;
      for (q = p + 2; q < t.size(); ++q) {
        const char c = t[q];
        if (comilla) {
          if (c == comilla) comilla = 0;
        } else if (EmpiezaCon(t, q, "<!--")) {
          q = t.find("-->", q + 4);
          if (q == std::string::npos) return false;
          // This lands on the comment's last '-', and the loop's ++q then steps past its '>'.
          q += 2;
        } else if (c == '"' || c == '\'') {
          comilla = c;
        } else if (c == '[') {
          ++corchetes;
        } else if (c == ']') {
          --corchetes;
        } else if (c == '>' && corchetes == 0) {
          break;
        }
      }
      if (q >= t.size()) return false;
      p = q + 1;
    } else if (EmpiezaCon(t, p, "</")) {
      q = t.find('>', p);
      if (q == std::string::npos || abiertos.empty()) return false;
      TElemento e = abiertos.back();
      abiertos.pop_back();
      // Blanks before '>' are allowed, as in "</Datos >", but the name must match the innermost
      // open element exactly.
      std::size_t fin = q;
      while (fin > p + 2 && EsBlanco(t[fin - 1])) --fin;
      if (t.compare(p + 2, fin - p - 2, e.Nombre) != 0) return false;
      // Cierre is where "</" starts and Fin is just past '>'.
      e.Cierre = p;
      e.Fin = q + 1;
      if (!terminar(e)) return false;
      p = q + 1;
    } else {
      TElemento e;
      e.Inicio = p;
      // The name ends at a blank, '/' or '>'.
      for (q = p + 1; q < t.size() && !EsBlanco(t[q]) && t[q] != '/' && t[q] != '>';) ++q;
      e.Nombre = t.substr(p + 1, q - p - 1);
      char comilla = 0;
      // A '>' inside a quoted attribute value does not end the tag.
      for (; q < t.size(); ++q) {
        const char c = t[q];
        if (comilla) {
          if (c == comilla) comilla = 0;
        } else if (c == '"' || c == '\'') {
          comilla = c;
        } else if (c == '>') {
          break;
        }
      }
      if (e.Nombre.empty() || q >= t.size()) return false;
      e.Vacio = t[q - 1] == '/';
      e.Contenido = q + 1;
      // An element directly under the root starts a new field list, so fields never carry over
      // from the previous Datos.
      if (abiertos.size() == 1) campos.clear();
      if (e.Vacio) {
        // A self-closed element has empty content ending at its own end.
        e.Cierre = e.Fin = e.Contenido;
        if (!terminar(e)) return false;
      } else {
        abiertos.push_back(e);
      }
      p = q + 1;
    }
  }
  // Success needs exactly one root and no element left open.
  return raiz && abiertos.empty();
}

void TArchivoDepuracion::Reemplazar(const TElemento& Element, const std::string& Escaped) {
  // A non-empty element has its content between Contenido and Cierre replaced.
  if (!Element.Vacio) {
    FTexto.replace(Element.Contenido, Element.Cierre - Element.Contenido, Escaped);
  } else {
    // "<x a='1'/>" becomes "<x a='1'>value</x>".
    std::size_t fin = Element.Contenido - 2;
    while (fin > Element.Inicio && EsBlanco(FTexto[fin - 1])) --fin;
    // Contenido - 2 is the '/' of "/>". Backing over blanks turns "<x a='1' />" into the start "<x
    // a='1'".
    const std::string apertura = FTexto.substr(Element.Inicio, fin - Element.Inicio);
    FTexto.replace(Element.Inicio, Element.Fin - Element.Inicio,
                   apertura + ">" + Escaped + "</" + Element.Nombre + ">");
  }
  // Offsets have moved, so the rescan rebuilds FDatos and FRaiz. Any TElemento a caller still
  // holds is stale after this.
  if (!Escanear()) FallarDepuracion("");
}

void TArchivoDepuracion::Cambiar(std::size_t Lugar, const TCambios& Cambios) {
  // Every value is checked before any text changes, so a bad value leaves the file untouched.
  for (std::size_t i = 0; i < Cambios.size(); ++i)
    if (Cambios[i]) Comprobar(*Cambios[i], common::kCamposDepuracion[i].Name);
  // A self-closed Datos is first opened into start and end tags so that fields can go inside it.
  if (FDatos.at(Lugar).Elemento.Vacio) Reemplazar(FDatos[Lugar].Elemento, "");
  for (std::size_t i = 0; i < Cambios.size(); ++i) {
    if (!Cambios[i]) continue;
    const std::string nombre = common::kCamposDepuracion[i].Name;
    const std::string escapado = Escapar(*Cambios[i]);
    // Re-fetched on each pass because the previous pass rescanned and rebuilt FDatos.
    const TDatos& d = FDatos.at(Lugar);
    auto lugarDe = [&d](const std::string& campo) {
      for (std::size_t c = 0; c < d.Campos.size(); ++c)
        if (d.Campos[c].Nombre == campo) return c;
      return d.Campos.size();
    };
    const std::size_t propio = lugarDe(nombre);
    if (propio < d.Campos.size()) {
      Reemplazar(d.Campos[propio], escapado);
      continue;
    }
    // A field the entry lacks goes before the next field it holds, with the
    // same blanks before it, else after its last element.
    const std::string elemento = "<" + nombre + ">" + escapado + "</" + nombre + ">";
    std::size_t siguiente = d.Campos.size();
    // The next field in kCamposDepuracion order that the entry holds. For example, changing field
    // 2 in an entry with fields 0, 1 and 4 inserts it before field 4.
    for (std::size_t j = i + 1; j < common::kCamposDepuracion.size() && siguiente == d.Campos.size(); ++j)
      siguiente = lugarDe(common::kCamposDepuracion[j].Name);
    auto blancosAntes = [this, &d](std::size_t at) {
      std::size_t desde = at;
      while (desde > d.Elemento.Contenido && EsBlanco(FTexto[desde - 1])) --desde;
      return FTexto.substr(desde, at - desde);
    };
    if (siguiente < d.Campos.size()) {
      const std::size_t at = d.Campos[siguiente].Inicio;
      // The new element is followed by the blanks that preceded the next field, so both end up
      // with the same indentation.
      FTexto.insert(at, elemento + blancosAntes(at));
    } else if (!d.Campos.empty()) {
      // With no later field, the new element goes after the last field, preceded by that field's
      // leading blanks.
      FTexto.insert(d.Campos.back().Fin, blancosAntes(d.Campos.back().Inicio) + elemento);
    } else {
      // A Datos with no fields gets the new element right after its start tag.
      FTexto.insert(d.Elemento.Contenido, elemento);
    }
    if (!Escanear()) FallarDepuracion("");
  }
}

void TArchivoDepuracion::Borrar(std::size_t Lugar) {
  const TElemento e = FDatos.at(Lugar).Elemento;
  // The blanks that set the entry on its own line go with it.
  std::size_t desde = e.Inicio;
  while (desde > FRaiz.Contenido && EsBlanco(FTexto[desde - 1])) --desde;
  // For example, "\n\t<Datos>…</Datos>" is removed whole, leaving the following line break for the
  // next line.
  FTexto.erase(desde, e.Fin - desde);
  if (!Escanear()) FallarDepuracion("");
}

void TArchivoDepuracion::Agregar(const TCampos& Valores) {
  // Every value is checked before the text changes.
  for (std::size_t i = 0; i < Valores.size(); ++i) Comprobar(Valores[i], common::kCamposDepuracion[i].Name);
  // The file's line ending is kept: CRLF if the text has any, else LF.
  const std::string linea = FTexto.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // A self-closed root is opened with one line break so that it has an end tag to insert before.
  if (FRaiz.Vacio) Reemplazar(FRaiz, linea);
  std::string entrada = "\t<Datos>" + linea;
  for (std::size_t i = 0; i < Valores.size(); ++i) {
    const std::string nombre = common::kCamposDepuracion[i].Name;
    // An empty value is written as a self-closed element.
    entrada += Valores[i].empty() ? "\t\t<" + nombre + "/>" + linea
                                  : "\t\t<" + nombre + ">" + Escapar(Valores[i]) + "</" + nombre + ">" + linea;
  }
  entrada += "\t</Datos>" + linea;
  // On a line of its own before the root's end tag.
  std::size_t at = FRaiz.Cierre;
  while (at > FRaiz.Contenido && (FTexto[at - 1] == ' ' || FTexto[at - 1] == '\t')) --at;
  // When the end tag's indentation follows a line break, the entry goes before that indentation,
  // so the end tag keeps it. Otherwise a line break is added first.
  if (at > FRaiz.Contenido && FTexto[at - 1] == '\n')
    FTexto.insert(at, entrada);
  else
    FTexto.insert(FRaiz.Cierre, linea + entrada);
  if (!Escanear()) FallarDepuracion("");
}

std::string TArchivoDepuracion::Bytes() const {
  // The BOM comes back first. Characters the declared encoding lacks become character references.
  std::string out = FBom;
  if (FCodificacion.empty()) {
    out += FTexto;
  } else {
    const auto cuerpo = Convertir(FTexto, "UTF-8", FCodificacion, true);
    if (!cuerpo)
      throw rtl::EConvertError("El archivo no se puede escribir en la codificaci\xF3n " +
                               rtl::Utf8ToCp1252(FCodificacion) + ".");
    out += *cuerpo;
  }
  // The result is parsed again, so Bytes never returns bytes that TextosDepuracion cannot read.
  if (!common::TextosDepuracion(out)) throw rtl::EConvertError("El archivo resultante no se lee como xml.");
  return out;
}

}  // namespace feldmar
