/*
 * Sorts accessory names into PIN pad families by prefix, and uses the family to decide how a name
 * is compared with a stored one.
 */
#include "tessaro/derarevi/model/pin_pad_names.h"

#include <algorithm>

#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/peer_names.h"

namespace tessaro::derarevi {

namespace PinPadUtils {

bool stringHasPrefix(OptionalTextView text, std::span<const std::string_view> prefixes) {
  // Case matters, and an absent name is treated as an empty one.
  return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return orEmpty(text).starts_with(prefix); });
}

bool isMelvoPinPad(OptionalTextView name) { return stringHasPrefix(name, kMelvoNamePrefixes); }

bool isThyronPinPad(OptionalTextView name) { return stringHasPrefix(name, kThyronNamePrefixes); }

bool isBluepad50PinPad(OptionalTextView name) { return stringHasPrefix(name, kBluepad50NamePrefixes); }

std::function<bool(std::string_view)> predicateForPinpadNames() {
  return [](std::string_view name) { return isMelvoPinPad(name) || isThyronPinPad(name) || isBluepad50PinPad(name); };
}

}  // namespace PinPadUtils

bool Utils::isAccessoryNameEqualToStoredName(std::string_view accessoryName, OptionalTextView storedDeviceName) {
  // Only the accessory's name is stripped, so a stored name that still has its spaces does not
  // match. An absent stored name equals nothing in either branch.
  if (PinPadUtils::isThyronPinPad(accessoryName)) return storedDeviceName == getStringWithSpacesStripped(accessoryName);
  return storedDeviceName == accessoryName;
}

}  // namespace tessaro::derarevi
