// The REZARI frame: how messages are wrapped for the PIN pad, and how its bytes are cut into messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::maldora {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kEot = 0x04;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr std::string_view kFs = "\x1c";
inline constexpr std::string_view kGs = "\x1d";
inline constexpr std::string_view kRs = "\x1e";

inline constexpr std::size_t kResponseCodeSize = 3;

// Requests that are a code alone.
inline constexpr std::string_view kResetRequest = "97";
inline constexpr std::string_view kRetryRequest = "98";
inline constexpr std::string_view kSynchronizationRequest = "99";

std::uint8_t computeLRC(ByteView bytes);
/// A lone ACK or NAK, which travels without a frame.
bool isAcknowledgement(ByteView message);
/// The bytes on the wire for a request or an SPDH message. One in ML form loses its ML header and merchant field.
Bytes frameMessage(ByteView message);

/// Cuts the PIN pad's bytes into messages, with the same result wherever the reads end.
class MessageSplitter {
 public:
  void append(ByteView bytes);
  /// A lone ACK or NAK, or a message with its EOT; nothing until more bytes arrive.
  std::optional<Bytes> next();
  bool isEmpty() const { return pending_.empty(); }

 private:
  enum class Place { text, frame, checkByte };

  Bytes takeFront(std::size_t count);

  Bytes pending_;
  /// How many pending bytes are known not to end the message, and what the byte after them is part of.
  std::size_t scanned_ = 0;
  Place place_ = Place::text;
};

// Quick looks at unparsed bytes.
bool vOrirer_isVorirerResponseSpdh(ByteView data);
bool vOrirer_isAck(ByteView data);
bool vOrirer_isNak(ByteView data);
bool vOrirer_isRezariResponseSpdh(ByteView data);
bool vOrirer_isRezariDone(ByteView data);

}  // namespace tessaro::maldora
