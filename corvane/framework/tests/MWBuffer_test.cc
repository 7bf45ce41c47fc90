#include "corvane/framework/MWBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace xar {
namespace {

using rtl::Variant;

const std::string kHeader("\x7F\x12\x14", 3);

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Reading tests run with the 32-byte scan (where the processor has it) and
// with the 16-byte one.
class MWBufferScan : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { before_ = TMWBuffer::SetWideScan(GetParam()); }
  void TearDown() override { TMWBuffer::SetWideScan(before_); }

 private:
  bool before_ = false;
};

INSTANTIATE_TEST_SUITE_P(BothScans, MWBufferScan, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Narrow"; });

TEST(MWBuffer, EmptyBufferIsHeaderEmptyRecordAndClosingTerminator) {
  TMWBuffer b;
  EXPECT_EQ(b.DataBuffer(), Bytes({0x7F, 0x12, 0x14, 0x14, 0x14}));
  EXPECT_EQ(b.RecordCount(), 1);
  EXPECT_EQ(b.FieldCount(), 0);
  b.AppendField("x");
  b.Rewrite();
  EXPECT_EQ(b.DataBuffer(), Bytes({0x7F, 0x12, 0x14, 0x14, 0x14}));
}

TEST(MWBuffer, TakenBytesLeaveAnEmptyBufferAndStorageServesAnother) {
  const std::string empty = TMWBuffer().DataBuffer();
  TMWBuffer a(std::string("\x7F\x12\x14") + std::string(200, 'x') + "\x14\x14");
  ASSERT_EQ(a.GetFields(0), std::string(200, 'x'));
  std::string bytes = a.TakeDataBuffer();
  EXPECT_EQ(bytes.size(), 205u);
  EXPECT_EQ(a.DataBuffer(), empty);
  EXPECT_EQ(a.GetFields(0), "");
  // another buffer written in that memory starts empty
  const std::size_t capacity = bytes.capacity();
  TMWBuffer b;
  b.RewriteInto(std::move(bytes));
  EXPECT_EQ(b.DataBuffer(), empty);
  EXPECT_GE(b.DataBuffer().capacity(), capacity);
  b.AppendFields({Variant("uno"), Variant(2)});
  TMWBuffer c;
  c.AppendFields({Variant("uno"), Variant(2)});
  EXPECT_EQ(b.DataBuffer(), c.DataBuffer());
}

TEST(MWBuffer, RecordOfTwoFields) {
  TMWBuffer b;
  b.AppendFields({"a", ""});
  EXPECT_EQ(b.DataBuffer(), kHeader + Bytes({0x61, 0x12, 0x12, 0x14, 0x14}));
  EXPECT_EQ(b.FieldCount(), 2);
  EXPECT_EQ(b.GetFields(0), "a");
  EXPECT_EQ(b.GetFields(1), "");
}

struct EscapeCase {
  std::string Field;
  std::string Written;
};

TEST(MWBuffer, EscapesTheSixSpecialBytes) {
  const std::vector<EscapeCase> cases = {
      {Bytes({0x7F}), Bytes({0x7F, 0x7F})},
      {Bytes({0x12}), Bytes({0x7F, 'F'})},
      {Bytes({0x14}), Bytes({0x7F, 'R'})},
      {Bytes({0x0D}), Bytes({0x7F, 'C'})},
      {Bytes({0x0A}), Bytes({0x7F, 'L'})},
      {Bytes({0x00}), Bytes({0x7F, 'N'})},
      {"\r\n", Bytes({0x7F, 'C', 0x7F, 'L'})},
      {Bytes({0x13, 0x11, 0x7E, 0x80, 0xFF}), Bytes({0x13, 0x11, 0x7E, 0x80, 0xFF})},
      // Long enough to cross the 16-byte scanning blocks.
      {std::string(20, 'a') + Bytes({0x0A}) + std::string(17, 'b'),
       std::string(20, 'a') + Bytes({0x7F, 'L'}) + std::string(17, 'b')},
  };
  for (const auto& c : cases) {
    TMWBuffer b;
    b.AppendField(c.Field);
    EXPECT_EQ(b.DataBuffer(), kHeader + c.Written + Bytes({0x12, 0x14, 0x14}));
    EXPECT_EQ(b.GetFields(0), c.Field);
    EXPECT_EQ(b.GetStreamField(0), c.Field);
  }
}

TEST_P(MWBufferScan, AllByteValuesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  TMWBuffer b;
  b.AppendFields({all, "next"});
  TMWBuffer read(b.DataBuffer());
  EXPECT_EQ(read.GetStreamField(0), all);
  EXPECT_EQ(read.GetFields(1), "next");
}

struct ValueCase {
  Variant Value;
  std::string Text;
};

TEST(MWBuffer, AppendFieldsWritesValuesAsText) {
  const std::vector<ValueCase> cases = {
      {5, "5"},   {-1, "-1"},          {true, "1"},     {false, "0"},      {Variant::Null(), ""},
      {Variant(), ""}, {"texto", "texto"}, {1.5, "1.5"}, {std::int64_t{1} << 40, "1099511627776"},
  };
  for (const auto& c : cases) {
    TMWBuffer b;
    b.AppendFields({c.Value});
    EXPECT_EQ(b.GetFields(0), c.Text) << ::testing::PrintToString(c.Value);
  }
}

TEST(MWBuffer, AppendFieldsRefusesArraysAndLeavesTheBuffer) {
  TMWBuffer b;
  b.AppendFields({"keep"});
  std::string before = b.DataBuffer();
  try {
    b.AppendFields({"x", rtl::VarArrayOf({1})});
    FAIL() << "no exception";
  } catch (const EMWBufferException& e) {
    EXPECT_STREQ(e.what(), "AppendFields: Unsupported data type 8204");
  }
  EXPECT_EQ(b.DataBuffer(), before);
}

TEST(MWBuffer, RecordsOneAfterAnother) {
  TMWBuffer b;
  b.AppendFields({"A"}, true);
  EXPECT_EQ(b.DataBuffer(), kHeader + Bytes({'A', 0x12, 0x14, 0x14}));
  b.AppendFields({"B", "b"}, true);
  b.AppendFields({"b2"});
  EXPECT_EQ(b.DataBuffer(), kHeader + Bytes({'A', 0x12, 0x14, 'B', 0x12, 'b', 0x12, 'b', '2', 0x12, 0x14, 0x14}));
  EXPECT_EQ(b.RecordCount(), 2);
  b.First();
  EXPECT_EQ(b.GetFields(0), "A");
  EXPECT_EQ(b.FieldCount(), 1);
  b.Next();
  EXPECT_FALSE(b.Eof());
  EXPECT_EQ(b.GetFields(0), "B");
  EXPECT_EQ(b.GetFields(2), "b2");
  EXPECT_EQ(b.FieldCount(), 3);
  b.Next();
  EXPECT_TRUE(b.Eof());
  EXPECT_EQ(b.GetFields(0), "");
  b.Next();
  EXPECT_TRUE(b.Eof());
}

TEST(MWBuffer, FieldBeyondTheRecordReadsEmpty) {
  TMWBuffer b;
  b.AppendFields({"x", "y", "z"});
  EXPECT_EQ(b.GetFields(5), "");
  EXPECT_EQ(b.GetFields(2), "z");
  EXPECT_EQ(b.GetFields(0), "x");  // reading backwards after forwards
  std::size_t begin = 0, end = 0;
  EXPECT_TRUE(b.FieldRange(1, begin, end));
  EXPECT_EQ(b.DataBuffer().substr(begin, end - begin), "y");
  EXPECT_FALSE(b.FieldRange(3, begin, end));
}

struct CountCase {
  std::string Records;
  int Fields;
};

TEST(MWBuffer, FieldCountOfReceivedRecords) {
  const std::vector<CountCase> cases = {
      {Bytes({0x14, 0x14}), 0},
      {Bytes({'a', 0x12, 0x14, 0x14}), 1},
      {Bytes({'a', 0x12, 0x12, 0x14, 0x14}), 2},
      {Bytes({'a', 0x14, 0x14}), 1},
      {Bytes({0x12, 0x14, 0x14}), 1},
      {Bytes({'a', 0x12, 'b'}), 2},
      {Bytes({'a', 0x7F, 0x12, 'b', 0x12, 0x14, 0x14}), 1},  // an escape pair never ends a field
  };
  for (const auto& c : cases) {
    TMWBuffer b(kHeader + c.Records);
    EXPECT_EQ(b.FieldCount(), c.Fields) << ::testing::PrintToString(c.Records);
  }
}

TEST_P(MWBufferScan, ReadsWithTheTerminatorsOfTheHeader) {
  TMWBuffer b(std::string("#|~a#C|b||~c|~~"));
  EXPECT_EQ(b.GetFields(0), "a\r");
  EXPECT_EQ(b.GetFields(1), "b");
  EXPECT_EQ(b.FieldCount(), 3);
  b.Next();
  EXPECT_EQ(b.GetFields(0), "c");
  b.Next();
  EXPECT_TRUE(b.Eof());
  b.AppendFields({"d~"}, true);
  EXPECT_EQ(b.DataBuffer(), "#|~a#C|b||~c|~d#R|~~");
}

// Copies keep reading and writing with the terminators of the buffer they
// came from, whatever happens to it; a rewritten buffer is back to the usual ones.
TEST_P(MWBufferScan, CopiesKeepTheTerminatorsOfTheHeader) {
  auto original = std::make_unique<TMWBuffer>(std::string("#|~a#C|b||~c|~~"));
  TMWBuffer copy = *original;
  TMWBuffer moved = std::move(*original);
  original->Rewrite();
  original->AppendFields({"x|"});
  EXPECT_EQ(original->DataBuffer(), kHeader + "x|" + Bytes({0x12, 0x14, 0x14}));
  original.reset();
  for (TMWBuffer* b : {&copy, &moved}) {
    EXPECT_EQ(b->GetFields(0), "a\r");
    EXPECT_EQ(b->FieldCount(), 3);
    b->AppendFields({"d~"}, true);
    EXPECT_EQ(b->DataBuffer(), "#|~a#C|b||~c|~d#R|~~");
  }
  copy.Rewrite();
  copy.AppendFields({"e~"});
  EXPECT_EQ(copy.DataBuffer(), kHeader + "e~" + Bytes({0x12, 0x14, 0x14}));
}

struct MarkerCase {
  std::string Field;
  std::string Text;
  std::string Stream;
};

TEST_P(MWBufferScan, SkipsTypedMarkersAndMetadataBlocks) {
  const std::vector<MarkerCase> cases = {
      {Bytes({0x7F, 'T', 'S'}) + "abc", "abc", "abc"},
      {Bytes({0x7F, 'T', '0'}) + "abc", "** BLOB **", "abc"},
      {Bytes({0x7F, 'X'}) + "meta" + Bytes({0x7F, 'x'}) + "abc", "abc", "abc"},
      {Bytes({0x7F, 'X'}) + "m" + Bytes({0x7F, 'L', 0x7F, 'x', 0x7F, 'T', 'S'}) + "v", "v", "v"},
      {Bytes({0x7F, 'A'}) + "never closed", "", ""},
  };
  for (const auto& c : cases) {
    TMWBuffer b(kHeader + c.Field + Bytes({0x12, 0x14, 0x14}));
    EXPECT_EQ(b.GetFields(0), c.Text) << ::testing::PrintToString(c.Field);
    EXPECT_EQ(b.GetStreamField(0), c.Stream) << ::testing::PrintToString(c.Field);
  }
}

struct ErrorCase {
  std::string Buffer;
  int Index;
  std::string TextError;
  std::string StreamError;
};

TEST_P(MWBufferScan, ReadErrors) {
  const std::vector<ErrorCase> cases = {
      {"", 0, "No data available", "No data available"},
      {Bytes({0x7F, 0x12}), 0, "No data available", "No data available"},
      {kHeader + "a", -1, "Invalid field index", "Invalid field index"},
      {kHeader + "a" + Bytes({0x7F}), 0, "Escape sequence truncated", "Escape sequence truncated"},
      {kHeader + Bytes({0x7F, 'T'}), 0, "Escape sequence truncated", "Escape sequence truncated"},
      {kHeader + "a" + Bytes({0x7F, 'z', 0x12, 0x14, 0x14}), 0, "GetFields: Invalid escape sequence '$122'",
       "GetStreamField: Invalid escape sequence '$122"},
      {kHeader + Bytes({0x7F, 0x12, 0x12, 0x14, 0x14}), 0, "GetFields: Invalid escape sequence '$18'",
       "GetStreamField: Invalid escape sequence '$18"},
  };
  for (const auto& c : cases) {
    TMWBuffer b(c.Buffer);
    try {
      b.GetFields(c.Index);
      ADD_FAILURE() << "no exception for " << ::testing::PrintToString(c.Buffer);
    } catch (const EMWBufferException& e) {
      EXPECT_EQ(std::string(e.what()), c.TextError);
    }
    try {
      b.GetStreamField(c.Index);
      ADD_FAILURE() << "no exception for " << ::testing::PrintToString(c.Buffer);
    } catch (const EMWBufferException& e) {
      EXPECT_EQ(std::string(e.what()), c.StreamError);
    }
  }
}

TEST(MWBuffer, RefusesToGrowPastItsLimit) {
  TMWBuffer b;
  b.MaxSize = 16;
  b.AppendField("12345");
  std::string before = b.DataBuffer();
  EXPECT_THROW(b.AppendField("0123456789"), EMWBufferException);
  EXPECT_EQ(b.DataBuffer(), before);
  // Escaping doubles these bytes past the limit.
  EXPECT_THROW(b.AppendField(std::string(5, '\n')), EMWBufferException);
  EXPECT_EQ(b.DataBuffer(), before);
  EXPECT_EQ(b.GetFields(0), "12345");
  EXPECT_EQ(b.FieldCount(), 1);
}

TEST_P(MWBufferScan, LongFieldsRoundTripWhereverTheSpecialBytesFall) {
  // Fields cross the 16- and 64-byte blocks of the scanners; escape pairs
  // straddle every block boundary.
  const std::string specials("\x7F\x12\x14\r\n", 5);
  for (std::size_t length : {15, 16, 17, 63, 64, 65, 127, 128, 129, 200}) {
    for (std::size_t at = 0; at < length; at += 7) {
      for (char special : specials + std::string(1, '\0')) {
        std::string field(length, 'a');
        field[at] = special;
        if (at + 1 < length) field[at + 1] = '\x7F';
        TMWBuffer b;
        b.AppendFields({field, "tail"});
        b.AppendFields({field}, true);
        TMWBuffer read(b.DataBuffer());
        ASSERT_EQ(read.GetStreamField(0), field) << length << " " << at;
        ASSERT_EQ(read.GetFields(1), "tail") << length << " " << at;
        ASSERT_EQ(read.FieldCount(), 2);
        read.Next();
        ASSERT_EQ(read.GetStreamField(0), field) << length << " " << at;
      }
    }
  }
}

TEST_P(MWBufferScan, FieldsOfSeveralKilobytesRoundTrip) {
  // Every byte special (the escaped form doubles), none, or special bytes
  // around the 4096-byte steps of the escaping and un-escaping.
  struct Case {
    std::size_t length;
    std::size_t every;  // a special byte at each multiple of every (0: none)
    std::size_t escapes;  // counted by hand
  };
  const std::vector<Case> cases = {
      {4095, 1, 4095}, {4096, 1, 4096}, {4097, 1, 4097}, {9000, 1, 9000},
      {4096, 0, 0},    {8193, 0, 0},    {8193, 4095, 3}, {8193, 4096, 3},
      {8193, 4097, 2}, {12289, 17, 723},
  };
  const std::string specials("\x7F\x12\x14\r\n\0", 6);
  for (const Case& c : cases) {
    std::string field(c.length, 'q');
    if (c.every != 0) {
      for (std::size_t i = 0; i < c.length; i += c.every) field[i] = specials[i % 6];
    }
    TMWBuffer b;
    b.AppendField(field);
    b.AppendField("end");
    // Header, field, escapes, terminator, "end", terminator, two record terminators.
    ASSERT_EQ(b.DataBufferCount(), 3 + c.length + c.escapes + 1 + 3 + 1 + 2) << c.length << " " << c.every;
    TMWBuffer read(b.DataBuffer());
    ASSERT_EQ(read.GetStreamField(0), field) << c.length << " " << c.every;
    ASSERT_EQ(read.GetFields(1), "end");
    std::string escaped;
    TMWBuffer::EscapeTo(escaped, field);
    ASSERT_EQ(escaped, b.DataBuffer().substr(3, c.length + c.escapes));
  }
}

TEST_P(MWBufferScan, MarkersInsideLongFieldsAreSkipped) {
  std::string field = std::string(70, 'x') + std::string("\x7FX", 2) + "meta" + std::string("\x7Fx", 2) +
                      std::string(60, 'y') + std::string("\x7FTS", 3) + "z";
  TMWBuffer b(kHeader + field + Bytes({0x12, 0x14, 0x14}));
  EXPECT_EQ(b.GetStreamField(0), std::string(70, 'x') + std::string(60, 'y') + "z");
  std::string bad = std::string(70, 'x') + std::string("\x7Fq", 2) + std::string(10, 'y');
  TMWBuffer c(kHeader + bad + Bytes({0x12, 0x14, 0x14}));
  EXPECT_THROW(c.GetFields(0), EMWBufferException);
  std::string cut = std::string(100, 'x') + std::string("\x7F", 1);
  TMWBuffer d(kHeader + cut);
  EXPECT_THROW(d.GetStreamField(0), EMWBufferException);
}

TEST_P(MWBufferScan, RandomFieldsReadBackInAnyOrder) {
  // Lengths and special bytes fall anywhere against the 64-byte blocks and
  // the end of the bytes; fields are read in order, backwards and at random.
  std::mt19937 rng(7);
  const std::string specials("\x7F\x12\x14\r\n\0", 6);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> fields(1 + rng() % 12);
    for (auto& f : fields) {
      f.resize(rng() % 300);
      const unsigned density = 1 + rng() % 16;
      for (char& c : f) c = rng() % density == 0 ? specials[rng() % 6] : static_cast<char>(rng() % 256);
    }
    TMWBuffer b;
    for (const auto& f : fields) b.AppendField(f);
    // As received, with and without the closing terminators.
    std::string bytes = b.DataBuffer();
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}}) {
      TMWBuffer read(bytes.substr(0, bytes.size() - cut));
      const int n = static_cast<int>(fields.size());
      ASSERT_EQ(read.FieldCount(), n - (cut == 3 && fields.back().empty() ? 1 : 0)) << round;
      std::vector<int> order;
      for (int i = 0; i < n; ++i) order.push_back(i);
      for (int i = n - 1; i >= 0; --i) order.push_back(i);
      for (int i = 0; i < n; ++i) order.push_back(static_cast<int>(rng() % n));
      for (int i : order) ASSERT_EQ(read.GetStreamField(i), fields[i]) << round << " field " << i;
    }
  }
}

