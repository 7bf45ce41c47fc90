// Memory for the large arrays and record chunks of big stores, on pages the
// kernel may back with 2 MiB huge pages: random reads into a few hundred
// megabytes then cost far fewer TLB misses. Small blocks stay on the heap.
#pragma once

#include <cstddef>
#include <new>

namespace ds {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// bytes (rounded up to whole 4 KiB pages) at an address aligned to kHugePage,
// advised for huge pages; zero-filled. Throws std::bad_alloc.
void* MapHuge(std::size_t bytes);
void UnmapHuge(void* p, std::size_t bytes);
// One huge page of memory (not zero-filled): one given back earlier, or a
// new mapping. Up to kKeptRegions given back are kept for the next loads,
// which then find their pages already there.
constexpr std::size_t kKeptRegions = 16;
void* TakeRegion();
void GiveRegion(void* p);
// Bytes of the mappings above in use (kept regions not included).
std::size_t HugeBytesHeld();

// An allocator for arrays that may grow to millions of entries: blocks of at
// least kHugePage bytes are mapped for huge pages, smaller ones come from the heap.
template <class T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}  // NOLINT
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePage) return static_cast<T*>(MapHuge(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kHugePage) UnmapHuge(p, bytes);
    else ::operator delete(p);
  }
  template <class U>
  bool operator==(const HugeAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace ds
