// The shared settings: loading, copying and saving them, and selecting the PIN pad.
#include "tessaro/derarevi/properties/properties_impl.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/tms/update_property.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

// Both groups sit under one guard, so a new copy never combines groups from two different moments.
struct Settings {
  PublicSettings publicSettings;
  InternalSettings internalSettings;
};

struct SharedProperties {
  /// Held from a refresh of `settings` to the end of its write, so that memory and file agree on the last save.
  std::mutex storing;
  // Empty before `initialise`, after a failed load and after `dispose`. When both locks are
  // needed, `storing` is taken first.
  Guarded<std::optional<Settings>> settings;
  std::atomic<Properties::PinPadSource> pinPadSource{nullptr};
  std::atomic<Properties::HistoryReset> historyReset{nullptr};
};

SharedProperties& shared() {
  // Never destroyed, so threads that still run at program exit can go on using it.
  static auto& properties = *new SharedProperties;
  return properties;
}

std::optional<bool> sharedLiveMode() {
  return shared().settings.with([](const std::optional<Settings>& settings) {
    return settings ? std::optional(settings->publicSettings.liveMode) : std::nullopt;
  });
}

/// A null pointer leaves that group as it is.
Result<> refreshAndWrite(const InternalSettings* internalSettings, const PublicSettings* publicSettings) {
  // Made before anything changes: if the store is not available and this throws, the shared
  // settings keep their values.
  const SQLiteHelper store;
  const std::lock_guard lock(shared().storing);
  shared().settings.with([&](std::optional<Settings>& settings) {
    if (!settings) throwNotInitialised();
    if (internalSettings) settings->internalSettings = *internalSettings;
    if (publicSettings) settings->publicSettings = *publicSettings;
  });
  // Runs outside the guard of `settings`, so new copies can be made during the write, while
  // `storing` still holds back other saves.
  return store.writeValues(PropertiesTable, [&](NamedValues& values) {
    if (internalSettings) internalSettings->save(values);
    if (publicSettings) publicSettings->save(values);
  });
}

bool isPairedAndConnected(std::string_view name) {
  const auto source = shared().pinPadSource.load();
  // Without a source no name qualifies. Counting is fine on the temporary list, as the result is a
  // number and not an iterator into it.
  return source && std::ranges::count(source(), name) > 0;
}

}  // namespace

Result<> Properties::initialise() {
  const SQLiteHelper store;
  const std::lock_guard lock(shared().storing);
  // Filled privately and published only after the read, so other threads never see settings that
  // are half loaded.
  Settings settings;
  auto loaded = store.readValues(PropertiesTable, [&](const NamedValues& values) {
    settings.publicSettings.load(values);
    settings.internalSettings.load(values);
  });
  shared().settings.set(loaded ? std::optional(std::move(settings)) : std::nullopt);
  SQLiteHelper::setLiveModeSource(sharedLiveMode);
  return loaded;
}

// Copies made earlier keep their values and can still be read, but saving them throws.
void Properties::dispose() { shared().settings.set(std::nullopt); }

void Properties::setPinPadSource(PinPadSource source) { shared().pinPadSource = source; }

void Properties::setHistoryReset(HistoryReset reset) { shared().historyReset = reset; }

Properties::DeraReviMobilePropertiesImpl() {
  shared().settings.with([this](const std::optional<Settings>& settings) {
    if (!settings) throwNotInitialised();
    public_ = settings->publicSettings;
    internal_ = settings->internalSettings;
  });
}

Result<> Properties::save() { return saveSettings(false, true); }

Result<> Properties::saveInternalProperties(bool savePublic) { return saveSettings(true, savePublic); }

Result<> Properties::saveSettings(bool saveInternal, bool savePublic) {
  TmsUpdateProperty updateState;
  if (std::exchange(tmsUpdateRequired_, false)) updateState.setRequireFullConfigUpdate();
  // A failure here returns before the shared settings are touched, so neither memory nor the table
  // takes the new values.
  if (auto saved = updateState.save(); !saved) return saved;

  auto written = refreshAndWrite(saveInternal ? &internal_ : nullptr, savePublic ? &public_ : nullptr);
  // Only after the refresh, or another thread could make the history anew from the old settings.
  if (const auto reset = shared().historyReset.load(); reset && transactionHistoryResetRequired_) reset();
  // A failed write is reported only now because the shared settings have already changed, and the
  // history must be reset in either case.
  return written;
}

Result<> Properties::setPinpadName(OptionalTextView value) {
  // Checked before the comparison with the current name, so selecting the same PIN pad again fails
  // while it is disconnected.
  if (!hasText(value) || !isPairedAndConnected(*value)) return failWith(LibraryError::pinPadNotConnected);
  if (public_.pinpadName == value) return {};
  public_.pinpadName = value;
  // These values describe the previous PIN pad. Kept, they would be taken for those of the new
  // one, for instance by `getPinPadType`.
  internal_.kernelVersionOnPinPad.reset();
  internal_.lastTmsKernelVersion.reset();
  internal_.poiInformation.reset();
  // Only marks this copy; the next save passes the request on to the update state. The check
  // requested on the next line goes to the shared local properties at once, with no save of this
  // copy.
  tmsUpdateRequired_ = true;
  DeraReviMobileLocalProperties::sharedInstance().setPinPadCheckRequired(true);
  return {};
}

bool Properties::isApplicationUpdateRequired() const { return TmsUpdateProperty().isApplicationUpdateRequired(); }

bool Properties::isTerminalEnabled() const { return TmsUpdateProperty().isTerminalEnabled(); }

}  // namespace tessaro::derarevi
