/*
 * Checks the refresh payload writer and reader. A payload is an array of a tag text, a key-name
 * text and a records array; each record holds a leading integer, a key array and an array of index
 * and value pairs. The tests pin one encoding byte for byte, round-trip typed values, and show
 * which parts collapse to Unassigned. They also sort malformed bytes into bound errors and plain
 * read errors.
 */
#include "corvane/framework/VarRefreshStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvane/framework/VarStream.h"
#include "corvane/framework/tests/Hex_support.h"

namespace xar {
namespace {

using rtl::Variant;
using xar::testing::Hex;
using xar::testing::Unhex;
using rtl::VarArrayOf;



// Writes the payload, then reads it into a fresh Variant, so the result shows only what the stream
// carries.
Variant RoundTrip(const Variant& v) {
  std::string s;
  WriteRefreshStream(s, v);
  Variant back;
  ReadRefreshStream(s, back);
  return back;
}

// The record has no changes and is written with Unassigned in their place. The expected bytes fix
// the layout, so any change in the writer's output shows up here.
TEST(VarRefreshStream, DeleteRecordExample) {
  Variant payload = VarArrayOf({"RefreshRecords", "id", VarArrayOf({VarArrayOf({2, VarArrayOf({7}), Variant()})})});
  std::string s;
  WriteRefreshStream(s, payload);
  EXPECT_EQ(Hex(s),
            "FE 06 0E 52 65 66 72 65 73 68 52 65 63 6F 72 64 73 06 02 69 64 "
            "02 01 02 02 02 01 02 07 02 00");
  Variant back;
  ReadRefreshStream(s, back);
  EXPECT_EQ(back, payload);
  EXPECT_TRUE(back[2][0][2].IsEmpty());
}

TEST(VarRefreshStream, ModifyAndInsertRecords) {
  Variant records = VarArrayOf({
      VarArrayOf({0, VarArrayOf({"A1", 3}), VarArrayOf({VarArrayOf({3, "nuevo\r\n"}), VarArrayOf({5, Variant::Null()})})}),
      VarArrayOf({1, VarArrayOf({"B2", 4}), VarArrayOf({VarArrayOf({0, 1.25}), VarArrayOf({7, rtl::Currency{10000}})})}),
  });
  Variant payload = VarArrayOf({"RefreshRecords", "agente;mercado", records});
  Variant back = RoundTrip(payload);
  EXPECT_EQ(back, payload);
  EXPECT_EQ(back[1].AsString(), "agente;mercado");
  // The 5 inside a change and the record's leading 0 both come back as varInteger, while the Null
  // value and the Currency keep their types.
  EXPECT_EQ(back[2][0][2][1][0].VarType(), rtl::varInteger);
  EXPECT_EQ(back[2][0][0].VarType(), rtl::varInteger);
  EXPECT_TRUE(back[2][0][2][1][1].IsNull());
  EXPECT_EQ(back[2][1][2][1][1].VarType(), rtl::varCurrency);
}

struct ShapeCase {
  Variant Payload;
  Variant Expected;
};

TEST(VarRefreshStream, CountsAndEmptyParts) {
  const std::vector<ShapeCase> cases = {
      // Records that are not an array, or none: Unassigned.
      {VarArrayOf({"RefreshRecords", "id", Variant::Null()}), VarArrayOf({"RefreshRecords", "id", Variant()})},
      {VarArrayOf({"RefreshRecords", "id", VarArrayOf(std::vector<Variant>{})}),
       VarArrayOf({"RefreshRecords", "id", Variant()})},
      // Keys and changes that are not arrays read as Unassigned.
      {VarArrayOf({"T", "", VarArrayOf({VarArrayOf({1, 5, "x"})})}),
       VarArrayOf({"T", "", VarArrayOf({VarArrayOf({1, Variant(), Variant()})})})},
      // Data that is not an array is one value.
      {Variant(), Variant()},
      {Variant("abc"), Variant("abc")},
      {Variant(42), Variant(42)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundTrip(c.Payload), c.Expected) << ::testing::PrintToString(c.Payload);
  }
}

// A byte array of 40 values nested as a change value must come back equal to the original blob.
TEST(VarRefreshStream, ArrayValuesNest) {
  Variant blob = Variant::FromBytes(std::string(40, '\x01'));
  Variant payload = VarArrayOf({"RefreshRecords", "id", VarArrayOf({VarArrayOf({0, VarArrayOf({1}),
                                                                               VarArrayOf({VarArrayOf({2, blob})})})})});
  Variant back = RoundTrip(payload);
  EXPECT_EQ(back[2][0][2][0][1], blob);
}

// The writer throws EVariantError in three cases: when a record is not an array, when a change is
// not an array, and when the payload lacks its second and third elements.
TEST(VarRefreshStream, WriterNeedsArraysForRecordsAndChanges) {
  std::string s;
  EXPECT_THROW(WriteRefreshStream(s, VarArrayOf({"T", "id", VarArrayOf({5})})), rtl::EVariantError);
  EXPECT_THROW(WriteRefreshStream(s, VarArrayOf({"T", "id", VarArrayOf({VarArrayOf({0, Variant(), VarArrayOf({9})})})})),
               rtl::EVariantError);
  EXPECT_THROW(WriteRefreshStream(s, VarArrayOf({"T"})), rtl::EVariantError);
}

struct ErrorCase {
  std::string Bytes;
  bool Bound;
};

// Bound marks the inputs expected to raise EStreamBoundError; every other input must raise
// EReadError with the generic message. The bound handler is listed first, so it is tried before
// the EReadError one.
TEST(VarRefreshStream, RefusesMalformedPayloads) {
  const std::vector<ErrorCase> cases = {
      {"", false},
      {"FE", false},
      {"FE 06 01 54", false},                                  // names missing
      {"FE 06 01 54 06 00 02 FF", false},                      // negative record count
      {"FE 06 01 54 06 00 02 01", true},                       // record missing
      {"FE 06 01 54 06 00 02 01 02 00 02 01", true},           // key missing
      {"FE 06 01 54 06 00 02 01 02 00 02 01 06", false},       // key truncated
      {"FE 02 01", false},                                     // tag not a text
      {"FE 06 01 54 06 00 04 FF FF FF 7F 02 00 02 00 02 00", true},  // count beyond the bytes
      {"FE 06 01 54 06 00 02 01 02 00 02 00 04 00 00 00 10 02 00", true},
  };
  for (const auto& c : cases) {
    Variant v;
    try {
      ReadRefreshStream(Unhex(c.Bytes), v);
      // Reaching this line means the bytes were accepted, which every case forbids.
      ADD_FAILURE() << "no error for " << c.Bytes;
    } catch (const EStreamBoundError&) {
      EXPECT_TRUE(c.Bound) << c.Bytes;
    } catch (const rtl::EReadError& e) {
      EXPECT_FALSE(c.Bound) << c.Bytes;
      EXPECT_STREQ(e.what(), "Stream read error") << c.Bytes;
    }
  }
}

}  // namespace
}  // namespace xar
