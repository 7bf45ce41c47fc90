// Windows-1252 <-> UTF-8 at the edges that are Unicode by nature (XML, SOAP,
// windows, file names, logs for people). Inside the programs text stays
// Windows-1252.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// Every byte maps to one character; the five bytes that Windows-1252 leaves
// undefined (81 8D 8F 90 9D) map to the control characters of the same number.
std::string Cp1252ToUtf8(std::string_view s);

// Characters without a Windows-1252 byte, and malformed UTF-8 sequences,
// become '?'. Cp1252ToUtf8 followed by Utf8ToCp1252 gives every byte back.
std::string Utf8ToCp1252(std::string_view s);

// ISO-8859-1: every byte is the character of the same number.
std::string Latin1ToUtf8(std::string_view s);

// The Unicode character of a Windows-1252 byte.
char32_t Cp1252ToUnicode(unsigned char c);

// True when `bytes` are valid UTF-8 (no overlong forms, surrogates or
// values beyond U+10FFFF); plain ASCII is too.
bool IsUtf8(std::string_view bytes);

}  // namespace rtl
