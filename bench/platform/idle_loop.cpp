/*
 * Measures the processor time of the whole process while the main run loop and a worker's loop
 * wait for one second with nothing to do.
 */
#include "bench/kit/figures.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::platform {
namespace {

void idleLoops(benchmark::State& state) {
  const LoopThread worker("worker");
  for (auto _ : state) {
    const double seconds = bench::cpuSeconds([] { RunLoop::runFor(1s); }, 2);
    bench::atMost(state, "two idle run loops, % of a core", 100 * seconds, 0.1);
  }
}
BENCHMARK(idleLoops)->Iterations(1);

}  // namespace
}  // namespace tessaro::platform
