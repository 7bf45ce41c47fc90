// The service manager's readiness protocol: state lines ("READY=1",
// "STOPPING=1", "STATUS=...") sent as one datagram to the socket named by
// $NOTIFY_SOCKET (a path, or "@name" for an abstract socket). Without the
// variable nothing is sent: a run by hand or in a test needs no manager.
// Any thread may call; each call opens and closes its own socket.
#pragma once

#include <string>

namespace os {

// Sends State (lines "NAME=value" separated by "\n", Windows-1252, sent in
// UTF-8). Answers true when a datagram went out; false when the variable is
// unset or empty, the name is not usable, or the send failed.
bool NotifyServiceManager(const std::string& State);

inline bool NotifyReady() { return NotifyServiceManager("READY=1"); }
inline bool NotifyStopping() { return NotifyServiceManager("STOPPING=1"); }
// The status line a manager shows for the service; line breaks become blanks.
bool NotifyStatus(const std::string& Text);

}  // namespace os
