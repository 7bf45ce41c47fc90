// The parts of the service's answers that stand on their own: the admin
// peer list, the configuration write's items and refused paths, the masked
// configuration document, the short date formats and the token helpers.
#include "corvane/service/ServiceAnswers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/DataSetTools.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {
namespace {

// The table sets the rules. An empty or blank list admits any address. Otherwise entries split on
// semicolons, commas or spaces and match only as whole addresses. An IPv4-mapped IPv6 form, in any
// case, equals its plain IPv4 form on either side. An empty address is never listed against a
// non-empty list.
TEST(PeerListed, EmptyListServesEveryPeerOtherwiseOnlyTheListed) {
  struct Case {
    const char* list;
    const char* addr;
    bool listed;
  };
  const Case cases[] = {
      {"", "10.0.0.1", true},
      {"  ", "10.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.0.0.1;127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1, 127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1 127.0.0.1", "127.0.0.1", true},
      {"127.0.0.10", "127.0.0.1", false},  // whole addresses only
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"::FFFF:127.0.0.1", "127.0.0.1", true},
      {"::1", "::1", true},
      {"10.0.0.1", "", false},
  };
  // List and address go into the failure message so a failing row can be told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(PeerListed(c.list, c.addr), c.listed) << c.list << " / " << c.addr;
}

// Items are split on semicolons and their names matched in any case, with spaces around the
// separators ignored; an item missing from the text stays empty.
TEST(ParseGrabarConfiguracion, ItemsInAnyCaseQuotedOrNot) {
  TGrabarConfiguracion g = ParseGrabarConfiguracion("PATH=aplicacion/x;VALUE=uno");
  EXPECT_EQ(g.Path, "aplicacion/x");
  EXPECT_EQ(g.Value, "uno");
  EXPECT_EQ(g.Atributo, "");
  // The quotes wrap the whole item "Value=a;b c", so its semicolon and space stay in the value; a
  // quoted value after the equals sign loses its quotes the same way.
  g = ParseGrabarConfiguracion("path = aplicacion/x ; \"Value=a;b c\";atributo=id;Val_Atributo=\"7 8\"");
  EXPECT_EQ(g.Path, "aplicacion/x");
  EXPECT_EQ(g.Value, "a;b c");
  EXPECT_EQ(g.Atributo, "id");
  EXPECT_EQ(g.ValAtributo, "7 8");
  // A doubled quote inside quoted text stands for one quote character.
  g = ParseGrabarConfiguracion("PATH=a;VALUE=\"di \"\"hola\"\"\"");
  EXPECT_EQ(g.Value, "di \"hola\"");
  g = ParseGrabarConfiguracion("VALUE=solo");
  EXPECT_EQ(g.Path, "");
}

// The three secret sections are refused at any depth, in any case, with spaces around a part or
// with backslash separators, and any ".." part is refused too.
TEST(ConfigPathRefused, SecretSectionsAnywhereInThePath) {
  for (const char* p : {"accesoDatos/connString", "AccesoDatos", "accesodatos/deploy/server", "actualizacion/pathNuevaVersion",
                        "ACTUALIZACION", "accesoDatos/recuperacion/dir", "recuperacion/dir", "aplicacion/../accesoDatos",
                        "aplicacion/../x", " accesoDatos /connString", "aplicacion\\actualizacion"})
    EXPECT_TRUE(ConfigPathRefused(p)) << p;
  // Names that only begin with a secret section's name, such as recuperacionAnteError or
  // accesoDatosViejo, are ordinary keys.
  for (const char* p : {"aplicacion/horarios/funcionamiento", "log/logDebug", "aplicacion/recuperacionAnteError",
                        "aplicacion/accesoDatosViejo"})
    EXPECT_FALSE(ConfigPathRefused(p)) << p;
}

