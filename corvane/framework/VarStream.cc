/*
 * Encodes and decodes variants as component-stream bytes, with an extra variant-array form,
 * through TVariantWriter and TVariantReader. The writer appends to a caller-owned string, picking
 * the shortest integer and text encodings and storing doubles as 80-bit extended. The reader walks
 * a string_view by position. It checks each length with Need before reading and charges every
 * array element against a budget derived from the input size. The free functions wrap both for
 * rtl::TStream and turn std::bad_alloc into RaiseOutOfMemory, while the float and UTF helpers
 * serve the value encodings.
 */
#include "corvane/framework/VarStream.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "corvane/framework/NewMidasUtils.h"
#include "platform/rtl/Cp1252.h"

namespace xar {

namespace {

// Caps on dimensions per array and on arrays nested inside array elements, keeping bound vectors
// and recursion depth small for any input.
constexpr int kMaxDimensions = 64;
constexpr int kMaxDepth = 64;
// Array elements a stream may create beyond one per byte it holds.
constexpr std::int64_t kSpareElements = 65536;
// The fraction field of a double, its low 52 bits.
constexpr std::uint64_t kMask52 = (std::uint64_t{1} << 52) - 1;

[[noreturn]] void ReadError() { throw rtl::EReadError("Stream read error"); }

// Text is ASCII when no byte has its high bit set; only then can it be written without conversion.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

// ---- 80-bit extended -------------------------------------------------------

void DoubleToExtended(double value, std::uint8_t out[10]) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // The double is split into sign, 11-bit biased exponent and 52-bit fraction.
  std::uint16_t sign = (bits >> 63) ? 0x8000 : 0;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t frac = bits & kMask52;
  std::uint64_t mant = 0;
  int e = 0;
  if (exp == 0x7FF) {  // infinity or NaN, payload kept
    e = 0x7FFF;
    // The fraction moves up below the explicit integer bit, which extended sets for infinities and
    // NaNs just as for normal numbers.
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  } else if (exp == 0) {
    if (frac != 0) {  // subnormal double: a normal extended
      int lz = std::countl_zero(frac);
      mant = frac << lz;
      // Moving the highest set bit to bit 63 lowers the exponent by lz: frac 1 gives lz 63 and e =
      // 63 - 1074 - 63 + 16383 = 15309, which is 2^-1074. Zero leaves mant and e at 0, giving a
      // signed zero.
      e = 63 - 1074 - lz + 16383;
    }
  } else {
    // Only rebiasing is needed: 1.0 has exp 1023, becomes 16383, with mantissa 1 << 63.
    e = exp - 1023 + 16383;
    mant = (std::uint64_t{1} << 63) | (frac << 11);
  }
  // Mantissa in bytes 0 to 7, low byte first, then sign and exponent in bytes 8 and 9.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mant >> (8 * i));
  std::uint16_t se = static_cast<std::uint16_t>(e) | sign;
  out[8] = static_cast<std::uint8_t>(se);
  out[9] = static_cast<std::uint8_t>(se >> 8);
}

double ExtendedToDouble(const std::uint8_t in[10]) {
  std::uint64_t m = 0;
  for (int i = 7; i >= 0; --i) m = (m << 8) | in[i];
  int se = in[8] | (in[9] << 8);
  std::uint64_t sign = (se & 0x8000) ? std::uint64_t{1} << 63 : 0;
  int e = se & 0x7FFF;
  const std::uint64_t inf = sign | (std::uint64_t{0x7FF} << 52);
  if (e == 0x7FFF) {
    // Ignoring the explicit integer bit, a zero fraction is infinity; anything else becomes a
    // quiet NaN keeping the top 52 fraction bits.
    if ((m << 1) == 0) return std::bit_cast<double>(inf);
    return std::bit_cast<double>(inf | (std::uint64_t{1} << 51) | ((m >> 11) & kMask52));
  }
  // A zero mantissa is a signed zero whatever the exponent.
  if (m == 0) return std::bit_cast<double>(sign);
  int eff = e == 0 ? 1 : e;  // denormals share the smallest exponent
  // Normalising moves the leading set bit to bit 63 and lowers the exponent by the same amount, so
  // inputs without the integer bit also decode.
  int lz = std::countl_zero(m);
  m <<= lz;
  int exp2 = eff - 16383 - lz;  // value = (m / 2^63) * 2^exp2
  // Exponents beyond the double's range give a signed infinity.
  if (exp2 > 1023) return std::bit_cast<double>(inf);
  if (exp2 >= -1022) {
    std::uint64_t m53 = m >> 11;
    std::uint64_t rem = m & 0x7FF;
    // Round to nearest, ties to even, on the 11 dropped bits; 0x400 is exactly half a unit.
    if (rem > 0x400 || (rem == 0x400 && (m53 & 1))) {
      // Rounding an all-ones mantissa carries into bit 53; halving restores 53 bits and raises the
      // exponent, which may then overflow to infinity.
      if (++m53 == (std::uint64_t{1} << 53)) {
        m53 >>= 1;
        if (++exp2 > 1023) return std::bit_cast<double>(inf);
      }
    }
    // The mask drops the implicit leading bit that the exponent field now carries.
    return std::bit_cast<double>(sign | (static_cast<std::uint64_t>(exp2 + 1023) << 52) | (m53 & kMask52));
  }
  // Subnormal double: k units of 2^-1074.
  int shift = -exp2 - 1011;
  // Past 64, even the rounding half exceeds any 64-bit m, so the result is a signed zero.
  if (shift > 64) return std::bit_cast<double>(sign);
  unsigned __int128 big = m;
  std::uint64_t k = static_cast<std::uint64_t>(big >> shift);
  unsigned __int128 rem = big & ((static_cast<unsigned __int128>(1) << shift) - 1);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  // If rounding brings k to 2^52, sign | k already encodes the smallest normal double, 2^-1022.
  if (rem > half || (rem == half && (k & 1))) ++k;
  return std::bit_cast<double>(sign | k);
}

// ---- UTF-16 / UTF-8 ----------------------------------------------------------

std::string WideToUtf8(std::u16string_view text) {
  std::string out;
  // Output is at least one byte per input unit, so this is a lower bound.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner cannot be encoded and becomes U+FFFD.
      c = 0xFFFD;
    }
    // The code point then takes 1 to 4 UTF-8 bytes depending on its range.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte decides the number of continuation bytes; -1 marks a stray continuation byte
    // or an invalid lead.
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    // ok is false when the sequence would run past the end, and the ok test below keeps kMin from
    // being indexed with -1.
    bool ok = extra >= 0 && i + extra < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
      } else {
        c = (c << 6) | (t & 0x3F);
      }
    }
    static constexpr char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms, code points past U+10FFFF and encoded surrogates are rejected like malformed
    // bytes.
    if (ok && (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is consumed on error, so the following bytes are decoded again on their
      // own.
      ++i;
      continue;
    }
    i += extra + 1;
    // Supplementary code points are split back into a surrogate pair.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// ---- Writer ------------------------------------------------------------------

template <typename T>
void TVariantWriter::Put(T value) {
  using U = std::make_unsigned_t<T>;
  // Shifting the unsigned value writes the low byte first whatever the host byte order.
  U u = static_cast<U>(value);
  char b[sizeof(T)];  // little-endian on any host
  for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>(u >> (8 * i));
  out_.append(b, sizeof(T));
}

void TVariantWriter::WriteInteger(std::int64_t value) {
  // 200 falls outside int8 and is written as vaInt16 plus two bytes; -5 takes vaInt8 and one byte.
  if (value >= -128 && value <= 127) {
    WriteValueType(vaInt8);
    Put(static_cast<std::int8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    WriteValueType(vaInt16);
    Put(static_cast<std::int16_t>(value));
  } else if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max()) {
    WriteValueType(vaInt32);
    Put(static_cast<std::int32_t>(value));
  } else {
    WriteValueType(vaInt64);
    Put(value);
  }
}

void TVariantWriter::WriteString(std::string_view text) {
  // Non-ASCII bytes are converted from Windows-1252 to UTF-8; ASCII text is written unchanged,
  // with a one-byte length below 256 bytes and four bytes otherwise.
  if (!IsAscii(text)) {
    std::string utf8 = rtl::Cp1252ToUtf8(text);
    if (utf8.size() > std::numeric_limits<std::uint32_t>::max()) throw rtl::EWriteError("Stream write error");
    WriteValueType(vaUTF8String);
    Put(static_cast<std::uint32_t>(utf8.size()));
    out_.append(utf8);
  } else if (text.size() < 256) {
    WriteValueType(vaString);
    Put(static_cast<std::uint8_t>(text.size()));
    out_.append(text);
  } else {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw rtl::EWriteError("Stream write error");
    WriteValueType(vaLString);
    Put(static_cast<std::uint32_t>(text.size()));
    out_.append(text);
  }
}

void TVariantWriter::WriteWideString(std::u16string_view text) {
  std::string utf8 = WideToUtf8(text);
  // The wide form is chosen when UTF-8 would take at least as many bytes as UTF-16: three CJK
  // characters give 9 UTF-8 bytes against 6.
  if (utf8.size() >= 2 * text.size()) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max()) throw rtl::EWriteError("Stream write error");
    WriteValueType(vaWString);
    Put(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) Put(static_cast<std::uint16_t>(c));
  } else if (IsAscii(utf8)) {
    // ASCII-only text goes through WriteString, which then picks vaString or vaLString.
    WriteString(utf8);
  } else {
    WriteValueType(vaUTF8String);
    Put(static_cast<std::uint32_t>(utf8.size()));
    out_.append(utf8);
  }
}

