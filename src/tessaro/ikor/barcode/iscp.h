// ISCP, the scanner's own protocol, which the terminal relays. Its numbers are big-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::ikor::iscp {

/// A frame's first byte.
enum class FrameClass : std::uint8_t {
  // To the scanner.
  parameterRead = 0x40,
  parameterWrite = 0x41,
  command = 0x42,
  query = 0x43,
  configurationRead = 0x46,
  // From it.
  parameterValue = 0x50,
  result = 0x51,
  status = 0x53,
  setupPermission = 0x54,
  parameterReport = 0x55,
  barCode = 0x60,
  event = 0x61,
  setupBarCode = 0x62,
  extendedBarCode = 0x64,
  pictureChunk = 0x72,
};

/// The class, and two bytes that mostly repeat what was asked.
inline constexpr std::size_t kHeadSize = 3;

/// Names a parameter, a command or a query.
struct Address {
  std::uint8_t group = 0;
  std::uint8_t function = 0;

  bool operator==(const Address&) const = default;
};

bool isOfClass(ByteView frame, FrameClass frameClass);
Bytes frame(FrameClass frameClass, Address address, ByteView arguments = {});
Bytes command(Address address, std::initializer_list<std::uint8_t> arguments = {});

/// One entry of a parameter write. The function says whether the value has one byte or two.
Bytes entry(Address parameter, int value);
Bytes blockEntry(Address parameter, ByteView block);
/// Write frames of at most 256 bytes, unless one entry alone is longer. There is always at least one.
std::vector<Bytes> packWrites(const std::vector<Bytes>& entries);

/// The value of one, two or four bytes in a parameter reply; -1 for any other frame.
int parameterValue(ByteView reply);
/// The first `width` bytes of a parameter reply's value; -1 if there are not so many.
int leadingValue(ByteView reply, std::size_t width);

// Records are named values that the scanner keeps. One is read by selecting it and then querying.
Bytes writeRecord(std::string_view name, ByteView data);
Bytes selectRecord(std::string_view name);
Bytes queryRecord();

struct BarCode {
  std::string text;
  /// Of the symbology; 0 if the record names none.
  std::uint32_t identifier = 0;
};
/// Takes what follows the frame's head. Nothing if a field lies beyond the record.
std::optional<BarCode> decodeExtendedBarCode(ByteView record);

}  // namespace tessaro::ikor::iscp
