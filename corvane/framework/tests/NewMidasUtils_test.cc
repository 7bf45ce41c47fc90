/*
 * Tests the utility layer that turns Variants into text, arrays, tagged triples and wrapped owner
 * data, and writes them to and reads them from TMWBuffer record fields and streams. Variant fields
 * are serialized as they are. Packet fields hold byte arrays and payload fields hold refresh data,
 * both with optional zlib compression. The tests also cover the global log hooks and debug sink,
 * working-set reporting with the out-of-memory error, and the size limit that ZDecompress
 * enforces.
 */
#include "corvane/framework/NewMidasUtils.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/VarStream.h"
#include "corvane/framework/tests/Hex_support.h"

namespace xar {
namespace {

using rtl::Variant;
using xar::testing::Hex;
using xar::testing::Unhex;
using rtl::VarArrayOf;


// Deterministic byte pattern (byte i is i*7 truncated to a char, so byte 3 is 21) used as a binary
// packet of a chosen length.
std::string Packet(std::size_t size) {
  std::string p;
  for (std::size_t i = 0; i < size; ++i) p.push_back(static_cast<char>(i * 7));
  return p;
}

struct TextCase {
  Variant Value;
  std::string Text;
};

// Arrays print bracketed with ';' between elements and recurse into nested arrays. Null and Empty
// print by name, booleans as True, and byte arrays as their numbers ("AB" gives [65;66]).
TEST(NewMidasUtils, VariantToText) {
  const std::vector<TextCase> cases = {
      {VarArrayOf({1, VarArrayOf({2, 3}), Variant::Null(), Variant()}), "[1;[2;3];Null;Empty]"},
      {VarArrayOf(std::vector<Variant>{}), "[]"},
      {Variant::Null(), "Null"},
      {Variant(), "Empty"},
      {5, "5"},
      {"texto", "texto"},
      {true, "True"},
      {1.5, "1.5"},
      {Variant::FromBytes("AB"), "[65;66]"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToText(c.Value), c.Text);
}

// A char argument becomes a one-letter varString and Currency keeps varCurrency; an empty list
// yields an array with no elements.
TEST(NewMidasUtils, VarArrayFromConst) {
  Variant v = VarArrayFromConst({1, true, 'c', 1.5, "pchar", std::string("ansi"), rtl::Currency{25000},
                                 Variant::Null(), std::u16string(u"w")});
  EXPECT_EQ(v, VarArrayOf({1, true, "c", 1.5, "pchar", "ansi", rtl::Currency{25000}, Variant::Null(), u"w"}));
  EXPECT_EQ(v[2].VarType(), rtl::varString);
  EXPECT_EQ(v[6].VarType(), rtl::varCurrency);
  EXPECT_EQ(VarArrayFromConst({}).ElementCount(), 0u);
}

struct UnsupportedCase {
  TVarRec Value;
  std::string Error;
};

// The error text carries the refused argument's type code. The valid first element does not
// prevent the throw, and ADD_FAILURE is reached only if no exception occurs.
TEST(NewMidasUtils, VarArrayFromConstRefusesOtherKinds) {
  int x = 0;
  const std::vector<UnsupportedCase> cases = {
      {TVarRec(static_cast<const void*>(&x)), "Type 5 not supported"},
      {TVarRec(static_cast<long long>(5)), "Type 16 not supported"},
      {TVarRec(u"wide"), "Type 10 not supported"},
      {TVarRec(u'w'), "Type 9 not supported"},
  };
  for (const auto& c : cases) {
    try {
      VarArrayFromConst({1, c.Value});
      ADD_FAILURE() << c.Error;
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(std::string(e.what()), c.Error);
    }
  }
}

// PackTaggedData builds a three-element array [tag, text, value]. UnpackTaggedData writes its
// outputs only when the tag matches, and leaves them alone for a non-array input.
TEST(NewMidasUtils, TaggedData) {
  Variant tagged = PackTaggedData("RefreshRecords", "id", VarArrayOf({1}));
  EXPECT_EQ(tagged, VarArrayOf({"RefreshRecords", "id", VarArrayOf({1})}));
  std::string text = "before";
  Variant value = 9;
  UnpackTaggedData("IncFetchData", tagged, text, value);
  EXPECT_EQ(text, "before");
  EXPECT_EQ(value, Variant(9));
  UnpackTaggedData("RefreshRecords", tagged, text, value);
  EXPECT_EQ(text, "id");
  EXPECT_EQ(value, VarArrayOf({1}));
  UnpackTaggedData("x", Variant(5), text, value);
  EXPECT_EQ(text, "id");
}

struct UnwrapCase {
  Variant OwnerData;
  Variant After;
  Variant Tagged;
};

// WrapOwnerData puts the tagged array first and the previous owner data second. UnwrapOwnerData
// restores the second element only when the first is a tagged array with the requested tag. Plain
// arrays, Empty, other tags and empty arrays stay as they are.
TEST(NewMidasUtils, WrapAndUnwrapOwnerData) {
  Variant inc = PackTaggedData("IncFetchData", "id", VarArrayOf({5}));
  Variant wrapped = VarArrayOf({7, 8});
  WrapOwnerData(wrapped, inc);
  EXPECT_EQ(wrapped, VarArrayOf({inc, VarArrayOf({7, 8})}));

  const std::vector<UnwrapCase> cases = {
      {wrapped, VarArrayOf({7, 8}), inc},
      {VarArrayOf({1, 2}), VarArrayOf({1, 2}), Variant("unchanged")},
      {Variant(), Variant(), Variant("unchanged")},
      {VarArrayOf({VarArrayOf({"Other", "", 1}), 2}), VarArrayOf({VarArrayOf({"Other", "", 1}), 2}), Variant("unchanged")},
      {VarArrayOf(std::vector<Variant>{}), VarArrayOf(std::vector<Variant>{}), Variant("unchanged")},
  };
  for (const auto& c : cases) {
    Variant v = c.OwnerData;
    Variant tagged = "unchanged";
    UnwrapOwnerData("IncFetchData", v, tagged);
    EXPECT_EQ(v, c.After) << ::testing::PrintToString(c.OwnerData);
    EXPECT_EQ(tagged, c.Tagged) << ::testing::PrintToString(c.OwnerData);
  }
  // Unassigned OwnerData wrapped and unwrapped comes back Unassigned.
  Variant none;
  WrapOwnerData(none, inc);
  Variant tagged;
  UnwrapOwnerData("IncFetchData", none, tagged);
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_EQ(tagged, inc);
}

// The hooks are global state. The lambdas capture `seen` by reference, so all three are reset to
// nullptr before the test ends; calls made with no hook set do nothing.
TEST(NewMidasUtils, HooksAndDebugOutput) {
  LogHook1("n", "t");  // no hook: nothing happens
  LogHook2("t");
  DebugOut("nobody listens");
  std::vector<std::string> seen;
  SetLogHook1([&](const std::string& n, const std::string& t) { seen.push_back(n + "|" + t); });
  SetLogHook2([&](const std::string& t) { seen.push_back("2|" + t); });
  SetDebugOutSink([&](const std::string& t) { seen.push_back("d|" + t); });
  LogHook1("Ejecutar_ApplyUpdates", "12 ms");
  LogHook2("texto");
  DebugOutFmt("DataRequest se abre el dataset [%s]", "cdAgentes");
  SetLogHook1(nullptr);
  SetLogHook2(nullptr);
  SetDebugOutSink(nullptr);
  LogHook1("x", "y");
  EXPECT_EQ(seen, (std::vector<std::string>{"Ejecutar_ApplyUpdates|12 ms", "2|texto",
                                             "d|DataRequest se abre el dataset [cdAgentes]"}));
}

// The message has a 23-character prefix "Out of memory (Memory: " followed by a number and ')'.
// substr(23, size-24) therefore isolates the number, which must be positive.
TEST(NewMidasUtils, WorkingSetAndMemoryError) {
  std::int64_t ws = GetWorkingSetSize();
  EXPECT_GT(ws, 0);
  try {
    RaiseOutOfMemory();
    FAIL();
  } catch (const EOutOfMemory& e) {
    std::string text = e.what();
    EXPECT_EQ(text.rfind("Out of memory (Memory: ", 0), 0u) << text;
    EXPECT_EQ(text.back(), ')');
    std::string digits = text.substr(23, text.size() - 24);
    EXPECT_GT(std::stoll(digits), 0);
  }
}

// The high bound is the length minus one, so a zero-length array reports -1.
TEST(NewMidasUtils, SafeArrayFromBytes) {
  Variant a = SafeArrayFromBytes("\x01\x02\x03", 3);
  EXPECT_TRUE(a.IsByteArray());
  EXPECT_EQ(rtl::VarArrayHighBound(a, 1), 2);
  EXPECT_EQ(a.Bytes(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(rtl::VarArrayHighBound(SafeArrayFromBytes("", 0), 1), -1);
}

// An empty input always compresses to the same 8 bytes. The second ZDecompress argument caps the
// output size: one byte less than the real size throws, and so do truncated or non-zlib input.
// Seed 7 keeps the four-letter random text reproducible and compressible.
TEST(NewMidasUtils, Zlib) {
  EXPECT_EQ(Hex(ZCompress("")), "78 9C 03 00 00 00 00 01");
  std::string big;
  std::mt19937 rng(7);
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>('a' + rng() % 4));
  std::string z = ZCompress(big);
  EXPECT_LT(z.size(), big.size());
  EXPECT_EQ(ZDecompress(z), big);
  EXPECT_THROW(ZDecompress(z, big.size() - 1), EZlibError);
  EXPECT_THROW(ZDecompress(z.substr(0, z.size() / 2)), EZlibError);
  EXPECT_THROW(ZDecompress("not zlib data"), EZlibError);
  // A small bomb: 64 MB of zeros refused at 1 MB.
  std::string zeros = ZCompress(std::string(64 << 20, '\0'));
  EXPECT_THROW(ZDecompress(zeros, 1 << 20), EZlibError);
}

// The exact field bytes are pinned for Empty, Null, an empty wide string and an integer, and each
// must read back equal to the value written.
TEST(NewMidasUtils, VariantFieldBytesAreEscaped) {
  struct Case {
    Variant Value;
    std::string Field;
  };
  const std::vector<Case> cases = {
      {Variant(), "7F 43"},
      {Variant::Null(), "7F 4E"},
      {Variant(u""), "7F 46 7F 4E 7F 4E 7F 4E 7F 4E"},
      {5, "02 05"},
  };
  for (const auto& c : cases) {
    TMWBuffer record;
    AppendVariantField(record, false, c.Value);
    std::size_t b, e;
    ASSERT_TRUE(record.FieldRange(0, b, e));
    EXPECT_EQ(Hex(record.DataBuffer().substr(b, e - b)), c.Field);
    Variant back;
    ReadVariantField(record, 0, back);
    EXPECT_EQ(back, c.Value);
  }
}

// Four plain fields come first, so the Variant fields sit at indexes 4 and 5. CR LF inside a value
// survives the round trip, and reading index 6, past the end, throws EReadError.
TEST(NewMidasUtils, VariantFieldsInARequest) {
  TMWBuffer record;
  record.AppendFields({10, "dm.cd", "prX", "update t set a = 1"});
  AppendVariantField(record, false, VarArrayOf({1, "x\r\n"}));
  AppendVariantField(record, false, Variant());
  TMWBuffer received(record.DataBuffer());
  EXPECT_EQ(received.FieldCount(), 6);
  Variant params, owner = 1;
  ReadVariantField(received, 4, params);
  ReadVariantField(received, 5, owner);
  EXPECT_EQ(params, VarArrayOf({1, "x\r\n"}));
  EXPECT_TRUE(owner.IsEmpty());
  EXPECT_THROW(ReadVariantField(received, 6, owner), rtl::EReadError);  // a missing field is no stream
}

// Mixed short and long values (300 and 100000 bytes) must each decode in turn. `back` starts as 99
// so every read must overwrite it.
TEST(NewMidasUtils, VariantFieldsOfAnySizeInTurn) {
  const std::vector<Variant> values = {Variant(std::string(300, 'a')), Variant("b"), Variant(std::string(100000, 'c')),
                                       VarArrayOf({7, "d"}), Variant(), Variant("e")};
  TMWBuffer record;
  for (const Variant& v : values) AppendVariantField(record, false, v);
  TMWBuffer received(record.DataBuffer());
  ASSERT_EQ(received.FieldCount(), static_cast<int>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    Variant back = 99;
    ReadVariantField(received, static_cast<int>(i), back);
    EXPECT_EQ(back, values[i]) << i;
  }
  // the same field read into memory that held a longer one
  std::string out(500, 'x');
  // The longer 500-byte content must be replaced by the field exactly, not overlaid.
  received.GetStreamFieldInto(1, out);
  EXPECT_EQ(out, received.GetStreamField(1));
  // An index with no field gives an empty string rather than an error.
  received.GetStreamFieldInto(9, out);
  EXPECT_EQ(out, "");
}

// With compression, a raw read returns the zlib bytes of the packet and an inflating read returns
// the original. Inflating an uncompressed field throws EZlibError.
TEST(NewMidasUtils, PacketFields) {
  Variant packet = Variant::FromBytes(Packet(64));
  for (bool compress : {false, true}) {
    TMWBuffer record;
    AppendPacketField(record, false, packet, compress);
    Variant raw, inflated;
    ReadPacketField(record, 0, false, raw);
    if (compress) {
      ReadPacketField(record, 0, true, inflated);
      EXPECT_EQ(raw, Variant::FromBytes(ZCompress(Packet(64))));
      EXPECT_EQ(inflated, packet);
    } else {
      EXPECT_EQ(raw, packet);
      EXPECT_THROW(ReadPacketField(record, 0, true, inflated), EZlibError);
    }
  }
}

// Empty and Null both store an empty field and read back as Null with or without inflation.
// Compressed, they store the same bytes as ZCompress("").
TEST(NewMidasUtils, EmptyPacketFields) {
  for (const Variant& none : {Variant(), Variant::Null()}) {
    TMWBuffer plain;
    AppendPacketField(plain, false, none, false);
    EXPECT_EQ(plain.GetStreamField(0), "");
    Variant back = 5;
    ReadPacketField(plain, 0, false, back);
    EXPECT_TRUE(back.IsNull());
    ReadPacketField(plain, 0, true, back);
    EXPECT_TRUE(back.IsNull());

    TMWBuffer compressed;
    AppendPacketField(compressed, false, none, true);
    EXPECT_EQ(Hex(compressed.GetStreamField(0)), "78 9C 03 00 00 00 00 01");
    ReadPacketField(compressed, 0, true, back);
    EXPECT_TRUE(back.IsNull());
  }
}

// A byte array of 21 bytes is refused while 22 is accepted, and strings, integers and arrays are
// refused. A refused append must leave the record equal to a fresh one.
TEST(NewMidasUtils, InvalidPackets) {
  const std::vector<Variant> cases = {Variant::FromBytes(Packet(21)), Variant("a text that is long enough"), 5,
                                      VarArrayOf({1, 2})};
  for (const auto& p : cases) {
    TMWBuffer record;
    try {
      AppendPacketField(record, false, p, false);
      ADD_FAILURE() << ::testing::PrintToString(p);
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid data packet");
    }
    EXPECT_EQ(record.DataBuffer(), TMWBuffer().DataBuffer());
  }
  TMWBuffer record;
  EXPECT_NO_THROW(AppendPacketField(record, false, Variant::FromBytes(Packet(22)), false));
}

// The payload is read back at index 1, after a plain text field, both compressed and not.
TEST(NewMidasUtils, PayloadFields) {
  Variant payload = VarArrayOf({"RefreshRecords", "id", VarArrayOf({VarArrayOf({2, VarArrayOf({7}), Variant()})})});
  for (bool compress : {false, true}) {
    TMWBuffer record;
    record.AppendFields({"dm.cd"});
    AppendPayloadField(record, false, payload, compress);
    Variant back;
    ReadPayloadField(record, 1, compress, back);
    EXPECT_EQ(back, payload);
  }
  TMWBuffer record;
  record.AppendFields({"dm.cd"});
  Variant back = 5;
  // No field at index 1 yet, so the read yields Unassigned.
  ReadPayloadField(record, 1, true, back);  // no field: Unassigned
  EXPECT_TRUE(back.IsEmpty());
  // An uncompressed Empty payload stores a single byte and reads back as Empty.
  AppendPayloadField(record, false, Variant(), false);
  EXPECT_EQ(record.GetStreamField(1), "\x0D");
  back = 5;
  ReadPayloadField(record, 1, false, back);
  EXPECT_TRUE(back.IsEmpty());
}

}  // namespace
}  // namespace xar

namespace xar {
namespace {

// The stream is resized to the array's length, so 100 old bytes shrink to 3. A string Variant is
// not a byte array and throws EVariantTypeCastError.
TEST(NewMidasUtils, SafeArrayToStreamSizesTheStream) {
  rtl::TMemoryStream stream;
  std::string old(100, 'x');
  stream.WriteBuffer(old.data(), 100);
  SafeArrayToStream(rtl::Variant::FromBytes("abc"), stream);
  EXPECT_EQ(stream.Size(), 3);
  EXPECT_EQ(std::string(stream.Memory(), 3), "abc");
  EXPECT_THROW(SafeArrayToStream(rtl::Variant("abc"), stream), rtl::EVariantTypeCastError);
}

// WriteVariantStream writes after the existing two bytes and then rewinds to 0, so the reader must
// seek to 2. The encoded value takes 26 of the 28 bytes.
TEST(NewMidasUtils, StreamFormsOfTheWritersAndReaders) {
  rtl::TMemoryStream stream;
  stream.WriteBuffer("ab", 2);
  WriteVariantStream(stream, rtl::VarArrayOf({7, rtl::Variant(), "x"}));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(stream.Size(), 28);
  stream.SetPosition(2);
  rtl::Variant v;
  ReadVariantStream(stream, v);
  EXPECT_EQ(v, rtl::VarArrayOf({7, rtl::Variant(), "x"}));
  EXPECT_EQ(stream.Position(), 28);

  rtl::TMemoryStream payload;
  rtl::Variant data = rtl::VarArrayOf({"RefreshRecords", "id", rtl::Variant()});
  // The writer also leaves the position at 0, so ReadRefreshStream can read without a seek.
  WriteRefreshStream(payload, data);
  EXPECT_EQ(payload.Position(), 0);
  ReadRefreshStream(payload, v);
  EXPECT_EQ(v, data);
}

}  // namespace
}  // namespace xar
