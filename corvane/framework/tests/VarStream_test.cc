/*
 * Checks the variant stream writer and reader against fixed bytes, read types and round trips,
 * including multi-dimensional arrays, malformed and over-deep input, and trailing bytes. It also
 * tests the 10-byte extended float conversions that carry doubles, both bit for bit and with
 * round-to-nearest-even. Last come the UTF-16 to UTF-8 conversions and their replacement
 * characters.
 */
#include "corvane/framework/VarStream.h"
#include "corvane/framework/tests/Hex_support.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace xar {
namespace {

using rtl::Variant;
using xar::testing::Hex;
using xar::testing::Unhex;
using rtl::VarArrayOf;



// Write and Read wrap the stream functions so each case is one expression; Read always starts from
// an empty Variant.
std::string Write(const Variant& v) {
  std::string s;
  WriteVariantStream(s, v);
  return s;
}

Variant Read(const std::string& bytes) {
  Variant v;
  ReadVariantStream(bytes, v);
  return v;
}

struct GoldenCase {
  Variant Value;
  std::string Bytes;
};

// Integers take the narrowest form that holds their value, whatever their C++ type. 127 and -128
// fit one byte after the leading one, while 128 needs two. An int64 of 5 writes like an int of 5,
// and an unsigned 4000000000 needs the 8-byte form. Wide text that is all ASCII writes exactly
// like the same 8-bit text.
TEST(VarStream, WritesTheValueBytes) {
  const std::vector<GoldenCase> cases = {
      {5, "02 05"},
      {300, "03 2C 01"},
      {-40000, "04 C0 63 FF FF"},
      {Variant(), "0D"},
      {Variant::Null(), "00"},
      {true, "09"},
      {false, "08"},
      {Variant(u""), "12 00 00 00 00"},
      {Variant(""), "06 00"},
      {Variant(u"abc"), "06 03 61 62 63"},
      {Variant("abc"), "06 03 61 62 63"},
      {-128, "02 80"},
      {127, "02 7F"},
      {128, "03 80 00"},
      {-32769, "04 FF 7F FF FF"},
      {static_cast<unsigned char>(200), "03 C8 00"},
      {std::int64_t{5}, "02 05"},
      {std::int64_t{1} << 32, "13 00 00 00 00 01 00 00 00"},
      {4000000000u, "13 00 28 6B EE 00 00 00 00"},
      {1.0, "05 00 00 00 00 00 00 00 80 FF 3F"},
      {-2.0, "05 00 00 00 00 00 00 00 80 00 C0"},
      {1.5f, "0F 00 00 C0 3F"},
      {rtl::Currency{15000}, "10 98 3A 00 00 00 00 00 00"},
      {Variant::FromDateTime(1.0), "11 00 00 00 00 00 00 F0 3F"},
      {Variant("\xF1"), "14 02 00 00 00 C3 B1"},
      {Variant(u"\u00F1"), "12 01 00 00 00 F1 00"},
      {Variant(u"a\u00E9"), "14 03 00 00 00 61 C3 A9"},
      {VarArrayOf({7, Variant(), "x"}),
       "FE 02 01 01 02 00 00 01 02 02 00 01 01 02 00 00 02 07 01 02 02 00 06 01 78 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Write(c.Value)), c.Bytes) << ::testing::PrintToString(c.Value);
}

TEST(VarStream, LongAsciiTextIsALongString) {
  std::string text(256, 'a');
  std::string bytes = Write(Variant(text));
  // At 256 characters the text takes a 5-byte header, giving 5 + 256 = 261 bytes; at 255
  // characters the short header still holds the length.
  EXPECT_EQ(Hex(bytes.substr(0, 5)), "0C 00 01 00 00");
  EXPECT_EQ(bytes.size(), 5u + 256u);
  EXPECT_EQ(Hex(Write(Variant(std::string(255, 'a'))).substr(0, 2)), "06 FF");
}

struct ReadCase {
  std::string Bytes;
  Variant Expected;
  rtl::TVarType Type;
};

// Both float widths read as varDouble and both 8-bit text forms read as varString, so a reader
// sees one type per kind whatever width was sent.
TEST(VarStream, ReadsEachValueType) {
  const std::vector<ReadCase> cases = {
      {"0D", Variant(), rtl::varEmpty},
      {"00", Variant::Null(), rtl::varNull},
      {"02 FB", -5, rtl::varShortInt},
      {"03 2C 01", 300, rtl::varSmallint},
      {"04 C0 63 FF FF", -40000, rtl::varInteger},
      {"13 00 00 00 00 01 00 00 00", std::int64_t{1} << 32, rtl::varInt64},
      {"05 00 00 00 00 00 00 00 C0 FF 3F", 1.5, rtl::varDouble},
      {"0F 00 00 C0 3F", 1.5, rtl::varDouble},
      {"10 98 3A 00 00 00 00 00 00", rtl::Currency{15000}, rtl::varCurrency},
      {"11 00 00 00 00 00 00 F0 3F", Variant::FromDateTime(1.0), rtl::varDate},
      {"06 03 61 62 63", "abc", rtl::varString},
      {"0C 03 00 00 00 61 62 63", "abc", rtl::varString},
      {"12 02 00 00 00 F1 00 AC 20", Variant(u"\u00F1\u20AC"), rtl::varOleStr},
      {"14 02 00 00 00 C3 B1", Variant(u"\u00F1"), rtl::varOleStr},
      {"09", true, rtl::varBoolean},
      {"08", false, rtl::varBoolean},
  };
  for (const auto& c : cases) {
    Variant v = Read(Unhex(c.Bytes));
    EXPECT_EQ(v.VarType(), c.Type) << c.Bytes;
    EXPECT_EQ(v, c.Expected) << c.Bytes;
  }
}

// The one-dimensional array reads back with bounds 0 to 2, and its unassigned middle element is
// kept as empty rather than dropped.
TEST(VarStream, ArrayExampleReadsBackWithTheGap) {
  Variant v = Read(Unhex("FE 02 01 01 02 00 00 01 02 02 00 01 01 02 00 00 02 07 01 02 02 00 06 01 78 00"));
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(rtl::VarArrayLowBound(v, 1), 0);
  EXPECT_EQ(rtl::VarArrayHighBound(v, 1), 2);
  EXPECT_EQ(v[0], Variant(7));
  EXPECT_TRUE(v[1].IsEmpty());
  EXPECT_EQ(v[2], Variant("x"));
}

struct RoundTripCase {
  Variant Value;
  rtl::TVarType ReadType;
};

// ReadType is what the reader hands back. Unsigned values return as the narrowest signed type that
// holds them: 255 becomes varSmallint, 65535 varInteger, 4294967295 varInt64 and a 64-bit 12
// varShortInt. A float returns as varDouble yet still compares equal. 1000 non-ASCII bytes come
// back as varOleStr.
TEST(VarStream, EveryValueTypeRoundTrips) {
  const std::vector<RoundTripCase> cases = {
      {Variant(), rtl::varEmpty},
      {Variant::Null(), rtl::varNull},
      {static_cast<signed char>(-7), rtl::varShortInt},
      {static_cast<short>(-30000), rtl::varSmallint},
      {2000000000, rtl::varInteger},
      {std::numeric_limits<std::int64_t>::min(), rtl::varInt64},
      {static_cast<unsigned char>(255), rtl::varSmallint},
      {static_cast<unsigned short>(65535), rtl::varInteger},
      {4294967295u, rtl::varInt64},
      {std::uint64_t{12}, rtl::varShortInt},
      {0.1f, rtl::varDouble},
      {0.1, rtl::varDouble},
      {-1e300, rtl::varDouble},
      {rtl::Currency{-922337203685477580LL}, rtl::varCurrency},
      {Variant::FromDateTime(45356.5), rtl::varDate},
      {true, rtl::varBoolean},
      {Variant(std::string(300, 'z')), rtl::varString},
      {Variant(std::string(1000, '\xE9')), rtl::varOleStr},
      {Variant(u"\u4E2D\u6587"), rtl::varOleStr},
      {Variant(u"\U0001F600"), rtl::varOleStr},
      {VarArrayOf({1, VarArrayOf({"a", Variant::Null()}), Variant(), 2.5}), rtl::varArray | rtl::varVariant},
  };
  for (const auto& c : cases) {
    Variant back = Read(Write(c.Value));
    EXPECT_EQ(back.VarType(), c.ReadType) << ::testing::PrintToString(c.Value);
    EXPECT_EQ(back, c.Value) << ::testing::PrintToString(c.Value);
  }
  // 8-bit text outside ASCII comes back as the same characters in a wide text.
  EXPECT_EQ(Read(Write(Variant("a\x80\xF1"))).AsString(), "a\x80\xF1");
  // A 64-bit unsigned value past the signed range travels as its text.
  EXPECT_EQ(Read(Write(Variant(std::uint64_t{18446744073709551615ULL}))), Variant("18446744073709551615"));
}

// Bounds 1..2 by -1..1 give six places. The two set elements keep their indexes, the four unset
// ones read back empty, and the whole array compares equal.
TEST(VarStream, MultiDimensionalArraysKeepBoundsAndPlaces) {
  Variant a = rtl::VarArrayCreate({{1, 2}, {-1, 1}}, rtl::varVariant);
  a.PutElement({1, -1}, "first");
  a.PutElement({2, 1}, VarArrayOf({3, 4}));
  Variant b = Read(Write(a));
  ASSERT_EQ(rtl::VarArrayDimCount(b), 2);
  EXPECT_EQ(b.Bounds(), a.Bounds());
  EXPECT_EQ(b.GetElement({1, -1}), Variant("first"));
  EXPECT_EQ(b.GetElement({2, 1}), VarArrayOf({3, 4}));
  EXPECT_TRUE(b.GetElement({1, 0}).IsEmpty());
  EXPECT_EQ(b, a);

  // A byte array does not come back as bytes but as a variant array of the same numbers.
  Variant bytes = Variant::FromBytes(std::string("\x00\x80\xFF", 3));
  Variant back = Read(Write(bytes));
  EXPECT_EQ(back.VarType(), rtl::varArray | rtl::varVariant);
  EXPECT_EQ(back, VarArrayOf({0, 128, 255}));

  // An array with no elements still writes a full header and reads back with an ElementCount of 0.
  Variant empty = VarArrayOf(std::vector<Variant>{});
  EXPECT_EQ(Hex(Write(empty)), "FE 02 01 01 02 00 00 01 02 FF 00 01 00");
  EXPECT_EQ(Read(Write(empty)).ElementCount(), 0u);
}

struct ErrorCase {
  std::string Bytes;
  bool Bound;  // EStreamBoundError rather than "Stream read error"
};

// Wraps an empty value in depth one-element arrays: each array's header goes before the value, and
// one trailing byte per level goes after it.
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "FE 02 01 01 02 00 00 01 02 00 00 01 01 02 00 00 ";
  s += "0D";
  for (int i = 0; i < depth; ++i) s += " 00";
  return s;
}

// Bound marks the inputs expected to raise EStreamBoundError; all the others must raise EReadError
// with the generic message.
TEST(VarStream, RefusesMalformedStreams) {
  const std::vector<ErrorCase> cases = {
      {"", false},
      {"07", false},
      {"0A 00 00 00 00", false},
      {"01", false},
      {"FF", false},
      {"02", false},
      {"06 05 61", false},
      {"0C FF FF FF 7F 61", false},
      {"12 FF FF FF 7F 61 00", false},
      {"14 FF FF FF FF", false},
      {"05 00 00", false},
      {"FE 02 41", false},                                  // 65 dimensions
      {"FE 02 00", false},                                  // no dimension
      {"FE 02 01 01 02 00 00 01 02 FE 00 01 00", false},   // high below low - 1
      {"FE 02 01 01 02 00 00 01 02 00 00 01 01 02 01 00 02 07 00", false},  // index past the bound
      {"FE 02 01 01 02 00 00 01 02 00 00 01 01 02 00 00", false},           // truncated element
      {"FE 02 01 01 02 00 00 01 02 00 00 02", false},                       // elements not a list
      {"FE 02 01 01 06 01 30 00", false},                                   // bound not an integer
      {"FE 02 01 01 02 00 00 01 04 F0 FF FF 7F 00 01 00", true},            // 2^31 elements in 18 bytes
      {"FE 02 02 01 02 00 02 00 00 01 04 FF FF 00 00 04 FF FF 00 00 00 01 00", true},
  };
  for (const auto& c : cases) {
    try {
      Read(Unhex(c.Bytes));
      ADD_FAILURE() << "no error for " << c.Bytes;
    } catch (const EStreamBoundError&) {
      EXPECT_TRUE(c.Bound) << c.Bytes;
    } catch (const rtl::EReadError& e) {
      EXPECT_FALSE(c.Bound) << c.Bytes;
      EXPECT_STREQ(e.what(), "Stream read error") << c.Bytes;
    }
  }
  // Sixty levels still read while a hundred are refused with EStreamBoundError, so the reader's
  // nesting limit lies between the two.
  EXPECT_EQ(Read(Unhex(Nested(60))).DimCount(), 1);
  EXPECT_THROW(Read(Unhex(Nested(100))), EStreamBoundError);
}

// ReadVariant consumes one value and stops. After the 2-byte value the position is 2, and the next
// integer is read from the bytes that remain.
TEST(VarStream, TrailingBytesAreLeftUnread) {
  const std::string bytes = Unhex("02 05 02 06");
  TVariantReader reader(bytes);
  EXPECT_EQ(reader.ReadVariant(), Variant(5));
  EXPECT_EQ(reader.Position(), 2u);
  EXPECT_EQ(reader.ReadInteger(), 6);
}

std::string Ext(const std::string& hex) { return Unhex(hex); }

// Reads the 10 bytes in place, so the hex must describe at least 10 bytes.
double FromExt(const std::string& hex) {
  std::string b = Ext(hex);
  return ExtendedToDouble(reinterpret_cast<const std::uint8_t*>(b.data()));
}

// Writes exactly 10 bytes and returns them as hex for comparison with the tables.
std::string ToExt(double d) {
  std::uint8_t b[10];
  DoubleToExtended(d, b);
  return Hex(std::string(reinterpret_cast<char*>(b), 10));
}

struct ExtCase {
  double Value;
  std::string Bytes;
};

// Compared with memcmp rather than ==, so -0.0 must keep its sign bit and cannot pass as 0.0. Each
// case checks both directions.
TEST(Extended, WritesTheExactBits) {
  const std::vector<ExtCase> cases = {
      {0.0, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0, "00 00 00 00 00 00 00 00 00 80"},
      {1.0, "00 00 00 00 00 00 00 80 FF 3F"},
      {0.5, "00 00 00 00 00 00 00 80 FE 3F"},
      {-2.0, "00 00 00 00 00 00 00 80 00 C0"},
      {3.0, "00 00 00 00 00 00 00 C0 00 40"},
      {std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
      {-std::numeric_limits<double>::infinity(), "00 00 00 00 00 00 00 80 FF FF"},
      {std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 80 CD 3B"},  // 2^-1074
      {DBL_MAX, "00 F8 FF FF FF FF FF FF FE 43"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToExt(c.Value), c.Bytes) << c.Value;
    double back = FromExt(c.Bytes);
    EXPECT_EQ(std::memcmp(&back, &c.Value, sizeof(double)), 0) << c.Bytes;
  }
}

// A 64-bit extended mantissa holds 11 more bits than a double's 53. The cases probe ties, carries,
// overflow to infinity, denormals and an unnormal input, and memcmp makes a zero result also match
// in sign.
TEST(Extended, ReadingRoundsToNearestEven) {
  const double one = 1.0, ulp = std::ldexp(1.0, -52);
  const std::vector<ExtCase> cases = {
      {one, "00 04 00 00 00 00 00 80 FF 3F"},                 // 1 + 2^-53: tie, stays even
      {one + ulp, "01 04 00 00 00 00 00 80 FF 3F"},           // just above the tie
      {one + 2 * ulp, "00 0C 00 00 00 00 00 80 FF 3F"},       // tie from odd rounds up
      {one, "FF 03 00 00 00 00 00 80 FF 3F"},                 // just below the tie
      {2.0, "FF FF FF FF FF FF FF FF FF 3F"},                 // carries into the exponent
      {std::numeric_limits<double>::infinity(), "FF FF FF FF FF FF FF FF FE 7F"},  // largest extended
      {std::numeric_limits<double>::infinity(), "00 FC FF FF FF FF FF FF FE 43"},  // rounds past DBL_MAX
      {DBL_MAX, "FF FB FF FF FF FF FF FF FE 43"},
      {0.0, "01 00 00 00 00 00 00 00 00 00"},                 // smallest extended denormal
      {0.0, "00 00 00 00 00 00 00 80 CC 3B"},                 // 2^-1075: tie, to even (zero)
      {std::numeric_limits<double>::denorm_min(), "00 00 00 00 00 00 00 C0 CC 3B"},  // 1.5 * 2^-1075
      {std::ldexp(1.0, -1022), "00 00 00 00 00 00 00 80 01 3C"},                    // smallest normal
      {std::ldexp(1.0, -1022), "FF FF FF FF FF FF FF FF 00 3C"},                    // rounds up into it
      {-std::ldexp(3.0, -1074), "00 00 00 00 00 00 00 C0 CE BB"},                   // 3 * 2^-1074
      {1.0, "00 00 00 00 00 00 00 40 00 40"},                 // unnormal: 0.5 * 2^1
  };
  for (const auto& c : cases) {
    double back = FromExt(c.Bytes);
    EXPECT_EQ(std::memcmp(&back, &c.Value, sizeof(double)), 0) << c.Bytes << " gave " << back;
  }
  // NaNs are checked with isnan only, so their payload bits are not pinned.
  EXPECT_TRUE(std::isnan(FromExt("00 00 00 00 00 00 00 C0 FF 7F")));
  EXPECT_TRUE(std::isnan(FromExt(ToExt(std::numeric_limits<double>::quiet_NaN()))));
}

// Covers 200000 random bit patterns from a fixed seed. NaN patterns are skipped, since NaNs are
// only checked with isnan above.
TEST(Extended, RandomDoublesRoundTripExactly) {
  std::mt19937_64 rng(20261213);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isnan(d)) continue;
    std::uint8_t ext[10];
    DoubleToExtended(d, ext);
    double back = ExtendedToDouble(ext);
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << std::hexfloat << d;
  }
}

// Each rejected byte maps to one U+FFFD: a lone lead byte gives one, an overlong two-byte form
// gives two, and an encoded surrogate gives three. A lone high surrogate is written as the UTF-8
// form of U+FFFD.
TEST(Utf, WideAndUtf8) {
  EXPECT_EQ(WideToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), u"\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToWide("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(WideToUtf8(std::u16string(1, static_cast<char16_t>(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace xar
