/*
 * Looks up and edits header fields in a flat list, comparing names without regard to case. Setting
 * a field removes its namesakes and then adds it, so it moves to the end of the list.
 */
#include "tessaro/platform/http/headers.h"

#include "tessaro/core/text.h"

namespace tessaro::platform {

std::optional<std::string> HttpHeaders::find(std::string_view name) const {
  for (const auto& [fieldName, value] : fields_) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

void HttpHeaders::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void HttpHeaders::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [name](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

}  // namespace tessaro::platform
