// The refresh payload: changed records pushed to the readers of a provider.
//
// Data that is not an array is one variant-stream value. Tagged refresh data
// [tag, names, records] is written as
//   FE, tag (text), names (text), R,
//   per record: kind, K, K key values, M, M x (field index, new value)
// where R, K and M are the arrays' high bounds + 1 (0 for a part that is not
// an array) and every record and change is an array [kind, keys, changes] /
// [field index, new value].
//
// Reading gives [tag, names, records]: records an array of R elements, each
// [kind, keys (K values, or Unassigned when K is 0), changes (M pairs, or
// Unassigned when M is 0)]; records is Unassigned when R is 0. Counts are
// checked against the bytes that remain; malformed input raises
// rtl::EReadError "Stream read error".
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Streams.h"
#include "platform/rtl/Variant.h"

namespace xar {

class TVariantRefreshWriter {
 public:
  explicit TVariantRefreshWriter(std::string& out) : out_(out) {}
  void Write(const rtl::Variant& data);

 private:
  std::string& out_;
};

class TVariantRefreshReader {
 public:
  explicit TVariantRefreshReader(std::string_view bytes) : bytes_(bytes) {}
  rtl::Variant Read();

 private:
  std::string_view bytes_;
};

// Appends the refresh payload of v.
void WriteRefreshStream(std::string& stream, const rtl::Variant& v);
// Writes at the stream's position, then rewinds the stream to 0.
void WriteRefreshStream(rtl::TStream& stream, const rtl::Variant& v);
// Reads a refresh payload from the start of the bytes.
void ReadRefreshStream(std::string_view stream, rtl::Variant& v);
// Reads a refresh payload from the stream's position to its end.
void ReadRefreshStream(rtl::TStream& stream, rtl::Variant& v);

}  // namespace xar
