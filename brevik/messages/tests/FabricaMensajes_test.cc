/*
 * Tests TFabricaMensajes: registering codes one at a time or from lists with ranges, refusing
 * duplicates and bad ranges, unregistering, and creating message objects from a text by its
 * 4-character code. Answers of code 7020 go to a class chosen by the code they answer. Tests also
 * cover how a failed parse is reported, and how registration options and the factory's EBCDIC flag
 * reach the created message. Linea builds test texts whose length prefix matches their real
 * length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevik/messages/Mensajes.h"
#include "brevik/messages/VORTENMensajes.h"
#include "platform/rtl/Format.h"

namespace brevik {
namespace {

// Two answer classes, to tell which registration made an object.
class LayoutA : public TLayout {};
// Both are empty subclasses, used only so dynamic_cast can tell which registration made an object.
class LayoutB : public TLayout {};

// A header for code `codigo`; the rest of the line is `cuerpo`.
std::string Linea(const std::string& codigo, const std::string& cuerpo) {
  // The 23-character header puts the code at offset 27; the prefix counts itself, so an empty body
  // gives 4 + 23 + 4 = 31, written "0031".
  std::string t = "A1234524031510203000042" + codigo + cuerpo;
  return rtl::Format("%4.4d", t.size() + 4) + t;
}

TEST(FabricaMensajes, RegistrationLists) {
  struct Caso {
    std::string lista;
    int ultimo;
    std::vector<std::string> registrados;
  };
  // A reversed range or an empty list registers nothing and gives -1. Unpadded bounds expand to
  // four-digit codes ("9..11" gives 0009 to 0011), and blanks after commas are accepted.
  const std::vector<Caso> casos = {
      {"0601..0604,0606", 4, {"0601", "0602", "0603", "0604", "0606"}},
      {"0171, 0271", 1, {"0171", "0271"}},
      {"0005..0003", -1, {}},
      {"7000", 0, {"7000"}},
      {"9..11,0001", 0, {"0001", "0009", "0010", "0011"}},
      {"", -1, {}},
  };
  for (const Caso& c : casos) {
    TFabricaMensajes f;
    EXPECT_EQ(f.RegistrarMensajes(c.lista, &ClaseMensaje<TMensajeVORTEN>), c.ultimo) << c.lista;
    EXPECT_EQ(f.Count(), static_cast<int>(c.registrados.size())) << c.lista;
    for (const std::string& codigo : c.registrados) {
      std::unique_ptr<TMensajeBasico> m = f.CrearMensaje(Linea(codigo, ""));
      EXPECT_NE(m, nullptr) << c.lista << " " << codigo;
    }
  }
}

TEST(FabricaMensajes, CodesAreKeysAsWritten) {
  TFabricaMensajes f;
  f.RegistrarMensaje("315", &ClaseMensaje<TMensajeVORTEN>);
  // "315" is stored as written, so a text with "0315" finds nothing. An unknown code gives nullptr
  // with an empty error.
  EXPECT_EQ(f.CrearMensaje(Linea("0315", "")), nullptr);
  EXPECT_EQ(f.GetLastError(), "");
}

TEST(FabricaMensajes, DuplicatesAndBadRangesRaise) {
  TFabricaMensajes f;
  f.RegistrarMensajes("0601..0603", &ClaseMensaje<TMensajeVORTEN>);
  try {
    // The blanks around " 0602 " do not stop it from being seen as a duplicate. The bad range that
    // follows throws a conversion error, and neither failure changes the count of 3.
    f.RegistrarMensaje(" 0602 ", &ClaseMensaje<TMensajeVORTEN>);
    FAIL() << "duplicate accepted";
  } catch (const rtl::EStringListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  EXPECT_THROW(f.RegistrarMensajes("ab..cd", &ClaseMensaje<TMensajeVORTEN>), rtl::EConvertError);
  EXPECT_EQ(f.Count(), 3);
}

TEST(FabricaMensajes, Unregistering) {
  TFabricaMensajes f;
  f.RegistrarMensajes("0601..0606", &ClaseMensaje<TMensajeVORTEN>);
  f.DesregistrarMensajes("0602..0603, 0606");
  // Unregistering a code that was never registered, 0999, is ignored without an error.
  f.DesregistrarMensaje("0999");
  EXPECT_EQ(f.Count(), 3);
  EXPECT_EQ(f.CrearMensaje(Linea("0602", "")), nullptr);
  EXPECT_NE(f.CrearMensaje(Linea("0604", "")), nullptr);
}

TEST(FabricaMensajes, AnswersGoToTheClassOfTheAnsweredCode) {
  TFabricaMensajes f;
  f.RegistrarMensaje("7020", &ClaseMensaje<LayoutA>);
  // The composite key joins the answer code and the answered code. A 7020 answering 0601 becomes
  // LayoutB, while one answering any other code falls back to the 7020 class. A factory with
  // nothing registered gives nullptr.
  f.RegistrarMensaje("70200601", &ClaseMensaje<LayoutB>);
  struct Caso {
    std::string respondido;
    bool esA, esB;
  };
  const std::vector<Caso> casos = {{"0601", false, true}, {"0602", true, false}};
  for (const Caso& c : casos) {
    std::unique_ptr<TMensajeBasico> m = f.CrearMensaje(Linea("7020", c.respondido + "24031500042S"));
    ASSERT_NE(m, nullptr) << c.respondido;
    EXPECT_EQ(dynamic_cast<LayoutA*>(m.get()) != nullptr, c.esA) << c.respondido;
    EXPECT_EQ(dynamic_cast<LayoutB*>(m.get()) != nullptr, c.esB) << c.respondido;
    EXPECT_EQ(static_cast<TLayout*>(m.get())->Rechazo, 'S');
  }
  TFabricaMensajes vacia;
  EXPECT_EQ(vacia.CrearMensaje(Linea("7020", "060124031500042S")), nullptr);
}

TEST(FabricaMensajes, CodeFields) {
  TFabricaMensajes f;
  const std::string t = Linea("7020", "060124031500042S");
  EXPECT_EQ(f.GetCodigoRegistro(t), "7020");
  EXPECT_EQ(f.GetCodigoRegistroCompuesto(t), "0601");
  // A text too short for the code field gives an empty code; with 29 characters only the two that
  // fit, at offsets 27 and 28, come back.
  EXPECT_EQ(f.GetCodigoRegistro("0010ABCDEF"), "");
  EXPECT_EQ(f.GetCodigoRegistro(std::string(29, '0')), "00");
}

TEST(FabricaMensajes, MalformedPrefixIsReportedOnce) {
  TFabricaMensajes f;
  f.RegistrarMensaje("7000", &ClaseMensaje<TLogin>);
  const std::string t =
      "01X7A1234524031510203000042"
      "7000";
  EXPECT_EQ(f.CrearMensaje(t), nullptr);
  // The malformed prefix is reported with position -2 and field 0. Reading the error clears it, so
  // the second call gives an empty text.
  EXPECT_EQ(f.GetLastError(),
            "Se produjo un Error al Reconstruir un mensaje 7000. < " + t + "\rPos: -2 - Campo: 0 - Valor: ");
  EXPECT_EQ(f.GetLastError(), "");
}

TEST(FabricaMensajes, FailingFieldIsReportedWithPositionFieldAndText) {
  TFabricaMensajes f;
  f.RegistrarMensaje("9961", &ClaseMensaje<TMensajeVORTEN>);
  // Hour 99 does not exist: the time is field 5 at body position 12.
  const std::string t = "0031A12345240315990000000429961";
  EXPECT_EQ(f.CrearMensaje(t), nullptr);
  EXPECT_EQ(f.GetLastError(), "Se produjo un Error al Reconstruir un mensaje 9961. < " + t +
                                  "\rPos: 12 - Campo: 5 - Valor: 990000");
}

TEST(FabricaMensajes, OptionsAndEbcdicFlagReachTheMessage) {
  TFabricaMensajes f;
  f.RegistrarMensaje("9961", &ClaseMensaje<TMensajeVORTEN>, ormGuardarOriginal);
  f.RegistrarMensaje("9962", &ClaseMensaje<TMensajeVORTEN>);
  // The factory's flag is copied to each created message. Only 9961 was registered with
  // ormGuardarOriginal, so only it keeps the original text.
  f.MensajesEbcdicEnASCII = true;
  std::unique_ptr<TMensajeBasico> con = f.CrearMensaje(Linea("9961", ""));
  std::unique_ptr<TMensajeBasico> sin = f.CrearMensaje(Linea("9962", ""));
  ASSERT_NE(con, nullptr);
  ASSERT_NE(sin, nullptr);
  EXPECT_TRUE(con->GuardarOriginal);
  EXPECT_EQ(con->MensajeOriginal(), Linea("9961", ""));
  EXPECT_FALSE(sin->GuardarOriginal);
  EXPECT_EQ(sin->MensajeOriginal(), "");
  EXPECT_TRUE(con->EbcdicEnASCII);
}

TEST(FabricaMensajes, ParsesTheLoginAndLayoutLines) {
  TFabricaMensajes f;
  f.RegistrarMensaje("7000", &ClaseMensaje<TLogin>);
  f.RegistrarMensaje("7020", &ClaseMensaje<TLayout>);
  TLogin l;
  l.NoEncriptarYASCII = true;
  l.NoInicializarFechaHora = true;
  l.Password = "abc";
  l.ArmarMensaje();
  std::unique_ptr<TMensajeBasico> m = f.CrearMensaje(l.Mensaje());
  ASSERT_NE(m, nullptr);
  // The password comes back padded with blanks to its field width.
  EXPECT_EQ(static_cast<TLogin*>(m.get())->Password, "abc                 ");
}

}  // namespace
}  // namespace brevik
