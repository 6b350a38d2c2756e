// A simulated reader's own reading and writing of TLV data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::sim::navok_wire {

/// A tag is its bytes as one number: 0x9F02.
Bytes tlv(std::uint32_t tag, ByteView value);
Bytes tlv(std::uint32_t tag, std::initializer_list<std::uint8_t> value);
/// The value of the first item with this tag. Templates are not opened.
std::optional<Bytes> findTlv(ByteView data, std::uint32_t tag);
Bytes joined(std::initializer_list<Bytes> parts);

}  // namespace tessaro::sim::navok_wire
