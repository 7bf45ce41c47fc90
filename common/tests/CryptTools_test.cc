#include "common/CryptTools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/CipherErrors.h"

namespace common {
namespace {

using crypto::cmCBC;
using crypto::cmCTS;

const std::string kFox = "The quick brown fox jumps over the lazy!";

// The three parameter sets in use.
struct TParams {
  const char* name;
  std::string cipher;
  std::string key;
  crypto::TCipherMode mode;
  std::int32_t format;
  std::string hash;
  const crypto::TBytes* iv;
};

const crypto::TBytes kZeroVector(16, 0);

const TParams kSets[] = {
    {"configuration", "Blowfish", kDefaultConfigKey, cmCTS, crypto::sfDefault, "", nullptr},
    {"fields", "Rijndael", kDefaultFieldKey, cmCBC, crypto::sfHex, "", nullptr},
    {"messages", "Rijndael", "1234567812345678", cmCBC, crypto::sfCopy, "Message Digest 5", &kZeroVector},
};

std::string Encode(const TParams& p, const std::string& text) {
  return EncodeStr(text, p.cipher, p.key, p.mode, p.format, p.hash, p.iv);
}

std::string Decode(const TParams& p, const std::string& text) {
  return DecodeStr(text, p.cipher, p.key, p.mode, p.format, p.hash, p.iv);
}

struct TKnown {
  int set;
  std::string plain;
  std::string coded;
};

const TKnown kKnown[] = {
    {0, "a", "ww=="},
    {0, "password123", "niX+odlVFARWjxc="},
    {0, kFox, "YvpOE+oywqP9gqhX1pGUQekQPzCIJTXb7J9yhlHxeG4HBzhaYWAesA=="},
    {1, "hola", "A4AB2A0B"},
    {1, "ABCDEFGHIJKLMNOPQ", "DAF2DF76F3F38E09A091C2E62C9200FC20"},
    {2, "HELLO", "\x5F\x45\x27\x7E\x5A"},
    {2, "HELLO WORLD 1234", "\x4B\x71\x69\x5A\xC4\x3C\xDD\x35\xC5\x09\x2D\x35\xAF\x12\xDB\x40"},
};

TEST(CryptTools, KnownAnswersOfTheParameterSets) {
  for (const auto& k : kKnown) {
    EXPECT_EQ(Encode(kSets[k.set], k.plain), k.coded) << kSets[k.set].name << " " << k.plain;
    EXPECT_EQ(Decode(kSets[k.set], k.coded), k.plain) << kSets[k.set].name << " " << k.plain;
  }
}

TEST(CryptTools, EmptyTextGivesEmptyResult) {
  for (const auto& p : kSets) {
    for (const std::string& key : {std::string(), p.key, std::string("otra clave")}) {
      TParams q = p;
      q.key = key;
      EXPECT_EQ(Encode(q, ""), "") << p.name;
      EXPECT_EQ(Decode(q, ""), "") << p.name;
    }
  }
}

// Lengths around both block sizes (8 and 16), Windows-1252 letters included.
TEST(CryptTools, RoundTripsOfEveryLength) {
  std::string text =
      "Contrase\xF1"
      "a de la c\xE9lula: \x80 100, \xBFs\xED o no?";
  for (const auto& p : kSets) {
    for (std::size_t n = 1; n <= text.size(); ++n) {
      std::string plain = text.substr(0, n);
      std::string coded = Encode(p, plain);
      EXPECT_NE(coded, plain) << p.name << " " << n;
      EXPECT_EQ(Decode(p, coded), plain) << p.name << " " << n;
    }
  }
}

TEST(CryptTools, HexadecimalIsTwiceAsLongInUpperCaseDigits) {
  for (std::size_t n : {1u, 7u, 16u, 33u}) {
    std::string coded = Encode(kSets[1], std::string(n, 'z'));
    EXPECT_EQ(coded.size(), 2 * n);
    EXPECT_EQ(coded.find_first_not_of("0123456789ABCDEF"), std::string::npos) << coded;
  }
}

TEST(CryptTools, DefaultFormatIsBase64) {
  for (const std::string text : {"a", "password123", "ABCDEFGHIJKLMNOPQ"}) {
    EXPECT_EQ(EncodeStr(text, "Blowfish", "k", cmCTS, -1, "", nullptr),
              EncodeStr(text, "Blowfish", "k", cmCTS, 4196, "", nullptr));
  }
}

// Without a hash name the key text goes through RIPEMD-256: naming it gives
// the same result, MD5 a different one.
TEST(CryptTools, KeyTextIsAlwaysHashed) {
  EXPECT_EQ(EncodeStr("password123", "Blowfish", kDefaultConfigKey, cmCTS, -1, "RIPEMD-256", nullptr),
            "niX+odlVFARWjxc=");
  EXPECT_NE(EncodeStr("password123", "Blowfish", kDefaultConfigKey, cmCTS, -1, "MD5", nullptr),
            "niX+odlVFARWjxc=");
}

TEST(CryptTools, ErrorTexts) {
  struct TCase {
    std::string text;
    std::int32_t format;
    bool decode;
    const char* message;
  };
  const TCase cases[] = {
      {"hola", 77, false, "String Format \"77\" not exists."},
      {"hola", 77, true, "String Format \"77\" not exists."},
      {"A4AB2A0G", 16, true, "Input is not an valid Hexadecimal Format."},
      {"ykiD#w==", -1, true, "Input is not an valid MIME Base 64 Format."},
      {"ykiD#w==", 4196, true, "Input is not an valid MIME Base 64 Format."},
  };
  for (const auto& c : cases) {
    try {
      if (c.decode)
        DecodeStr(c.text, "Blowfish", kDefaultConfigKey, cmCTS, c.format, "", nullptr);
      else
        EncodeStr(c.text, "Blowfish", kDefaultConfigKey, cmCTS, c.format, "", nullptr);
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const crypto::ECipherError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(CryptTools, UnknownNamesRaise) {
  EXPECT_THROW(EncodeStr("x", "DES", "k", cmCBC, 16, "", nullptr), crypto::ECipherError);
  EXPECT_THROW(EncodeStr("x", "Rijndael", "k", cmCBC, 16, "SHA-1", nullptr), crypto::ECipherError);
  EXPECT_THROW(DecodeStr("", "DES", "k", cmCBC, 16, "", nullptr), crypto::ECipherError);
}

TEST(CryptTools, WrongKeyGivesGarbageNotAnError) {
  std::string coded = Encode(kSets[0], "password123");
  EXPECT_NE(DecodeStr(coded, "Blowfish", "otra", cmCTS, -1, "", nullptr), "password123");
}

// Calls share no state: threads coding at the same time all get the
// known answers.
TEST(CryptTools, ConcurrentCalls) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 50; ++i) {
        const auto& k = kKnown[(t + i) % std::size(kKnown)];
        if (Encode(kSets[k.set], k.plain) != k.coded || Decode(kSets[k.set], k.coded) != k.plain) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct TXor {
  std::string text;
  std::string result;
};

// Counted by hand: "A" is 41; 41^01=40 "@", 41^02=43 "C", 41^03=42 "B".
const TXor kXor[] = {
    {"", ""},
    {"AAA", "@CB"},
    {"abc", "```"},  // 61^01, 62^02, 63^03 are all 60
    {std::string("\x01\x02\x03", 3), std::string("\0\0\0", 3)},
};

TEST(CryptTools, XorCryptTable) {
  for (const auto& x : kXor) {
    EXPECT_EQ(XorCrypt(x.text), x.result) << x.text;
    EXPECT_EQ(XorCrypt(x.result), x.text) << x.text;
  }
}

TEST(CryptTools, XorCryptUsesTheLowEightBitsOfThePosition) {
  std::string text(300, 'A');
  std::string scrambled = XorCrypt(text);
  EXPECT_EQ(scrambled[255], char('A' ^ 0x00));  // position 256
  EXPECT_EQ(scrambled[256], char('A' ^ 0x01));  // position 257
  EXPECT_EQ(scrambled[299], char('A' ^ 0x2C));  // position 300 = 0x12C
  EXPECT_EQ(XorCrypt(scrambled), text);
}

}  // namespace
}  // namespace common
