#include "corvane/service/ApplyJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

#include "corvane/service/CrashPoint.h"
#include "platform/rtl/SysUtils.h"

namespace corvane {

namespace {

constexpr int kDelta = 1;
constexpr int kRetire = 2;
constexpr std::size_t kHead = 8;                  // length, checksum
constexpr std::size_t kBodyFixed = 1 + 8 + 2;     // kind, sequence, name length
constexpr std::uint32_t kMaxBody = 1u << 30;
constexpr std::size_t kMaxName = 0xFFFF;         // the name length's two bytes

// CRC-32 (the reflected 0xEDB88320 polynomial, as zlib computes it).
std::uint32_t Crc32(const char* p, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32_z(0L, reinterpret_cast<const Bytef*>(p), n));
}

void PutLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t GetLE(const char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

void SetLE(char* at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Adds a record to Out, the delta's bytes copied once as they are.
// REQUIRES: the record within the bounds a reader takes (RecordFits).
void PutRecord(std::string& out, int kind, std::uint64_t sequence, const std::string& provider,
               const std::string& delta) {
  assert(kind == kDelta || kind == kRetire);
  assert(provider.size() <= kMaxName);
  assert(kBodyFixed + provider.size() + delta.size() <= kMaxBody);
  const std::size_t head = out.size();
  const std::size_t length = kBodyFixed + provider.size() + delta.size();
  out.reserve(head + kHead + length);
  out.append(kHead, '\0');
  out.push_back(static_cast<char>(kind));
  PutLE(out, sequence, 8);
  PutLE(out, provider.size(), 2);
  out += provider;
  out += delta;
  SetLE(out.data() + head, length, 4);
  SetLE(out.data() + head + 4, Crc32(out.data() + head + kHead, length), 4);
}

bool RecordFits(const std::string& provider, const std::string& delta) {
  return provider.size() <= kMaxName && delta.size() <= kMaxBody - kBodyFixed - provider.size();
}

std::uint64_t RecordBytes(const std::string& provider, const std::string& delta) {
  return kHead + kBodyFixed + provider.size() + delta.size();
}

[[noreturn]] void Fail(const std::string& file, int e) {
  throw rtl::EOSError(file + ": " + std::strerror(e), static_cast<unsigned>(e));
}

void WriteAll(int fd, const std::string& file, const char* bytes, std::size_t size, std::uint64_t at) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(file, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Writes zeros from From up to the next step past Need and answers the new
// end. Blocks written ahead let fdatasync skip the file's size and extents.
std::uint64_t Preallocate(int fd, const std::string& file, std::uint64_t from, std::uint64_t need) {
  constexpr std::uint64_t kStep = TApplyJournal::kStepBytes;
  static const std::string zeros(64u << 10, '\0');
  const std::uint64_t to = (need / kStep + 1) * kStep;
  for (std::uint64_t at = from; at < to;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), to - at));
    WriteAll(fd, file, zeros.data(), n, at);
    at += n;
  }
  return to;
}

int Sync(int fd) {
  if (SyncFault()) {
    errno = EIO;
    return -1;
  }
  return ::fdatasync(fd);
}

void SyncFolderOf(const std::string& file) {
  const auto slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail(folder, errno);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) Fail(folder, e);
}


// A file read through a window of its bytes: never more of it in memory
// than the window and the record being read.
class TFileWindow {
 public:
  TFileWindow(int fd, const std::string& file, std::uint64_t size) : fd_(fd), file_(file), size_(size) {}
  std::uint64_t Size() const { return size_; }
  // The N bytes at At (At + N within the file), valid until the next call.
  const char* At(std::uint64_t at, std::size_t n) {
    if (at >= base_ && at + n <= base_ + buf_.size()) return buf_.data() + (at - base_);
    constexpr std::size_t kWindow = 1u << 20;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(n, kWindow), size_ - at));
    buf_.resize(want);
    for (std::size_t done = 0; done < want;) {
      const ssize_t got = ::pread(fd_, buf_.data() + done, want - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) Fail(file_, errno);
      if (got == 0) {  // shorter than it was: what is missing reads as zeros
        std::fill(buf_.begin() + static_cast<std::ptrdiff_t>(done), buf_.end(), '\0');
        break;
      }
      done += static_cast<std::size_t>(got);
    }
    base_ = at;
    return buf_.data();
  }
  // The offset of the first byte not zero from At on; Size() when none.
  std::uint64_t NextNonZero(std::uint64_t at) {
    constexpr std::size_t kStep = 64u << 10;
    while (at < size_) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, size_ - at));
      const char* p = At(at, n);
      for (std::size_t i = 0; i < n; ++i)
        if (p[i] != '\0') return at + i;
      at += n;
    }
    return size_;
  }
  // The end of the last byte not zero from At on; At when none.
  std::uint64_t DataEnd(std::uint64_t at) {
    constexpr std::size_t kStep = 64u << 10;
    std::uint64_t end = at;
    while (at < size_) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, size_ - at));
      const char* p = At(at, n);
      for (std::size_t i = n; i > 0; --i)
        if (p[i - 1] != '\0') {
          end = at + i;
          break;
        }
      at += n;
    }
    return end;
  }

 private:
  int fd_;
  const std::string& file_;
  std::uint64_t size_;
  std::uint64_t base_ = 0;
  std::string buf_;
};

