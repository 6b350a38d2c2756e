/*
 * Looks up, removes and merges named texts, and gives an absent entry as nullopt so that it stays
 * distinct from an empty one.
 */
#include "tessaro/maldora/fields.h"

#include "tessaro/platform/documents/charset.h"

namespace tessaro::maldora {

OptionalText valueOf(const Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

OptionalText take(Fields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  // extract() takes the whole node out of the map, so the text can be moved instead of copied.
  return std::move(fields.extract(found).mapped());
}

void addAll(Fields& to, const Fields& from) {
  for (const auto& [key, value] : from) to[key] = value;
}

bool isBlank(const OptionalText& text) { return !text || text->empty() || *text == "null"; }

Bytes latin1Bytes(std::string_view text) { return platform::encodeTextLossy(text, platform::Charset::latin1); }

}  // namespace tessaro::maldora
