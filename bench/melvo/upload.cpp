// An upload over partial writes costs time in proportion to its size.

#include "bench/kit/figures.h"
#include "sim/kit/sandbox.h"
#include "sim/melvo/reader.h"
#include "tessaro/melvo/manager.h"
#include "tessaro/platform/device/console.h"

namespace tessaro {
namespace {

constexpr std::size_t kMegabyte = 1'000'000;
// The simulated reader's write limit: a megabyte needs at least 1,000,000 / 256, or about 3,907,
// writes.
constexpr std::size_t kWriteSize = 256;

// Waits for a successful reply. A failed reply leaves the flag false, so the loop then runs to its
// limit of five minutes before this returns false.
bool upload(std::size_t size) {
  sim::MelvoReader reader;
  reader.limitWrites(kWriteSize);
  reader.plugIn();
  melvo::MelvoManager manager;
  manager.openSessionWithProtocolName(reader.description(), std::string(sim::kMelvoProtocol));
  bool uploaded = false;
  manager.uploadBinary(Bytes(size), "update", [&](auto&, const auto& reply) { uploaded = reply.isSuccess(); });
  return platform::RunLoop::runUntil([&] { return uploaded; }, 5min);
}

void uploadScaling(benchmark::State& state) {
  const sim::Sandbox sandbox;
  platform::console::setSink([](std::string_view) {});
  // `&=` keeps a failure from any run, including one that was not the cheapest, and it is reported
  // after the loop.
  bool allUploaded = true;
  for ([[maybe_unused]] auto _ : state) {
    const double ratio =
        bench::cpuRatio([&] { allUploaded &= upload(10 * kMegabyte); }, [&] { allUploaded &= upload(kMegabyte); });
    bench::atMost(state, "Melvo: 10 MB upload / 1 MB upload", ratio, 12);
  }
  if (!allUploaded) state.SkipWithError("An upload failed.");
}
BENCHMARK(uploadScaling)->Iterations(1);

}  // namespace
}  // namespace tessaro