struct TSoundRecord {
  std::uint64_t At = 0;
  std::uint32_t Length = 0;
  int Kind = 0;
  std::uint64_t Sequence = 0;
  std::size_t NameLength = 0;
};

// Whether a whole record with a sound checksum and fields begins at At. A
// delta found while resynchronising (After not 0) must follow the last one.
bool SoundRecordAt(TFileWindow& file, std::uint64_t at, std::uint64_t after, TSoundRecord& r) {
  const char* head = file.At(at, kHead);
  const auto length = static_cast<std::uint32_t>(GetLE(head, 4));
  const auto crc = static_cast<std::uint32_t>(GetLE(head + 4, 4));
  if (length < kBodyFixed || length > kMaxBody || file.Size() - at - kHead < length) return false;
  const char* body = file.At(at + kHead, length);
  if (Crc32(body, length) != crc) return false;
  r.At = at;
  r.Length = length;
  r.Kind = static_cast<unsigned char>(body[0]);
  r.Sequence = GetLE(body + 1, 8);
  r.NameLength = static_cast<std::size_t>(GetLE(body + 9, 2));
  if (r.Kind != kDelta && r.Kind != kRetire) return false;
  if (kBodyFixed + r.NameLength > length) return false;
  assert(r.Length >= kBodyFixed && r.Length <= kMaxBody && r.NameLength <= kMaxName);
  return !(after != 0 && r.Kind == kDelta && r.Sequence <= after);
}
}  // namespace

TApplyJournal::~TApplyJournal() {
  rtl::TMutexLock g(lock_);
  StopFlusher();
  // what was queued goes to the file, for the next start to find
  if (fd_ >= 0 && !pending_.empty() && !flushing_) Flush(true);
  if (fd_ >= 0) ::close(fd_);
}

void TApplyJournal::StopFlusher() {
  if (!flusher_.joinable()) return;
  stop_ = true;
  work_.NotifyAll();
  std::thread t = std::move(flusher_);
  lock_.Unlock();
  t.join();
  lock_.Lock();
  stop_ = false;
}

void TApplyJournal::FlushLoop() {
  rtl::TMutexLock g(lock_);
  for (;;) {
    while (!(stop_ || !waiting_.empty())) work_.Wait(lock_);
    if (waiting_.empty()) return;  // stopping with nothing left
    if (flushing_) {
      while (flushing_) flushed_.Wait(lock_);
      continue;
    }
    bool ok = true;
    if (durable_ < waiting_.rbegin()->first && failed_) {
      if (rewriting_) {
        while (rewriting_) flushed_.Wait(lock_);
        continue;
      }
      ok = RewriteAfterFailure();
    } else if (durable_ < waiting_.rbegin()->first) {
      ok = Flush(true) == 0;
    }
    std::vector<std::pair<std::function<void(bool)>, bool>> done;
    for (auto it = waiting_.begin(); it != waiting_.end() && (!ok || it->first <= durable_);) {
      done.emplace_back(std::move(it->second), it->first <= durable_);
      it = waiting_.erase(it);
    }
    g.Unlock();
    if (ok && !done.empty()) CrashPoint("flush");
    for (auto& [d, durable] : done) d(durable);
    if (ok && !done.empty()) CrashPoint("reply");
    g.Lock();
  }
}

