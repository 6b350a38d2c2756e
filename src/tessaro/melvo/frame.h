// The frames in which commands go to the reader and replies come back.
//
//     command:  NAD PCB LEN | CLA INS P1 P2 [Lc data] [Le] | LRC
//     reply:    NAD PCB LEN | body SW1 SW2                 | LRC     (a chained frame has no status words)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/melvo/peer_names.h"
#include "tessaro/melvo/tlv.h"

namespace tessaro::melvo {

/// Nothing for a command whose arguments do not fit in a frame.
using CommandFrame = std::optional<Bytes>;
using OptionalByte = std::optional<std::uint8_t>;

namespace MPICommandCreator {

/// The header holds CLA, INS, P1 and P2, most significant first; a given P1 or P2 replaces the header's.
CommandFrame commandWithType(std::uint64_t header, OptionalByte p1 = {}, OptionalByte p2 = {}, ByteView dataField = {},
                             OptionalByte le = {}, NodeAddress nad = kMpiNode);
CommandFrame commandWithHeader(std::uint64_t header, OptionalByte p1, OptionalByte p2, ByteView dataField,
                               OptionalByte le, NodeAddress nad = kMpiNode);
/// The data field holds at most 250 bytes, or 249 with Le.
CommandFrame commandWithCla(std::uint8_t cla, std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                            ByteView dataField = {}, OptionalByte le = {}, NodeAddress nad = kMpiNode);

/// Appends the check byte, and also returns a copy.
Bytes addLRC(Bytes& frame);
std::uint8_t calculateLRC(ByteView bytes);

}  // namespace MPICommandCreator

/// One frame from the reader, or a reply joined from several. For one thread at a time.
class MPIResponseData {
 public:
  /// The whole frames only.
  static std::vector<Bytes> splitResponse(ByteView bytes);
  /// Checks neither LEN nor LRC. The fields that a short frame has no room for stay absent.
  static MPIResponseData parseResponse(ByteView frame);
  /// Made locally, for a command that the reader does not answer.
  static MPIResponseData simpleSuccessResponse();
  /// Made locally, for a command that could not be framed: 67 00, "wrong length".
  static MPIResponseData refusalResponse();

  bool isSuccess() const;
  bool isChainResponse() const;
  bool isUnsolicitedResponse() const;
  bool isSolicitedResponse() const { return !isUnsolicitedResponse(); }
  /// The status words as four hexadecimal digits.
  std::string sw() const;

  /// The body, decoded when it is first asked for.
  const TLVList& tlv() const;
  void setTlv(TLVList objects) { tlv_ = std::move(objects); }

  /// Parses `raw` afresh.
  MPIResponseData copy() const { return parseResponse(raw); }

  Bytes raw;
  OptionalByte nad;
  OptionalByte pcb;
  OptionalByte len;
  Bytes body;
  OptionalByte sw1;
  OptionalByte sw2;
  OptionalByte lrc;

 private:
  mutable std::optional<TLVList> tlv_;
};

/// Cuts a byte stream into frames. A read may end anywhere; the tail waits for the next one.
class FrameSplitter {
 public:
  void append(ByteView bytes);
  /// The next whole frame, or nothing until more bytes arrive.
  std::optional<Bytes> next();

 private:
  Bytes pending_;
  std::size_t consumed_ = 0;
};

/// Joins chained frames into one reply, with the first frame's address and unsolicited bit and the last one's status.
class ChainJoiner {
 public:
  /// Nothing while more frames are to come.
  std::optional<MPIResponseData> add(ByteView frame);

 private:
  Bytes joined_;
};

/// The splitter and the joiner together: bytes in, whole replies out.
class ReplyAssembler {
 public:
  void append(ByteView bytes) { splitter_.append(bytes); }
  std::optional<MPIResponseData> next();

 private:
  FrameSplitter splitter_;
  ChainJoiner joiner_;
};

}  // namespace tessaro::melvo
