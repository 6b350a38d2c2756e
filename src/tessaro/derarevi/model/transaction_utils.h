// The date and amount texts of a transaction, and what its EMV tags say about the card.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tessaro/derarevi/model/card_data.h"
#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/xml_client/values.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

class TerminalConfiguration;

/// How dates are shown to the application.
inline constexpr std::string_view kPublicDatePattern = "dd/MM/yyyy HH:mm:ss";

namespace TransactionUtils {

/// Rewrites the gateway's "yyyyMMddHHmmss" in the public form. Nothing for a text of any other length.
OptionalText formatDeraReviDateTime(OptionalTextView dateTime);
/// In the public form and the local time zone.
std::string formatDate(platform::WallTime date);
/// The local time of the gateway's response if it has one, else `localDate`.
std::string getDateTime(OptionalTextView responseDateTime, platform::WallTime localDate);
OptionalText getDateTimeUTC(OptionalTextView responseDateTimeUtc);

std::string getAmountMinor(std::int64_t amount);
std::string getTotalAmountMinor(std::int64_t amount, std::int64_t gratuity);
std::string getTotalAmountMajor(std::int64_t amount, std::int64_t gratuity, std::uint64_t exponent);

/// By the first application identifier that names a scheme, or by the number in the tag `tagForTrack2`.
const CCCardSchemeID* getCardSchemeFromTagData(std::span<const CEXIccTag> tags,
                                               OptionalTextView tagForTrack2 = std::nullopt);
/// Only Visa cards have one.
OptionalText getOfflineSpendingAmount(std::span<const CEXIccTag> tags);
bool isContactlessMagstripe(std::span<const CEXIccTag> tags);
/// Whether a declined contactless payment may be tried again with the chip.
bool canFallForwardOnDecline(std::span<const CEXIccTag> tags);
/// Tag 9F33 as configured for the card's application. `configuration` is the properties' and may be null.
OptionalText getTerminalCapabilitiesFromTerminalConfiguration(std::span<const CEXIccTag> tags,
                                                              const TerminalConfiguration* configuration);

}  // namespace TransactionUtils

}  // namespace tessaro::derarevi
