// The service's timers: steady timers on the service thread, enabled and
// disabled, with an interval whose change restarts the wait. Service thread.
#pragma once

#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <utility>

#include "corvane/service/ServiceComun.h"

namespace corvane {

struct TsrvComun::TTimer {
  explicit TTimer(asio::io_context& io, std::function<void()> Tick = {}) : timer(io), onTick(std::move(Tick)) {}
  asio::steady_timer timer;
  bool enabled = false;
  int intervalMs = 2000;
  std::function<void()> onTick;
  unsigned generation = 0;  // a wait of an older arming is stale

  // The next tick comes an interval from now (none while disabled).
  void Arm() {
    ++generation;
    timer.cancel();
    if (!enabled) return;
    timer.expires_after(std::chrono::milliseconds(intervalMs));
    timer.async_wait([this, g = generation](const std::error_code& ec) {
      if (!ec && enabled && g == generation && onTick) onTick();
    });
  }
  void SetEnabled(bool On) {
    if (On == enabled) return;
    enabled = On;
    Arm();
  }
  void SetInterval(int Ms) {
    if (Ms == intervalMs) return;
    intervalMs = Ms;
    Arm();
  }
};

}  // namespace corvane
