// Text renderings of binary data, by format number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace crypto {

inline constexpr std::int32_t sfDefault = -1;  // same as sfMIME64
inline constexpr std::int32_t sfEmpty = 0;     // always gives an empty text
inline constexpr std::int32_t sfCopy = 1;      // bytes unchanged
inline constexpr std::int32_t sfHex = 16;
inline constexpr std::int32_t sfHexLower = 1016;
inline constexpr std::int32_t sfMIME64 = 4196;
inline constexpr std::int32_t sfUU = 21845;
inline constexpr std::int32_t sfXX = 22616;

// Renders bytes in the format. Never fails for a known format; raises
// ECipherError "String Format "<n>" not exists." for an unknown one.
std::string FormatEncode(std::string_view bytes, std::int32_t format);

// Parses a text of the format back to bytes. Raises ECipherError
// "Input is not an valid <name> Format." when the text is not valid in the
// format, and the unknown-format error above.
//
// The parsers are lenient in the ways existing data relies on:
// - Hexadecimal accepts separators and "0x"/"$"/"h" decorations; "X"
//   counts as a digit of value 16, a "$" drops what was read before it,
//   an odd last digit is dropped. Lowercase hexadecimal upper-cases its
//   input first, so only texts of the digits 0-9 read back.
// - MIME Base 64 accepts missing "=" padding and separators, but the
//   separators still count in the expected length, so they add zero bytes.
// - UU and XX take the lines run together without line breaks.
std::string FormatDecode(std::string_view text, std::int32_t format);

}  // namespace crypto
