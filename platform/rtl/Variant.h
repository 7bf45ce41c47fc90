// Variant: a value of one of a small set of types, chosen at run time, with
// variant arrays of any number of dimensions and their bounds.
//
// Type numbers are the class library's (varEmpty 0 ... varString 0x100,
// varArray 0x2000 or'ed with the element type); they appear in error texts.
// Copies are deep: copying a variant array copies its elements.
// A Variant is not thread safe; distinct variants may be used on distinct threads.
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateTime.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

using TVarType = std::uint16_t;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;  // 16-bit signed
constexpr TVarType varInteger = 0x0003;   // 32-bit signed
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;  // 64-bit integer scaled by 10000
constexpr TVarType varDate = 0x0007;      // days since 1899-12-30 as a double
constexpr TVarType varOleStr = 0x0008;    // wide (UTF-16) text
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;  // element type of arrays of variants
constexpr TVarType varShortInt = 0x0010;  // 8-bit signed
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;  // 8-bit (Windows-1252) text
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// A currency amount: the value times 10000 as a 64-bit integer.
struct Currency {
  std::int64_t Scaled = 0;
  static Currency FromScaled(std::int64_t scaled) { return Currency{scaled}; }
  // Rounds half away from zero to four decimals; raises EVariantError when out of range.
  static Currency FromDouble(double value);
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  auto operator<=>(const Currency&) const = default;
};

// Bounds of one dimension of a variant array (inclusive).
struct VarArrayBound {
  int Low = 0;
  int High = -1;
  bool operator==(const VarArrayBound&) const = default;
};

// Raised for a conversion between variant types that is not possible.
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// Raised for an array index outside the bounds.
class EVariantBadIndexError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};
// Raised for a value that does not fit the target type.
class EVariantOverflowError : public EVariantError {
 public:
  using EVariantError::EVariantError;
};

class Variant {
 public:
  // Most elements a variant array may hold; VarArrayCreate refuses more.
  static constexpr std::int64_t kMaxArrayElements = std::int64_t{1} << 28;

  Variant() noexcept {}  // Unassigned
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // Integers take the variant type of their width and signedness.
  Variant(signed char v) : type_(varShortInt) { s_.i = v; }
  Variant(short v) : type_(varSmallint) { s_.i = v; }
  Variant(int v) : type_(varInteger) { s_.i = v; }
  Variant(long v);
  Variant(long long v) : type_(varInt64) { s_.i = v; }
  Variant(unsigned char v) : type_(varByte) { s_.i = v; }
  Variant(unsigned short v) : type_(varWord) { s_.i = v; }
  Variant(unsigned int v) : type_(varLongWord) { s_.i = v; }
  Variant(unsigned long v);
  Variant(unsigned long long v) : type_(varUInt64) { s_.u = v; }
  Variant(float v) : type_(varSingle) { s_.f = v; }
  Variant(double v) : type_(varDouble) { s_.d = v; }
  Variant(Currency v) : type_(varCurrency) { s_.i = v.Scaled; }
  Variant(TDateTime v) : type_(varDate) { s_.d = v.Value; }
  Variant(bool v) : type_(varBoolean) { s_.b = v; }
  // A one-character 8-bit text.
  Variant(char v) : type_(varString), str_(1, v) {}
  Variant(const char* v) : type_(varString), str_(v ? v : "") {}
  Variant(std::string v) : type_(varString), str_(std::move(v)) {}
  Variant(std::string_view v) : type_(varString), str_(v) {}
  Variant(std::u16string v) : type_(varOleStr), wstr_(std::move(v)) {}
  Variant(const char16_t* v) : type_(varOleStr), wstr_(v ? v : u"") {}

  static Variant Null();
  static Variant FromDateTime(double value);
  static Variant FromCurrency(std::int64_t scaled) { return Variant(Currency{scaled}); }
  // A one-dimensional byte array with bounds 0..size-1 holding a copy of the bytes.
  static Variant FromBytes(const void* data, std::size_t size);
  static Variant FromBytes(std::string_view bytes) { return FromBytes(bytes.data(), bytes.size()); }

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  bool IsArray() const { return (type_ & varArray) != 0; }
  bool IsByteArray() const { return type_ == (varArray | varByte); }
  // Integer, floating, currency or date types (not Boolean).
  bool IsNumeric() const;
  bool IsOrdinal() const;
  bool IsFloat() const;
  // 8-bit or wide text.
  bool IsString() const { return type_ == varString || type_ == varOleStr; }

