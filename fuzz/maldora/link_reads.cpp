// The link hands the conversation the same messages, in the same order, however the PIN pad's reads are cut.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessaro/maldora/link.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::maldora;

namespace {

/// Notes what the link asks of the conversation above it.
struct Conversation : LinkUser {
  bool hasContext() const override { return true; }
  std::optional<Bytes> currentRequest() const override {
    // The literal is split because a hex escape takes every hex digit after it, and would swallow
    // 1250.
    return toBytes(
        asBytes(std::string_view("00\x1c"
                                 "1250")));
  }
  void writeData(ByteView message) override { events.push_back("write " + toText(message)); }
  void didReceive(const REZARIResponse& message) override {
    // Whatever the link passes up must be a complete message, an ACK or a NAK.
    if (!message.isMessageComplete && !message.isACK && !message.isNAK) std::abort();
    // Code, kind and data all go into the event, so the comparison notices changed content and not
    // just a changed count.
    events.push_back("message " + message.REZARIResponseCode + (message.isSPDH ? " spdh " : " ") +
                     toText(message.data));
  }
  void keepAliveDidEnd() override { events.push_back("keep-alive"); }

  std::vector<std::string> events;
};

/// The reads alternate between the two sizes.
std::vector<std::string> eventsOf(ByteView bytes, std::size_t firstSize, std::size_t secondSize) {
  Monitor monitor;
  const TerminalSettings settings;
  Conversation conversation;
  RezariLink link(monitor, settings, conversation);
  monitor.run([&] { link.didConnect(); });
  // With sizes 3 and 5, ten bytes arrive as reads of 3, 5 and 2.
  for (bool isFirst = true; !bytes.empty(); isFirst = !isFirst) {
    const std::size_t count = std::min(isFirst ? firstSize : secondSize, bytes.size());
    link.receive(bytes.first(count));
    bytes = bytes.subspan(count);
  }
  return conversation.events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  // The first two bytes choose the read sizes.
  if (size < 2) return 0;
  const ByteView bytes(data + 2, size - 2);
  // Larger than the input, so everything arrives in one read; this is the reference.
  const auto whole = eventsOf(bytes, bytes.size() + 1, bytes.size() + 1);
  // Gives sizes of 1 to 16 and 1 to 256: 18 and 0 mean reads of 3 and 1. Without the added 1, a
  // size of 0 would never use up the bytes and the loop would not end.
  if (eventsOf(bytes, data[0] % 16 + 1U, data[1] + 1U) != whole) std::abort();
  return 0;
}