void TApplyJournal::WhenDurable(std::uint64_t Sequence, std::function<void(bool Durable)> Done) {
  {
    rtl::TMutexLock g(lock_);
    if (fd_ >= 0 && flusher_.joinable()) {
      waiting_.emplace(Sequence, std::move(Done));
      g.Unlock();
      // Woken after the unlock, or it wakes to a held lock and sleeps again.
      work_.NotifyOne();
      return;
    }
  }
  Done(false);
}

std::vector<TJournalEntry> TApplyJournal::Read(const std::string& File) {
  std::vector<TJournalDamage> damaged;
  return Read(File, damaged);
}

std::vector<TJournalEntry> TApplyJournal::Read(const std::string& File, std::vector<TJournalDamage>& Damaged) {
  return Scan(File, Damaged, true);
}

std::vector<TJournalEntry> TApplyJournal::Index(const std::string& File, std::vector<TJournalDamage>& Damaged) {
  return Scan(File, Damaged, false);
}

std::vector<TJournalEntry> TApplyJournal::Scan(const std::string& File, std::vector<TJournalDamage>& Damaged,
                                               bool WithDeltas) {
  const int fd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    if (errno != ELOOP) Fail(File, errno);
  }
  struct stat st{};
  // a link is followed only to see what it names: a device or a folder is refused unread
  const int rc = fd >= 0 ? ::fstat(fd, &st) : ::stat(File.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    throw rtl::EOSError("El diario " + File + " no es un archivo regular", static_cast<unsigned>(EINVAL));
  }
  int readFd = fd;
  if (readFd < 0) readFd = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (readFd < 0) Fail(File, errno);
  TFileWindow file(readFd, File, static_cast<std::uint64_t>(st.st_size));
  std::map<std::uint64_t, TJournalEntry> entries;
  std::map<std::string, std::uint64_t> retired;
  std::uint64_t lastDelta = 0;
  auto take = [&](const TSoundRecord& r) {
    const char* body = file.At(r.At + kHead, r.Length);
    std::string provider(body + kBodyFixed, r.NameLength);
    if (r.Kind == kDelta) {
      const std::size_t bytes = r.Length - kBodyFixed - r.NameLength;
      entries[r.Sequence] =
          TJournalEntry{r.Sequence, std::move(provider),
                        WithDeltas ? std::string(body + kBodyFixed + r.NameLength, bytes) : std::string(),
                        r.At + kHead + kBodyFixed + r.NameLength, static_cast<std::uint32_t>(bytes)};
      lastDelta = r.Sequence;
    } else {
      std::uint64_t& upTo = retired[provider];
      if (r.Sequence > upTo) upTo = r.Sequence;
    }
  };
  try {
    std::uint64_t at = 0;
    while (file.Size() - at >= kHead) {
      TSoundRecord r;
      // a delta whose sequence is not above the last one's was not written there by the journal
      if (SoundRecordAt(file, at, lastDelta, r)) {
        take(r);
        at += kHead + r.Length;
        continue;
      }
      // The next sound record past this one, if any: what lies between is damage.
      std::uint64_t next = at + 1;
      while (file.Size() - next >= kHead) {
        // a record's length is never four zero bytes: runs of zeros are passed at once
        const std::uint64_t nonZero = file.NextNonZero(next);
        if (nonZero == file.Size()) next = nonZero;
        else if (nonZero > next + 3) next = nonZero - 3;
        if (file.Size() - next < kHead || SoundRecordAt(file, next, lastDelta, r)) break;
        ++next;
      }
      if (file.Size() - next < kHead) {  // the tail: a torn or damaged record, or the zeros ahead
        TJournalDamage tail{at, 0, true, false};
        std::uint64_t end = file.DataEnd(at);
        const auto length = static_cast<std::uint32_t>(GetLE(file.At(at, kHead), 4));
        tail.WholeEntry = length >= kBodyFixed && length <= kMaxBody && file.Size() - at - kHead >= length;
        if (tail.WholeEntry) end = std::max<std::uint64_t>(end, at + kHead + length);
        tail.Bytes = end - at;
        tail.Cut = !tail.WholeEntry && file.Size() % kStepBytes != 0;
        if (tail.Bytes > 0) Damaged.push_back(tail);
        at = file.Size();
        break;
      }
      Damaged.push_back(TJournalDamage{at, next - at});
      at = next;
    }
    // a head cut short at the end
    if (const std::uint64_t end = at < file.Size() ? file.DataEnd(at) : at; end > at)
      Damaged.push_back(TJournalDamage{at, end - at, true, false, file.Size() % kStepBytes != 0});
  } catch (...) {
    ::close(readFd);
    throw;
  }
  ::close(readFd);
  std::vector<TJournalEntry> out;
  for (auto& [sequence, e] : entries) {
    auto r = retired.find(e.Provider);
    if (r != retired.end() && sequence <= r->second) continue;
    out.push_back(std::move(e));
  }
  return out;
}

