// Any signal at the microphone. Most inputs are runs of one level after a good preamble, so that bits are decoded.
#include <cstdlib>

#include "tessaro/navok/audio/manchester_decoder.h"

using namespace tessaro;
using namespace tessaro::navok;

// Builds a microphone signal from the input and feeds it to the decoder sample by sample, aborting
// if a packet exceeds the decoder's own limit. The first byte sets rate, end detection and batch
// mode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input({data, size});
  const std::uint8_t options = input.u8().value_or(0);
  const int rate = options & 1 ? 7350 : input.u16be().value_or(4000);
  AE1_ManchesterRealTimeDecoder decoder;
  decoder.SetDataRate(rate);
  decoder.SetEndDetectingMethod(options & 2 ? EndDetection::byLength : EndDetection::bySilence);
  decoder.startBatchMode(options >> 6);

  const auto hear = [&](int sample, int count) {
    for (int i = 0; i < count; ++i) {
      if (!decoder.InputSample(static_cast<std::int16_t>(sample))) continue;
      if (toBytes(decoder.GetPacket()).size() > AE1_ManchesterState::kLongestPacket) std::abort();
    }
  };
  // Raw samples use up the input except for an odd last byte, so at most one run follows the
  // preamble.
  if (options & 4) {
    while (const auto sample = input.u16le()) hear(*sample, 1);
  }
  // Flips before each run. A byte of 0xA3 means 3 samples of size 21840, and the largest level, 15
  // * 2184 = 32760, still fits 16 bits.
  int sign = 1;
  for (int half = 0; half < 100; ++half) hear((sign = -sign) * 12000, 3);
  while (const auto run = input.u8()) hear((sign = -sign) * (*run >> 4) * 2184, *run & 0x0F);
  hear(0, 100);
  return 0;
}
