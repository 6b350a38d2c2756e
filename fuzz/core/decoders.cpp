// Whatever a decoder accepts must come back the same after encoding and decoding it again.
#include <cstdlib>

#include "tessaro/core/ber.h"
#include "tessaro/core/decimal.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/platform/time/date.h"

using namespace tessaro;

namespace {

// Unlike `assert`, this also stops a build with `NDEBUG`, and the fuzzer records the abort as a
// crash.
void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const std::string_view text = asText(bytes);

  if (const auto decoded = fromBase64(text)) require(fromBase64(toBase64(*decoded)) == decoded);
  // Decoding loses the case of the digits, so "0A" has to come back as "0a".
  if (const auto decoded = fromHex(text)) require(toHexLower(*decoded) == toLower(text));
  if (const auto decoded = percentDecode(text)) require(percentDecode(percentEncode(*decoded)) == decoded);
  // Encodes to the width of the input, so leading zeros count: 00 12 gives 12 and must become two
  // bytes again.
  if (const auto number = fromBcd(bytes)) require(toBcd(*number, size) == toBytes(bytes));
  if (const auto number = Decimal::parseLeading(text)) require((*number - *number).isZero() && !number->text().empty());
  if (const auto time = platform::parseHttpDate(text)) {
    require(platform::parseHttpDate(platform::formatHttpDate(*time)) == time);
  }
  // The result is dropped; this only looks for crashes.
  platform::parseDate(text, "y-M-d h:m:s.SSS a z");
  require(utf8::isValid(text) == (utf8::encode(utf8::decode(text)) == text));

  ByteReader reader(bytes);
  // An unreadable length counts as 0. The walk ends at the first tag that cannot be read or skip
  // that fails.
  while (ber::readTag(reader) && reader.skip(ber::readLength(reader).value_or(0))) {
  }
  return 0;
}
