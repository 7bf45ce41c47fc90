// Conversion between the system's 8-bit character set and EBCDIC.
//
// Two code pages: 0 (international) and 1 (Spanish); any value other than 0
// means 1. Each page is a pair of 256-entry tables built from a short list of
// fixed assignments plus a filling rule, so that the ASCII-to-EBCDIC table is a
// permutation of 0..255 and the EBCDIC-to-ASCII table is its exact inverse:
// converting any byte to EBCDIC and back returns it unchanged.
//
// Thread safety: the tables of both pages are built once, before main runs,
// and never change; SetEBCDICCodePage only switches which pair is current.
// Choose the page at start-up, before other threads convert.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace common {

// 256 bytes indexed by a character code.
using TTablaConversion = std::array<unsigned char, 256>;

constexpr int EBCDICDefaultCodePage = 0;

// The current tables (ASCII to EBCDIC, EBCDIC to ASCII).
const TTablaConversion& TablaEBCDIC();
const TTablaConversion& TablaASCII();

// The code page of the current tables (0 or 1). The unit starts on page 0.
int EBCDICCodePage();

// Makes the tables of CodePage current when it differs from EBCDICCodePage().
void SetEBCDICCodePage(int CodePage);

// Builds the ASCII-to-EBCDIC table of CodePage into Tabla.
void CargarTablaEBCDIC(int CodePage, TTablaConversion& Tabla);

// Fills TablaASCII with "?", then TablaASCII[TablaEBCDIC[i]] = i for i = 0..255.
void ArmarTablaASCII(const TTablaConversion& TablaEBCDIC, TTablaConversion& TablaASCII);

char AsciiCharToEbcdic(char C);
char EbcdicCharToAscii(char C);

// Convert Count bytes of Buffer in place.
void AsciiToEbcdic(char* Buffer, std::size_t Count);
void EbcdicToAscii(char* Buffer, std::size_t Count);

// A converted copy of S; S itself is untouched.
std::string EbcdicToAscii(const std::string& S);

}  // namespace common
