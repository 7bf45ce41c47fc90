// Rijndael with a 128-bit block and keys of up to 32 bytes.
//
// A key is padded with zero bytes to 16 (keys of 0-16 bytes, 10 rounds),
// 24 (17-24 bytes, 12 rounds) or 32 bytes (25-32 bytes, 14 rounds). With 16
// and 24 bytes this is AES-128 and AES-192. With 32 bytes the key expansion
// is the older Rijndael one and differs from AES-256 (see
// RijndaelExpandKey256), so that values enciphered that way still decode.
#pragma once

#include <nettle/aes.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/crypto/BlockCipher.h"

namespace crypto {

// The 60 round-key words for a 32-byte key; word i holds its four bytes in
// order, read little-endian (the layout of nettle's AES contexts).
// Every group of eight words is made from the previous group g0..g7:
// g0 ^= SubWord(RotWord(g7)) ^ Rcon; g1..g7 each ^= the word before it;
// g4 ^= SubWord(g3); g5..g7 each ^= the word before it again.
std::array<std::uint32_t, 60> RijndaelExpandKey256(const std::uint8_t* key);

class TRijndael : public TBlockCipher {
 public:
  std::size_t BlockSize() const override { return 16; }
  std::size_t MaxKeySize() const override { return 32; }
  void SetKey(std::string_view key) override;
  void EncryptBlock(const std::uint8_t* src, std::uint8_t* dst) const override;
  void DecryptBlock(const std::uint8_t* src, std::uint8_t* dst) const override;
  // Rounds of the current key: 10, 12 or 14.
  int Rounds() const { return rounds_; }

 private:
  int rounds_ = 0;
  union {
    aes128_ctx a128;
    aes192_ctx a192;
    aes256_ctx a256;
  } enc_{}, dec_{};
};

}  // namespace crypto
