// How a process's memory grows over many sales in a row, on each stack.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <optional>

#include "bench/kit/figures.h"
#include "sim/kit/sandbox.h"
#include "simulation/checkout.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/simulated_clock.h"

namespace till {
namespace {

using tessaro::platform::RunLoop;
using namespace std::chrono_literals;

/// The resident size of this process, in MB.
double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

/// The growth of memory from the 100th to the 1,000th sale, in MB, or nothing if a sale failed.
std::optional<double> growthOverSales(const Stack& stack) {
  tessaro::platform::SimulatedClock::install();
  const tessaro::sim::Sandbox sandbox;
  const Checkout checkout = stack.setUp([](std::string_view) {});
  if (!checkout.till->open()) return std::nullopt;
  const auto sales = [&](int count) {
    for (int i = 0; i < count; ++i) {
      checkout.shop->nextCustomer(true);
      if (!checkout.till->beginSale(1234)) return false;
      if (!RunLoop::runUntil([&] { return !checkout.till->results.empty(); }, 5min)) return false;
      RunLoop::runFor(30s);
      // What the simulators and the till keep of each sale is not the library's.
      checkout.till->results.clear();
      checkout.shop->forgetPastSales();
      if (checkout.maker) checkout.maker->forgetReports();
    }
    return true;
  };
  if (!sales(100)) return std::nullopt;
  const double afterHundred = residentMegabytes();
  if (!sales(900)) return std::nullopt;
  return residentMegabytes() - afterHundred;
}

/// Runs `growthOverSales` in a child process, as a stack is set up once in a process.
std::optional<double> growthInChild(const Stack& stack) {
  std::array<int, 2> pipe{};
  if (::pipe(pipe.data()) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    const auto growth = growthOverSales(stack);
    const double figure = growth.value_or(-1);
    const bool written = write(pipe[1], &figure, sizeof figure) == sizeof figure;
    _exit(growth && written ? 0 : 1);
  }
  close(pipe[1]);
  double figure = -1;
  const bool read = ::read(pipe[0], &figure, sizeof figure) == sizeof figure;
  close(pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return figure;
}

void salesInARow(benchmark::State& state) {
  for (auto _ : state) {
    for (const Stack& stack : stacks()) {
      const auto growth = growthInChild(stack);
      if (!growth) return state.SkipWithError(fmt::format("A sale on {} failed", stack.name).c_str());
      tessaro::bench::atMost(state, fmt::format("{}: memory growth from sale 100 to 1,000, MB", stack.name), *growth,
                             1);
    }
  }
}
BENCHMARK(salesInARow)->Iterations(1);

}  // namespace
}  // namespace till
