// The enciphered region of a platform message: DES with hexadecimal output
// or AES with escape coding, under a day key derived from the header date;
// and the region routines that the message pipeline calls (installed with
// InstalarEncripcionMensajes).
//
// Offsets named Desde are 1-based positions in the whole message text (the
// length prefix included) unless said otherwise. Texts are Windows-1252 or,
// with Ebcdic set, EBCDIC bytes. Routines raise EMensajeError for a region
// outside the text, digits that are not hexadecimal, or a day key asked for
// before the key settings are given.
//
// Thread safety: the settings and the day-key cache are guarded by one
// lock; every other routine has no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "brevik/messages/Mensajes.h"
#include "platform/rtl/DateTime.h"

namespace brevik {

// ---- Settings ---------------------------------------------------------------

// The three addends of the day key: the two-digit year, the month and the
// day are each shifted by their own addend and reduced to two digits.
struct TSumandosClaveFecha {
  int Anio = 0;
  int Mes = 0;
  int Dia = 0;
};

struct TConfigEncripcion {
  // No built-in value: until given, a day key cannot be built and every
  // enciphered region fails.
  std::optional<TSumandosClaveFecha> Sumandos;
  // Hash that turns the AES key text into the cipher key.
  std::string HashClaveAES = "Message Digest 5";
};

// Replaces the settings and empties the day-key cache.
void SetConfigEncripcion(const TConfigEncripcion& Config);
TConfigEncripcion GetConfigEncripcion();

// ---- Hexadecimal and escape coding ------------------------------------------

// Two upper-case digits per byte, high nibble first; with Ebcdic the digit
// codes F0-F9 and C1-C6.
std::string TransToHex(std::string_view Datos, bool Ebcdic);
// Pairs of digits to bytes; a byte that decodes to 0 is stored as the
// mode's blank (20, or 40 with Ebcdic). Raises for an odd count or a
// character that is not a digit of the mode.
std::string TransFromHex(std::string_view Hex, bool Ebcdic);

// Bytes 00, 0A and 2E become escape + "0", "1", "2"; the escape byte becomes
// escape twice. Escape and digits are "\" "0" "1" "2", with Ebcdic their
// codes in the current EBCDIC page.
std::string TransToESC(std::string_view Origen, bool Ebcdic);
// The inverse; an escape followed by any other character keeps both, a lone
// escape at the end is dropped.
std::string TransFromESC(std::string_view Origen, bool Ebcdic);

// ---- Blocks -----------------------------------------------------------------

// 8 bytes to 16 enciphered digits under the 16-digit Clave, and back. In
// ASCII mode a key in EBCDIC digits is read as the same digits.
std::string Encriptar8a16(std::string_view Bloque8, std::string_view Clave, bool Ebcdic);
std::string Desencriptar16a8(std::string_view Hex16, std::string_view Clave, bool Ebcdic);

// One 16-byte block under the 8-byte key: AES-128 through the whole-string
// coder ("Rijndael", CBC, bytes unchanged, zero vector), keyed by the hash of
// the 8 key bytes written twice. Every block starts from the zero vector.
std::string EncrAes(std::string_view Bloque16, std::string_view Clave8);
std::string DecrAes(std::string_view Bloque16, std::string_view Clave8);

// ---- Regions ----------------------------------------------------------------

// Enciphers the Long characters from Desde (cut at the end of the text) in
// groups of 8, the last padded with blanks (40 with Ebcdic); the region is
// replaced by 16 digits per group. Nothing happens for Long <= 0.
void EncriptarDesHex(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int Long);
// Deciphers Long digits from Desde in groups of 16 (a short last group is
// completed with zero digits) and puts Long / 2 bytes in their place.
void DesencriptarDesHex(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int Long);

// Enciphers Long characters from Desde in groups of 16 (the last padded with
// blanks) under the AES key read from Clave's EBCDIC digits; the cipher
// bytes go in escaped, and Long becomes the escaped length.
void EncriptarAesEsc(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int& Long);
// Unescapes the Long characters from Desde, deciphers them in groups of 16
// and puts the clear bytes (padding included) in their place; Long becomes
// their count.
void DesencriptarAesEsc(std::string& Texto, int Desde, bool Ebcdic, std::string_view Clave, int& Long);

// ---- Day key ----------------------------------------------------------------

// The 16 EBCDIC digits of the key text for Fecha: the shifted two-digit
// year, month and day, two blanks, all in EBCDIC. Raises when the addends
// are not set.
std::string ArmarClaveFecha(rtl::TDateTime Fecha);
// N rounded up to a multiple of 8.
int LongitudEncripcion(int N);
// Exactly N characters of Datos from the 1-based Desde, NUL bytes included;
// raises when they are not all there.
std::string xcopysafe(std::string_view Datos, int Desde, int N);

// Trimmed "yymmdd" (yy > 90 is 19yy, else 20yy); 0 for anything else, a zero
// part or a date that does not exist.
rtl::TDateTime VORTEN6ToDate(const std::string& S);
// The day key for Fecha (0: the application date), from the cache when it
// was built for that date.
std::string ChequearArmarClave(rtl::TDateTime Fecha);

// Enciphers Veces regions (0 counts as 1) of Long characters from the
// 0-based Desde with the mode's routine, one after another, and rewrites the
// length prefix. Regions past the end are cut (one region) or dropped
// (several). Returns the number of characters produced.
int EncriptarMensaje(TModoEncripcion Modo, std::string& Texto, int Desde, std::string_view Clave, bool Ebcdic,
                     int Veces, int Long);
// The inverse: Long counts the enciphered characters of one region (DES
// digits or escaped AES bytes). Returns the clear characters obtained;
// nothing happens for Long 0.
int DesencriptarMensaje(TModoEncripcion Modo, std::string& Texto, int Desde, std::string_view Clave,
                        bool Ebcdic, int Veces, int Long);

// Installs the region routines into the message pipeline, keyed by each
// message's header date. Call once at start-up.
void InstalarEncripcionMensajes();

}  // namespace brevik
