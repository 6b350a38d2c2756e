// The keyed archive: a `Value` as bytes for storing, and back with every kind intact.
#pragma once

#include <optional>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"

namespace tessaro::platform {

inline constexpr int kArchiveMaxDepth = 256;

/// Throws an `Exception` for a value nested deeper than `kArchiveMaxDepth`, which could not be read back.
Bytes archive(const Value& value);
/// Nothing for bytes that are not exactly one undamaged archive.
std::optional<Value> unarchive(ByteView bytes);

}  // namespace tessaro::platform
