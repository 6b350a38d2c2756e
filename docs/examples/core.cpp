/*
 * Decodes one BER element step by step and turns its BCD digits into a decimal text.
 */
#include "tessaro/core/ber.h"
#include "tessaro/core/decimal.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/error.h"

using namespace tessaro;

/// The amount in an EMV element such as 9F02 06 000000001234, as "12.34".
Result<std::string> amountOf(ByteView element) {
  ByteReader reader(element);
  const auto tag = ber::readTag(reader);
  const auto length = ber::readLength(reader);
  // Six bytes hold twelve digits, so the cast below can't overflow. Another length leaves no
  // digits and ends in the error.
  const auto digits = length == 6U ? reader.bytes(*length) : std::nullopt;
  const auto cents = digits ? fromBcd(*digits) : std::nullopt;
  if (tag != 0x9F02U || !cents) return fail("Example", 1, "Not an amount");
  return Decimal::scaled(static_cast<std::int64_t>(*cents), -2).fixedText(2);
}
