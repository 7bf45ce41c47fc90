#include "platform/net/EventLoop.h"

#include <pthread.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <optional>

namespace net {

struct TEventLoopThread::Impl {
  asio::io_context io{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
};

TEventLoopThread::TEventLoopThread(std::string name)
    : name_(std::move(name)), impl_(std::make_unique<Impl>()) {}

TEventLoopThread::~TEventLoopThread() {
  if (Running() && InLoopThread()) {
    std::fprintf(stderr, "TEventLoopThread %s destroyed from its own thread\n", name_.c_str());
    std::abort();
  }
  Stop();
}

void TEventLoopThread::Start() {
  if (thread_.joinable()) return;
  impl_->io.restart();
  impl_->guard.emplace(impl_->io.get_executor());
  std::promise<void> started;
  auto ready = started.get_future();
  thread_ = std::thread([this, &started] {
    id_.store(std::this_thread::get_id());
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    started.set_value();
    impl_->io.run();
  });
  ready.wait();
}

void TEventLoopThread::Stop() {
  if (!thread_.joinable()) return;
  if (InLoopThread()) throw std::logic_error("TEventLoopThread " + name_ + ": Stop called from its own thread");
  impl_->guard.reset();
  impl_->io.stop();
  thread_.join();
  id_.store(std::thread::id());
}

void TEventLoopThread::Post(std::function<void()> work) {
  asio::post(impl_->io, std::move(work));
}

asio::io_context& TEventLoopThread::Context() {
  return impl_->io;
}

}  // namespace net
