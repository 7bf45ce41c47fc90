/*
 * Golden-text tests for the messages exchanged with the internal system: answer layouts, order
 * registration, queries, trading state, limits, valuation and trading. Each message is filled,
 * built and compared with an expected text assembled from fixed-width pieces. The 31-character
 * header is the prefix, the MAO, date, time, sequence and code. Golden then parses that text into
 * a new object of the same class and origin and builds it again, so reading and writing must agree
 * field by field. The fixture fixes the current time, which decides the stamped header when a
 * class stamps it. Further tests cover host-origin keys, sign styles, the delimited-record hook,
 * copies, and numbers too wide for their field.
 */
#include "brevik/messages/VORTENMensajesSistemaInterno.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "brevik/messages/VortenMensajesWS.h"
#include "brevik/messages/tests/InfoPrueba.h"

namespace brevik {
namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// Filler of the expected texts.
std::string B(size_t n) {
  // Blank filler of n characters, for text fields padded to their width.
  return std::string(n, ' ');
}
std::string Z(size_t n) {
  // Zero filler of n characters, for numeric fields holding zero.
  return std::string(n, '0');
}

// Header of every message below: MAO A/123/45, 15 March 2024 10:20:30,
// sequence 42.
std::string Cab(const char* Codigo) {
  // 6 + 6 + 6 + 5 + 4 = 27 characters, which with the four-digit prefix makes the 31-character
  // header every expected length below counts.
  return std::string("A12345") + "240315" + "102030" + "00042" + Codigo;
}

const common::TSecuenciaXAR IdTrading{EncodeDate(2024, 3, 14), EncodeTime(9, 8, 7, 0), 123};
// Date, time to the second, and a five-digit sequence: 6 + 6 + 5 = 17 characters.
const std::string IdTradingTexto = "24031409080700123";
const common::TSecuenciaXAR ClaveOrden{EncodeDate(2024, 3, 15), EncodeTime(10, 0, 1, 0), 77};
const std::string ClaveOrdenTexto = "24031510000100077";
// The order number is written as 13 digits, "2403151000077", in the texts below.
constexpr long double NroOrden = 2403151000077.0L;

class SistemaInternoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed current time, matching the header data, so classes that stamp the header produce the
    // same text as Cabecera.
    rtl::SetNowFunction([]() { return rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 0); });
  }
  // Restores the real clock for other tests.
  void TearDown() override { rtl::SetNowFunction(nullptr); }

  template <class T>
  static void Cabecera(T& m) {
    m.Mercado = 'A';
    m.Agente = "123";
    m.Operador = "45";
    m.Fecha = EncodeDate(2024, 3, 15);
    m.Hora = EncodeTime(10, 20, 30, 0);
    m.Secuencia = 42;
  }

  // Builds m and compares with the expected text, then parses that text into
  // a new message of the same class and origin, which must build it again.
  template <class T>
  static std::unique_ptr<T> Golden(T& m, const std::string& Esperado) {
    // Catches a mistake in the expected text itself: its first four digits must equal its own
    // length.
    EXPECT_EQ(Esperado.size(), std::stoul(Esperado.substr(0, 4))) << "miscounted expected text";
    m.ArmarMensaje();
    EXPECT_EQ(m.Mensaje(), Esperado);
    EXPECT_EQ(m.Longitud(), static_cast<int>(Esperado.size()));
    auto r = std::make_unique<T>();
    // The origin decides which fields are read, so the parsed copy must share it to read the same
    // layout.
    r->AppOrigen = m.AppOrigen;
    r->SetMensaje(Esperado);
    EXPECT_EQ(r->Registro, m.Registro);
    EXPECT_EQ(r->Secuencia, 42);
    // Building the parsed copy again must give the same text, so no field is lost or misread in
    // between.
    r->ArmarMensaje();
    EXPECT_EQ(r->Mensaje(), Esperado);
    return r;
  }
};

// ---- Answers ------------------------------------------------------------------

TEST_F(SistemaInternoTest, LayoutGolden) {
  TMensLayoutSI m;
  Cabecera(m);
  m.RegistroRespondido = 601;
  m.FechaOpCliente = EncodeDate(2024, 3, 14);
  m.SecuenciaOpCliente = 17;
  m.CodigoRta = 'N';
  m.Texto = "ORDEN RECHAZADA";
  // 31 + 4 + 6 + 5 + 1 = 47, plus 58 for the text padded with blanks, makes 105.
  auto r = Golden(m, "0105" + Cab("7020") + "0601" + "240314" + "00017" + "N" + "ORDEN RECHAZADA" + B(43));
  EXPECT_EQ(r->RegistroRespondido, 601);
  EXPECT_EQ(double(r->FechaOpCliente), double(EncodeDate(2024, 3, 14)));
  EXPECT_EQ(r->SecuenciaOpCliente, 17);
  EXPECT_EQ(r->Texto, "ORDEN RECHAZADA" + B(43));
  // A 'N' answer is not positive.
  EXPECT_FALSE(r->Positivo());
}

