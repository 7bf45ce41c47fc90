/*
 * Tests DES encryption of one 64-bit block written as hex text. It checks known answers in both
 * directions, lower-case input, hex digits given in EBCDIC codes, and the exact error for each
 * malformed block or key. It also checks the two hex-digit conversions between ASCII and EBCDIC
 * codes.
 */
#include "brevik/messages/des.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevik/messages/Mensajes.h"

namespace brevik {
namespace {

// Key, plain block and encrypted block, each as 16 hex digits.
struct VectorDes {
  std::string clave;
  std::string claro;
  std::string cifrado;
};

// Published known-answer vectors of the standard.
const std::vector<VectorDes> Vectores = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    // The same key with every parity bit flipped.
    {"123456789ABCDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
};

// Each vector is checked both ways, so decryption must invert encryption for every key.
TEST(Des, AsciiKnownAnswers) {
  for (const VectorDes& v : Vectores) {
    // The result is upper-case hex, so a lower-case result would fail the comparison.
    EXPECT_EQ(EncrDesASCII(v.claro, v.clave), v.cifrado) << v.clave;
    EXPECT_EQ(DecrDesASCII(v.cifrado, v.clave), v.claro) << v.clave;
  }
}

// Lower-case digits in both block and key are accepted, and the result is still upper case.
TEST(Des, AsciiAcceptsLowerCaseDigits) {
  EXPECT_EQ(EncrDesASCII("0123456789abcdef", "133457799bbcdff1"), "85E813540F0AB405");
}

// Block, key and result are each 16 bytes of EBCDIC digit codes. Encryption and decryption must
// invert each other here too.
TEST(Des, EbcdicDigits) {
  const std::string clave = "\xF1\xF3\xF3\xF4\xF5\xF7\xF7\xF9\xF9\xC2\xC2\xC3\xC4\xC6\xC6\xF1";
  const std::string claro = "\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xC1\xC2\xC3\xC4\xC5\xC6";
  const std::string cifrado = "\xF8\xF5\xC5\xF8\xF1\xF3\xF5\xF4\xF0\xC6\xF0\xC1\xC2\xF4\xF0\xF5";
  EXPECT_EQ(EncrDesEBCDIC(claro, clave), cifrado);
  EXPECT_EQ(DecrDesEBCDIC(cifrado, clave), claro);
}

// Each case carries exactly one flaw: a length of 15 or 17, a non-hex character in the block, or a
// short key or a key with a space.
TEST(Des, MalformedBlocksAndKeysAreRefused) {
  struct Caso {
    std::string bloque;
    std::string clave;
    // The whole message must match, including the Latin-1 byte \xe1.
    const char* error;
  };
  const std::vector<Caso> casos = {
      {"0123456789ABCDE", "133457799BBCDFF1", "Bloque DES de longitud inv\xe1lida: 15"},
      {"0123456789ABCDEF0", "133457799BBCDFF1", "Bloque DES de longitud inv\xe1lida: 17"},
      {"0123456789ABCDEG", "133457799BBCDFF1", "Bloque DES no es hexadecimal"},
      {"0123456789ABCDEF", "133457799BBCDFF", "Clave DES de longitud inv\xe1lida: 15"},
      {"0123456789ABCDEF", "1334577 9BBCDFF1", "Clave DES no es hexadecimal"},
  };
  for (const Caso& c : casos) {
    // The matcher needs the exception to be EMensajeError and its message to equal the text
    // exactly.
    const auto refused = ::testing::ThrowsMessage<EMensajeError>(::testing::StrEq(c.error));
    // Encryption and decryption must refuse the same input with the same message.
    EXPECT_THAT([&] { EncrDesASCII(c.bloque, c.clave); }, refused) << c.bloque << " " << c.clave;
    EXPECT_THAT([&] { DecrDesASCII(c.bloque, c.clave); }, refused) << c.bloque << " " << c.clave;
  }
  // ASCII digits are not EBCDIC digits.
  EXPECT_THROW(EncrDesEBCDIC("0123456789ABCDEF", "133457799BBCDFF1"), EMensajeError);
}

// Only hex digits are converted. The space, the "x" and the byte \x40 pass through unchanged in
// both directions.
TEST(Des, HexDigitCodes) {
  EXPECT_EQ(HexAsciiAEbcdic("09AF x"), "\xF0\xF9\xC1\xC6 x");
  EXPECT_EQ(HexEbcdicAAscii("\xF0\xF9\xC1\xC6\x40"), "09AF\x40");
}

}  // namespace
}  // namespace brevik
