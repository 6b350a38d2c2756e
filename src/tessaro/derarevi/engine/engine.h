// What the library's operations share. The operations themselves are in the files beside this one, by job.
#pragma once

#include "tessaro/derarevi/engine/callback_queue.h"
#include "tessaro/derarevi/engine/location_tracker.h"
#include "tessaro/derarevi/offline/offline_manager.h"
#include "tessaro/derarevi/pinpad/pin_pad.h"

namespace tessaro::derarevi {

/// Gives a null pointer for a name that is no PIN pad's.
using PinPadFactory = std::function<std::shared_ptr<PinPad>(PinPadSetup)>;
std::shared_ptr<PinPad> makePinPad(PinPadSetup setup);

/// Any thread may use it. Its callback thread keeps it alive until `shutDown`.
class DeraReviMobileImpl : public PinPadHost, public std::enable_shared_from_this<DeraReviMobileImpl> {
 public:
  /// Opens the store, the properties and the update state. After a failure all three are closed.
  [[nodiscard]] static Result<> openStores(std::string_view password);
  static void closeStores();
  /// Needs the open stores.
  static std::shared_ptr<DeraReviMobileImpl> start(std::string applicationIdentifier,
                                                   PinPadFactory factory = makePinPad);
  /// Closes the PIN pad, and stops the callback thread and the offline queue without waiting for them.
  void shutDown();

  void addCallback(DelegateCallback callback) override { callbacks.addCallback(std::move(callback)); }
  void endWork(DelegateCallback callback) override { callbacks.addLastCallback(std::move(callback)); }
  void startUpdatingLocation() override { location->start(); }
  void stopUpdatingLocation() override { location->stop(); }
  std::optional<platform::Location> getLatestLocation() const override { return location->latest(); }

  /// The snapshot on which the last transaction's details are left. A worker keeps the one it started with.
  PropertiesSnapshot properties() const { return properties_.get(); }
  PropertiesSnapshot refreshProperties();
  void setProperties(PropertiesSnapshot properties) { properties_.set(std::move(properties)); }
  std::shared_ptr<DeraReviMobileDelegate> delegate() const { return callbacks.delegate.get().lock(); }
  /// Throws `kInvalidArgumentException` if it is empty.
  const std::string& requireApplicationIdentifier() const;

  const PinPadFactory pinPadFactory;
  Guarded<std::shared_ptr<PinPad>> pinpad;
  /// Held from testing the state to opening a new driver, and while a request is handed to the driver; neither waits.
  std::mutex pinPadChange;
  CallbackQueue callbacks;
  const std::shared_ptr<LocationTracker> location = std::make_shared<LocationTracker>();
  Guarded<platform::Subscription> bluetoothUpdates;

 private:
  DeraReviMobileImpl(std::string applicationIdentifier, PinPadFactory factory, const PropertiesSnapshot& properties);

  const std::string applicationIdentifier_;
  Guarded<PropertiesSnapshot> properties_;
  OfflineManager offlineManager_;
};

}  // namespace tessaro::derarevi