TEST_F(SistemaInternoTest, LayoutTextAndRejectionCode) {
  struct Caso {
    char rta;
    int32_t respondido;
    bool texto;
    bool codigo;
    bool positivo;
  };
  // Whether text and rejection code are present depends on the answer code and, for 'S' and 'N',
  // on the answered code. 'S' has text only for 7410 and 7000, and 'N' has a code only for 516.
  // '3' and '6' always carry both, and 'L' and 'T' carry neither and are not positive.
  const std::vector<Caso> casos = {
      {'S', 601, false, false, true}, {'S', 7410, true, false, true},  {'S', 7000, true, false, true},
      {'1', 601, false, false, true}, {'L', 601, false, false, false}, {'T', 601, false, false, false},
      {'N', 516, true, true, false},  {'N', 601, true, false, false},  {'3', 601, true, true, false},
      {'6', 601, true, true, false},  {'C', 601, true, false, true},   {'R', 601, true, false, true},
  };
  for (const Caso& c : casos) {
    TMensLayoutSI m;
    Cabecera(m);
    m.RegistroRespondido = c.respondido;
    m.CodigoRta = c.rta;
    m.Texto = "T";
    m.CodigoRechazo = "07";
    EXPECT_EQ(m.TieneTexto(), c.texto) << c.rta << c.respondido;
    EXPECT_EQ(m.TieneCodigoRechazo(), c.codigo) << c.rta << c.respondido;
    EXPECT_EQ(m.Positivo(), c.positivo) << c.rta << c.respondido;
    m.ArmarMensaje();
    // 31 + 16, then 58 for the text and 2 for the code.
    size_t largo = 47 + (c.texto ? 58 : 0) + (c.codigo ? 2 : 0);
    EXPECT_EQ(m.Mensaje().size(), largo) << c.rta << c.respondido;
    if (c.codigo) {
      // The rejection code is the last two characters of the text.
      EXPECT_EQ(m.Mensaje().substr(largo - 2), "07");
    }
  }
}

TEST_F(SistemaInternoTest, LayoutAltaTradingGolden) {
  TMensLayoutAltaTradingSI m;
  Cabecera(m);
  m.RegistroRespondido = 311;
  m.FechaOpCliente = EncodeDate(2024, 3, 14);
  m.SecuenciaOpCliente = 17;
  m.CodigoRta = 'S';
  m.ID = IdTrading;
  // 47 + 17 for the trading identifier makes 64; this layout has no text.
  auto r = Golden(m, "0064" + Cab("7020") + "0311" + "240314" + "00017" + "S" + IdTradingTexto);
  EXPECT_EQ(r->ID.Secuencia, 123);
  EXPECT_EQ(double(r->ID.Fecha), double(EncodeDate(2024, 3, 14)));
}

TEST_F(SistemaInternoTest, LayoutCtlAplicLimitesAlwaysTextNeverCode) {
  TMensLayoutCtlAplicLimitesSI m;
  Cabecera(m);
  m.RegistroRespondido = 9962;
  m.FechaOpCliente = EncodeDate(2024, 3, 14);
  m.SecuenciaOpCliente = 17;
  m.CodigoRta = '3';
  m.Texto = "SIN LIMITE";
  m.CodigoRechazo = "99";
  // Five 18-digit amounts follow the text: 47 + 58 + 5 × 18 = 195. As the negative value -2.5
  // shows, the last character carries the sign.
  m.RtaCtrlLimites = {1234.5L, 0, -2.5L, 1000000, 7.07L};
  // Although '3' normally carries a rejection code, this layout writes the text and omits the
  // code.
  auto r = Golden(m, "0195" + Cab("7020") + "9962" + "240314" + "00017" + "3" + "SIN LIMITE" + B(48) +
                         "000000000000123450" + "000000000000000000" + "00000000000000025}" +
                         "000000000100000000" + "000000000000000707");
  EXPECT_DOUBLE_EQ(double(r->RtaCtrlLimites.OfertasConsumido), -2.5);
  EXPECT_DOUBLE_EQ(double(r->RtaCtrlLimites.OperacionesConsumido), 7.07);
}

TEST_F(SistemaInternoTest, LayoutValorizacionGolden) {
  TMensLayoutValorizacionSI m;
  Cabecera(m);
  m.FechaOpCliente = EncodeDate(2024, 3, 14);
  m.SecuenciaOpCliente = 17;
  m.CodigoRta = 'S';
  m.Texto = "NO VIAJA";
  TDatosValorizacion& c = m.Contado;
  c.Residual = 100;
  c.FechaLiq = EncodeDate(2024, 3, 18);
  c.FechaVto = EncodeDate(2030, 1, 15);
  c.Interes = 12.34L;
  c.Plazo = 3;
  c.PlazoCalculado = 3;
  c.Dias = 5;
  c.Precio = 101.5L;
  c.Tasa = 0.12345678L;
  c.Total = 1015000;
  c.TotalDolares = 1000;
  c.PU = 1.015L;
  c.DiasAlVtoTitulo = 2124;
  c.TasaFacialTitulo = 5.5L;
  c.HuboFlujosIntermedios = true;
  c.TasaNeta = -0.5L;
  // For the spot block, dates are written as eight digits and the boolean as "S", while the unset
  // futures block below is all zeros and "N".
  const std::string contado = std::string("000000010000000000") + "20240318" + "20300115" +
                              "000000000000001234" + "003" + "003" + "005" + "000" + "00000000" +
                              "000000010150000000" + "000000000012345678" + "000000000101500000" +
                              "000000000000100000" + "000000000000000000" + "000000000101500000" + "02124" +
                              "000000000550000000" + "S" + "00000000005000000}";
  const std::string futuro =
      Z(18) + Z(8) + Z(8) + Z(18) + Z(12) + Z(8) + Z(18) + Z(18) + Z(54) + Z(18) + Z(5) + Z(18) + "N" + Z(18);
  // The answered code is always 9961 and there is neither text nor code.
  auto r = Golden(m, "0491" + Cab("7020") + "9961" + "240314" + "00017" + "S" + contado + futuro);
  // The answered code is written as 9961 although RegistroRespondido was never set.
  EXPECT_EQ(r->RegistroRespondido, 9961);
  EXPECT_EQ(r->Contado.DiasAlVtoTitulo, 2124);
  EXPECT_TRUE(r->Contado.HuboFlujosIntermedios);
  EXPECT_DOUBLE_EQ(double(r->Contado.TasaNeta), -0.5);
  EXPECT_DOUBLE_EQ(double(r->Contado.Tasa), 0.12345678);
}

