/*
 * Converts tagged refresh data between its nested variant form [tag, names, records] and a flat
 * payload built from TVariantWriter and TVariantReader primitives. TVariantRefreshWriter walks an
 * existing variant. TRefreshPayloadBuilder emits the same bytes record by record through
 * BeginRecord, AddKey, AddChange and EndRecord. TVariantRefreshReader rebuilds the nested variant.
 * Data that is not an array passes through as one plain variant-stream value, which the reader
 * tells apart because it does not start with vaVariantArray.
 */
#include "corvane/framework/VarRefreshStream.h"

#include <new>

#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/VarStream.h"

namespace xar {

namespace {

// Elements of an array part (high bound + 1), 0 when it is not an array.
int CountOf(const rtl::Variant& v) { return v.IsArray() ? v.HighBound(1) + 1 : 0; }

// Reads a count that each of its items needs at least minBytes to describe.
int ReadCount(TVariantReader& reader, std::size_t minBytes) {
  // Dividing Remaining() instead of multiplying n keeps the check free of overflow; with 10 bytes
  // left and minBytes 3, at most 3 items pass.
  int n = reader.ReadInteger();
  if (n < 0) throw rtl::EReadError("Stream read error");
  if (static_cast<std::size_t>(n) > reader.Remaining() / minBytes) {
    throw EStreamBoundError("Refresh payload count larger than its stream");
  }
  return n;
}

}  // namespace

void TVariantRefreshWriter::Write(const rtl::Variant& data) {
  TVariantWriter w(out_);
  // A plain value is written exactly as WriteVariant writes it, which never starts with the array
  // byte, so Read can tell the forms apart.
  if (!data.IsArray()) {
    w.WriteVariant(data);
    return;
  }
  w.WriteValueType(vaVariantArray);
  w.WriteString(data[0].AsString());
  w.WriteString(data[1].AsString());
  const rtl::Variant& records = data[2];
  // Parts that are not arrays count as 0, so a record without keys or changes still gets an
  // explicit count of 0.
  const int r = CountOf(records);
  w.WriteInteger(r);
  for (int i = 0; i < r; ++i) {
    const rtl::Variant& record = records[i];
    w.WriteInteger(record[0].AsInteger());
    const rtl::Variant& keys = record[1];
    const int k = CountOf(keys);
    w.WriteInteger(k);
    for (int j = 0; j < k; ++j) w.WriteVariant(keys[j]);
    const rtl::Variant& changes = record[2];
    const int m = CountOf(changes);
    w.WriteInteger(m);
    for (int j = 0; j < m; ++j) {
      const rtl::Variant& change = changes[j];
      w.WriteInteger(change[0].AsInteger());
      w.WriteVariant(change[1]);
    }
  }
}

// string::clear keeps capacity, so reusing the builder avoids reallocating.
void TRefreshPayloadBuilder::Clear() {
  body_.clear();
  records_ = 0;
}

// Only the per-record buffers are reset; body_ and records_ keep finished records, and a record
// dropped without EndRecord leaves no trace.
void TRefreshPayloadBuilder::BeginRecord(int Kind) {
  kind_ = Kind;
  keys_.clear();
  changes_.clear();
  keyCount_ = changeCount_ = 0;
}

void TRefreshPayloadBuilder::AddKey(const rtl::Variant& Value) {
  TVariantWriter(keys_).WriteVariant(Value);
  ++keyCount_;
}

void TRefreshPayloadBuilder::AddChange(int FieldIndex, const rtl::Variant& NewValue) {
  TVariantWriter w(changes_);
  w.WriteInteger(FieldIndex);
  w.WriteVariant(NewValue);
  ++changeCount_;
}

// Counts are known only now, so keys and changes are buffered apart and spliced in after their
// counts, in TVariantRefreshWriter's order.
void TRefreshPayloadBuilder::EndRecord() {
  TVariantWriter w(body_);
  w.WriteInteger(kind_);
  w.WriteInteger(keyCount_);
  body_ += keys_;
  w.WriteInteger(changeCount_);
  body_ += changes_;
  ++records_;
}

void TRefreshPayloadBuilder::WritePayload(std::string& out, std::string_view Tag,
                                          std::string_view Names) const {
  TVariantWriter w(out);
  w.WriteValueType(vaVariantArray);
  w.WriteString(Tag);
  w.WriteString(Names);
  w.WriteInteger(records_);
  out += body_;
}

rtl::Variant TVariantRefreshReader::Read() {
  using rtl::Variant;
  TVariantReader reader(bytes_);
  // Anything not starting with the array byte is returned as the single value it is.
  if (reader.PeekValueType() != vaVariantArray) return reader.ReadVariant();
  reader.ReadValueType();
  std::string tag = reader.ReadString();
  std::string names = reader.ReadString();
  // Each record holds at least its kind, K and M, so R is bounded by the remaining bytes before
  // any array is allocated.
  const int r = ReadCount(reader, 3);  // kind, K, M
  Variant records;
  // When R is 0, records stays Unassigned, which CountOf reads back as 0.
  if (r > 0) {
    records = rtl::VarArrayCreate({{0, r - 1}}, rtl::varVariant);
    for (int i = 0; i < r; ++i) {
      Variant kind(reader.ReadInteger());
      Variant keys;
      const int k = ReadCount(reader, 1);
      if (k > 0) {
        keys = rtl::VarArrayCreate({{0, k - 1}}, rtl::varVariant);
        for (int j = 0; j < k; ++j) keys[j] = reader.ReadVariant();
      }
      Variant changes;
      const int m = ReadCount(reader, 3);  // index, value
      if (m > 0) {
        changes = rtl::VarArrayCreate({{0, m - 1}}, rtl::varVariant);
        for (int j = 0; j < m; ++j) {
          // The index goes into its own variable so it is taken from the stream before the value
          // that follows it.
          Variant index(reader.ReadInteger());
          changes[j] = rtl::VarArrayOf({std::move(index), reader.ReadVariant()});
        }
      }
      records[i] = rtl::VarArrayOf({std::move(kind), std::move(keys), std::move(changes)});
    }
  }
  return rtl::VarArrayOf({Variant(std::move(tag)), Variant(std::move(names)), std::move(records)});
}

void WriteRefreshStream(std::string& stream, const rtl::Variant& v) { TVariantRefreshWriter(stream).Write(v); }

void WriteRefreshStream(rtl::TStream& stream, const rtl::Variant& v) {
  std::string bytes;
  WriteRefreshStream(bytes, v);
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // The stream is rewound to 0 whatever position the write started at.
  stream.SetPosition(0);
}

void ReadRefreshStream(rtl::TStream& stream, rtl::Variant& v) {
  try {
    // ReadRestOfStream leaves the stream at its end even if the payload is shorter; memory
    // exhaustion is reported through RaiseOutOfMemory.
    ReadRefreshStream(ReadRestOfStream(stream), v);
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

void ReadRefreshStream(std::string_view stream, rtl::Variant& v) {
  try {
    v = TVariantRefreshReader(stream).Read();
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
}

}  // namespace xar
