// CPU time of another process, or of one of its threads, read from /proc.
// The kernel reports it in clock ticks (10 ms at 100 a second): a figure
// is only as good as the ticks it spans.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace bench {

inline double TickSeconds() { return 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// User and system seconds of a stat file (/proc/<pid>/stat or
// /proc/<pid>/task/<tid>/stat); 0 when unreadable. Name: when given, the
// command's name in it.
inline double StatCpuSeconds(const std::string& statPath, std::string* name = nullptr) {
  std::ifstream in(statPath, std::ios::binary);
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) return 0;
  if (name) *name = stat.substr(open + 1, close - open - 1);
  // Fields after the command: state is field 3; utime and stime are 14 and 15.
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) * TickSeconds();
}

// CPU seconds of a whole process so far.
inline double ProcessCpuSeconds(pid_t pid) { return StatCpuSeconds("/proc/" + std::to_string(pid) + "/stat"); }

// CPU seconds of one thread of a process so far.
inline double TaskCpuSeconds(pid_t pid, pid_t tid) {
  return StatCpuSeconds("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

// The thread of a process with the given name (as pthread_setname_np set
// it); -1 when none has it.
inline pid_t ThreadNamed(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm;
    StatCpuSeconds((e.path() / "stat").string(), &comm);
    if (comm == name) return static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return -1;
}

// The thread of a process with the most CPU time so far; -1 when none.
inline pid_t BusiestThread(pid_t pid) {
  pid_t best = -1;
  double most = -1;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const double used = StatCpuSeconds((e.path() / "stat").string());
    if (used > most) most = used, best = static_cast<pid_t>(std::stol(e.path().filename().string()));
  }
  return best;
}

}  // namespace bench
