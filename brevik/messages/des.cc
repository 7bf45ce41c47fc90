/*
 * Runs one DES block through nettle, with the block and the key given as hexadecimal text.
 * LeerBloque turns 16 digits into 8 bytes, Des schedules the key and enciphers or deciphers, and
 * EscribirBloque writes the result as upper-case digits. The EBCDIC entry points first refuse any
 * byte below 0x80, translate the EBCDIC digit codes to ASCII, run the ASCII path, and translate
 * its output back. Each call builds its own context, so no state is kept between calls.
 */
#include "brevik/messages/des.h"

#include <nettle/des.h>

#include <array>
#include <cstdint>

#include "brevik/messages/Mensajes.h"

namespace brevik {

namespace {

using TBloque = std::array<uint8_t, DES_BLOCK_SIZE>;

// Indexed by a nibble from 0 to 15, so every digit written is upper case.
constexpr char DigitosHex[] = "0123456789ABCDEF";

// Gives -1 for any other character; a byte at or above 0x80 matches none of the ranges whether
// char is signed or not.
int ValorHex(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// Que only names the argument in the error text; the length is checked before any digit is read,
// so a short text never indexes past its end.
TBloque LeerBloque(std::string_view Hex, const char* Que) {
  if (Hex.size() != 2 * DES_BLOCK_SIZE)
    throw EMensajeError(std::string(Que) + " DES de longitud inv\xe1lida: " + std::to_string(Hex.size()));
  TBloque b{};
  for (size_t i = 0; i < b.size(); ++i) {
    int hi = ValorHex(Hex[2 * i]);
    int lo = ValorHex(Hex[2 * i + 1]);
    if (hi < 0 || lo < 0) throw EMensajeError(std::string(Que) + " DES no es hexadecimal");
    // Two digits make one byte, for example "A5" gives 10 << 4 | 5 = 0xA5.
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return b;
}

std::string EscribirBloque(const TBloque& B) {
  std::string s;
  s.reserve(2 * B.size());
  for (uint8_t c : B) {
    // The high nibble comes first, so 0xA5 is written as "A5" and a LeerBloque round trip gives
    // the same byte.
    s += DigitosHex[c >> 4];
    s += DigitosHex[c & 15];
  }
  return s;
}

std::string Des(std::string_view Bloque, std::string_view Clave, bool Encriptar) {
  // Both texts are parsed before the key schedule, so a bad block or key throws before nettle is
  // called.
  TBloque dato = LeerBloque(Bloque, "Bloque");
  TBloque clave = LeerBloque(Clave, "Clave");
  des_ctx ctx;
  // A weak key still gets its schedule; the standard allows it and the
  // peer's keys are never checked for weakness.
  des_set_key(&ctx, clave.data());
  TBloque salida{};
  if (Encriptar)
    des_encrypt(&ctx, salida.size(), salida.data(), dato.data());
  else
    des_decrypt(&ctx, salida.size(), salida.data(), dato.data());
  return EscribirBloque(salida);
}

// Only EBCDIC digit codes are accepted: ASCII digits would otherwise pass
// through the conversion untouched.
std::string_view SoloEbcdic(std::string_view Hex, const char* Que) {
  for (char c : Hex)
    if (static_cast<unsigned char>(c) < 0x80)
      throw EMensajeError(std::string(Que) + " DES no es hexadecimal EBCDIC");
  return Hex;
}

}  // namespace

// Only digits and upper-case letters are mapped, for example '7' to 0xF7 and 'C' to 0xC3;
// lower-case letters are left unchanged.
std::string HexAsciiAEbcdic(std::string_view Hex) {
  std::string s(Hex);
  for (char& c : s) {
    if (c >= '0' && c <= '9')
      c = static_cast<char>(0xF0 + (c - '0'));
    else if (c >= 'A' && c <= 'F')
      c = static_cast<char>(0xC1 + (c - 'A'));
  }
  return s;
}

// The inverse mapping, for example 0xF3 to '3' and 0xC6 to 'F'; other high bytes stay as they are,
// and LeerBloque then rejects them.
std::string HexEbcdicAAscii(std::string_view Hex) {
  std::string s(Hex);
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0xF0 && u <= 0xF9)
      c = static_cast<char>('0' + (u - 0xF0));
    else if (u >= 0xC1 && u <= 0xC6)
      c = static_cast<char>('A' + (u - 0xC1));
  }
  return s;
}

std::string EncrDesASCII(std::string_view Bloque, std::string_view Clave) {
  return Des(Bloque, Clave, true);
}

std::string DecrDesASCII(std::string_view Bloque, std::string_view Clave) {
  return Des(Bloque, Clave, false);
}

std::string EncrDesEBCDIC(std::string_view Bloque, std::string_view Clave) {
  // The order is: check, convert to ASCII, DES, convert back. EscribirBloque only writes
  // upper-case digits, so every output digit has an EBCDIC code.
  return HexAsciiAEbcdic(
      Des(HexEbcdicAAscii(SoloEbcdic(Bloque, "Bloque")), HexEbcdicAAscii(SoloEbcdic(Clave, "Clave")), true));
}

std::string DecrDesEBCDIC(std::string_view Bloque, std::string_view Clave) {
  return HexAsciiAEbcdic(
      Des(HexEbcdicAAscii(SoloEbcdic(Bloque, "Bloque")), HexEbcdicAAscii(SoloEbcdic(Clave, "Clave")), false));
}

}  // namespace brevik