TJournalDeltas::TJournalDeltas(const std::string& File) : file_(File) {
  fd_ = ::open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) Fail(File, errno);
}

TJournalDeltas::~TJournalDeltas() { ::close(fd_); }

std::string TJournalDeltas::Read(const TJournalEntry& Entry) const {
  std::string out(Entry.DeltaBytes, '\0');
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(Entry.DeltaAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(file_, errno);
    if (n == 0) Fail(file_, EIO);  // shorter than when it was indexed
    done += static_cast<std::size_t>(n);
  }
  return out;
}

void TApplyJournal::Open(const std::string& File) {
  rtl::TMutexLock g(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) Fail(File, errno);
  file_ = File;
  size_ = 0;
  pending_.clear();
  pendingDeltas_ = false;
  end_ = Preallocate(fd_, file_, 0, 0);
  flushes_ = 0;
  retired_ = 0;
  live_.clear();
  liveOf_.clear();
  retireVisits_ = 0;
  durable_ = last_;
  failed_ = false;
  if (Sync(fd_) != 0) {
    const int e = errno;
    ::close(fd_);
    fd_ = -1;
    Fail(File, e);
  }
  SyncFolderOf(File);
  if (!flusher_.joinable()) flusher_ = std::thread([this] { FlushLoop(); });
}

void TApplyJournal::Close() {
  rtl::TMutexLock g(lock_);
  StopFlusher();  // its waiters are answered first
  while (flushing_ || rewriting_) flushed_.Wait(lock_);
  if (fd_ < 0) return;
  Empty(false);
  ::close(fd_);
  fd_ = -1;
}

bool TApplyJournal::IsOpen() const {
  rtl::TMutexLock g(lock_);
  return fd_ >= 0;
}

std::uint64_t TApplyJournal::Append(const std::string& Provider, const std::string& Delta) {
  rtl::TMutexLock g(lock_);
  const std::uint64_t sequence = last_ + 1;
  assert(live_.empty() || live_.rbegin()->first < sequence);  // live_ ascends in the file's order
  Queue(kDelta, sequence, Provider, Delta);
  last_ = sequence;
  live_[sequence] = TJournalEntry{sequence, Provider, Delta};
  liveOf_[Provider].push_back(sequence);
  return sequence;
}

void TApplyJournal::WaitDurable(std::uint64_t Sequence) {
  rtl::TMutexLock g(lock_);
  while (durable_ < Sequence) {
    if (flushing_ || (failed_ && rewriting_)) {
      flushed_.Wait(lock_);
      continue;
    }
    if (failed_ && fd_ >= 0) {
      ++flushes_;
      Rewrite();
      continue;
    }
    // This waiter flushes for everyone appended so far.
    if (const int e = Flush(true); e != 0) Fail(file_, e);
    CrashPoint("flush");
  }
}

int TApplyJournal::Flush(bool Synced) {
  assert(!flushing_);
  flushing_ = true;
  const std::uint64_t target = last_;
  const std::string bytes = std::exchange(pending_, std::string());
  const bool deltas = std::exchange(pendingDeltas_, false);
  const std::uint64_t at = size_ - bytes.size();
  assert(size_ <= end_ || failed_);  // queued records lie inside the zeros written ahead
  const int fd = fd_;
  const bool failed = failed_;
  const std::string file = file_;
  // Appends go on into a new pending buffer meanwhile; the offsets of this
  // one stay, since no rewrite or emptying swaps the file under a flush.
  lock_.Unlock();
  int error = failed || fd < 0 ? EIO : 0;
  if (error == 0 && !bytes.empty()) {
    try {
      WriteAll(fd, file, bytes.data(), bytes.size(), at);
    } catch (const rtl::EOSError& e) {
      error = e.ErrorCode != 0 ? static_cast<int>(e.ErrorCode) : EIO;
    }
    if (error == 0 && deltas) CrashPoint("journal");
  }
  if (error == 0 && Synced && Sync(fd) != 0) error = errno;
  lock_.Lock();
  flushing_ = false;
  if (Synced) ++flushes_;
  if (error == 0 && Synced && target > durable_) durable_ = target;
  assert(durable_ <= last_);
  if (error != 0) Failing();
  flushed_.NotifyAll();
  return error;
}

