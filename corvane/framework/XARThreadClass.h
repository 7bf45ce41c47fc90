// TXARThreadRefresh: the thread that runs the refresh queue of a connections
// container. It sleeps on a condition and wakes when told (Wake) or after five
// seconds; either way it sends whatever is queued, so no wake-up is lost.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/rtl/Mutex.h"

namespace xar {

class TXARConnectionsContainer;

class TXARThreadRefresh {
 public:
  using TLog = std::function<void(const std::string& Text, int Severity)>;
  static constexpr int kWaitMs = 5000;

  // Starts the thread at once. Log receives the event-log lines.
  TXARThreadRefresh(TXARConnectionsContainer& Container, TLog Log);
  ~TXARThreadRefresh();  // Terminate() and WaitFor()

  // Any thread: the queue has work.
  void Wake();
  // Any thread: asks the thread to end after its current pass.
  void Terminate();
  // Waits until the thread has ended. REQUIRES: not on the thread itself.
  void WaitFor();

 private:
  void Execute();

  TXARConnectionsContainer& container_;
  TLog log_;
  rtl::TMutex lock_;
  rtl::TCondVar wake_;  // with lock_
  bool pending_ GUARDED_BY(lock_) = false;
  bool terminated_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace xar
