// The PIN pad's bytes give the same messages wherever the reads end, and any message can be parsed, written out again
// and framed.
#include <algorithm>
#include <cstdlib>

#include "tessaro/maldora/wire/frames.h"
#include "tessaro/maldora/wire/response.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::maldora;

namespace {

std::vector<Bytes> messagesOf(ByteView bytes, std::size_t readSize) {
  MessageSplitter splitter;
  std::vector<Bytes> messages;
  while (!bytes.empty()) {
    const std::size_t count = std::min(readSize, bytes.size());
    splitter.append(bytes.first(count));
    bytes = bytes.subspan(count);
    while (auto message = splitter.next()) messages.push_back(std::move(*message));
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  if (size == 0) return 0;
  const ByteView bytes(data + 1, size - 1);
  std::vector<Bytes> messages = messagesOf(bytes, size);
  if (messagesOf(bytes, data[0] + 1U) != messages) std::abort();
  messages.push_back(toBytes(bytes));
  for (const Bytes& message : messages) {
    const REZARIResponse response(message);
    if (response.spdh) response.spdh->getRezariSpdh();
    const SPDHMessage spdh(message);
    const SPDHMessage rewritten(spdh.getRezariSpdh());
    // Written out and read again, a message without ML header keeps its fields in their order.
    const bool hasFields = spdh.isSPDH && !spdh.isMLSPDH && !spdh.fidOrder.empty();
    if (hasFields && (!rewritten.isSPDH || rewritten.fidOrder != spdh.fidOrder)) std::abort();
    frameMessage(message);
  }
  return 0;
}
