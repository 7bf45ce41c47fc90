#include "common/AppTools.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/rtl/SysUtils.h"

namespace common {
namespace {

// A computer clock and a tick count that the test moves by hand.
rtl::TDateTime gPcNow;
uint64_t gTicks;
rtl::TDateTime FakeNow() { return gPcNow; }
uint64_t FakeTicks() { return gTicks; }

class AppClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPcNow = rtl::EncodeDateTime(2026, 12, 13, 10, 0, 0, 0);
    gTicks = 5000;
    rtl::SetNowFunction(&FakeNow);
    SetAppTickFunction(&FakeTicks);
  }
  void TearDown() override {
    rtl::SetNowFunction(nullptr);
    SetAppTickFunction(nullptr);
    SetAppDateTime(rtl::Now());
  }
  // Moves both the computer's clock and the tick count.
  static void Advance(int64_t ms) {
    gPcNow = rtl::IncMilliSecond(gPcNow, ms);
    gTicks += ms;
  }
};

TEST_F(AppClockTest, RunsAheadAndKeepsAdvancing) {
  SetAppDateTime(rtl::EncodeDateTime(2026, 12, 13, 11, 0, 0, 0));
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", GetAppDateTime()), "2026-12-13 11:00:00.000");
  Advance(90500);
  EXPECT_EQ(rtl::FormatDateTime("hh:nn:ss.zzz", GetAppDateTime()), "11:01:30.500");
  // Date and time still follow the computer.
  EXPECT_EQ(GetAppDate(), rtl::EncodeDate(2026, 12, 13));
  EXPECT_EQ(rtl::FormatDateTime("hh:nn:ss", GetAppTime()), "10:01:30");
  EXPECT_EQ(AppDate(), GetAppDate());
}

TEST_F(AppClockTest, OffsetIsWholeSecondsAndMayBeNegative) {
  SetAppDateTime(rtl::EncodeDateTime(2026, 12, 12, 9, 59, 58, 700));  // 1 day 1.3 s earlier: 86401 s
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", GetAppDateTime()), "2026-12-12 09:59:59.000");
}

TEST_F(AppClockTest, FollowsTicksNotStepsOfTheComputerClock) {
  SetAppDateTime(gPcNow);
  gPcNow = rtl::IncHour(gPcNow, -5);  // the computer's clock is set back
  gTicks += 1000;
  EXPECT_EQ(rtl::FormatDateTime("hh:nn:ss", GetAppDateTime()), "10:00:01");
}

TEST_F(AppClockTest, DoesNotWrapAfterFiftyDays) {
  gTicks = 0xFFFFFF00ull;  // near the old 32-bit limit
  SetAppDateTime(gPcNow);
  Advance(60LL * 24 * 3600 * 1000);  // sixty days later
  EXPECT_EQ(rtl::FormatDateTime("yyyy-mm-dd hh:nn", GetAppDateTime()), "2027-02-11 10:00");
}

TEST(AppTools, ExeNameIsThisTestProgram) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  EXPECT_EQ(ExeName(), std::string(self));
  EXPECT_EQ(ApplicationPath(), rtl::ExtractFilePath(self));
  EXPECT_EQ(ApplicationPath().back(), '/');
}

}  // namespace
}  // namespace common
