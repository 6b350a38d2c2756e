// The input as a packet, as samples, and as a packet's signal with damage in it, in chunks of any size.
#include "tessaro/uvomag/parser.h"

#include <algorithm>
#include <cstdlib>

#include "sim/uvomag/modem.h"
#include "tessaro/uvomag/replies.h"

using namespace tessaro;
using namespace tessaro::uvomag;

namespace {

// Tries the input as a packet, then as samples, and last as a modem signal made from its first 20
// bytes with other bytes inserted. Packets that the parser finds go through the same examination
// as the raw input.
void examine(ByteView packet) {
  // The quick test may accept too much, but must not reject a packet that passes the full one.
  if (verifyCardData(packet) && !mayHoldCardData(packet)) std::abort();
  readPus(packet);
  isApplicationResponse(packet);
}

struct Client : ParserClient {
  Verdict processParsedData(ByteView packet) override {
    if (packet.empty()) std::abort();
    examine(packet);
    return Verdict::keepLooking;
  }
  void soundDetected() override {}
};

void parse(ByteView samples, std::size_t chunkSize) {
  Client client;
  Parser parser(client);
  // The bound is inclusive, so 8 samples in chunks of 4 end with an empty chunk, and an empty
  // input still makes one call.
  for (std::size_t at = 0; at <= samples.size(); at += chunkSize) {
    parser.parseWaveData(samples.subspan(at, std::min(chunkSize, samples.size() - at)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input({data, size});
  // At least 1, or the loop in parse would not advance.
  const std::size_t chunkSize = 1 + input.u8().value_or(0);
  const std::size_t damageAt = input.u16be().value_or(0);
  const std::size_t damageLength = input.u8().value_or(0);
  const ByteView rest = input.rest();
  examine(rest);
  parse(rest, chunkSize);

  Bytes signal(100, 128);
  for (const int sample : sim::uvoMagSignal(rest.first(std::min<std::size_t>(rest.size(), 20)), size % 2 == 0)) {
    // Turns 16-bit samples into unsigned bytes around 128: -32768 becomes 0 and 32767 becomes 255.
    signal.push_back(static_cast<std::uint8_t>(128 + sample / 256));
  }
  const ByteView damage = rest.last(std::min(rest.size(), damageLength));
  // Inserts without overwriting, so later samples move back. The signal already holds 100 samples,
  // so the remainder is defined.
  signal.insert(signal.begin() + damageAt % signal.size(), damage.begin(), damage.end());
  signal.resize(signal.size() + 100, 128);
  parse(signal, chunkSize);
  return 0;
}
