#include "platform/rtl/AppHooks.h"

#include <memory>

#include "platform/rtl/Mutex.h"

namespace rtl {

namespace {

rtl::TMutex gHookLock;
std::shared_ptr<const TExceptionHandler> gExceptionHandler GUARDED_BY(gHookLock);
std::shared_ptr<const std::function<void()>> gProcessMessages GUARDED_BY(gHookLock);

}  // namespace

void SetApplicationExceptionHandler(TExceptionHandler handler) {
  auto p = handler ? std::make_shared<const TExceptionHandler>(std::move(handler)) : nullptr;
  rtl::TMutexLock g(gHookLock);
  gExceptionHandler = std::move(p);
}

bool HasApplicationExceptionHandler() {
  rtl::TMutexLock g(gHookLock);
  return gExceptionHandler != nullptr;
}

bool HandleApplicationException(TObject* Sender, const std::exception& E) {
  std::shared_ptr<const TExceptionHandler> h;
  {
    rtl::TMutexLock g(gHookLock);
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
  rtl::TMutexLock g(gHookLock);
  gProcessMessages = std::move(p);
}

void ProcessMessages() {
  std::shared_ptr<const std::function<void()>> h;
  {
    rtl::TMutexLock g(gHookLock);
    h = gProcessMessages;
  }
  if (h) (*h)();
}

}  // namespace rtl
