// gzip, and the CRC-32 that it and PNG use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::platform {

/// CRC-32/ISO-HDLC. To continue a sum, pass the result so far as `previous`.
std::uint32_t crc32(ByteView bytes, std::uint32_t previous = 0);

Bytes gzip(ByteView bytes);

inline constexpr std::size_t kDefaultGunzipLimit = 64 * 1024 * 1024;
/// Nothing for bytes that are not exactly one whole gzip stream, or that expand to more than `limit`.
std::optional<Bytes> gunzip(ByteView bytes, std::size_t limit = kDefaultGunzipLimit);

}  // namespace tessaro::platform
