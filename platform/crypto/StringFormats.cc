/*
 * Converts byte strings to and from text formats chosen by number: hexadecimal in two cases, MIME
 * Base 64, the UU and XX line codings, plus plain copy and empty. FormatEncode and FormatDecode
 * dispatch on the number. The decoders first scan the whole text against the characters they
 * accept and raise the format's error, then parse, skipping characters outside the alphabet. UU
 * and XX share one coder and differ only in alphabet and accepted separators.
 */
#include "platform/crypto/StringFormats.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/CipherErrors.h"
#include "platform/rtl/Format.h"

namespace crypto {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kXX[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// UU: "`" for 0, then the characters 0x21..0x5F for 1..63.
constexpr char kUU[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

constexpr std::size_t kUULineBytes = 45;

[[noreturn]] void Invalid(const char* formatName) {
  throw ECipherError(rtl::Format("Input is not an valid %s Format.", formatName));
}

bool IsIn(char c, const char* set) {
  // strchr also matches the terminating NUL, so '\0' is ruled out first; IndexIn does the same.
  return c != '\0' && std::strchr(set, c) != nullptr;
}

int IndexIn(char c, const char* alphabet) {
  if (c == '\0') return -1;
  const char* p = std::strchr(alphabet, c);
  return p ? int(p - alphabet) : -1;
}

char Upper(char c) {
  // Upper-cases ASCII letters only and does not depend on the locale.
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

std::string HexEncode(std::string_view bytes, const char* digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string HexDecode(std::string_view text, const char* digits, const char* formatName) {
  static constexpr char kAllowed[] = "0123456789ABCDEFabcdefXx$hH ()[]{},;:-_/\\*+\"'\t\n\r";
  for (char c : text)
    if (!IsIn(c, kAllowed)) Invalid(formatName);
  // Digits of the format, then "X" (nibble 16) and "$" (start again).
  const std::string table = std::string(digits) + "X$";
  std::string out;
  int high = -1;
  bool restarted = false;  // only the first "$" restarts; later ones are skipped
  for (char c : text) {
    int v = IndexIn(Upper(c), table.c_str());
    if (v < 0) continue;
    if (v == 17) {
      if (!restarted) {
        out.clear();
        high = -1;
        restarted = true;
      }
      continue;
    }
    // Digits pair up high nibble first, so "4A1" gives the single byte 0x4A and the unpaired 1 is
    // dropped.
    if (high < 0) {
      high = v;
    } else {
      // Only the low byte is kept: with "X" (16) as the low digit after 1, the result is (1 << 4)
      // | 16 = 0x10.
      out += char(std::uint8_t((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    // Each group packs up to three bytes into 24 bits, with missing bytes read as zero.
    for (std::size_t j = 0; j < 3; ++j) v = (v << 8) | (j < n ? std::uint8_t(bytes[i + j]) : 0);
    // n bytes yield n + 1 symbols and 3 - n "=", so a one-byte group ends in "==".
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? kBase64[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  static constexpr char kExtra[] = " $()[]{},;:-_\\*\"'\t\n\r";
  for (char c : text)
    if (IndexIn(c, kBase64) < 0 && c != '=' && !IsIn(c, kExtra)) Invalid("MIME Base 64");
  std::string padded(text);
  // The text is padded to a multiple of four characters, so six characters gain two "=".
  padded.append((4 - padded.size() % 4) % 4, '=');
  // The expected length counts every character, separators included; each
  // "=" lowers it by one. Groups are read until it is used up, so missing
  // symbols read as zero bits and a "=" inside the text takes bytes back.
  std::ptrdiff_t due = std::ptrdiff_t(padded.size() / 4 * 3);
  std::string out;
  std::size_t pos = 0;
  while (due > 0) {
    std::uint32_t bits = 0;
    for (int need = 4; need > 0 && pos < padded.size(); ++pos) {
      char c = padded[pos];
      int v = IndexIn(c, kBase64);
      if (v < 0 && c != '=') continue;
      bits <<= 6;
      if (c == '=')
        --due;
      else
        bits |= std::uint32_t(v);
      --need;
    }
    // For example, in "TWE=" due starts at 3, the "=" lowers it to 2, two bytes are emitted, and
    // due drops below zero, ending the loop.
    std::ptrdiff_t take = std::min<std::ptrdiff_t>(3, due);
    if (take >= 0) {
      for (std::ptrdiff_t j = 0; j < take; ++j) out += char(std::uint8_t(bits >> (16 - 8 * j)));
    } else {
      // A negative take removes that many bytes already emitted, but never more than out holds.
      out.resize(out.size() - std::min<std::size_t>(out.size(), std::size_t(-take)));
    }
    due -= 3;
  }
  return out;
}

std::string UUEncode(std::string_view bytes, const char* alphabet) {
  std::string out;
  // Each line carries up to 45 bytes and starts with its byte count, written in the same alphabet.
  for (std::size_t line = 0; line < bytes.size(); line += kUULineBytes) {
    std::size_t n = std::min(kUULineBytes, bytes.size() - line);
    out += alphabet[n];
    for (std::size_t i = 0; i < n; i += 3) {
      std::uint32_t v = 0;
      // The last group of a line is zero-filled to three bytes, so 45 bytes give 60 data
      // characters.
      for (std::size_t j = 0; j < 3; ++j) v = (v << 8) | (i + j < n ? std::uint8_t(bytes[line + i + j]) : 0);
      for (int j = 0; j < 4; ++j) out += alphabet[(v >> (18 - 6 * j)) & 63];
    }
  }
  return out;
}

std::string UUDecode(std::string_view text, const char* alphabet, const char* extra, const char* formatName) {
  // Check the whole text first: every line start announces its count, and
  // every announced character must follow.
  std::size_t outstanding = 0;
  for (char c : text) {
    int v = IndexIn(c, alphabet);
    if (v < 0) {
      // A separator where a count is expected, at the start or right after a finished line, makes
      // the text invalid.
      if (!IsIn(c, extra) || outstanding == 0) Invalid(formatName);
    } else if (outstanding > 0) {
      --outstanding;
    } else {
      if (v > int(kUULineBytes)) Invalid(formatName);
      // A count v requires (4 * v + 2) / 3 characters after it: 60 for 45.
      outstanding = (4 * std::size_t(v) + 2) / 3;
    }
  }
  if (outstanding > 0) Invalid(formatName);

  std::string out;
  std::size_t pos = 0;
  // next skips separators and yields the next alphabet value, returning false at the end of the
  // text.
  auto next = [&](int& value) {
    while (pos < text.size()) {
      int v = IndexIn(text[pos++], alphabet);
      if (v >= 0) {
        value = v;
        return true;
      }
    }
    return false;
  };
  while (pos < text.size()) {
    int count = IndexIn(text[pos++], alphabet);
    if (count < 0) Invalid(formatName);
    // Each group of four symbols gives up to three bytes, and the last group gives only what is
    // still owed: a count of 4 gives 3 bytes, then 1.
    for (int due = count; due > 0; due -= 3) {
      std::uint32_t v = 0;
      // A group cut short by the end of the text is not shifted into place.
      for (int j = 0, d = 0; j < 4 && next(d); ++j) v = (v << 6) | std::uint32_t(d);
      for (int j = 0; j < std::min(3, due); ++j) out += char(std::uint8_t(v >> (16 - 8 * j)));
    }
  }
  return out;
}

[[noreturn]] void UnknownFormat(std::int32_t format) {
  throw ECipherError(rtl::Format("String Format \"%d\" not exists.", format));
}

}  // namespace

std::string FormatEncode(std::string_view bytes, std::int32_t format) {
  switch (format) {
    case sfEmpty:
      return {};
    case sfCopy:
      return std::string(bytes);
    case sfHex:
      return HexEncode(bytes, kHexUpper);
    case sfHexLower:
      return HexEncode(bytes, kHexLower);
    case sfDefault:
    case sfMIME64:
      return Base64Encode(bytes);
    case sfUU:
      return UUEncode(bytes, kUU);
    case sfXX:
      return UUEncode(bytes, kXX);
  }
  // Reached only for a number no case matched; UnknownFormat throws, so no return follows.
  UnknownFormat(format);
}

std::string FormatDecode(std::string_view text, std::int32_t format) {
  switch (format) {
    case sfEmpty:
      return {};
    case sfCopy:
      return std::string(text);
    case sfHex:
      return HexDecode(text, kHexUpper, "Hexadecimal");
    case sfHexLower:
      return HexDecode(text, kHexLower, "Hexadecimal lowercase");
    case sfDefault:
    case sfMIME64:
      return Base64Decode(text);
    case sfUU:
      return UUDecode(text, kUU, " \t\n\r", "UU Coding");
    case sfXX:
      // XX also accepts quotes and brackets between characters, while UU accepts only whitespace.
      return UUDecode(text, kXX, " \t\n\r\"()[]'", "XX Coding");
  }
  UnknownFormat(format);
}

}  // namespace crypto
