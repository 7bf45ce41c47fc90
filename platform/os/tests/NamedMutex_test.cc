#include "platform/os/NamedMutex.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/os/tests/ChildHolder.h"
#include "platform/os/tests/TempFolder.h"
#include "platform/rtl/SysUtils.h"

namespace os {
namespace {

// A name no other test run uses.
std::string UniqueName(const char* what) {
  return std::string("xar-test-") + what + "-" + std::to_string(::getpid());
}

using test::TChildHolder;

class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = UniqueName("mutex");
    TNamedMutex::Unlink(name_);
    mutex_ = TNamedMutex::Create(name_);
    ASSERT_TRUE(mutex_);
  }
  void TearDown() override {
    mutex_.reset();
    TNamedMutex::Unlink(name_);
  }
  std::string name_;
  std::unique_ptr<TNamedMutex> mutex_;
};

TEST_F(NamedMutexTest, ASecondOpenSharesTheMutexAndTheOwnerMayWaitAgain) {
  auto other = TNamedMutex::Create(name_);
  ASSERT_TRUE(other);
  EXPECT_EQ(mutex_->Wait(0), TWaitResult::Signaled);
  EXPECT_EQ(other->Wait(0), TWaitResult::Signaled);  // same thread: one more ownership
  EXPECT_TRUE(mutex_->Release());
  EXPECT_TRUE(mutex_->Release());
  EXPECT_FALSE(mutex_->Release());  // none left
}

TEST_F(NamedMutexTest, HeldByAnotherProcessTheWaitTimesOutThenSucceedsOnceReleased) {
  TNamedMutex* m = mutex_.get();
  TChildHolder child([m] { return m->Wait(-1) == TWaitResult::Signaled; }, [m] { m->Release(); });
  ASSERT_TRUE(child.Held());
  EXPECT_EQ(mutex_->Wait(10), TWaitResult::TimedOut);
  child.Finish();
  EXPECT_EQ(mutex_->Wait(1000), TWaitResult::Signaled);
  EXPECT_TRUE(mutex_->Release());
}

TEST_F(NamedMutexTest, AHolderKilledLeavesItAbandonedAndTheWaiterOwnsIt) {
  TChildHolder child([m = mutex_.get()] { return m->Wait(-1) == TWaitResult::Signaled; });
  ASSERT_TRUE(child.Held());
  child.Kill();
  EXPECT_EQ(mutex_->Wait(1000), TWaitResult::Abandoned);
  EXPECT_TRUE(mutex_->Release());
  // made consistent: the next wait is an ordinary one
  EXPECT_EQ(mutex_->Wait(0), TWaitResult::Signaled);
  EXPECT_TRUE(mutex_->Release());
}

TEST(NamedMutex, NamesWithASlashAreRefused) {
  std::string why;
  EXPECT_FALSE(TNamedMutex::Create("a/b", &why));
  EXPECT_FALSE(why.empty());
}

TEST(PrivateFolderLock, AMarkerHeldByAnotherProcessIsNotHadUntilItEnds) {
  test::TTempFolder dir;
  const std::string marker = dir.File("marker");
  {
    std::unique_ptr<TPrivateFolderLock> held;
    TChildHolder child([&] { return (held = TPrivateFolderLock::TryLock(marker)) != nullptr; });
    ASSERT_TRUE(child.Held());
    EXPECT_FALSE(TPrivateFolderLock::TryLock(marker));
    child.Kill();
  }
  auto lock = TPrivateFolderLock::TryLock(marker);
  ASSERT_TRUE(lock);
  // a second open, even in this process, sees it held
  EXPECT_FALSE(TPrivateFolderLock::TryLock(marker));
  lock.reset();
  EXPECT_TRUE(TPrivateFolderLock::TryLock(marker));
}

TEST(PrivateFolderLock, AFolderThatCannotHoldTheMarkerRaises) {
  EXPECT_THROW(TPrivateFolderLock::TryLock("/nonexistent-folder-xar/marker"), rtl::EOSError);
}

}  // namespace
}  // namespace os
