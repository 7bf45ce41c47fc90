/*
 * Implements a tagged value type that holds an integer, float, currency, date, boolean, 8-bit or
 * UTF-16 text, or an array of Variants or bytes, and converts between these kinds. Scalars live in
 * the union s_ and are read according to type_; texts live in str_ or wstr_; arrays live in a heap
 * ArrayData owned by arr_ and are deep-copied with the Variant. The As* accessors funnel through
 * AsInt64, AsDouble and AsString. They raise EVariantTypeCastError for kinds with no conversion
 * and EVariantOverflowError for results out of range. Arrays come from VarArrayCreate, and their
 * elements are located by Offset. The private Order routine ranks two scalars, and both operator==
 * and VarCompareValue are built on it.
 */
#include "platform/rtl/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>

#include "platform/rtl/Cp1252.h"

namespace rtl {

// Storage of an array Variant. Bounds has one entry per dimension. Only the vector that matches
// ElementType is filled; the other stays empty.
struct Variant::ArrayData {
  TVarType ElementType = varVariant;
  std::vector<VarArrayBound> Bounds;
  std::vector<Variant> Items;        // varVariant arrays
  std::vector<std::uint8_t> Bytes;   // varByte arrays
};

// Defined here because ArrayData is a complete type only in this file, so the header can own it
// through a pointer to an incomplete type.
void Variant::ArrayDeleter::operator()(ArrayData* p) const { delete p; }

namespace {

// Messages carried by the exceptions raised below; they are shared by every conversion and array
// routine.
const char kInvalidCast[] = "Invalid variant type conversion";
const char kOverflow[] = "Arithmetic overflow";
const char kBadIndex[] = "Variant or safe array index out of bounds";
const char kArrayCreate[] = "Error creating variant or safe array";

// Produces one UTF-16 unit per input byte, mapped through the Windows-1252 table.
std::u16string ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (unsigned char c : text) out.push_back(static_cast<char16_t>(Cp1252ToUnicode(c)));
  return out;
}

// Characters below 0x80 and from 0xA0 to 0xFF keep the same byte value. Any other character is
// searched for among the bytes 0x80 to 0x9F and becomes '?' when no byte maps to it, so the
// conversion can lose information.
std::string ToCp1252(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (int b = 0x80; b < 0xA0; ++b) {
      if (Cp1252ToUnicode(static_cast<unsigned char>(b)) == c) {
        mapped = static_cast<char>(b);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

// Banker's rounding of a double to an integer, with a range check.
std::int64_t RoundToInt64(double v) {
  // 2^63 is exactly representable as a double, so any value at or above it cannot fit, while -2^63
  // itself still fits; NaN and infinities are rejected as well.
  if (!std::isfinite(v) || v >= 9223372036854775808.0 || v < -9223372036854775808.0) {
    throw EVariantOverflowError(kOverflow);
  }
  return static_cast<std::int64_t>(std::nearbyint(v));
}

// Writes a value scaled by 10000 as decimal text and drops trailing fraction zeros: -12345 gives
// "-1.2345", 15000 gives "1.5" and 20000 gives "2". The magnitude is negated as unsigned, so
// INT64_MIN still works.
std::string CurrencyText(std::int64_t scaled) {
  bool negative = scaled < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  unsigned frac = static_cast<unsigned>(magnitude % 10000);
  if (frac != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04u", frac);
    std::string f(buf);
    while (f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

// Integral kinds for the purposes of this file, booleans included; they are all kept in s_.i or
// s_.u.
bool IsIntegral(TVarType t) {
  switch (t) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
    case varBoolean:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Uses std::round, which rounds halves away from zero, unlike the banker's rounding of
// RoundToInt64: 1.23456 scales to 12345.6 and is stored as 12346.
Currency Currency::FromDouble(double value) {
  double scaled = std::round(value * 10000.0);
  if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0) {
    throw EVariantOverflowError(kOverflow);
  }
  return Currency{static_cast<std::int64_t>(scaled)};
}

// The kind depends on the width of long, so the same source yields varInt64 on 64-bit Linux and
// varInteger where long has 32 bits.
Variant::Variant(long v) : type_(sizeof(long) == 8 ? varInt64 : varInteger) { s_.i = v; }
Variant::Variant(unsigned long v) : type_(sizeof(long) == 8 ? varUInt64 : varLongWord) { s_.u = v; }

// Array storage is cloned, not shared, so changing the copy's elements never affects the original.
Variant::Variant(const Variant& other)
    : type_(other.type_), s_(other.s_), str_(other.str_), wstr_(other.wstr_) {
  if (other.arr_) arr_.reset(new ArrayData(*other.arr_));
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      s_(other.s_),
      str_(std::move(other.str_)),
      wstr_(std::move(other.wstr_)),
      arr_(std::move(other.arr_)) {
  // The source becomes Unassigned; its union bytes are left as they were, but they are ignored for
  // varEmpty.
  other.type_ = varEmpty;
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // Copying first and then moving means that a copy which throws leaves *this untouched.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    type_ = other.type_;
    s_ = other.s_;
    str_ = std::move(other.str_);
    wstr_ = std::move(other.wstr_);
    arr_ = std::move(other.arr_);
    other.type_ = varEmpty;
  }
  return *this;
}

Variant::~Variant() = default;

Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

Variant VarNull() { return Variant::Null(); }

Variant Variant::FromDateTime(double value) {
  Variant v(value);
  v.type_ = varDate;
  return v;
}

Variant Variant::FromBytes(const void* data, std::size_t size) {
  // The size is checked before it is narrowed to int. A size of 0 gives the bounds {0,-1}, which
  // is an empty array, and the memcpy is skipped.
  if (size > static_cast<std::size_t>(kMaxArrayElements)) throw EVariantError(kArrayCreate);
  Variant v = VarArrayCreate({{0, static_cast<int>(size) - 1}}, varByte);
  if (size) std::memcpy(v.arr_->Bytes.data(), data, size);
  return v;
}

void Variant::Clear() { *this = Variant(); }

bool Variant::IsNumeric() const {
  // Booleans are ordinal but not numeric; the float kinds (varDate included) and currency are
  // numeric.
  return IsIntegral(type_) ? type_ != varBoolean : IsFloat() || type_ == varCurrency;
}
bool Variant::IsOrdinal() const { return IsIntegral(type_); }
bool Variant::IsFloat() const { return type_ == varSingle || type_ == varDouble || type_ == varDate; }

std::int64_t Variant::AsInt64() const {
  switch (type_) {
    case varEmpty:
      return 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      // Every signed or narrower integral kind keeps its value sign-extended in s_.i.
      return s_.i;
    case varUInt64:
      if (s_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw EVariantOverflowError(kOverflow);
      }
      return static_cast<std::int64_t>(s_.u);
    case varBoolean:
      // True converts to -1, not 1.
      return s_.b ? -1 : 0;
    case varSingle:
      return RoundToInt64(s_.f);
    case varDouble:
    case varDate:
      return RoundToInt64(s_.d);
    case varCurrency: {
      // Banker's rounding of the scaled value: 25000 (2.5) gives q=2 and r=5000, and since q is
      // even the result stays 2; 35000 gives 4; -35000 gives q=-3 and r=-5000, and since q is odd
      // the result becomes -4.
      std::int64_t q = s_.i / 10000, r = s_.i % 10000;
      if (r > 5000 || (r == 5000 && (q & 1))) ++q;
      if (r < -5000 || (r == -5000 && (q & 1))) --q;
      return q;
    }
    case varString:
    case varOleStr: {
      std::string text = AsString();
      std::int64_t i;
      // The integer parse is tried first so that large integers keep their precision; the float
      // parse then accepts texts such as "12.5", which rounds to 12.
      if (TryStrToInt64(text, i)) return i;
      double d;
      if (TryStrToFloat(text, d)) return RoundToInt64(d);
      throw EVariantTypeCastError(kInvalidCast);
    }
    default:
      throw EVariantTypeCastError(kInvalidCast);
  }
}

std::int32_t Variant::AsInteger() const {
  std::int64_t v = AsInt64();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    throw EVariantOverflowError(kOverflow);
  }
  return static_cast<std::int32_t>(v);
}

double Variant::AsDouble() const {
  switch (type_) {
    case varSingle:
      return s_.f;
    case varDouble:
    case varDate:
      return s_.d;
    case varCurrency:
      return static_cast<double>(s_.i) / 10000.0;
    case varUInt64:
      return static_cast<double>(s_.u);
    case varString:
    case varOleStr: {
      double d;
      if (TryStrToFloat(AsString(), d)) return d;
      throw EVariantTypeCastError(kInvalidCast);
    }
    default:
      // Empty gives 0.0 and booleans give -1.0 or 0.0 through AsInt64; other kinds raise the cast
      // error there.
      return static_cast<double>(AsInt64());
  }
}

Currency Variant::AsCurrency() const {
  switch (type_) {
    case varCurrency:
      return Currency{s_.i};
    case varSingle:
    case varDouble:
    case varDate:
    case varString:
    case varOleStr:
      return Currency::FromDouble(AsDouble());
    default: {
      std::int64_t v = AsInt64();
      // The limit is INT64_MAX / 10000, which is 922337203685477; multiplying anything larger by
      // 10000 would overflow.
      if (v > std::numeric_limits<std::int64_t>::max() / 10000 ||
          v < std::numeric_limits<std::int64_t>::min() / 10000) {
        throw EVariantOverflowError(kOverflow);
      }
      return Currency{v * 10000};
    }
  }
}

TDateTime Variant::AsDateTime() const {
  // Texts are refused here even though AsDouble would parse them as numbers.
  if (type_ == varString || type_ == varOleStr) throw EVariantTypeCastError(kInvalidCast);
  return AsDouble();
}

bool Variant::AsBoolean() const {
  switch (type_) {
    case varBoolean:
      return s_.b;
    case varString:
    case varOleStr: {
      // "True" and "False" are matched without regard to a..z case after trimming. Any other text
      // must parse as a number, so " 0.0 " gives false and "abc" raises.
      std::string text = Trim(AsString());
      if (SameText(text, "True")) return true;
      if (SameText(text, "False")) return false;
      double d;
      if (TryStrToFloat(text, d)) return d != 0;
      throw EVariantTypeCastError(kInvalidCast);
    }
    case varSingle:
    case varDouble:
    case varDate:
      return AsDouble() != 0;
    case varCurrency:
      return s_.i != 0;
    default:
      return AsInt64() != 0;
  }
}

std::string Variant::AsString() const {
  switch (type_) {
    case varEmpty:
    case varNull:
      return std::string();
    case varString:
      return str_;
    case varOleStr:
      return ToCp1252(wstr_);
    case varBoolean:
      return s_.b ? "True" : "False";
    case varUInt64:
      return std::to_string(s_.u);
    case varSingle:
      return FloatToStr(s_.f);
    case varDouble:
      return FloatToStr(s_.d);
    case varCurrency:
      return CurrencyText(s_.i);
    case varDate:
      // Dates are formatted as text, while AsDouble returns the raw day number.
      return DateTimeToStr(TDateTime(s_.d));
    default:
      if (IsIntegral(type_)) return std::to_string(s_.i);
      throw EVariantTypeCastError(kInvalidCast);
  }
}

std::u16string Variant::AsWideString() const {
  if (type_ == varOleStr) return wstr_;
  return ToWide(AsString());
}

void Variant::CheckArray() const {
  if (!arr_) throw EVariantError(kInvalidCast);
}

int Variant::DimCount() const {
  CheckArray();
  return static_cast<int>(arr_->Bounds.size());
}

int Variant::LowBound(int dim) const {
  CheckArray();
  if (dim < 1 || dim > DimCount()) throw EVariantBadIndexError(kBadIndex);
  return arr_->Bounds[dim - 1].Low;
}

int Variant::HighBound(int dim) const {
  CheckArray();
  if (dim < 1 || dim > DimCount()) throw EVariantBadIndexError(kBadIndex);
  return arr_->Bounds[dim - 1].High;
}

const std::vector<VarArrayBound>& Variant::Bounds() const {
  CheckArray();
  return arr_->Bounds;
}

std::size_t Variant::ElementCount() const {
  CheckArray();
  return arr_->ElementType == varByte ? arr_->Bytes.size() : arr_->Items.size();
}

// Maps indices to a row-major position in which the last index varies fastest. For bounds {1..2,
// 0..2} and indices {2,1}, the first step gives 0*2+1 = 1 and the second gives 1*3+1 = 4. The
// 64-bit arithmetic keeps High-Low+1 from overflowing int.
std::size_t Variant::Offset(const std::vector<int>& indices) const {
  CheckArray();
  const auto& bounds = arr_->Bounds;
  if (indices.size() != bounds.size()) throw EVariantBadIndexError(kBadIndex);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (indices[i] < bounds[i].Low || indices[i] > bounds[i].High) throw EVariantBadIndexError(kBadIndex);
    std::size_t extent = static_cast<std::size_t>(static_cast<std::int64_t>(bounds[i].High) - bounds[i].Low + 1);
    offset = offset * extent + static_cast<std::size_t>(static_cast<std::int64_t>(indices[i]) - bounds[i].Low);
  }
  return offset;
}

Variant& Variant::operator[](int index) {
  CheckArray();
  if (arr_->ElementType != varVariant) throw EVariantTypeCastError(kInvalidCast);
  // Offset accepts one index only for one-dimensional arrays, so using this operator on a
  // multi-dimensional array raises the bad-index error.
  return arr_->Items[Offset({index})];
}

const Variant& Variant::operator[](int index) const {
  CheckArray();
  if (arr_->ElementType != varVariant) throw EVariantTypeCastError(kInvalidCast);
  return arr_->Items[Offset({index})];
}

Variant Variant::GetElement(const std::vector<int>& indices) const {
  std::size_t offset = Offset(indices);
  // Byte arrays give a new Variant built from the byte, whereas Variant arrays return a copy of
  // the stored element.
  if (arr_->ElementType == varByte) return Variant(arr_->Bytes[offset]);
  return arr_->Items[offset];
}

void Variant::PutElement(const std::vector<int>& indices, const Variant& value) {
  std::size_t offset = Offset(indices);
  if (arr_->ElementType == varByte) {
    // The value goes through AsInt64, so texts and floats are accepted and rounded, but anything
    // outside 0..255 raises an overflow error.
    std::int64_t b = value.AsInt64();
    if (b < 0 || b > 255) throw EVariantOverflowError(kOverflow);
    arr_->Bytes[offset] = static_cast<std::uint8_t>(b);
  } else {
    arr_->Items[offset] = value;
  }
}

std::vector<Variant>& Variant::Items() {
  CheckArray();
  if (arr_->ElementType != varVariant) throw EVariantTypeCastError(kInvalidCast);
  return arr_->Items;
}

const std::vector<Variant>& Variant::Items() const {
  CheckArray();
  if (arr_->ElementType != varVariant) throw EVariantTypeCastError(kInvalidCast);
  return arr_->Items;
}

const std::vector<std::uint8_t>& Variant::Bytes() const {
  if (!IsByteArray()) throw EVariantTypeCastError(kInvalidCast);
  return arr_->Bytes;
}

std::vector<std::uint8_t>& Variant::Bytes() {
  if (!IsByteArray()) throw EVariantTypeCastError(kInvalidCast);
  return arr_->Bytes;
}

Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, TVarType elementType) {
  // Only arrays of Variants or of bytes can be created, and they need at least one dimension.
  if (bounds.empty() || (elementType != varVariant && elementType != varByte)) {
    throw EVariantError(kArrayCreate);
  }
  std::int64_t count = 1;
  for (const auto& b : bounds) {
    std::int64_t extent = static_cast<std::int64_t>(b.High) - b.Low + 1;
    // High = Low-1 is allowed and gives an empty dimension; anything lower raises an error. The
    // running count is checked against the limit after each dimension.
    if (extent < 0) throw EVariantError(kArrayCreate);
    count *= extent;
    if (count > Variant::kMaxArrayElements) throw EVariantError(kArrayCreate);
  }
  Variant v;
  // The kind combines the array flag with the element kind, and the element kind also sits in
  // ArrayData.
  v.type_ = static_cast<TVarType>(varArray | elementType);
  v.arr_.reset(new Variant::ArrayData());
  v.arr_->ElementType = elementType;
  v.arr_->Bounds = bounds;
  if (elementType == varByte) {
    v.arr_->Bytes.resize(static_cast<std::size_t>(count));
  } else {
    v.arr_->Items.resize(static_cast<std::size_t>(count));
  }
  return v;
}

Variant VarArrayOf(const std::vector<Variant>& values) {
  // An empty list gives the bounds {0,-1}, which is a valid empty array.
  Variant v = VarArrayCreate({{0, static_cast<int>(values.size()) - 1}}, varVariant);
  v.Items() = values;
  return v;
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return VarArrayOf(std::vector<Variant>(values)); }

namespace {

bool BothNumeric(const Variant& a, const Variant& b) {
  return (a.IsNumeric() || a.VarType() == varBoolean) && (b.IsNumeric() || b.VarType() == varBoolean);
}

// Compares two scalars that are numbers or texts; false when they cannot be ordered.
bool Order(const Variant& a, const Variant& b, int& result) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (BothNumeric(a, b)) {
    if (a.IsOrdinal() && b.IsOrdinal()) {
      if (a.VarType() == varUInt64 || b.VarType() == varUInt64) {
        // Ordered as (is above INT64_MAX, value) so that no conversion can overflow.
        auto key = [](const Variant& v) -> std::pair<int, std::int64_t> {
          if (v.VarType() == varUInt64 && v.UInt64Ref() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return {1, static_cast<std::int64_t>(v.UInt64Ref() - (std::uint64_t{1} << 63))};
          }
          return {0, v.AsInt64()};
        };
        result = cmp(key(a), key(b));
        return true;
      }
      // Booleans take part as -1 and 0, so True orders before False.
      result = cmp(a.AsInt64(), b.AsInt64());
      return true;
    }
    if (a.VarType() == varCurrency && b.VarType() == varCurrency) {
      // Two currencies are compared exactly on their scaled integers; other mixes of numbers go
      // through double.
      result = cmp(a.AsCurrency().Scaled, b.AsCurrency().Scaled);
      return true;
    }
    result = cmp(a.AsDouble(), b.AsDouble());
    return true;
  }
  if (a.IsString() && b.IsString()) {
    if (a.VarType() == varOleStr || b.VarType() == varOleStr) {
      // If either side is wide, both are compared as UTF-16 code units; otherwise the 8-bit bytes
      // are compared as unsigned values.
      result = a.AsWideString().compare(b.AsWideString());
    } else {
      result = a.StrRef().compare(b.StrRef());
    }
    result = result < 0 ? -1 : (result > 0 ? 1 : 0);
    return true;
  }
  if ((a.IsString() && (b.IsNumeric() || b.VarType() == varBoolean)) ||
      (b.IsString() && (a.IsNumeric() || a.VarType() == varBoolean))) {
    const Variant& text = a.IsString() ? a : b;
    double d;
    // A text that reads as a number is compared numerically. Otherwise both sides are compared as
    // text, so 5 orders before "abc" because '5' has a lower byte value than 'a'.
    if (TryStrToFloat(text.AsString(), d)) {
      result = cmp(a.AsDouble(), b.AsDouble());
      return true;
    }
    std::string x = a.AsString(), y = b.AsString();
    result = x < y ? -1 : (y < x ? 1 : 0);
    return true;
  }
  // Any other pairing of kinds cannot be ordered.
  return false;
}

}  // namespace

bool operator==(const Variant& a, const Variant& b) {
  // Unassigned equals only Unassigned, and Null equals only Null.
  if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
  if (a.IsArray() || b.IsArray()) {
    if (!a.IsArray() || !b.IsArray() || a.Bounds() != b.Bounds()) return false;
    if (a.IsByteArray() && b.IsByteArray()) return a.Bytes() == b.Bytes();
    if (!a.IsByteArray() && !b.IsByteArray()) return a.Items() == b.Items();
    // A byte array equals a Variant array with the same bounds when each item equals the Variant
    // made from the byte at the same position. Equal bounds guarantee that both hold the same
    // number of elements.
    const Variant& bytes = a.IsByteArray() ? a : b;
    const Variant& items = a.IsByteArray() ? b : a;
    for (std::size_t i = 0; i < items.Items().size(); ++i) {
      if (!(items.Items()[i] == Variant(bytes.Bytes()[i]))) return false;
    }
    return true;
  }
  int r;
  return Order(a, b, r) && r == 0;
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  if (a.IsEmpty() || b.IsEmpty() || a.IsNull() || b.IsNull() || a.IsArray() || b.IsArray()) {
    // Unassigned, Null and array values can only be reported as equal or not equal.
    return a == b ? TVariantRelationship::vrEqual : TVariantRelationship::vrNotEqual;
  }
  int r;
  if (!Order(a, b, r)) return TVariantRelationship::vrNotEqual;
  if (r < 0) return TVariantRelationship::vrLessThan;
  if (r > 0) return TVariantRelationship::vrGreaterThan;
  return TVariantRelationship::vrEqual;
}

void PrintTo(const Variant& v, std::ostream* os) {
  // Arrays print recursively, and byte arrays print only their length. Scalars print their numeric
  // kind followed by their text, quoted when they are strings.
  if (v.IsEmpty()) {
    *os << "Unassigned";
  } else if (v.IsNull()) {
    *os << "Null";
  } else if (v.IsByteArray()) {
    *os << "bytes(" << v.Bytes().size() << ")";
  } else if (v.IsArray()) {
    *os << "[";
    const auto& items = v.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i) *os << ", ";
      PrintTo(items[i], os);
    }
    *os << "]";
  } else {
    *os << "(" << v.VarType() << ")" << (v.IsString() ? "\"" : "") << v.AsString() << (v.IsString() ? "\"" : "");
  }
}

}  // namespace rtl
