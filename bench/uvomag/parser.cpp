// How much faster than real time the parser gets through one swipe after another.
#include "tessaro/uvomag/parser.h"

#include <algorithm>
#include <numeric>

#include "bench/kit/figures.h"
#include "sim/uvomag/modem.h"
#include "tessaro/uvomag/recorder.h"

namespace tessaro::uvomag {
namespace {

constexpr int kSwipes = 100;

struct Counter : ParserClient {
  Verdict processParsedData(ByteView /*packet*/) override {
    ++packets;
    // Keeps the parser going, so that one Counter sees all the swipes of the recording.
    return Verdict::keepLooking;
  }
  void soundDetected() override {}

  int packets = 0;
};

void parser(benchmark::State& state) {
  Bytes packet(200);
  std::iota(packet.begin(), packet.end(), 0);
  ByteWriter recording;
  for (int i = 0; i < kSwipes; ++i) {
    // Scales samples to unsigned bytes around a midpoint of 128: 32767 becomes 255 and -32768
    // becomes 0. The 500 midpoint bytes that follow put silence between two swipes.
    for (const int sample : sim::uvoMagSignal(packet)) recording.u8(128 + sample / 256);
    recording.fill(128, 500);
  }
  const ByteView samples = recording.view();

  const auto parse = [&] {
    Counter counter;
    Parser parser(counter);
    // The last chunk may be shorter, so its length is cut to what is left.
    for (std::size_t at = 0; at < samples.size(); at += BQ::kChunkSize) {
      parser.parseWaveData(samples.subspan(at, std::min(BQ::kChunkSize, samples.size() - at)));
    }
    if (counter.packets != kSwipes) state.SkipWithError("A packet was lost");
  };
  // One byte is one sample, so this is the playing time. At the limit of 200, a 100-second
  // recording may take half a second of CPU time.
  const double seconds = static_cast<double>(samples.size()) / kRecordingRate;
  for (auto _ : state)
    bench::atLeast(state, "UvoMag decoder, times real time", seconds / bench::cpuSeconds(parse), 200);
}
BENCHMARK(parser)->Iterations(1);

}  // namespace
}  // namespace tessaro::uvomag
