// Receive buffer of one connection, split into lines.
//
// The buffer starts at 65536 bytes, grows whenever it is full (by 65536 bytes
// while smaller than 262144 bytes, else by a quarter of its size) and goes
// back to 65536 bytes whenever it has been emptied, or when what is left of an
// unfinished line fits in half of that. A line ends at LF; a CR just before it
// is dropped. A line longer than the bound is dropped: the overflow callback
// runs once and the rest of that line, up to its LF, is skipped, so the next
// line is read normally.
//
// Memory: a grown buffer is a private mapping of its own, so only the pages
// that received bytes are resident and a buffer given back is returned to the
// system at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace net {

class TLineBuffer {
 public:
  static constexpr std::size_t kInitialSize = 65536;

  // MaxLine: the longest line accepted, terminator not counted.
  explicit TLineBuffer(std::size_t maxLine);
  ~TLineBuffer();
  TLineBuffer(const TLineBuffer&) = delete;
  TLineBuffer& operator=(const TLineBuffer&) = delete;

  // The capacity that follows Capacity when the buffer is full.
  static std::size_t NextCapacity(std::size_t capacity);

  // Free room to read into; grows the buffer first when it is full (or
  // allocates it again after Release).
  char* WritePtr();
  std::size_t WriteRoom() const { return size_ - used_; }

  // Takes n bytes just written at WritePtr(). OnLine gets each complete line
  // (valid only during the call); OnOverflow runs once per over-long line.
  void Commit(std::size_t n, const std::function<void(std::string_view)>& onLine,
              const std::function<void()>& onOverflow);

  // Drops the unfinished line: its bytes so far and the rest of it, up to its
  // LF, are skipped. The buffer goes back to its initial size.
  void DropLine();
  // Gives the storage back; Capacity is 0 until the next WritePtr.
  void Release();

  std::size_t Capacity() const { return size_; }
  // Bytes held that belong to a line not yet complete.
  std::size_t Pending() const { return used_; }

 private:
  void Resize(std::size_t size);

  std::size_t maxLine_;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::size_t scanned_ = 0;  // bytes of data_ already searched for LF
  bool skipping_ = false;    // dropping the rest of an over-long line
};

}  // namespace net
