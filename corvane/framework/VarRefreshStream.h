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

// Writes tagged refresh data record by record straight into its payload,
// the bytes TVariantRefreshWriter gives for the same records, without
// building their variant form. A record is BeginRecord, its key values,
// its changes, EndRecord. Clear keeps the buffers for the next apply.
class TRefreshPayloadBuilder {
 public:
  void Clear();
  void BeginRecord(int Kind);
  void AddKey(const rtl::Variant& Value);
  void AddChange(int FieldIndex, const rtl::Variant& NewValue);
  void EndRecord();
  int RecordCount() const { return records_; }
  // Appends the payload of [Tag, Names, the records so far] (records
  // Unassigned when there are none).
  void WritePayload(std::string& out, std::string_view Tag, std::string_view Names) const;

 private:
  std::string body_, keys_, changes_;
  int records_ = 0, keyCount_ = 0, changeCount_ = 0, kind_ = 0;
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
