#include "platform/crypto/Rijndael.h"

#include <gtest/gtest.h>
#include <nettle/aes.h>

#include <string>

#include "platform/crypto/tests/Hex_support.h"

namespace crypto {
namespace {

using testing::FromHex;
using testing::ToHex;

// A round-key word as its four bytes in order.
std::string WordHex(std::uint32_t w) {
  std::uint8_t b[4] = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
  return ToHex(b, 4);
}

struct TBlockVector {
  const char* key;
  const char* plain;
  const char* cipher;
};

// Keys of up to 24 bytes are AES (FIPS-197 appendix C); shorter keys are
// padded with zero bytes to 16 or 24.
const TBlockVector kVectors[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b", "00112233445566778899aabbccddeeff", "a799812366b13fe5b7210cc7b5dda257"},
};

TEST(Rijndael, ShortKeysAreAes) {
  for (const auto& v : kVectors) {
    TRijndael r;
    r.SetKey(FromHex(v.key));
    std::string block = FromHex(v.plain);
    auto* p = reinterpret_cast<std::uint8_t*>(block.data());
    r.EncryptBlock(p, p);
    EXPECT_EQ(ToHex(p, 16), v.cipher) << v.key;
    r.DecryptBlock(p, p);
    EXPECT_EQ(ToHex(p, 16), v.plain) << v.key;
  }
}

TEST(Rijndael, RoundsByKeyLength) {
  const struct {
    std::size_t length;
    int rounds;
  } rows[] = {{0, 10}, {1, 10}, {16, 10}, {17, 12}, {24, 12}, {25, 14}, {32, 14}, {40, 14}};
  for (const auto& row : rows) {
    TRijndael r;
    r.SetKey(std::string(row.length, 'k'));
    EXPECT_EQ(r.Rounds(), row.rounds) << row.length;
  }
}

// Zero key, counted by hand: the second group of words. AES-256 gives
// 62636363 x4 then aafbfbfb x4; the older expansion chains all eight words
// before mixing SubWord(g3) into g4.
TEST(Rijndael, LongKeyExpansionOfTheZeroKey) {
  const std::uint8_t key[32] = {};
  auto w = RijndaelExpandKey256(key);
  const char* expected[16] = {"00000000", "00000000", "00000000", "00000000", "00000000", "00000000",
                              "00000000", "00000000", "62636363", "62636363", "62636363", "62636363",
                              "c8989898", "aafbfbfb", "c8989898", "aafbfbfb"};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(WordHex(w[i]), expected[i]) << i;
}

// The first twelve words agree with AES-256, the rest do not.
TEST(Rijndael, LongKeyExpansionAgainstAes256) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = std::uint8_t(i * 7 + 3);
  aes256_ctx aes;
  aes256_set_encrypt_key(&aes, key);
  auto w = RijndaelExpandKey256(key);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(w[i], aes.keys[i]) << i;
  int differing = 0;
  for (int i = 12; i < 60; ++i) differing += w[i] != aes.keys[i];
  EXPECT_EQ(differing, 48);
}

TEST(Rijndael, LongKeyDecryptsWhatItEncrypts) {
  TRijndael r;
  r.SetKey(FromHex("064f46256efc8876a93d8efcc2bbbe6368f9bbe8a3d1783c8723a597a0ae964a"));
  std::uint8_t block[16];
  for (int i = 0; i < 16; ++i) block[i] = std::uint8_t(0xF0 + i);
  r.EncryptBlock(block, block);
  EXPECT_NE(ToHex(block, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  r.DecryptBlock(block, block);
  EXPECT_EQ(ToHex(block, 16), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
}

}  // namespace
}  // namespace crypto
