// Our side and its reference run in turn in one thread, one slice each per
// iteration, each pair's order swapped from the one before: whatever the
// machine does to a slice (a busy neighbour core, a colder cache) it does to
// the slice beside it. Counters: "ours" and "ref", each side's work per
// second of the thread's CPU time over all its slices, and "ratio", the
// median of the pairs' ratios (our rate over the reference's). The kernel's
// part of a slice (the pages it first touches, which the machine's other
// work makes dear or cheap) is given apart: "ours_sys" and "ref_sys", each
// side's median share of system time, and "ratio_user", the median of the
// pairs' ratios of user time alone.
// Register with UseManualTime().
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// User and system CPU seconds of the calling thread.
struct TThreadTimes {
  double user = 0, sys = 0;
};
inline TThreadTimes ThreadTimes() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

inline double MedianOf(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t n = V.size();
  return n == 0 ? 0 : n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// Work: the units one slice of either side does.
template <class Ours, class Reference>
void RunPaired(benchmark::State& State, double Work, Ours&& OurSlice, Reference&& ReferenceSlice) {
  struct TSlice {
    double cpu = 0, user = 0, sys = 0;
  };
  auto timed = [](auto& Slice) {
    const TThreadTimes r0 = ThreadTimes();
    const double t0 = ThreadCpuSeconds();
    Slice();
    const double cpu = ThreadCpuSeconds() - t0;
    const TThreadTimes r1 = ThreadTimes();
    return TSlice{cpu, r1.user - r0.user, r1.sys - r0.sys};
  };
  std::vector<double> ratios, userRatios, oursSys, refSys;
  double ours = 0, ref = 0;
  bool oursFirst = true;
  for (auto _ : State) {
    TSlice a, b;
    if (oursFirst) {
      a = timed(OurSlice);
      b = timed(ReferenceSlice);
    } else {
      b = timed(ReferenceSlice);
      a = timed(OurSlice);
    }
    oursFirst = !oursFirst;
    ours += a.cpu;
    ref += b.cpu;
    ratios.push_back(b.cpu / a.cpu);
    if (a.user > 0) userRatios.push_back(b.user / a.user);
    oursSys.push_back(a.user + a.sys > 0 ? a.sys / (a.user + a.sys) : 0);
    refSys.push_back(b.user + b.sys > 0 ? b.sys / (b.user + b.sys) : 0);
    State.SetIterationTime(a.cpu + b.cpu);
  }
  const double slices = static_cast<double>(ratios.size());
  State.counters["ours"] = ours > 0 ? Work * slices / ours : 0;
  State.counters["ref"] = ref > 0 ? Work * slices / ref : 0;
  State.counters["ratio"] = MedianOf(ratios);
  State.counters["ratio_user"] = MedianOf(userRatios);
  State.counters["ours_sys"] = MedianOf(oursSys);
  State.counters["ref_sys"] = MedianOf(refSys);
}

}  // namespace bench
