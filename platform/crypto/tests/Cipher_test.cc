#include "platform/crypto/Cipher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/CipherErrors.h"
#include "platform/crypto/StringFormats.h"
#include "platform/crypto/tests/Hex_support.h"

namespace crypto {
namespace {

using testing::FromHex;

TBytes Bytes(const std::string& hex) {
  std::string s = FromHex(hex);
  return TBytes(s.begin(), s.end());
}

const std::string kFox = "The quick brown fox jumps over the lazy!";

TCipher Keyed(const char* cipher, TCipherMode mode, const std::string& keyText, const char* hash,
              const TBytes* iv) {
  TCipher c(CreateBlockCipher(cipher), mode);
  c.InitKey(keyText, FindHash(hash), iv);
  return c;
}

struct TKnownAnswer {
  std::string plain;
  std::string encoded;
};

// Blowfish, key text K2R5T1W7P3D6 through RIPEMD-256, cmCTS, Base 64.
const TKnownAnswer kBlowfishCts[] = {
    {"", ""},
    {"a", "ww=="},
    {"hola", "ykiDyw=="},
    {"password123", "niX+odlVFARWjxc="},
    {"ABCDEFGHIJKLMNOPQ", "LzWMiEBRxq7mrNdkjz+53JQ="},
    {kFox, "YvpOE+oywqP9gqhX1pGUQekQPzCIJTXb7J9yhlHxeG4HBzhaYWAesA=="},
};

// Rijndael (14 rounds, older key expansion), key text Q4W6Z1X8C3V5B7N2H9
// through RIPEMD-256, cmCBC, hexadecimal.
const TKnownAnswer kRijndaelCbc[] = {
    {"", ""},
    {"a", "AD"},
    {"hola", "A4AB2A0B"},
    {"password123", "BCA535192BB43E5A17AF03"},
    {"ABCDEFGHIJKLMNOPQ", "DAF2DF76F3F38E09A091C2E62C9200FC20"},
    {kFox, "BA1A8229C062976573A978466D9D2DA2051D8131C579EAFEA293343CA5399396CACE35656B46EDA1"},
};

TEST(Cipher, DefaultVectors) {
  TCipher bf = Keyed("Blowfish", cmCTS, "K2R5T1W7P3D6", "RIPEMD256", nullptr);
  EXPECT_EQ(bf.Vector(), Bytes("2C00E7BECB3E16B7"));
  TCipher rj = Keyed("Rijndael", cmCBC, "Q4W6Z1X8C3V5B7N2H9", "RIPEMD256", nullptr);
  EXPECT_EQ(rj.Vector(), Bytes("5AD1FAF49DC15BE6119280727CB24865"));
}

TEST(Cipher, BlowfishCtsKnownAnswers) {
  TCipher c = Keyed("Blowfish", cmCTS, "K2R5T1W7P3D6", "RIPEMD256", nullptr);
  for (const auto& k : kBlowfishCts) {
    EXPECT_EQ(c.EncodeString(k.plain, sfDefault), k.encoded) << k.plain;
    EXPECT_EQ(c.EncodeString(k.plain, sfMIME64), k.encoded) << k.plain;
    EXPECT_EQ(c.DecodeString(k.encoded, sfMIME64), k.plain) << k.plain;
  }
}

TEST(Cipher, RijndaelCbcKnownAnswers) {
  TCipher c = Keyed("Rijndael", cmCBC, "Q4W6Z1X8C3V5B7N2H9", "RIPEMD256", nullptr);
  for (const auto& k : kRijndaelCbc) {
    EXPECT_EQ(c.EncodeString(k.plain, sfHex), k.encoded) << k.plain;
    EXPECT_EQ(c.DecodeString(k.encoded, sfHex), k.plain) << k.plain;
  }
}

struct TMd5Answer {
  std::string keyHex;
  std::string ivHex;
  std::string plain;
  std::int32_t format;
  std::string result;  // hexadecimal for the copy format
};

// Rijndael with the key text through MD5 and a given vector, cmCBC.
const TMd5Answer kMd5Answers[] = {
    {"31323334353637383132333435363738", "00000000000000000000000000000000", "HELLO WORLD 1234", sfCopy,
     "4B71695AC43CDD35C5092D35AF12DB40"},
    {"31323334353637383132333435363738", "00000000000000000000000000000000", "HELLO", sfCopy, "5F45277E5A"},
    {"31323334353637383132333435363738", "00000000000000000000000000000000", "HELLO WORLD 1234 AND MORE",
     sfHex, "4B71695AC43CDD35C5092D35AF12DB40D5E835DFF332289155"},
    {"F1F2F3F4F5F64040F1F2F3F4F5F64040", "00000000000000000000000000000000", "0001234567890123", sfHex,
     "B5D01555E575A26370D9B4AD290887DD"},
    {"4B3252355431573750334436", "000102030405060708090A0B0C0D0E0F", "password123", sfMIME64,
     "6voqt0f1hf1g/Wk="},
};

TEST(Cipher, Md5KeyWithVectorKnownAnswers) {
  for (const auto& k : kMd5Answers) {
    TBytes iv = Bytes(k.ivHex);
    TCipher c = Keyed("Rijndael", cmCBC, FromHex(k.keyHex), "Message Digest 5", &iv);
    std::string expected = k.format == sfCopy ? FromHex(k.result) : k.result;
    EXPECT_EQ(c.EncodeString(k.plain, k.format), expected) << k.plain;
    EXPECT_EQ(c.DecodeString(expected, k.format), k.plain) << k.plain;
  }
}

struct TRawAnswer {
  const char* cipher;
  TCipherMode mode;
  std::int32_t format;
  std::string key;
  std::string plain;
  std::string encoded;
};

// Key bytes used directly, not hashed: Blowfish with a 12-byte key, and
// Rijndael with an 18-byte key (AES-192 after zero padding).
const TRawAnswer kRawAnswers[] = {
    {"Blowfish", cmCTS, sfMIME64, "K2R5T1W7P3D6", "a", "sQ=="},
    {"Blowfish", cmCTS, sfMIME64, "K2R5T1W7P3D6", "hola", "uBK8pA=="},
    {"Blowfish", cmCTS, sfMIME64, "K2R5T1W7P3D6", "password123", "YBq03HJiP8pitHI="},
    {"Blowfish", cmCTS, sfMIME64, "K2R5T1W7P3D6", "ABCDEFGHIJKLMNOPQ", "tro1lDknfSbPx1xNgQP86KU="},
    {"Blowfish", cmCTS, sfMIME64, "K2R5T1W7P3D6", kFox,
     "GQXG/W23AgwlwX+e4mn6J2o6PXdO+I92IcY6GeS4nKpdIurFqngZgw=="},
    {"Rijndael", cmCBC, sfHex, "Q4W6Z1X8C3V5B7N2H9", "a", "28"},
    {"Rijndael", cmCBC, sfHex, "Q4W6Z1X8C3V5B7N2H9", "hola", "21DB2AE0"},
    {"Rijndael", cmCBC, sfHex, "Q4W6Z1X8C3V5B7N2H9", "password123", "39D535F29DCF2D1EF5C532"},
    {"Rijndael", cmCBC, sfHex, "Q4W6Z1X8C3V5B7N2H9", "ABCDEFGHIJKLMNOPQ",
     "A31693350E985FD0047ED6D7DE11E20F8A"},
    {"Rijndael", cmCBC, sfHex, "Q4W6Z1X8C3V5B7N2H9", kFox,
     "2A6E9AAD07ABDEC14AE72A583F47416423EC970727ED6D54953853E81A8DA81EF56FF5E90600C3EA"},
};

TEST(Cipher, RawKeyKnownAnswers) {
  for (const auto& k : kRawAnswers) {
    TCipher c(CreateBlockCipher(k.cipher), k.mode);
    c.Init(k.key, nullptr);
    EXPECT_EQ(c.EncodeString(k.plain, k.format), k.encoded) << k.cipher << " " << k.plain;
    EXPECT_EQ(c.DecodeString(k.encoded, k.format), k.plain) << k.cipher << " " << k.plain;
  }
}

// Every mode and format, every length from 0 to 49 (whole blocks and tails
// of both block sizes), with and without a vector.
TEST(Cipher, RoundTripsOfEveryModeAndFormat) {
  std::string text;
  for (int i = 0; i < 49; ++i) text += char(0xC1 + i * 37);
  TBytes iv = Bytes("000102030405060708090A0B0C0D0E0F");
  for (const char* cipher : {"Blowfish", "Rijndael"}) {
    for (int mode = cmCTS; mode <= cmCFBMAC; ++mode) {
      for (std::int32_t format : {sfDefault, sfCopy, sfHex, sfMIME64, sfUU, sfXX}) {
        for (const TBytes* vector : {static_cast<const TBytes*>(nullptr), static_cast<const TBytes*>(&iv)}) {
          TCipher c = Keyed(cipher, TCipherMode(mode), "clave", "RIPEMD-256", vector);
          for (std::size_t n = 0; n <= text.size(); ++n) {
            std::string plain = text.substr(0, n);
            std::string coded = c.EncodeString(plain, format);
            ASSERT_EQ(c.DecodeString(coded, format), plain)
                << cipher << " mode " << mode << " format " << format << " length " << n;
          }
        }
      }
    }
  }
}

// The enciphering modes keep the length and change the text; the MAC modes
// leave the text as it is.
TEST(Cipher, LengthKeptAndDataChanged) {
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTU";  // 21 bytes: whole blocks and a tail
  for (const char* cipher : {"Blowfish", "Rijndael"}) {
    for (int mode = cmCTS; mode <= cmCFBMAC; ++mode) {
      TCipher c = Keyed(cipher, TCipherMode(mode), "clave", "MD5", nullptr);
      std::string coded = c.EncodeString(plain, sfCopy);
      ASSERT_EQ(coded.size(), plain.size());
      if (mode >= cmCTSMAC) {
        EXPECT_EQ(coded, plain) << cipher << " " << mode;
      } else {
        EXPECT_NE(coded.substr(0, 16), plain.substr(0, 16)) << cipher << " " << mode;
        EXPECT_NE(coded.substr(16), plain.substr(16)) << cipher << " " << mode;
      }
    }
  }
}

// The whole-string coder starts every call from the vector, while raw
// calls carry the feedback register on until Done().
TEST(Cipher, FeedbackCarriesOverUntilDone) {
  TCipher c = Keyed("Blowfish", cmCTS, "K2R5T1W7P3D6", "RIPEMD256", nullptr);
  std::string a = "password", b = "password";
  c.Encode(reinterpret_cast<std::uint8_t*>(a.data()), a.size());
  c.Encode(reinterpret_cast<std::uint8_t*>(b.data()), b.size());
  EXPECT_NE(a, b);
  c.Done();
  std::string again = "password";
  c.Encode(reinterpret_cast<std::uint8_t*>(again.data()), again.size());
  EXPECT_EQ(again, a);
  EXPECT_EQ(c.EncodeString("hola", sfMIME64), "ykiDyw==");
  EXPECT_EQ(c.EncodeString("hola", sfMIME64), "ykiDyw==");
}

TEST(Cipher, EmptyTextIgnoresTheFormat) {
  TCipher c = Keyed("Blowfish", cmCTS, "x", "MD5", nullptr);
  EXPECT_EQ(c.EncodeString("", 12345), "");
  EXPECT_EQ(c.DecodeString("", 12345), "");
}

TEST(Cipher, NamesIgnoreCaseAndClassPrefix) {
  for (const char* name : {"blowfish", "BLOWFISH", "TCipher_Blowfish"}) {
    auto c = CreateBlockCipher(name);
    EXPECT_EQ(c->BlockSize(), 8u) << name;
  }
  for (const char* name : {"rijndael", "TCipher_Rijndael"})
    EXPECT_EQ(CreateBlockCipher(name)->BlockSize(), 16u);
  EXPECT_EQ(FindHash("message digest 5"), THashKind::MD5);
  EXPECT_EQ(FindHash("THash_MD5"), THashKind::MD5);
  EXPECT_EQ(FindHash("RipeMD-256"), THashKind::RIPEMD256);
}

TEST(Cipher, BadArgumentsRaise) {
  struct TCase {
    const char* what;
    void (*call)();
    const char* error;
  };
  const TCase cases[] = {
      {"unknown cipher", [] { CreateBlockCipher("Twofish"); }, "Unknown cipher \"Twofish\""},
      {"empty cipher name", [] { CreateBlockCipher(""); }, "Unknown cipher \"\""},
      {"unknown hash", [] { FindHash("SHA1"); }, "Unknown hash \"SHA1\""},
      {"empty hash name", [] { FindHash(""); }, "Unknown hash \"\""},
      {"mode out of range", [] { TCipher(CreateBlockCipher("Blowfish"), TCipherMode(8)); },
       "Unknown cipher mode 8"},
      {"short vector",
       [] {
         TBytes iv(15, 0);
         TCipher(CreateBlockCipher("Rijndael"), cmCBC).Init("k", &iv);
       },
       "The initialization vector needs 16 bytes"},
      {"empty Blowfish key", [] { TCipher(CreateBlockCipher("Blowfish"), cmCBC).Init("", nullptr); },
       "Blowfish needs a key of at least one byte"},
      {"no key", [] { TCipher(CreateBlockCipher("Blowfish"), cmCBC).EncodeString("x", sfHex); },
       "The cipher has no key"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { c.call(); }, ::testing::ThrowsMessage<ECipherError>(::testing::StrEq(c.error)))
        << c.what;
  }
}

}  // namespace
}  // namespace crypto
