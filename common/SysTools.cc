#include "common/SysTools.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/AppTools.h"
#include "platform/rtl/Cleanup.h"
#include "platform/rtl/Cp1252.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Mutex.h"

namespace common {

std::atomic<bool> DebugMessageEnabled{true};
std::atomic<bool> DebugMessageIncludeAppName{true};
std::atomic<bool> DebugMessageIncludeTime{false};

namespace {

// The output installed, read without a lock: a tracing thread counts itself
// in its band while it uses the output, and SetDebugOutput, once it has
// swapped the output, waits for every band to be empty once. Bands keep
// threads off one another's cache lines.
rtl::TMutex gSetLock;  // one SetDebugOutput at a time
std::atomic<TDebugOutput*> gOutput{nullptr};
struct alignas(64) TBand {
  std::atomic<int> Inside{0};
};
constexpr unsigned kBands = 64;
TBand gBands[kBands];
std::atomic<unsigned> gNextBand{0};

TBand& ThreadBand() {
  thread_local TBand* band = &gBands[gNextBand.fetch_add(1) % kBands];
  return *band;
}

class TInBand {
 public:
  TInBand() : FBand(ThreadBand()) { FBand.Inside.fetch_add(1); }
  ~TInBand() { FBand.Inside.fetch_sub(1, std::memory_order_release); }
  TInBand(const TInBand&) = delete;
  TInBand& operator=(const TInBand&) = delete;

 private:
  TBand& FBand;
};

// Each thread builds its lines in a buffer of its own, kept between lines.
// A line traced while the buffer is in use (by an output that traces) or
// gone (the thread is ending) is built apart.
thread_local bool tBufferGone = false;
struct TLineBuffer {
  std::string Text;
  bool InUse = false;
  ~TLineBuffer() { tBufferGone = true; }
};
thread_local TLineBuffer tBuffer;

void SystemOutput(const std::string& line) {
  const std::string text = rtl::Cp1252ToUtf8(line);
  std::fprintf(stderr, "%s\n", text.c_str());
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text.c_str());
}

// A cleanup step that fails is traced like any other line.
[[maybe_unused]] const bool gCleanupTraced = [] {
  rtl::SetCleanupLog([](const std::string& line) { DebugMessage(line); });
  return true;
}();

}  // namespace

void SetDebugOutput(TDebugOutput output) {
  TDebugOutput* replaced;
  {
    rtl::TMutexLock g(gSetLock);
    replaced = gOutput.exchange(output ? new TDebugOutput(std::move(output)) : nullptr);
    for (TBand& b : gBands)
      while (b.Inside.load() != 0) std::this_thread::yield();
  }
  // No thread is in the replaced output any more.
  delete replaced;
}

void SetDebugMessage(bool Value) { DebugMessageEnabled.store(Value); }

void DebugMessage(std::string_view msg) {
  if (!DebugMessageEnabled.load()) return;
  static const std::string prefix = "[" + ApplicationName() + "] ";
  std::string apart;
  TLineBuffer* own = nullptr;
  if (!tBufferGone && !tBuffer.InUse) {
    own = &tBuffer;
    own->InUse = true;
  }
  std::string& line = own ? own->Text : apart;
  line.clear();
  if (DebugMessageIncludeAppName.load()) line = prefix;
  if (DebugMessageIncludeTime.load()) line += rtl::FormatDateTime("hh:nn:ss:zzz", rtl::Now()) + " ";
  line.append(msg);
  struct TRelease {
    TLineBuffer* Buffer;
    ~TRelease() {
      if (!Buffer) return;
      Buffer->InUse = false;
      if (Buffer->Text.capacity() > 4096) std::string().swap(Buffer->Text);
    }
  } release{own};
  TInBand in;
  if (TDebugOutput* out = gOutput.load()) (*out)(line);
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
