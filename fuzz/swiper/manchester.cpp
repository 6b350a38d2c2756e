// The input as a packet's signal and then as runs of samples, at any rate and with either end method.
#include <algorithm>

#include "sim/swiper/reader.h"
#include "tessaro/swiper/manchester_decoder.h"

using namespace tessaro;
using namespace tessaro::swiper;

// Builds one list of samples, a packet's signal followed by runs of a constant level, and plays it
// into a decoder set up from the first byte. Results are not compared, so only a crash or a
// sanitizer report counts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Rate = Reader_ManchesterRealTimeDecoder::SamplingRate;
  ByteReader input({data, size});
  const std::uint8_t options = input.u8().value_or(0);
  Reader_ManchesterRealTimeDecoder decoder;
  decoder.SetEndDetectingMethod((options & 1) != 0 ? EndDetectingMethod::length : EndDetectingMethod::endOfSignal);
  decoder.SetSamplingRate((options & 2) != 0 ? Rate::hz16000 : Rate::hz44100);
  decoder.SetDataRate(options >> 4);

  // At most 31 bytes and no more than remain, so the read below has a value.
  const std::size_t packetSize = std::min<std::size_t>(input.u8().value_or(0) % 32, input.remaining());
  sim::Samples samples = sim::swiperSignal(*input.bytes(packetSize));
  // The same two bytes give level and length: 0x8005 adds 5 samples of -32763.
  while (const auto level = input.u16be())
    samples.insert(samples.end(), *level % 32, static_cast<std::int16_t>(*level));

  const bool fetches = (options & 4) != 0;
  // Holds 0 to 63 bytes whatever the packet's length, so GetPacket also meets buffers that are too
  // small.
  Bytes packet(size % 64);
  for (const std::int16_t sample : samples) {
    if (decoder.InputSample(sample) && fetches) decoder.GetPacket(packet);
  }
  return 0;
}