void TVariantWriter::WriteDouble(double value) {
  std::uint8_t ext[10];
  // DoubleToExtended is exact, so no double loses precision in the stream.
  DoubleToExtended(value, ext);
  WriteValueType(vaExtended);
  out_.append(reinterpret_cast<const char*>(ext), 10);
}

void TVariantWriter::WriteVariant(const rtl::Variant& value) {
  using namespace rtl;
  if (value.IsArray()) {
    WriteArray(value);
    return;
  }
  switch (value.VarType()) {
    case varEmpty:
      WriteValueType(vaNil);
      break;
    case varNull:
      WriteValueType(vaNull);
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      WriteInteger(value.AsInt64());
      break;
    case varUInt64:
      // Values past the signed 64-bit range have no integer form: written as text.
      if (value.UInt64Ref() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        WriteString(value.AsString());
      } else {
        WriteInteger(value.AsInt64());
      }
      break;
    case varSingle:
      WriteValueType(vaSingle);
      // Singles are narrowed back to float and stored as their 4 IEEE bytes.
      Put(std::bit_cast<std::uint32_t>(static_cast<float>(value.AsDouble())));
      break;
    case varDouble:
      WriteDouble(value.AsDouble());
      break;
    case varCurrency:
      WriteValueType(vaCurrency);
      // Currency is stored as its scaled 64-bit integer.
      Put(value.AsCurrency().Scaled);
      break;
    case varDate:
      WriteValueType(vaDate);
      // Dates keep the double's raw 8 bytes rather than the extended form.
      Put(std::bit_cast<std::uint64_t>(value.AsDouble()));
      break;
    case varBoolean:
      WriteValueType(value.AsBoolean() ? vaTrue : vaFalse);
      break;
    case varString:
      WriteString(value.StrRef());
      break;
    case varOleStr:
      WriteWideString(value.WStrRef());
      break;
    default:
      // Types without a stream form of their own are written as their text.
      WriteString(value.AsString());
      break;
  }
}

