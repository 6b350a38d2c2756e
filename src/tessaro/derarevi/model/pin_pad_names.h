// Telling PIN pad families apart by their accessory names.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

// The types under which PIN pad files are stored.
inline constexpr std::string_view PinPadTypeMelvoM007 = "melvo-m007";
inline constexpr std::string_view PinPadTypeMelvoM010 = "melvo-m010";
inline constexpr std::string_view PinPadTypeThyron = "thyron";
inline constexpr std::string_view PinPadTypeDatecsCtls = "datecs-ctls";
inline constexpr std::string_view PinPadTypeDatecs = "datecs";

namespace PinPadUtils {

bool stringHasPrefix(OptionalTextView text, std::span<const std::string_view> prefixes);
bool isMelvoPinPad(OptionalTextView name);
bool isThyronPinPad(OptionalTextView name);
bool isBluepad50PinPad(OptionalTextView name);
/// Accepts the names of all three families.
std::function<bool(std::string_view name)> predicateForPinpadNames();

}  // namespace PinPadUtils

namespace Utils {

/// A PosMate's name is stored without its blanks.
bool isAccessoryNameEqualToStoredName(std::string_view accessoryName, OptionalTextView storedDeviceName);

}  // namespace Utils

}  // namespace tessaro::derarevi
