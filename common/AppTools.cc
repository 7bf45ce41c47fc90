#include "common/AppTools.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/rtl/Mutex.h"
#include "platform/rtl/SysUtils.h"

namespace common {

namespace {

std::string RealPath(const char* path) {
  std::unique_ptr<char, decltype(&::free)> full(::realpath(path, nullptr), &::free);
  return full ? std::string(full.get()) : std::string();
}

}  // namespace

std::string ExeName() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ExeName), &info) != 0 && info.dli_fname && info.dli_fname[0]) {
    std::string name = RealPath(info.dli_fname);
    if (!name.empty()) return name;
  }
  return RealPath("/proc/self/exe");
}

std::string ApplicationPath() { return rtl::IncludeTrailingPathDelimiter(rtl::ExtractFilePath(ExeName())); }

namespace {

std::atomic<TTickFunction> gTick{nullptr};

uint64_t Tick() {
  TTickFunction fn = gTick.load();
  return fn ? fn() : rtl::GetTickCount64();
}

struct AppClock {
  rtl::TMutex Lock;
  bool Set GUARDED_BY(Lock) = false;
  rtl::TDateTime PCTime GUARDED_BY(Lock);
  uint64_t PCTickCount GUARDED_BY(Lock) = 0;
  int64_t PCTimeDif GUARDED_BY(Lock) = 0;  // seconds
};

AppClock& Clock() {
  static AppClock clock;
  return clock;
}

}  // namespace

void SetAppTickFunction(TTickFunction fn) { gTick.store(fn); }

void SetAppDateTime(rtl::TDateTime DateTime) {
  AppClock& c = Clock();
  rtl::TMutexLock g(c.Lock);
  c.PCTime = rtl::Now();
  c.PCTickCount = Tick();
  c.PCTimeDif = rtl::MilliSecondsBetweenSigned(DateTime, c.PCTime) / 1000;
  c.Set = true;
}

rtl::TDateTime GetAppDateTime() {
  AppClock& c = Clock();
  rtl::TMutexLock g(c.Lock);
  if (!c.Set) {
    c.PCTime = rtl::Now();
    c.PCTickCount = Tick();
    c.PCTimeDif = 0;
    c.Set = true;
  }
  const int64_t elapsed = static_cast<int64_t>(Tick() - c.PCTickCount);
  return rtl::IncMilliSecond(c.PCTime, c.PCTimeDif * 1000 + elapsed);
}

rtl::TDateTime GetAppDate() {
  if (AppDateTimeIsLocalTime) return rtl::Date();
  return rtl::DateOf(GetAppDateTime());
}

rtl::TDateTime GetAppTime() {
  if (AppDateTimeIsLocalTime) return rtl::Time();
  return rtl::TimeOf(GetAppDateTime());
}

}  // namespace common
