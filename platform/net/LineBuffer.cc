#include "platform/net/LineBuffer.h"

#include <cstring>

namespace net {

TLineBuffer::TLineBuffer(std::size_t maxLine) : maxLine_(maxLine), data_(kInitialSize) {}

std::size_t TLineBuffer::NextCapacity(std::size_t capacity) {
  return capacity < 262144 ? capacity + 65536 : capacity + capacity / 4;
}

char* TLineBuffer::WritePtr() {
  if (used_ == data_.size()) data_.resize(NextCapacity(data_.size()));
  return data_.data() + used_;
}

void TLineBuffer::Commit(std::size_t n, const std::function<void(std::string_view)>& onLine,
                         const std::function<void()>& onOverflow) {
  used_ += n;
  std::size_t start = 0;  // first byte of the line being read
  while (scanned_ < used_) {
    const void* lf = std::memchr(data_.data() + scanned_, '\n', used_ - scanned_);
    if (lf == nullptr) {
      scanned_ = used_;
      break;
    }
    std::size_t end = static_cast<const char*>(lf) - data_.data();
    scanned_ = end + 1;
    if (skipping_) {
      skipping_ = false;
    } else {
      std::size_t len = end - start;
      if (len > 0 && data_[end - 1] == '\r') --len;
      if (len > maxLine_) {
        onOverflow();
      } else {
        onLine(std::string_view(data_.data() + start, len));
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
    std::memmove(data_.data(), data_.data() + start, used_ - start);
    used_ -= start;
    scanned_ -= start;
  }
  if (used_ == 0 && data_.size() != kInitialSize) {
    data_.resize(kInitialSize);
    data_.shrink_to_fit();
  }
}

}  // namespace net
