// Event-log writer of the framework. Entries go to the system log under the
// source name (ident), always with the information level, whatever severity
// the caller gives; a sink set by the program or a test replaces the system log.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/Mutex.h"

namespace xar {

class TMidLogger {
 public:
  explicit TMidLogger(std::string SourceName);
  ~TMidLogger();
  TMidLogger(const TMidLogger&) = delete;
  TMidLogger& operator=(const TMidLogger&) = delete;

  // Any thread. Severity: 0 debug, 1 error, 2 warning, 4 information.
  void Log(const std::string& Text, int Severity);

  using TSink = std::function<void(const std::string& Text, int Severity)>;
  // Any thread. An empty sink restores the system log.
  void SetSink(TSink sink);

  const std::string& SourceName() const { return source_; }

 private:
  std::string source_;
  rtl::TMutex lock_;
  TSink sink_ GUARDED_BY(lock_);
};

class TXARLogFactory {
 public:
  // The process's logger for the source "XARLOG", made on first use.
  static TMidLogger& Logger();
};

}  // namespace xar
