/*
 * Tests the encryption layer of the messages: hexadecimal and escape coding, the length and
 * substring helpers, six-digit dates, the day key built from configured addends, the DES and AES
 * block routines, in-place enciphering of regions of a text, and whole messages built and parsed
 * through a TMensajeVORTEN subclass. Fixture tests install message encryption first. After each
 * test they restore the default settings and the real clock, so configured addends and a fixed
 * date never carry into the next test. The expected ciphertexts are fixed vectors that are
 * compared byte for byte.
 */
#include "brevik/messages/Encripcion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "brevik/messages/VORTENMensajes.h"
#include "common/AppTools.h"
#include "platform/rtl/Format.h"

namespace brevik {
namespace {

using rtl::EncodeDate;
using rtl::EncodeTime;

// Hexadecimal key text "F1F2F3F4F5F64040" in EBCDIC digits: the day key of
// the key text "123456" and two blanks.
const std::string ClaveEbcdic123456 = "\xC6\xF1\xC6\xF2\xC6\xF3\xC6\xF4\xC6\xF5\xC6\xF6\xF4\xF0\xF4\xF0";
// The same day key as raw bytes: the eight bytes whose hexadecimal text ClaveEbcdic123456 spells
// out.
const std::string Clave8_123456 = "\xF1\xF2\xF3\xF4\xF5\xF6\x40\x40";

// Only the addends are set; every other TConfigEncripcion field keeps its default.
void Configurar(int Anio, int Mes, int Dia) {
  TConfigEncripcion c;
  c.Sumandos = TSumandosClaveFecha{Anio, Mes, Dia};
  SetConfigEncripcion(c);
}

class EncripcionTest : public ::testing::Test {
 protected:
  void SetUp() override { InstalarEncripcionMensajes(); }
  // NoDayKeyWithoutSettings and NoKeyNoMessage depend on this reset, because with default settings
  // no day key can be built.
  void TearDown() override {
    SetConfigEncripcion(TConfigEncripcion{});
    rtl::SetNowFunction(nullptr);
  }
  // The computer's clock reads 15 March 2024, noon.
  static void FijarHoy() {
    rtl::SetNowFunction([]() { return rtl::EncodeDateTime(2024, 3, 15, 12, 0, 0, 0); });
  }
};

// ---- Hexadecimal and escape coding ------------------------------------------

TEST(TransHex, RoundTable) {
  struct Caso {
    std::string datos;
    bool ebcdic;
    std::string hex;
  };
  // In ASCII mode each byte gives two upper-case digits. In EBCDIC mode the digits are EBCDIC
  // codes, for example 0x01 gives F0 F1 and 0xA5 gives C1 F5. Each case is checked in both
  // directions.
  const std::vector<Caso> casos = {
      {std::string("\x01\x1F\xA5\xFF\x30", 5), false, "011FA5FF30"},
      {std::string("\x01\xA5", 2), true, "\xF0\xF1\xC1\xF5"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(TransToHex(c.datos, c.ebcdic), c.hex);
    EXPECT_EQ(TransFromHex(c.hex, c.ebcdic), c.datos);
  }
  // The string is built with length 1, so the NUL byte is really encoded and gives "00".
  EXPECT_EQ(TransToHex(std::string(1, '\0'), false), "00");
}

TEST(TransHex, ZeroBytesDecodeAsTheModesBlank) {
  // A decoded zero byte becomes the mode's blank: 0x20 in ASCII mode, and in EBCDIC mode 0x40,
  // from the F0 F0 pair.
  EXPECT_EQ(TransFromHex("41004220", false), "A B ");
  EXPECT_EQ(TransFromHex("\xC6\xF1\xF0\xF0", true), "\xF1\x40");
}

TEST(TransHex, MalformedTextIsRefused) {
  struct Caso {
    std::string hex;
    const char* error;
  };
  const Caso casos[] = {
      {"ABC", "Texto hexadecimal de longitud impar"},
      {"4G", "Texto no hexadecimal"},
      {"\xF0\xF1", "Texto no hexadecimal"},  // EBCDIC digits in ASCII mode
  };
  for (const Caso& c : casos) {
    EXPECT_THAT([&] { TransFromHex(c.hex, false); },
                ::testing::ThrowsMessage<EMensajeError>(::testing::StrEq(c.error)))
        << c.hex;
  }
  EXPECT_THROW(TransFromHex("41", true), EMensajeError);
}

TEST(TransESC, AsciiTable) {
  struct Caso {
    std::string claro;
    std::string escapado;
  };
  // NUL, newline and '.' become an escape followed by '0', '1' or '2', and the escape itself is
  // doubled; every other byte passes through unchanged, and an empty text stays empty.
  const std::vector<Caso> casos = {
      {"abc", "abc"}, {std::string("A\0B", 3), "A\\0B"},
      {"\n", "\\1"},  {".", "\\2"},
      {"\\", "\\\\"}, {std::string("\0\n.\\", 4), "\\0\\1\\2\\\\"},
      {"", ""},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(TransToESC(c.claro, false), c.escapado);
    EXPECT_EQ(TransFromESC(c.escapado, false), c.claro);
  }
}

TEST(TransESC, EbcdicModeUsesEbcdicEscapeAndDigits) {
  // On page 0 the escape is E0 and the digits F0, F1, F2; the bytes 00, 0A
  // and 2E are tested as they are, and "\" (5C) is an ordinary byte.
  const std::string claro("\0\n.\xE0\\", 5);
  const std::string escapado = "\xE0\xF0\xE0\xF1\xE0\xF2\xE0\xE0\\";
  EXPECT_EQ(TransToESC(claro, true), escapado);
  EXPECT_EQ(TransFromESC(escapado, true), claro);
}

TEST(TransESC, DecodingOddEscapes) {
  // An unknown escape such as "\7" is kept as both characters, and a lone escape at the end is
  // dropped: three backslashes decode to one (the first pair) and the third is lost.
  EXPECT_EQ(TransFromESC("\\7", false), "\\7");
  EXPECT_EQ(TransFromESC("AB\\", false), "AB");
  EXPECT_EQ(TransFromESC("\\\\\\", false), "\\");
}

// ---- Helpers -------------------------------------------------------------------

TEST(LongitudEncripcion, RoundsUpToEight) {
  // The result is the next multiple of 8: 9 gives 16, 125 gives 128, and 0 stays 0.
  const std::vector<std::pair<int, int>> casos = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {125, 128}, {128, 128}};
  for (auto [n, esperado] : casos) EXPECT_EQ(LongitudEncripcion(n), esperado) << n;
}

TEST(xcopysafe, CopiesExactlyNCharacters) {
  const std::string datos("AB\0CD", 5);
  // The start is 1-based: from 2, three characters of "AB\0CD" give "B\0C". Starting one past the
  // end with a count of 0 gives an empty string. A start of 0, or a range past the end (4 to 6 of
  // 5), throws.
  EXPECT_EQ(xcopysafe(datos, 2, 3), std::string("B\0C", 3));
  EXPECT_EQ(xcopysafe(datos, 6, 0), "");
  EXPECT_THROW(xcopysafe(datos, 4, 3), EMensajeError);
  EXPECT_THROW(xcopysafe(datos, 0, 1), EMensajeError);
}

TEST(VORTEN6ToDate, Table) {
  struct Caso {
    std::string texto;
    rtl::TDateTime fecha;
  };
  // Two-digit years 91 to 99 give 1991 to 1999, while 90 and 24 give 2090 and 2024; "00" gives 0.
  // Surrounding blanks are ignored. Month 0, day 0, 30 February, short texts, non-digits and an
  // empty text all give 0.
  const std::vector<Caso> casos = {
      {"990101", EncodeDate(1999, 1, 1)},
      {"910101", EncodeDate(1991, 1, 1)},
      {"900101", EncodeDate(2090, 1, 1)},
      {"240315", EncodeDate(2024, 3, 15)},
      {" 240315 ", EncodeDate(2024, 3, 15)},
      {"000101", 0},
      {"240015", 0},
      {"240300", 0},
      {"240230", 0},
      {"2403", 0},
      {"24031A", 0},
      {"", 0},
  };
  for (const Caso& c : casos) EXPECT_EQ(double(VORTEN6ToDate(c.texto)), double(c.fecha)) << c.texto;
}

// ---- Day key --------------------------------------------------------------------

TEST_F(EncripcionTest, DayKeyFromTheAddends) {
  struct Caso {
    TSumandosClaveFecha sumandos;
    rtl::TDateTime fecha;
    std::string clave;  // EBCDIC digits
  };
  const std::vector<Caso> casos = {
      // "240315  " -> F2 F4 F0 F3 F1 F5 40 40
      {{0, 0, 0},
       EncodeDate(2024, 3, 15),
       "\xC6\xF2\xC6\xF4\xC6\xF0\xC6\xF3\xC6\xF1\xC6\xF5\xF4\xF0\xF4\xF0"},
      // 24+88=12, 3+31=34, 15+41=56: "123456  "
      {{88, 31, 41}, EncodeDate(2024, 3, 15), ClaveEbcdic123456},
      // 99+5=04, 12+90=02, 31+80=11: "040211  "
      {{5, 90, 80},
       EncodeDate(2099, 12, 31),
       "\xC6\xF0\xC6\xF4\xC6\xF0\xC6\xF2\xC6\xF1\xC6\xF1\xF4\xF0\xF4\xF0"},
  };
  // Each case reconfigures before building the key, which also empties the key cache (see
  // NewSettingsEmptyTheCache). That is why ChequearArmarClave must agree with ArmarClaveFecha for
  // the same date.
  for (const Caso& c : casos) {
    Configurar(c.sumandos.Anio, c.sumandos.Mes, c.sumandos.Dia);
    EXPECT_EQ(ArmarClaveFecha(c.fecha), c.clave);
    EXPECT_EQ(ChequearArmarClave(c.fecha), c.clave);
  }
}

TEST_F(EncripcionTest, NoDayKeyWithoutSettings) {
  EXPECT_THROW(ArmarClaveFecha(EncodeDate(2024, 3, 15)), EMensajeError);
  EXPECT_THROW(ChequearArmarClave(EncodeDate(2024, 3, 15)), EMensajeError);
}

TEST_F(EncripcionTest, NewSettingsEmptyTheCache) {
  Configurar(0, 0, 0);
  // The key for this date is cached under addends 0. After the new addends, the same date must
  // give the new key, not the cached one.
  std::string a = ChequearArmarClave(EncodeDate(2024, 3, 15));
  Configurar(88, 31, 41);
  EXPECT_EQ(ChequearArmarClave(EncodeDate(2024, 3, 15)), ClaveEbcdic123456);
  EXPECT_NE(a, ClaveEbcdic123456);
}

TEST_F(EncripcionTest, ZeroDateTakesTheApplicationDate) {
  FijarHoy();
  Configurar(88, 31, 41);
  // A zero date takes the application's date, 15 March 2024 from FijarHoy. With addends 88, 31, 41
  // this gives the same key as the second DayKey case.
  EXPECT_EQ(ChequearArmarClave(0), ClaveEbcdic123456);
}

// ---- Blocks ---------------------------------------------------------------------

TEST(EncrAes, KnownBlocks) {
  struct Caso {
    std::string claro;
    std::string clave8;
    std::string cifrado;
  };
  // The key here is eight characters and the blocks are 16 bytes. The second case uses the raw
  // day-key bytes, and each case also checks that DecrAes restores the clear text.
  const std::vector<Caso> casos = {
      {"HELLO WORLD 1234", "12345678", "\x4B\x71\x69\x5A\xC4\x3C\xDD\x35\xC5\x09\x2D\x35\xAF\x12\xDB\x40"},
      {"0001234567890123", Clave8_123456, "\xB5\xD0\x15\x55\xE5\x75\xA2\x63\x70\xD9\xB4\xAD\x29\x08\x87\xDD"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(EncrAes(c.claro, c.clave8), c.cifrado) << c.claro;
    EXPECT_EQ(DecrAes(c.cifrado, c.clave8), c.claro) << c.claro;
  }
}

TEST(Encriptar8a16, AsciiModeReadsAnEbcdicDayKey) {
  // The same ciphertext comes out whether the key is in EBCDIC digits or ASCII digits, so ASCII
  // mode accepts either coding. Eight characters in give 16 hexadecimal digits out.
  EXPECT_EQ(Encriptar8a16("HELLO   ", ClaveEbcdic123456, false), "3C88590D218126F2");
  EXPECT_EQ(Encriptar8a16("HELLO   ", "F1F2F3F4F5F64040", false), "3C88590D218126F2");
  EXPECT_EQ(Desencriptar16a8("3C88590D218126F2", ClaveEbcdic123456, false), "HELLO   ");
}

// ---- Regions --------------------------------------------------------------------

struct CasoRegion {
  const char* nombre;
  TModoEncripcion modo;
  bool ebcdic;
  std::string claro;
  // 0-based position of the first region; the length prefix at the start of the text is rewritten
  // by both steps.
  int desde;  // 0-based
  // Number of consecutive regions asked for; each region starts where the previous region's output
  // ended.
  int veces;
  int largo;
  std::string cifrado;
  // Return value of EncriptarMensaje, the total length of the enciphered output.
  int producido;
  int vecesCifradas;  // Veces and Long given back to the decipher step
  int largoCifrado;
  std::string descifrado;
  // Return value of DesencriptarMensaje, the total clear length restored.
  int obtenido;
};

// Trace of the first case: HELLO at offset 6 is padded to 8 characters and enciphered to 16
// hexadecimal digits, so the text grows by 11 and its prefix goes from 0013 to 0024. Deciphering
// one 16-character region gives back 8 characters, "HELLO" and three blanks, and the prefix
// becomes 0016. When a region runs past the end, only what is there is taken. AES output grows by
// one for each escaped byte (0020 to 0022). Under meNone the text is left untouched.
const std::vector<CasoRegion> CasosRegion = {
    {"des ascii, 5 characters grow by 11", meDES, false, "0013ABHELLOXY", 6, 1, 5, "0024AB3C88590D218126F2XY",
     16, 1, 16, "0016ABHELLO   XY", 8},
    {"des ebcdic", meDES, true, "0013AB\xC8\xC5\xD3\xD3\xD6XY", 6, 1, 5,
     "0024AB\xF8\xF2\xC1\xC6\xF6\xF7\xF1\xF8\xF2\xF9\xF3\xF3\xF5\xF8\xC5\xC6XY", 16, 1, 16,
     "0016AB\xC8\xC5\xD3\xD3\xD6\x40\x40\x40XY", 8},
    {"des two regions", meDES, false, "0020ABCDEFGHIJKLMNOP", 4, 2, 8, "00365F93AA1F4EE7158AFFBBD7708B5DA6A8",
     32, 2, 16, "0020ABCDEFGHIJKLMNOP", 16},
    {"des three regions, two fit", meDES, false, "0020ABCDEFGHIJKLMNOP", 4, 3, 8,
     "00365F93AA1F4EE7158AFFBBD7708B5DA6A8", 32, 2, 16, "0020ABCDEFGHIJKLMNOP", 16},
    // Regions of 5: the next one starts behind the padded output of the first.
    {"des two regions of 5", meDES, false, "0014HELLOWORLD", 4, 2, 5, "00363C88590D218126F21E47E4C9E5A1D187",
     32, 2, 16, "0020HELLO   WORLD   ", 16},
    {"des region cut at the end", meDES, false, "0009HELLO", 4, 1, 50, "00203C88590D218126F2", 16, 1, 16,
     "0012HELLO   ", 8},
    {"aes without escapes", meAES, false, "00200001234567890123", 4, 1, 16,
     "0020\xB5\xD0\x15\x55\xE5\x75\xA2\x63\x70\xD9\xB4\xAD\x29\x08\x87\xDD", 16, 1, 16,
     "00200001234567890123", 16},
    {"aes grows by one per escaped byte", meAES, false, "0020MENSAJE000000020", 4, 1, 16,
     "0022\xC9\xF9\x93\x6F\\0\x31\\1\x9E\x7D\x58\xF7\xAD\x9E\xA1\x6C\x5A", 18, 1, 18, "0020MENSAJE000000020",
     16},
    {"aes short region padded", meAES, false, "0010HOLAXY", 4, 1, 4,
     "0022\xED\x4D\x08\xCC\x0E\x99\x8A\x24\xC7\x6D\x69\x27\x45\x87\xED\x17XY", 16, 1, 16,
     "0022HOLA            XY", 16},
    {"none leaves the region", meNone, false, "0009HELLO", 4, 1, 5, "0009HELLO", 5, 1, 5, "0009HELLO", 5},
};

TEST(RegionCifrada, EncipherAndDecipher) {
  for (const CasoRegion& c : CasosRegion) {
    // Each case works on its own copy. Deciphering runs on the enciphered text, so descifrado is
    // checked after both steps.
    std::string t = c.claro;
    EXPECT_EQ(EncriptarMensaje(c.modo, t, c.desde, ClaveEbcdic123456, c.ebcdic, c.veces, c.largo),
              c.producido)
        << c.nombre;
    EXPECT_EQ(t, c.cifrado) << c.nombre;
    EXPECT_EQ(
        DesencriptarMensaje(c.modo, t, c.desde, ClaveEbcdic123456, c.ebcdic, c.vecesCifradas, c.largoCifrado),
        c.obtenido)
        << c.nombre;
    EXPECT_EQ(t, c.descifrado) << c.nombre;
  }
}

TEST(RegionCifrada, RegionOutsideTheTextIsRefused) {
  std::string t = "0009HELLO";
  // An offset past the 9-character text and a negative offset both throw, and the text is not
  // changed.
  EXPECT_THROW(EncriptarMensaje(meDES, t, 10, ClaveEbcdic123456, false, 1, 5), EMensajeError);
  EXPECT_THROW(DesencriptarMensaje(meAES, t, -1, ClaveEbcdic123456, false, 1, 5), EMensajeError);
  EXPECT_EQ(t, "0009HELLO");
}

TEST(RegionCifrada, DecipherWithLongZeroDoesNothing) {
  std::string t = "0009HELLO";
  // A region length of 0 deciphers nothing and returns 0.
  EXPECT_EQ(DesencriptarMensaje(meDES, t, 4, ClaveEbcdic123456, false, 1, 0), 0);
  EXPECT_EQ(t, "0009HELLO");
}

// ---- Through the message pipeline ----------------------------------------------

// A message whose body is a 4-character slot for the enciphered length and
// a 16-character text.
class TMensajePrueba : public TMensajeVORTEN {
 public:
  // EncriptadoDesde 35 = 4 prefix digits + 27 header characters + the 4-character slot written by
  // LLenarMensaje, so the enciphered region starts exactly at Dato.
  TMensajePrueba() {
    Registro = 9999;
    Mercado = 'A';
    Agente = "123";
    Operador = "45";
    Secuencia = 42;
    NoInicializarFechaHora = true;
    EncriptadoDesde = 35;
  }
  std::string Dato;

 protected:
  // The slot is written as "0000" and Dato is padded with blanks to 16; ReconstruirMensaje reads
  // the fields back in the same order and skips the slot.
  void LLenarMensaje() override {
    TMensajeVORTEN::LLenarMensaje();
    StreamMensaje().WriteString("0000", 4, ' ');
    StreamMensaje().WriteString(Dato, 16, ' ');
  }
  void ReconstruirMensaje() override {
    TMensajeVORTEN::ReconstruirMensaje();
    StreamMensaje().ReadString(4, "");
    Dato = StreamMensaje().ReadString(16, "");
  }
};

struct CasoMensaje {
  const char* nombre;
  TModoEncripcion modo;
  TSumandosClaveFecha sumandos;
  std::string dato;
  std::string texto;
};

TEST_F(EncripcionTest, MessagesBuildEncipheredAndParseBack) {
  // The prefixes are 4 + 27 + 4 plus the enciphered length: 32 hexadecimal digits for DES give
  // 0067, and 18 escaped AES bytes give 0053. The slot holds that enciphered length, 0016 or 0018.
  const std::string header = "A12345240315102030000429999";
  // The enciphered length goes in EBCDIC digits: the EBCDIC region starts
  // (EbcdicDesde 0) before it, even with no EBCDIC region.
  const std::vector<CasoMensaje> casos = {
      // Key text "240315  ": F2F4F0F3F1F54040.
      {"des",
       meDES,
       {0, 0, 0},
       "SECRETO2CLAVE",
       "0067" + header + "\xF0\xF0\xF1\xF6" + "D3D8EEAA2B486E5F6803757C72181F0F"},
      // Key text "123456  ".
      {"aes",
       meAES,
       {88, 31, 41},
       "MENSAJE000000020",
       "0053" + header + "\xF0\xF0\xF1\xF8" +
           "\xC9\xF9\x93\x6F\\0\x31\\1\x9E\x7D\x58\xF7\xAD\x9E\xA1\x6C\x5A"},
  };
  for (const CasoMensaje& c : casos) {
    Configurar(c.sumandos.Anio, c.sumandos.Mes, c.sumandos.Dia);
    TMensajePrueba m;
    m.Fecha = EncodeDate(2024, 3, 15);
    m.Hora = EncodeTime(10, 20, 30, 0);
    m.ModoEncripcion = c.modo;
    m.EncriptadoLong = 16;
    m.IncluyeLongEncriptado = true;
    m.Dato = c.dato;
    m.ArmarMensaje();
    EXPECT_EQ(m.Mensaje(), c.texto) << c.nombre;
    EXPECT_EQ(m.Longitud(), static_cast<int>(c.texto.size())) << c.nombre;

    TMensajePrueba r;
    r.ModoEncripcion = c.modo;
    r.IncluyeLongEncriptado = true;
    r.X2LongEncriptadoDESIncluida = true;
    r.SetMensaje(c.texto);
    // The parsed Dato comes back padded with blanks to its 16-character field.
    EXPECT_EQ(r.Dato, rtl::Format("%-16s", c.dato)) << c.nombre;
    EXPECT_EQ(r.Secuencia, 42) << c.nombre;
    EXPECT_EQ(r.Registro, 9999) << c.nombre;
  }
}

TEST_F(EncripcionTest, EbcdicRegionThroughThePipeline) {
  Configurar(0, 0, 0);
  const std::string cab =
      "0059A12345240315102030000429999"
      "0000";
  const std::string relleno(8, '\x40');  // blanks converted to EBCDIC, outside the region afterwards
  struct Caso {
    bool enAscii;
    std::string texto;
  };
  const std::vector<Caso> casos = {
      // DES of E2C5C3D9C5E3D6F1 ("SECRETO1" in EBCDIC) is B98584CCBA543172.
      {false, cab + "\xC2\xF9\xF8\xF5\xF8\xF4\xC3\xC3\xC2\xC1\xF5\xF4\xF3\xF1\xF7\xF2" + relleno},
      {true, cab + "B98584CCBA543172" + relleno},
  };
  // With EbcdicEnASCII set, the enciphered digits stay ASCII; without it they become EBCDIC digit
  // codes. The sender enciphers 8 clear characters, while the receiver reads 16 enciphered ones,
  // so the two EncriptadoLong values differ: 31 + 4 + 16 + 8 blanks = 59.
  for (const Caso& c : casos) {
    TMensajePrueba m;
    m.Fecha = EncodeDate(2024, 3, 15);
    m.Hora = EncodeTime(10, 20, 30, 0);
    m.EbcdicDesde = 35;
    m.EbcdicLong = 16;
    m.EncriptadoLong = 8;
    m.EbcdicEnASCII = c.enAscii;
    m.Dato = "SECRETO1";
    m.ArmarMensaje();
    EXPECT_EQ(m.Mensaje(), c.texto) << c.enAscii;

    TMensajePrueba r;
    r.EbcdicDesde = 35;
    r.EbcdicLong = 16;
    r.EncriptadoLong = 16;
    r.EbcdicEnASCII = c.enAscii;
    r.SetMensaje(c.texto);
    EXPECT_EQ(r.Dato, "SECRETO1        ") << c.enAscii;
  }
}

TEST_F(EncripcionTest, EachMessageTakesTheKeyOfItsOwnDate) {
  Configurar(0, 0, 0);
  // "SECRETO1" under the keys of "240315  " and "240316  ".
  const std::string esperado[2] = {"7881312DBF69D9BA", "D30525D904673421"};
  std::vector<std::thread> hilos;
  std::atomic<int> errores{0};
  for (int h = 0; h < 4; ++h) {
    // Four threads alternate between two dates on every iteration, so messages with different
    // dates are built at the same time. Each message's region, the 16 characters at offset 35,
    // must match the key of its own date; mismatches are counted atomically.
    hilos.emplace_back([h, &esperado, &errores]() {
      for (int i = 0; i < 100; ++i) {
        int dia = (h + i) % 2;
        TMensajePrueba m;
        m.Fecha = EncodeDate(2024, 3, 15 + dia);
        m.EncriptadoLong = 8;
        m.Dato = "SECRETO1";
        m.ArmarMensaje();
        if (m.Mensaje().substr(35, 16) != esperado[dia]) ++errores;
      }
    });
  }
  for (std::thread& t : hilos) t.join();
  EXPECT_EQ(errores.load(), 0);
}

TEST_F(EncripcionTest, ZeroHeaderDateUsesTheApplicationDate) {
  FijarHoy();
  Configurar(0, 0, 0);
  TMensajePrueba m;
  m.Fecha = 0;
  m.Hora = 0;
  m.EncriptadoLong = 8;
  m.Dato = "SECRETO1";
  m.ArmarMensaje();
  // The header carries zeros for the date and time, but the key comes from the application date.
  // The region therefore matches the 15 March ciphertext of the previous test.
  EXPECT_EQ(m.Mensaje(), "0059A1234500000000000000042999900007881312DBF69D9BA        ");
}

TEST_F(EncripcionTest, NoKeyNoMessage) {
  TMensajePrueba m;
  m.Fecha = EncodeDate(2024, 3, 15);
  m.EncriptadoLong = 8;
  m.Dato = "SECRETO1";
  // No addends were configured in this test, so building the message throws instead of sending
  // clear text.
  EXPECT_THROW(m.ArmarMensaje(), EMensajeError);
}

}  // namespace
}  // namespace brevik
