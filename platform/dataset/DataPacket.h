// The data packet in its binary and XML forms (docs/formats/data-packet.md):
// a dataset's fields and rows, a delta of its changes, or the result of an apply.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/RecordStore.h"

namespace ds {

enum class TPacketKind : std::uint8_t { Data = 0, Delta = 1, Result = 2 };
enum class TPacketFormat { Binary, Xml };

// A row of a result packet: the answer to one delta row.
struct TResultRow {
  std::uint32_t rowId = 0;
  TUpdateStatus status = usModified;
  bool failed = false;
  std::int32_t errorCode = 0;
  std::string errorMessage;
  std::vector<Cell> values;  // empty, or one per field (Unassigned where nothing was assigned)
};

// A packet read into memory.
struct TDataPacket {
  TPacketKind kind = TPacketKind::Data;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<TFieldDef> fields;
  // Data and delta rows. A delta row keeps its packet row id in srcId, its
  // status, old values (modified, deleted) and new values (modified).
  std::vector<std::unique_ptr<Row>> rows;
  std::vector<TResultRow> results;
  std::string Property(const std::string& name) const;
};

// Largest packet accepted, in bytes.
constexpr std::size_t kMaxPacketBytes = std::size_t{1} << 30;
// Rows of a packet without fields take no bytes; this many at most.
constexpr std::uint32_t kMaxFieldlessRows = std::uint32_t{1} << 20;

// Every live record of the dataset in natural order (whatever its cursor, range or filter).
std::string WriteDataPacket(const TDataSet& d, TPacketFormat format = TPacketFormat::Binary,
                            const std::vector<std::pair<std::string, std::string>>& properties = {});
// Up to `count` records (-1: all) from the dataset's cursor onwards, moving the cursor.
std::string WriteDataPacketFromCursor(TDataSet& d, int count, int& written, TPacketFormat format);
// The changes of the change log (a dataset with LogChanges), or the changed rows of a
// dataset read from a delta packet.
std::string WriteDeltaPacket(const TDataSet& d, TPacketFormat format = TPacketFormat::Binary);
// The rows of a delta packet whose packet row ids Keep answers true for, as
// a delta packet.
std::string SelectDeltaRows(const std::string& deltaPacket, const std::function<bool(std::uint32_t)>& keep);
// A result packet; the property ROLLED_BACK "1" says that nothing of the delta was kept.
std::string WriteResultPacket(const std::vector<TFieldDef>& fields, const std::vector<TResultRow>& rows,
                              TPacketFormat format = TPacketFormat::Binary,
                              const std::vector<std::pair<std::string, std::string>>& properties = {});

// The records a packet would carry, handed over within the process without
// one: fields and rows exactly as a reader of that packet makes them.
// Up to `count` records (-1: all) from the dataset's cursor onwards, moving
// the cursor, as WriteDataPacketFromCursor writes them; their values copied.
void CopyRecordsFromCursor(TDataSet& d, int count, int& written, std::vector<TFieldDef>& fields,
                           std::vector<std::unique_ptr<Row>>& rows);
// Every live record of the dataset in natural order, as WriteDataPacket writes
// them, taken out of it: the dataset is left without records.
void TakeRecords(TDataSet& d, std::vector<TFieldDef>& fields, std::vector<std::unique_ptr<Row>>& rows);

// Reads either form; raises EDatabaseError "Invalid data packet" (with the reason) for bad input.
// Rows of a binary packet are taken from spare, when given, before new ones are made.
TDataPacket ReadDataPacket(std::string_view bytes, std::vector<std::unique_ptr<Row>>* spare = nullptr);
bool IsXmlPacket(std::string_view bytes);

// The properties and field definitions of the last packet a reader of many
// packets of one shape (a provider's deltas) read, with the bytes they stood
// in (none for an XML packet).
struct TPacketLayout {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<TFieldDef> fields;
  std::vector<TFieldType> types;
};
// ReadDataPacket into Pk keeping the layout in Layout, where Pk's properties
// and fields are (Pk's are left empty). A binary packet whose kind,
// properties and fields stand in the same bytes as Layout's is read without
// them and answers true; any other packet is read whole, becomes Layout and
// answers false. Bad input raises as ReadDataPacket does; a layout that
// raised is never kept.
bool ReadDataPacket(std::string_view bytes, std::vector<std::unique_ptr<Row>>* spare, TPacketLayout& Layout,
                    TDataPacket& Pk);

// Packets travel inside variants as byte arrays (or 8-bit strings).
Variant PacketToVariant(const std::string& packet);
std::string VariantToPacket(const Variant& v);
// The packet's bytes where the variant holds them (valid while it does).
std::string_view PacketBytes(const Variant& v);

}  // namespace ds
