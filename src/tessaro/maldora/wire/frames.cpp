/*
 * Wraps outgoing messages for the PIN pad and cuts its incoming bytes back into messages.
 * frameMessage parses a message as SPDH to choose between a bare acknowledgement, plain text with
 * an EOT and a frame with a check byte. MessageSplitter keeps unfinished bytes between calls:
 * append adds to them, and next scans on from where it stopped. The vOrirer functions look at the
 * first few bytes without parsing.
 */
#include "tessaro/maldora/wire/frames.h"

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/wire/spdh.h"

namespace tessaro::maldora {
namespace {

constexpr std::array<std::string_view, 6> kCodesThatGoOn{"162", "166", "051", "052", "099", "307"};

std::string withoutMlParts(std::string_view message) {
  std::string body(message.substr(kMlHeaderSize));
  if (const auto field = body.find(kMerchantFieldStart); field != std::string::npos) {
    const std::size_t fieldSize = kMerchantFieldStart.size() + kMerchantIdSize;
    // A single byte left behind the merchant field goes with it; the ETX is put back below if the
    // body no longer ends with one.
    const bool oneByteFollows = field + fieldSize + 1 == body.size();
    body.erase(field, oneByteFollows ? fieldSize + 1 : fieldSize);
    logLine("spdh response going back into iKOM: {} bytes", body.size());
  }
  if (!body.ends_with(kEtx)) body += kEtx;
  return body;
}

// The check byte covers the body but not the STX. No ETX is added here, so the body must bring its
// own, as the output of getRezariSpdh does.
Bytes checkedFrame(ByteView body) { return ByteWriter{}.u8(kStx).bytes(body).u8(computeLRC(body)).u8(kEot).take(); }

}  // namespace

std::uint8_t computeLRC(ByteView bytes) { return xorCheckByte(bytes); }

bool isAcknowledgement(ByteView message) {
  return message.size() == 1 && (vOrirer_isAck(message) || vOrirer_isNak(message));
}

Bytes frameMessage(ByteView message) {
  if (isAcknowledgement(message)) return toBytes(message);
  const SPDHMessage spdh(message);
  if (spdh.isMLSPDH) return checkedFrame(asBytes(withoutMlParts(asText(message))));
  if (!spdh.isSPDH) return ByteWriter{}.bytes(message).u8(kEot).take();
  logLine("Got pure spdh instead of ML");
  return checkedFrame(message);
}

void MessageSplitter::append(ByteView bytes) { tessaro::append(pending_, bytes); }

std::optional<Bytes> MessageSplitter::next() {
  if (vOrirer_isAck(pending_) || vOrirer_isNak(pending_)) return takeFront(1);
  while (scanned_ < pending_.size()) {
    const std::uint8_t byte = pending_[scanned_++];
    // The byte after ETX is passed over whatever its value. A check byte of 04 would otherwise
    // count as EOT and cut the message one byte early.
    if (place_ == Place::checkByte) {
      place_ = Place::text;
    } else if (byte == kEot) {
      return takeFront(scanned_);
    } else if (byte == kStx) {
      place_ = Place::frame;
    } else if (byte == kEtx && place_ == Place::frame) {
      place_ = Place::checkByte;
    }
  }
  return std::nullopt;
}

Bytes MessageSplitter::takeFront(std::size_t count) {
  const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(count);
  Bytes message(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
  // The bytes left over begin a new message, so the scan must start again at 0 and outside a
  // frame.
  scanned_ = 0;
  place_ = Place::text;
  return message;
}

bool vOrirer_isVorirerResponseSpdh(ByteView data) {
  return data.size() >= kSpdhHeaderSize && asText(data).starts_with(kMlMark);
}

bool vOrirer_isAck(ByteView data) { return asText(data).starts_with(kAck); }
bool vOrirer_isNak(ByteView data) { return asText(data).starts_with(kNak); }

bool vOrirer_isRezariResponseSpdh(ByteView data) {
  // Offset 4 lies behind the three-byte code and one more byte, where the device type of a framed
  // SPDH header stands.
  const auto deviceType = slice(data, kResponseCodeSize + 1, 2);
  return deviceType && asText(*deviceType) == "9.";
}

bool vOrirer_isRezariDone(ByteView data) {
  return std::ranges::count(kCodesThatGoOn, asText(data).substr(0, kResponseCodeSize)) == 0;
}

}  // namespace tessaro::maldora
