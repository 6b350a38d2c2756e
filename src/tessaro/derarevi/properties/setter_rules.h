// The shapes of text that the validating setters accept. Each rule stores the value, or fails with `code`.
// An absent text counts as an empty one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/properties/settings.h"

namespace tessaro::derarevi::rules {

/// A test of the characters, and bounds on their number.
struct TextForm {
  constexpr TextForm orEmpty() const { return {isValid, shortest, longest, true}; }
  bool matches(std::string_view text) const;

  bool (*isValid)(std::string_view);
  std::size_t shortest;
  std::size_t longest;
  bool mayBeEmpty = false;
};

constexpr TextForm digits(std::size_t shortest, std::size_t longest) {
  return {Utils::validateNumericRange, shortest, longest};
}
constexpr TextForm lowerCase(std::size_t length) { return {Utils::validateCharacterRange, length, length}; }
constexpr TextForm printable(std::size_t shortest, std::size_t longest) {
  return {Utils::validateAlphaRange, shortest, longest};
}
constexpr TextForm hex(std::size_t shortest, std::size_t longest) {
  return {Utils::validateHexRange, shortest, longest};
}
inline constexpr TextForm kHexDigit{
    [](std::string_view text) { return text.find_first_not_of("0123456789ABCDEF") == std::string_view::npos; }, 1, 1};
inline constexpr TextForm kZeroOrOne{[](std::string_view text) { return text == "0" || text == "1"; }, 1, 1};

/// The comma-separated items; at least one.
std::vector<std::string> items(OptionalTextView value);

/// The two texts of a flag.
struct FlagTexts {
  std::string_view yes = "Y";
  std::string_view no = "N";
};

/// With no `whenEmpty`, an empty text fails.
Result<> flag(OptionalTextView value, bool& setting, std::optional<bool> whenEmpty, int code, FlagTexts texts = {});
Result<> firstItemFlag(OptionalTextView value, bool& setting, std::optional<bool> whenEmpty, int code);

Result<> text(OptionalTextView value, OptionalText& setting, TextForm form, int code);
Result<> amountLimit(OptionalTextView value, OptionalText& setting, int code);

/// Exactly one item for each setting. None is stored unless all are good.
Result<> integers(OptionalTextView value, std::initializer_list<std::int64_t*> settings, int code);
Result<> unsignedInteger(OptionalTextView value, std::int64_t& setting, int code);
Result<> receiptSource(OptionalTextView value, std::int64_t& setting, int code);
Result<> cardInputs(OptionalTextView value, std::int64_t& setting, int code);

using Number = std::int64_t InternalSettings::*;
Result<> period(OptionalTextView value, InternalSettings& settings, Number setting, int code);
Result<> nonZeroPeriod(OptionalTextView value, InternalSettings& settings, Number setting, int code);
/// A refused text leaves -1.
Result<> timeSpan(OptionalTextView value, InternalSettings& settings, Number setting, int code);

/// A refused exception leaves the new default and no exceptions.
Result<> perApplication(OptionalTextView value, OptionalText& fallback, OptionalList<ValuePair>& exceptions,
                        TextForm form, int code);

template <typename Document>
Result<> document(OptionalTextView value, ParsedDocument<Document>& setting, int code) {
  ParsedDocument<Document> candidate(value);
  if (!candidate.parsed()) return failWith(code);
  setting = std::move(candidate);
  return {};
}

/// The settings of a new terminal.
const InternalSettings& defaults();

}  // namespace tessaro::derarevi::rules
