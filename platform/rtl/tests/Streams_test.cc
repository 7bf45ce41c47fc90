/*
 * Exercises TMemoryStream, TFileStream and TStringStream through the shared calls for size,
 * position, reading, writing and copying. The memory-stream tests fix the capacity rule and the
 * error texts. The file test round-trips a temporary file and checks the open and create errors,
 * and the string-stream test shows that writes overwrite and then extend.
 */
#include "platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace rtl {
namespace {

// Capacity rounds up to a multiple of 8192, so 20000 takes three blocks, 24576, and size 0 frees
// it.
TEST(MemoryStream, CapacityGrowsInSteps) {
  // Size asked -> capacity, each from a fresh stream.
  const struct {
    int64_t size;
    int64_t capacity;
  } rows[] = {{1, 8192}, {8192, 8192}, {8193, 16384}, {20000, 24576}, {0, 0}};
  for (const auto& r : rows) {
    TMemoryStream m;
    m.SetSize(r.size);
    EXPECT_EQ(m.Capacity(), r.capacity) << r.size;
    EXPECT_EQ(m.Size(), r.size);
  }
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  EXPECT_EQ(m.Capacity(), 8192);
  m.SetSize(10);  // exactly the current size: taken as it is
  EXPECT_EQ(m.Capacity(), 10);
  EXPECT_EQ(std::string(m.Memory(), 10), "0123456789");
  m.SetSize(0);
  EXPECT_EQ(m.Capacity(), 0);
  EXPECT_EQ(m.Memory(), nullptr);
}

TEST(MemoryStream, ReadWriteSeek) {
  TMemoryStream m;
  m.WriteBuffer("hello world", 11);
  EXPECT_EQ(m.Position(), 11);
  // Seek returns the new position, 11 - 5 = 6.
  EXPECT_EQ(m.Seek(-5, soEnd), 6);
  char buf[8] = {};
  // Read returns how many bytes it copied, 5 of 8 here and 0 at the end. ReadBuffer instead throws
  // when it cannot fill the request, as the 2 bytes left at position 9 cannot fill 3.
  EXPECT_EQ(m.Read(buf, 8), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_EQ(m.Read(buf, 8), 0);
  m.SetPosition(0);
  m.WriteBuffer("J", 1);
  m.Seek(2, soCurrent);
  m.WriteBuffer("y", 1);
  EXPECT_EQ(std::string(m.Memory(), m.Size()), "Jelyo world");
  m.SetPosition(9);
  try {
    m.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  // Writing past the end fills the gap with zeros.
  m.SetPosition(13);
  m.WriteBuffer("!", 1);
  EXPECT_EQ(m.Size(), 14);
  EXPECT_EQ(std::string(m.Memory() + 11, 3), std::string("\0\0!", 3));
  // Shrinking below the position moves the position to the new end.
  m.SetSize(4);
  EXPECT_EQ(m.Position(), 4);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
}

TEST(MemoryStream, HugeCapacityRaisesOutOfMemory) {
  TMemoryStream m;
  try {
    m.SetSize(int64_t{1} << 62);
    FAIL();
  } catch (const EStreamError& e) {
    EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
  }
  EXPECT_EQ(m.Size(), 0);
}

TEST(FileStream, RoundTripThroughAFile) {
  // The process id in the name keeps concurrent runs apart.
  const std::string path = std::filesystem::temp_directory_path() / ("rtl_fs_" + std::to_string(::getpid()));
  {
    TFileStream f(path, fmCreate);
    f.WriteBuffer("abc\0def", 7);
    EXPECT_EQ(f.Size(), 7);
  }
  {
    TFileStream f(path, fmOpenRead | fmShareDenyWrite);
    char buf[7];
    f.ReadBuffer(buf, 7);
    EXPECT_EQ(std::string(buf, 7), std::string("abc\0def", 7));
    EXPECT_THROW(f.ReadBuffer(buf, 1), EReadError);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(m.Size(), 7);
  TStringStream s;
  s.CopyFrom(m, 0);
  EXPECT_EQ(s.DataString(), std::string("abc\0def", 7));
  std::remove(path.c_str());
  try {
    TFileStream f(path, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // Only the message prefix is checked.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + path + "\". ", 0), 0u);
  }
  EXPECT_THROW(TFileStream("/nonexistent-dir/f", fmCreate), EFCreateError);
}

TEST(StringStream, WritesOverAndAppends) {
  // Writing XYZ at 4 overwrites ef and appends Z; SetSize then truncates the text, and the
  // position with it.
  TStringStream s("abcdef");
  s.Seek(4, soBeginning);
  s.WriteBuffer("XYZ", 3);
  EXPECT_EQ(s.DataString(), "abcdXYZ");
  s.SetSize(2);
  EXPECT_EQ(s.DataString(), "ab");
  EXPECT_EQ(s.Position(), 2);
}

}  // namespace
}  // namespace rtl
