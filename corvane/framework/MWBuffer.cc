#include "corvane/framework/MWBuffer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <iterator>

#include "corvane/framework/ByteScan.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define XAR_MWBUFFER_AVX2 1
#endif

namespace xar {

namespace {

using Byte = std::uint8_t;

const Byte* Bytes(const std::string& s) { return reinterpret_cast<const Byte*>(s.data()); }

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Upper-case letters that are escapes or typed markers, not metadata blocks.
bool IsEscapeLetter(char c) {
  return c == 'C' || c == 'F' || c == 'L' || c == 'N' || c == 'R' || c == 'T';
}

Byte B(char c) { return static_cast<Byte>(c); }

const ByteSet& DefaultFieldSpecials() {
  static const ByteSet set{0x7F, 0x12, 0x14, 0x0D, 0x0A, 0x00};
  return set;
}

// Input taken per step by the chunked escaping and un-escaping, so that the
// output is built in a small buffer and appended without zero-filling.
constexpr std::size_t kChunk = 4096;

#if XAR_MWBUFFER_AVX2
bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

// Whether the scans take 32 bytes at a time.
std::atomic<bool> wideScan{HasAvx2()};
#endif

// Escapes the 64 bytes at src to out; src may be read up to src + 128 and
// out written up to twice 64 bytes past it. Returns the end of the output.
// count is the number of special bytes of the block before, set to this one's.
// candidates64 gives the bytes of 64 that may be special (all that are).
template <class Candidates>
[[gnu::always_inline]] inline char* EscapeBlock(char* out, const Byte* src, const ByteSet& specials,
                                                const Candidates& candidates64, char esc, const char* letters,
                                                int& count) {
  if (count > 12) {
    // Many special bytes (binary data): byte by byte without branches.
    count = 0;
    for (int j = 0; j < 64; ++j) {
      const Byte b = src[j];
      const bool special = specials.Contains(b);
      out[0] = special ? esc : static_cast<char>(b);
      out[1] = letters[b];  // kept only after an escape byte
      out += 1 + special;
      count += special;
    }
    return out;
  }
  std::uint64_t mask = candidates64(src);
  std::size_t last = 0;
  count = 0;
  while (mask != 0) {
    std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
    mask &= mask - 1;
    if (!specials.Contains(src[k])) continue;
    ++count;
    Copy64(out, src + last);  // the run before k; what passes it is overwritten next
    out += k - last;
    out[0] = esc;
    out[1] = letters[src[k]];
    out += 2;
    last = k + 1;
  }
  Copy64(out, src + last);
  return out + (64 - last);
}

// Escapes the n bytes at p into dst, which has room for 2 * n + 128 bytes; the
// bytes written. avail (at least n) bytes may be read from p.
template <class Candidates>
std::size_t EscapeRun(char* dst, const Byte* p, std::size_t n, std::size_t avail, const ByteSet& specials,
                      const Candidates& candidates64, char esc, const char* letters) {
  char* out = dst;
  std::size_t i = 0;
  int count = 0;
  for (; i + 64 <= n && i + 128 <= avail; i += 64) {
    out = EscapeBlock(out, p + i, specials, candidates64, esc, letters, count);
  }
  if (i < n) {
    // The rest (below 128 bytes) from a copy padded with a byte that is never escaped.
    const std::size_t rest = n - i;
    Byte pad[192];  // the blocks at 0 and 64 read up to 192
    std::memset(pad, specials.Filler(), sizeof pad);  // a fixed size: a few stores
    std::memcpy(pad, p + i, rest);
    std::size_t j = 0;
    for (; j < rest; j += 64) out = EscapeBlock(out, pad + j, specials, candidates64, esc, letters, count);
    out -= j - rest;  // the padding was copied one for one
  }
  return static_cast<std::size_t>(out - dst);
}

[[gnu::flatten]] std::size_t EscapeNarrow(char* dst, const Byte* p, std::size_t n, std::size_t avail,
                                          const ByteSet& specials, char esc, const char* letters) {
  return EscapeRun(
      dst, p, n, avail, specials, [&specials](const Byte* src) { return specials.Candidates64(src); }, esc,
      letters);
}

#if XAR_MWBUFFER_AVX2
// The bytes of 64 up to low or equal to high, 32 at a time.
struct Avx2Screen {
  __m256i low, high;
  [[gnu::target("avx2")]] Avx2Screen(Byte l, Byte h)
      : low(_mm256_set1_epi8(static_cast<char>(l))), high(_mm256_set1_epi8(static_cast<char>(h))) {}
  [[gnu::target("avx2")]] std::uint64_t Half(const Byte* p) const {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i m = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, low), v), _mm256_cmpeq_epi8(v, high));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }
  [[gnu::target("avx2")]] std::uint64_t operator()(const Byte* p) const { return Half(p) | Half(p + 32) << 32; }
};

