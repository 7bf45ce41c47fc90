#include "platform/os/EventLog.h"

#include <syslog.h>

#include <cstring>

#include "platform/rtl/Cp1252.h"

namespace os {

namespace {

// openlog keeps the ident pointer: one process-wide copy, changed and used
// under this lock only.
rtl::TMutex gSyslogLock;
char gIdent[128] GUARDED_BY(gSyslogLock);

}  // namespace

int EventPriority(int Kind) {
  switch (Kind) {
    case kEventError:
      return LOG_ERR;
    case kEventWarning:
      return LOG_WARNING;
    case kEventInformation:
      return LOG_INFO;
    default:
      return LOG_NOTICE;
  }
}

void TEventLog::SetSink(TSink Sink) {
  rtl::TMutexLock g(lock_);
  sink_ = std::move(Sink);
}

void TEventLog::Write(const std::string& Text, int Kind) {
  const int priority = EventPriority(Kind);
  TSink sink;
  {
    rtl::TMutexLock g(lock_);
    sink = sink_;
  }
  if (sink) {
    sink(ident_, priority, Text);
    return;
  }
  const std::string ident = rtl::Cp1252ToUtf8(ident_);
  const std::string text = rtl::Cp1252ToUtf8(Text);
  rtl::TMutexLock g(gSyslogLock);
  if (std::strncmp(gIdent, ident.c_str(), sizeof gIdent - 1) != 0) {
    std::strncpy(gIdent, ident.c_str(), sizeof gIdent - 1);
    ::openlog(gIdent, LOG_PID, LOG_DAEMON);
  }
  ::syslog(LOG_DAEMON | priority, "%s", text.c_str());
}

}  // namespace os
