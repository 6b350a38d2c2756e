// Unpacks the blocks of raster lines in which the terminal sends a receipt.
#pragma once

#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::ikor {

/// Collects the lines of one message, one bit a dot.
class RasterLines {
 public:
  struct Block {
    /// What the terminal wants to hear back as the last printed line.
    std::uint32_t lineNumber = 0;
    std::uint64_t lineCount = 0;
    std::optional<std::uint8_t> unknownMethod;
  };

  /// Nothing for a block without a whole head. A record that cannot be decoded ends its block.
  std::optional<Block> addBlock(ByteView bytes);

  const Bytes& data() const { return data_; }
  std::uint64_t lineCount() const { return lineCount_; }

 private:
  /// How many of the repeats had room.
  std::size_t add(ByteView line, std::size_t repeats);

  Bytes data_;
  std::uint64_t lineCount_ = 0;
  bool isFull_ = false;
};

}  // namespace tessaro::ikor
