// The editor's changes to depuracion.xml, byte for byte: each case names the
// text a change replaces and what takes its place; every other byte stays.
#include "feldmar/ArchivoDepuracion.h"

#include <gtest/gtest.h>

#include <functional>

#include "feldmar/DepuracionFile.h"

namespace feldmar {
namespace {

// A file with what the twelve fields do not carry: a byte-order mark, a
// comment before the root and one in an entry, attributes, an element in an
// entry and one between entries, a date in the short form, an empty element
// and an entry without its process type.
const std::string kBom = "\xEF\xBB\xBF";
// The first entry has all twelve fields plus Nota, an attribute and a comment. The second lacks
// TipoProceso and every field from Dejardias on, so changes to it show where missing elements are
// inserted.
const std::string kCuerpo =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<!-- tablas que purga el servicio -->\n"
    "<Depuracion version='2'>\n"
    "\t<Datos origen=\"manual\">\n"
    "\t\t<!-- revisar en marzo -->\n"
    "\t\t<AliasSource>vorten</AliasSource>\n"
    "\t\t<TablaSource>ordenes</TablaSource>\n"
    "\t\t<TipoProceso>P</TipoProceso>\n"
    "\t\t<Periodicidad>1</Periodicidad>\n"
    "\t\t<Ultimoproceso>15/03/2024</Ultimoproceso>\n"
    "\t\t<Dejardias>30</Dejardias>\n"
    "\t\t<Backup>N</Backup>\n"
    "\t\t<AliasBackup></AliasBackup>\n"
    "\t\t<TablaBackup></TablaBackup>\n"
    "\t\t<CampoFecha/>\n"
    "\t\t<ExprAdicional>Titular NOT IN ('\xE6\xBC\xA2\xE5\xAD\x97') AND Icono = '\xF0\x9F\x98\x80'</ExprAdicional>\n"
    "\t\t<Depurar>S</Depurar>\n"
    "\t\t<Nota>no se toca</Nota>\n"
    "\t</Datos>\n"
    "\t<Extra clave=\"1\">valor</Extra>\n"
    "\t<Datos>\n"
    "\t\t<AliasSource>publica</AliasSource>\n"
    "\t\t<TablaSource>swoper</TablaSource>\n"
    "\t\t<Periodicidad>7</Periodicidad>\n"
    "\t\t<Ultimoproceso>20231231</Ultimoproceso>\n"
    "\t</Datos>\n"
    "</Depuracion>\n";

// The same entries in a windows-1252 file: ñ as its byte, the rest as
// references, one decimal and one hexadecimal.
const std::string k1252 =
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n"
    "<Depuracion>\r\n"
    "\t<Datos>\r\n"
    "\t\t<TablaSource>a\xF1o_&#28450;</TablaSource>\r\n"
    "\t\t<ExprAdicional>Icono = '&#x1F600;'</ExprAdicional>\r\n"
    "\t</Datos>\r\n"
    "</Depuracion>\r\n";

// Replaces only the first occurrence; when `what` is absent the test fails and the text comes back
// unchanged.
std::string Reemplazado(std::string text, const std::string& what, const std::string& with) {
  const auto at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// A TCambios with one position set; the cases expect every unset position to leave its field as it
// is.
TCambios Uno(std::size_t Campo, const std::string& Valor) {
  TCambios c;
  c[Campo] = Valor;
  return c;
}

// Values come back as UTF-8 whatever the file's encoding; a self-closed element and a missing one
// both read as empty.
TEST(ArchivoDepuracion, ReadsEveryCharacterAsTheFileHasIt) {
  const TArchivoDepuracion utf8(kBom + kCuerpo);
  ASSERT_EQ(utf8.Entradas().size(), 2u);
  const TCampos& primera = utf8.Entradas()[0].Valores;
  EXPECT_EQ(primera[1], "ordenes");
  EXPECT_EQ(primera[4], "15/03/2024");
  EXPECT_EQ(primera[9], "");
  EXPECT_EQ(primera[10], "Titular NOT IN ('\xE6\xBC\xA2\xE5\xAD\x97') AND Icono = '\xF0\x9F\x98\x80'");
  EXPECT_EQ(utf8.Entradas()[1].Valores[2], "");
  // Texto is the entry's own markup from its start tag through its end tag, without the
  // indentation or line break around it.
  EXPECT_EQ(utf8.Entradas()[1].Texto.substr(0, 8), "<Datos>\n");
  EXPECT_EQ(utf8.Entradas()[1].Texto.substr(utf8.Entradas()[1].Texto.size() - 8), "</Datos>");

  const TArchivoDepuracion cp1252(k1252);
  ASSERT_EQ(cp1252.Entradas().size(), 1u);
  // The windows-1252 byte and both numeric references come back as UTF-8.
  EXPECT_EQ(cp1252.Entradas()[0].Valores[1], "a\xC3\xB1o_\xE6\xBC\xA2");
  EXPECT_EQ(cp1252.Entradas()[0].Valores[10], "Icono = '\xF0\x9F\x98\x80'");
}

// Each case builds the expected bytes by one substitution in the original, so any other byte that
// moves fails the case.
TEST(ArchivoDepuracion, AChangeRewritesOnlyWhatItChanges) {
  struct Case {
    const char* name;
    std::string file;
    std::function<void(TArchivoDepuracion&)> change;
    std::string replaced, with;  // in file; both empty: the file unchanged
  } cases[] = {
      {"no change", kBom + kCuerpo, [](TArchivoDepuracion&) {}, "", ""},
      {"one value", kBom + kCuerpo, [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(3, "9")); },
       "<Periodicidad>1<", "<Periodicidad>9<"},
      {"a value gains markup and characters", kBom + kCuerpo,
       [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(10, "a < b & 'x' > \xCE\xB1\xCE\xB2\xCE\xB3")); },
       "Titular NOT IN ('\xE6\xBC\xA2\xE5\xAD\x97') AND Icono = '\xF0\x9F\x98\x80'",
       "a &lt; b &amp; 'x' &gt; \xCE\xB1\xCE\xB2\xCE\xB3"},
      {"an empty element", kBom + kCuerpo, [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(9, "fecha")); },
       "<CampoFecha/>", "<CampoFecha>fecha</CampoFecha>"},
      {"a value emptied", kBom + kCuerpo, [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(5, "")); },
       "<Dejardias>30<", "<Dejardias><"},
      {"a missing field goes before the next one", kBom + kCuerpo,
       [](TArchivoDepuracion& a) { a.Cambiar(1, Uno(2, "T")); }, "\t\t<Periodicidad>7",
       "\t\t<TipoProceso>T</TipoProceso>\n\t\t<Periodicidad>7"},
      {"a missing last field goes after the last", kBom + kCuerpo,
       [](TArchivoDepuracion& a) { a.Cambiar(1, Uno(11, "N")); }, "20231231</Ultimoproceso>\n",
       "20231231</Ultimoproceso>\n\t\t<Depurar>N</Depurar>\n"},
      {"an empty entry gains a field", "<Depuracion><Datos/></Depuracion>",
       [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(3, "9")); }, "<Datos/>",
       "<Datos><Periodicidad>9</Periodicidad></Datos>"},
      {"the first entry deleted", kBom + kCuerpo, [](TArchivoDepuracion& a) { a.Borrar(0); },
       kCuerpo.substr(kCuerpo.find("\n\t<Datos origen"),
                      kCuerpo.find("\n\t<Extra") - kCuerpo.find("\n\t<Datos origen")),
       ""},
      {"the last entry deleted", kBom + kCuerpo, [](TArchivoDepuracion& a) { a.Borrar(1); },
       kCuerpo.substr(kCuerpo.rfind("\n\t<Datos>"), kCuerpo.rfind("\n</Depuracion>") - kCuerpo.rfind("\n\t<Datos>")),
       ""},
      {"an entry added", kBom + kCuerpo,
       [](TArchivoDepuracion& a) {
         // A new entry goes before the root's end tag, indented with tabs, one field per line, an
         // empty value as a self-closed element.
         a.Agregar({"local", "notas", "T", "5", "20240105", "", "N", "", "", "", "Nota = '\xCE\xB1'", "S"});
       },
       "</Depuracion>",
       "\t<Datos>\n\t\t<AliasSource>local</AliasSource>\n\t\t<TablaSource>notas</TablaSource>\n"
       "\t\t<TipoProceso>T</TipoProceso>\n\t\t<Periodicidad>5</Periodicidad>\n"
       "\t\t<Ultimoproceso>20240105</Ultimoproceso>\n\t\t<Dejardias/>\n\t\t<Backup>N</Backup>\n"
       "\t\t<AliasBackup/>\n\t\t<TablaBackup/>\n\t\t<CampoFecha/>\n"
       "\t\t<ExprAdicional>Nota = '\xCE\xB1'</ExprAdicional>\n\t\t<Depurar>S</Depurar>\n\t</Datos>\n"
       "</Depuracion>"},
      {"an entry added to an empty root", "<?xml version=\"1.0\" standalone=\"yes\"?>\n<Depuracion/>\n",
       [](TArchivoDepuracion& a) { a.Agregar({"local", "t", "T", "5", "20240105", "", "N", "", "", "", "", "S"}); },
       "<Depuracion/>",
       "<Depuracion>\n\t<Datos>\n\t\t<AliasSource>local</AliasSource>\n\t\t<TablaSource>t</TablaSource>\n"
       "\t\t<TipoProceso>T</TipoProceso>\n\t\t<Periodicidad>5</Periodicidad>\n"
       "\t\t<Ultimoproceso>20240105</Ultimoproceso>\n\t\t<Dejardias/>\n\t\t<Backup>N</Backup>\n"
       "\t\t<AliasBackup/>\n\t\t<TablaBackup/>\n\t\t<CampoFecha/>\n\t\t<ExprAdicional/>\n"
       "\t\t<Depurar>S</Depurar>\n\t</Datos>\n</Depuracion>"},
      {"windows-1252: a character it lacks becomes a reference", k1252,
       [](TArchivoDepuracion& a) { a.Cambiar(0, Uno(10, "\xC3\xB1 \xE6\xBC\xA2 \xF0\x9F\x98\x80 \xE2\x82\xAC")); },
       "Icono = '&#x1F600;'", "\xF1 &#x6F22; &#x1F600; \x80"},
      {"windows-1252: an entry added on lines of the file's form", k1252,
       [](TArchivoDepuracion& a) {
         // In the windows-1252 file the new lines end in CRLF like the file's own, and a character
         // the encoding lacks is written as a hexadecimal reference.
         a.Agregar({"local", "t", "T", "5", "20240105", "", "N", "", "", "", "\xCE\xB1", "S"});
       },
       "</Depuracion>",
       "\t<Datos>\r\n\t\t<AliasSource>local</AliasSource>\r\n\t\t<TablaSource>t</TablaSource>\r\n"
       "\t\t<TipoProceso>T</TipoProceso>\r\n\t\t<Periodicidad>5</Periodicidad>\r\n"
       "\t\t<Ultimoproceso>20240105</Ultimoproceso>\r\n\t\t<Dejardias/>\r\n\t\t<Backup>N</Backup>\r\n"
       "\t\t<AliasBackup/>\r\n\t\t<TablaBackup/>\r\n\t\t<CampoFecha/>\r\n"
       "\t\t<ExprAdicional>&#x3B1;</ExprAdicional>\r\n\t\t<Depurar>S</Depurar>\r\n\t</Datos>\r\n"
       "</Depuracion>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TArchivoDepuracion a(c.file);
    c.change(a);
    // Both fields empty means the file must come back byte for byte, byte-order mark included.
    const std::string expected = c.replaced.empty() ? c.file : Reemplazado(c.file, c.replaced, c.with);
    EXPECT_EQ(a.Bytes(), expected);
  }
}

