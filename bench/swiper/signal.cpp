// The decoder's speed, and what the audio callbacks allocate.
#include <cstdlib>
#include <new>

#include "bench/kit/figures.h"
#include "sim/swiper/reader.h"
#include "tessaro/platform/audio/audio_device.h"
#include "tessaro/swiper/fsk_controller.h"
#include "tessaro/swiper/power_generator.h"
#include "tessaro/swiper/signal_receiver.h"

namespace {

// Counts for one thread only. That is enough because the benchmark calls the callbacks on its own
// thread, and it keeps allocations by other threads out of the figure.
thread_local std::size_t allocations = 0;

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size)) return memory;
  throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }

namespace tessaro::swiper {
namespace {

using namespace platform;

/// Leaves the calling of its streams to the benchmark.
struct HandDrivenDevice : AudioDevice {
  Result<AudioRoute> route() override { return AudioRoute::headset(); }
  Result<bool> isInputAvailable() override { return true; }
  float outputVolume() override { return 1; }
  Result<> setOutputVolume(float /*volume*/) override { return {}; }
  Result<> prepareStream(const StreamFormat& /*format*/) override { return {}; }
  Result<> stopStream(StreamId /*stream*/) override { return {}; }
  // Starts nothing: it keeps the callback in the slot for its direction, so a second stream in the
  // same direction would replace the first. Both streams get the id 0, which works because
  // `stopStream` ignores it.
  Result<StreamId> startStream(const StreamFormat& format, StreamCallback callback) override {
    (format.direction == StreamDirection::input ? record : play) = std::move(callback);
    return 0;
  }

  // Empty until a stream is started in that direction, and calling an empty one is an error.
  StreamCallback record;
  StreamCallback play;
};

/// A swipe, and a little of the silence after it.
sim::Samples swipe() {
  sim::Samples samples = sim::swiperSignal(sim::SwiperCard{}.package());
  samples.resize(samples.size() + 200);
  return samples;
}

void decoder(benchmark::State& state) {
  constexpr int kSwipes = 100;
  const sim::Samples samples = swipe();
  const auto decode = [&] {
    for (int i = 0; i < kSwipes; ++i) {
      // A lost swipe marks the benchmark as failed but does not leave the loop.
      if (!decodeRecording(samples)) state.SkipWithError("The swipe was lost");
    }
  };
  // The length of the audio in seconds, over all 100 swipes. Divided by the processor time, it
  // tells how many times faster than real time the decoder runs.
  const double seconds = kSwipes * static_cast<double>(samples.size()) / kSampleRate;
  for (auto _ : state)
    bench::atLeast(state, "swiper decoder, times real time", seconds / bench::cpuSeconds(decode), 200);
}
BENCHMARK(decoder)->Iterations(1);

void callbacks(benchmark::State& state) {
  const auto device = std::make_shared<HandDrivenDevice>();
  // Installed before the generator and the receiver exist, so that their streams start on this
  // device.
  setAudioDevice(device);
  const sim::Samples samples = swipe();
  // Allocated ahead of the count and reused for every buffer.
  std::vector<StereoFrame> output(kSamplesPerBuffer);
  for (auto _ : state) {
    ReaderPowerGenerator generator;
    ReaderSignalReceiver receiver;
    // This and `StartRecord` hand the two callbacks to the device, so both have to come before the
    // loop that calls them.
    generator.StartQueue(ReaderPowerGenerator::kSwipeFrequency);
    if (!receiver.StartRecord()) return state.SkipWithError("The recording did not start");

    // Taken after both streams have started, so what they allocate while starting is not counted.
    const std::size_t before = allocations;
    for (std::size_t at = 0; at + kSamplesPerBuffer <= samples.size(); at += kSamplesPerBuffer) {
      device->record({.input = std::span(samples).subspan(at, kSamplesPerBuffer)});
      device->play({.output = output});
    }
    // After the switch-off, the play callback is called until it returns false, so the end of the
    // signal is part of the count as well.
    generator.switchOff();
    while (device->play({.output = output})) continue;
    const std::size_t made = allocations - before;
    bench::atMost(state, "swiper audio callbacks, allocations", static_cast<double>(made), 0);
  }
}
BENCHMARK(callbacks)->Iterations(1);

}  // namespace
}  // namespace tessaro::swiper
