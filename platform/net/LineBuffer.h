// Receive buffer of one connection, split into lines.
//
// The buffer starts at 65536 bytes, grows whenever it is full (by 65536 bytes
// while smaller than 262144 bytes, else by a quarter of its size) and goes
// back to 65536 bytes whenever it has been emptied. A line ends at LF; a CR
// just before it is dropped. A line longer than the bound is dropped: the
// overflow callback runs once and the rest of that line, up to its LF, is
// skipped, so the next line is read normally.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace net {

class TLineBuffer {
 public:
  static constexpr std::size_t kInitialSize = 65536;

  // MaxLine: the longest line accepted, terminator not counted.
  explicit TLineBuffer(std::size_t maxLine);

  // The capacity that follows Capacity when the buffer is full.
  static std::size_t NextCapacity(std::size_t capacity);

  // Free room to read into; grows the buffer first when it is full.
  char* WritePtr();
  std::size_t WriteRoom() const { return data_.size() - used_; }

  // Takes n bytes just written at WritePtr(). OnLine gets each complete line
  // (valid only during the call); OnOverflow runs once per over-long line.
  void Commit(std::size_t n, const std::function<void(std::string_view)>& onLine,
              const std::function<void()>& onOverflow);

  std::size_t Capacity() const { return data_.size(); }
  // Bytes held that belong to a line not yet complete.
  std::size_t Pending() const { return used_; }

 private:
  std::size_t maxLine_;
  std::vector<char> data_;
  std::size_t used_ = 0;
  std::size_t scanned_ = 0;  // bytes of data_ already searched for LF
  bool skipping_ = false;    // dropping the rest of an over-long line
};

}  // namespace net
