// Puts a reader's long message together from frames that each hold a total, a piece number and data.
#pragma once

#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/old_firmware/commands.h"

namespace tessaro::navok::old_firmware {

class PieceAssembly {
 public:
  enum class Outcome {
    /// A repeat, or out of order.
    dropped,
    /// Dropped too: the last piece of a message that is not open, as when its acknowledgement was lost.
    lastPieceAgain,
    incomplete,
    complete,
  };

  /// A payload too short for the two numbers is a whole, empty message.
  Outcome add(CommandId id, ByteView payload);
  /// Of the open message.
  std::size_t count() const { return pieces_.size(); }
  /// The data of each piece of the message that is complete.
  std::vector<Bytes> takePieces();
  Bytes takeJoined();

 private:
  CommandId id_{};
  std::vector<Bytes> pieces_;
};

}  // namespace tessaro::navok::old_firmware