// ---- Order registration -------------------------------------------------------

template <class T>
void LlenarAlta(T& m) {
  m.Registro = 601;
  m.Comitente = "CLI001";
  m.CantidadOrden = 1500;
  m.EstadoOrden = 'P';
  m.Observaciones = "OBS";
  m.CompraVenta = 'C';
  m.Especie = "AL30";
  m.PlazoVuelta = 2;
  m.FechaOrden = EncodeDate(2024, 3, 15);
  m.HoraOrden = EncodeTime(9, 30, 0, 0);
  m.CodigoRueda = "CPRA";
  m.CantidadMinima = 100;
  m.TipoLote = 'L';
  m.Enteliq = 'E';
  m.TipoLiq = 'T';
  m.TipoOpOrigen = 'O';
  m.PermisoCambio = 'S';
  m.OrdenTipo = 'I';
  m.OperadorVORTEN = "45";
  m.GrupoEconomico = "GRUPO";
  m.ValorCAP = 1.5L;
  m.DuenioCAP = 'G';
  m.PrecioMinimo = 98.75L;
  m.PrecioMaximo = 101.25L;
  m.DiasValidez = 30;
}

std::string CuerpoAlta(bool Host) {
  // Observaciones is padded to 200 characters and Especie to 15. Only a host-origin message adds
  // the 17-character order key at the front and the 13-digit order number after the settlement
  // letters.
  return (Host ? ClaveOrdenTexto : "") + "CLI001" + B(12) + "000000000015000000" + "P" + "OBS" + B(197) +
         "C" + "AL30" + B(11) + "002" + "240315" + "093000" + "CPRA" + "000000000001000000" + "LETOSI" +
         (Host ? "2403151000077" : "") + "45" + "GRUPO" + B(13) + "00150" + "G" + "000000009875000000" +
         "000000010125000000" + "0030";
}

TEST_F(SistemaInternoTest, AltaFromTheInternalSystemHasNoKeyNorNumber) {
  TMensRegistracionOrdenAltaSI m;
  Cabecera(m);
  LlenarAlta(m);
  // The key and the number are set here so the test shows that the internal-system variant leaves
  // them out.
  m.SecuenciaOrden = ClaveOrden;  // not written by the internal system
  m.OrdenNro = NroOrden;
  // Without key and number the body is 362 characters: 31 + 362 = 393.
  auto r = Golden(m, "0393" + Cab("0601") + CuerpoAlta(false));
  EXPECT_EQ(r->Observaciones, "OBS" + B(197));
  EXPECT_DOUBLE_EQ(double(r->CantidadOrden), 1500);
  EXPECT_DOUBLE_EQ(double(r->PrecioMaximo), 101.25);
  EXPECT_EQ(double(r->HoraOrden), double(EncodeTime(9, 30, 0, 0)));
  // The number is not read back, so the parsed copy keeps zero.
  EXPECT_EQ(r->OrdenNro, 0);
}

TEST_F(SistemaInternoTest, AltaFromHostReadsKeyAndNumber) {
  TMensRegistracionOrdenAltaSIFromHost m;
  EXPECT_EQ(m.AppOrigen, aoHost);
  Cabecera(m);
  LlenarAlta(m);
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenNro = NroOrden;
  // The host variant adds 17 + 13 characters: 393 + 30 = 423.
  auto r = Golden(m, "0423" + Cab("0601") + CuerpoAlta(true));
  EXPECT_EQ(r->SecuenciaOrden.Secuencia, 77);
  EXPECT_EQ(double(r->SecuenciaOrden.Hora), double(EncodeTime(10, 0, 1, 0)));
  EXPECT_EQ(r->OrdenNro, NroOrden);
  EXPECT_EQ(r->OperadorVORTEN, "45");
}

TEST_F(SistemaInternoTest, BajaBothOrigins) {
  TMensRegistracionOrdenBajaSI m;
  Cabecera(m);
  m.Registro = 602;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  // 31 + 1 + 13 = 45; only the host variant below adds the 17-character key, making 62.
  Golden(m, "0045" + Cab("0602") + "I" + "2403151000077");

  TMensRegistracionOrdenBajaSIFromHost h;
  Cabecera(h);
  h.Registro = 602;
  h.SecuenciaOrden = ClaveOrden;
  h.OrdenTipo = 'I';
  h.OrdenNro = NroOrden;
  auto r = Golden(h, "0062" + Cab("0602") + ClaveOrdenTexto + "I" + "2403151000077");
  EXPECT_EQ(r->SecuenciaOrden.Secuencia, 77);
}

template <class T>
void LlenarModificacion(T& m) {
  m.Registro = 603;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.Cantidad = 2000;
  m.GrupoEconomico = "GRUPO";
  m.DuenioCAP = 'C';
  m.PrecioMinimo = 99;
  m.PrecioMaximo = 100.5L;
}

TEST_F(SistemaInternoTest, ModificacionBothOrigins) {
  const std::string cuerpo = std::string("I") + "2403151000077" + "000000000020000000" + "GRUPO" + B(13) +
                             "00000" + "C" + "000000009900000000" + "000000010050000000";
  TMensRegistracionOrdenModificacionSI m;
  Cabecera(m);
  LlenarModificacion(m);
  Golden(m, "0123" + Cab("0603") + cuerpo);

  TMensRegistracionOrdenModificacionSIFromHost h;
  Cabecera(h);
  LlenarModificacion(h);
  // The host variant of the modification adds only the key: 123 + 17 = 140.
  auto r = Golden(h, "0140" + Cab("0603") + ClaveOrdenTexto + cuerpo);
  EXPECT_DOUBLE_EQ(double(r->Cantidad), 2000);
}

