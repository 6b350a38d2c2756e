/*
 * Keeps one shared record of when status and configuration were last updated, and answers whether
 * the next update is due. initialise loads the record from the store and must succeed before a
 * TmsUpdateProperty can be built. Each object is a copy: setters and checks work on that copy
 * alone, and save puts it back into the shared record and the store. The due checks compare the
 * clock with stored times through hasPassed, and those for configuration also react to flags and
 * to the library version.
 */
#include "tessaro/derarevi/tms/update_property.h"

#include <algorithm>
#include <mutex>

#include "tessaro/core/guarded.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/model/software_version.h"
#include "tessaro/derarevi/store/sqlite_helper.h"
#include "tessaro/derarevi/store/stored_settings.h"

namespace tessaro::derarevi {
namespace {

using State = TmsUpdateState;

// Loading and saving both walk this table, so a member without a row is not persisted. The strings
// are the names used in the store; changing one cuts the field off from the value saved under the
// old name.
constexpr StoredSetting<State> kStoredFields[]{
    {"lastSuccessfulConfigUpdateTime", &State::lastSuccessfulConfigUpdateTime},
    {"requireFullConfigUpdate", &State::requireFullConfigUpdate},
    {"lastConfigUpdateUtc", &State::lastConfigUpdateUtc},
    {"maximumDaysBetweenConfigUpdates", &State::maximumDaysBetweenConfigUpdates},
    {"applicationUpdateRequired", &State::applicationUpdateRequired},
    {"configUpdateRequired", &State::configUpdateRequired},
    {"minimumMinutesBetweenStatusChecks", &State::minimumMinutesBetweenStatusChecks},
    {"lastSuccessfulStatusUpdateTime", &State::lastSuccessfulStatusUpdateTime},
    {"lastAttemptedStatusUpdateTime", &State::lastAttemptedStatusUpdateTime},
    {"terminalState", &State::terminalState},
    {"lastVersionConfigUpdatePerformed", &State::lastVersionConfigUpdatePerformed},
};

// With the default of 60 minutes, a status check becomes critical more than 90 minutes after the
// last attempt.
constexpr double kStatusCriticalFactor = 1.5;
// With 30 days allowed, an update is required after 28.5 days and critical after 30, which leaves
// a day and a half to perform it.
constexpr double kConfigRequiredFactor = 0.95;

struct SharedState {
  /// Held from a refresh of `state` to the end of its write, so that memory and file agree on the last save.
  std::mutex storing;
  Guarded<std::optional<State>> state;
};

SharedState& shared() {
  // Allocated once and never destroyed, so code that runs during program exit can still use it.
  static auto& state = *new SharedState;
  return state;
}

State sharedState() {
  auto state = shared().state.get();
  if (!state) throwNotInitialised();
  return std::move(*state);
}

std::int64_t now() { return platform::wallTime().time_since_epoch().count(); }

/// Whether more than `factor` times `count` units have passed since `time`.
bool hasPassed(std::int64_t time, std::int64_t count, std::chrono::milliseconds unit, double factor = 1) {
  // 60 minutes give 60 * 60,000 = 3,600,000 ms, and exactly that much elapsed time does not count
  // as passed. Product and difference saturate, so a huge count from the server cannot wrap round
  // to a small or negative limit. A `time` ahead of the clock gives a negative difference and has
  // not passed.
  const auto allowed = static_cast<double>(saturatingProduct(count, unit.count())) * factor;
  return static_cast<double>(saturatingDifference(now(), time)) > allowed;
}

}  // namespace

Result<> TmsUpdateProperty::initialise() {
  const SQLiteHelper store;
  const std::lock_guard lock(shared().storing);
  State state;
  auto loaded = store.readValues(TMSPropertiesTable, [&](const NamedValues& values) {
    for (const auto& field : kStoredFields) field.load(values, state);
  });
  // A failed load also clears an earlier state, so later constructions throw instead of working
  // with old values.
  shared().state.set(loaded ? std::optional(std::move(state)) : std::nullopt);
  return loaded;
}

// Working copies already made stay readable, but their save throws until initialise has succeeded
// again.
void TmsUpdateProperty::dispose() { shared().state.set(std::nullopt); }

TmsUpdateProperty::TmsUpdateProperty() : TmsUpdateState(sharedState()) {}

Result<> TmsUpdateProperty::save() const {
  const SQLiteHelper store;
  // Without this lock, two saves could update memory in one order and the store in the other. The
  // check for a shared state comes before the write, so a save after dispose throws and writes
  // nothing.
  const std::lock_guard lock(shared().storing);
  shared().state.with([this](std::optional<State>& state) {
    if (!state) throwNotInitialised();
    state = *this;
  });
  return store.writeValues(TMSPropertiesTable, [this](NamedValues& values) {
    for (const auto& field : kStoredFields) field.save(values, *this);
  });
}

bool TmsUpdateProperty::isStatusUpdateRequired() const {
  return hasPassed(lastSuccessfulStatusUpdateTime, minimumMinutesBetweenStatusChecks, 1min);
}

bool TmsUpdateProperty::isStatusUpdateCritical() const {
  return hasPassed(lastAttemptedStatusUpdateTime, minimumMinutesBetweenStatusChecks, 1min, kStatusCriticalFactor);
}

bool TmsUpdateProperty::isConfigUpdateDemanded() const {
  // An empty last version differs from the running one, so an update is demanded until the first
  // one completes, and again after the library version changes.
  return requireFullConfigUpdate || configUpdateRequired || lastVersionConfigUpdatePerformed != kMobileSoftwareVersion;
}

bool TmsUpdateProperty::isConfigUpdateRequired() const {
  return isConfigUpdateDemanded() || isConfigUpdateRecommended(kConfigRequiredFactor);
}

bool TmsUpdateProperty::isConfigUpdateCritical() const {
  return isConfigUpdateDemanded() || isConfigUpdateRecommended(1);
}

bool TmsUpdateProperty::isConfigUpdateRecommended(double fraction) const {
  // With the allowed days at 0, their default, the limit is 0 and an update is due as soon as the
  // clock moves past the last one.
  return hasPassed(lastSuccessfulConfigUpdateTime, maximumDaysBetweenConfigUpdates, 24h, fraction);
}

bool TmsUpdateProperty::isApplicationUpdateRequired() const {
  // setApplicationState stored the version that was running when the server asked, so the demand
  // lapses by itself once another version runs.
  return applicationUpdateRequired == kMobileSoftwareVersion;
}

void TmsUpdateProperty::setStatusUpdateAttempted() { lastAttemptedStatusUpdateTime = now(); }

void TmsUpdateProperty::setStatusUpdateComplete() {
  setStatusUpdateAttempted();
  lastSuccessfulStatusUpdateTime = lastAttemptedStatusUpdateTime;
}

void TmsUpdateProperty::setConfigUpdateComplete() {
  requireFullConfigUpdate = false;
  configUpdateRequired = false;
  lastSuccessfulConfigUpdateTime = now();
  lastVersionConfigUpdatePerformed = kMobileSoftwareVersion;
}

Result<> TmsUpdateProperty::setMaximumDaysBetweenConfigUpdates(OptionalTextView value) {
  if (!isAllDigits(orEmpty(value))) return failWith(6059);
  maximumDaysBetweenConfigUpdates = leadingInt32(*value);
  return {};
}

Result<> TmsUpdateProperty::setMinimumMinutesBetweenStatusChecks(OptionalTextView value) {
  // Zero is refused, since it would make the next status check due almost as soon as one
  // completes. The limit in days has no such test.
  if (!isAllDigits(orEmpty(value)) || leadingInteger(*value) == 0) return failWith(6061);
  minimumMinutesBetweenStatusChecks = leadingInteger(*value);
  return {};
}

Result<> TmsUpdateProperty::setApplicationState(OptionalTextView value) {
  // An absent or empty value passes and clears the demand, as "1" does. "10" is refused and
  // changes nothing.
  if (utf8::length(orEmpty(value)) > 1) return failWith(6060);
  applicationUpdateRequired = value == "0" ? OptionalTextView(kMobileSoftwareVersion) : std::nullopt;
  return {};
}

Result<> TmsUpdateProperty::setTerminalState(OptionalTextView value) {
  const auto flags = split(orEmpty(value), "|");
  const auto isOneCharacter = [](const std::string& flag) { return utf8::length(flag) == 1; };
  if (flags.size() != 3 || !std::ranges::all_of(flags, isOneCharacter)) return failWith(6062);
  // "1|0|1" holds one "0", so the terminal is disabled; "1|1|1" holds none. "1|1" and "10|1|1"
  // fail the test above and leave `terminalState` as it was.
  terminalState = std::ranges::count(flags, "0") == 0;
  return {};
}

}  // namespace tessaro::derarevi
