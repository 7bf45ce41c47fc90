// The link reader's framing: the lines it hands on do not depend on how the
// socket cut the bytes.
#include "brevik/service/ProcThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace brevik {
namespace {

std::vector<std::string> Lines(std::string_view bytes, std::size_t piece) {
  std::vector<std::string> out;
  TProcThreadRead r(-1, nullptr, nullptr, nullptr);
  while (!bytes.empty()) {
    const std::size_t n = std::min(piece, bytes.size());
    r.AddToReceived(bytes.substr(0, n));
    bytes.remove_prefix(n);
    std::string line;
    while (r.Extract(line)) out.push_back(line);
  }
  return out;
}

TEST(LinkReader, ALineIsKeptOrDroppedByItsLengthHoweverTheBytesArrive) {
  const std::string longest = std::string(MaxLineaRecibida - 1, 'x') + "\n";
  const std::string tooLong = std::string(MaxLineaRecibida, 'y') + "\n";
  struct Row {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"a\n" + longest + "b\n", {"a\n", longest, "b\n"}},
      {"a\n" + tooLong + "b\n", {"a\n", "b\n"}},
      {tooLong + tooLong + "c\n", {"c\n"}},
      {std::string(3 * MaxLineaRecibida, 'z') + "\nd\n", {"d\n"}},
  };
  for (const Row& r : rows)
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, TamLectura, r.bytes.size()}) {
      SCOPED_TRACE("piece " + std::to_string(piece) + ", " + std::to_string(r.bytes.size()) + " bytes");
      std::vector<std::string> got = Lines(r.bytes, piece);
      ASSERT_EQ(got.size(), r.lines.size());
      EXPECT_TRUE(got == r.lines);
    }
}

}  // namespace
}  // namespace brevik