TEST_F(SistemaInternoTest, ActualizacionEstadoFromHost) {
  TMensRegistracionOrdenActualizacionEstadoSIFromHost m;
  Cabecera(m);
  m.Registro = 604;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.Estado = 'A';
  m.ConsumidoAcumulado = 500;
  m.EjecutadoAcumulado = 250.5L;
  m.Motivo = 'M';
  m.InfoAdicional = "PARCIAL";
  // The additional information is padded to 50 characters.
  auto r = Golden(m, "0150" + Cab("0604") + ClaveOrdenTexto + "I" + "2403151000077" + "A" +
                         "000000000005000000" + "000000000002505000" + "M" + "PARCIAL" + B(43));
  EXPECT_DOUBLE_EQ(double(r->EjecutadoAcumulado), 250.5);
  EXPECT_EQ(r->Estado, 'A');
}

TEST_F(SistemaInternoTest, ActualizacionConsumidoManualHasNoKey) {
  TMensRegistracionOrdenActualizacionConsumidoManualSI m;
  Cabecera(m);
  m.Registro = 605;
  // This class writes no key even with host origin.
  m.AppOrigen = aoHost;  // no key in either direction
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.ConsumidoAcumulado = 500;
  m.EjecutadoAcumulado = 250.5L;
  m.Motivo = 'M';
  m.InfoAdicional = "MANUAL";
  Golden(m, "0132" + Cab("0605") + "I" + "2403151000077" + "000000000005000000" + "000000000002505000" + "M" +
                "MANUAL" + B(44));
}

TEST_F(SistemaInternoTest, AsignacionOperadorFromHost) {
  TMensRegistracionOrdenAsignacionOperadorSIFromHost m;
  Cabecera(m);
  m.Registro = 606;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.OperadorAsignado = "07";
  auto r = Golden(m, "0064" + Cab("0606") + ClaveOrdenTexto + "I" + "2403151000077" + "07");
  EXPECT_EQ(r->OperadorAsignado, "07");
}

TEST_F(SistemaInternoTest, RtaRecuperoAlwaysCarriesTheKey) {
  TMensRegistracionOrdenRtaRecuperoSI m;
  Cabecera(m);
  m.Registro = 607;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.Estado = 'A';
  m.Accion = 'X';
  m.OpVorten = "45";
  m.Cantidad = 1500;
  m.ConsumidoAcumulado = 500;
  m.EjecutadoAcumulado = 250.5L;
  m.Motivo = 'M';
  m.DatoAdicional = "DATO";
  m.PrecioMinimo = 98.75L;
  m.PrecioMaximo = 101.25L;
  m.DiasValidez = 30;
  // The key is written although the origin stays the internal system.
  auto r = Golden(m, "0211" + Cab("0607") + ClaveOrdenTexto + "I" + "2403151000077" + "A" + "X" + "45" +
                         "000000000015000000" + "000000000005000000" + "000000000002505000" + "M" + "DATO" +
                         B(46) + "000000009875000000" + "000000010125000000" + "0030");
  EXPECT_EQ(r->AppOrigen, aoSistemaInterno);
  EXPECT_EQ(r->SecuenciaOrden.Secuencia, 77);
  EXPECT_EQ(r->DiasValidez, 30);
}

TEST_F(SistemaInternoTest, NovedadOrdenGolden) {
  TMensNovedadOrdenIntExtSI m;
  Cabecera(m);
  m.Registro = 171;
  m.Destinatario = {'B', "321", "54"};
  m.OrdenTipo = 'E';
  m.NroOrden = 12345;
  m.Rueda = "CPRA";
  m.Especie = "GD30";
  m.Tipo = 'V';
  m.Divulgacion = 1;
  m.Vigencia = 5;
  m.EnteLiquidador = 'C';
  m.TipoLiquidacion = 'T';
  m.Cantidad = 1000;
  m.CantidadMin = 10;
  m.TipoOpOrigen = 'O';
  m.ClaseOferta = 'L';
  m.Cliente = "CLI001";
  m.TipoOpDestino = 'D';
  m.ClienteDestino = "CLI002";
  m.PlazoVuelta = 2;
  m.EstadoOrden = 'A';
  m.Texto = "TEXTO";
  m.PrecioXCta = 55.5L;
  m.ValorCAP = 2.25L;
  m.DuenioCAP = common::dcClienteAsociado;
  m.EjecutadoAcumulado = -1;
  // The recipient is written as market, agent and operator, six characters in all. PlazoVuelta
  // takes one digit. An unknown executed amount, -1, goes out as zeros with a sign character in
  // its last place, as the expected text shows.
  auto r = Golden(m, "0373" + Cab("0171") + "B32154" + "E" + "0000000012345" + "CPRA" + "GD30" + B(11) + "V" +
                         "01" + "005" + "C" + "T" + "000000000010000000" + "000000000000100000" + "O" + "L" +
                         "CLI001" + B(12) + "D" + "CLI002" + B(12) + "2" + "A" + "TEXTO" + B(95) +
                         "000000005550000000" + B(18) + "00225" + "X" + Z(18) + Z(18) + "0000" + Z(18) +
                         "00000000000001000}");
  EXPECT_EQ(r->Destinatario.Mercado, 'B');
  EXPECT_EQ(r->Destinatario.Agente, "321");
  EXPECT_EQ(r->Destinatario.Operador, "54");
  EXPECT_EQ(r->DuenioCAP, common::dcClienteAsociado);
  EXPECT_EQ(r->PlazoVuelta, 2);
  EXPECT_DOUBLE_EQ(double(r->EjecutadoAcumulado), -1);
}

