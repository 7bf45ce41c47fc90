// The event log of a service: entries go to the system log (syslog(3)) under
// the service's name as ident, facility daemon, with a priority by kind:
// 1 error, 2 warning, 4 information, any other notice. A sink set by the
// program or a test replaces the system log. Any thread may write.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/Mutex.h"

namespace os {

// Kinds of event-log entries, as the service's log kinds number them.
inline constexpr int kEventError = 1;
inline constexpr int kEventWarning = 2;
inline constexpr int kEventInformation = 4;

// The syslog priority (LOG_ERR, LOG_WARNING, LOG_INFO, LOG_NOTICE) of a kind.
int EventPriority(int Kind);

class TEventLog {
 public:
  explicit TEventLog(std::string Ident) : ident_(std::move(Ident)) {}

  const std::string& Ident() const { return ident_; }

  // One entry; Text is Windows-1252 and reaches the system log in UTF-8.
  void Write(const std::string& Text, int Kind);

  // Receives (ident, priority, text) in place of the system log; an empty
  // sink restores it. Called on the writing thread.
  using TSink = std::function<void(const std::string& Ident, int Priority, const std::string& Text)>;
  void SetSink(TSink Sink);

 private:
  std::string ident_;
  rtl::TMutex lock_;
  TSink sink_ GUARDED_BY(lock_);
};

}  // namespace os
