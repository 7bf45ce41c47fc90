/*
 * Writes log entries to a sink set at run time or, when none is set, to the system log, and hands
 * out one logger shared by the whole process.
 */
#include "corvane/framework/XAREventLogger.h"

#include <syslog.h>

#include "corvane/framework/NewMidasUtils.h"
#include "platform/rtl/Cp1252.h"

namespace xar {

TMidLogger::TMidLogger(std::string SourceName) : source_(std::move(SourceName)) {}

TMidLogger::~TMidLogger() = default;

void TMidLogger::SetSink(TSink sink) {
  rtl::TMutexLock g(lock_);
  sink_ = std::move(sink);
}

// The sink is copied under lock_ and called after the lock is released, so a sink may itself call
// SetSink or Log. Every entry also goes to the debug output as given.
void TMidLogger::Log(const std::string& Text, int Severity) {
  TSink sink;
  {
    rtl::TMutexLock g(lock_);
    sink = sink_;
  }
  if (sink) {
    sink(Text, Severity);
  } else {
    // The system log is read by people: UTF-8.
    std::string utf8 = rtl::Cp1252ToUtf8(Text);
    ::syslog(LOG_USER | LOG_INFO, "%s: %s", source_.c_str(), utf8.c_str());
  }
  DebugOut("LM->[" + Text + "]");
}

TMidLogger& TXARLogFactory::Logger() {
  static TMidLogger logger("XARLOG");
  return logger;
}

}  // namespace xar
