// The simulated iKOR terminal's own reading and writing of message frames.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::sim {

/// A message, or one of its fields: `IkorNode::message(0x61010002, {IkorNode::number(0x40002070, 1)})`.
struct IkorNode {
  std::uint32_t tag = 0;
  Bytes value;
  std::vector<IkorNode> fields;

  static IkorNode message(std::uint32_t tag, std::vector<IkorNode> fields = {});
  static IkorNode bytes(std::uint32_t tag, ByteView value);
  /// Little-endian.
  static IkorNode number(std::uint32_t tag, std::uint32_t value, std::size_t width = 1);
  /// Without a terminator.
  static IkorNode text(std::uint32_t tag, std::string_view value);

  /// The first field with that tag, or null.
  const IkorNode* find(std::uint32_t fieldTag) const;
  /// Empty, or 0, for a field that is not there.
  Bytes valueOf(std::uint32_t fieldTag) const;
  std::uint32_t numberOf(std::uint32_t fieldTag) const;

  bool operator==(const IkorNode&) const = default;
};

/// Lets GoogleTest show a message.
void PrintTo(const IkorNode& node, std::ostream* stream);

Bytes encodeIkorFrame(const IkorNode& message);

/// Takes the whole frames from the front of `pending`. The application is trusted, so a bad frame aborts.
std::vector<IkorNode> takeIkorFrames(Bytes& pending);

}  // namespace tessaro::sim
