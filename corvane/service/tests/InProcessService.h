// Test support for running the service in the test's own process.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "corvane/service/ServiceComun.h"

namespace corvane::testsupport {

// Starts Service.Run on a thread of its own (its exit status in Runner);
// answers whether the service serves once it reports its start, false when
// it did not report within Wait.
inline bool RunService(TsrvComun& Service, std::future<int>& Runner, std::chrono::seconds Wait) {
  auto started = std::make_shared<std::promise<bool>>();
  auto reported = started->get_future();
  Service.OnStarted = [started](bool serving) { started->set_value(serving); };
  Runner = std::async(std::launch::async, [&Service] { return Service.Run(); });
  if (reported.wait_for(Wait) != std::future_status::ready) return false;
  return reported.get();
}

// Runs Work on the service thread and waits for it.
inline void OnServiceThread(TsrvComun& Service, const std::function<void()>& Work) {
  std::promise<void> done;
  Service.ServiceThread.Post([&] {
    Work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace corvane::testsupport
