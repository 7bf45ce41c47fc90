// Our side and its reference run in turn in one thread, one slice each per
// iteration, each pair's order swapped from the one before: whatever the
// machine does to a slice (a busy neighbour core, a colder cache) it does to
// the slice beside it. Counters: "ours" and "ref", each side's work per
// second of the thread's CPU time over all its slices, and "ratio", the
// median of the pairs' ratios (our rate over the reference's).
// Register with UseManualTime().
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double MedianOf(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  const size_t n = V.size();
  return n == 0 ? 0 : n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// Work: the units one slice of either side does.
template <class Ours, class Reference>
void RunPaired(benchmark::State& State, double Work, Ours&& OurSlice, Reference&& ReferenceSlice) {
  auto timed = [](auto& Slice) {
    const double t0 = ThreadCpuSeconds();
    Slice();
    return ThreadCpuSeconds() - t0;
  };
  std::vector<double> ratios;
  double ours = 0, ref = 0;
  bool oursFirst = true;
  for (auto _ : State) {
    double a = 0, b = 0;
    if (oursFirst) {
      a = timed(OurSlice);
      b = timed(ReferenceSlice);
    } else {
      b = timed(ReferenceSlice);
      a = timed(OurSlice);
    }
    oursFirst = !oursFirst;
    ours += a;
    ref += b;
    ratios.push_back(b / a);
    State.SetIterationTime(a + b);
  }
  const double slices = static_cast<double>(ratios.size());
  State.counters["ours"] = ours > 0 ? Work * slices / ours : 0;
  State.counters["ref"] = ref > 0 ? Work * slices / ref : 0;
  State.counters["ratio"] = MedianOf(ratios);
}

}  // namespace bench