void TVariantWriter::WriteArray(const rtl::Variant& value) {
  const auto& bounds = value.Bounds();
  const int n = static_cast<int>(bounds.size());
  WriteValueType(vaVariantArray);
  // Dimension count, then low bounds and high bounds as lists, then index/element pairs, each list
  // closed by vaNull.
  WriteInteger(n);
  WriteValueType(vaList);
  for (const auto& b : bounds) WriteInteger(b.Low);
  WriteValueType(vaNull);
  WriteValueType(vaList);
  for (const auto& b : bounds) WriteInteger(b.High);
  WriteValueType(vaNull);
  WriteValueType(vaList);
  const std::size_t count = value.ElementCount();
  std::vector<int> index(n);
  for (int d = 0; d < n; ++d) index[d] = bounds[d].Low;
  // Byte arrays have no Items(), so every byte is written, zeros included, while variant arrays
  // skip Unassigned elements.
  const bool bytes = value.IsByteArray();
  const std::vector<rtl::Variant>* items = bytes ? nullptr : &value.Items();
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes || !(*items)[i].IsEmpty()) {
      WriteValueType(vaList);
      for (int d = 0; d < n; ++d) WriteInteger(index[d]);
      WriteValueType(vaNull);
      if (bytes) {
        WriteInteger(value.Bytes()[i]);
      } else {
        WriteVariant((*items)[i]);
      }
    }
    // For bounds [0..1][0..2] the order is (0,0), (0,1), (0,2), (1,0) and so on, the same
    // row-major order ReadArray uses for offsets.
    for (int d = n - 1; d >= 0; --d) {  // next index, last dimension fastest
      if (index[d] < bounds[d].High) {
        ++index[d];
        break;
      }
      index[d] = bounds[d].Low;
    }
  }
  // Closes the element list, even when no element was written.
  WriteValueType(vaNull);
}

