// Arbitrary and mutated bytes fed to the record-buffer reader, the variant
// stream reader, the refresh payload reader and inflate: they may refuse the
// input with their own errors, never crash, leak into another exception kind or
// take unbounded memory (the sanitizer build checks the rest). What they accept
// must write back to bytes that read the same again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corvane/framework/MWBuffer.h"
#include "corvane/framework/NewMidasUtils.h"
#include "corvane/framework/VarRefreshStream.h"
#include "corvane/framework/VarStream.h"
#include "corvane/framework/tests/Hex_support.h"

namespace xar {
namespace {

using rtl::Variant;
using rtl::VarArrayOf;
using xar::testing::Unhex;

// Makes its edits from a seeded mt19937_64, so a failing input recurs on every run with the same
// seed.
class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string Mutate(std::string s) {
    // Below(4) is 0 to 3, which gives one to four edits per call.
    int rounds = 1 + Below(4);
    for (int r = 0; r < rounds; ++r) {
      switch (Below(6)) {
        case 0:  // flip a byte
          if (!s.empty()) s[Below(s.size())] = static_cast<char>(Below(256));
          break;
        case 1:  // insert a byte, often a special one
          s.insert(s.begin() + Below(s.size() + 1), static_cast<char>(Special()));
          break;
        case 2:  // delete a run
          if (!s.empty()) {
            std::size_t at = Below(s.size());
            // The run length is 1 to min(8, bytes left from at), so the erase stays inside the
            // string; at 3 bytes from the end it removes 1 to 3 bytes.
            s.erase(at, 1 + Below(std::min<std::size_t>(8, s.size() - at)));
          }
          break;
        case 3:  // truncate
          // Below(size + 1) is 0 to size, so the cut may empty the string or keep it whole.
          s.resize(Below(s.size() + 1));
          break;
        case 4:  // duplicate a run
          if (!s.empty()) {
            std::size_t at = Below(s.size());
            // substr stops at the end, so a run taken near the end is shorter than the 1 to 16
            // bytes drawn.
            s.insert(Below(s.size() + 1), s.substr(at, 1 + Below(16)));
          }
          break;
        default:  // a large little-endian count
          s.insert(Below(s.size() + 1), std::string("\xFF\xFF\xFF\x7F", 4));
          break;
      }
    }
    return s;
  }

  std::string Random() {
    // The length is 0 to 63. About one byte in three comes from the special list, and the rest are
    // uniform.
    std::string s(Below(64), '\0');
    for (char& c : s) c = static_cast<char>(Below(3) == 0 ? Special() : Below(256));
    return s;
  }

  // Returns 0 for an n of 0, so a draw made on an empty string still gives a valid position.
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

 private:
  // Draws uniformly among the 16 listed byte values.
  int Special() {
    static const int kSpecial[] = {0x00, 0x01, 0x02, 0x04, 0x06, 0x0C, 0x0D, 0x12, 0x14, 0x7F, 0xFE, 'C', 'T', 'S', 'X', 'x'};
    return kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])];
  }
  std::mt19937_64 rng_;
};

// Walks every record and also asks for two field indexes past FieldCount, so out-of-range access
// is exercised. Errors of the buffer's own kind end a field or the walk quietly; any other
// exception escapes and fails the test.
void ReadWholeBuffer(const std::string& bytes) {
  TMWBuffer b(bytes);
  try {
    int records = b.RecordCount();
    int seen = 0;
    for (b.First(); !b.Eof(); b.Next()) {
      // Fails once the walk passes RecordCount + 1 records, so a reader that never reaches Eof
      // stops the test instead of looping.
      ASSERT_LT(seen++, records + 1);
      int fields = b.FieldCount();
      for (int i = 0; i <= fields + 1; ++i) {
        try {
          std::string text = b.GetFields(i);
          std::string stream = b.GetStreamField(i);
          // A stream field is cut from the input, so it can be no longer than the input.
          ASSERT_LE(stream.size(), bytes.size());
        } catch (const EMWBufferException&) {
        }
      }
    }
    // When the walk ends normally, it must have visited exactly RecordCount records.
    ASSERT_EQ(seen, records);
  } catch (const EMWBufferException&) {
  }
}

// Sets ok to false and returns empty when the reader refuses with EReadError; other exception
// kinds propagate and fail the test.
std::string VariantWriteBack(const std::string& bytes, bool* ok) {
  Variant v;
  try {
    ReadVariantStream(bytes, v);
  } catch (const rtl::EReadError&) {
    *ok = false;
    return {};
  }
  *ok = true;
  std::string out;
  WriteVariantStream(out, v);
  return out;
}

std::string RefreshWriteBack(const std::string& bytes, bool* ok) {
  Variant v;
  try {
    ReadRefreshStream(bytes, v);
  } catch (const rtl::EReadError&) {
    *ok = false;
    return {};
  }
  *ok = true;
  std::string out;
  WriteRefreshStream(out, v);
  return out;
}

