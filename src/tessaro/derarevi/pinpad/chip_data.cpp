/*
 * Interprets what a chip card reported and encodes what it is told back. The questions about
 * cardholder verification, and the list fit for printing, are answered from the card's `tags` on
 * each call, so they follow any change to that list. In the other direction, `continuationData`
 * turns the gateway's answer into the bytes that a `ChipReader` passes to the card in `proceed`.
 */
#include "tessaro/derarevi/pinpad/chip_data.h"

#include <algorithm>

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/card_data.h"
#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/tlv.h"

namespace tessaro::derarevi {

namespace {

constexpr std::string_view kPanTag = "0x5a";
constexpr auto kTrackTags =
    std::to_array<std::string_view>({"0x56", "0x57", "0x9f1f", "0x9f20", "0x9f6b", "0xdfae22", "0xdfae57", "0xdfae6b"});

enum class VerificationMethod {
  plainPin = 0x01,
  plainPinAndSignature = 0x03,
  encipheredPin = 0x04,
  encipheredPinAndSignature = 0x05,
  signature = 0x1E,
};

// The top two bits of the first result byte are masked off before the comparison. A value of
// "5E0300" gives 0x5E & 0x3F = 0x1E, a signature. A missing or unreadable tag matches no method,
// so both questions are then answered with no.
bool usedOneOf(const ChipData& chip, std::initializer_list<VerificationMethod> methods) {
  constexpr std::uint8_t kMethodBits = 0x3F;
  const Bytes results = fromHex(chip.find("0x9f34").value_or("")).value_or(Bytes{});
  return !results.empty() && std::ranges::count(methods, static_cast<VerificationMethod>(results[0] & kMethodBits)) > 0;
}

/// A template may hold anything.
bool mayHoldTrack(std::string_view tag) {
  // Errs on the side of leaving a tag out: a name that is not hexadecimal yields no bytes and
  // counts as a possible track. 0x57 is primitive, so only the list catches it, while 0xE3 has the
  // constructed bit 0x20 set and is caught without being listed.
  const Bytes number = fromHex(replaceAll(tag, "0x", "")).value_or(Bytes{});
  return number.empty() || ber::isConstructed(number[0]) || std::ranges::count(kTrackTags, tag) > 0;
}

// Two ASCII digits written as hexadecimal: "3030" is 00, "3032" is 02 and "3531" is 51.
std::string responseCodeFor(OnlineResult result) {
  if (result == OnlineResult::approved) return "3030";
  return result == OnlineResult::voiceReferral ? "3032" : "3531";
}

Bytes scriptBytes(std::string_view text) {
  // Drops leading filler digits, so "00FF7186" becomes "7186". For text that is filler throughout
  // the search gives npos, and `min` turns that into the whole length, leaving nothing.
  text.remove_prefix(std::min(text.find_first_not_of("0Ff"), text.size()));
  return TlvUtils::hexToBytes(text).value_or(Bytes{});
}

}  // namespace

OptionalText ChipData::find(std::string_view tag) const {
  const auto found = std::ranges::find_if(tags, [&](const CEXIccTag& each) { return each.tag == tag; });
  return found == tags.end() ? std::nullopt : OptionalText(toUpper(orEmpty(found->value)));
}

bool ChipData::wantsSignature() const {
  using enum VerificationMethod;
  return usedOneOf(*this, {signature, plainPinAndSignature, encipheredPinAndSignature});
}

bool ChipData::verifiedPin() const {
  using enum VerificationMethod;
  return usedOneOf(*this, {plainPin, encipheredPin, plainPinAndSignature, encipheredPinAndSignature});
}

std::vector<CEXIccTag> ChipData::printableTags() const {
  std::vector<CEXIccTag> printable;
  // Each tag is copied on purpose: masking and moving the copy leaves the card's own `tags` whole.
  for (CEXIccTag tag : tags) {
    if (mayHoldTrack(orEmpty(tag.tag))) continue;
    if (tag.tag == kPanTag) tag.value = TransactionUtils::getMaskedPan(toUpper(orEmpty(tag.value)), kIinLength);
    printable.push_back(std::move(tag));
  }
  return printable;
}

Bytes continuationData(const AuthResponse& response) {
  if (response.isUnanswered()) return {};
  Bytes data;
  // A fallback derived from the result, replaced if the gateway sent a response code of its own.
  // It is appended after the loop, so exactly one goes to the card, behind the other data.
  auto responseCode =
      CEXIccTag::iccTagWithTag(std::string(kResponseCodeTag), responseCodeFor(response.onlineResultCode));
  for (const CEXIccTag& tag : response.getIccTags()) {
    const std::string name = toLower(orEmpty(tag.tag));
    if (name == "0x91") append(data, TlvUtils::tagToDataObject(tag));
    if (name == "issuerscriptdata") append(data, scriptBytes(orEmpty(tag.value)));
    if (name == kResponseCodeTag) responseCode = tag;
  }
  append(data, TlvUtils::tagToDataObject(responseCode));
  return data;
}

}  // namespace tessaro::derarevi
