// Single-block DES with its blocks and keys given as hexadecimal text.
//
// Blocks and keys are 16 hexadecimal digits (the 64-bit key with its parity
// bits, which are ignored). The ASCII routines take and give the digits
// "0"-"9", "A"-"F" (lower case accepted on input); the EBCDIC routines the
// digit codes F0-F9 and C1-C6. Output digits are upper case. Any other
// length or character raises EMensajeError. No state: any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace brevik {

std::string EncrDesASCII(std::string_view Bloque, std::string_view Clave);
std::string DecrDesASCII(std::string_view Bloque, std::string_view Clave);
std::string EncrDesEBCDIC(std::string_view Bloque, std::string_view Clave);
std::string DecrDesEBCDIC(std::string_view Bloque, std::string_view Clave);

// Hexadecimal digits between their ASCII and EBCDIC codes; other characters
// are kept as they stand.
std::string HexAsciiAEbcdic(std::string_view Hex);
std::string HexEbcdicAAscii(std::string_view Hex);

}  // namespace brevik
