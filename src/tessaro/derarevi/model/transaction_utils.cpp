/*
 * Formats dates and amounts for a transaction and draws conclusions from the EMV tags of its card.
 * The tag functions scan the list in order and compare tag names without regard to case.
 * getCardSchemeFromTagData is the base for the offline spending amount and the fall-forward
 * decision, which both depend on the scheme it finds. No state is kept between calls.
 */
#include "tessaro/derarevi/model/transaction_utils.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/model/terminal_configuration.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::TransactionUtils {
namespace {

constexpr std::size_t kGatewayDateLength = 14;
constexpr std::string_view kAidTags[]{"0x9f06", "0x4f", "0x84"};
constexpr std::string_view kOfflineSpendingAmountTag = "0x9f5d";
constexpr std::string_view kPosEntryModeTag = "0x9f39";
constexpr std::string_view kTerminalCapabilitiesTag = "0x9f33";

bool isTag(const CEXIccTag& tag, std::string_view name) { return equalsIgnoringCase(orEmpty(tag.tag), name); }

bool isAid(const CEXIccTag& tag) {
  return std::ranges::any_of(kAidTags, [&](std::string_view name) { return isTag(tag, name); });
}

}  // namespace

OptionalText formatDeraReviDateTime(OptionalTextView dateTime) {
  if (utf8::length(orEmpty(dateTime)) != kGatewayDateLength) return std::nullopt;
  // The text is dereferenced only here, after the length check has turned away an absent one. Only
  // the length is checked, not that the characters are digits. "20240131094500" becomes
  // "31/01/2024 09:45:00".
  const auto field = [&](std::size_t first, std::size_t count) { return utf8::substring(*dateTime, first, count); };
  return fmt::format("{}/{}/{} {}:{}:{}", field(6, 2), field(4, 2), field(0, 4), field(8, 2), field(10, 2),
                     field(12, 2));
}

std::string formatDate(platform::WallTime date) { return platform::formatDate(date, kPublicDatePattern); }

std::string getDateTime(OptionalTextView responseDateTime, platform::WallTime localDate) {
  // A response time of the wrong length is replaced by the local date, just like an absent one.
  return formatDeraReviDateTime(responseDateTime).value_or(formatDate(localDate));
}

OptionalText getDateTimeUTC(OptionalTextView responseDateTimeUtc) {
  return formatDeraReviDateTime(responseDateTimeUtc);
}

std::string getAmountMinor(std::int64_t amount) { return std::to_string(amount); }

std::string getTotalAmountMinor(std::int64_t amount, std::int64_t gratuity) {
  // A sum beyond the 64-bit range stays at the limit instead of overflowing.
  return getAmountMinor(saturatingSum(amount, gratuity));
}

std::string getTotalAmountMajor(std::int64_t amount, std::int64_t gratuity, std::uint64_t exponent) {
  return Utils::minorAmountToString(saturatingSum(amount, gratuity), exponent);
}

const CCCardSchemeID* getCardSchemeFromTagData(std::span<const CEXIccTag> tags, OptionalTextView tagForTrack2) {
  for (const auto& tag : tags) {
    const CCCardSchemeID* scheme = nullptr;
    // The order of the tags decides. An identifier that names no scheme does not end the search,
    // so a later tag can still supply one. The track 2 tag counts only if the caller names it.
    if (isAid(tag)) {
      scheme = CCCardSchemeID::cardSchemeIdForAid(toUpper(orEmpty(tag.value)));
    } else if (tagForTrack2 && isTag(tag, *tagForTrack2)) {
      // The leading kIinLength digits are left unmasked, because the scheme is looked up by them.
      scheme = CCCardSchemeID::cardSchemeIdForIin(getMaskedPanFromTrack2(tag.value, kIinLength));
    }
    if (scheme) return scheme;
  }
  return nullptr;
}

OptionalText getOfflineSpendingAmount(std::span<const CEXIccTag> tags) {
  // Schemes are compared by address, not by content. No track 2 tag is passed, so only an
  // application identifier can show that the card is Visa.
  if (getCardSchemeFromTagData(tags) != CCCardSchemeID::Visa()) return std::nullopt;
  for (const auto& tag : tags) {
    if (isTag(tag, kOfflineSpendingAmountTag)) return tag.value;
  }
  return std::nullopt;
}

bool isContactlessMagstripe(std::span<const CEXIccTag> tags) {
  return std::ranges::any_of(tags, [](const CEXIccTag& tag) {
    const auto entryMode = orEmpty(tag.value);
    // The value is hexadecimal text, so these two characters are its first byte.
    return isTag(tag, kPosEntryModeTag) && (entryMode.starts_with("91") || entryMode.starts_with("81"));
  });
}

bool canFallForwardOnDecline(std::span<const CEXIccTag> tags) {
  const auto* scheme = getCardSchemeFromTagData(tags);
  // Maestro qualifies unless the card was read as contactless magstripe, MasterCard in either
  // case. Other schemes, or none, do not.
  if (scheme == CCCardSchemeID::Maestro()) return !isContactlessMagstripe(tags);
  return scheme == CCCardSchemeID::MasterCard();
}

OptionalText getTerminalCapabilitiesFromTerminalConfiguration(std::span<const CEXIccTag> tags,
                                                              const TerminalConfiguration* configuration) {
  if (!configuration) return std::nullopt;
  for (const auto& tag : tags) {
    if (!isAid(tag)) continue;
    // If the configuration has no value for this identifier, the next one in the list is tried.
    // The last argument keeps provider identifiers from being matched.
    if (auto value = configuration->getTagValueForIdentifier(tag.value, kTerminalCapabilitiesTag, false)) return value;
  }
  return std::nullopt;
}

}  // namespace tessaro::derarevi::TransactionUtils
