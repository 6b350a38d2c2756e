/*
 * Turns a numeric message code into text to show. The code is the index into a table of English
 * texts, and the text found there serves as the key for the application's translation.
 */
#include "tessaro/corvaflint/rest/emv_message.h"

#include <array>
#include <string_view>

#include "tessaro/platform/device/device.h"

namespace tessaro::corvaflint {
namespace {

/// In the order of the codes.
constexpr auto kTexts = std::to_array<std::string_view>({
    "Unknown error occurred",
    "Amount ok",
    "Application blocked",
    "Approved",
    "Call issuer",
    "CAPK failure",
    "Card blocked",
    "Card error",
    "Card not supported",
    "",
    "Conditions not satisfied",
    "Declined",
    "Device error",
    "Dip or swipe card",
    "Enter transaction amount",
    "Enter PIN",
    "Card removed",
    "Incorrect PIN entered",
    "Dip card",
    "Invalid chip data",
    "Missing chip data",
    "No compatible EMV app found",
    "Not accepted",
    "Not a chip card",
    "Online processing required",
    "PIN accepted",
    "Please wait",
    "Present one card only",
    "Processing",
    "Error processing transaction",
    "Remove card",
    "Remove card",
    "Set amount cancelled",
    "Transaction terminated",
    "Transaction cancelled",
    "Try again",
    "Tap card again",
    "Remove card and dip again",
    "Swipe card again",
    "Tap, dip, or swipe card",
    "Dip card",
    "Swipe card",
    "Welcome",
    "",
    "No audio permissions",
});
// Catches a missing or extra text at compile time, but not two in the wrong order: a new code
// needs its text at the same position.
static_assert(kTexts.size() == static_cast<std::size_t>(CFTEMVMessage::noAudioPermission) + 1);

}  // namespace

std::optional<std::string> defaultMessageForCFTEMVMessage(CFTEMVMessage message) {
  const auto code = static_cast<std::uint64_t>(message);
  // The enum can hold a number that it does not list, such as 45, which would read past the table.
  if (code >= kTexts.size()) return std::nullopt;
  // An empty text skips the lookup and stays an empty string, which callers can tell from the
  // nothing of an unlisted code.
  return kTexts[code].empty() ? "" : platform::localizedString(kTexts[code]);
}

}  // namespace tessaro::corvaflint
