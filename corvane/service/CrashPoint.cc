#include "corvane/service/CrashPoint.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvane {

namespace {

struct TCrashAt {
  std::string Step;
  long Count = 1;
  std::atomic<long> Reached{0};
  TCrashAt() {
    const char* v = std::getenv("CORVANE_CRASH_AT");
    if (!v || !*v) return;
    Step = v;
    if (const auto colon = Step.find(':'); colon != std::string::npos) {
      Count = std::strtol(Step.c_str() + colon + 1, nullptr, 10);
      Step.resize(colon);
    }
  }
};

TCrashAt& CrashAt() {
  static TCrashAt at;
  return at;
}

}  // namespace

void CrashPoint(const char* Step) {
  TCrashAt& at = CrashAt();
  if (at.Step.empty() || at.Step != Step) return;
  if (++at.Reached == at.Count) ::raise(SIGKILL);
}

bool SyncFault() {
  static const long nth = [] {
    const char* v = std::getenv("CORVANE_FAIL_SYNC");
    return v && *v ? std::strtol(v, nullptr, 10) : 0L;
  }();
  static std::atomic<long> reached{0};
  return nth > 0 && ++reached == nth;
}

}  // namespace corvane
