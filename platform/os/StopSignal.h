// SIGTERM and SIGINT as a stop request: a thread waits for them with sigwait
// and hands each one to the owner's callback, on that thread. The signals are
// blocked in the thread that creates the watcher, and so in every thread it
// starts afterwards: create it in main before any other thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace os {

class TStopSignalWatcher {
 public:
  // OnStop(signal number) runs on the watcher's thread for every SIGTERM or
  // SIGINT until the watcher is destroyed; it must not block for long.
  explicit TStopSignalWatcher(std::function<void(int Signal)> OnStop);
  // Ends the thread without calling OnStop.
  // REQUIRES: not called from OnStop.
  ~TStopSignalWatcher();
  TStopSignalWatcher(const TStopSignalWatcher&) = delete;
  TStopSignalWatcher& operator=(const TStopSignalWatcher&) = delete;

 private:
  void Run();
  std::function<void(int)> onStop_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace os
