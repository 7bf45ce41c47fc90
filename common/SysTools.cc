#include "common/SysTools.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "common/AppTools.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"

namespace common {

std::atomic<bool> DebugMessageEnabled{true};
std::atomic<bool> DebugMessageIncludeAppName{true};
std::atomic<bool> DebugMessageIncludeTime{false};

namespace {

std::mutex gOutputLock;  // guards gOutput
std::shared_ptr<const TDebugOutput> gOutput;

void SystemOutput(const std::string& line) {
  const std::string text = rtl::Cp1252ToUtf8(line);
  std::fprintf(stderr, "%s\n", text.c_str());
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

}  // namespace

void SetDebugOutput(TDebugOutput output) {
  auto p = output ? std::make_shared<const TDebugOutput>(std::move(output)) : nullptr;
  std::lock_guard<std::mutex> g(gOutputLock);
  gOutput = std::move(p);
}

void SetDebugMessage(bool Value) { DebugMessageEnabled.store(Value); }

void DebugMessage(std::string_view msg) {
  if (!DebugMessageEnabled.load()) return;
  std::string line;
  if (DebugMessageIncludeAppName.load()) {
    line.push_back('[');
    line.append(ApplicationName());
    line.append("] ");
  }
  if (DebugMessageIncludeTime.load()) line += rtl::FormatDateTime("hh:nn:ss:zzz", rtl::Now()) + " ";
  line.append(msg);
  std::shared_ptr<const TDebugOutput> out;
  {
    std::lock_guard<std::mutex> g(gOutputLock);
    out = gOutput;
  }
  if (out) (*out)(line);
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
