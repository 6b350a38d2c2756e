// Payloads of optional items: a bitmap says which items of an agreed list are present, and only those follow.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// An empty item is absent. More than 40 items are a misuse.
Bytes buildMappingByteCommandFormat(const std::vector<Bytes>& items, bool isRequireAck);

struct MappedItem {
  std::string name;
  /// Nothing for an item that carries its length in a byte of its own.
  std::optional<std::size_t> length;
};

struct MappedData {
  bool isRequireAck = false;
  /// The items that are present, in hexadecimal.
  std::map<std::string, std::string> items;

  bool operator==(const MappedData&) const = default;
};

/// Reads a reader's payload, which has no volume byte. Nothing if its map bytes are not all there or too many.
std::optional<MappedData> decodeMappingByteCommandFormat(ByteView payload, const std::vector<MappedItem>& list);

}  // namespace tessaro::navok