void TApplyJournal::Failing() {
  failed_ = true;
  // the next flush rewrites the live entries: what waits to be written is not wanted
  pending_.clear();
  pendingDeltas_ = false;
}

std::uint64_t TApplyJournal::LastSequence() const {
  rtl::TMutexLock g(lock_);
  return last_;
}

void TApplyJournal::Retire(const std::string& Provider, std::uint64_t UpTo) {
  rtl::TMutexLock g(lock_);
  assert(UpTo <= last_);  // nothing is retired before it was appended
  bool any = false;
  // A provider's entries retire from its oldest on: only they are visited.
  if (auto of = liveOf_.find(Provider); of != liveOf_.end()) {
    std::deque<std::uint64_t>& sequences = of->second;
    for (; !sequences.empty() && sequences.front() <= UpTo; sequences.pop_front()) {
      ++retireVisits_;
      const auto it = live_.find(sequences.front());
      assert(it != live_.end() && it->second.Provider == Provider);
      retired_ += RecordBytes(it->second.Provider, it->second.Delta);
      live_.erase(it);
      any = true;
    }
    if (sequences.empty()) liveOf_.erase(of);
  }
  if (!any || fd_ < 0) return;
  if (rewriting_) retiredDuringRewrite_.emplace_back(Provider, UpTo);
  // An emptying waits for a flush under way on the old bytes, and empties
  // only when no append came meanwhile.
  if (live_.empty()) {
    while (flushing_) flushed_.Wait(lock_);
    if (live_.empty()) {
      Empty(true);
      return;
    }
  }
  // Written at once unless a flush is under way (then with the next one),
  // not synced: lost with a crash, it only replays entries the database
  // already has.
  Queue(kRetire, UpTo, Provider, std::string());
  if (!flushing_ && !failed_)
    if (const int e = Flush(false); e != 0) Fail(file_, e);
  retired_ += RecordBytes(Provider, std::string());
  if (retired_ > kCompactBytes && !rewriting_) Rewrite();
}

bool TApplyJournal::Retired(std::uint64_t Sequence) const {
  rtl::TMutexLock g(lock_);
  return live_.count(Sequence) == 0;
}

std::size_t TApplyJournal::LiveCount() const {
  rtl::TMutexLock g(lock_);
  return live_.size();
}

std::size_t TApplyJournal::LiveCount(const std::string& Provider) const {
  rtl::TMutexLock g(lock_);
  const auto of = liveOf_.find(Provider);
  return of == liveOf_.end() ? 0 : of->second.size();
}

std::uint64_t TApplyJournal::RetireVisits() const {
  rtl::TMutexLock g(lock_);
  return retireVisits_;
}

std::uint64_t TApplyJournal::FlushCount() const {
  rtl::TMutexLock g(lock_);
  return flushes_;
}

void TApplyJournal::Queue(int Kind, std::uint64_t Sequence, const std::string& Provider, const std::string& Delta) {
  if (fd_ < 0) throw rtl::EOSError("journal not open", 0);
  // a record a reader would refuse is never written
  if (!RecordFits(Provider, Delta)) throw rtl::Exception("journal record too large: " + Provider.substr(0, 64));
  if (Kind == kDelta) CrashPoint("apply");
  const std::uint64_t bytes = RecordBytes(Provider, Delta);
  // A failed file is rewritten from the live entries at the next flush.
  if (failed_) {
    size_ += bytes;
    return;
  }
  // Room is made here, so that a file that cannot take the record refuses
  // it now; the flush then writes only over zeros already written.
  if (size_ + bytes > end_) end_ = Preallocate(fd_, file_, end_, size_ + bytes);
  size_ += bytes;
  PutRecord(pending_, Kind, Sequence, Provider, Delta);
  if (Kind == kDelta) pendingDeltas_ = true;
}

