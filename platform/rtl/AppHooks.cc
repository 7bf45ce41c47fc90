#include "platform/rtl/AppHooks.h"

#include <memory>
#include <mutex>

namespace rtl {

namespace {

std::mutex gHookLock;  // guards the two hooks below
std::shared_ptr<const TExceptionHandler> gExceptionHandler;
std::shared_ptr<const std::function<void()>> gProcessMessages;

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  auto p = handler ? std::make_shared<const TExceptionHandler>(std::move(handler)) : nullptr;
  std::lock_guard<std::mutex> g(gHookLock);
  gExceptionHandler = std::move(p);
}

bool HasApplicationExceptionHandler() {
  std::lock_guard<std::mutex> g(gHookLock);
  return gExceptionHandler != nullptr;
}

bool HandleApplicationException(TObject* Sender, const std::exception& E) {
  std::shared_ptr<const TExceptionHandler> h;
  {
    std::lock_guard<std::mutex> g(gHookLock);
    h = gExceptionHandler;
  }
  if (!h) return false;
  try {
    (*h)(Sender, E);
  } catch (...) {
    // The handler is the last stop for an exception.
  }
  return true;
}

void SetProcessMessagesHook(std::function<void()> hook) {
  auto p = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
  std::lock_guard<std::mutex> g(gHookLock);
  gProcessMessages = std::move(p);
}

void ProcessMessages() {
  std::shared_ptr<const std::function<void()>> h;
  {
    std::lock_guard<std::mutex> g(gHookLock);
    h = gProcessMessages;
  }
  if (h) (*h)();
}

}  // namespace rtl
