// The variant stream: component-stream values (one value-type byte and its
// little-endian data) extended with variant arrays of any number of dimensions:
//   FE, N, vaList low bounds vaNull, vaList high bounds vaNull,
//   vaList { vaList indices vaNull element } vaNull
// where only elements that are not Unassigned are written (last dimension
// running fastest) and elements are variant streams themselves.
//
// Readers take bytes from outside: every count, length and bound is checked
// against the bytes that remain before memory is taken, nesting is limited,
// and malformed input raises rtl::EReadError "Stream read error" (or
// EStreamBoundError for an array larger than its stream can describe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variant.h"

namespace xar {

// Value-type bytes of the component stream.
enum TValueType : std::uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaLString = 12,
  vaNil = 13,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
};
// Start of a variant array; a byte the component stream does not use.
constexpr std::uint8_t vaVariantArray = 0xFE;

// An array or nesting larger than its stream can describe.
class EStreamBoundError : public rtl::EReadError {
 public:
  using rtl::EReadError::EReadError;
};

// 80-bit extended float (little-endian: 64-bit mantissa with explicit integer
// bit, then sign and 15-bit exponent). Writing is exact; reading rounds to the
// nearest double (ties to even), giving infinities past the double's range.
void DoubleToExtended(double value, std::uint8_t out[10]);
double ExtendedToDouble(const std::uint8_t in[10]);

// UTF-16 to and from UTF-8; unpaired surrogates and malformed sequences give U+FFFD.
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

class TVariantWriter {
 public:
  // Appends to `out`, which the caller owns and must outlive the writer.
  explicit TVariantWriter(std::string& out) : out_(out) {}

  void WriteValueType(std::uint8_t type) { out_.push_back(static_cast<char>(type)); }
  // The shortest of vaInt8, vaInt16, vaInt32; vaInt64 outside the 32-bit range.
  void WriteInteger(std::int64_t value);
  // An 8-bit (Windows-1252) text: vaString or vaLString when it is ASCII, else vaUTF8String.
  void WriteString(std::string_view text);
  void WriteWideString(std::u16string_view text);
  void WriteDouble(double value);
  // A variant: a component-stream value, or the variant-array form for arrays.
  void WriteVariant(const rtl::Variant& value);

 private:
  void WriteArray(const rtl::Variant& value);
  template <typename T>
  void Put(T value);

  std::string& out_;
};

class TVariantReader {
 public:
  // Reads from `bytes`, which must outlive the reader.
  explicit TVariantReader(std::string_view bytes);
  explicit TVariantReader(std::string&&) = delete;

  std::uint8_t ReadValueType();
  std::uint8_t PeekValueType() const;
  // vaInt8, vaInt16 or vaInt32 (vaInt64 within the 32-bit range).
  std::int32_t ReadInteger();
  // Any text value as 8-bit text (wide and UTF-8 texts converted to Windows-1252).
  std::string ReadString();
  // A variant stream: one value or a variant array.
  rtl::Variant ReadVariant();

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return bytes_.size() - pos_; }
  // Raises "Stream read error" unless n more bytes are held.
  void Need(std::size_t n) const;

 private:
  rtl::Variant ReadValue(std::uint8_t type);
  rtl::Variant ReadArray();
  template <typename T>
  T Get();
  // Moves past n bytes a Need has found held.
  void Skip(std::size_t n);

  std::string_view bytes_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Array elements that may still be created; starts from the stream's size.
  std::int64_t budget_;
};

// Appends the variant stream of v.
void WriteVariantStream(std::string& stream, const rtl::Variant& v);
// Writes at the stream's position, then rewinds the stream to 0.
void WriteVariantStream(rtl::TStream& stream, const rtl::Variant& v);
// Reads one variant stream from the start of the bytes.
void ReadVariantStream(std::string_view stream, rtl::Variant& v);
// Reads one variant stream from the stream's position, leaving it after the value.
void ReadVariantStream(rtl::TStream& stream, rtl::Variant& v);

// The bytes from the stream's position to its end (position left at the end).
std::string ReadRestOfStream(rtl::TStream& stream);

}  // namespace xar
