#include "platform/dataset/HugeMemory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/rtl/Mutex.h"

namespace ds {

namespace {
constexpr std::size_t kPage = 4096;
std::size_t WholePages(std::size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }
// The length mapped for bytes: whole small pages, and a tail of half a huge
// page or more made a whole one (fewer misses for at most 1 MiB unused).
std::size_t MappedLength(std::size_t bytes) {
  const std::size_t len = WholePages(bytes);
  return len % kHugePage >= kHugePage / 2 ? (len + kHugePage - 1) / kHugePage * kHugePage : len;
}
std::atomic<std::size_t> held{0};
}  // namespace

void* MapHuge(std::size_t bytes) {
  const std::size_t len = MappedLength(bytes);
  if (len < bytes || len + kHugePage < len) throw std::bad_alloc();
  // map a huge page more than asked, then cut back to an aligned start
  const std::size_t span = len + kHugePage;
  void* m = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  const auto at = reinterpret_cast<std::uintptr_t>(m);
  const std::uintptr_t start = (at + kHugePage - 1) & ~(kHugePage - 1);
  if (start > at) ::munmap(m, start - at);
  const std::uintptr_t end = start + len;
  if (at + span > end) ::munmap(reinterpret_cast<void*>(end), at + span - end);
  void* p = reinterpret_cast<void*>(start);
  // a kernel without huge pages (or with them turned off) leaves small ones
  ::madvise(p, len, MADV_HUGEPAGE);
  held.fetch_add(len, std::memory_order_relaxed);
  return p;
}

void UnmapHuge(void* p, std::size_t bytes) {
  if (!p) return;
  ::munmap(p, MappedLength(bytes));
  held.fetch_sub(MappedLength(bytes), std::memory_order_relaxed);
}

std::size_t HugeBytesHeld() { return held.load(std::memory_order_relaxed); }

namespace {
struct KeptRegions {
  KeptRegions() { free.reserve(kKeptRegions); }
  rtl::TMutex mu;
  std::vector<void*> free GUARDED_BY(mu);
};
KeptRegions& Kept() {
  static auto* k = new KeptRegions;  // regions may be given back while the process ends
  return *k;
}
}  // namespace

void* TakeRegion() {
  {
    KeptRegions& k = Kept();
    rtl::TMutexLock lock(k.mu);
    if (!k.free.empty()) {
      void* p = k.free.back();
      k.free.pop_back();
      held.fetch_add(kHugePage, std::memory_order_relaxed);
      return p;
    }
  }
  return MapHuge(kHugePage);
}

void GiveRegion(void* p) {
  {
    KeptRegions& k = Kept();
    rtl::TMutexLock lock(k.mu);
    if (k.free.size() < kKeptRegions) {
      k.free.push_back(p);
      held.fetch_sub(kHugePage, std::memory_order_relaxed);
      return;
    }
  }
  UnmapHuge(p, kHugePage);
}

}  // namespace ds