// For screened sets only.
[[gnu::target("avx2"), gnu::flatten]] std::size_t EscapeWide(char* dst, const Byte* p, std::size_t n,
                                                             std::size_t avail, const ByteSet& specials, char esc,
                                                             const char* letters) {
  return EscapeRun(dst, p, n, avail, specials, Avx2Screen(specials.Low(), specials.High()), esc, letters);
}
#endif

void SetLetters(char* letters, char esc, char fs, char rs) {
  std::memset(letters, 0, 256);
  letters[B('\0')] = 'N';
  letters[B('\n')] = 'L';
  letters[B('\r')] = 'C';
  letters[B(rs)] = 'R';
  letters[B(fs)] = 'F';
  letters[B(esc)] = esc;
}

// Appends the escaped bytes to out.
void AppendEscaped(std::string& out, std::string_view bytes, const ByteSet& specials, char esc, const char* letters) {
  const Byte* p = reinterpret_cast<const Byte*>(bytes.data());
  const std::size_t n = bytes.size();
  char buf[2 * kChunk + 128];
  for (std::size_t i = 0; i < n; i += kChunk) {
    std::size_t len = n - i < kChunk ? n - i : kChunk;
#if XAR_MWBUFFER_AVX2
    if (specials.Screened() && wideScan.load(std::memory_order_relaxed)) {
      out.append(buf, EscapeWide(buf, p + i, len, n - i, specials, esc, letters));
      continue;
    }
#endif
    out.append(buf, EscapeNarrow(buf, p + i, len, n - i, specials, esc, letters));
  }
}

std::string FieldText(const rtl::Variant& v) {
  if (v.IsArray()) {
    throw EMWBufferException("AppendFields: Unsupported data type " + std::to_string(v.VarType()));
  }
  if (v.VarType() == rtl::varBoolean) return v.AsBoolean() ? "1" : "0";
  return v.AsString();
}

// ---- Un-escaping of fields that hold only plain escape pairs.

// The bytes and terminators the un-escaping reads.
struct PlainScan {
  const Byte* d;
  std::size_t n;
  Byte esc, rs;
  const std::int16_t* plain;  // byte each escape letter stands for; -1 for others
};

