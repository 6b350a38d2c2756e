// A log line must cost the same however long the log already is.
#include "bench/kit/figures.h"
#include "sim/kit/sandbox.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/services/log_files.h"

namespace tessaro {
namespace {

constexpr int kLines = 1000;
constexpr std::size_t kLargeLog = 10'000'000;

void writeLines() {
  for (int i = 0; i < kLines; ++i) LogfileController::putlog("LIBRARY:a line of an ordinary length, for a log file");
}

void logLine(benchmark::State& state) {
  const sim::Sandbox sandbox;
  platform::console::setSink([](std::string_view) {});
  for (auto _ : state) {
    // Has to come before the large line is written. Its five runs lengthen the new log by only
    // 5,000 short lines.
    const double whenEmpty = bench::cpuSeconds(writeLines);
    // One call makes the log 10 MB long, so the second timing differs from the first mainly in the
    // length of the file.
    LogfileController::putlog(std::string(kLargeLog, 'x'));
    bench::atMost(state, "log line in a 10 MB log / in a new one", bench::cpuSeconds(writeLines) / whenEmpty, 1.5);
  }
}
BENCHMARK(logLine)->Iterations(1);

}  // namespace
}  // namespace tessaro
