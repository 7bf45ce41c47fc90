// Finding the first byte of a small set in a run of bytes, 16 bytes at a time
// where SSE2 is available. Used by the record-buffer and datagram escaping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xar {

// A set of one to six byte values.
class ByteSet {
 public:
  ByteSet() = default;
  ByteSet(std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t v : values) {
      if (count_ < 6) values_[count_++] = v;
      member_[v] = true;
    }
    for (int i = count_; i < 6; ++i) values_[i] = values_[0];
  }
  bool Contains(std::uint8_t b) const { return member_[b]; }

  // Number of leading bytes of p[0..n) that are not in the set.
  std::size_t Span(const std::uint8_t* p, std::size_t n) const {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(values_[0]));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(values_[1]));
    const __m128i c2 = _mm_set1_epi8(static_cast<char>(values_[2]));
    const __m128i c3 = _mm_set1_epi8(static_cast<char>(values_[3]));
    const __m128i c4 = _mm_set1_epi8(static_cast<char>(values_[4]));
    const __m128i c5 = _mm_set1_epi8(static_cast<char>(values_[5]));
    for (; i + 16 <= n; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, c0), _mm_cmpeq_epi8(x, c1)),
                               _mm_or_si128(_mm_cmpeq_epi8(x, c2), _mm_cmpeq_epi8(x, c3)));
      m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, c4), _mm_cmpeq_epi8(x, c5)));
      int mask = _mm_movemask_epi8(m);
      if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
      if (member_[p[i]]) return i;
    }
    return n;
  }

 private:
  std::uint8_t values_[6] = {};
  int count_ = 0;
  bool member_[256] = {};
};

}  // namespace xar
