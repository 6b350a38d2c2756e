/*
 * Keeps the options in one guarded map from key to value, filled with a default for each known
 * key. Setting checks the key and the kind of value first, so that a snapshot can later turn the
 * map into typed fields without any failure path. A snapshot copies the map once, and all its
 * fields come from that copy.
 */
#include "tessaro/derarevi/xml_client/options.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/xml_client/errors.h"

namespace tessaro::derarevi {
namespace {

Value::Map defaults() {
  Value::Map values;
  values.emplace(DeraReviXmlConfigOptionsReliablityMode, false);
  values.emplace(DeraReviXmlConfigOptionsTransferMode, false);
  values.emplace(DeraReviXmlConfigOptionsTransferModePullIntervalTimeout, 5'000);
  values.emplace(DeraReviXmlConfigOptionsOperationPostTimeout, 10'000);
  values.emplace(DeraReviXmlConfigOptionsOperationHeadTimeout, 10'000);
  values.emplace(DeraReviXmlConfigOptionsOperationPath, "/operation.cex");
  return values;
}

/// A boolean counts as 0 or 1, and a fraction is cut off.
std::optional<std::int64_t> wholeNumberOf(const Value& value) {
  // Asked before the number, so that true gives 1 and false gives 0. A number goes through its
  // text: 2.9 gives 2.
  if (const auto boolean = value.boolean()) return *boolean ? 1 : 0;
  if (const auto number = value.number()) return leadingInteger(number->text());
  return std::nullopt;
}

}  // namespace

XmlClientOptionTable& XmlClientOptionTable::sharedInstance() {
  // Created at the first call and never destroyed, so it can still be used while the process shuts
  // down.
  static auto& instance = *new XmlClientOptionTable;
  return instance;
}

XmlClientOptionTable::XmlClientOptionTable() : values_(defaults()) {}

Result<Value> XmlClientOptionTable::get(std::string_view key) const {
  const Value values = all();
  if (const Value* value = values.find(key)) return *value;
  return fail(makeXmlClientError(XmlClientError::optionMisuse, "Unknown Option"));
}

Result<> XmlClientOptionTable::set(std::string_view key, Value value) {
  // Only keys from `defaults` are known, so setting can't add one.
  if (const auto known = get(key); !known) return fail(known.error());
  const bool fits =
      key == DeraReviXmlConfigOptionsOperationPath ? value.text().has_value() : wholeNumberOf(value).has_value();
  if (!fits) return fail(makeXmlClientError(XmlClientError::optionMisuse, "Invalid Value"));
  // The lookup finds its entry even if another thread has set something since the check, because
  // no key is ever removed.
  values_.with([&](Value::Map& values) { values.find(key)->second = std::move(value); });
  return {};
}

XmlClientOptions XmlClientOptionTable::snapshot() const {
  const Value values = all();
  // `value()` relies on `set` having refused whatever has no whole number. A new option needs a
  // default, or this throws.
  const auto number = [&](std::string_view key) { return wholeNumberOf(values[key]).value(); };
  const bool reliable = number(DeraReviXmlConfigOptionsReliablityMode) != 0;
  return {
      .reliable = reliable,
      .polled = reliable && number(DeraReviXmlConfigOptionsTransferMode) != 0,
      .pullIntervalMilliseconds = number(DeraReviXmlConfigOptionsTransferModePullIntervalTimeout),
      .notificationMilliseconds = number(DeraReviXmlConfigOptionsOperationPostTimeout),
      .tokenMilliseconds = number(DeraReviXmlConfigOptionsOperationHeadTimeout),
      .operationPath = values[DeraReviXmlConfigOptionsOperationPath].text().value(),
  };
}

}  // namespace tessaro::derarevi
