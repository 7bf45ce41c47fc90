/*
 * Checks that a factory with the five FromHost order classes registered turns each server text
 * into its class and rebuilds that same text. Each case shares one header and order key and
 * differs in the registered code and the fields after the key. After creation the test checks the
 * origin, the date-sequence, the key's position and a rebuild that gives the received text back.
 * The removal case is then parsed again to check two decoded fields.
 */
#include "brevik/messages/VortenMensajesWS.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevik {
namespace {

// The server's notifications reach the factory as text and come out as the
// FromHost classes, which read the order key first.
TEST(VortenMensajesWS, FactoryParsesTheServersNotifications) {
  // Each code is the four characters the factory finds at offset 27 of a text. A code with no
  // registered class makes CrearMensaje return null.
  TFabricaMensajes f;
  f.RegistrarMensaje("0601", ClaseMensaje<TMensRegistracionOrdenAltaSIFromHost>);
  f.RegistrarMensaje("0602", ClaseMensaje<TMensRegistracionOrdenBajaSIFromHost>);
  f.RegistrarMensaje("0603", ClaseMensaje<TMensRegistracionOrdenModificacionSIFromHost>);
  f.RegistrarMensaje("0604", ClaseMensaje<TMensRegistracionOrdenActualizacionEstadoSIFromHost>);
  f.RegistrarMensaje("0606", ClaseMensaje<TMensRegistracionOrdenAsignacionOperadorSIFromHost>);

  // The header is 21 characters, so with the four-digit length and the two characters before the
  // code, the code sits at offsets 27-30 and the key starts at 31.
  const std::string cab = "A12345240315102030000";
  const std::string clave = "24031510000100077";
  const std::vector<std::string> casos = {
      "0423" + cab + "420601" + clave + "CLI001" + std::string(12, ' ') + "000000000015000000" + "P" + "OBS" +
          std::string(197, ' ') + "C" + "AL30" + std::string(11, ' ') + "002" + "240315" + "093000" + "CPRA" +
          "000000000001000000" + "LETOSI" + "2403151000077" + "45" + "GRUPO" + std::string(13, ' ') +
          "00150" + "G" + "000000009875000000" + "000000010125000000" + "0030",
      "0062" + cab + "420602" + clave + "E" + "2403151000077",
      "0140" + cab + "420603" + clave + "I" + "2403151000077" + "000000000020000000" + "GRUPO" +
          std::string(13, ' ') + "00000" + "C" + "000000009900000000" + "000000010050000000",
      "0150" + cab + "420604" + clave + "I" + "2403151000077" + "A" + "000000000005000000" +
          "000000000002505000" + "M" + "PARCIAL" + std::string(43, ' '),
      "0064" + cab + "420606" + clave + "I" + "2403151000077" + "07",
  };
  for (const std::string& texto : casos) {
    // Offset 27 holds the registered code, so a failure names the case it came from.
    SCOPED_TRACE(texto.substr(27, 4));
    // The first four digits must equal the whole length, e.g. "0062": 4 + 21 + 6 + 17 + 1 + 13 =
    // 62.
    ASSERT_EQ(texto.size(), std::stoul(texto.substr(0, 4)));
    std::unique_ptr<TMensajeBasico> m = f.CrearMensaje(texto);
    ASSERT_NE(m, nullptr) << f.GetLastError();
    // All five registered classes must derive from TMensajeVortenSI, or this cast fails the case.
    auto* si = dynamic_cast<TMensajeVortenSI*>(m.get());
    ASSERT_NE(si, nullptr);
    EXPECT_EQ(si->AppOrigen, aoHost);
    EXPECT_EQ(si->FechaSecuencia(), "24031500042");
    // 31 + 17 is offset 48, where each case's own fields begin.
    EXPECT_EQ(si->Mensaje().substr(31, 17), clave);
    // Built again with the received header, the text comes back whole.
    si->NoInicializarFechaHora = true;
    si->ArmarMensaje();
    EXPECT_EQ(si->Mensaje(), texto);
  }
  // Parsed again because the loop's messages are gone; only this class is checked field by field.
  auto baja = f.CrearMensaje(casos[1]);
  auto* b = dynamic_cast<TMensRegistracionOrdenBajaSIFromHost*>(baja.get());
  ASSERT_NE(b, nullptr);
  // The key ends in "00077", which the class reads as sequence 77.
  EXPECT_EQ(b->SecuenciaOrden.Secuencia, 77);
  // The 13 digits after "E" become the order number as a long double.
  EXPECT_EQ(b->OrdenNro, 2403151000077.0L);
}

}  // namespace
}  // namespace brevik