// The fields of the buffer starting at p, un-escaped into out through a small
// buffer; mask64 gives the escape and terminator bytes of 64 bytes. False at
// a marker, a block or a bad escape (out unspecified).
template <class Mask>
bool UnescapeRun(const PlainScan& scan, const Mask& masks, std::size_t p, std::string& out, std::size_t& end) {
  // Copies, so that the stores below (through char pointers) cannot make the
  // compiler read them again.
  const PlainScan s = scan;
  const Mask mask64 = masks;
  char buf[kChunk + 192];
  char* o = buf;
  // One block of 64 bytes at src (readable up to src + 128): adv is set to
  // the bytes taken, or to the terminator's offset when the field ends there.
  enum Step { kMore, kEnd, kIrregular };
  auto block = [&](const Byte* src, std::size_t& adv) {
    std::uint64_t mask = mask64(src);
    std::size_t last = 0;
    while (mask != 0) {
      std::size_t k = static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      if (k < last) continue;  // the second byte of a pair already taken
      Copy64(o, src + last);
      o += k - last;
      if (src[k] != s.esc) {
        adv = k;
        return kEnd;
      }
      std::int16_t b = s.plain[src[k + 1]];
      if (b < 0) return kIrregular;
      *o++ = static_cast<char>(b);
      last = k + 2;
    }
    if (last < 64) {
      Copy64(o, src + last);
      o += 64 - last;
      last = 64;
    }
    adv = last;
    return kMore;
  };
  auto flush = [&] {
    const std::size_t len = static_cast<std::size_t>(o - buf);
    // Long fields grow fourfold (fewer copies of what is already out), never
    // past what the bytes not yet read could add.
    if (!out.empty() && out.size() + len > out.capacity()) {
      out.reserve(std::min(4 * (out.size() + len), out.size() + len + (s.n - p)));
    }
    out.append(buf, len);
    o = buf;
  };
  for (; p + 128 <= s.n;) {
    if (o >= buf + kChunk) flush();
    std::size_t adv;
    Step step = block(s.d + p, adv);
    if (step == kIrregular) return false;
    p += adv;
    if (step == kEnd) {
      end = p;
      flush();
      return true;
    }
  }
  // The last bytes from a copy padded with record terminators, which end the
  // field where the bytes end and make an escape there irregular.
  const std::size_t rest = s.n - p;
  Byte pad[320];
  std::memset(pad, s.rs, sizeof pad);
  std::memcpy(pad, s.d + p, rest);
  for (std::size_t q = 0;;) {
    if (q > rest) return false;  // terminators that read as escapes
    if (o >= buf + kChunk) flush();
    std::size_t adv;
    Step step = block(pad + q, adv);
    if (step == kIrregular) return false;
    q += adv;
    if (step == kEnd) {
      if (q > rest) return false;  // a pair took the first padding byte
      end = p + q;
      flush();
      return true;
    }
  }
}

[[gnu::flatten]] bool UnescapeNarrow(const PlainScan& s, const ByteSet& fieldSet, std::size_t p, std::string& out,
                                   std::size_t& end) {
  return UnescapeRun(
      s, [&fieldSet](const Byte* src) { return fieldSet.Mask64(src); }, p, out, end);
}

#if XAR_MWBUFFER_AVX2
// The escape and the two terminators among 64 bytes, 32 at a time.
struct Avx2Mask3 {
  __m256i a, b, c;
  [[gnu::target("avx2")]] Avx2Mask3(Byte x, Byte y, Byte z)
      : a(_mm256_set1_epi8(static_cast<char>(x))),
        b(_mm256_set1_epi8(static_cast<char>(y))),
        c(_mm256_set1_epi8(static_cast<char>(z))) {}
  [[gnu::target("avx2")]] std::uint64_t Half(const Byte* p) const {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i m = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)),
                                _mm256_cmpeq_epi8(v, c));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
  }
  [[gnu::target("avx2")]] std::uint64_t operator()(const Byte* p) const { return Half(p) | Half(p + 32) << 32; }
};

[[gnu::target("avx2"), gnu::flatten]] bool UnescapeWide(const PlainScan& s, Byte fs, std::size_t p,
                                                        std::string& out, std::size_t& end) {
  return UnescapeRun(s, Avx2Mask3(s.esc, fs, s.rs), p, out, end);
}

#endif

}  // namespace

TMWBuffer::TMWBuffer() { Rewrite(); }

TMWBuffer::TMWBuffer(std::string_view bytes) { SetDataBuffer(bytes); }

TMWBuffer::Tables::Tables(char esc, char fs, char rs)
    : fieldSet{B(esc), B(fs), B(rs)}, recordSet{B(esc), B(rs)}, writeSet{B(esc), B(fs), B(rs), 0x0D, 0x0A, 0x00} {
  SetLetters(letters, esc, fs, rs);
  std::fill(std::begin(plain), std::end(plain), std::int16_t{-1});
  plain[B('C')] = B('\r');
  plain[B('L')] = B('\n');
  plain[B('N')] = 0;
  plain[B('F')] = B(fs);
  plain[B('R')] = B(rs);
  plain[B(esc)] = B(esc);
}

