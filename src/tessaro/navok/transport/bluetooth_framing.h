// How frames are wrapped for a Bluetooth link, and found again in the pieces that it delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

inline constexpr std::uint8_t kStuffingStart = 0xAA;
inline constexpr std::uint8_t kC08DataPacket = 0xF0;

/// AA, the frame with a CC ahead of every AA, BB and CC, and BB.
Bytes addByteStuffing(ByteView frame);
/// Leaves a frame alone that does not begin with AA. One of fewer than four bytes keeps its marks.
Bytes removeByteStuffing(ByteView frame);

/// The byte that makes the sum of a packet 0.
std::uint8_t calculateC08_BleChecksum(ByteView bytes);
/// The low-energy packets for a C08 frame that has no preamble.
std::vector<Bytes> repackageForC08_BLE_Array(ByteView frame, std::size_t subDataSize);

/// Collects what a link delivers. Each `take` gives the whole frames of one format and keeps what is left over.
class Reassembler {
 public:
  void append(ByteView data) { tessaro::append(pending_, data); }
  /// For stuffed frames: data that is not inside a frame is dropped.
  void appendStuffed(ByteView data);
  void clear();

  /// Channel frames, or an old reader's stuffed answer to the command 0x50.
  std::vector<Bytes> takeC11();
  std::vector<Bytes> takeC08(int subProtocolVersion);
  std::vector<Bytes> takeC10();

  bool endsWithStuffedFrame() const;
  /// Without their stuffing. This one keeps nothing: a frame that has not ended is given up.
  std::vector<Bytes> takeStuffed();

 private:
  Bytes takeFront(std::size_t count);

  Bytes pending_;
  /// The frame that C08 packets have carried so far.
  Bytes collected_;
};

}  // namespace tessaro::navok
