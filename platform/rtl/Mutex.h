// TMutex, TRecursiveMutex, TMutexLock and TCondVar: std::mutex and friends
// carrying clang's capability attributes, so that -Wthread-safety checks the
// lock rules written beside the data:
//
//   rtl::TMutex mu_;
//   int count_ GUARDED_BY(mu_);
//   void Bump() REQUIRES(mu_);
//
// The macros are empty for other compilers. Where NDEBUG is not defined the
// mutexes remember their owner, so AssertHeld() checks at run time what
// REQUIRES states; with NDEBUG they are a bare std::mutex.
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

#if defined(__clang__)
#define XAR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define XAR_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) XAR_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY XAR_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) XAR_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) XAR_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) XAR_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) XAR_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) XAR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) XAR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) XAR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) XAR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) XAR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) XAR_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) XAR_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS XAR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace rtl {

class TCondVar;

// The thread holding a mutex, kept where NDEBUG is not defined; empty otherwise.
class TOwnerCheck {
 public:
#ifndef NDEBUG
  void Set() { owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  void Clear() {
    AssertMine();
    owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  void AssertMine() const { assert(owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()); }

 private:
  std::atomic<std::thread::id> owner_{};
#else
  void Set() {}
  void Clear() {}
  void AssertMine() const {}
#endif
};

class CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Lock() ACQUIRE() {
    mu_.lock();
    owner_.Set();
  }
  void Unlock() RELEASE() {
    owner_.Clear();
    mu_.unlock();
  }
  bool TryLock() TRY_ACQUIRE(true) {
    if (!mu_.try_lock()) return false;
    owner_.Set();
    return true;
  }
  // Tells the analysis the calling thread holds the lock; checks it where
  // NDEBUG is not defined.
  void AssertHeld() const ASSERT_CAPABILITY(this) { owner_.AssertMine(); }

  // Standard names, so std::scoped_lock and friends take it too.
  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return TryLock(); }

 private:
  friend class TCondVar;
  TOwnerCheck owner_;
  std::mutex mu_;
};

// A mutex the owning thread may take again; each Lock needs its Unlock.
class CAPABILITY("mutex") TRecursiveMutex {
 public:
  TRecursiveMutex() = default;
  TRecursiveMutex(const TRecursiveMutex&) = delete;
  TRecursiveMutex& operator=(const TRecursiveMutex&) = delete;

  void Lock() ACQUIRE() {
    mu_.lock();
    if (depth_++ == 0) owner_.Set();
  }
  void Unlock() RELEASE() {
    owner_.AssertMine();
    if (--depth_ == 0) owner_.Clear();
    mu_.unlock();
  }
  void AssertHeld() const ASSERT_CAPABILITY(this) { owner_.AssertMine(); }

  void lock() ACQUIRE() { Lock(); }
  void unlock() RELEASE() { Unlock(); }

 private:
  TOwnerCheck owner_;
  int depth_ = 0;  // written by the owner only
  std::recursive_mutex mu_;
};

// Holds a mutex for its scope; Unlock/Lock drop and retake it inside the scope.
template <typename M>
class SCOPED_CAPABILITY TScopedLock {
 public:
  explicit TScopedLock(M& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~TScopedLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  void Unlock() RELEASE() {
    held_ = false;
    mu_.Unlock();
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }
  TScopedLock(const TScopedLock&) = delete;
  TScopedLock& operator=(const TScopedLock&) = delete;

 private:
  M& mu_;
  bool held_ = true;
};

using TMutexLock = TScopedLock<TMutex>;
using TRecursiveMutexLock = TScopedLock<TRecursiveMutex>;

// A condition variable waiting on a TMutex the caller holds. Waits return on
// a notification or spuriously: callers loop on their condition.
class TCondVar {
 public:
  TCondVar() = default;
  TCondVar(const TCondVar&) = delete;
  TCondVar& operator=(const TCondVar&) = delete;

  void Wait(TMutex& mu) REQUIRES(mu) {
    mu.owner_.Clear();
    std::unique_lock<std::mutex> native(mu.mu_, std::adopt_lock);
    cv_.wait(native);
    native.release();
    mu.owner_.Set();
  }
  // False once the deadline has passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(TMutex& mu, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mu) {
    mu.owner_.Clear();
    std::unique_lock<std::mutex> native(mu.mu_, std::adopt_lock);
    const bool notified = cv_.wait_until(native, deadline) == std::cv_status::no_timeout;
    native.release();
    mu.owner_.Set();
    return notified;
  }
  template <typename Rep, typename Period>
  bool WaitFor(TMutex& mu, const std::chrono::duration<Rep, Period>& timeout) REQUIRES(mu) {
    return WaitUntil(mu, std::chrono::steady_clock::now() + timeout);
  }
  // The same, until Ready() holds; they return Ready(). Ready runs with the
  // lock held: a lambda says so with REQUIRES(mu).
  template <typename Pred>
  void Wait(TMutex& mu, Pred Ready) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS {
    while (!Ready()) Wait(mu);
  }
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(TMutex& mu, const std::chrono::time_point<Clock, Duration>& deadline, Pred Ready) REQUIRES(mu)
      NO_THREAD_SAFETY_ANALYSIS {
    while (!Ready()) {
      if (!WaitUntil(mu, deadline)) return Ready();
    }
    return true;
  }
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(TMutex& mu, const std::chrono::duration<Rep, Period>& timeout, Pred Ready) REQUIRES(mu) {
    return WaitUntil(mu, std::chrono::steady_clock::now() + timeout, std::move(Ready));
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace rtl
