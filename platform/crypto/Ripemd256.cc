/*
 * Computes RIPEMD-256 in streaming form. Update collects input in a 64-byte buffer and passes each
 * full block to Compress, which runs two parallel lines of four 16-step rounds over the eight
 * state words. Final appends the padding and bit length through Update itself, reads the state out
 * little-endian, and calls Init so the object can hash again. Ripemd256 wraps one whole pass over
 * a byte string.
 */
#include "platform/crypto/Ripemd256.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace crypto {
namespace {

// Message word order, rotation amounts and round constants of the left and
// right lines (four rounds of sixteen steps each).
// clang-format off
constexpr std::uint8_t kR[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8, 9, 10, 11, 12, 13, 14, 15,  //
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,  //
    3, 10, 14, 4, 9, 15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,  //
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::uint8_t kRR[64] = {
    5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3, 12,  //
    6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1, 2,   //
    15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4, 13,  //
    8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr std::uint8_t kS[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kSR[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// clang-format on
constexpr std::uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

inline std::uint32_t Rol(std::uint32_t x, unsigned n) {
  // Every rotation amount in the shift tables lies between 5 and 15, so neither shift reaches 32.
  return (x << n) | (x >> (32 - n));
}

// Round functions; the left line uses them in order 0..3, the right line 3..0.
inline std::uint32_t F(unsigned j, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  // Only 0..3 occur; any larger j would take the last function as well.
  switch (j) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

// Message words are read little-endian, so the bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

void TRipemd256::Init() {
  static constexpr std::uint32_t kInit[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                             0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
  // The constructor and Final both call this, so length_ and used_ must be reset along with the
  // state.
  std::memcpy(state_, kInit, sizeof state_);
  length_ = 0;
  used_ = 0;
}

void TRipemd256::Compress(const std::uint8_t* block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32(block + 4 * i);
  // a[0..3] left line, a[4..7] right line, each as A B C D.
  std::uint32_t l[4] = {state_[0], state_[1], state_[2], state_[3]};
  std::uint32_t r[4] = {state_[4], state_[5], state_[6], state_[7]};
  for (unsigned round = 0; round < 4; ++round) {
    for (unsigned step = 0; step < 16; ++step) {
      unsigned i = round * 16 + step;
      // In each step, A takes D, D takes C, C takes B, and B takes the new value. The right line
      // does the same with the round functions in reverse order and its own tables and constants.
      std::uint32_t t = Rol(l[0] + F(round, l[1], l[2], l[3]) + x[kR[i]] + kK[round], kS[i]);
      l[0] = l[3];
      l[3] = l[2];
      l[2] = l[1];
      l[1] = t;
      t = Rol(r[0] + F(3 - round, r[1], r[2], r[3]) + x[kRR[i]] + kKR[round], kSR[i]);
      r[0] = r[3];
      r[3] = r[2];
      r[2] = r[1];
      r[1] = t;
    }
    // After round n the n-th chaining words of the two lines change places.
    std::swap(l[round], r[round]);
  }
  // Each line is added to its own four state words; the halves mix only through the swaps after
  // each round.
  for (int i = 0; i < 4; ++i) {
    state_[i] += l[i];
    state_[4 + i] += r[i];
  }
}

void TRipemd256::Update(const void* data, std::size_t length) {
  auto p = static_cast<const std::uint8_t*>(data);
  length_ += length;
  // A partly filled buffer is topped up first; if the input cannot fill it, everything stays
  // buffered and nothing is compressed.
  if (used_ > 0) {
    std::size_t n = std::min(length, sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, p, n);
    used_ += n;
    p += n;
    length -= n;
    if (used_ < sizeof buffer_) return;
    Compress(buffer_);
    used_ = 0;
  }
  // Full blocks are compressed straight from the caller's data, and the remainder, under 64 bytes,
  // is buffered.
  for (; length >= 64; p += 64, length -= 64) Compress(p);
  std::memcpy(buffer_, p, length);
  used_ = length;
}

TRipemd256::TDigest TRipemd256::Final() {
  // The bit count is taken before padding, because the Update call below adds the padding bytes to
  // length_.
  std::uint64_t bits = length_ * 8;
  std::uint8_t pad[72] = {0x80};
  // Padding stops 8 bytes short of a block end. With 10 buffered bytes, 46 pad bytes (0x80, then
  // zeros) and 8 length bytes fill 64. With 60 buffered bytes, 60 pad bytes and 8 length bytes
  // fill 128, and the largest case, used_ = 56, needs all 72 bytes of pad.
  std::size_t padLen = (used_ < 56 ? 56 : 120) - used_;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = std::uint8_t(bits >> (8 * i));
  Update(pad, padLen + 8);
  TDigest digest;
  // The digest is the eight state words, each written low byte first.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = std::uint8_t(state_[i] >> (8 * j));
  Init();
  return digest;
}

std::string Ripemd256(std::string_view data) {
  TRipemd256 h;
  h.Update(data.data(), data.size());
  auto d = h.Final();
  return std::string(d.begin(), d.end());
}

}  // namespace crypto
