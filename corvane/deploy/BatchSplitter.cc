#include "corvane/deploy/BatchSplitter.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deploy {

namespace {

inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The first position at or after i holding a or b; s.size() when none.
__attribute__((always_inline)) inline size_t FindEither(std::string_view s, size_t i, char a, char b) {
  const size_t n = s.size();
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b);
  while (i + 16 <= n) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb))));
    if (m) return i + static_cast<size_t>(__builtin_ctz(m));
    i += 16;
  }
#endif
  while (i < n && s[i] != a && s[i] != b) ++i;
  return i;
}

// The end of a block comment (nested ones included) that starts at i.
size_t BlockCommentEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  int depth = 1;
  size_t j = i + 2;
  while (j < n && depth > 0) {
    if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
      --depth;
      j += 2;
    } else {
      ++j;
    }
  }
  return j;
}

// The end of the literal, name or comment that starts at i; i when none does.
__attribute__((always_inline)) inline size_t ProtectedEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  const char c = s[i];
  if (c == '\'' || c == '"') {
    size_t j = FindEither(s, i + 1, c, c);
    return j == n ? n : j + 1;
  }
  if (c == '[') {
    size_t j = i + 1;
    for (;;) {
      j = FindEither(s, j, ']', ']');
      if (j == n) return n;
      if (j + 1 < n && s[j + 1] == ']') {  // "]]" stands for "]"
        j += 2;
        continue;
      }
      return j + 1;
    }
  }
  if (c == '-' && i + 1 < n && s[i + 1] == '-') return FindEither(s, i + 2, '\r', '\n');
  if (c == '/' && i + 1 < n && s[i + 1] == '*') return BlockCommentEnd(s, i);
  return i;
}

inline bool IsGo(std::string_view s, size_t g) {
  return g + 1 < s.size() && (s[g] | 0x20) == 'g' && (s[g + 1] | 0x20) == 'o';
}

// Every non-overlapping occurrence of `pattern` (ASCII letters in any case)
// replaced by `by`, left to right.
std::string ReplaceIgnoringCase(const std::string& s, std::string_view pattern, std::string_view by) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    bool match = i + pattern.size() <= s.size();
    for (size_t k = 0; match && k < pattern.size(); ++k) {
      char a = s[i + k], b = pattern[k];
      if (a != b && !((b | 0x20) >= 'a' && (b | 0x20) <= 'z' && (a | 0x20) == (b | 0x20))) match = false;
    }
    if (match) {
      out += by;
      i += pattern.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

constexpr std::string_view kPatterns[] = {"\r\ngo\r\n", "\r\ngo\t", "\tgo\r\n", "\r\ngo ",
                                          " go\r\n",     "\tgo ",   " go\t"};

// Batches cut from normalised text, as the batch loop takes them.
std::vector<std::string> CutBatches(const TNormalizedScript& norm) {
  std::vector<std::string> out;
  const std::string& t = norm.Text;
  size_t pos = 0;
  for (;;) {
    size_t b = pos, e = t.size();
    while (b < e && IsTrimmed(t[b])) ++b;
    while (e > b && IsTrimmed(t[e - 1])) --e;
    // the remaining text is t[b, e) followed by one blank
    size_t sep = norm.FindSeparator(b);
    bool atEnd = false;
    if (sep != std::string::npos && sep + 4 > e) sep = std::string::npos;
    if (sep == std::string::npos && e - b >= 3 && t.compare(e - 3, 3, " GO") == 0) {
      // " GO" at the end meets the appended blank
      sep = e - 3;
      atEnd = true;
      for (const auto& [pb, pe] : norm.Protected)
        if (sep >= pb && sep < pe) atEnd = false, sep = std::string::npos;
    }
    std::string batch = sep == std::string::npos ? t.substr(b, e - b) + " " : t.substr(b, sep - b + 1);
    bool blank = true;
    for (char c : batch) blank = blank && IsTrimmed(c);
    if (blank) break;
    out.push_back(std::move(batch));
    if (sep == std::string::npos || atEnd) break;
    pos = sep + 4;
  }
  return out;
}

#if defined(__SSE2__)
// Bit i set when byte i of the 16 at p may start a separator or a protected stretch.
inline unsigned Interesting16(const char* p) {
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)), _mm_set1_epi8('g'));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('\'')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('[')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('-')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

inline bool Interesting(char c) {
  return (c | 0x20) == 'g' || c == '\'' || c == '"' || c == '[' || c == '-' || c == '/';
}

