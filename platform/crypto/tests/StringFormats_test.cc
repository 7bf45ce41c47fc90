#include "platform/crypto/StringFormats.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/CipherErrors.h"

namespace crypto {
namespace {

// The bytes 00 01 02 ... (n of them).
std::string Counting(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += char(i);
  return s;
}

struct TRendering {
  std::size_t n;
  std::int32_t format;
  const char* text;
};

const TRendering kRenderings[] = {
    {1, sfHex, "00"},
    {1, sfMIME64, "AA=="},
    {1, sfUU, "!````"},
    {1, sfXX, "-++++"},
    {2, sfHex, "0001"},
    {2, sfMIME64, "AAE="},
    {2, sfUU, "\"``$`"},
    {2, sfXX, "0++2+"},
    {3, sfHex, "000102"},
    {3, sfMIME64, "AAEC"},
    {3, sfUU, "#``$\""},
    {3, sfXX, "1++20"},
    {4, sfHex, "00010203"},
    {4, sfMIME64, "AAECAw=="},
    {4, sfUU, "$``$\"`P``"},
    {4, sfXX, "2++20+k++"},
    {46, sfHex,
     "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D"},
    {46, sfMIME64, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ=="},
    {46, sfUU, "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL!+0``"},
    {46, sfXX, "h++20+kE3-UQ60Ec91+oC1l+F2VAI3FML4-YO4lkR5VwU6G6X70Ia7mUd8Wgg-9E++"},
    {3, sfHexLower, "000102"},
    {26, sfHexLower, "000102030405060708090a0b0c0d0e0f10111213141516171819"},
    {5, sfCopy, "\x00\x01\x02\x03\x04"},
};

TEST(StringFormats, RenderingsOfCountingBytes) {
  for (const auto& r : kRenderings) {
    std::string expected(r.text, r.format == sfCopy ? r.n : std::char_traits<char>::length(r.text));
    EXPECT_EQ(FormatEncode(Counting(r.n), r.format), expected) << r.n << " " << r.format;
    if (r.format != sfHexLower) {
      EXPECT_EQ(FormatDecode(expected, r.format), Counting(r.n)) << r.n << " " << r.format;
    }
  }
}

TEST(StringFormats, DefaultIsBase64AndEmptyFormatGivesNothing) {
  EXPECT_EQ(FormatEncode("AB", sfDefault), "QUI=");
  EXPECT_EQ(FormatDecode("QUI=", sfDefault), "AB");
  EXPECT_EQ(FormatEncode("AB", sfEmpty), "");
  EXPECT_EQ(FormatDecode("QUI=", sfEmpty), "");
}

// Every byte value and lengths around the UU line of 45 bytes.
TEST(StringFormats, RoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(255 - i);
  for (std::int32_t format : {sfCopy, sfHex, sfMIME64, sfDefault, sfUU, sfXX}) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 89u, 90u, 91u, 256u}) {
      std::string data = all.substr(0, n);
      EXPECT_EQ(FormatDecode(FormatEncode(data, format), format), data) << format << " " << n;
    }
  }
}

struct TDecoding {
  std::int32_t format;
  std::string text;
  std::string bytes;
};

const TDecoding kDecodings[] = {
    {sfHex, "0a1B", "\x0a\x1b"},
    {sfHex, "0A 1B", "\x0a\x1b"},
    {sfHex, "ff$0A1B", "\x0a\x1b"},
    {sfHex, "0x41", "\x10\x41"},      // "X" is a nibble of value 16
    {sfHex, "X1", "\x01"},            // a high nibble of 16 drops out
    {sfHex, "$41$42", "\x41\x42"},    // only the first "$" restarts
    {sfHex, "41h, 42h", "\x41\x42"},  // "h" and separators are skipped
    {sfHex, "414", "\x41"},           // an odd last digit is dropped
    {sfHexLower, "0a1b", "\x01"},     // letters never match after upper-casing
    {sfHexLower, "4142", "\x41\x42"},
    {sfMIME64, "QUI", "AB"},                                 // missing padding is accepted
    {sfMIME64, "QUJD\r\nREVG", std::string("ABCDEF\0", 7)},  // separators add zero bytes
    {sfMIME64, "QUJDREVG", "ABCDEF"},
    {sfUU, "", ""},
    {sfXX, "-++++", std::string(1, '\0')},
};

TEST(StringFormats, LenientDecoding) {
  for (const auto& d : kDecodings)
    EXPECT_EQ(FormatDecode(d.text, d.format), d.bytes) << d.format << " \"" << d.text << "\"";
}

struct TBadInput {
  std::int32_t format;
  std::string text;
  const char* message;
};

const TBadInput kBadInputs[] = {
    {sfHex, "0G", "Input is not an valid Hexadecimal Format."},
    {sfHex, "41.42", "Input is not an valid Hexadecimal Format."},
    {sfHexLower, "zz", "Input is not an valid Hexadecimal lowercase Format."},
    {sfMIME64, "QU.I", "Input is not an valid MIME Base 64 Format."},
    {sfMIME64, "QUI#", "Input is not an valid MIME Base 64 Format."},
    {sfDefault, "Q~I", "Input is not an valid MIME Base 64 Format."},
    {sfUU, "!`", "Input is not an valid UU Coding Format."},       // an announced character missing
    {sfUU, "\n!````", "Input is not an valid UU Coding Format."},  // a line break where a count is due
    {sfUU, "a````", "Input is not an valid UU Coding Format."},    // lower case is outside the alphabet
    {sfUU, "N", "Input is not an valid UU Coding Format."},        // a count above 45
    {sfXX, "-+{++", "Input is not an valid XX Coding Format."},
    {sfXX, "-+", "Input is not an valid XX Coding Format."},
};

TEST(StringFormats, InvalidInputRaises) {
  for (const auto& b : kBadInputs) {
    try {
      FormatDecode(b.text, b.format);
      ADD_FAILURE() << "no error for \"" << b.text << "\"";
    } catch (const ECipherError& e) {
      EXPECT_EQ(e.Message(), b.message) << b.text;
    }
  }
}

TEST(StringFormats, UnknownFormatRaises) {
  for (std::int32_t format : {2, -2, 64, 4197}) {
    std::string expected = "String Format \"" + std::to_string(format) + "\" not exists.";
    try {
      FormatEncode("x", format);
      ADD_FAILURE() << format;
    } catch (const ECipherError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
    try {
      FormatDecode("x", format);
      ADD_FAILURE() << format;
    } catch (const ECipherError& e) {
      EXPECT_EQ(e.Message(), expected);
    }
  }
}

}  // namespace
}  // namespace crypto
