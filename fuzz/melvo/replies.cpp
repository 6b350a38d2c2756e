// Whatever a reader sends, cut anywhere, through the session to every reader of replies.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

#include "tessaro/melvo/manager.h"

namespace tessaro::melvo {
namespace {

// Sends the input in pieces of one size to a manager that has this listener and a queued block.
// Events reach the listener, and replies reach readEverything, which tries each reader on them
// whatever they answer and checks that their TLV objects can be written and read back.
struct Listener : MelvoManagerDelegate {
  void accessoryDidDisconnect(MelvoManager&, const platform::Accessory&) override {}
  void keyPressed(MelvoManager&, std::uint64_t) override {}
  void cardStatusChange(MelvoManager&, const CardData& card) override { card.description(); }
  void deviceStatusChange(MelvoManager&, std::uint64_t, const std::optional<std::string>&) override {}
  void batteryStatusChange(MelvoManager&, std::uint64_t) override {}
  void barCodeScan(MelvoManager&, const std::string&) override {}
};

void readEverything(MelvoManager& manager, const MPIResponseData& reply) {
  // Queues itself again first, so that the next reply finds a block waiting.
  manager.queueSolicitedBlock(readEverything);
  readSoftwareInfo(reply);
  readConfiguration(reply);
  readDeviceCapabilities(reply);
  readSystemClock(reply);
  readOnlinePin(reply);
  readP2PEStatus(reply);
  readFileSize(reply);
  parseMaskedTrack2(asText(reply.body));
  for (const auto& object : reply.tlv()) object.outline();

  const Bytes encoded = MPITLVParser::encodeWithArray(reply.tlv());
  // Compares two encodings and not the reply's body, which may have been written in another form.
  if (MPITLVParser::encodeWithArray(MPITLVParser::decodeWithBytes(encoded)) != encoded) std::abort();
}

}  // namespace
}  // namespace tessaro::melvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro::melvo;
  const auto listener = std::make_shared<Listener>();
  MelvoManager manager;
  manager.setDelegate(listener);
  manager.queueSolicitedBlock(readEverything);
  FuzzedDataProvider input(data, size);
  // At least 1, because pieces of 0 bytes would never use up the input. The last piece may be
  // shorter.
  const auto cut = input.ConsumeIntegralInRange<std::size_t>(1, 256);
  while (input.remaining_bytes() > 0) manager.receiveResponse(input.ConsumeBytes<std::uint8_t>(cut));
  return 0;
}
