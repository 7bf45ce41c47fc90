// Format in the class library's style:
//   Format("Cliente %s: %d filas ($0%x)", name, rows, address)
// Specifiers: % [index ":"] ["-"] [width] ["." precision] type, where width
// and precision may be "*" (taken from the next integer argument) and type is
//   d  integer (precision = minimum digits, zero-padded)
//   u  integer as unsigned
//   x  integer in upper-case hexadecimal (precision = minimum digits)
//   f  fixed, precision decimals (default 2)
//   n  like f with thousand separators
//   e  scientific, precision significant digits (default 15), "1.5E+003"
//   g  shortest general form, precision significant digits (default 15)
//   m  currency with the settings' currency string and decimals
//   s  text (precision = maximum characters); a char prints as one character
//   p  pointer, 16 hexadecimal digits
//   %  a percent sign ("%%")
// Decimals round half away from zero on the value's 18-digit decimal form.
// A missing argument or one of the wrong kind raises EConvertError
// "Format '<fmt>' invalid or incompatible with argument".
// Integers (and enums), floating-point values (and anything convertible to
// double, like TDateTime), texts, chars and pointers are accepted; bool is not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/rtl/FormatSettings.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

namespace detail {

struct FormatArg {
  enum Kind { kInt, kUInt, kFloat, kStr, kChar, kPtr } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  std::string_view s;
  const void* p = nullptr;
};

template <class T>
FormatArg MakeFormatArg(const T& v) {
  FormatArg a{};
  using D = std::decay_t<T>;
  static_assert(!std::is_same_v<D, bool>, "Format takes no bool");
  if constexpr (std::is_same_v<D, char>) {
    a.kind = FormatArg::kChar;
    a.s = std::string_view(&v, 1);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::kInt;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::kUInt;
    a.u = v;
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = FormatArg::kInt;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    a.kind = FormatArg::kStr;
    a.s = std::string_view(v);
  } else if constexpr (std::is_pointer_v<D>) {
    a.kind = FormatArg::kPtr;
    a.p = static_cast<const void*>(v);
  } else if constexpr (std::is_convertible_v<const D&, double>) {
    a.kind = FormatArg::kFloat;
    a.f = static_cast<double>(v);
  } else {
    static_assert(sizeof(D) == 0, "Format: unsupported argument type");
  }
  return a;
}

std::string FormatArgs(const TFormatSettings& fs, std::string_view fmt, const FormatArg* args, size_t count);

}  // namespace detail

template <class... A>
std::string Format(std::string_view fmt, const A&... args) {
  const detail::FormatArg list[] = {detail::MakeFormatArg(args)..., detail::FormatArg{}};
  return detail::FormatArgs(FormatSettings(), fmt, list, sizeof...(A));
}

// The same with explicit format settings (decimal and thousand separators,
// currency).
template <class... A>
std::string Format(const TFormatSettings& fs, std::string_view fmt, const A&... args) {
  const detail::FormatArg list[] = {detail::MakeFormatArg(args)..., detail::FormatArg{}};
  return detail::FormatArgs(fs, fmt, list, sizeof...(A));
}

// Floating-point texts shared by Format and FloatToStr.
// Fixed with `decimals` decimals; with `thousands` the integer part is grouped.
std::string FloatToFixed(double value, int decimals, bool thousands, const TFormatSettings& fs);
// Shortest general form with `precision` significant digits.
std::string FloatToGeneral(double value, int precision, const TFormatSettings& fs);
// "d.dddE+ddd" with `precision` significant digits.
std::string FloatToExponent(double value, int precision, const TFormatSettings& fs);

}  // namespace rtl
