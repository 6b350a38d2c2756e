/*
 * Measures the PPP code twice: the speed of framing and deframing in memory, and the processor
 * time that an established link uses while idle. The stream that the framing runs leave behind is
 * the input of the deframing runs, so their order matters.
 */
#include <random>

#include "bench/kit/figures.h"
#include "sim/ikor/networked_terminal.h"
#include "sim/kit/sandbox.h"
#include "tessaro/ikor/network/ppp_channel.h"
#include "tessaro/ikor/ppp/framing.h"

namespace tessaro::ikor {
namespace {

void framing(benchmark::State& state) {
  constexpr std::size_t kPackets = 10'000;
  constexpr double kMegabytes = kPackets * ppp::kDefaultMru / 1e6;
  // The default seed gives the same bytes in every run of the program.
  std::mt19937 random;
  Bytes payload(kPackets * ppp::kDefaultMru);
  for (std::uint8_t& byte : payload) byte = static_cast<std::uint8_t>(random());

  ppp::Framer framer;
  Bytes stream;
  const auto frameAll = [&] {
    // Clearing keeps the capacity, so only the first run pays for growing the buffer, and the
    // cheapest run leaves that out.
    stream.clear();
    for (ByteReader reader(payload); !reader.atEnd();) {
      append(stream, framer.frame({ppp::Protocol::ip, *reader.bytes(ppp::kDefaultMru)}, true));
    }
  };
  const auto deframeAll = [&] {
    ppp::Deframer deframer;
    std::size_t packets = 0;
    // `next` moves `rest` forward, and the count shows whether every packet came back.
    for (ByteView rest = stream; deframer.next(rest);) ++packets;
    if (packets != kPackets) state.SkipWithError("Packets were lost");
  };
  for (auto _ : state) {
    bench::atLeast(state, "PPP framing, MB/s", kMegabytes / bench::cpuSeconds(frameAll), 100);
    bench::atLeast(state, "PPP deframing, MB/s", kMegabytes / bench::cpuSeconds(deframeAll), 100);
  }
}
BENCHMARK(framing)->Iterations(1);

void idleLink(benchmark::State& state) {
  const sim::ConsoleCapture quiet;
  sim::NetworkedTerminal terminal;
  terminal.plugIn();
  const auto channel = ICPPP::sharedChannel();
  channel->openChannel();
  if (!platform::RunLoop::runUntil([&] { return channel->IP().has_value(); }, 30s)) {
    return state.SkipWithError("The link did not come up");
  }
  for (auto _ : state) {
    // The loop runs for one second, so processor seconds are already a share of a core: 0.02 s is
    // 2 %.
    bench::atMost(state, "idle PPP link, % of a core", 100 * bench::cpuSeconds([] { platform::RunLoop::runFor(1s); }),
                  3);
  }
}
BENCHMARK(idleLink)->Iterations(1);

}  // namespace
}  // namespace tessaro::ikor