// ---- Reader ------------------------------------------------------------------

TVariantReader::TVariantReader(std::string_view bytes)
    : bytes_(bytes), budget_(static_cast<std::int64_t>(bytes.size()) + kSpareElements) {}

void TVariantReader::Need(std::size_t n) const {
  // Remaining never underflows, because pos_ only advances through Skip after a Need.
  if (Remaining() < n) ReadError();
}

void TVariantReader::Skip(std::size_t n) {
  assert(n <= Remaining());
  pos_ += n;
}

template <typename T>
T TVariantReader::Get() {
  Need(sizeof(T));
  using U = std::make_unsigned_t<T>;
  U u = 0;
  // Bytes are folded from highest to lowest, so the first byte ends up least significant, matching
  // Put.
  for (std::size_t i = sizeof(T); i-- > 0;) u = static_cast<U>((u << 8) | static_cast<unsigned char>(bytes_[pos_ + i]));
  Skip(sizeof(T));
  return static_cast<T>(u);
}

std::uint8_t TVariantReader::ReadValueType() { return Get<std::uint8_t>(); }

std::uint8_t TVariantReader::PeekValueType() const {
  // Peeking checks one byte is held but leaves the position unchanged.
  Need(1);
  return static_cast<std::uint8_t>(bytes_[pos_]);
}

std::int32_t TVariantReader::ReadInteger() {
  switch (ReadValueType()) {
    case vaInt8:
      return Get<std::int8_t>();
    case vaInt16:
      return Get<std::int16_t>();
    case vaInt32:
      return Get<std::int32_t>();
    case vaInt64: {
      std::int64_t v = Get<std::int64_t>();
      // vaInt64 is accepted only for values that fit, since callers use the result as a 32-bit
      // count, bound or index.
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) ReadError();
      return static_cast<std::int32_t>(v);
    }
    default:
      // ReadError never returns, so no value is needed after the switch.
      ReadError();
  }
}

std::string TVariantReader::ReadString() {
  std::uint8_t type = ReadValueType();
  // Only text value types are accepted; numbers and other values are a read error here.
  if (type != vaString && type != vaLString && type != vaWString && type != vaUTF8String) ReadError();
  return ReadValue(type).AsString();
}

rtl::Variant TVariantReader::ReadVariant() {
  std::uint8_t type = ReadValueType();
  // The array byte is not a component-stream value type, so it is handled before ReadValue.
  if (type == vaVariantArray) return ReadArray();
  return ReadValue(type);
}

rtl::Variant TVariantReader::ReadValue(std::uint8_t type) {
  using rtl::Variant;
  switch (type) {
    case vaNil:
      return Variant();
    case vaNull:
      return Variant::Null();
    case vaInt8:
      return Variant(static_cast<signed char>(Get<std::int8_t>()));
    case vaInt16:
      return Variant(static_cast<short>(Get<std::int16_t>()));
    case vaInt32:
      return Variant(static_cast<int>(Get<std::int32_t>()));
    case vaInt64:
      return Variant(static_cast<long long>(Get<std::int64_t>()));
    case vaExtended: {
      Need(10);
      // The extended value is decoded in place from the view once 10 bytes are known to be held.
      double d = ExtendedToDouble(reinterpret_cast<const std::uint8_t*>(bytes_.data() + pos_));
      Skip(10);
      return Variant(d);
    }
    case vaSingle:
      return Variant(static_cast<double>(std::bit_cast<float>(Get<std::uint32_t>())));
    case vaCurrency:
      return Variant(rtl::Currency{Get<std::int64_t>()});
    case vaDate:
      return Variant::FromDateTime(std::bit_cast<double>(Get<std::uint64_t>()));
    case vaFalse:
      return Variant(false);
    case vaTrue:
      return Variant(true);
    case vaString:
    case vaLString:
    case vaUTF8String: {
      // vaString has a one-byte length, the others four; Need runs before the substring, so a
      // false length fails before any copy.
      std::size_t n = type == vaString ? Get<std::uint8_t>() : Get<std::uint32_t>();
      Need(n);
      std::string_view text = bytes_.substr(pos_, n);
      Skip(n);
      // UTF-8 text becomes a UTF-16 variant; vaString and vaLString stay 8-bit.
      if (type == vaUTF8String) return Variant(Utf8ToWide(text));
      return Variant(text);
    }
    case vaWString: {
      std::size_t n = Get<std::uint32_t>();
      // All 2n bytes are checked before the n-character string is allocated, so a huge length
      // cannot claim memory.
      Need(2 * n);
      std::u16string text(n, u'\0');
      for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char16_t>(Get<std::uint16_t>());
      return Variant(std::move(text));
    }
    default:
      ReadError();
  }
}

