// Card numbers, track 2 data and card dates.
//
// Track 2 comes as text (";", number, "=", expiry as YYMM, service code, the rest) or in the hexadecimal form of
// EMV tag 57, where "D" stands for "=".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

namespace TransactionUtils {

/// Never leaves fewer than five characters.
std::string stripFPaddingFromPan(std::string_view pan);
/// Shows the first `beginningIndex` and the last four characters. A number too short for that is masked entirely.
OptionalText getMaskedPan(OptionalTextView pan, std::size_t beginningIndex);

OptionalText getPanFromTrack2(OptionalTextView track2);
OptionalText getMaskedPanFromTrack2(OptionalTextView track2, std::size_t beginningIndex);
/// Shows only the masked number and the expiry date.
OptionalText getMaskedTrack2Data(OptionalTextView track2);

/// -1 if the text holds none of the characters.
std::ptrdiff_t indexOfAny(OptionalTextView text, OptionalTextView searchChars);

}  // namespace TransactionUtils

namespace Utils {

OptionalText expiryDateFromTrack2(std::string_view track2);
/// The expiry is YYMM or YYMMDD and holds to the end of its month; the start date is YYMMDD. Years run from 1950.
[[nodiscard]] Result<> cardInDate(std::string_view expiryDate, OptionalTextView startDate = std::nullopt);
/// False if the service code says that the card has a chip.
bool isMagstripeCard(std::string_view track2);

}  // namespace Utils

}  // namespace tessaro::derarevi
