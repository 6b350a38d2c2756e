// The Shuttle's card data, the Bluetooth reader's templates, and what is typed or shown.

#include "tessaro/corvaflint/readers/melvo_display.h"
#include "tessaro/corvaflint/readers/melvo_template.h"
#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/drivers/corvaflint/results.h"

// Hands the same bytes to each parser and drops the results, so a finding is a crash or a
// sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::corvaflint;
  const ByteView bytes(data, size);
  if (const auto card = cardFromShuttle(bytes)) {
    detailsOf(**card);
    (*card)->encryptedDataToString();
  }

  const melvo::TLVList answer = melvo::MPITLVParser::decodeWithBytes(bytes);
  const CFTMelvoTemplate decision(answer);
  // An answer without a masked number is formatted as an empty one, which has to work too.
  CFTCardNumber(maskedPANIn(answer).value_or("")).formattedStringWithTrail();

  CFTCardExpiry(asText(bytes)).expiryDate();
  layOutForDisplay(asText(bytes));
  return 0;
}
