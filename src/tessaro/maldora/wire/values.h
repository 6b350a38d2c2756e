// Amounts, dates and card fields, between the application's form and the PIN pad's.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

/// "12.5" gives "1250", and digits alone are cents already. Nothing for what is not a whole number of cents.
OptionalText centsOf(std::string_view amount);
/// Keeps the digits, and ":;<=>?".
std::string cleanRezariAmount(std::string_view text);
/// "5" gives "0.05".
std::string convertRezariAmount(std::string_view cents);
/// The difference, without its sign.
std::string calculateRezariTipAmount(std::string_view total, std::string_view fromOriginalAmount);

/// From "yyMMddHHmmss". Empty for any other text.
std::string convertRezariDateTimeToDate(std::string_view text);
std::string convertRezariDateTimeToTime(std::string_view text);

/// The two parts of a field that holds an expiry date and then a service code.
std::string getExpdateFromField(std::string_view field);
std::string getServiceCodeFromField(std::string_view field);

/// Makes a caller's text safe as one field of a request, where control bytes would end the field or the request.
std::string withoutControlBytes(std::string text);

}  // namespace tessaro::maldora
