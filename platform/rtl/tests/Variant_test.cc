/*
 * Table-driven tests pin down rtl::Variant: the type tag each constructor gives, conversions to
 * text, integers, booleans, doubles and currency, which error a failed conversion throws, how
 * equality and VarCompareValue treat mixed types, Empty and Null, and how arrays keep bounds,
 * element order and deep copies. Each row prints its value when it fails. Currency is scaled by
 * 10000, so Currency{15000} is 1.5 and 7 becomes 70000.
 */
#include "platform/rtl/Variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace rtl {
namespace {

struct TypeCase {
  Variant Value;
  TVarType Type;
};

TEST(Variant, ConstructorsPickTheTypeOfTheValue) {
  // The C++ argument type picks the tag, so a cast in a row changes the expected tag; a char gives
  // varString like narrow text, and char16_t text gives varOleStr.
  const std::vector<TypeCase> cases = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(static_cast<signed char>(-3)), varShortInt},
      {Variant(static_cast<short>(300)), varSmallint},
      {Variant(70000), varInteger},
      {Variant(std::int64_t{1} << 40), varInt64},
      {Variant(static_cast<unsigned char>(200)), varByte},
      {Variant(static_cast<unsigned short>(60000)), varWord},
      {Variant(4000000000u), varLongWord},
      {Variant(std::uint64_t{1} << 63), varUInt64},
      {Variant(1.5f), varSingle},
      {Variant(1.5), varDouble},
      {Variant(Currency{15000}), varCurrency},
      {Variant::FromDateTime(45000.25), varDate},
      {Variant(TDateTime(45000.25)), varDate},
      {Variant(true), varBoolean},
      {Variant("abc"), varString},
      {Variant(std::string("abc")), varString},
      {Variant('x'), varString},
      {Variant(u"abc"), varOleStr},
      {Variant::FromBytes("\x01\x02"), varArray | varByte},
      {VarArrayOf({1, 2}), varArray | varVariant},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.VarType(), c.Type) << ::testing::PrintToString(c.Value);
  }
}

struct TextCase {
  Variant Value;
  std::string Text;
};

