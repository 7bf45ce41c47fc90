#include "platform/os/NamedMutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define XAR_TSAN 1
#endif
#endif
#if !defined(XAR_TSAN) && defined(__SANITIZE_THREAD__)
#define XAR_TSAN 1
#endif
#ifdef XAR_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace os {

namespace {

constexpr std::uint32_t kUninitialised = 0;
constexpr std::uint32_t kInitialising = 1;
constexpr std::uint32_t kReady = 2;

// How long an opener waits for the creator to finish setting the mutex up.
constexpr int kInitWaitMs = 2000;

std::string ShmName(const std::string& name) { return "/" + name; }

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Timed lock against the monotonic clock. ThreadSanitizer does not intercept
// pthread_mutex_clocklock, so the lock is told to it by hand; otherwise it
// would see the later unlock as one of a mutex nobody holds.
int ClockLock(pthread_mutex_t* m, const timespec& until) {
#ifdef XAR_TSAN
  __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
  const int rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
  const bool had = rc == 0 || rc == EOWNERDEAD;
  __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (had ? 0 : __tsan_mutex_try_lock_failed), 0);
  return rc;
#else
  return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &until);
#endif
}

}  // namespace

struct TNamedMutex::Shared {
  std::atomic<std::uint32_t> State;  // kUninitialised, kInitialising, kReady
  pthread_mutex_t Mutex;
  // Thread id of the owner and its count of waits, written by the owner only;
  // Release asks them instead of unlocking a mutex the caller does not hold.
  std::atomic<pid_t> Owner;
  std::uint32_t Count;
};

namespace {

// One mapping per name and process, so that every open of a name in this
// process sees the mutex at one address (as the sanitizers key it).
rtl::TMutex gMappingsLock;
std::map<std::string, std::weak_ptr<TNamedMutex::Shared>>& Mappings() REQUIRES(gMappingsLock) {
  static auto* mappings = new std::map<std::string, std::weak_ptr<TNamedMutex::Shared>>;
  return *mappings;
}

}  // namespace

std::unique_ptr<TNamedMutex> TNamedMutex::Create(const std::string& name, std::string* error) {
  if (name.empty() || name.find('/') != std::string::npos) {
    SetError(error, "invalid mutex name");
    return nullptr;
  }
  rtl::TMutexLock hold(gMappingsLock);
  auto& mappings = Mappings();
  if (auto it = mappings.find(name); it != mappings.end()) {
    if (auto shared = it->second.lock()) return std::unique_ptr<TNamedMutex>(new TNamedMutex(std::move(shared)));
  }
  Shared* shared = Map(name, error);
  if (!shared) return nullptr;
  std::shared_ptr<Shared> owned(shared, [](Shared* p) { ::munmap(p, sizeof(Shared)); });
  mappings[name] = owned;
  return std::unique_ptr<TNamedMutex>(new TNamedMutex(std::move(owned)));
}

TNamedMutex::Shared* TNamedMutex::Map(const std::string& name, std::string* error) {
  const int fd = ::shm_open(ShmName(name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetError(error, std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < sizeof(Shared) &&
                                ::ftruncate(fd, static_cast<off_t>(sizeof(Shared))) != 0)) {
    SetError(error, std::strerror(errno));
    ::close(fd);
    return nullptr;
  }
  void* p = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    SetError(error, std::strerror(errno));
    return nullptr;
  }
  auto* shared = static_cast<Shared*>(p);
  std::uint32_t expected = kUninitialised;
  if (shared->State.compare_exchange_strong(expected, kInitialising)) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(&shared->Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
      shared->State.store(kUninitialised);
      ::munmap(p, sizeof(Shared));
      SetError(error, std::strerror(rc));
      return nullptr;
    }
    shared->State.store(kReady, std::memory_order_release);
  } else {
    // Another process is setting it up: its set-up takes microseconds.
    for (int waited = 0; shared->State.load(std::memory_order_acquire) != kReady; ++waited) {
      if (waited >= kInitWaitMs) {
        ::munmap(p, sizeof(Shared));
        SetError(error, "mutex not initialised by its creator");
        return nullptr;
      }
      timespec ms{0, 1000000};
      ::nanosleep(&ms, nullptr);
    }
  }
  return shared;
}

void TNamedMutex::Unlink(const std::string& name) {
  rtl::TMutexLock hold(gMappingsLock);
  Mappings().erase(name);  // a later Create makes the name anew
  ::shm_unlink(ShmName(name).c_str());
}

TNamedMutex::~TNamedMutex() {
  rtl::TMutexLock hold(gMappingsLock);
  shared_.reset();
}

TWaitResult TNamedMutex::Wait(int milliseconds) {
  int rc;
  if (milliseconds < 0) {
    rc = pthread_mutex_lock(&shared_->Mutex);
  } else {
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += milliseconds / 1000;
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
      until.tv_sec += 1;
      until.tv_nsec -= 1000000000L;
    }
    rc = ClockLock(&shared_->Mutex, until);
  }
  const pid_t self = ::gettid();
  switch (rc) {
    case 0:
      if (shared_->Owner.load(std::memory_order_relaxed) == self) {
        ++shared_->Count;
      } else {
        shared_->Owner.store(self, std::memory_order_relaxed);
        shared_->Count = 1;
      }
      return TWaitResult::Signaled;
    case EOWNERDEAD:
      // the dead holder's ownership passes to this thread
      pthread_mutex_consistent(&shared_->Mutex);
      shared_->Owner.store(self, std::memory_order_relaxed);
      shared_->Count = 1;
      return TWaitResult::Abandoned;
    case ETIMEDOUT: return TWaitResult::TimedOut;
    default: return TWaitResult::Failed;
  }
}

bool TNamedMutex::Release() {
  if (shared_->Owner.load(std::memory_order_relaxed) != ::gettid()) return false;
  if (--shared_->Count == 0) shared_->Owner.store(0, std::memory_order_relaxed);
  return pthread_mutex_unlock(&shared_->Mutex) == 0;
}

std::unique_ptr<TPrivateFolderLock> TPrivateFolderLock::TryLock(const std::string& markerFile) {
  const int fd = ::open(markerFile.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) throw rtl::EOSError(markerFile + ": " + std::strerror(errno), static_cast<unsigned>(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return nullptr;
    throw rtl::EOSError(markerFile + ": " + std::strerror(e), static_cast<unsigned>(e));
  }
  return std::unique_ptr<TPrivateFolderLock>(new TPrivateFolderLock(fd, markerFile));
}

TPrivateFolderLock::~TPrivateFolderLock() { ::close(fd_); }

}  // namespace os