TEST_P(MWBufferScan, EscapeCutAtTheEndOfTheBytes) {
  // A field that runs to the end of the bytes and ends in a lone escape byte,
  // whatever its length; also with a record terminator that is an escape letter.
  for (std::size_t length : {0, 1, 62, 63, 64, 65, 126, 127, 128, 129, 191, 300}) {
    for (const std::string& header : {kHeader, std::string("#|R")}) {
      TMWBuffer b(header + std::string(length, 'x') + header.substr(0, 1));
      EXPECT_THROW(
          {
            try {
              b.GetStreamField(0);
            } catch (const EMWBufferException& e) {
              EXPECT_EQ(std::string(e.what()), "Escape sequence truncated");
              throw;
            }
          },
          EMWBufferException)
          << length << " " << header;
      TMWBuffer whole(header + std::string(length, 'x') + header.substr(0, 1) + "F");
      EXPECT_EQ(whole.GetStreamField(0), std::string(length, 'x') + header.substr(1, 1)) << length;
    }
  }
}

TEST(MWBuffer, AppendsToAReceivedBufferWithoutClosingTerminator) {
  TMWBuffer b(kHeader + "a" + Bytes({0x12}));
  b.AppendFields({"b"});
  EXPECT_EQ(b.DataBuffer(), kHeader + Bytes({'a', 0x12, 'b', 0x12, 0x14, 0x14}));
  b.AppendFields({"c"}, true);
  EXPECT_EQ(b.DataBuffer(), kHeader + Bytes({'a', 0x12, 'b', 0x12, 0x14, 'c', 0x12, 0x14, 0x14}));
}

}  // namespace
}  // namespace xar