// Element paths and the PATH plus ATRIBUTO form both count, in any case, with one or two leading
// configuracion parts ignored; a whole section such as log or debug is admin-only, while other
// keys in those sections are not.
TEST(ConfigPathAdminOnly, EveryFormOfAKeyTheServiceReads) {
  const struct {
    const char* Params;
    bool AdminOnly;
  } cases[] = {
      {"PATH=aplicacion/diarioCambios;VALUE=no", true},
      {"PATH=aplicacion;ATRIBUTO=diarioCambios;VAL_ATRIBUTO=9", true},
      {"PATH=Aplicacion;ATRIBUTO=SAVEINTERVAL;VAL_ATRIBUTO=9", true},
      {"PATH=configuracion/aplicacion/diarioCambios;VALUE=no", true},
      {"PATH=CONFIGURACION/configuracion/log/logDebug;VALUE=no", true},
      {"PATH=configuracion/log;VALUE=", true},
      {"PATH=debug/mostrarAccionesDebug;VALUE=si", true},
      {"PATH=Debug/MOSTRARACCIONESDEBUG;VALUE=si", true},
      {"PATH=debug;ATRIBUTO=mostrarAccionesDebug;VAL_ATRIBUTO=si", true},
      {"PATH=debug;VALUE=", true},
      {"PATH=aplicacion;ATRIBUTO=nota;VAL_ATRIBUTO=1", false},
      {"PATH=aplicacion/nota;VALUE=1", false},
      {"PATH=configuracion/aplicacion/nota;VALUE=1", false},
      {"PATH=debug/nota;VALUE=1", false},
      {"PATH=otra/aplicacion/diarioCambios;VALUE=no", true},
      {"PATH=aplicacion/log/logDebug;VALUE=no", false},
  };
  // Parsing first lets every row go through the same item rules that a real configuration write
  // uses.
  for (const auto& c : cases)
    EXPECT_EQ(ConfigPathAdminOnly(ParseGrabarConfiguracion(c.Params)), c.AdminOnly) << c.Params;
}

// Every value tagged CIPHER is enciphered or a password and must vanish, while plain settings,
// other attributes and the XML declaration survive; blanked elements become empty elements such as
// <connString/>.
TEST(MaskConfigurationXML, BlanksEncipheredAndPasswordValuesOnly) {
  const std::string in =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<configuracion>"
      "<accesoDatos tipo=\"ADO\" encripta=\"si\"><connString>CIPHER1</connString><migrateto>CIPHER2</migrateto>"
      "<commandTimeOut>30</commandTimeOut>"
      "<deploy id=\"vorten\"><server>CIPHER3</server><database>CIPHER4</database>"
      "<conn><username>CIPHER5</username><password>CIPHER6</password></conn></deploy>"
      "<recuperacion><dir>default</dir></recuperacion></accesoDatos>"
      "<aplicacion><nroAgente>CIPHER7</nroAgente><saveInterval>2</saveInterval>"
      "<cargarRegistros><tabla name=\"CIPHER8\"><registro><campos>CIPHER9</campos><values>CIPHER10</values>"
      "</registro></tabla></cargarRegistros>"
      "<otro encrypted=\"true\">CIPHER11</otro><smtpPassword>CIPHER12</smtpPassword>"
      "<consola usuario=\"Owner\" direccion=\"0.0.0.0\">CIPHER13</consola>"
      "<correo Password=\"CIPHER13\" servidor=\"mail\"/></aplicacion>"
      "<actualizacion><pathNuevaVersion>/srv/nuevas</pathNuevaVersion><username>CIPHER14</username>"
      "<password>CIPHER15</password></actualizacion>"
      "</configuracion>\n";
  const std::string out = MaskConfigurationXML(in);
  EXPECT_EQ(out.find("CIPHER"), std::string::npos) << out;
  for (const char* kept : {"tipo=\"ADO\"", "encripta=\"si\"", "<commandTimeOut>30</commandTimeOut>", "id=\"vorten\"",
                           "<dir>default</dir>", "<saveInterval>2</saveInterval>", "servidor=\"mail\"",
                           "<pathNuevaVersion>/srv/nuevas</pathNuevaVersion>", "<connString/>", "<password/>",
                           "encoding=\"ISO-8859-1\"", "usuario=\"Owner\""})
    EXPECT_NE(out.find(kept), std::string::npos) << kept << "\n" << out;
  // "no" is no connection string.
  EXPECT_NE(MaskConfigurationXML("<c><accesoDatos><migrateto>no</migrateto></accesoDatos></c>").find(
                "<migrateto>no</migrateto>"),
            std::string::npos);
  // A document that does not parse raises rtl::Exception rather than coming back unmasked.
  EXPECT_THROW(MaskConfigurationXML("<c><sin cierre></c>"), rtl::Exception);
}

