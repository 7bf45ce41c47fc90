/*
 * Implements Rijndael on nettle's AES contexts. SetKey zero-pads the key and picks 10, 12 or 14
 * rounds by length. The 128- and 192-bit schedules come from nettle, while the 256-bit one is
 * built by RijndaelExpandKey256 from a locally computed S-box and copied straight into nettle's
 * context. The decryption context is always derived from the encryption one, and rounds_ selects
 * which context the block calls use.
 */
#include "platform/crypto/Rijndael.h"

#include <algorithm>
#include <cstring>

namespace crypto {
namespace {

// The AES S-box, computed once from its definition (inverse in GF(2^8)
// followed by the affine map).
struct TSBox {
  std::uint8_t s[256];
  TSBox() {
    // Multiplies in GF(2^8): each doubling of a reduces by 0x1B when its top bit falls out.
    auto mul = [](std::uint8_t a, std::uint8_t b) {
      std::uint8_t p = 0;
      while (b) {
        if (b & 1) p ^= a;
        a = std::uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
      }
      return p;
    };
    for (int x = 0; x < 256; ++x) {
      std::uint8_t inv = 0;
      // The inverse is found by search; x = 0 skips the loop and keeps inverse 0, as the S-box
      // definition needs.
      for (int y = 1; x && y < 256 && !inv; ++y)
        if (mul(std::uint8_t(x), std::uint8_t(y)) == 1) inv = std::uint8_t(y);
      std::uint8_t v = inv;
      // This is the affine map: the inverse XOR-ed with its four left rotations, then with 0x63.
      for (int i = 1; i <= 4; ++i) v ^= std::uint8_t((inv << i) | (inv >> (8 - i)));
      s[x] = std::uint8_t(v ^ 0x63);
    }
  }
};

const std::uint8_t* SBox() {
  // A function-local static, so the table is built once, on first use.
  static const TSBox box;
  return box.s;
}

}  // namespace

std::array<std::uint32_t, 60> RijndaelExpandKey256(const std::uint8_t* key) {
  const std::uint8_t* s = SBox();
  auto subWord = [s](std::uint32_t w) {
    return std::uint32_t(s[w & 0xFF]) | std::uint32_t(s[(w >> 8) & 0xFF]) << 8 |
           std::uint32_t(s[(w >> 16) & 0xFF]) << 16 | std::uint32_t(s[w >> 24]) << 24;
  };
  // Seven groups of eight words follow the key, 64 words in all, and only the first 60 are kept.
  std::uint32_t w[64];
  for (int i = 0; i < 8; ++i)
    w[i] = std::uint32_t(key[4 * i]) | std::uint32_t(key[4 * i + 1]) << 8 |
           std::uint32_t(key[4 * i + 2]) << 16 | std::uint32_t(key[4 * i + 3]) << 24;
  std::uint8_t rcon = 1;
  for (int g = 8; g < 64; g += 8) {
    std::uint32_t* n = w + g;
    std::memcpy(n, n - 8, 8 * sizeof(std::uint32_t));
    std::uint32_t last = n[7];
    // RotWord on a little-endian word is a rotation right by one byte.
    n[0] ^= subWord((last >> 8) | (last << 24)) ^ rcon;
    for (int i = 1; i < 8; ++i) n[i] ^= n[i - 1];
    n[4] ^= subWord(n[3]);
    for (int i = 5; i < 8; ++i) n[i] ^= n[i - 1];
    // Rcon doubles in GF(2^8) for each new group.
    rcon = std::uint8_t((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
  }
  std::array<std::uint32_t, 60> out;
  std::copy(w, w + 60, out.begin());
  return out;
}

void TRijndael::SetKey(std::string_view key) {
  std::uint8_t k[32] = {};
  std::size_t n = std::min<std::size_t>(key.size(), 32);
  std::memcpy(k, key.data(), n);
  // Length picks the schedule: a 20-byte key is padded with four zeros to 24 bytes and runs 12
  // rounds, and an empty key becomes 16 zero bytes with 10 rounds.
  if (n <= 16) {
    rounds_ = 10;
    aes128_set_encrypt_key(&enc_.a128, k);
    aes128_invert_key(&dec_.a128, &enc_.a128);
  } else if (n <= 24) {
    rounds_ = 12;
    aes192_set_encrypt_key(&enc_.a192, k);
    aes192_invert_key(&dec_.a192, &enc_.a192);
  } else {
    rounds_ = 14;
    auto words = RijndaelExpandKey256(k);
    // The assert ties the 60 words (240 bytes) to the size of nettle's round-key array, so the
    // copy fills it exactly.
    static_assert(sizeof enc_.a256.keys == sizeof words);
    std::memcpy(enc_.a256.keys, words.data(), sizeof words);
    aes256_invert_key(&dec_.a256, &enc_.a256);
  }
}

void TRijndael::EncryptBlock(const std::uint8_t* src, std::uint8_t* dst) const {
  switch (rounds_) {
    case 10:
      aes128_encrypt(&enc_.a128, 16, dst, src);
      break;
    case 12:
      aes192_encrypt(&enc_.a192, 16, dst, src);
      break;
    // Only 10 and 12 are matched, so 14 takes this default path; DecryptBlock selects the same
    // way.
    default:
      aes256_encrypt(&enc_.a256, 16, dst, src);
  }
}

void TRijndael::DecryptBlock(const std::uint8_t* src, std::uint8_t* dst) const {
  switch (rounds_) {
    case 10:
      aes128_decrypt(&dec_.a128, 16, dst, src);
      break;
    case 12:
      aes192_decrypt(&dec_.a192, 16, dst, src);
      break;
    default:
      aes256_decrypt(&dec_.a256, 16, dst, src);
  }
}

}  // namespace crypto
