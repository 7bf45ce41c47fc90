// Trace output and a few system helpers.
//
// A trace line is "[" + ApplicationName + "] " (when DebugMessageIncludeAppName)
// + the time "hh:mm:ss:zzz " (when DebugMessageIncludeTime) + the text. Lines
// go to standard error and to syslog (LOG_DEBUG) in UTF-8, or to the output
// installed with SetDebugOutput. The flags are atomic: any thread may trace.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "platform/rtl/Format.h"

namespace common {

extern std::atomic<bool> DebugMessageEnabled;         // true at start
extern std::atomic<bool> DebugMessageIncludeAppName;  // true at start
extern std::atomic<bool> DebugMessageIncludeTime;     // false at start

void DebugMessage(std::string_view msg);
inline void DebugMsg(std::string_view msg) { DebugMessage(msg); }
template <class... A>
void DebugMsgFmt(std::string_view fmt, const A&... args) {
  DebugMessage(rtl::Format(fmt, args...));
}
void SetDebugMessage(bool Value);

// Receives each finished line (Windows-1252); nullptr restores standard
// error and syslog. Called on the tracing thread.
using TDebugOutput = std::function<void(const std::string& line)>;
void SetDebugOutput(TDebugOutput output);

// The module's file name without folder and extension ("corvane" for
// /opt/x/corvane, "libbrevik" for libbrevik.so); computed once; empty when
// the name cannot be read.
std::string ApplicationName();
// The user name of the process's effective user; empty when unknown.
std::string GetLoggedUserName();
// True when the path begins with two backslashes (or two slashes, as such a
// path reads once converted).
bool IsUNCPath(std::string_view path);

}  // namespace common
