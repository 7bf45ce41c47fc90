/*
 * Implements the streams. TStream builds Size, ReadBuffer, WriteBuffer and CopyFrom on the Read,
 * Write and Seek each stream provides. TMemoryStream keeps a realloc'd block whose capacity is
 * rounded up to MemoryDelta; TFileStream wraps a POSIX descriptor; TStringStream keeps its bytes
 * in a std::string. Seek never checks range: positions may go past the end, where Write fills the
 * gap, or below zero, where Read and Write do nothing.
 */
#include "platform/rtl/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rtl {

// ---- TStream ---------------------------------------------------------------

int64_t TStream::Size() {
  // Saves the position, seeks to the end, then goes back. The returned end offset is the size, or
  // -1 when a file seek fails.
  int64_t pos = Seek(0, soCurrent);
  int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  // A zero count never calls Read. Any short transfer raises.
  if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A zero count means the whole source, read from its start.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t total = count;
  char buf[61440];
  while (count > 0) {
    // Copies in chunks of the 61440-byte buffer, so 100000 bytes go as 61440 and then 38560.
    int64_t n = std::min<int64_t>(count, sizeof buf);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    count -= n;
  }
  return total;
}

// ---- TMemoryStream -------------------------------------------------------------

void TMemoryStream::Realloc(int64_t& newCapacity) {
  // Rounds up to a multiple of MemoryDelta; the bit mask needs MemoryDelta to be a power of two. A
  // request equal to FSize is left unrounded. newCapacity is a reference, so SetCapacity records
  // the rounded value.
  if (newCapacity > 0 && newCapacity != FSize)
    newCapacity = (newCapacity + (MemoryDelta - 1)) & ~(MemoryDelta - 1);
  if (newCapacity == FCapacity) return;
  if (newCapacity == 0) {
    FMemory.reset();
    return;
  }
  void* p = std::realloc(FMemory.get(), static_cast<size_t>(newCapacity));
  // On failure the old block stays owned by FMemory.
  if (p == nullptr) throw EStreamError("Out of memory while expanding memory stream");
  (void)FMemory.release();  // realloc took the old block
  FMemory.reset(static_cast<char*>(p));
}

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  Realloc(newCapacity);
  FCapacity = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  int64_t oldPosition = FPosition;
  // The capacity follows the new size and can shrink; the position is then clamped to the new end.
  SetCapacity(newSize);
  FSize = newSize;
  if (oldPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  if (n <= 0) return 0;
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (FPosition < 0 || count <= 0) return 0;
  int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) SetCapacity(end);
    // Writing past the end zero-fills the gap. With size 10 and position 20, a 5-byte write zeroes
    // bytes 10 to 19 and leaves size 25.
    if (FPosition > FSize) std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  int64_t count = stream.Size();
  SetSize(count);
  // The whole source is read from its start, whatever its position was, and this stream's position
  // ends at 0.
  if (count != 0) stream.ReadBuffer(FMemory.get(), count);
  FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream& stream) {
  // Writes the whole content, whatever the position.
  if (FSize != 0) stream.WriteBuffer(FMemory.get(), FSize);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// ---- TFileStream ---------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, unsigned mode) : FFileName(fileName) {
  // fmCreate opens read-write and truncates. 0666 is reduced by the process umask.
  if ((mode & fmCreate) == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = O_RDONLY;
  // Only the low two mode bits choose the access; share flags such as fmShareDenyWrite do not
  // change the open flags.
  if ((mode & 3) == fmOpenWrite) flags = O_WRONLY;
  if ((mode & 3) == fmOpenReadWrite) flags = O_RDWR;
  FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(FHandle, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
    // Retries calls interrupted by a signal. End of file or an error stops the loop, and the short
    // count makes ReadBuffer raise.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : (origin == soCurrent ? SEEK_CUR : SEEK_END);
  off_t r = ::lseek(FHandle, offset, whence);
  return r < 0 ? -1 : r;
}

void TFileStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, newSize) != 0) throw EWriteError("Stream write error");
  // A position past the new end moves to the end.
  if (Position() > newSize) Seek(0, soEnd);
}

// ---- TStringStream -------------------------------------------------------------

int64_t TStringStream::Read(void* buffer, int64_t count) {
  int64_t n = std::min<int64_t>(count, Size() - FPosition);
  if (n <= 0 || FPosition < 0) return 0;
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TStringStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  // Growing the string fills any gap before the position with zero bytes.
  if (FPosition + count > Size()) FData.resize(static_cast<size_t>(FPosition + count));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int64_t TStringStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = Size() + offset; break;
  }
  return FPosition;
}

void TStringStream::SetSize(int64_t newSize) {
  FData.resize(static_cast<size_t>(std::max<int64_t>(newSize, 0)));
  if (FPosition > newSize) FPosition = newSize;
}

}  // namespace rtl