void TApplyJournal::Empty(bool Reopen) {
  // Truncated first: old records never show past the new ones.
  if (::ftruncate(fd_, 0) != 0) Fail(file_, errno);
  pending_.clear();
  pendingDeltas_ = false;
  size_ = 0;
  retired_ = 0;
  end_ = Reopen ? Preallocate(fd_, file_, 0, 0) : 0;
  // Nothing live is left: a failed sync only may bring back saved entries,
  // yet the file is not trusted until a sync holds.
  if (Sync(fd_) != 0) {
    const int e = errno;
    Failing();
    Fail(file_, e);
  }
  failed_ = false;
  durable_ = last_;
}

void TApplyJournal::Rewrite() {
  assert(!rewriting_);
  rewriting_ = true;
  ++rewrites_;
  retiredDuringRewrite_.clear();
  const std::string temp = file_ + ".tmp";
  int fd = -1;
  try {
    RewriteTo(temp, fd);
  } catch (...) {
    // the old file goes on, failed as it was
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    rewriting_ = false;
    flushed_.NotifyAll();
    throw;
  }
  if (fd >= 0) {  // closed or reopened meanwhile: the new file is not wanted
    ::close(fd);
    ::unlink(temp.c_str());
  }
  rewriting_ = false;
  flushed_.NotifyAll();
}

void TApplyJournal::RewriteTo(const std::string& Temp, int& Fd) {
  const std::uint64_t taken = last_;
  const std::string file = file_;
  std::vector<TJournalEntry> live;
  live.reserve(live_.size());
  for (const auto& [sequence, e] : live_) live.push_back(e);
  std::uint64_t size = 0;
  auto put = [&Fd, &Temp, &size](int kind, std::uint64_t sequence, const std::string& provider,
                                 const std::string& delta) {
    std::string record;
    PutRecord(record, kind, sequence, provider, delta);
    WriteAll(Fd, Temp, record.data(), record.size(), size);
    size += record.size();
  };
  // The bulk is written and synced while appends and flushes go on.
  lock_.Unlock();
  try {
    Fd = ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Fd < 0) Fail(Temp, errno);
    for (const TJournalEntry& e : live) put(kDelta, e.Sequence, e.Provider, e.Delta);
    if (Sync(Fd) != 0) Fail(Temp, errno);
  } catch (...) {
    lock_.Lock();
    throw;
  }
  lock_.Lock();
  // The old descriptor is closed only once no flush is writing it; from
  // here on the lock is held, so no append is left out of the new file.
  while (flushing_) flushed_.Wait(lock_);
  if (fd_ < 0 || file_ != file) return;
  // What changed since: these few records take one sync, as a flush does.
  std::uint64_t retiredBytes = 0;
  for (const auto& [provider, upTo] : retiredDuringRewrite_) {
    put(kRetire, upTo, provider, std::string());
    retiredBytes += RecordBytes(provider, std::string());
  }
  retiredDuringRewrite_.clear();
  for (auto it = live_.upper_bound(taken); it != live_.end(); ++it)
    put(kDelta, it->first, it->second.Provider, it->second.Delta);
  const std::uint64_t end = Preallocate(Fd, Temp, size, size);
  if (Sync(Fd) != 0) Fail(Temp, errno);
  if (::rename(Temp.c_str(), file_.c_str()) != 0) Fail(file_, errno);
  ::close(fd_);
  fd_ = std::exchange(Fd, -1);
  pending_.clear();  // in the new file already
  pendingDeltas_ = false;
  size_ = size;
  end_ = end;
  retired_ = retiredBytes;
  try {
    SyncFolderOf(file_);
  } catch (const std::exception&) {
    Failing();  // the rename may not hold: the next flush rewrites again
    throw;
  }
  failed_ = false;  // every live entry is in the synced new file
  durable_ = last_;
  work_.NotifyAll();
}

bool TApplyJournal::RewriteAfterFailure() {
  ++flushes_;
  try {
    Rewrite();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint64_t TApplyJournal::RewriteCount() const {
  rtl::TMutexLock g(lock_);
  return rewrites_;
}

bool TApplyJournal::Failed() const {
  rtl::TMutexLock g(lock_);
  return failed_;
}

}  // namespace corvane
