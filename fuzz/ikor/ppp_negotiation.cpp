// The deframer, and behind it LCP, IPCP and PAP, in any order of packets and time-outs.
#include <fuzzer/FuzzedDataProvider.h>

#include "sim/ikor/stepped_link.h"

using namespace tessaro;
using sim::PppPeer;

// Two flags from the input set up the link. Each step after that queues bytes for the phone, runs
// the stack once and may move the clock, so packets and time-outs interleave freely.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  sim::SteppedLink link({.negotiates = input.ConsumeBool()},
                        {.requestsNameServers = input.ConsumeBool(), .lcp_echo_interval = 2, .lcp_echo_fails = 3});
  while (input.remaining_bytes() > 0) {
    const auto protocol =
        input.PickValueInArray<std::uint16_t>({0, PppPeer::kLcp, PppPeer::kIpcp, PppPeer::kPap, 0x80FD});
    const Bytes bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>());
    // Protocol 0 means raw bytes without a frame, which test the deframer itself; the others are
    // framed by the peer.
    append(link.toPhone, protocol == 0 ? bytes : link.peer.frame({protocol, bytes}));
    link.stack.ppp_run(true);
    if (input.ConsumeBool()) link.clock += 3001;
  }
  return 0;
}