// Each strftime conversion maps to its picture: %d to dd, %m to MM, %Y to yyyy, %y to yy, %e to d
// and %b to MMM. %D and %F expand to their full forms, the E modifier is dropped and %% becomes a
// literal percent sign.
TEST(ShortDateFormat, FromStrftimeFormats) {
  const std::pair<const char*, const char*> cases[] = {
      {"%d/%m/%Y", "dd/MM/yyyy"}, {"%m/%d/%y", "MM/dd/yy"},   {"%Y-%m-%d", "yyyy-MM-dd"}, {"%e.%m.%Y", "d.MM.yyyy"},
      {"%D", "MM/dd/yy"},        {"%F", "yyyy-MM-dd"},       {"%d %b %Y", "dd MMM yyyy"}, {"%Ey", "yy"},
      {"100%%", "100%"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ShortDateFormatFromStrftime(in), out) << in;
}

TEST(ShortDateFormat, SystemDefaultFollowsTheEnvironment) {
  // The value is copied into a string, because setenv may invalidate the pointer that getenv
  // returned.
  const char* saved = ::getenv("LC_ALL");
  const std::string keep = saved ? saved : "";
  ::setenv("LC_ALL", "C", 1);
  // In the C locale the date representation is %m/%d/%y, which maps to MM/dd/yy.
  EXPECT_EQ(SystemShortDateFormat(), "MM/dd/yy");
  // The environment is restored so later tests in the process see the original LC_ALL.
  if (saved)
    ::setenv("LC_ALL", keep.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

TEST(TokenHelpers, EncipheredTextKeepsItsQuotes) {
  const std::string plain = EncipherTokenText("abc");
  EXPECT_NE(plain, "abc");
  // The cipher is Rijndael with the dataset field key, so CryptStr with false turns it back into
  // the plain text.
  EXPECT_EQ(common::CryptStr(plain, false, "Rijndael", common::DataSetFieldKey()), "abc");
  const std::string quoted = EncipherTokenText("'abc'");
  // Only the text between the quotes is enciphered, and it comes out equal to the bare text's
  // cipher, so equal input gives equal output.
  EXPECT_EQ(quoted, "'" + plain + "'");
  // A lone quote is no quoted text.
  EXPECT_EQ(common::CryptStr(EncipherTokenText("'"), false, "Rijndael", common::DataSetFieldKey()), "'");
}

// The list is semicolon-separated and duplicates are found in any case, keeping the spelling
// already in the list; an empty list yields just the field.
TEST(TokenHelpers, FieldAddedOnce) {
  EXPECT_EQ(AddFieldOnce("", "Nombre"), "Nombre");
  EXPECT_EQ(AddFieldOnce("Nombre", "Nombre"), "Nombre");
  EXPECT_EQ(AddFieldOnce("Nombre", "NOMBRE"), "Nombre");
  EXPECT_EQ(AddFieldOnce("Nombre", "Otro"), "Nombre;Otro");
  EXPECT_EQ(AddFieldOnce("Nombre;Otro", "Otro"), "Nombre;Otro");
}

}  // namespace
}  // namespace corvane
