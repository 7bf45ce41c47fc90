#include "platform/dataset/DataPacket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/tests/PacketSamples.h"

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
      const Cell& c = r->v[k];
      line += std::to_string(c.state) + "=";
      if (c.HasValue()) {
        switch (s.types[k]) {
          case ftFloat: case ftDate: case ftTime: case ftDateTime: {
            char b[40];
            std::snprintf(b, sizeof b, "%a", c.d);
            line += b;
            break;
          }
          default: line += IsTextType(s.types[k]) || IsBytesType(s.types[k]) ? c.s : std::to_string(c.i);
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
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"short", good.substr(0, 21)},
      {"magic", "ABCD" + good.substr(4)},
      {"truncated", good.substr(0, good.size() - 1)},
      {"trailing", good + "x"},
      {"forged rows", patched(12, 0x7fffffff)},
      {"forged fields", patched(8, 0x7fffffff)},
      {"forged length", patched(20, 0xffffffff)},
      {"xml root", "<?xml version=\"1.0\"?><OTHER/>"},
      {"xml version", "<DATAPACKET Version=\"1.0\"><METADATA/></DATAPACKET>"},
      {"xml broken", "<DATAPACKET Version=\"2.0\"><METADATA>"},
      {"xml bad type", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"zz\"/></FIELDS></METADATA></DATAPACKET>"},
      {"xml bad value", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i2\"/></FIELDS></METADATA><ROWDATA><ROW A=\"99999\"/></ROWDATA></DATAPACKET>"},
      {"xml same field twice", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i2\"/><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
      {"xml entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i2\"/></FIELDS></METADATA><ROWDATA><ROW A=\"&e;\"/></ROWDATA></DATAPACKET>"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ReadDataPacket(c.bytes), EDatabaseError) << c.what;
    // a failed load keeps what the dataset held
    EXPECT_THROW(d.SetData(c.bytes.empty() ? "x" : c.bytes), EDatabaseError) << c.what;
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

}  // namespace
}  // namespace ds
