/*
 * Turns work into figures and figures into named counters. Times come from the process's processor
 * clock, and the cheapest run counts, since interference from outside tends only to add time. A
 * budget goes into the counter's name and is not compared with the figure here.
 */
#include "bench/kit/figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace tessaro::bench {
namespace {

// Counts the time of all threads. Waiting costs nothing, so sleeping work measures as almost free.
double processSeconds() {
  timespec time{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double secondsOfOneRun(const Work& work) {
  const double start = processSeconds();
  work();
  return processSeconds() - start;
}

// `scripts/bench` finds the rows by the form of the counter's name.
void addRow(benchmark::State& state, std::string_view what, double figure, std::string_view relation, double budget) {
  // A ratio with a budget of 1.3 is named "what [at most 1.3]".
  state.counters[fmt::format("{} [{} {}]", what, relation, budget)] = figure;
}

}  // namespace

double cpuSeconds(const Work& work, int runs) {
  // Infinity loses to the first real time. With `runs` at zero it would be returned as it is.
  double cheapest = std::numeric_limits<double>::infinity();
  for (int run = 0; run < runs; ++run) cheapest = std::min(cheapest, secondsOfOneRun(work));
  return cheapest;
}

double cpuRatio(const Work& work, const Work& baseline, int runs) {
  double cheapestWork = std::numeric_limits<double>::infinity();
  double cheapestBaseline = cheapestWork;
  for (int run = 0; run < runs; ++run) {
    cheapestBaseline = std::min(cheapestBaseline, secondsOfOneRun(baseline));
    cheapestWork = std::min(cheapestWork, secondsOfOneRun(work));
  }
  // The two minima may come from different rounds.
  return cheapestWork / cheapestBaseline;
}

void atMost(benchmark::State& state, std::string_view what, double figure, double budget) {
  addRow(state, what, figure, "at most", budget);
}

void atLeast(benchmark::State& state, std::string_view what, double figure, double budget) {
  addRow(state, what, figure, "at least", budget);
}

}  // namespace tessaro::bench
