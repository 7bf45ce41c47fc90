// Large arrays and the record chunks of big loads on memory advised for huge
// pages: where it sits, that small ones stay on the heap, that the memory
// goes back as its pieces are released from any thread, and that only a
// bounded number of regions is kept for the next loads.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dataset/HugeMemory.h"
#include "platform/dataset/RecordStore.h"

namespace ds {
namespace {

// The VmFlags line of the mapping that holds p ("" when none does).
std::string FlagsAt(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find('-') < line.find(' ')) {
      inside = at >= lo && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}
bool AdvisedHuge(const void* p) { return FlagsAt(p).find(" hg") != std::string::npos; }

// Whether the page at p is mapped, and if so resident.
enum class PageIs { kUnmapped, kAbsent, kResident };
PageIs Page(const void* p) {
  const long page = ::sysconf(_SC_PAGESIZE);
  void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~static_cast<std::uintptr_t>(page - 1));
  unsigned char v = 0;
  if (::mincore(start, static_cast<size_t>(page), &v) != 0) return errno == ENOMEM ? PageIs::kUnmapped : PageIs::kAbsent;
  return (v & 1) ? PageIs::kResident : PageIs::kAbsent;
}

bool Aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % kHugePage == 0; }

TEST(HugeMemory, LargeArraysAreAdvisedAndUnmappedSmallOnesStayOnTheHeap) {
  const void* big = nullptr;
  const size_t heldBefore = HugeBytesHeld();
  {
    std::vector<std::uint64_t, HugeAllocator<std::uint64_t>> v(kHugePage / 8 * 3 + 5);
    // counted whole, its tail of under half a huge page on small pages
    EXPECT_EQ(HugeBytesHeld() - heldBefore, 3 * kHugePage + 4096);
    for (size_t k = 0; k < v.size(); ++k) ASSERT_EQ(v[k], 0u);
    for (size_t k = 0; k < v.size(); ++k) v[k] = k * 7;
    big = v.data();
    EXPECT_TRUE(Aligned(big));
    EXPECT_TRUE(AdvisedHuge(big));
    EXPECT_TRUE(AdvisedHuge(&v.back()));
    // growing keeps the values
    v.push_back(1);
    EXPECT_TRUE(AdvisedHuge(v.data()));
    for (size_t k = 0; k + 1 < v.size(); ++k) ASSERT_EQ(v[k], k * 7) << k;
    EXPECT_EQ(Page(big), PageIs::kUnmapped);
  }
  EXPECT_EQ(HugeBytesHeld(), heldBefore);
  std::vector<std::uint64_t, HugeAllocator<std::uint64_t>> small(1000, 3);
  EXPECT_FALSE(AdvisedHuge(small.data()));
  EXPECT_EQ(small[999], 3u);
}

TEST(HugeMemory, BigLoadsCarveFromRegionsReleasedFromAnyThread) {
  constexpr size_t kPiece = 4000;  // 16 to a 64 KiB chunk
  constexpr size_t kPerChunk = 16;
  constexpr size_t kChunk = 64 * 1024;
  const size_t heldBefore = HugeBytesHeld();
  auto carver = std::make_unique<RowCarver>();
  std::vector<char*> pieces;
  const size_t heapPieces = RowCarver::kHeapChunks * kPerChunk;
  for (size_t k = 0; k < heapPieces + 3 * (kHugePage / kChunk) * kPerChunk; ++k) {
    auto* p = static_cast<char*>(carver->Carve(kPiece));
    std::memset(p, static_cast<int>(k % 251), kPiece);
    pieces.push_back(p);
  }
  // the first ones from the heap: a small load takes no huge page
  EXPECT_FALSE(AdvisedHuge(pieces[0]));
  EXPECT_FALSE(AdvisedHuge(pieces[heapPieces - 1]));
  // then whole regions, one huge page each
  char* first = pieces[heapPieces];
  ASSERT_TRUE(Aligned(first - 16)) << "the first region's first chunk";
  EXPECT_TRUE(AdvisedHuge(first));
  EXPECT_TRUE(AdvisedHuge(pieces.back()));
  EXPECT_EQ(HugeBytesHeld() - heldBefore, 3 * kHugePage);
  // another thread releases every piece of the region's second chunk; the others keep their values
  const size_t second = heapPieces + kPerChunk;
  std::thread([&] {
    for (size_t k = second; k < second + kPerChunk; ++k) ReleaseRowMemory(pieces[k]);
  }).join();
  for (size_t k : {heapPieces, second - 1, second + kPerChunk, pieces.size() - 1})
    for (size_t b = 0; b < kPiece; b += 499) ASSERT_EQ(pieces[k][b], static_cast<char>(k % 251)) << k;
  // the rest released: the regions the carver left go back; the one it carves from goes with it
  for (size_t k = 0; k < pieces.size(); ++k)
    if (k < second || k >= second + kPerChunk) ReleaseRowMemory(pieces[k]);
  EXPECT_EQ(HugeBytesHeld() - heldBefore, kHugePage);
  carver.reset();
  EXPECT_EQ(HugeBytesHeld(), heldBefore);
}

TEST(HugeMemory, RegionsGivenBackAreKeptUpToABoundThenUnmapped) {
  std::vector<char*> taken;
  // more than can be kept: whatever was kept is taken too
  for (size_t k = 0; k < 2 * kKeptRegions; ++k) {
    taken.push_back(static_cast<char*>(TakeRegion()));
    ASSERT_TRUE(Aligned(taken.back()));
    taken.back()[kHugePage - 1] = 1;
  }
  for (char* p : taken) GiveRegion(p);
  for (size_t k = 0; k < taken.size(); ++k)
    EXPECT_EQ(Page(taken[k]) == PageIs::kUnmapped, k >= kKeptRegions) << k;
  // the next load takes a kept one, its pages already there
  char* again = static_cast<char*>(TakeRegion());
  EXPECT_EQ(again, taken[kKeptRegions - 1]);
  EXPECT_EQ(again[kHugePage - 1], 1);
  GiveRegion(again);
}

}  // namespace
}  // namespace ds
