// The demo's peak memory, measured on the program itself, one stack at a time.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "bench/kit/figures.h"
#include "simulation/checkout.h"

extern char** environ;

namespace till {
namespace {

/// The peak resident size of one run of the demo, in MB, or nothing if it did not succeed.
std::optional<double> peakOfDemo(std::string_view stack) {
  std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "till").string();
  std::string name(stack);
  std::array<char*, 3> arguments{program.data(), name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss is in kB.
}

void demoMemory(benchmark::State& state) {
  for (auto _ : state) {
    double highest = 0;
    for (const Stack& stack : stacks()) {
      const auto peak = peakOfDemo(stack.name);
      if (!peak) return state.SkipWithError(fmt::format("The demo of {} failed", stack.name).c_str());
      highest = std::max(highest, *peak);
    }
    tessaro::bench::atMost(state, "the demo's peak memory on any stack, MB", highest, 60);
  }
}
BENCHMARK(demoMemory)->Iterations(1);

}  // namespace
}  // namespace till
