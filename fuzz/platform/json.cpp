// Whatever is read as JSON must come back unchanged from both styles of writing and from an archive.

#include "tessaro/platform/documents/json.h"

#include <cstdlib>

#include "tessaro/platform/documents/archive.h"

using namespace tessaro;
using namespace tessaro::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = parseJson(asText({data, size}));
  if (!value) return 0;
  if (unarchive(archive(*value)) != *value) std::abort();
  // Texts are compared, because a whole `Decimal` comes back as an integer.
  if (toJson(parseJson(toJson(*value, JsonStyle::pretty)).value()) != toJson(*value)) std::abort();
  return 0;
}
