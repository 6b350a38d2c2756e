// What the library keeps in memory only: its activity and a few flags. Any thread may use both.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessaro::derarevi {

enum class LibraryState : std::int32_t {
  idle = 0,
  tmsUpdate = 1,
  pinPadOpening = 2,
  pinPadConfigurationUpdate = 3,
  transaction = 4,
  cardDetails = 5,
  pinPadCheck = 6,
};

/// The gate that keeps the library to one operation at a time.
namespace DeraReviMobileStatus {

LibraryState getState();
void setState(LibraryState state);
/// Enters `state` if the library is idle. Of several callers at once, exactly one succeeds.
[[nodiscard]] bool leaveIdle(LibraryState state);

}  // namespace DeraReviMobileStatus

enum class TippingMode : std::int32_t { none = 0, onDevice = 1, endOfDay = 2, both = 3 };

constexpr TippingMode tippingMode(bool onDevice, bool endOfDay) {
  if (onDevice) return endOfDay ? TippingMode::both : TippingMode::onDevice;
  return endOfDay ? TippingMode::endOfDay : TippingMode::none;
}

class DeraReviMobileLocalProperties {
 public:
  static DeraReviMobileLocalProperties& sharedInstance();

  TippingMode tippingEnabled() const { return tipping_; }
  void setTippingEnabled(TippingMode mode) { tipping_ = mode; }
  bool onDeviceTippingEnabled() const;
  bool endOfDayTippingEnabled() const;

  /// Whether the connected PIN pad reads contactless cards.
  bool contactlessDevice() const { return contactlessDevice_; }
  void setContactlessDevice(bool contactless) { contactlessDevice_ = contactless; }

  /// Whether the PIN pad must be checked before the next connection.
  bool pinPadCheckRequired() const { return pinPadCheckRequired_; }
  void setPinPadCheckRequired(bool required) { pinPadCheckRequired_ = required; }

 private:
  std::atomic<TippingMode> tipping_{TippingMode::none};
  std::atomic<bool> contactlessDevice_{false};
  std::atomic<bool> pinPadCheckRequired_{true};
};

}  // namespace tessaro::derarevi
