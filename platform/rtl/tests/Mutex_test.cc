/*
 * Checks TMutex, TRecursiveMutex, their scoped locks and TCondVar, mainly through AssertHeld,
 * which must pass only while the calling thread holds the lock and abort otherwise. A recursive
 * mutex must stay held until unlocks match locks, and condition-variable waits must return with
 * the mutex held.
 */
#include "platform/rtl/Mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(MutexTest, AssertHeldPassesWhileLocked) {
  rtl::TMutex mu;
  rtl::TMutexLock g(mu);
  mu.AssertHeld();
}

// The analysis does not know a lock may be taken twice.
void LockTwiceUnlockOnce(rtl::TRecursiveMutex& mu) NO_THREAD_SAFETY_ANALYSIS {
  mu.Lock();
  mu.Lock();
  mu.Unlock();
}

TEST(MutexTest, RecursiveMutexHeldUntilTheLastUnlock) {
  rtl::TRecursiveMutex mu;
  LockTwiceUnlockOnce(mu);
  mu.AssertHeld();
  mu.Unlock();
  // Two locks and two unlocks leave it free, so AssertHeld must now abort.
  EXPECT_DEATH(mu.AssertHeld(), "");
}

// Asserts run in the test and tsan builds; these fail where NDEBUG is set.
TEST(MutexDeathTest, AssertHeldFiresWithoutTheLock) {
  // The threadsafe style re-runs the test binary for the death statement, which suits statements
  // that start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rtl::TMutex mu;
  EXPECT_DEATH(mu.AssertHeld(), "");
}

TEST(MutexDeathTest, AssertHeldFiresOnAnotherThreadsLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rtl::TMutex mu;
  rtl::TRecursiveMutex rmu;
  EXPECT_DEATH(
      {
        rtl::TMutexLock g(mu);
        rtl::TRecursiveMutexLock r(rmu);
        std::thread([&] { mu.AssertHeld(); }).join();
      },
      "");
  EXPECT_DEATH(
      {
        rtl::TRecursiveMutexLock r(rmu);
        std::thread([&] { rmu.AssertHeld(); }).join();
      },
      "");
}

TEST(MutexTest, ScopedLockDropsAndRetakes) {
  rtl::TMutex mu;
  rtl::TMutexLock g(mu);
  g.Unlock();
  // This TryLock succeeds only if the guard's Unlock really released the mutex.
  std::thread([&] {
    if (!mu.TryLock()) {
      ADD_FAILURE() << "the lock was not dropped";
      return;
    }
    mu.Unlock();
  }).join();
  g.Lock();
  mu.AssertHeld();
  std::thread([&] { EXPECT_FALSE(mu.TryLock()); }).join();
}

TEST(CondVarTest, WaitReleasesTheLockAndHoldsItOnReturn) {
  rtl::TMutex mu;
  rtl::TCondVar cv;
  bool ready = false;
  std::thread t([&] {
    rtl::TMutexLock g(mu);
    ready = true;
    cv.NotifyAll();
  });
  {
    rtl::TMutexLock g(mu);
    while (!ready) cv.Wait(mu);
    mu.AssertHeld();
  }
  t.join();
}

TEST(CondVarTest, WaitUntilReportsTheDeadline) {
  rtl::TMutex mu;
  rtl::TCondVar cv;
  rtl::TMutexLock g(mu);
  // A deadline already reached gives false, and the mutex is held again on return.
  EXPECT_FALSE(cv.WaitUntil(mu, std::chrono::steady_clock::now()));
  mu.AssertHeld();
  EXPECT_FALSE(cv.WaitFor(mu, std::chrono::milliseconds(0)));
}

}  // namespace
