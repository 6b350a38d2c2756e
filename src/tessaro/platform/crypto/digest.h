// Message digests and random bytes.
#pragma once

#include <cstddef>

#include "tessaro/core/bytes.h"

namespace tessaro::platform::crypto {

Bytes md5(ByteView message);
Bytes sha1(ByteView message);
Bytes sha256(ByteView message);

/// Fit for keys.
Bytes randomBytes(std::size_t count);

}  // namespace tessaro::platform::crypto
