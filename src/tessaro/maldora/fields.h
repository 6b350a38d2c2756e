// Named texts: a receipt, or the parameters of a gateway request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/text.h"

namespace tessaro::maldora {

/// Values are UTF-8. An absent entry and an empty one differ.
using Fields = std::map<std::string, std::string, std::less<>>;

OptionalText valueOf(const Fields& fields, std::string_view key);
/// Also removes the entry.
OptionalText take(Fields& fields, std::string_view key);
/// Entries of `from` replace those of the same name.
void addAll(Fields& to, const Fields& from);

/// Absent, empty, or the gateway's "null".
bool isBlank(const OptionalText& text);
/// One byte for each character, as the PIN pad reads text.
Bytes latin1Bytes(std::string_view text);

}  // namespace tessaro::maldora
