#include "platform/dataset/DataPacket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/tests/PacketSamples.h"
#include "platform/os/tests/StderrCapture.h"

namespace ds {
namespace {

// Fields' definitions and every cell of every row as text with its state.
std::vector<std::string> Dump(TDataSet& d) {
  std::vector<std::string> out;
  for (const auto& f : d.CurrentFieldDefs())
    out.push_back(f.Name + ":" + std::to_string(f.DataType) + ":" + std::to_string(f.Size) + ":" +
                  std::to_string(f.Required) + std::to_string(f.ReadOnly) + ":" + std::to_string(f.ProviderFlags) +
                  ":" + f.DisplayLabel);
  const TRecordStore& s = d.Store();
  for (const Row* r : s.natural) {
    std::string line;
    for (size_t k = 0; k < r->v.size(); ++k) {
      const CellView c = r->v[k];
      line += std::to_string(c.state) + "=";
      if (c.HasValue()) {
        switch (s.types[k]) {
          case ftFloat: case ftDate: case ftTime: case ftDateTime: {
            char b[40];
            std::snprintf(b, sizeof b, "%a", c.d);
            line += b;
            break;
          }
          default: line += IsTextType(s.types[k]) || IsBytesType(s.types[k]) ? std::string(c.s) : std::to_string(c.i);
        }
      }
      line += "|";
    }
    out.push_back(line);
  }
  return out;
}

class PacketTest : public ::testing::TestWithParam<TPacketFormat> {
 protected:
  void SetUp() override {
    DefineAllTypes(src);
    src.CreateDataSet();
    src.LogChanges = false;
    src.AppendRecord(SampleValues());
    std::vector<Variant> nulls(19, Variant::Null());
    nulls[0] = Variant("x");
    src.AppendRecord(nulls);
    src.Append();
    src.FieldByName("S")->SetAsString("y");  // the rest stays Unassigned
    src.Post();
    src.FieldByName("W")->ReadOnly = true;
  }
  TClientDataSet src;
};

TEST_P(PacketTest, DataRoundTripKeepsEveryTypeNullAndUnassigned) {
  std::string packet = src.Data(GetParam());
  EXPECT_GT(packet.size(), 21u);
  TClientDataSet dst;
  dst.SetData(packet);
  EXPECT_EQ(Dump(dst), Dump(src));
  EXPECT_EQ(dst.RecordCount(), 3);
  EXPECT_EQ(dst.ChangeCount(), 0);
  // and the copy writes the same bytes again
  EXPECT_EQ(dst.Data(GetParam()), packet);
}

TEST_P(PacketTest, DeltaRoundTripsThroughADelFileAndAppliesToAnotherDataSet) {
  // the server's copy of the same records
  TClientDataSet server;
  server.SetData(src.Data());
  server.LogChanges = false;
  src.LogChanges = true;
  struct Change {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Change> changes = {
      {"modify", [&] {
         ASSERT_TRUE(src.Locate("S", Variant("x"), 0));
         src.Edit();
         src.FieldByName("I")->SetAsInteger(5);
         src.Post();
       }},
      {"insert", [&] { src.AppendRecord({"nuevo", 1, 6}); }},
      {"delete", [&] {
         ASSERT_TRUE(src.Locate("S", Variant("y"), 0));
         src.Delete();
       }},
      {"modify to null", [&] {
         src.First();
         src.Edit();
         src.FieldByName("SI")->Clear();
         src.Post();
       }},
  };
  for (const auto& c : changes) c.act();
  // the row with I = 5 is found by its key I: the server's copy had Null there, so key on S instead
  for (TClientDataSet* d : {&src, &server}) {
    d->FieldByName("I")->ProviderFlags = pfInWhere | pfInUpdate;
    d->FieldByName("S")->ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  }
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("ds_delta_" + std::to_string(::getpid()) + (GetParam() == TPacketFormat::Xml ? ".xml" : "") + ".del");
  {
    std::string delta = src.Delta(GetParam());
    std::ofstream(file, std::ios::binary).write(delta.data(), static_cast<std::streamsize>(delta.size()));
  }
  TClientDataSet replay;
  replay.LoadFromFile(file.string());
  std::filesystem::remove(file);
  // the delta dataset shows the changes with their status and values
  std::vector<std::string> seen;
  for (replay.First(); !replay.Eof(); replay.Next()) {
    seen.push_back(std::to_string(replay.UpdateStatus()) + ":" + replay.FieldByName("S")->AsString() + ":" +
                   rtl::VarToStr(replay.FieldByName("I")->NewValue()) + ":" +
                   (replay.FieldByName("SI")->NewValue().IsNull() ? "null" : rtl::VarToStr(replay.FieldByName("SI")->NewValue())) + ":" +
                   rtl::VarToStr(replay.FieldByName("I")->OldValue()));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1:x:5::", "2:nuevo:6:1:", "3:y:::",
                                            "1:a\xf1o \"<&>\"\t\r\n::null:-2147483648"}));
  EXPECT_EQ(replay.Delta(), src.Delta());

