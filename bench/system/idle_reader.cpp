// What a connected byte-stream reader costs while nothing happens, by the real clock.
#include "bench/kit/figures.h"
#include "sim/kit/sandbox.h"
#include "simulation/checkout.h"
#include "tessaro/platform/threads/run_loop.h"

namespace till {
namespace {

using tessaro::platform::RunLoop;
using namespace std::chrono_literals;

void idleReader(benchmark::State& state) {
  const tessaro::sim::Sandbox sandbox;
  const tessaro::sim::ConsoleCapture quiet;
  for (const Stack& stack : stacks()) {
    if (stack.name != "ulmepay") continue;
    const Checkout checkout = stack.setUp([](std::string_view) {});
    if (!checkout.till->open()) return state.SkipWithError("The reader did not connect");
    for (auto _ : state) {
      // The simulated reader and servers idle in this process too, so the figure is an upper bound.
      const double seconds = tessaro::bench::cpuSeconds([] { RunLoop::runFor(2s); }, 2);
      tessaro::bench::atMost(state, "a connected, idle byte-stream reader, % of a core", 100 * seconds / 2, 1);
    }
    return;
  }
  state.SkipWithError("There is no byte-stream stack");
}
BENCHMARK(idleReader)->Iterations(1);

}  // namespace
}  // namespace till
