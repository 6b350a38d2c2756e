// The tags in the reader's replies, and the gateway request that they make.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/ulmepay/gateway/form.h"

namespace tessaro::ulmepay {

/// From a tag to its value, both in upper-case hexadecimal, except that the label and the holder's name are text.
using Tags = std::map<std::string, std::string, std::less<>>;

std::string toJson(const Tags& tags);

/// Whether keyed card data is encrypted, as its key serial number tells. Other data always is.
bool isEncrypted(const Tags& tags, bool isKeyed);

namespace TenderStationCastleTLVParser {

/// Keeps the tags of fixed tables; a length is always one byte. Nothing if the text ends inside an object.
/// Tag 9F39 also sets the shared fallback mode.
std::optional<Tags> parseTag(std::string_view hex);

/// Writes the card's fields and the reader's amount into `request`, and gives the tags with the PIN block under "99".
Tags getStartTransDict(Tags tags, StartTransType type, FormRequest& request);

/// The gateway's word for a value of tag 9F39.
std::string getEntryMode(std::string_view value);
std::uint32_t intFromHexString(std::string_view text);
std::string encodeUrlString(std::string_view text);

}  // namespace TenderStationCastleTLVParser
}  // namespace tessaro::ulmepay
