#include "common/SysTools.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/AppTools.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"

namespace common {

std::atomic<bool> DebugMessageEnabled{true};
std::atomic<bool> DebugMessageIncludeAppName{true};
std::atomic<bool> DebugMessageIncludeTime{false};

namespace {

// Shared by the tracing threads, taken alone by SetDebugOutput: once that
// returns, no thread is still in the output it replaced.
std::shared_mutex gOutputLock;  // guards gOutput
TDebugOutput gOutput;

void SystemOutput(const std::string& line) {
  const std::string text = rtl::Cp1252ToUtf8(line);
  std::fprintf(stderr, "%s\n", text.c_str());
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

}  // namespace

void SetDebugOutput(TDebugOutput output) {
  {
    std::unique_lock<std::shared_mutex> g(gOutputLock);
    gOutput.swap(output);
  }
  // The replaced output goes here, outside the lock.
}

void SetDebugMessage(bool Value) { DebugMessageEnabled.store(Value); }

void DebugMessage(std::string_view msg) {
  if (!DebugMessageEnabled.load()) return;
  static const std::string prefix = "[" + ApplicationName() + "] ";
  std::string line;
  line.reserve(prefix.size() + msg.size() + 16);
  if (DebugMessageIncludeAppName.load()) line = prefix;
  if (DebugMessageIncludeTime.load()) line += rtl::FormatDateTime("hh:nn:ss:zzz", rtl::Now()) + " ";
  line.append(msg);
  std::shared_lock<std::shared_mutex> g(gOutputLock);
  if (gOutput) gOutput(line);
  else SystemOutput(line);
}

std::string ApplicationName() {
  static const std::string name = [] {
    std::string file = rtl::ExtractFileName(ExeName());
    return rtl::ChangeFileExt(file, "");
  }();
  return name;
}

std::string GetLoggedUserName() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) return found->pw_name;
  return std::string();
}

bool IsUNCPath(std::string_view path) {
  return path.size() >= 2 && ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'));
}

}  // namespace common
