// Figures with budgets, for the table that ends `scripts/bench`.
//
//     void upload(benchmark::State& state) {
//       for (auto _ : state) bench::atMost(state, "10 MB upload / 1 MB upload", bench::cpuRatio(large, small), 12);
//     }
//     BENCHMARK(upload)->Iterations(1);
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string_view>

namespace tessaro::bench {

using Work = std::function<void()>;

/// Processor seconds, of all threads, that the cheapest of `runs` runs took.
double cpuSeconds(const Work& work, int runs = 5);
/// `cpuSeconds(work) / cpuSeconds(baseline)`, with the runs taking turns so that both meet the same machine.
double cpuRatio(const Work& work, const Work& baseline, int runs = 5);

/// Puts a row in the table. `what` names the figure and its unit.
void atMost(benchmark::State& state, std::string_view what, double figure, double budget);
void atLeast(benchmark::State& state, std::string_view what, double figure, double budget);

}  // namespace tessaro::bench