TEST_F(SistemaInternoTest, ControlCharactersInTextsBecomeBlanks) {
  TMensRegistracionOrdenAltaSI m;
  Cabecera(m);
  m.Registro = 601;
  // Newline, carriage return and the null character are each replaced by a blank. A "\n0601"
  // inside a text therefore cannot look like the start of a new record.
  m.Observaciones = std::string("A\nB\rC\0D", 7) + "\n0601";
  m.ArmarMensaje();
  // Comitente 18, CantidadOrden 18, EstadoOrden 1, then Observaciones.
  EXPECT_EQ(m.Mensaje().substr(31 + 37, 12), "A B C D 0601");
  EXPECT_EQ(m.Mensaje().find('\n'), std::string::npos);
}

// ---- Queries --------------------------------------------------------------------

TEST_F(SistemaInternoTest, QueriesGolden) {
  TMensConsultaOrdenesIngresadasIntExtSI a;
  Cabecera(a);
  a.Rueda = "CPRA";
  a.TipoOrden = 'I';
  a.Especie = "AL30";
  a.OrdenTipo = 'E';
  // 31 + 4 + 1 + 15 + 1 = 52.
  Golden(a, "0052" + Cab("7709") + "CPRA" + "I" + "AL30" + B(11) + "E");

  TMensConsultaOrdenIngresadaIntExtSI b;
  Cabecera(b);
  b.OrdenTipo = 'E';
  b.OrdenNro = 12345;
  Golden(b, "0045" + Cab("7710") + "E" + "0000000012345");

  TMensConsultaRegistrosOrdenIngresadaSI c;
  Cabecera(c);
  c.OrdenTipo = 'I';
  c.OrdenNro = NroOrden;
  Golden(c, "0045" + Cab("7711") + "I" + "2403151000077");

  TMensConsultaEstadoTradingSI d;
  Cabecera(d);
  d.ID = IdTrading;
  Golden(d, "0048" + Cab("7713") + IdTradingTexto);
}

TEST_F(SistemaInternoTest, EstadoTradingGolden) {
  TMensEstadoTradingSI m;
  Cabecera(m);
  m.ID = IdTrading;
  m.Estado = 'C';
  m.SecXAR = {EncodeDate(2024, 3, 14), EncodeTime(9, 8, 9, 0), 124};
  m.CodRtaHost = 'S';
  m.MsgRtaHost = "CONCERTADA";
  auto r = Golden(
      m, "0125" + Cab("0315") + IdTradingTexto + "C" + "24031409080900124" + "S" + "CONCERTADA" + B(48));
  EXPECT_EQ(r->SecXAR.Secuencia, 124);
  // The host message is padded to 58 characters and read back with its padding.
  EXPECT_EQ(r->MsgRtaHost, "CONCERTADA" + B(48));
}

// ---- Limits and valuation ---------------------------------------------------------

TEST_F(SistemaInternoTest, LimitesOperadorGolden) {
  TMensLimitesOperadorSI m;
  Cabecera(m);
  m.Destinatario = "07";
  m.Valor = 50000.75L;
  m.Accion = 'C';
  m.Destino = 'O';
  m.BidOffer = 'B';
  // 31 + 2 + 18 + 3 = 54; 50000.75 is written with two decimals in 18 digits.
  auto r = Golden(m, "0054" + Cab("9960") + "07" + "000000000005000075" + "C" + "O" + "B");
  EXPECT_DOUBLE_EQ(double(r->Valor), 50000.75);
}

void LlenarValorizacion(TParValorizacion& d) {
  d.Rueda = "CPRA";
  d.Especie = "AL30";
  d.Cantidad = 1000;
  d.PrecioOTasa = 55.5L;
  d.EnteLiq = "C";
  d.Fecha = EncodeDate(2024, 3, 15);
  d.VigenciaTasa = 1;
  d.BaseAnual2 = 365;
  d.TipoDias2 = "R";
  d.DatosTNE.FechaEmision = EncodeDate(2020, 9, 4);
  d.DatosTNE.FechaVencimiento = EncodeDate(2030, 7, 9);
  d.DatosTNE.PeriodicidadPago = "S";
  d.DatosTNE.ModalidadPago = "V";
  d.DatosTNE.TasaFacial = 0.125L;
  d.DatosTNE.CodigoDeEmisor = "TES";
  d.ValorIndice = 1;
  d.Opciones = 3;
}

const std::string CuerpoValorizacion =
    std::string("CPRA") + "AL30" + B(11) + "000000000010000000" + "000000005550000000" + "C" + "240315" +
    "000" + "01" + "00" + "000000" + "000000036500000000" + "R" + "20200904" + "20300709" + "S" + "V" + " " +
    " " + "000000000012500000" + Z(18) + "TES" + Z(18) + "000000000100000000" + "00" + "003";

TEST_F(SistemaInternoTest, ValorizarGolden) {
  TMensValorizarSI m;
  Cabecera(m);
  LlenarValorizacion(m.Datos);
  auto r = Golden(m, "0225" + Cab("9961") + CuerpoValorizacion);
  EXPECT_EQ(r->Datos.DatosTNE.CodigoDeEmisor, "TES");
  EXPECT_EQ(r->Datos.DatosTNE.PeriodicidadReinversion, " ");
  EXPECT_EQ(double(r->Datos.DatosTNE.FechaVencimiento), double(EncodeDate(2030, 7, 9)));
  EXPECT_EQ(r->Datos.Opciones, 3);
}

TEST_F(SistemaInternoTest, ValorizarControlarLimitesGolden) {
  TMensValorizarControlarLimitesSI m;
  Cabecera(m);
  LlenarValorizacion(m.DatosValorizacion);
  m.DatosControl = {"07", 'C', 'O', 'B'};
  // The control data adds 5 characters to the valuation body: 225 + 5 = 230.
  auto r = Golden(m, "0230" + Cab("9962") + CuerpoValorizacion + "07" + "C" + "O" + "B");
  EXPECT_EQ(r->DatosControl.BidOffer, 'B');
}