const TMWBuffer::Tables& TMWBuffer::DefaultTables() {
  static const Tables tables(kEsc, kFs, kRs);
  return tables;
}

void TMWBuffer::SetTerminators(char esc, char fs, char rs) {
  if (esc == esc_ && fs == fs_ && rs == rs_) return;
  esc_ = esc;
  fs_ = fs;
  rs_ = rs;
  if (esc == kEsc && fs == kFs && rs == kRs)
    own_.reset();
  else
    own_ = std::make_shared<const Tables>(esc, fs, rs);
}

void TMWBuffer::Rewrite() {
  data_.assign({kEsc, kFs, kRs, kRs, kRs});
  SetTerminators(kEsc, kFs, kRs);
  pos_ = 3;
  Touch();
}

void TMWBuffer::RewriteInto(std::string&& storage) {
  data_ = std::move(storage);
  Rewrite();
}

std::string TMWBuffer::TakeDataBuffer() {
  std::string out = std::move(data_);
  data_.clear();
  Rewrite();
  return out;
}

void TMWBuffer::SetDataBuffer(std::string_view bytes) { SetDataBuffer(std::string(bytes)); }

void TMWBuffer::SetDataBuffer(std::string&& bytes) {
  data_ = std::move(bytes);
  if (data_.size() >= 3) {
    SetTerminators(data_[0], data_[1], data_[2]);
  } else {
    SetTerminators(kEsc, kFs, kRs);
  }
  pos_ = 3;
  Touch();
}

void TMWBuffer::EscapeTo(std::string& out, std::string_view bytes) {
  static const auto* letters = [] {
    static char table[256];
    SetLetters(table, kEsc, kFs, kRs);
    return table;
  }();
  AppendEscaped(out, bytes, DefaultFieldSpecials(), kEsc, letters);
}

void TMWBuffer::Prepare(bool newRecord) {
  Touch();
  if (data_.size() < 3) Rewrite();
  // Bring the tail to "record terminator, closing terminator".
  std::size_t n = data_.size();
  if (n == 3 || data_[n - 1] != rs_) {
    data_.push_back(rs_);
    data_.push_back(rs_);
  } else if (n == 4 || data_[n - 2] != rs_) {
    data_.push_back(rs_);
  }
  data_.pop_back();  // the closing terminator
  // The last record is empty when its terminator follows another one (or the header).
  bool lastEmpty = data_[data_.size() - 2] == rs_;
  if (!newRecord || lastEmpty) data_.pop_back();
}

void TMWBuffer::Finish() {
  data_.push_back(rs_);
  data_.push_back(rs_);
}

void TMWBuffer::AppendField(std::string_view bytes, bool newRecord) {
  if (data_.size() + bytes.size() + 4 > MaxSize) throw EMWBufferException("Cannot append data, buffer full");
  const std::size_t n = data_.size();
  if (!newRecord && n >= 5 && data_[n - 1] == rs_ && data_[n - 2] == rs_) {
    // The usual tail: the field goes in place of the two terminators.
    Touch();
    data_.resize(n - 2);
  } else {
    Prepare(newRecord);
  }
  std::size_t mark = data_.size();
  AppendEscaped(data_, bytes, T().writeSet, esc_, T().letters);
  if (data_.size() + 3 > MaxSize) {
    data_.resize(mark);
    Finish();
    throw EMWBufferException("Cannot append data, buffer full");
  }
  const char tail[3] = {fs_, rs_, rs_};
  data_.append(tail, 3);
}

void TMWBuffer::AppendFields(const std::vector<rtl::Variant>& values, bool newRecord) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (const auto& v : values) texts.push_back(FieldText(v));
  bool first = true;
  for (const auto& t : texts) {
    AppendField(t, newRecord && first);
    first = false;
  }
  if (texts.empty() && newRecord) {
    Prepare(true);
    Finish();
  }
}

void TMWBuffer::AppendFields(std::initializer_list<rtl::Variant> values, bool newRecord) {
  AppendFields(std::vector<rtl::Variant>(values), newRecord);
}

