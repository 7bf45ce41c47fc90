#include "platform/db/LocalFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/db/tests/LocalTableFixture.h"

namespace db {
namespace {

using testing::TempFolder;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif

// A read one byte past a mapped file's end is reported, not answered with
// the zeros that fill its last page.
TEST(MappedFile, AReadPastTheEndIsReportedUnderAddressSanitizer) {
  if (!kAsan) GTEST_SKIP() << "needs AddressSanitizer";
  TempFolder dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{1}, size_t{100}, page - 1, page + 7}) {
    const std::string path = dir.File("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    {
      TMappedFile file(path);
      const std::string_view bytes = file.Bytes();
      ASSERT_EQ(bytes.size(), size);
      EXPECT_EQ(bytes.back(), 'x');
      EXPECT_DEATH(
          {
            volatile char c = bytes.data()[size];
            (void)c;
          },
          "ERROR: AddressSanitizer")
          << size;
    }
    // unmapped with its tail made whole again: a new mapping there reads
    TMappedFile again(path);
    EXPECT_EQ(again.Bytes().back(), 'x');
  }
}

TEST(MappedFile, EmptyAndWholePageFilesMap) {
  TempFolder dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  for (size_t size : {size_t{0}, page, 2 * page}) {
    const std::string path = dir.File("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << std::string(size, 'y');
    TMappedFile file(path);
    EXPECT_EQ(file.Bytes(), std::string(size, 'y'));
  }
}

}  // namespace
}  // namespace db