rtl::Variant TVariantReader::ReadArray() {
  // Checked on entry, so each nested array element raises the depth before recursing.
  if (depth_ >= kMaxDepth) throw EStreamBoundError("Variant arrays nested too deeply in stream");
  const int n = ReadInteger();
  // At least one and at most kMaxDimensions dimensions, before the bound vector is sized.
  if (n < 1 || n > kMaxDimensions) ReadError();
  std::vector<rtl::VarArrayBound> bounds(n);
  if (ReadValueType() != vaList) ReadError();
  for (auto& b : bounds) b.Low = ReadInteger();
  // Short-circuit order makes the closing vaNull be read before the opening vaList of the high
  // bounds.
  if (ReadValueType() != vaNull || ReadValueType() != vaList) ReadError();
  for (auto& b : bounds) b.High = ReadInteger();
  if (ReadValueType() != vaNull) ReadError();
  std::int64_t count = 1;
  for (const auto& b : bounds) {
    std::int64_t extent = static_cast<std::int64_t>(b.High) - b.Low + 1;
    // High = Low - 1 gives an empty extent of 0, which is allowed; anything lower fails.
    if (extent < 0) ReadError();
    count *= extent;
    // Checking after each factor keeps count within budget before the next multiply, and an extent
    // is below 2^33, so the product never overflows. A 10-byte stream has a budget of 65546, so
    // [0..999][0..999] is refused.
    if (count > budget_) throw EStreamBoundError("Variant array larger than its stream");
  }
  // The budget is shared by every array in the stream, so nested arrays cannot each claim the full
  // size.
  budget_ -= count;
  rtl::Variant array = rtl::VarArrayCreate(bounds, rtl::varVariant);
  auto& items = array.Items();
  if (ReadValueType() != vaList) ReadError();
  ++depth_;
  for (;;) {
    std::uint8_t t = ReadValueType();
    if (t == vaNull) break;
    if (t != vaList) ReadError();
    std::size_t offset = 0;
    for (const auto& b : bounds) {
      std::int32_t i = ReadInteger();
      // Each index must lie within its dimension's bounds before it contributes to the offset.
      if (i < b.Low || i > b.High) ReadError();
      // Row-major offset: for bounds [0..1][0..2], index (1,2) gives 1 * 3 + 2 = 5.
      offset = offset * static_cast<std::size_t>(static_cast<std::int64_t>(b.High) - b.Low + 1) +
               static_cast<std::size_t>(static_cast<std::int64_t>(i) - b.Low);
    }
    if (ReadValueType() != vaNull) ReadError();
    // A repeated index overwrites the earlier element; indices never listed stay Unassigned.
    items[offset] = ReadVariant();
  }
  --depth_;
  return array;
}

// ---- Stream routines ------------------------------------------------------------

void WriteVariantStream(std::string& stream, const rtl::Variant& v) { TVariantWriter(stream).WriteVariant(v); }

void WriteVariantStream(rtl::TStream& stream, const rtl::Variant& v) {
  std::string bytes;
  WriteVariantStream(bytes, v);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // The stream is rewound to 0 whatever position the write started at.
  stream.SetPosition(0);
}

std::string ReadRestOfStream(rtl::TStream& stream) {
  std::int64_t start = stream.Position();
  std::int64_t size = stream.Size();
  // A position at or past the end gives an empty string rather than a negative size.
  std::string bytes(static_cast<std::size_t>(size > start ? size - start : 0), '\0');
  stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

void ReadVariantStream(rtl::TStream& stream, rtl::Variant& v) {
  std::int64_t start = stream.Position();
  try {
    std::string bytes = ReadRestOfStream(stream);
    TVariantReader reader(bytes);
    v = reader.ReadVariant();
    // Only the bytes the value used are consumed, leaving the stream just after it for the next
    // read.
    stream.SetPosition(start + static_cast<std::int64_t>(reader.Position()));
  } catch (const std::bad_alloc&) {
    // Memory exhaustion while copying or building is reported through RaiseOutOfMemory.
    RaiseOutOfMemory();
  }
}

void ReadVariantStream(std::string_view stream, rtl::Variant& v) {
  try {
    TVariantReader reader(stream);
    v = reader.ReadVariant();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

}  // namespace xar