// Starts the mutations from inputs each reader accepts: a record buffer, a raw byte run, variant
// streams of scalars and of nested and two-dimensional arrays, and a refresh payload both plain
// and compressed.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  TMWBuffer b;
  b.AppendFields({"PROVIDER", 14, std::string("a\r\n\x7F\x12\x14\0z", 8)});
  AppendVariantField(b, false, VarArrayOf({7, Variant(), "x"}));
  b.AppendFields({"second"}, true);
  seeds.push_back(b.DataBuffer());
  seeds.push_back(std::string("\x7F\x12\x14\x7FTSab\x12\x7FX..\x7Fxc\x12\x14\x7FT0q\x12\x14\x14", 24));

  const std::vector<Variant> values = {
      VarArrayOf({7, Variant(), "x"}),
      VarArrayOf({1.5, VarArrayOf({Variant::Null(), true}), rtl::Currency{12345}, Variant::FromDateTime(2.5)}),
      Variant(u"\u00F1\u4E2D"),
      Variant(std::string(300, 'q')),
      Variant(std::int64_t{1} << 40),
      rtl::VarArrayCreate({{1, 2}, {0, 1}}, rtl::varVariant),
  };
  for (const auto& v : values) {
    std::string s;
    WriteVariantStream(s, v);
    seeds.push_back(s);
  }
  std::string payload;
  WriteRefreshStream(payload, VarArrayOf({"RefreshRecords", "id;b",
                                          VarArrayOf({VarArrayOf({0, VarArrayOf({1, "k"}),
                                                                  VarArrayOf({VarArrayOf({2, "v"})})}),
                                                      VarArrayOf({2, VarArrayOf({7}), Variant()})})}));
  seeds.push_back(payload);
  seeds.push_back(ZCompress(payload));
  return seeds;
}

TEST(StreamFuzz, ReadersSurviveMutatedAndRandomBytes) {
  const std::vector<std::string> seeds = Seeds();
  Mutator m(0x5EED1234);
  for (int i = 0; i < 40000; ++i) {
    // With i % 5 == 0, 8000 of the 40000 inputs are random, and the rest mutate a randomly chosen
    // seed.
    std::string input = (i % 5 == 0) ? m.Random() : m.Mutate(seeds[m.Below(seeds.size())]);

    ReadWholeBuffer(input);
    // Feeds the same input again behind the three bytes that open the second seed.
    ReadWholeBuffer(std::string("\x7F\x12\x14", 3) + input);

    bool ok = false;
    // gen1 may differ from input because the writer picks its own forms. What must hold is that
    // gen2 reads again and writes back unchanged as gen3.
    std::string gen1 = VariantWriteBack(input, &ok);
    if (ok) {
      std::string gen2 = VariantWriteBack(gen1, &ok);
      ASSERT_TRUE(ok) << testing::Hex(input);
      std::string gen3 = VariantWriteBack(gen2, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(gen3, gen2) << testing::Hex(input);
    }

    gen1 = RefreshWriteBack(input, &ok);
    if (ok) {
      std::string gen2 = RefreshWriteBack(gen1, &ok);
      ASSERT_TRUE(ok) << testing::Hex(input);
      std::string gen3 = RefreshWriteBack(gen2, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(gen3, gen2) << testing::Hex(input);
    }

    try {
      // Output is capped at 1 << 20 = 1048576 bytes, and the result must respect the cap.
      std::string out = ZDecompress(input, 1 << 20);
      ASSERT_LE(out.size(), std::size_t{1} << 20);
    } catch (const EZlibError&) {
    }
  }
}

// Each reader must throw exactly EReadError with the listed message, and the two readers are
// checked separately.
TEST(StreamFuzz, HostileCountsAreRefusedBeforeMemoryIsTaken) {
  // Each claims far more than its bytes hold; each must be refused as such.
  struct Case {
    std::string hex;
    const char* variantError;
    const char* refreshError;
  };
  const std::vector<Case> inputs = {
      {"0C FF FF FF FF", "Stream read error", "Stream read error"},
      {"12 FF FF FF FF", "Stream read error", "Stream read error"},
      {"14 FF FF FF 7F", "Stream read error", "Stream read error"},
      {"FE 02 03 01 04 00 00 00 80 04 00 00 00 80 04 00 00 00 80 00 01 04 FF FF FF 7F 04 FF FF FF 7F 04 FF "
       "FF FF 7F 00 01 00",
       "Variant array larger than its stream", "Stream read error"},
  };
  for (const Case& c : inputs) {
    Variant v;
    EXPECT_THAT([&] { ReadVariantStream(Unhex(c.hex), v); },
                ::testing::ThrowsMessage<rtl::EReadError>(::testing::StrEq(c.variantError)))
        << c.hex;
    EXPECT_THAT([&] { ReadRefreshStream(Unhex(c.hex), v); },
                ::testing::ThrowsMessage<rtl::EReadError>(::testing::StrEq(c.refreshError)))
        << c.hex;
  }
}

}  // namespace
}  // namespace xar
