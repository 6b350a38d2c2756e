/*
 * Translates the fields of offline records to and from the texts that the store keeps. States and
 * auth types go through tables in which the position of a text is the value of its enumerator,
 * error codes become a comma-separated list, and dates use one fixed UTC pattern. An unknown state
 * or auth type throws, whereas an unreadable date gives an empty optional.
 */
#include "tessaro/derarevi/store/offline_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi {
namespace {

constexpr std::string_view kRecordDatePattern = "yyyy-MM-dd-HH-mm-ss";

// In the order of their enumerations.
constexpr std::string_view kStates[]{OfflineTransactionStatePending, OfflineTransactionStateFailed};
// A new enumerator needs its text at the same position, or `textOf` throws for it.
constexpr std::string_view kAuthTypes[]{OfflineTransactionAuthTypeEmpty, OfflineTransactionAuthTypeOffline,
                                        OfflineTransactionAuthTypeVoiceReferral,
                                        OfflineTransactionAuthTypeDeferredAuth};

template <typename Enum>
std::string_view textOf(std::span<const std::string_view> texts, Enum value, std::string_view what) {
  const auto index = static_cast<std::int64_t>(value);
  // The index is signed so that a negative value is caught too. With four auth types, 3 gives the
  // last text and 4 throws.
  if (index < 0 || index >= std::ssize(texts)) {
    throw Exception(kInternalInconsistencyException, fmt::format("{} not found {}", what, index));
  }
  return texts[index];
}

template <typename Enum>
Enum valueOf(std::span<const std::string_view> texts, std::string_view text, std::string_view what) {
  // The match is exact, case included: "failed" is at position 1 and becomes
  // `OfflineState::failed`, but "Failed" throws.
  const auto found = std::ranges::find(texts, text);
  if (found == texts.end()) {
    throw Exception(kInternalInconsistencyException, fmt::format("{} string not found {}", what, text));
  }
  return static_cast<Enum>(found - texts.begin());
}

}  // namespace

std::string formatRecordDate(platform::WallTime time) {
  return platform::formatDate(time, kRecordDatePattern, platform::Zone::utc);
}

std::optional<platform::WallTime> parseRecordDate(std::string_view text) {
  return platform::parseDate(text, kRecordDatePattern, platform::Zone::utc);
}

std::string_view OfflineRecord::getStringFromState(OfflineState state) { return textOf(kStates, state, "state"); }

OfflineState OfflineRecord::getStateFromString(std::string_view text) {
  return valueOf<OfflineState>(kStates, text, "state");
}

std::string OfflineRecord::errorCodesString() const {
  std::string text;
  // The codes 5 and 12 give "5,12,", and no codes give an empty text.
  for (const auto code : errorCodes) text += fmt::format("{},", code);
  return text;
}

void OfflineRecord::setErrorCodesFromString(OptionalTextView text) {
  errorCodes.clear();
  for (const auto& part : split(orEmpty(text), ",")) {
    // The closing comma can leave an empty part, which must not turn into a code. A null text
    // leaves the list empty.
    if (!part.empty()) errorCodes.push_back(leadingInteger(part));
  }
}

std::strong_ordering OfflineRecord::compare(const OfflineRecord& other) const {
  // Records made in the same second compare as equal here even if `==` tells them apart.
  return toLower(dateAndTime) <=> toLower(other.dateAndTime);
}

std::string_view OfflineTransactionRecord::getStringFromAuthType(OfflineAuthType authType) {
  return textOf(kAuthTypes, authType, "auth type");
}

OfflineAuthType OfflineTransactionRecord::getAuthTypeFromString(std::string_view text) {
  return valueOf<OfflineAuthType>(kAuthTypes, text, "auth type");
}

}  // namespace tessaro::derarevi
