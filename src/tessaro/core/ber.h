// The tag and length fields of BER-TLV. What a library does with the values is its own business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::ber {

/// A tag's bytes as one big-endian number: 9F 02 is 0x9F02.
using Tag = std::uint32_t;

/// Nothing, with the reader unmoved, for a tag that is cut short or longer than four bytes.
std::optional<Tag> readTag(ByteReader& reader);

/// Nothing, with the reader unmoved, for a length that is cut short, indefinite (0x80) or longer than four bytes.
/// Whether that many bytes follow is not examined.
std::optional<std::size_t> readLength(ByteReader& reader);

/// Whether the tag's value is itself a list of elements.
bool isConstructed(Tag tag);

Bytes encodeTag(Tag tag);
/// The shortest form.
Bytes encodeLength(std::size_t length);
/// Tag, length and value.
Bytes encode(Tag tag, ByteView value);

}  // namespace tessaro::ber
