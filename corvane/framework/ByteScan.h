// Finding bytes of a small set in a run of bytes, 16 bytes at a time where
// SSE2 is available. Used by the record-buffer and datagram escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#define XAR_BYTESCAN_SSE2 1
#endif

namespace xar {

// A set of one to six byte values.
class ByteSet {
 public:
  ByteSet() = default;
  ByteSet(std::initializer_list<std::uint8_t> values) {
    std::uint8_t v[6] = {};
    int count = 0;
    for (std::uint8_t b : values) {
      if (count < 6) v[count++] = b;
      member_[b] = true;
    }
    for (int i = count; i < 6; ++i) v[i] = v[0];
    single_ = count == 1;
    small_ = count <= 3;
    while (member_[filler_]) ++filler_;
#if XAR_BYTESCAN_SSE2
    for (int i = 0; i < 6; ++i) v_[i] = _mm_set1_epi8(static_cast<char>(v[i]));
#endif
  }
  bool Contains(std::uint8_t b) const { return member_[b]; }

#if XAR_BYTESCAN_SSE2
  // Bit i set when byte i of the 16 at p is in the set.
  unsigned Mask16(const std::uint8_t* p) const {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (single_) return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v_[0])));
    if (small_) {
      __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v_[0]), _mm_cmpeq_epi8(x, v_[1])),
                               _mm_cmpeq_epi8(x, v_[2]));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    }
    __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v_[0]), _mm_cmpeq_epi8(x, v_[1])),
                             _mm_or_si128(_mm_cmpeq_epi8(x, v_[2]), _mm_cmpeq_epi8(x, v_[3])));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, v_[4]), _mm_cmpeq_epi8(x, v_[5])));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }

  // The same for the len (below 16) bytes at p, read without passing them.
  unsigned MaskTail(const std::uint8_t* p, std::size_t len) const {
    std::uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = filler_;
    for (std::size_t i = 0; i < len; ++i) block[i] = p[i];
    return Mask16(block);
  }

  // Bit i set when byte i of the 64 at p is in the set.
  std::uint64_t Mask64(const std::uint8_t* p) const {
    return static_cast<std::uint64_t>(Mask16(p)) | static_cast<std::uint64_t>(Mask16(p + 16)) << 16 |
           static_cast<std::uint64_t>(Mask16(p + 32)) << 32 | static_cast<std::uint64_t>(Mask16(p + 48)) << 48;
  }
#endif

  // Number of leading bytes of p[0..n) that are not in the set.
  std::size_t Span(const std::uint8_t* p, std::size_t n) const {
    std::size_t i = 0;
#if XAR_BYTESCAN_SSE2
    for (; i + 16 <= n; i += 16) {
      unsigned mask = Mask16(p + i);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i) {
      if (member_[p[i]]) return i;
    }
    return n;
  }

 private:
#if XAR_BYTESCAN_SSE2
  __m128i v_[6] = {};
#endif
  bool member_[256] = {};
  bool single_ = false;  // one value: one comparison per block
  bool small_ = false;   // up to three values: three comparisons
  std::uint8_t filler_ = 0;  // a byte outside the set
};

// Copies 16 bytes (which may overlap nothing the caller still needs).
inline void Copy16(char* dst, const std::uint8_t* src) {
#if XAR_BYTESCAN_SSE2
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
#else
  for (int i = 0; i < 16; ++i) dst[i] = static_cast<char>(src[i]);
#endif
}

}  // namespace xar