  // Conversions as the class library's variants make them. Unassigned converts to
  // 0, "" and False; Null raises EVariantTypeCastError except in AsString
  // (VarToStr gives ""). Arrays raise EVariantTypeCastError.
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;
  bool AsBoolean() const;
  // 8-bit text; wide text is converted to Windows-1252 ('?' for characters it lacks).
  std::string AsString() const;
  std::u16string AsWideString() const;

  // Raw access for the exact type; REQUIRES VarType() of that kind.
  const std::string& StrRef() const { return str_; }
  const std::u16string& WStrRef() const { return wstr_; }
  std::uint64_t UInt64Ref() const { return s_.u; }

  // Array operations. Dimensions count from 1 as in the class library.
  int DimCount() const;
  int LowBound(int dim) const;
  int HighBound(int dim) const;
  const std::vector<VarArrayBound>& Bounds() const;
  // Total number of elements.
  std::size_t ElementCount() const;
  // Element of a one-dimensional array of variants; raises EVariantBadIndexError.
  Variant& operator[](int index);
  const Variant& operator[](int index) const;
  // Element at the given indices (one per dimension), copied out; byte arrays give a varByte.
  Variant GetElement(const std::vector<int>& indices) const;
  // Stores an element; in a byte array the value is converted to a byte.
  void PutElement(const std::vector<int>& indices, const Variant& value);
  // Elements of an array of variants in index order, last dimension fastest.
  std::vector<Variant>& Items();
  const std::vector<Variant>& Items() const;
  // Bytes of a byte array; raises EVariantTypeCastError for anything else.
  const std::vector<std::uint8_t>& Bytes() const;
  std::vector<std::uint8_t>& Bytes();

  // Resets to Unassigned.
  void Clear();

  // Equality as the framework uses it: Unassigned equals only Unassigned and
  // Null only Null; numbers and Booleans compare by value; texts byte for byte
  // (wide texts through Windows-1252); a text against a number compares as a
  // number when the text is one, else as text; arrays by bounds and elements.
  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct ArrayData;
  struct ArrayDeleter {
    void operator()(ArrayData* p) const;
  };
  union Scalar {
    std::int64_t i;
    std::uint64_t u;
    double d;
    float f;
    bool b;
  };

  void CheckArray() const;
  std::size_t Offset(const std::vector<int>& indices) const;

  TVarType type_ = varEmpty;
  Scalar s_{0};
  std::string str_;
  std::u16string wstr_;
  std::unique_ptr<ArrayData, ArrayDeleter> arr_;

  friend Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, TVarType elementType);
};

// The Unassigned and Null values.
inline const Variant Unassigned{};
Variant VarNull();

// A variant array with the given bounds (one per dimension) of elements of
// varVariant (all Unassigned) or varByte (all 0). Raises EVariantError
// "Error creating variant or safe array" for no dimensions, a high bound below
// low bound - 1, another element type or more than kMaxArrayElements elements.
Variant VarArrayCreate(const std::vector<VarArrayBound>& bounds, TVarType elementType);
// A one-dimensional array of variants with bounds 0..n-1 holding the values.
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayOf(const std::vector<Variant>& values);

inline TVarType VarType(const Variant& v) { return v.VarType(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline int VarArrayDimCount(const Variant& v) { return v.IsArray() ? v.DimCount() : 0; }
inline int VarArrayLowBound(const Variant& v, int dim) { return v.LowBound(dim); }
inline int VarArrayHighBound(const Variant& v, int dim) { return v.HighBound(dim); }
// The class library's VarToStr: "" for Unassigned and Null, else the text form.
inline std::string VarToStr(const Variant& v) { return v.AsString(); }

// Relationship of two values for ordering (VarCompareValue).
enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Numbers by value, texts byte for byte; Unassigned and Null are equal to
// themselves and "not equal" to anything else, as are arrays.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

// Readable form for test output.
void PrintTo(const Variant& v, std::ostream* os);

}  // namespace rtl
