// An asio io_context run by one thread of its own. Work that other threads
// need done on that thread is posted to it and runs there in posting order.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace asio {
class io_context;
}

namespace net {

class TEventLoopThread {
 public:
  // Name: the thread's name for debuggers (cut to 15 characters).
  explicit TEventLoopThread(std::string name);
  ~TEventLoopThread();  // Stop()
  TEventLoopThread(const TEventLoopThread&) = delete;
  TEventLoopThread& operator=(const TEventLoopThread&) = delete;

  // Starts the thread; does nothing when it runs already.
  void Start();
  // Stops the loop and joins the thread; handlers not yet run are dropped.
  // Raises std::logic_error when called from the loop's own thread (it
  // cannot wait for itself); destroying the object there aborts the program.
  void Stop();
  bool Running() const { return thread_.joinable(); }

  // Any thread. The handler runs on the loop's thread.
  void Post(std::function<void()> work);
  // True on the loop's own thread.
  bool InLoopThread() const { return std::this_thread::get_id() == id_.load(); }

  asio::io_context& Context();

 private:
  struct Impl;
  std::string name_;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<std::thread::id> id_{};
};

}  // namespace net
