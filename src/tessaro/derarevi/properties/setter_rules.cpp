/*
 * Checks setting texts and stores them as typed values, or returns failWith with the caller's
 * code. The rules build on one another: items splits a list, and firstItemFlag, period and
 * nonZeroPeriod pick its first item and pass it on to flag or integers. A refused text leaves the
 * setting untouched, except in timeSpan and perApplication, which store before their checks are
 * complete.
 */
#include "tessaro/derarevi/properties/setter_rules.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/utils.h"

namespace tessaro::derarevi::rules {

bool TextForm::matches(std::string_view text) const {
  // For an empty text mayBeEmpty alone decides, even where shortest is 0.
  if (text.empty()) return mayBeEmpty;
  const auto length = utf8::length(text);
  return shortest <= length && length <= longest && isValid(text);
}

std::vector<std::string> items(OptionalTextView value) { return split(orEmpty(value), ","); }

Result<> flag(OptionalTextView value, bool& setting, std::optional<bool> whenEmpty, int code, FlagTexts texts) {
  if (!hasText(value) && whenEmpty) {
    setting = *whenEmpty;
  } else if (value == texts.yes || value == texts.no) {
    setting = value == texts.yes;
  } else {
    return failWith(code);
  }
  return {};
}

Result<> firstItemFlag(OptionalTextView value, bool& setting, std::optional<bool> whenEmpty, int code) {
  // The default applies only if the whole text is empty. Otherwise it is dropped, so an empty
  // first item fails.
  return flag(items(value).front(), setting, hasText(value) ? std::nullopt : whenEmpty, code);
}

Result<> text(OptionalTextView value, OptionalText& setting, TextForm form, int code) {
  if (!form.matches(orEmpty(value))) return failWith(code);
  setting = value;
  return {};
}

Result<> amountLimit(OptionalTextView value, OptionalText& setting, int code) {
  if (hasText(value) && !Utils::validateMinMaxAmounts(*value)) return failWith(code);
  setting = hasText(value) ? *value : kNoAmountLimit;
  return {};
}

Result<> integers(OptionalTextView value, std::initializer_list<std::int64_t*> settings, int code) {
  const auto texts = items(value);
  const auto isInteger = [](const std::string& item) { return Utils::scanInteger(item).has_value(); };
  // Equal counts also keep the iterator below within texts.
  if (texts.size() != settings.size() || !std::ranges::all_of(texts, isInteger)) return failWith(code);
  auto item = texts.begin();
  for (auto* setting : settings) *setting = leadingInteger(*item++);
  return {};
}

Result<> unsignedInteger(OptionalTextView value, std::int64_t& setting, int code) {
  if (!isAllDigits(orEmpty(value))) return failWith(code);
  setting = leadingInteger(*value);
  return {};
}

Result<> receiptSource(OptionalTextView value, std::int64_t& setting, int code) {
  const std::string_view source = hasText(value) ? *value : "1";
  // The comparison leaves single characters up to "3"; those below "0" are refused by the digit
  // check in unsignedInteger.
  if (source.size() != 1 || source > "3") return failWith(code);
  return unsignedInteger(source, setting, code);
}

Result<> cardInputs(OptionalTextView value, std::int64_t& setting, int code) {
  constexpr std::int64_t kBits[]{kCardInputChip, kCardInputMagstripe, kCardInputContactlessChip,
                                 kCardInputContactlessMagstripe};
  const auto flags = items(value);
  // Items beyond the fourth are allowed but must be digits too. "1,0,1,0" sets the bits for chip
  // and contactless chip; a number other than "1" leaves its bit clear.
  if (flags.size() < std::size(kBits) || !std::ranges::all_of(flags, isAllDigits)) return failWith(code);
  setting = 0;
  for (std::size_t i = 0; i < std::size(kBits); ++i) {
    if (flags[i] == "1") setting |= kBits[i];
  }
  return {};
}

Result<> period(OptionalTextView value, InternalSettings& settings, Number setting, int code) {
  if (hasText(value)) return integers(items(value).front(), {&(settings.*setting)}, code);
  settings.*setting = defaults().*setting;
  return {};
}

Result<> nonZeroPeriod(OptionalTextView value, InternalSettings& settings, Number setting, int code) {
  // A text that is no integer does not equal 0 here, so period gets to refuse it, or to store the
  // default if it is empty.
  if (Utils::scanInteger(items(value).front()) == 0) return failWith(code);
  return period(value, settings, setting, code);
}

Result<> timeSpan(OptionalTextView value, InternalSettings& settings, Number setting, int code) {
  settings.*setting = hasText(value) ? Utils::timeSpanToSeconds(items(value).front()) : defaults().*setting;
  if (settings.*setting == -1) return failWith(code);
  return {};
}

Result<> perApplication(OptionalTextView value, OptionalText& fallback, OptionalList<ValuePair>& exceptions,
                        TextForm form, int code) {
  // With a digits form, "5|A1,7" gives the fallback "5" and one exception, A1 with "7". The form
  // tests the values, not the application part.
  const auto entries = split(orEmpty(value), "|");
  if (!form.matches(entries.front())) return failWith(code);
  fallback = value ? entries.front() : OptionalText{};
  exceptions.reset();

  std::vector<ValuePair> pairs;
  for (const auto& entry : std::span(entries).subspan(1)) {
    const auto fields = items(entry);
    if (fields.size() != 2 || !form.matches(fields[1])) return failWith(code);
    pairs.push_back({fields[0], fields[1]});
  }
  if (!pairs.empty()) exceptions = std::move(pairs);
  return {};
}

const InternalSettings& defaults() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const auto& settings = *new InternalSettings;
  return settings;
}

}  // namespace tessaro::derarevi::rules