// ---- Headers ----------------------------------------------------------------------

TEST_F(SistemaInternoTest, StampingFollowsTheFlag) {
  struct Caso {
    const char* nombre;
    std::unique_ptr<TMensajeVORTEN> m;
    bool estampa;
  };
  std::vector<Caso> casos;
  // Queries and orders take the current time, from the fixed clock, into the header. Layouts and
  // trading keep the date and time set by the caller.
  casos.push_back({"query", std::make_unique<TMensConsultaEstadoTradingSI>(), true});
  casos.push_back({"order", std::make_unique<TMensRegistracionOrdenAltaSI>(), true});
  casos.push_back({"layout", std::make_unique<TMensLayoutSI>(), false});
  casos.push_back({"trading", std::make_unique<TMensAltaTradingSI>(), false});
  for (Caso& c : casos) {
    c.m->Fecha = EncodeDate(2020, 1, 2);
    c.m->Hora = EncodeTime(3, 4, 5, 0);
    c.m->ArmarMensaje();
    // Offset 4 + 6 skips the prefix and the MAO, leaving 12 characters of date and time.
    EXPECT_EQ(c.m->Mensaje().substr(10, 12), c.estampa ? "240315102030" : "200102030405") << c.nombre;
  }
}

TEST_F(SistemaInternoTest, DelimitedHookIsOnlyTheUnitsOwn) {
  // With no hook installed the record is not delimited.
  EXPECT_FALSE(TMensLimitesOperadorSI().EsRegistroDelimitado());
  // The hook decides by code, so here only the limits message, code 9960, is delimited.
  RegistroDelimitadoProcSI = [](int Code, bool& Delimitado) { Delimitado = Code == 9960; };
  EXPECT_TRUE(TMensLimitesOperadorSI().EsRegistroDelimitado());
  EXPECT_FALSE(TMensValorizarSI().EsRegistroDelimitado());
  // The hook is global and is cleared so other tests see no hook.
  RegistroDelimitadoProcSI = nullptr;
}

TEST_F(SistemaInternoTest, NegativeValuesFollowTheUnitsSignStyle) {
  // Under ssNormal a negative amount carries a leading minus sign instead of the default sign
  // style.
  RepresentacionValoresNegativos = common::ssNormal;
  TMensLimitesOperadorSI m;
  Cabecera(m);
  m.Destinatario = "07";
  m.Valor = -12.5L;
  m.ArmarMensaje();
  // The sign style is global and is restored right after the build, before any check.
  RepresentacionValoresNegativos = common::ssDefault;
  // Offset 33 = 31 + 2 skips the recipient to reach the 18-digit Valor.
  EXPECT_EQ(m.Mensaje().substr(33, 18), "-00000000000001250");
}

TEST_F(SistemaInternoTest, CopiesKeepClassAndFields) {
  TMensRegistracionOrdenBajaSIFromHost m;
  Cabecera(m);
  m.Registro = 602;
  m.SecuenciaOrden = ClaveOrden;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  std::unique_ptr<TMensajeBasico> c = m.ObtenerCopia();
  // ObtenerCopia keeps the dynamic class, so the copy still writes the host key.
  auto* copia = dynamic_cast<TMensRegistracionOrdenBajaSIFromHost*>(c.get());
  ASSERT_NE(copia, nullptr);
  EXPECT_EQ(copia->AppOrigen, aoHost);
  EXPECT_EQ(copia->OrdenNro, NroOrden);
  copia->ArmarMensaje();
  EXPECT_EQ(copia->Mensaje(), "0062" + Cab("0602") + ClaveOrdenTexto + "I" + "2403151000077");
}

// ---- Trading ----------------------------------------------------------------------

void LlenarTrading(TMensAltaTradingSI& m, int32_t Codigo) {
  m.Mercado = 'A';
  m.Agente = "123";
  m.Operador = "45";
  m.Fecha = EncodeDate(2024, 3, 15);
  m.Hora = EncodeTime(10, 20, 30, 0);
  m.Secuencia = 42;
  m.Registro = Codigo;
  m.Especie = "AL30";
  m.MercDest = 'A';
  m.AgenDest = "321";
  m.OperDest = "54";
  m.Cantidad = 1000;
  m.Precio = 55.5L;
  m.TipoOpOr = 'C';
  m.TipoOpDe = 'V';
  m.EnteLiq = 'C';
  m.TipoLiq = 'T';
  m.Rueda = "CPRA";
  m.Interes = 12.34L;
  m.CodDemora = "01";
  m.MotDemora = "DEMORA";
  m.PorcAfecSettle = 1.5L;
  m.PlazoCobertura = 2;
  m.ComitenteOrigen = "CLI001";
  m.ComitenteContra = "CLI002";
  m.Total = 55500;
  m.IdAdicionalContra = 123456789;
  m.IdAdicional2Contra = 42;
  m.DatosTNE.FechaEmision = EncodeDate(2020, 9, 4);
  m.DatosTNE.FechaVencimiento = EncodeDate(2030, 7, 9);
  m.DatosTNE.PeriodicidadPago = 'S';
  m.DatosTNE.ModalidadPago = common::tmtVencido;
  m.DatosTNE.TasaFacial = 0.125L;
  m.DatosTNE.CodigoDeEmisor = "TES";
  m.CuentaCliente = "CTA1";
  m.NomContraInt = "CONTRA";
  m.NomCustodioInt = "CUSTODIO";
  m.ModificoValorizacionGarantia = true;
  m.HoraConcertacion = EncodeTime(10, 15, 0, 0);
  m.PorcentajeGarantia = 0.25L;
  m.ValorIndice = 1;
  m.OrdenTipo = 'I';
  m.OrdenNro = NroOrden;
  m.Texto = "TRADE";
  m.TipoTrading = 'N';
}

