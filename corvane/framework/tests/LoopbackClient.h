// A blocking TCP client on loopback for the server tests: it sends raw bytes
// and reads lines as the server wrote them (CR LF kept). Reads give up after
// ten seconds so that a missing line fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "platform/net/tests/RawClient.h"

namespace xar::test {

class LoopbackClient : public net::test::RawClient {
 public:
  using RawClient::RawClient;

  // Sends every byte; false when the socket failed.
  bool Send(const std::string& bytes) { return SendAll(bytes); }
};

// Record buffer bytes written by hand: header 7F 12 14, each field followed
// by 12, the record closed by 14, one more 14. Fields are taken as they are
// (callers escape by hand where a test needs it).
std::string Rec(std::initializer_list<std::string> fields);

// Holds a server object inside Execute until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  // Called by the server object: marks it entered, then waits for Open.
  void Enter() {
    std::unique_lock<std::mutex> g(m);
    entered = true;
    cv.notify_all();
    cv.wait(g, [&] { return open; });
  }
  // False when nothing entered within ten seconds.
  bool AwaitEntered() {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace xar::test