  TDataSetProvider provider;
  provider.Name = "prServer";
  provider.DataSet = &server;
  provider.ResolveToDataSet = true;
  provider.UpdateMode = upWhereKeyOnly;
  int errors = -1;
  Variant owner;
  Variant result = provider.ApplyUpdates(PacketToVariant(replay.Delta()), 0, errors, owner);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(src.Reconcile(result), 0);
  EXPECT_EQ(src.ChangeCount(), 0);
  EXPECT_EQ(Dump(server), Dump(src));
}

INSTANTIATE_TEST_SUITE_P(BothForms, PacketTest, ::testing::Values(TPacketFormat::Binary, TPacketFormat::Xml));

TEST(PacketReader, RefusesMalformedPackets) {
  TClientDataSet d;
  d.FieldDefs.Add("A", ftString, 5);
  d.CreateDataSet();
  d.AppendRecord({"hola"});
  std::string good = d.Data();
  auto patched = [&](size_t at, std::uint32_t v) {
    std::string b = good;
    std::memcpy(&b[at], &v, 4);
    return b;
  };
  // the total length made right again after a cut or an addition
  auto relength = [](std::string b) {
    std::uint32_t n = static_cast<std::uint32_t>(b.size());
    std::memcpy(&b[20], &n, 4);
    return b;
  };
  auto byteAt = [&](size_t at, char v) {
    std::string b = good;
    b[at] = v;
    return b;
  };
  // the packet: header (24), field A: name (5), type (1) at 29, size, precision, attributes, label (4) up to 41; the row: tag at 41
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const std::string xmlField = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i2\"/>";
  const std::vector<Case> cases = {
      {"empty", "", "shorter than its header"},
      {"short", good.substr(0, 21), "shorter than its header"},
      {"magic", "ABCD" + good.substr(4), "unknown format"},
      {"version", byteAt(4, 2), "unknown version 2"},
      {"kind", byteAt(6, 3), "unknown kind"},
      {"truncated", good.substr(0, good.size() - 1), "length differs from its header"},
      {"trailing", good + "x", "length differs from its header"},
      {"cut inside the row", relength(good.substr(0, good.size() - 1)), "truncated"},
      {"bytes after the row", relength(good + "x"), "bytes after the last row"},
      {"forged rows", patched(12, 0x7fffffff), "counts run past the end"},
      {"forged fields", patched(8, 0x7fffffff), "counts run past the end"},
      {"forged length", patched(20, 0xffffffff), "length differs from its header"},
      {"field type", byteAt(29, 17), "unknown field type 17"},
      {"value tag", byteAt(41, 3), "unknown value tag 3"},
      {"xml root", "<?xml version=\"1.0\"?><OTHER/>", "the root is not DATAPACKET"},
      {"xml version", "<DATAPACKET Version=\"1.0\"><METADATA/></DATAPACKET>", "unknown version"},
      {"xml broken", "<DATAPACKET Version=\"2.0\"><METADATA>", "malformed XML: Premature end of data in tag METADATA line 1"},
      {"xml bad type", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"zz\"/></FIELDS></METADATA></DATAPACKET>",
       "unknown field type 'zz'"},
      {"xml bad value", xmlField + "</FIELDS></METADATA><ROWDATA><ROW A=\"99999\"/></ROWDATA></DATAPACKET>",
       "bad value for field A"},
      {"xml same field twice", xmlField + "<FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>",
       "duplicate field name 'a'"},
      {"xml bad nulls", xmlField + "</FIELDS></METADATA><ROWDATA><ROW RowNulls=\"1\"/></ROWDATA></DATAPACKET>", "bad RowNulls"},
      {"xml delta row without id",
       "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/><PARAMS DATASET_DELTA=\"1\"/></METADATA><ROWDATA><ROW RowState=\"4\"/></ROWDATA></DATAPACKET>",
       "a row without a RowId"},
      {"xml entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" + xmlField +
                         "</FIELDS></METADATA><ROWDATA><ROW A=\"&e;\"/></ROWDATA></DATAPACKET>",
       "malformed XML: Attribute references external entity 'e'"},
  };
  TPacketLayout known;
  TDataPacket read;
  ASSERT_FALSE(ReadDataPacket(good, nullptr, known, read));
  for (const auto& c : cases) {
    try {
      ReadDataPacket(c.bytes);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid data packet: " + c.error) << c.what;
    }
    // the same where the good packet's layout is known
    EXPECT_THAT([&] { ReadDataPacket(c.bytes, nullptr, known, read); },
                ::testing::ThrowsMessage<EDatabaseError>(::testing::StrEq("Invalid data packet: " + c.error)))
        << c.what;
    // a failed load keeps what the dataset held
    EXPECT_THAT([&] { d.SetData(c.bytes.empty() ? "x" : c.bytes); },
                ::testing::ThrowsMessage<EDatabaseError>(::testing::StrEq("Invalid data packet: " + c.error)))
        << c.what;
    ASSERT_TRUE(d.Active()) << c.what;
    EXPECT_EQ(d.FieldByName("A")->AsString(), "hola") << c.what;
  }
}

TEST(PacketXml, ReadsARowFromElsewhere) {
  // a packet written by hand, the way a transform produces it: attributes per field
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"AliasSource\" fieldtype=\"string\" WIDTH=\"30\"/>"
      "<FIELD attrname=\"Ultimoproceso\" fieldtype=\"date\"/></FIELDS></METADATA>"
      "<ROWDATA><ROW AliasSource=\"a\xc3\xb1o\" Ultimoproceso=\"2026-01-13\"/><ROW AliasSource=\"b\"/></ROWDATA></DATAPACKET>";
  TClientDataSet d;
  d.SetData(xml);
  EXPECT_EQ(d.RecordCount(), 2);
  EXPECT_EQ(d.FieldByName("AliasSource")->AsString(), "a\xf1o");
  EXPECT_EQ(d.FieldByName("Ultimoproceso")->AsFloat(), 46035);
  d.Next();
  EXPECT_TRUE(d.FieldByName("Ultimoproceso")->IsNull());
}

// A date field keeps whole days, so what is written reads back the same.
TEST(PacketXml, ADateFieldDropsTheTimeOfDay) {
  const std::string head = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"D\" fieldtype=\"date\"/>"
                           "</FIELDS></METADATA><ROWDATA><ROW D=\"";
  struct Case {
    const char* text;
    double day;
  };
  const Case cases[] = {{"2026-01-13T10:30:00", 46035}, {"21:00:05", 0}, {"20260113", 46035}};
  for (const Case& c : cases) {
    TClientDataSet d;
    d.SetData(head + c.text + "\"/></ROWDATA></DATAPACKET>");
    EXPECT_EQ(d.FieldByName("D")->AsFloat(), c.day) << c.text;
    TClientDataSet again;
    again.SetData(d.Data(TPacketFormat::Xml));
    EXPECT_EQ(again.Data(TPacketFormat::Binary), d.Data(TPacketFormat::Binary)) << c.text;
  }
}

TEST(PackedParams, RoundTripAndRefusals) {
  TParams p;
  p.CreateParam(ftInteger, "Id", ptInput).Value = Variant(7);
  p.CreateParam(ftString, "Nombre", ptInputOutput).Value = Variant::Null();
  p.CreateParam(ftDateTime, "Desde", ptOutput);  // Unassigned
  p[0].Size = 4;
  Variant packed = PackageParams(p);
  ASSERT_TRUE(packed.IsArray());
  EXPECT_EQ(packed.ElementCount(), 3u);
  EXPECT_EQ(rtl::VarToStr(packed[0][0]), "Id");
  EXPECT_EQ(packed[0][2].AsInteger(), ftInteger);
  TParams q;
  q.Add("stale", Variant(1));
  UnpackParams(packed, q);
  EXPECT_TRUE(q.IsEqual(p));
  EXPECT_TRUE(q.ParamByName("nombre").Value.IsNull());
  EXPECT_TRUE(q.ParamByName("DESDE").Value.IsEmpty());
  EXPECT_EQ(q.FindParam("stale"), nullptr);
  EXPECT_THROW(q.ParamByName("nada"), EDatabaseError);
  EXPECT_TRUE(PackageParams(TParams()).IsEmpty());
  UnpackParams(Variant::Null(), q);
  EXPECT_EQ(q.Count(), 0);
  // short form: name and value
  UnpackParams(rtl::VarArrayOf({rtl::VarArrayOf({"A", 1})}), q);
  EXPECT_EQ(q.ParamByName("A").Value.AsInteger(), 1);
  const std::vector<Variant> bad = {
      Variant(5),
      rtl::VarArrayOf({Variant(1)}),
      rtl::VarArrayOf({rtl::VarArrayOf({1, 2})}),
      rtl::VarArrayOf({rtl::VarArrayOf({"A", 1, 999, 1, 0})}),
      rtl::VarArrayOf({rtl::VarArrayOf({"A", 1, 3, 9, 0})}),
      rtl::VarArrayOf({rtl::VarArrayOf({"A", 1, 3})}),
  };
  for (const auto& b : bad) EXPECT_THROW(UnpackParams(b, q), EDatabaseError);
  EXPECT_EQ(q.ParamByName("A").Value.AsInteger(), 1);  // kept after a refusal
}


// Bytes written as hexadecimal pairs; blanks and '|' only separate them.
std::string Hex(std::string_view h) {
  std::string out;
  int hi = -1;
  for (char c : h) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Bytes as hexadecimal pairs, to show where two packets differ.
std::string HexOf(std::string_view b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// The total length goes at offset 20 of the header.
std::string WithLength(std::string b) {
  std::uint32_t n = static_cast<std::uint32_t>(b.size());
  std::memcpy(&b[20], &n, 4);
  return b;
}

TEST(PacketBinaryBytes, DataPacketOfEveryTypeAsDocumented) {
  TClientDataSet d;
  DefineAllTypes(d);
  d.FieldDefs[7].Precision = 4;
  d.CreateDataSet();
  d.LogChanges = false;
  const char four[] = {1, 2, 3, 4};
  d.AppendRecord({Variant("a\xf1"), Variant(static_cast<short>(-2)), Variant(7),
                  Variant(static_cast<unsigned short>(65535)), Variant(true), Variant(0.5),
                  Variant(rtl::Currency{12345}), Variant(rtl::Currency{-10000}), Variant::FromDateTime(2),
                  Variant::FromDateTime(0.25), Variant::FromDateTime(1.5), Variant::FromBytes(four, 4),
                  Variant::FromBytes(std::string_view("")), Variant(1), Variant::FromBytes(std::string_view("\xff")),
                  Variant("m"), Variant("abc"), Variant("w"), Variant(static_cast<long long>(-1))});
  d.Append();
  d.FieldByName("S")->SetAsString("b");
  d.FieldByName("SI")->Clear();  // Null; the others stay Unassigned
  d.Post();
  d.FieldByName("W")->ReadOnly = true;
  const std::string expected = WithLength(Hex(
      "58 44 50 4B | 01 00 | 00 | 00 | 13 00 00 00 | 02 00 00 00 | 01 00 00 00 | 00 00 00 00"
      // property P = v
      "01 00 00 00 50 | 01 00 00 00 76"
      // fields: name, type, size, precision, attributes, label
      "01 00 00 00 53       | 01 | 14 00 00 00 | 00 | 31 00 | 05 00 00 00 54 65 78 74 6F"
      "02 00 00 00 53 49    | 02 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "01 00 00 00 49       | 03 | 00 00 00 00 | 00 | 38 00 | 00 00 00 00"
      "01 00 00 00 57       | 04 | 00 00 00 00 | 00 | 32 00 | 00 00 00 00"
      "01 00 00 00 42       | 05 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "01 00 00 00 46       | 06 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "01 00 00 00 43       | 07 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "03 00 00 00 42 43 44 | 08 | 00 00 00 00 | 04 | 30 00 | 00 00 00 00"
      "01 00 00 00 44       | 09 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "01 00 00 00 54       | 0A | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 44 54    | 0B | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 42 59    | 0C | 04 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 56 42    | 0D | 08 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 41 49    | 0E | 00 00 00 00 | 00 | 70 00 | 00 00 00 00"
      "02 00 00 00 42 4C    | 0F | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "01 00 00 00 4D       | 10 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 46 43    | 12 | 03 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 57 53    | 18 | 0A 00 00 00 | 00 | 30 00 | 00 00 00 00"
      "02 00 00 00 4C 49    | 19 | 00 00 00 00 | 00 | 30 00 | 00 00 00 00"
      // row 1: a value in every field
      "02 02 00 00 00 61 F1 | 02 FE FF | 02 07 00 00 00 | 02 FF FF | 02 01"
      "02 00 00 00 00 00 00 E0 3F | 02 39 30 00 00 00 00 00 00 | 02 F0 D8 FF FF FF FF FF FF"
      "02 00 00 00 00 00 00 00 40 | 02 00 00 00 00 00 00 D0 3F | 02 00 00 00 00 00 00 F8 3F"
      "02 04 00 00 00 01 02 03 04 | 02 00 00 00 00 | 02 01 00 00 00 | 02 01 00 00 00 FF"
      "02 01 00 00 00 6D | 02 03 00 00 00 61 62 63 | 02 01 00 00 00 77 | 02 FF FF FF FF FF FF FF FF"
      // row 2: a value, a Null, then Unassigned
      "02 01 00 00 00 62 | 01 | 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  const std::string packet = WriteDataPacket(d, TPacketFormat::Binary, {{"P", "v"}});
  EXPECT_EQ(HexOf(packet), HexOf(expected));
  TClientDataSet back;
  back.SetData(expected);
  EXPECT_EQ(Dump(back), Dump(d));
}

TEST(PacketBinaryBytes, TheDocumentsExample) {
  TClientDataSet d;
  d.FieldDefs.Add("ID", ftInteger).ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  d.CreateDataSet();
  d.AppendRecord({7});
  d.AppendRecord({Variant::Null()});
  EXPECT_EQ(HexOf(WriteDataPacket(d, TPacketFormat::Binary, {{"P", "v"}})),
            HexOf(Hex("58 44 50 4B  01 00  00  00  01 00 00 00  02 00 00 00  01 00 00 00  3A 00 00 00"
                      "01 00 00 00 50  01 00 00 00 76"
                      "02 00 00 00 49 44  03  00 00 00 00  00  38 00  00 00 00 00"
                      "02 07 00 00 00"
                      "01")));
}

TEST(PacketBinaryBytes, ResultPacketAsDocumented) {
  std::vector<TFieldDef> fields(2);
  fields[0].Name = "ID";
  fields[0].DataType = ftInteger;
  fields[0].ProviderFlags = pfInKey | pfInWhere | pfInUpdate;
  fields[1].Name = "N";
  fields[1].DataType = ftString;
  fields[1].Size = 10;
  std::vector<TResultRow> rows(2);
  rows[0].rowId = 3;
  rows[0].status = usModified;
  rows[0].failed = true;
  rows[0].errorMessage = "no";
  rows[1].rowId = 4;
  rows[1].status = usInserted;
  rows[1].values.resize(2);
  rows[1].values[0].state = Cell::kValue;
  rows[1].values[0].i = 9;
  const std::string expected = WithLength(Hex(
      "58 44 50 4B | 01 00 | 02 | 00 | 02 00 00 00 | 02 00 00 00 | 00 00 00 00 | 00 00 00 00"
      "02 00 00 00 49 44 | 03 | 00 00 00 00 | 00 | 38 00 | 00 00 00 00"
      "01 00 00 00 4E    | 01 | 0A 00 00 00 | 00 | 30 00 | 00 00 00 00"
      // row id, update status, flags, error code, message, values when flag 2
      "03 00 00 00 | 01 | 01 | 00 00 00 00 | 02 00 00 00 6E 6F"
      "04 00 00 00 | 02 | 02 | 00 00 00 00 | 00 00 00 00 | 02 09 00 00 00 | 00"));
  EXPECT_EQ(HexOf(WriteResultPacket(fields, rows)), HexOf(expected));
  TDataPacket pk = ReadDataPacket(expected);
  ASSERT_EQ(pk.kind, TPacketKind::Result);
  ASSERT_EQ(pk.results.size(), 2u);
  EXPECT_EQ(pk.results[0].status, usModified);
  EXPECT_TRUE(pk.results[0].failed);
  EXPECT_EQ(pk.results[0].errorMessage, "no");
  EXPECT_EQ(pk.results[1].status, usInserted);
  ASSERT_EQ(pk.results[1].values.size(), 2u);
  EXPECT_EQ(pk.results[1].values[0].i, 9);
  EXPECT_EQ(pk.results[1].values[1].state, Cell::kUnassigned);
}

TEST(PacketXml, FieldNamesOutsideAsciiRoundTrip) {
  TClientDataSet d;
  d.FieldDefs.Add("A\xf1o", ftInteger);        // "Año"
  d.FieldDefs.Add("\x80uros", ftString, 10);   // "€uros"
  d.FieldDefs.Add("Ma\xdf", ftString, 10);     // "Maß"
  d.CreateDataSet();
  d.AppendRecord({2026, "x\xf1", Variant::Null()});
  const std::string xml = d.Data(TPacketFormat::Xml);
  EXPECT_NE(xml.find("<ROW A\xc3\xb1o=\"2026\" \xe2\x82\xacuros=\"x\xc3\xb1\" RowNulls=\"2\"/>"), std::string::npos) << xml;
  TClientDataSet back;
  back.SetData(xml);
  EXPECT_EQ(Dump(back), Dump(d));
  EXPECT_EQ(back.Data(TPacketFormat::Xml), xml);
}

TEST(PacketXml, NamesThatAreNotXmlNamesAreRefused) {
  // Windows-1252 characters whose Unicode ones XML does not allow in a name, or not first
  for (const std::string name : {"\x85x", "a\x93", "\xa0x", "\xd7", "\xb7x", "1a", "a:b", "RowId"}) {
    TClientDataSet d;
    d.FieldDefs.Add(name, ftInteger);
    d.CreateDataSet();
    d.AppendRecord({1});
    EXPECT_THAT([&] { d.Data(TPacketFormat::Xml); },
                ::testing::ThrowsMessage<EDatabaseError>(
                    ::testing::StrEq("Field name '" + name + "' cannot be written in the XML data packet")))
        << HexOf(name);
    TClientDataSet back;
    back.SetData(d.Data());  // the binary form carries any name
    EXPECT_EQ(back.Fields(0)->FieldName(), name);
  }
  for (const std::string name : {"x\xb7", "\x83", "\x99x", "\xff\xc0", "a-1.b"}) {
    TClientDataSet d;
    d.FieldDefs.Add(name, ftInteger);
    d.CreateDataSet();
    d.AppendRecord({1});
    TClientDataSet back;
    back.SetData(d.Data(TPacketFormat::Xml));
    EXPECT_EQ(back.Fields(0)->FieldName(), name) << HexOf(name);
    EXPECT_EQ(back.Fields(0)->AsInteger(), 1) << HexOf(name);
  }
}

TEST(PacketReader, DatesOutsideTheCalendarAreRefused) {
  struct Case {
    double value;
    bool taken;
  };
  const std::vector<Case> cases = {
      {1e190, false},     {-1e190, false},     {std::nan(""), false}, {HUGE_VAL, false},
      {2958466, false},   {-693594, false},    {-693593.5, true},     {-693593, true},
      {2958465.99, true}, {0, true},           {0.75, true},          {46035.5, true},
  };
  for (TFieldType t : {ftDate, ftTime, ftDateTime}) {
    TClientDataSet d;
    d.FieldDefs.Add("D", t);
    d.CreateDataSet();
    d.AppendRecord({Variant::FromDateTime(1)});
    const std::string good = d.Data();
    for (const Case& c : cases) {
      std::string bytes = good;
      std::memcpy(&bytes[bytes.size() - 8], &c.value, 8);
      if (c.taken) {
        TClientDataSet back;
        back.SetData(bytes);
        EXPECT_EQ(back.Fields(0)->AsDateTime(), c.value) << t << " " << c.value;
        continue;
      }
      try {
        ReadDataPacket(bytes);
        ADD_FAILURE() << t << " " << c.value << " taken";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid data packet: a date or time outside the years 1 to 9999")
            << t << " " << c.value;
      }
    }
  }
}

TEST(PacketReader, RowsWithoutFieldsTakeNoBytes) {
  TClientDataSet d;
  d.SetData("<DATAPACKET Version=\"2.0\"><ROWDATA><ROW/><ROW/></ROWDATA></DATAPACKET>");
  ASSERT_EQ(d.RecordCount(), 2);
  const std::string binary = d.Data(TPacketFormat::Binary);
  ASSERT_EQ(binary.size(), 24u);  // the header alone
  TClientDataSet again;
  again.SetData(binary);
  EXPECT_EQ(again.RecordCount(), 2);
  EXPECT_EQ(again.Data(TPacketFormat::Binary), binary);
}

TEST(PacketReader, FieldlessRowCountIsBounded) {
  TClientDataSet d;
  d.SetData("<DATAPACKET Version=\"2.0\"><ROWDATA><ROW/></ROWDATA></DATAPACKET>");
  std::string b = d.Data(TPacketFormat::Binary);
  const std::uint32_t forged = 0xffffffff;
  std::memcpy(&b[12], &forged, 4);
  try {
    ReadDataPacket(b);
    ADD_FAILURE() << "taken";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid data packet: counts run past the end");
  }
}

TEST(PacketReader, MalformedXmlIsAnErrorNotStderr) {
  std::string error;
  const std::string err = os::testing::StderrOf([&] {
    try {
      ReadDataPacket("<?xml version=\"1.0\" encoding=\"EUC-JP\"?><DATAPACKET>\xff</DATAPACKET>");
    } catch (const EDatabaseError& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(error, "Invalid data packet: malformed XML: input conversion failed due to input error, bytes 0xFF 0x3C 0x2F 0x44");
}

// Packets read one after another through one layout: the fields of a packet
// whose layout bytes are the last one's are not read again.
TEST(PacketReader, AKnownLayoutIsTakenAsItStands) {
  auto packet = [](std::vector<std::pair<std::string, std::string>> props, bool nKey, bool xml, int first) {
    TClientDataSet d;
    d.FieldDefs.Add("N", ftInteger);
    d.FieldDefs.Add("S", ftString, 10);
    if (nKey) d.FieldDefs[0].ProviderFlags |= pfInKey;
    d.CreateDataSet();
    d.AppendRecord({first, "uno"});
    d.AppendRecord({first + 1, "dos"});
    return WriteDataPacket(d, xml ? TPacketFormat::Xml : TPacketFormat::Binary, props);
  };
  // two fields named alike: the second one's name (at 45) made "n"
  std::string twice = packet({}, false, false, 1);
  const std::string sName = twice.substr(41, 5);
  ASSERT_EQ(sName, std::string("\x01\x00\x00\x00S", 5));
  twice = twice.substr(0, 45) + "n" + twice.substr(46);
  struct Step {
    const char* what;
    std::string bytes;
    bool same;
    int first;              // N of the first row
    std::string error;      // when refused
  };
  const std::vector<Step> steps = {
      {"the first", packet({}, false, false, 1), false, 1, ""},
      {"the same layout", packet({}, false, false, 7), true, 7, ""},
      {"N marked in key", packet({}, true, false, 3), false, 3, ""},
      {"back to the first", packet({}, false, false, 1), false, 1, ""},
      {"with a property", packet({{"P", "1"}}, false, false, 5), false, 5, ""},
      {"with another value of it", packet({{"P", "2"}}, false, false, 5), false, 5, ""},
      {"the same again", packet({{"P", "2"}}, false, false, 9), true, 9, ""},
      {"as XML", packet({{"P", "2"}}, false, true, 2), false, 2, ""},
      {"binary after XML", packet({{"P", "2"}}, false, false, 2), false, 2, ""},
      {"a field named twice", twice, false, 0, "duplicate field name 'n'"},
      {"the same refused again", twice, false, 0, "duplicate field name 'n'"},
      {"the one before it", packet({{"P", "2"}}, false, false, 4), true, 4, ""},
  };
  TPacketLayout layout;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    TDataPacket pk;
    if (!st.error.empty()) {
      EXPECT_THAT([&] { ReadDataPacket(st.bytes, nullptr, layout, pk); },
                  ::testing::ThrowsMessage<EDatabaseError>(::testing::StrEq("Invalid data packet: " + st.error)));
      continue;
    }
    EXPECT_EQ(ReadDataPacket(st.bytes, nullptr, layout, pk), st.same);
    EXPECT_TRUE(pk.fields.empty());
    EXPECT_TRUE(pk.properties.empty());
    ASSERT_EQ(layout.fields.size(), 2u);
    EXPECT_EQ(layout.fields[0].Name, "N");
    EXPECT_EQ(layout.fields[1].Name, "S");
    EXPECT_EQ(layout.types, (std::vector<TFieldType>{ftInteger, ftString}));
    EXPECT_EQ(layout.bytes.empty(), IsXmlPacket(st.bytes));
    ASSERT_EQ(pk.rows.size(), 2u);
    EXPECT_EQ(pk.rows[0]->v[0].i, st.first);
    EXPECT_EQ(pk.rows[1]->v[0].i, st.first + 1);
    EXPECT_EQ(pk.rows[1]->v[1].s, "dos");
  }
}

}  // namespace
}  // namespace ds