const std::string Clientes = "CLI001" + B(12) + "CLI002" + B(12);

std::string CuerpoTrading(bool Ayer) {
  // The body of a previous day adds the delay code and reason, 2 + 78 characters, after Interes.
  // It also moves both clients, 36 characters, from after the settle fields to after the order
  // number. The " 00000000 000 " block is the empty additional-information block.
  return "AL30" + B(11) + "A" + "321" + "54" + "000000000010000000" + "000000005550000000" + "CVCT" + "CPRA" +
         "000000000000001234" + (Ayer ? "01" + std::string("DEMORA") + B(72) : "") + "00150" + "00000" + "2" +
         (Ayer ? "" : Clientes) + "000000000005550000" + Z(18) + "123456789" + "000042" + " 00000000 000 " +
         "000" + "00" + "00" + Z(18) + "20200904" + "20300709" + "S" + "2" + " " + " " +
         "000000000012500000" + Z(18) + " " + "CTA1" + B(7) + "CONTRA" + B(5) + "CUSTODIO" + B(3) + B(15) +
         Z(18) + Z(18) + Z(18) + Z(18) + Z(18) + Z(18) + "SNN" + "1015" + "002500" + "N" +
         "000000000100000000" + "I" + "2403151000077" + (Ayer ? Clientes : "") + "TES" + "TRADE" + B(95) +
         "N";
}

