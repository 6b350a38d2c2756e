// The decoders of PIN pad bytes, card texts and stored values take anything, and what they give can be written again.

#include <cstdlib>

#include "tessaro/derarevi/model/base64.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/model/tlv.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/store/offline_record.h"
#include "tessaro/derarevi/store/value_encoding.h"

using namespace tessaro;
using namespace tessaro::derarevi;

// Runs one input, seen both as bytes and as text, through the TLV, Base64, track 2 and stored-text
// decoders. Most calls only have to return; two round trips abort if what was written does not
// read back the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const auto text = asText(bytes);

  const auto tags = TlvUtils::extractIccTags(bytes);
  Bytes written;
  for (const auto& tag : tags) append(written, TlvUtils::tagToDataObject(tag));
  // Compares tags and not bytes, because the input may hold content that the first extraction left
  // out.
  if (TlvUtils::extractIccTags(written) != tags) std::abort();
  TransactionUtils::getCardSchemeFromTagData(tags, "0x57");

  TlvUtils::hexToBytes(text);
  CCBase64::base64DecodeString(text);
  // Checked from bytes to text and back only, as arbitrary text need not be valid Base64.
  if (CCBase64::base64DecodeString(orEmpty(CCBase64::base64EncodeData(bytes))) != toBytes(bytes)) std::abort();

  TransactionUtils::getMaskedTrack2Data(text);
  TransactionUtils::getMaskedPanFromTrack2(text, kIinLength);
  TransactionUtils::formatDeraReviDateTime(text);
  Utils::isMagstripeCard(text);
  // A text without an expiry date becomes an empty string here, so the date check runs on that
  // case too.
  std::ignore = Utils::cardInDate(orEmpty(Utils::expiryDateFromTrack2(text)), text);
  Utils::isValidEmailAddress(text);

  value_encoding::createCurrencyFromString(text);
  value_encoding::createApplicationDataArrayFromString(text);
  value_encoding::createValuePairArrayFromString(text);
  value_encoding::createObjectFromString(text);
  OfflineRecord().setErrorCodesFromString(text);
  parseRecordDate(text);
  return 0;
}
