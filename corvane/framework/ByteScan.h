// Finding bytes of a small set in a run of bytes, 16 or 64 bytes at a time
// where SSE2 is available. Used by the record-buffer and datagram escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // The two highest values.
    std::uint8_t high = 0, second = 0;
    for (int i = 0; i < count; ++i) {
      if (v[i] >= high) {
        second = high;
        high = v[i];
      } else if (v[i] > second) {
        second = v[i];
      }
    }
    for (int i = count; i < 6; ++i) v[i] = v[0];
    single_ = count == 1;
    small_ = count <= 3;
    // Larger sets whose values but the highest are control bytes are
    // screened as "up to the second highest, or the highest".
    if (!small_ && second < 0x20) {
      screen_ = true;
      low_ = second;
      high_ = high;
    }
    filler_ = 'A';
    while (member_[filler_]) ++filler_;
#if XAR_BYTESCAN_SSE2
    for (int i = 0; i < 6; ++i) v_[i] = _mm_set1_epi8(static_cast<char>(v[i]));
    lowV_ = _mm_set1_epi8(static_cast<char>(low_));
    highV_ = _mm_set1_epi8(static_cast<char>(high_));
#endif
  }
  bool Contains(std::uint8_t b) const { return member_[b]; }
  // A byte outside the set and its screen.
  std::uint8_t Filler() const { return filler_; }
  // Sets of more than three values whose values but the highest are control
  // bytes are screened as "up to Low, or High".
  bool Screened() const { return screen_; }
  std::uint8_t Low() const { return low_; }
  std::uint8_t High() const { return high_; }

#if XAR_BYTESCAN_SSE2
  // Bit i set when byte i of the 16 at p is in the set.
  unsigned Mask16(const std::uint8_t* p) const { return Mask16(Load(p)); }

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

  // Bit i set when byte i of the 64 at p may be in the set: every member is
  // found, and for screened sets a few other bytes too (check with Contains).
  std::uint64_t Candidates64(const std::uint8_t* p) const {
    if (!screen_) return Mask64(p);
    return static_cast<std::uint64_t>(Screen16(p)) | static_cast<std::uint64_t>(Screen16(p + 16)) << 16 |
           static_cast<std::uint64_t>(Screen16(p + 32)) << 32 | static_cast<std::uint64_t>(Screen16(p + 48)) << 48;
  }
#else
  std::uint64_t Mask64(const std::uint8_t* p) const {
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(member_[p[i]]) << i;
    return mask;
  }
  std::uint64_t Candidates64(const std::uint8_t* p) const { return Mask64(p); }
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
  static __m128i Load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

  unsigned Mask16(__m128i x) const {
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

  // Bytes up to low_ (unsigned) or equal to high_.
  std::uint64_t Screen16(const std::uint8_t* p) const {
    __m128i x = Load(p);
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(x, lowV_), x), _mm_cmpeq_epi8(x, highV_));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  }

  __m128i v_[6] = {};
  __m128i lowV_ = {}, highV_ = {};
#endif
  bool member_[256] = {};
  bool single_ = false;  // one value: one comparison per block
  bool small_ = false;   // up to three values: three comparisons
  bool screen_ = false;  // more: screened by low_ and high_
  std::uint8_t low_ = 0, high_ = 0;
  std::uint8_t filler_ = 'A';
};

// Copies 64 bytes (which may overlap nothing the caller still needs).
inline void Copy64(char* dst, const std::uint8_t* src) {
#if XAR_BYTESCAN_SSE2
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
  __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 48), d);
#else
  std::memcpy(dst, src, 64);
#endif
}

}  // namespace xar