// Borrar(0) followed by Cambiar(0) changes the entry that was second, since positions count the
// entries as they stand after each change.
TEST(ArchivoDepuracion, ChangesCountEntriesAsTheyAreAndEachReadsBack) {
  TArchivoDepuracion a(kBom + kCuerpo);
  a.Borrar(0);
  a.Cambiar(0, Uno(1, "cuentas"));
  const TArchivoDepuracion leido(a.Bytes());
  ASSERT_EQ(leido.Entradas().size(), 1u);
  EXPECT_EQ(leido.Entradas()[0].Valores[1], "cuentas");
  EXPECT_EQ(leido.Entradas()[0].Valores[0], "publica");
  // The byte-order mark survives a delete and a change.
  EXPECT_EQ(a.Bytes().substr(0, 3), kBom);
}

// Not XML, a root other than Depuracion, and an unknown declared encoding are each refused with
// the structure warning first.
TEST(ArchivoDepuracion, RefusesWhatItCannotReadOrWrite) {
  for (const std::string& bytes :
       {std::string("no es xml"), std::string("<Otro><Datos/></Otro>"),
        std::string("<?xml version=\"1.0\" encoding=\"x-desconocida\"?><Depuracion/>")}) {
    SCOPED_TRACE(bytes);
    try {
      TArchivoDepuracion a(bytes);
      FAIL() << "read";
    } catch (const EDepuracion& e) {
      EXPECT_EQ(std::string(e.what()).rfind(kEstructura, 0), 0u) << e.what();
    }
  }
  TArchivoDepuracion a(kBom + kCuerpo);
  try {
    // A control character is refused with EConvertError naming the field, not with EDepuracion.
    a.Cambiar(0, Uno(10, "a\x01" "b"));
    FAIL() << "a control character";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(std::string(e.what()), "El valor de ExprAdicional tiene un car\xE1" "cter que un archivo xml no admite.");
  }
  // The refused change leaves the bytes exactly as they were read.
  EXPECT_EQ(a.Bytes(), kBom + kCuerpo);
}

}  // namespace
}  // namespace feldmar