TEST(Variant, ConvertsToText) {
  // Doubles keep at most 15 significant digits, so 123456789012345 prints whole and
  // 1234567890123456 becomes 1.23456789012346E15. Exponent form starts below 0.0001. A float is
  // widened first, so 0.1f shows its binary error. Wide text maps back to bytes: U+20AC gives
  // 0x80, and a character with no byte gives "?".
  const std::vector<TextCase> cases = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant(5), "5"},
      {Variant(-1), "-1"},
      {Variant(std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808"},
      {Variant(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"},
      {Variant(1.5), "1.5"},
      {Variant(0.1), "0.1"},
      {Variant(-2.0), "-2"},
      {Variant(100.0), "100"},
      {Variant(1e20), "1E20"},
      {Variant(1.5e-7), "1.5E-7"},
      {Variant(0.0001), "0.0001"},
      {Variant(0.00001), "1E-5"},
      {Variant(123456789012345.0), "123456789012345"},
      {Variant(1234567890123456.0), "1.23456789012346E15"},
      {Variant(1.0 / 3.0), "0.333333333333333"},
      {Variant(0.1f), "0.100000001490116"},
      {Variant(Currency{12345}), "1.2345"},
      {Variant(Currency{15000}), "1.5"},
      {Variant(Currency{-5}), "-0.0005"},
      {Variant(Currency{-100000}), "-10"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant("d\xF1"), "d\xF1"},
      {Variant(u"\u00F1\u20AC"), "\xF1\x80"},
      {Variant(u"\u4E2D"), "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.AsString(), c.Text) << ::testing::PrintToString(c.Value);
  }
}

TEST(Variant, DateTextOmitsMidnight) {
  // A whole day number prints only the date; a fraction adds the time.
  EXPECT_EQ(Variant::FromDateTime(0.0).AsString(), "30/12/1899");
  EXPECT_EQ(Variant::FromDateTime(2.5).AsString(), "01/01/1900 12:00:00");
  // 2024-03-05 is day 45356.
  EXPECT_EQ(Variant::FromDateTime(45356.0 + (13 * 3600 + 4 * 60 + 5) / 86400.0).AsString(),
            "05/03/2024 13:04:05");
}

struct IntCase {
  Variant Value;
  std::int64_t Expected;
};

TEST(Variant, ConvertsToIntegerWithBankersRounding) {
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Currency{-25001}
  // is -2.5001, which is past the half, so it gives -3. True is -1, text is trimmed, and a leading
  // $ reads hex ($1F is 31).
  const std::vector<IntCase> cases = {
      {Variant(), 0},
      {Variant(2.5), 2},
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(Currency{25000}), 2},
      {Variant(Currency{35000}), 4},
      {Variant(Currency{-25001}), -3},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant("12"), 12},
      {Variant(" -7 "), -7},
      {Variant("$1F"), 31},
      {Variant("2.5"), 2},
      {Variant(u"42"), 42},
      {Variant(std::int64_t{1} << 40), std::int64_t{1} << 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.AsInt64(), c.Expected) << ::testing::PrintToString(c.Value);
  }
}

TEST(Variant, RefusesConversionsThatCannotHold) {
  // Null and non-numeric text are type errors; a numeric value too large for the target, such as
  // 2^40 for AsInteger or 2^63 for AsInt64, is an overflow.
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant("abc").AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant("").AsDouble(), EVariantTypeCastError);
  EXPECT_THROW(Variant(VarArrayOf({1})).AsString(), EVariantTypeCastError);
  EXPECT_THROW(Variant(3e10).AsInteger(), EVariantOverflowError);
  EXPECT_THROW(Variant(std::int64_t{1} << 40).AsInteger(), EVariantOverflowError);
  EXPECT_THROW(Variant(std::uint64_t{1} << 63).AsInt64(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantTypeCastError);
}

TEST(Variant, ConvertsToBooleanDoubleAndCurrency) {
  // Text reads as True or False in any case, or as a number where non-zero is true; Empty is
  // false.
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_TRUE(Variant("2").AsBoolean());
  EXPECT_TRUE(Variant(0.5).AsBoolean());
  EXPECT_FALSE(Variant().AsBoolean());
  EXPECT_DOUBLE_EQ(Variant("2.25").AsDouble(), 2.25);
  EXPECT_DOUBLE_EQ(Variant(Currency{12345}).AsDouble(), 1.2345);
  // 1.23456 scaled by 10000 is 12345.6, which rounds to 12346.
  EXPECT_EQ(Variant(1.23456).AsCurrency().Scaled, 12346);
  EXPECT_EQ(Variant(-1.23455).AsCurrency().Scaled, -12346);
  EXPECT_EQ(Variant(7).AsCurrency().Scaled, 70000);
  EXPECT_DOUBLE_EQ(Variant::FromDateTime(1.25).AsDateTime(), 1.25);
  EXPECT_EQ(Variant("d\xF1").AsWideString(), u"d\u00F1");
}

TEST(Variant, Cp1252SurvivesTheWideForm) {
  std::string all;
  // All 256 byte values survive the trip to the wide form and back; 0x80 and 0x9F become U+20AC
  // and U+0178, not their own code points.
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  Variant wide(Variant(all).AsWideString());
  EXPECT_EQ(wide.AsString(), all);
  EXPECT_EQ(wide.AsWideString()[0x80], u'\u20AC');
  EXPECT_EQ(wide.AsWideString()[0x9F], u'\u0178');
}

struct EqualityCase {
  Variant A, B;
  bool Equal;
};

TEST(Variant, Equality) {
  // Empty equals only Empty and Null only Null. Numbers match by value across types and against
  // numeric text. Text is case-sensitive and narrow equals wide. The largest UInt64 is not -1.
  // Arrays compare by length and elements, and a byte array equals a variant array of the same
  // values (97 is "a").
  const std::vector<EqualityCase> cases = {
      {Variant(), Variant(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant(), Variant::Null(), false},
      {Variant(), Variant(0), false},
      {Variant(), Variant(""), false},
      {Variant::Null(), Variant(0), false},
      {Variant(5), Variant(5.0), true},
      {Variant(5), Variant(static_cast<short>(5)), true},
      {Variant(5), Variant("5"), true},
      {Variant("5"), Variant(6), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("abc"), Variant(u"abc"), true},
      {Variant(Currency{15000}), Variant(1.5), true},
      {Variant(std::uint64_t{18446744073709551615ULL}), Variant(-1), false},
      {Variant(true), Variant(true), true},
      {Variant(true), Variant(false), false},
      {VarArrayOf({1, "x"}), VarArrayOf({1, "x"}), true},
      {VarArrayOf({1, "x"}), VarArrayOf({1, "y"}), false},
      {VarArrayOf({1}), VarArrayOf({1, 2}), false},
      {VarArrayOf({1}), Variant(1), false},
      {Variant::FromBytes("ab"), Variant::FromBytes("ab"), true},
      {Variant::FromBytes("ab"), Variant::FromBytes("ac"), false},
      {Variant::FromBytes("a"), VarArrayOf({97}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.A == c.B, c.Equal) << ::testing::PrintToString(c.A) << " vs " << ::testing::PrintToString(c.B);
    // Each pair is checked both ways, so the result must not depend on which side holds which
    // type.
    EXPECT_EQ(c.B == c.A, c.Equal) << ::testing::PrintToString(c.B) << " vs " << ::testing::PrintToString(c.A);
  }
}

struct CompareCase {
  Variant A, B;
  TVariantRelationship Expected;
};

TEST(Variant, CompareValue) {
  using R = TVariantRelationship;
  // Ordering does not wrap unsigned to signed: 2^63 is above the largest Int64, and -1 is below
  // unsigned 0. "10" against 9 compares as numbers, where text order would put it below. Null
  // against anything gives vrNotEqual, not an order.
  const std::vector<CompareCase> cases = {
      {Variant(1), Variant(2), R::vrLessThan},
      {Variant(2.5), Variant(2), R::vrGreaterThan},
      {Variant(std::uint64_t{1} << 63), Variant(std::numeric_limits<std::int64_t>::max()), R::vrGreaterThan},
      {Variant(-1), Variant(std::uint64_t{0}), R::vrLessThan},
      {Variant("abc"), Variant("abd"), R::vrLessThan},
      {Variant("\xE1"), Variant("b"), R::vrGreaterThan},
      {Variant("10"), Variant(9), R::vrGreaterThan},
      {Variant(), Variant(), R::vrEqual},
      {Variant::Null(), Variant(1), R::vrNotEqual},
      {Variant(), Variant::Null(), R::vrNotEqual},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarCompareValue(c.A, c.B), c.Expected)
        << ::testing::PrintToString(c.A) << " vs " << ::testing::PrintToString(c.B);
  }
}

TEST(Variant, MultiDimensionalArrayKeepsBoundsAndOrder) {
  Variant a = VarArrayCreate({{1, 2}, {-1, 1}}, varVariant);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 2);
  EXPECT_EQ(VarArrayLowBound(a, 2), -1);
  EXPECT_EQ(VarArrayHighBound(a, 2), 1);
  EXPECT_EQ(a.ElementCount(), 6u);
  a.PutElement({1, 0}, "x");
  a.PutElement({2, -1}, 7);
  // The last dimension runs fastest: (1,0) is the second element, (2,-1) the fourth.
  EXPECT_EQ(a.Items()[1], Variant("x"));
  EXPECT_EQ(a.Items()[3], Variant(7));
  // Unwritten elements are Empty. An out-of-bound index, too few indices, a dimension past the
  // count, or one subscript on two dimensions each throw EVariantBadIndexError.
  EXPECT_TRUE(a.GetElement({1, 1}).IsEmpty());
  EXPECT_THROW(a.GetElement({3, 0}), EVariantBadIndexError);
  EXPECT_THROW(a.GetElement({1, 2}), EVariantBadIndexError);
  EXPECT_THROW(a.GetElement({1}), EVariantBadIndexError);
  EXPECT_THROW(a.LowBound(3), EVariantBadIndexError);
  EXPECT_THROW(a[1], EVariantBadIndexError);
}

TEST(Variant, ArraysCopyDeeply) {
  Variant a = VarArrayOf({1, VarArrayOf({2, 3})});
  Variant b = a;
  // Changing the copy's nested array leaves the original's at 2, so inner arrays are copied too.
  b[1][0] = 9;
  EXPECT_EQ(a[1][0], Variant(2));
  EXPECT_EQ(b[1][0], Variant(9));
  Variant moved = std::move(b);
  EXPECT_TRUE(b.IsEmpty());  // NOLINT: a moved-from variant is Unassigned
  EXPECT_EQ(moved[1][0], Variant(9));
}

TEST(Variant, EmptyArrayHasHighBoundBelowLow) {
  Variant a = VarArrayOf(std::vector<Variant>{});
  EXPECT_EQ(VarArrayLowBound(a, 1), 0);
  EXPECT_EQ(VarArrayHighBound(a, 1), -1);
  EXPECT_EQ(a.ElementCount(), 0u);
  EXPECT_THROW(a[0], EVariantBadIndexError);
}

TEST(Variant, RefusesBadArrayShapes) {
  // These shapes are refused: no dimensions, a high bound below low - 1 ({0,-1} is the empty
  // array, {0,-2} is not), element type varInteger, and sizes past the limit, including the whole
  // int range of bytes.
  EXPECT_THROW(VarArrayCreate({}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({{0, -2}}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({{0, 1}}, varInteger), EVariantError);
  // 65536 x 65536 elements is past the limit: refused before memory is taken.
  EXPECT_THROW(VarArrayCreate({{0, 65535}, {0, 65535}}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}}, varByte),
               EVariantError);
}

TEST(Variant, ByteArrays) {
  // The explicit length keeps the leading zero byte, which would otherwise end the string.
  Variant b = Variant::FromBytes(std::string("\x00\xFF\x10", 3));
  EXPECT_TRUE(b.IsByteArray());
  EXPECT_EQ(VarArrayHighBound(b, 1), 2);
  EXPECT_EQ(b.Bytes(), (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  // Elements read back as varByte, and writes take 0..255, so 256 overflows. operator[] is a type
  // error on a byte array, and Bytes() is a type error on anything but a byte array.
  EXPECT_EQ(b.GetElement({1}), Variant(static_cast<unsigned char>(255)));
  EXPECT_EQ(b.GetElement({1}).VarType(), varByte);
  b.PutElement({0}, 65);
  EXPECT_EQ(b.Bytes()[0], 65);
  EXPECT_THROW(b.PutElement({0}, 256), EVariantOverflowError);
  EXPECT_THROW(b[0], EVariantTypeCastError);
  EXPECT_THROW(Variant(1).Bytes(), EVariantTypeCastError);
  EXPECT_THROW(VarArrayOf({1}).Bytes(), EVariantTypeCastError);
}

}  // namespace
}  // namespace rtl
