#include "corvane/deploy/BatchSplitter.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace deploy {

namespace {

inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The end of the literal, name or comment that starts at i; i when none does.
size_t ProtectedEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  const char c = s[i];
  if (c == '\'' || c == '"') {
    size_t j = s.find(c, i + 1);
    return j == std::string_view::npos ? n : j + 1;
  }
  if (c == '[') {
    size_t j = i + 1;
    for (;;) {
      j = s.find(']', j);
      if (j == std::string_view::npos) return n;
      if (j + 1 < n && s[j + 1] == ']') {  // "]]" stands for "]"
        j += 2;
        continue;
      }
      return j + 1;
    }
  }
  if (c == '-' && i + 1 < n && s[i + 1] == '-') {
    size_t j = s.find_first_of("\r\n", i + 2);
    return j == std::string_view::npos ? n : j;
  }
  if (c == '/' && i + 1 < n && s[i + 1] == '*') {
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

// The next position at or after i that may start a separator or a protected stretch.
size_t NextInteresting(std::string_view s, size_t i) {
  const size_t n = s.size();
#if defined(__SSE2__)
  while (i + 16 <= n) {
    unsigned m = Interesting16(s.data() + i);
    if (m) return i + static_cast<size_t>(__builtin_ctz(m));
    i += 16;
  }
#endif
  while (i < n && !Interesting(s[i])) ++i;
  return i;
}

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

std::vector<std::string> SplitBatches(std::string_view s) {
  // One scan for separators that stand apart from each other; anything else
  // (separators sharing a line break, blank batches between them, a trailing
  // " GO") goes through the literal replacements.
  std::vector<std::string> out;
  const size_t n = s.size();
  size_t pieceBegin = 0;   // where the text after the last separator starts
  size_t lastRight = 0;    // end of the last candidate's right token
  size_t i = 0;
  for (;;) {
    i = NextInteresting(s, i);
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
    if (i - l < lastRight) return SplitBatchesByReplacing(s);
    lastRight = i + 2 + r;
    if (lt && rt) {  // a tab on both sides is no separator
      i += 2;
      continue;
    }
    size_t b = pieceBegin, e = i - l;
    while (b < e && IsTrimmed(s[b])) ++b;
    if (b == e) return SplitBatchesByReplacing(s);
    std::string batch;
    batch.reserve(e - b + 1);
    batch.append(s.data() + b, e - b);
    batch += ' ';
    out.push_back(std::move(batch));
    pieceBegin = lastRight;
    i = lastRight;
  }
  size_t b = pieceBegin, e = n;
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  if (e - b >= 3 && s.compare(e - 3, 3, " GO") == 0) return SplitBatchesByReplacing(s);
  if (b < e) {
    std::string batch(s.substr(b, e - b));
    batch += ' ';
    out.push_back(std::move(batch));
  }
  return out;
}

}  // namespace deploy
