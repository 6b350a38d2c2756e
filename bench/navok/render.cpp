// The audio callback at its busiest: answers arrive back to back, at both rates, while a signal plays.
#include <atomic>
#include <cstdlib>
#include <new>
#include <numeric>

#include "bench/kit/figures.h"
#include "sim/navok/modem.h"
#include "tessaro/navok/audio/player_and_recorder.h"

namespace {

// Atomic, because any thread may allocate through the replaced operator.
std::atomic<std::size_t> allocations{0};

}  // namespace

// Not inlined, so that the compiler does not see `malloc` paired with `delete`.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}
// Memory from the replaced `new` comes from `malloc`, so both forms of `delete` have to end in
// `free`.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace tessaro::navok {
namespace {

constexpr std::size_t kFramesPerBuffer = 256;
constexpr int kSeconds = 20;

// Strings together waves at alternating bit rates, with 256 samples of silence after each, until
// 20 seconds are full. The last resize cuts to the exact length, so the final wave may be
// incomplete.
sim::Samples answers() {
  Bytes frame(250);
  std::iota(frame.begin(), frame.end(), 0);
  sim::Samples samples;
  for (int i = 0; samples.size() < kSeconds * kSampleRate; ++i) {
    const sim::Samples wave = sim::navokWave(frame, {.bitRate = i % 2 == 0 ? 7350.0 : 4000.0});
    samples.insert(samples.end(), wave.begin(), wave.end());
    samples.resize(samples.size() + kFramesPerBuffer);
  }
  samples.resize(kSeconds * kSampleRate);
  return samples;
}

void render(benchmark::State& state) {
  const sim::Samples input = answers();
  Bytes output(kFramesPerBuffer * platform::kBytesPerOutputFrame);
  platform::Wakeup wakeup(platform::RunLoop::main(), [] {});
  AE1_CommandGenerator generator;
  AE1_AudioPlayerAndRecorder player(generator, [&] { wakeup.signal(); });
  // The same two rates that `answers` alternates between.
  player.SetDataRate(7350, 4000);
  player.setEndDetection(EndDetection::bySilence);
  generator.setAudioCallbackCode(OutputLayout::withTones);

  std::size_t allocated = 0;
  const auto play = [&] {
    // Ten seconds' worth of bits at 3,000 a second: 10 * 3000 / 8 = 3,750 bytes. With the ten
    // seconds of tone, this matches the 20 seconds of input.
    const Bytes command(kSeconds / 2 * 3000 / 8, 0x96);
    generator.GenerateTone_FreqAndCommand({9000, kSeconds / 2.0}, command, waveLength(command.size(), 3000));
    // Read after the signal is set up, so only allocations made during the callbacks are counted.
    const std::size_t before = allocations;
    // Passes whole buffers only and leaves out a shorter remainder.
    for (std::size_t at = 0; at + kFramesPerBuffer <= input.size(); at += kFramesPerBuffer) {
      player.render(std::span(input).subspan(at, kFramesPerBuffer), output, platform::AudioStatus::ok);
    }
    allocated += allocations - before;
  };
  for (auto _ : state) {
    bench::atLeast(state, "NAVOK render callback, times real time", kSeconds / bench::cpuSeconds(play), 200);
    // Has to follow the speed figure, whose runs fill `allocated`. The sum covers all five runs,
    // so a single allocation in any of them breaks the budget.
    bench::atMost(state, "NAVOK render callback, allocations", static_cast<double>(allocated), 0);
  }
}
BENCHMARK(render)->Iterations(1);

}  // namespace
}  // namespace tessaro::navok
