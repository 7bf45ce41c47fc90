#include "platform/rtl/Cleanup.h"

#include <cstdio>
#include <memory>

#include "platform/rtl/Cp1252.h"
#include "platform/rtl/Mutex.h"

namespace rtl {

namespace {

rtl::TMutex gLogLock;
std::shared_ptr<const TCleanupLog> gLog GUARDED_BY(gLogLock);

}  // namespace

void SetCleanupLog(TCleanupLog Log) {
  auto p = Log ? std::make_shared<const TCleanupLog>(std::move(Log)) : nullptr;
  rtl::TMutexLock g(gLogLock);
  gLog = std::move(p);
}

void ReportCleanupFailure(std::string_view What, std::string_view Reason) noexcept {
  try {
    std::string line = "Fallo al limpiar (";
    line.append(What).append("): ").append(Reason);
    std::shared_ptr<const TCleanupLog> log;
    {
      rtl::TMutexLock g(gLogLock);
      log = gLog;
    }
    if (log) (*log)(line);
    else std::fprintf(stderr, "%s\n", Cp1252ToUtf8(line).c_str());
  } catch (...) {
    // Out of memory or a failing log: the line is lost, the cleanup goes on.
  }
}

}  // namespace rtl