// Positions that may start a separator or a protected stretch, in order;
// 16 bytes are screened at a time and their hits taken one by one.
class TScanner {
 public:
  explicit TScanner(std::string_view s) : s_(s) {}
  // The first such position at or after i; s.size() when none.
  size_t Next(size_t i) {
    const size_t n = s_.size();
#if defined(__SSE2__)
    if (i < base_ || i >= base_ + 16) Load(i);
    else mask_ &= ~0u << (i - base_);
    for (;;) {
      if (mask_) return base_ + static_cast<size_t>(__builtin_ctz(mask_));
      if (base_ + 16 >= n) return n;
      Load(base_ + 16);
    }
#else
    while (i < n && !Interesting(s_[i])) ++i;
    return i;
#endif
  }

 private:
#if defined(__SSE2__)
  void Load(size_t at) {
    base_ = at;
    const size_t n = s_.size();
    if (at + 16 <= n) {
      mask_ = Interesting16(s_.data() + at);
    } else {
      mask_ = 0;
      for (size_t k = at; k < n; ++k)
        if (Interesting(s_[k])) mask_ |= 1u << (k - at);
    }
  }
  size_t base_ = static_cast<size_t>(-1) / 2;
  unsigned mask_ = 0;
#endif
  std::string_view s_;
};

// The whitespace token ending just before g (its length), 0 when none;
// `tab` tells whether it is a tab.
inline size_t LeftToken(std::string_view s, size_t g, bool& tab) {
  tab = false;
  if (g == 0) return 0;
  char c = s[g - 1];
  if (c == ' ') return 1;
  if (c == '\t') return tab = true, 1;
  if (c == '\n' && g >= 2 && s[g - 2] == '\r') return 2;
  return 0;
}
inline size_t RightToken(std::string_view s, size_t after, bool& tab) {
  tab = false;
  if (after >= s.size()) return 0;
  char c = s[after];
  if (c == ' ') return 1;
  if (c == '\t') return tab = true, 1;
  if (c == '\r' && after + 1 < s.size() && s[after + 1] == '\n') return 2;
  return 0;
}

}  // namespace

size_t TNormalizedScript::FindSeparator(size_t from) const {
  size_t p = Text.find(" GO ", from);
  size_t k = 0;
  while (p != std::string::npos) {
    while (k < Protected.size() && Protected[k].second <= p) ++k;
    if (k < Protected.size() && Protected[k].first <= p) {
      p = Text.find(" GO ", Protected[k].second);
      continue;
    }
    return p;
  }
  return std::string::npos;
}

TNormalizedScript NormalizeSeparators(std::string_view script) {
  TNormalizedScript out;
  out.Text.reserve(script.size());
  size_t i = 0;
  std::string normal;
  auto flush = [&] {
    for (std::string_view p : kPatterns) normal = ReplaceIgnoringCase(normal, p, " go ");
    normal = ReplaceIgnoringCase(normal, " go ", " GO ");
    out.Text += normal;
    normal.clear();
  };
  while (i < script.size()) {
    size_t j = ProtectedEnd(script, i);
    if (j == i) {
      normal += script[i++];
      continue;
    }
    flush();
    out.Protected.emplace_back(out.Text.size(), out.Text.size() + (j - i));
    out.Text.append(script.substr(i, j - i));
    i = j;
  }
  flush();
  return out;
}

std::vector<std::string> SplitBatchesByReplacing(std::string_view script) {
  return CutBatches(NormalizeSeparators(script));
}

namespace {
// The one-scan path: hands each batch to `emit` as a [begin, end) stretch of
// the script (sent with a blank appended). A batch is handed on only once the
// separator after the next one is known to stand apart, so when the text
// turns out to need the literal replacements, what was handed on stays right:
// the answer is then where the rest starts; npos when the scan finished.
// `blankRest` tells whether only blanks follow the last separator.
template <class Emit>
size_t ScanBatches(std::string_view s, Emit&& emit, bool* blankRest = nullptr) {
  const size_t n = s.size();
  size_t pieceBegin = 0;    // where the text after the last separator starts
  size_t pendingFrom = 0;   // the text whose batch is held back starts here
  size_t pb = 0, pe = 0;    // the held-back batch
  bool pending = false;
  size_t lastRight = 0;     // end of the last candidate's right token
  size_t i = 0;
  TScanner scan(s);
  for (;;) {
    i = scan.Next(i);
    if (i >= n) break;
    if ((s[i] | 0x20) != 'g') {
      size_t j = ProtectedEnd(s, i);
      i = j == i ? i + 1 : j;
      continue;
    }
    if (!IsGo(s, i)) {
      ++i;
      continue;
    }
    bool lt, rt;
    size_t l = LeftToken(s, i, lt), r = RightToken(s, i + 2, rt);
    if (l == 0 || r == 0) {
      i += 2;
      continue;
    }
    if (i - l < lastRight) return pendingFrom;  // shares a blank or line break with the last one
    lastRight = i + 2 + r;
    if (lt && rt) {  // a tab on both sides is no separator
      i += 2;
      continue;
    }
    size_t b = pieceBegin, e = i - l;
    while (b < e && IsTrimmed(s[b])) ++b;
    if (b == e) return pendingFrom;  // nothing between two separators
    if (pending) {
      emit(pb, pe);
      pendingFrom = pieceBegin;
    }
    pb = b, pe = e, pending = true;
    pieceBegin = lastRight;
    i = lastRight;
  }
  size_t b = pieceBegin, e = n;
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  if (blankRest) *blankRest = b == e;
  if (e - b >= 3 && s.compare(e - 3, 3, " GO") == 0) return pendingFrom;  // meets the appended blank
  if (pending) emit(pb, pe);
  if (b < e) emit(b, e);
  return std::string_view::npos;
}
}  // namespace

