#include "platform/net/LineBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace net {
namespace {

struct Growth {
  std::size_t from, to;
};

TEST(LineBuffer, GrowthRule) {
  const std::vector<Growth> rows = {
      {65536, 131072},  {131072, 196608}, {196608, 262144},
      {262144, 327680}, {327680, 409600}, {409600, 512000},
  };
  for (const auto& r : rows) EXPECT_EQ(TLineBuffer::NextCapacity(r.from), r.to) << r.from;
}

// Feeds the chunks and records lines and overflows ("!" for each overflow).
std::vector<std::string> Feed(TLineBuffer& b, const std::vector<std::string>& chunks) {
  std::vector<std::string> got;
  for (const auto& c : chunks) {
    std::size_t off = 0;
    while (off < c.size()) {
      char* p = b.WritePtr();
      std::size_t n = std::min(b.WriteRoom(), c.size() - off);
      std::memcpy(p, c.data() + off, n);
      off += n;
      b.Commit(
          n, [&](std::string_view l) { got.emplace_back(l); }, [&] { got.emplace_back("!"); });
    }
  }
  return got;
}

struct SplitCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

TEST(LineBuffer, SplitsLines) {
  const std::vector<SplitCase> rows = {
      {"crlf", {"A b\r\n"}, {"A b"}},
      {"bare lf", {"A\nB\n"}, {"A", "B"}},
      {"cr kept inside", {"a\rb\r\n"}, {"a\rb"}},
      {"split across reads", {"PROV", "IDER x\r", "\nNEXT\r\n"}, {"PROVIDER x", "NEXT"}},
      {"empty line", {"\r\n"}, {""}},
      {"no terminator yet", {"abc"}, {}},
      {"at the bound", {"1234567890\r\n"}, {"1234567890"}},
      {"over the bound, complete", {"12345678901\r\nok\r\n"}, {"!", "ok"}},
      {"over the bound, in pieces", {"123456", "7890123", "45\r\nok\r\n"}, {"!", "ok"}},
      {"over the bound, rest skipped", {"1234567890123456789012345", "xxxx", "yy\nok\n"}, {"!", "ok"}},
  };
  for (const auto& r : rows) {
    TLineBuffer b(10);
    EXPECT_EQ(Feed(b, r.chunks), r.lines) << r.name;
  }
}

TEST(LineBuffer, GrowsForLongLinesAndShrinksWhenEmptied) {
  TLineBuffer b(1 << 20);
  std::string big(300000, 'x');
  auto got = Feed(b, {big});
  EXPECT_TRUE(got.empty());
  // 65536 -> 131072 -> 196608 -> 262144 -> 327680
  EXPECT_EQ(b.Capacity(), 327680u);
  got = Feed(b, {"\r\n"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 300000u);
  EXPECT_EQ(b.Capacity(), TLineBuffer::kInitialSize);
  EXPECT_EQ(b.Pending(), 0u);
}

TEST(LineBuffer, KeepsPartialLineAfterCompleteOnes) {
  TLineBuffer b(100);
  auto got = Feed(b, {"a\r\nbc"});
  EXPECT_EQ(got, std::vector<std::string>{"a"});
  EXPECT_EQ(b.Pending(), 2u);
  EXPECT_EQ(b.Capacity(), TLineBuffer::kInitialSize);
}

TEST(LineBuffer, ShrinksWhenTheUnfinishedRestIsSmall) {
  TLineBuffer b(1 << 20);
  Feed(b, {std::string(200000, 'x')});
  ASSERT_GT(b.Capacity(), TLineBuffer::kInitialSize);
  auto got = Feed(b, {"\nabc"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 200000u);
  EXPECT_EQ(b.Pending(), 3u);
  EXPECT_EQ(b.Capacity(), TLineBuffer::kInitialSize);
  EXPECT_EQ(Feed(b, {"d\n"}), std::vector<std::string>{"abcd"});
}

TEST(LineBuffer, DroppedLineIsSkippedUpToItsEnd) {
  struct Row {
    const char* name;
    std::vector<std::string> before, after, lines;
  };
  const std::vector<Row> rows = {
      {"long line", {std::string(300000, 'x')}, {"yyy", "zz\r\nnext\n"}, {"next"}},
      {"short line", {"ab"}, {"c\nnext\n"}, {"next"}},
      {"CR waiting for its LF", {"ab\r"}, {"\nnext\n"}, {"next"}},
      {"nothing unfinished", {"a\n"}, {"next\n"}, {"next"}},
  };
  for (const auto& r : rows) {
    TLineBuffer b(1 << 20);
    Feed(b, r.before);
    b.DropLine();
    EXPECT_EQ(b.Pending(), 0u) << r.name;
    EXPECT_EQ(b.Capacity(), TLineBuffer::kInitialSize) << r.name;
    EXPECT_EQ(Feed(b, r.after), r.lines) << r.name;
  }
}

TEST(LineBuffer, ReleasedStorageComesBackOnNextWrite) {
  TLineBuffer b(100);
  Feed(b, {"abc"});
  b.Release();
  EXPECT_EQ(b.Capacity(), 0u);
  EXPECT_EQ(b.Pending(), 0u);
  EXPECT_EQ(Feed(b, {"x\n"}), std::vector<std::string>{"x"});
  EXPECT_EQ(b.Capacity(), TLineBuffer::kInitialSize);
}

TEST(LineBuffer, GrownBufferKeepsItsBytesAcrossEveryStep) {
  // Crosses the heap-to-mapping step and several remaps; every byte must survive.
  TLineBuffer b(4 << 20);
  std::string line(3 << 20, '\0');
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  std::vector<std::string> chunks;
  for (std::size_t off = 0; off < line.size(); off += 100003) chunks.push_back(line.substr(off, 100003));
  chunks.push_back("\n");
  auto got = Feed(b, chunks);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0] == line);
}

}  // namespace
}  // namespace net
