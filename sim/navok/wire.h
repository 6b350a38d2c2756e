// A NAVOK reader's own view of the frames, which shares no code with the library's.
#pragma once

#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::sim::navok_wire {

std::uint8_t crc(ByteView bytes);
/// With the start values 0x1234 and 0x5678.
std::uint8_t specialCheck(ByteView bytes);

/// The outer frame of current firmware. With no payload it is an ACK, or a NACK if the status is not 0.
struct Channel {
  Bytes payload;
  int block = 0;
  int lastBlock = 0;
  int status = 0;
  bool isResend = false;
  bool isEncrypted = false;

  bool operator==(const Channel&) const = default;
};
/// Reads `NavokBurst::frame`. Nothing unless it is an intact channel frame.
std::optional<Channel> parseChannel(ByteView frame);
Bytes encode(const Channel& channel);

/// The message inside one or several channel frames.
struct Api {
  std::uint16_t id = 0;
  Bytes data;
  std::uint8_t status = 0;

  bool operator==(const Api&) const = default;
};
std::optional<Api> parseApi(ByteView payload);
Bytes encode(const Api& api);

/// The frame of old firmware, and of the command 0x50 for any reader. An acknowledgement (ID 0xF1) has no resend byte
/// and no length; the reader's carries two bytes of data.
struct OneByteId {
  std::uint8_t id = 0;
  Bytes data;
  std::uint8_t resendByte = 0;

  bool operator==(const OneByteId&) const = default;
};
/// Reads `NavokBurst::frame`. Nothing unless it is an intact frame of this kind.
std::optional<OneByteId> parseOneByteId(ByteView frame);
/// Adds no special check byte; where one is due, the caller appends it to the data.
Bytes encode(const OneByteId& frame);

}  // namespace tessaro::sim::navok_wire
