/*
 * Packs optional items behind a bitmap and unpacks them again. A control byte gives the number of
 * map bytes in its low half and the acknowledgement flag in its high half; the map and the data of
 * the present items follow. Bits count from the highest down, in list order, so both ends need the
 * same list.
 */
#include "tessaro/navok/transport/mapping_bytes.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/error.h"
#include "tessaro/navok/transport/frames.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

constexpr std::size_t kMostMapBytes = 5;
constexpr std::uint8_t kRequireAck = 0x10;

/// Moves the reader only if the whole item is there.
std::optional<ByteView> readItem(ByteReader& reader, const MappedItem& item) {
  ByteReader attempt = reader;
  const std::optional<std::size_t> length = item.length ? item.length : std::optional<std::size_t>(attempt.u8());
  const auto data = length ? attempt.bytes(*length) : std::nullopt;
  if (data) reader = attempt;
  return data;
}

}  // namespace

Bytes buildMappingByteCommandFormat(const std::vector<Bytes>& items, bool isRequireAck) {
  // Even an empty list gets one map byte; nine items need two.
  Bytes map(std::max<std::size_t>(1, (items.size() + 7) / 8));
  if (map.size() > kMostMapBytes) throw Exception{"InvalidArgument", "A mapping-byte command holds at most 40 items."};
  Bytes data;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Item 9 is bit 0x40 of the second byte. Three items with the second empty give the map A0.
    if (!items[i].empty()) map[i / 8] |= 0x80 >> (i % 8);
    append(data, items[i]);
  }
  return ByteWriter{}.u8(kVolumeByte).u8(map.size() | (isRequireAck ? kRequireAck : 0)).bytes(map).bytes(data).take();
}

std::optional<MappedData> decodeMappingByteCommandFormat(ByteView payload, const std::vector<MappedItem>& list) {
  if (payload.size() < 2) return std::nullopt;
  ByteReader reader(payload);
  const std::uint8_t control = *reader.u8();
  const auto map = reader.bytes(control & 0x0F);
  if (!map || map->size() > kMostMapBytes) return std::nullopt;

  MappedData result{.isRequireAck = (control & 0xF0) != 0};
  auto item = list.begin();
  for (std::size_t byte = 0; byte < map->size(); ++byte) {
    // A clear bit still moves on to the next item, and bits past the end of the list are ignored.
    for (int bit = 7; bit >= 0 && item != list.end(); --bit, ++item) {
      if (((*map)[byte] >> bit & 1) == 0) continue;
      const auto data = readItem(reader, *item);
      if (!data) {
        platform::console::write(fmt::format("Error - {}{} invalid length", byte, bit));
        break;
      }
      result.items[item->name] = toHexUpper(*data);
    }
  }
  return result;
}

}  // namespace tessaro::navok
