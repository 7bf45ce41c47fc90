// A manual-reset event: stays set until reset, wakes every waiter.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brevik {

class TEvento {
 public:
  explicit TEvento(bool Inicial = false) : FSet(Inicial) {}
  TEvento(const TEvento&) = delete;
  TEvento& operator=(const TEvento&) = delete;

  void SetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSet = true;
    FCond.notify_all();
  }
  void ResetEvent() {
    std::lock_guard<std::mutex> g(FLock);
    FSet = false;
  }
  // True when the event was set within Ms milliseconds (Ms < 0: no limit).
  bool WaitFor(long long Ms) {
    std::unique_lock<std::mutex> g(FLock);
    if (Ms < 0) {
      FCond.wait(g, [this] { return FSet; });
      return true;
    }
    return FCond.wait_for(g, std::chrono::milliseconds(Ms), [this] { return FSet; });
  }
  bool IsSet() {
    std::lock_guard<std::mutex> g(FLock);
    return FSet;
  }

 private:
  std::mutex FLock;  // guards FSet
  std::condition_variable FCond;
  bool FSet;
};

}  // namespace brevik
