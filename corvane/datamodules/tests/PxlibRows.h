// The rows of a Paradox table as the test-only pxlib reader (pxdump, built
// with the tests) reads them: one "v1|v2|..." text per record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/tests/LocalTableFixture.h"

namespace corvane::testing {

inline std::vector<std::string> PxlibRows(const std::string& path) {
  int status = -1;
  const std::string out = db::testing::RunCommand(
      std::string("ASAN_OPTIONS=detect_leaks=0 " XAR_BINARY_DIR "/platform/db/pxdump dump ") + db::testing::Quote(path) +
          " 2>&1",
      &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    if (out.compare(start, 2, "R ") == 0) rows.push_back(out.substr(start + 2, nl - start - 2));
  return rows;
}

}  // namespace corvane::testing
