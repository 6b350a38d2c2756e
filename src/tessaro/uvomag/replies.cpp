/*
 * Sorts packets by their shape: length, leading status byte, framing and check bytes. The swipe
 * task accepts a packet by `verifyCardData`, and logging uses the looser `mayHoldCardData`. The
 * connect task passes each answer to `readPus`, which looks for a greeting first and for command
 * replies after that.
 */
#include "tessaro/uvomag/replies.h"

#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/uvomag/commands.h"
#include "tessaro/uvomag/peer_names.h"

namespace tessaro::uvomag {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kVersionMark = 'V';
constexpr std::size_t kBootloaderAnswerSize = 15;

constexpr std::size_t kBlockHeadSize = 4;  // The status byte, STX and the length.
constexpr std::size_t kBlockTailSize = 3;  // LRC, checksum and ETX.

bool beginsLikeTrackText(ByteView packet) {
  constexpr std::string_view kStartSentinels = "%;\x7F";
  // Byte 0 is the status, so the sentinel is looked for in byte 1.
  return packet.size() >= 2 && kStartSentinels.find(static_cast<char>(packet[1])) != std::string_view::npos;
}

bool isSoundBlock(ByteView packet) {
  // Seven bytes are the least that hold head and tail; with fewer, the payload length below would
  // wrap around.
  if (packet.size() < kBlockHeadSize + kBlockTailSize) return false;
  const ByteView payload = packet.subspan(kBlockHeadSize, packet.size() - kBlockHeadSize - kBlockTailSize);
  const ByteView tail = packet.last(kBlockTailSize);
  return tail[0] == xorCheckByte(payload) && tail[1] == sumCheckByte(payload);
}

bool isBaudRateReport(ByteView reply) {
  return reply.size() == 6 && reply[0] == kAck && asText(reply.subspan(1)).starts_with("9600");
}

}  // namespace

bool verifyCardData(ByteView packet) {
  // `back` needs a packet that is not empty, which the sentinel test before it ensures.
  return (beginsLikeTrackText(packet) && packet.back() == '\r') || isSoundBlock(packet);
}

bool mayHoldCardData(ByteView packet) { return beginsLikeTrackText(packet) || isSoundBlock(packet); }

PowerUpClass readPus(ByteView reply) {
  // Without a NUL, `find` gives npos and `substr` keeps the whole text.
  const std::string_view text = asText(reply).substr(0, asText(reply).find('\0'));
  // The full greetings come before the prefix, which both contain. "SPPMSR2" matches neither of
  // them and ends as `laterGeneration`.
  if (contains(text, kFirstGenerationGreeting)) return PowerUpClass::firstGeneration;
  if (contains(text, kThirdGenerationGreeting)) return PowerUpClass::thirdGeneration;
  if (contains(text, kGreetingPrefix)) return PowerUpClass::laterGeneration;

  const bool refused = reply.size() == 2 && reply[0] == kNak;
  // A refusal is NAK and one more byte, whatever that byte is.
  if (isAcknowledgementOf(reply, kVersionMark) || isBLMResponse(reply) || refused) return PowerUpClass::bootloader;
  if (isAcknowledgement(reply) || isBaudRateReport(reply)) return PowerUpClass::baudRateSet;
  return PowerUpClass::none;
}

std::string_view logLabel(PowerUpClass answer) {
  switch (answer) {
    case PowerUpClass::bootloader:
      return "blm";
    case PowerUpClass::baudRateSet:
      return "baud";
    case PowerUpClass::firstGeneration:
      return "1";
    case PowerUpClass::laterGeneration:
    case PowerUpClass::thirdGeneration:
      return "2n3";
    case PowerUpClass::none:
      break;
  }
  return "";
}

bool isBLMResponse(ByteView reply) {
  return reply.size() == kBootloaderAnswerSize && reply[0] == kAck && reply[1] == kVersionMark;
}

bool isApplicationResponse(ByteView reply) {
  // ETX is last but one, with a single byte after it, so the shortest reply has five bytes.
  return reply.size() > 4 && reply[0] == kAck && reply[1] == kStx && reply[reply.size() - 2] == kEtx;
}

bool isAcknowledgement(ByteView reply) { return reply.size() == 1 && reply[0] == kAck; }

bool isAcknowledgementOf(ByteView reply, std::uint8_t block) {
  return reply.size() == 2 && reply[0] == kAck && reply[1] == block;
}

}  // namespace tessaro::uvomag