std::size_t TMWBuffer::RecordsEnd() const {
  std::size_t n = data_.size();
  if (n <= 3) return 3;
  return data_[n - 1] == rs_ ? n - 1 : n;
}

std::size_t TMWBuffer::RecordAfter(std::size_t pos) const {
  const std::size_t n = data_.size();
  const ByteSet& records = T().recordSet;
  while (pos < n) {
    pos += records.Span(Bytes(data_) + pos, n - pos);
    if (pos >= n) break;
    if (data_[pos] == esc_) {
      pos += 2;
    } else {
      return pos + 1;
    }
  }
  return n;
}

std::size_t TMWBuffer::FieldEnd(std::size_t p) const {
  const std::size_t n = data_.size();
#if XAR_BYTESCAN_SSE2
  const ByteSet& fields = T().fieldSet;
  const Byte* d = Bytes(data_);
  std::size_t skip = p;  // positions below it are the second bytes of escape pairs
  while (p + 64 <= n) {
    std::uint64_t mask = fields.Mask64(d + p);
    while (mask != 0) {
      std::size_t q = p + static_cast<std::size_t>(__builtin_ctzll(mask));
      mask &= mask - 1;
      if (q < skip) continue;
      if (data_[q] != esc_) return q;
      skip = q + 2;  // an escape pair never ends a field
    }
    p += 64;
  }
  if (p < skip) p = skip;
  while (p < n) {
    std::size_t len = n - p < 16 ? n - p : 16;
    unsigned mask = len == 16 ? fields.Mask16(d + p) : fields.MaskTail(d + p, len);
    if (mask == 0) {
      p += len;
      continue;
    }
    p += static_cast<unsigned>(__builtin_ctz(mask));
    if (data_[p] != esc_) return p;
    p += 2;
  }
  return n;
#endif
  while (p < n) {
    if (data_[p] == esc_) {
      p += 2;
    } else if (data_[p] == fs_ || data_[p] == rs_) {
      return p;
    } else {
      ++p;
    }
  }
  return n;
}

bool TMWBuffer::FieldStart(int index, std::size_t& begin) const {
  if (index < 0) return false;
  const std::size_t n = data_.size();
  std::size_t p = pos_;
  if (p >= RecordsEnd()) return false;
  int i = 0;
  if (nextIndex_ >= 0 && nextIndex_ <= index) {
    i = nextIndex_;
    p = nextPos_;
  } else if (cacheIndex_ >= 0 && cacheIndex_ <= index) {
    i = cacheIndex_;
    p = cachePos_;
  }
  // the cached starts are the current record's (moving the record forgets them)
  assert(p >= pos_ && p <= data_.size());
  for (;; ++i) {
    if (p >= n || data_[p] == rs_) return false;
    cacheIndex_ = i;
    cachePos_ = p;
    nextIndex_ = -1;
    if (i == index) {
      begin = p;
      return true;
    }
    std::size_t q = FieldEnd(p);
    if (q >= n || data_[q] != fs_) return false;
    p = q + 1;
  }
}

bool TMWBuffer::FieldRange(int index, std::size_t& begin, std::size_t& end) const {
  if (!FieldStart(index, begin)) return false;
  end = FieldEnd(begin);
  if (end < data_.size() && data_[end] == fs_) {
    nextIndex_ = index + 1;
    nextPos_ = end + 1;
  }
  return true;
}

int TMWBuffer::FieldCount() const {
  int count = 0;
  std::size_t b, e;
  while (FieldRange(count, b, e)) ++count;
  return count;
}

std::string TMWBuffer::ReadField(int index, bool asText) const {
  std::string out;
  ReadFieldInto(index, asText, out);
  return out;
}

