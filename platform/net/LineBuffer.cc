#include "platform/net/LineBuffer.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace net {

namespace {

// ThreadSanitizer does not see mremap: the pages it moves a mapping to keep the
// history of whatever stood there before (a finished thread's stack), which it
// reports as a race on the next read. Under it a mapping grows by a new one.
#if defined(__SANITIZE_THREAD__)
constexpr bool kRemap = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kRemap = false;
#else
constexpr bool kRemap = true;
#endif
#else
constexpr bool kRemap = true;
#endif

// Buffers up to the initial size come from the heap, larger ones are mappings.
bool Mapped(std::size_t size) { return size > TLineBuffer::kInitialSize; }

void Free(char* p, std::size_t size) {
  if (!p) return;
  if (Mapped(size))
    ::munmap(p, size);
  else
    delete[] p;
}

char* Map(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

}  // namespace

TLineBuffer::TLineBuffer(std::size_t maxLine) : maxLine_(maxLine) { Resize(kInitialSize); }

TLineBuffer::~TLineBuffer() { Free(data_, size_); }

std::size_t TLineBuffer::NextCapacity(std::size_t capacity) {
  return capacity < 262144 ? capacity + 65536 : capacity + capacity / 4;
}

void TLineBuffer::Resize(std::size_t size) {
  if (size == size_) return;
  char* p = nullptr;
  if (size == 0) {
    p = nullptr;
  } else if (kRemap && Mapped(size) && Mapped(size_)) {
    void* q = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (q == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(q);
    size_ = size;
    return;
  } else {
    p = Mapped(size) ? Map(size) : new char[size];
    if (used_ > 0) std::memcpy(p, data_, used_);
  }
  Free(data_, size_);
  data_ = p;
  size_ = size;
}

char* TLineBuffer::WritePtr() {
  if (size_ == 0) Resize(kInitialSize);
  if (used_ == size_) Resize(NextCapacity(size_));
  return data_ + used_;
}

void TLineBuffer::Commit(std::size_t n, const std::function<void(std::string_view)>& onLine,
                         const std::function<void()>& onOverflow) {
  used_ += n;
  std::size_t start = 0;  // first byte of the line being read
  while (scanned_ < used_) {
    const void* lf = std::memchr(data_ + scanned_, '\n', used_ - scanned_);
    if (lf == nullptr) {
      scanned_ = used_;
      break;
    }
    std::size_t end = static_cast<const char*>(lf) - data_;
    scanned_ = end + 1;
    if (skipping_) {
      skipping_ = false;
    } else {
      std::size_t len = end - start;
      if (len > 0 && data_[end - 1] == '\r') --len;
      if (len > maxLine_) {
        onOverflow();
      } else {
        onLine(std::string_view(data_ + start, len));
      }
    }
    start = scanned_;
  }
  // The unterminated tail: drop it when it already passes the bound (a CR
  // that may still be followed by LF is not counted).
  std::size_t tail = used_ - start;
  if (!skipping_ && tail > maxLine_ + 1) {
    skipping_ = true;
    onOverflow();
  }
  if (skipping_) start = used_;
  if (start > 0) {
    std::memmove(data_, data_ + start, used_ - start);
    used_ -= start;
    scanned_ -= start;
  }
  if (size_ > kInitialSize && used_ <= kInitialSize / 2) Resize(kInitialSize);
}

void TLineBuffer::DropLine() {
  if (used_ > 0) skipping_ = true;
  used_ = 0;
  scanned_ = 0;
  if (size_ > kInitialSize) Resize(kInitialSize);
}

void TLineBuffer::Release() {
  used_ = 0;
  scanned_ = 0;
  Resize(0);
}

}  // namespace net