TEST_F(SistemaInternoTest, TradingOfTodayAndOfAPreviousDay) {
  struct Caso {
    int32_t codigo;
    bool ayer;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      {411, false, "0614" + Cab("0411") + CuerpoTrading(false)},
      {311, false, "0614" + Cab("0311") + CuerpoTrading(false)},
      {413, true, "0694" + Cab("0413") + CuerpoTrading(true)},
      {313, true, "0694" + Cab("0313") + CuerpoTrading(true)},
      // A code of EsOperacionDeAyer.
      {303, true, "0694" + Cab("0303") + CuerpoTrading(true)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    TMensAltaTradingSI m;
    LlenarTrading(m, c.codigo);
    EXPECT_EQ(m.EsDeAyer(), c.ayer);
    auto r = Golden(m, c.texto);
    EXPECT_TRUE(r->TrajoPorcAfect);
    EXPECT_EQ(r->DatosTNE.ModalidadPago, common::tmtVencido);
    EXPECT_EQ(r->DatosTNE.ModalidadReinversion, common::tmtIndefinido);
    EXPECT_EQ(r->ComitenteContra, "CLI002" + B(12));
    EXPECT_EQ(r->IdAdicionalContra, 123456789);
    EXPECT_EQ(double(r->HoraConcertacion), double(EncodeTime(10, 15, 0, 0)));
    EXPECT_DOUBLE_EQ(double(r->PorcentajeGarantia), 0.25);
    // Today's layout has no delay reason, so it is read back empty.
    EXPECT_EQ(r->MotDemora, c.ayer ? "DEMORA" + B(72) : "");
  }
}

TEST_F(SistemaInternoTest, TradingOfPortfolioWritesSixFields) {
  for (int32_t codigo : {701, 703, 801, 803}) {
    SCOPED_TRACE(codigo);
    TMensAltaTradingSI m;
    LlenarTrading(m, codigo);
    m.MotDemora = "AJUSTE";
    std::string cod = std::to_string(codigo);
    // The portfolio codes write only six body fields: 15 + 18 + 18 + 18 + 2 + 78 = 149, and 31 +
    // 149 = 180.
    Golden(m, "0180" + Cab(("0" + cod).c_str()) + "AL30" + B(11) + "000000000010000000" +
                  "000000005550000000" + "000000000000001234" + "01" + "AJUSTE" + B(72));
  }
}

TEST_F(SistemaInternoTest, TradingWithAdditionalInformation) {
  struct Caso {
    int32_t codigo;
    const char* enviado;
    bool ayer;
    const char* largo;
  };
  // 401 and 403 carry additional information under 3000 + code; 3403 is of
  // a previous day.
  const std::vector<Caso> casos = {{401, "3401", false, "0614"}, {403, "3403", true, "0694"}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    TMensAltaTradingSI m;
    LlenarTrading(m, c.codigo);
    m.SetInfoAdicional(std::make_unique<InfoPrueba>(teEmprestito, "E20240315X005Y"));
    m.ArmarMensaje();
    std::string cuerpo = CuerpoTrading(c.ayer);
    cuerpo.replace(cuerpo.find(" 00000000 000 "), 14, "E20240315X005Y");
    EXPECT_EQ(m.Mensaje(), c.largo + Cab(c.enviado) + cuerpo);
    // Building leaves the code actually sent in Registro.
    EXPECT_EQ(m.Registro, std::stoi(c.enviado));

    // The block is skipped when read; the fields after it are in place.
    TMensAltaTradingSI r;
    r.SetMensaje(m.Mensaje());
    // Reading skips the block and does not create an information object.
    EXPECT_EQ(r.InfoAdicional(), nullptr);
    EXPECT_EQ(r.DatosTNE.CodigoDeEmisor, "TES");
    EXPECT_EQ(r.TipoTrading, 'N');
    // A copy does not carry the information object.
    std::unique_ptr<TMensajeBasico> copia = m.ObtenerCopia();
    EXPECT_EQ(dynamic_cast<TMensAltaTradingSI&>(*copia).InfoAdicional(), nullptr);
    EXPECT_NE(m.InfoAdicional(), nullptr);
  }
}

TEST_F(SistemaInternoTest, TradingWithoutCoverageFields) {
  // Cut right after Interes: 83 characters of body.
  std::string texto = "0114" + Cab("0411") + CuerpoTrading(false).substr(0, 83);
  TMensAltaTradingSI r;
  r.SetMensaje(texto);
  // A text that ends after Interes is accepted: TrajoPorcAfect is false and the coverage fields
  // stay zero.
  EXPECT_FALSE(r.TrajoPorcAfect);
  EXPECT_DOUBLE_EQ(double(r.Interes), 12.34);
  EXPECT_EQ(r.PlazoCobertura, 0);
}

TEST_F(SistemaInternoTest, TradingKeepsTheCallersDate) {
  TMensAltaTradingSI m;
  LlenarTrading(m, 411);
  m.Fecha = EncodeDate(2024, 3, 13);
  m.ArmarMensaje();
  // Trading does not stamp the header, so the caller's date stays at offset 10.
  EXPECT_EQ(m.Mensaje().substr(10, 6), "240313");
}

// ---- Numbers wider than their fields --------------------------------------------

struct CasoAncho {
  const char* nombre;
  std::function<std::unique_ptr<TMensajeVORTEN>()> crear;
};

// A message of class T whose field Campo holds Valor.
template <class T, class V>
CasoAncho Ancho(const char* Nombre, std::type_identity_t<V T::*> Campo, V Valor) {
  return {Nombre, [Campo, Valor]() {
            auto m = std::make_unique<T>();
            (*m).*Campo = Valor;
            return std::unique_ptr<TMensajeVORTEN>(std::move(m));
          }};
}

TParValorizacion ValorizacionConPlazo(int32_t PlazoVuelta) {
  TParValorizacion d;
  d.PlazoVuelta = PlazoVuelta;
  return d;
}

TEST_F(SistemaInternoTest, NumbersWiderThanTheirFieldAreRefused) {
  // Each name states the field, its width as integer digits or integer.decimal digits, and a value
  // one order past it. For example 1e14 needs 15 integer digits in a field of 14.
  const std::vector<CasoAncho> casos = {
      Ancho<TMensNovedadOrdenIntExtSI>("novelty PlazoVuelta N 1 = 12",
                                       &TMensNovedadOrdenIntExtSI::PlazoVuelta, 12),
      Ancho<TMensRegistracionOrdenAltaSI>("order CantidadOrden F 14.4 = 1e14",
                                          &TMensRegistracionOrdenAltaSI::CantidadOrden, 1e14L),
      Ancho<TMensRegistracionOrdenAltaSI>("order PrecioMaximo F 10.8 = 1e10",
                                          &TMensRegistracionOrdenAltaSI::PrecioMaximo, 1e10L),
      Ancho<TMensRegistracionOrdenAltaSI>("order PlazoVuelta N 3 = 1000",
                                          &TMensRegistracionOrdenAltaSI::PlazoVuelta, 1000),
      Ancho<TMensRegistracionOrdenAltaSI>("order DiasValidez N 4 = 10000",
                                          &TMensRegistracionOrdenAltaSI::DiasValidez, 10000),
      Ancho<TMensRegistracionOrdenModificacionSI>("modification Cantidad F 14.4 = -1e14",
                                                  &TMensRegistracionOrdenModificacionSI::Cantidad, -1e14L),
      Ancho<TMensConsultaOrdenIngresadaIntExtSI>("query OrdenNro F 13.0 = 1e13",
                                                 &TMensConsultaOrdenIngresadaIntExtSI::OrdenNro, 1e13L),
      Ancho<TMensLimitesOperadorSI>("limit Valor F 16.2 = 1e16", &TMensLimitesOperadorSI::Valor, 1e16L),
      Ancho<TMensValorizarSI>("valuation PlazoVuelta N 3 = 1000", &TMensValorizarSI::Datos,
                              ValorizacionConPlazo(1000)),
      Ancho<TMensAltaTradingSI>("trading Precio F 10.8 = 12345678901", &TMensAltaTradingSI::Precio,
                                12345678901.0L),
      Ancho<TMensAltaTradingSI>("trading IdAdicionalContra N 9 = 1e9", &TMensAltaTradingSI::IdAdicionalContra,
                                int64_t{1000000000}),
      Ancho<TMensAltaTradingSI>("trading PorcentajeGarantia F 2.4 = 100",
                                &TMensAltaTradingSI::PorcentajeGarantia, 100.0L),
  };
  for (const CasoAncho& c : casos) {
    auto m = c.crear();
    EXPECT_THAT([&] { m->ArmarMensaje(); }, ::testing::ThrowsMessage<rtl::EConvertError>(
                                                ::testing::HasSubstr(" no cabe en un campo de ")))
        << c.nombre;
    // The refusal leaves the message in emArmando.
    EXPECT_EQ(m->Estado(), emArmando) << c.nombre;
  }
}

TEST_F(SistemaInternoTest, NumbersThatJustFitAreWritten) {
  TMensRegistracionOrdenAltaSI m;
  Cabecera(m);
  m.CantidadOrden = 99999999999999.0L;
  m.PlazoVuelta = 999;
  m.DiasValidez = 9999;
  m.ArmarMensaje();
  const std::string& t = m.Mensaje();
  // Comitente 18, then CantidadOrden.
  EXPECT_EQ(t.substr(31 + 18, 18), "999999999999990000");
  // DiasValidez is the last field, so 9999 ends the text.
  EXPECT_EQ(t.substr(t.size() - 4), "9999");

  TMensNovedadOrdenIntExtSI n;
  Cabecera(n);
  // A negative single digit still fits, because the sign goes into that one character.
  n.PlazoVuelta = -9;  // one overpunched digit
  n.ArmarMensaje();
  // MAO 6 ... ClienteDestino ends at 122, then PlazoVuelta.
  EXPECT_EQ(n.Mensaje().substr(31 + 122, 1), "R");
}

}  // namespace
}  // namespace brevik