void ForEachBatch(std::string_view s, const std::function<void(const std::string&)>& fn) {
  std::string batch;
  size_t rest = ScanBatches(s, [&](size_t b, size_t e) {
    batch.assign(s.data() + b, e - b);
    batch += ' ';
    fn(batch);
  });
  if (rest != std::string_view::npos)
    for (const std::string& b : SplitBatchesByReplacing(s.substr(rest))) fn(b);
}

TPreCutBatches PreCutBatches(std::string_view text) {
  TPreCutBatches out;
  if (!text.empty() && ((text[0] | 0x20) == 'g' || text[0] == '\n')) return out;
  bool blankRest = true;
  const size_t rest = ScanBatches(text, [&](size_t b, size_t e) { out.Batches.emplace_back(b, e); }, &blankRest);
  out.Valid = rest == std::string_view::npos && blankRest;
  if (!out.Valid) out.Batches.clear();
  return out;
}

void TBatchCuts::Add(size_t at, size_t size, const TPreCutBatches& cut) {
  if (!cut.Valid) return;
  stretches_.push_back({at, at + size, ranges_.size(), cut.Batches.size()});
  for (const auto& [b, e] : cut.Batches) ranges_.emplace_back(at + b, at + e);
}

void TBatchCuts::Clear() {
  stretches_.clear();
  ranges_.clear();
  Shift = 0;
}

void ForEachBatch(std::string_view s, const TBatchCuts& known, const std::function<void(const std::string&)>& fn) {
  std::vector<TBatchRange> ranges;
  ranges.reserve(known.ranges_.size() + 64);
  const size_t n = s.size();
  // The text from the end of the last stretch taken whole is cut alone: right
  // when it cuts without the replacements, takes no line break from before it
  // and, unless it ends the script, leaves only blanks after its last
  // separator. A stretch after a gap that is not so joins the gap.
  size_t gapFrom = 0, taken = 0, scanned = 0;
  enum { kClean, kOpen, kWhole };
  auto gap = [&](size_t to, bool last) {
    ranges.resize(taken);
    if (gapFrom == to) return kClean;
    const std::string_view g = s.substr(gapFrom, to - gapFrom);
    if (gapFrom > 0 && ((g[0] | 0x20) == 'g' || g[0] == '\n')) return kWhole;
    // joining stretch after stretch to a gap scans it again: bounded
    scanned += g.size();
    if (scanned > 2 * n) return kWhole;
    bool blankRest = true;
    const size_t from = gapFrom;
    const size_t rest = ScanBatches(g, [&](size_t b, size_t e) { ranges.emplace_back(from + b, from + e); }, &blankRest);
    return rest == std::string_view::npos && (last || blankRest) ? kClean : kOpen;
  };
  size_t pos = 0;
  for (const TBatchCuts::TStretch& k : known.stretches_) {
    const size_t b = k.Begin + static_cast<size_t>(known.Shift), e = k.End + static_cast<size_t>(known.Shift);
    if (b < pos || e < b || e > n) return ForEachBatch(s, fn);
    pos = e;
    const auto g = gap(b, false);
    if (g == kWhole) return ForEachBatch(s, fn);
    if (g == kOpen) continue;
    for (size_t r = k.First; r < k.First + k.Count; ++r)
      ranges.emplace_back(known.ranges_[r].first + static_cast<size_t>(known.Shift),
                          known.ranges_[r].second + static_cast<size_t>(known.Shift));
    gapFrom = e;
    taken = ranges.size();
  }
  if (gap(n, true) != kClean) return ForEachBatch(s, fn);
  std::string batch;
  for (const auto& [b, e] : ranges) {
    batch.assign(s.data() + b, e - b);
    batch += ' ';
    fn(batch);
  }
}

std::vector<std::string> SplitBatches(std::string_view s) {
  std::vector<std::string> out;
  ForEachBatch(s, [&](const std::string& b) { out.push_back(b); });
  return out;
}

}  // namespace deploy
