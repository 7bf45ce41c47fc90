#include "platform/os/StopSignal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <vector>

namespace os {
namespace {

TEST(StopSignal, TermAndIntReachTheOwner) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<int> got;
  {
    TStopSignalWatcher w([&](int sig) {
      std::lock_guard<std::mutex> g(m);
      got.push_back(sig);
      cv.notify_all();
    });
    for (int sig : {SIGTERM, SIGINT}) {
      ASSERT_EQ(::kill(::getpid(), sig), 0);
      std::unique_lock<std::mutex> g(m);
      ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] { return !got.empty() && got.back() == sig; }));
    }
  }
  // The watcher's own wake-up at destruction is no request.
  EXPECT_EQ(got, (std::vector<int>{SIGTERM, SIGINT}));
}

}  // namespace
}  // namespace os