void TMWBuffer::ReadFieldInto(int index, bool asText, std::string& out) const {
  out.clear();
  if (!HasData()) throw EMWBufferException("No data available");
  if (index < 0) throw EMWBufferException("Invalid field index");
  std::size_t p, end;
  if (!FieldStart(index, p)) return;
  if (UnescapePlain(p, out, end)) {
    if (end < data_.size() && data_[end] == fs_) {
      nextIndex_ = index + 1;
      nextPos_ = end + 1;
    }
    return;
  }
  // Markers, metadata blocks and errors.
  FieldRange(index, p, end);
  const char* d = data_.data();
  auto invalid = [&](char c) {
    std::string code = std::to_string(static_cast<unsigned>(static_cast<Byte>(c)));
    if (asText) throw EMWBufferException("GetFields: Invalid escape sequence '$" + code + "'");
    throw EMWBufferException("GetStreamField: Invalid escape sequence '$" + code);
  };
  // A metadata block runs from ESC + letter to ESC + the letter in lower case.
  auto skipBlock = [&](std::size_t from, char letter) {
    char close = static_cast<char>(letter + ('a' - 'A'));
    std::size_t q = from;
    while (q + 1 < end) {
      if (d[q] == esc_) {
        if (d[q + 1] == close) return q + 2;
        q += 2;
      } else {
        ++q;
      }
    }
    return end;
  };
  bool blob = false;
  // Typed markers and metadata blocks at the start of the field; the first
  // marker decides whether the field reads as text.
  for (bool first = true; p + 1 < end && d[p] == esc_; first = false) {
    char c = d[p + 1];
    if (c == 'T') {
      if (p + 2 >= end) throw EMWBufferException("Escape sequence truncated");
      if (first && d[p + 2] != 'S') blob = true;
      p += 3;
    } else if (IsUpper(c) && !IsEscapeLetter(c)) {
      p = skipBlock(p + 2, c);
    } else {
      break;
    }
  }
  // The rest byte by byte: only fields with markers, blocks or bad escapes
  // come this way.
  out.clear();
  out.reserve(end - p);
  while (p < end) {
    if (d[p] != esc_) {
      out.push_back(d[p++]);
      continue;
    }
    if (p + 1 >= end) throw EMWBufferException("Escape sequence truncated");
    char c = d[p + 1];
    if (T().plain[B(c)] >= 0) {
      out.push_back(static_cast<char>(T().plain[B(c)]));
    } else if (c == 'T') {
      if (p + 2 >= end) throw EMWBufferException("Escape sequence truncated");
      p += 3;
      continue;
    } else if (IsUpper(c) && !IsEscapeLetter(c)) {
      p = skipBlock(p + 2, c);
      continue;
    } else {
      invalid(c);
    }
    p += 2;
  }
  if (asText && blob) out = "** BLOB **";
}

bool TMWBuffer::UnescapePlain(std::size_t p, std::string& out, std::size_t& end) const {
  const PlainScan scan{Bytes(data_), data_.size(), B(esc_), B(rs_), T().plain};
#if XAR_MWBUFFER_AVX2
  if (wideScan.load(std::memory_order_relaxed)) return UnescapeWide(scan, B(fs_), p, out, end);
#endif
  return UnescapeNarrow(scan, T().fieldSet, p, out, end);
}

bool TMWBuffer::SetWideScan(bool on) {
#if XAR_MWBUFFER_AVX2
  static const bool has = HasAvx2();
  return wideScan.exchange(on && has);
#else
  (void)on;
  return false;
#endif
}

std::string TMWBuffer::GetFields(int index) const { return ReadField(index, true); }

std::string TMWBuffer::GetStreamField(int index) const { return ReadField(index, false); }

void TMWBuffer::First() {
  pos_ = 3;
  Touch();
}

void TMWBuffer::Next() {
  if (!Eof()) {
    [[maybe_unused]] const std::size_t from = pos_;
    pos_ = RecordAfter(pos_);
    assert(pos_ > from && pos_ <= data_.size());
  }
  Touch();
}

bool TMWBuffer::Eof() const { return pos_ >= RecordsEnd(); }

int TMWBuffer::RecordCount() const {
  int count = 0;
  for (std::size_t p = 3; p < RecordsEnd(); p = RecordAfter(p)) ++count;
  return count;
}

}  // namespace xar
