#include "platform/os/StopSignal.h"

#include <pthread.h>

#include <csignal>

namespace os {

namespace {

sigset_t StopSignals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

}  // namespace

TStopSignalWatcher::TStopSignalWatcher(std::function<void(int)> OnStop) : onStop_(std::move(OnStop)) {
  sigset_t s = StopSignals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  thread_ = std::thread([this] { Run(); });
}

TStopSignalWatcher::~TStopSignalWatcher() {
  closing_ = true;
  // Wakes the waiting thread; with closing_ set the signal is not a request.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void TStopSignalWatcher::Run() {
  const sigset_t s = StopSignals();
  while (true) {
    int sig = 0;
    if (sigwait(&s, &sig) != 0) continue;
    if (closing_) return;
    if (onStop_) onStop_(sig);
  }
}

}  // namespace os
