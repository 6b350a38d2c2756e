/*
 * Opens, checks and looks up the engine's PIN pad, and passes Bluetooth changes on to the
 * application. `check` and `connect` both hold `pinPadChange` from the idle test until
 * `replacePad` has swapped the driver, so two callers cannot swap at once. Other code gets the pad
 * through `connectedPad`, which refuses one that is not connected.
 */
#include "tessaro/derarevi/engine/pad_connection.h"

#include <algorithm>

#include "tessaro/core/weak_callback.h"
#include "tessaro/derarevi/engine/checks.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/model/p2pe_configuration.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/pinpad/port_comms.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/p2pe_event_manager.h"
#include "tessaro/platform/io/accessory.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi::pad_connection {

namespace {

using Properties = DeraReviMobilePropertiesImpl;

// Passes at once when P2PE is not in use. Otherwise it takes a serial number found in the list for
// the pad's make and model; a missing configuration, list or serial number counts as unknown, and
// is reported as an event before the refusal.
Result<> checkWhitelist(const Properties& configuration) {
  if (!configuration.pciP2PESupported()) return {};
  // The engine's snapshot is older than the check, and may describe a pad that has been swapped since.
  const auto fresh = std::make_shared<Properties>();
  const CEXPointOfInteraction pad = fresh->getPoiInformation().value_or(CEXPointOfInteraction{});
  const auto p2pe = configuration.pciP2PEConfig();
  const auto whitelist = p2pe ? p2pe->getDeviceWhitelist(pad.make, pad.model) : std::nullopt;
  if (pad.serialNumber && whitelist && std::ranges::count(*whitelist, *pad.serialNumber) > 0) return {};
  P2peEventManager::initialise(fresh);
  P2peEventManager::sharedInstance().sendUnknownDeviceEvent(pad.serialNumber);
  return failWith(LibraryError::pinPadNotWhitelisted);
}

// Callers must hold `pinPadChange`. The old driver is closed before the new one is made, so the
// two do not compete for the device. If the factory knows no such pad, the closed one stays in
// `engine.pinpad`; if opening fails, the new one does.
Result<> replacePad(DeraReviMobileImpl& engine, PinPadSetup setup, std::weak_ptr<PinPadConnectionDelegate> delegate) {
  if (const auto old = engine.pinpad.get()) old->closeWithoutDelegateCall();
  const auto pad = engine.pinPadFactory(std::move(setup));
  if (!pad) return failWith(LibraryError::pinPadNotSupported);
  engine.pinpad.set(pad);
  return pad->open(std::move(delegate));
}

std::optional<BluetoothState> reportable(platform::BluetoothState state) {
  switch (state) {
    case platform::BluetoothState::unsupported:
      return BluetoothState::unsupported;
    case platform::BluetoothState::unauthorized:
      return BluetoothState::unauthorised;
    case platform::BluetoothState::poweredOff:
      return BluetoothState::poweredOff;
    case platform::BluetoothState::poweredOn:
      return BluetoothState::poweredOn;
    // Other radio states have no counterpart for the application and are not passed on.
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<std::string> pairedAndConnectedPinPads() {
  std::vector<std::string> names;
  for (const auto& [name, protocol] : CEMBluetoothPortComms::getSupportedDevices()) names.push_back(name);
  return names;
}

// Reads newly made properties, so it needs no engine and does not depend on its snapshot.
bool isConfiguredPadPairedAndConnected() {
  const Properties properties;
  return std::ranges::count(pairedAndConnectedPinPads(), orEmpty(properties.pinpadName())) > 0;
}

void pair(std::shared_ptr<PinPadPairingDelegate> delegate) {
  const auto report = [delegate = std::move(delegate)](const Result<>& picked) {
    // The delegate is optional here; without one the outcome of the picker is dropped.
    if (delegate) delegate->pairingCompleted(picked.has_value(), failureOf(picked));
  };
  if (!platform::AccessoryManager::sharedInstance().showPicker(PinPadUtils::predicateForPinpadNames(), report)) {
    // Applications know the exception by these spellings.
    throw Exception{"NSMethodNotAvailabeException", "This method is not availabe in this version of iOS."};
  }
}

// Unlike `connect`, this replaces a pad that is already connected, and it skips the whitelist. The
// outcome goes to the check delegate in the setup, so the connection delegate is left empty.
Result<> check(DeraReviMobileImpl& engine, std::shared_ptr<PinPadCheckDelegate> delegate) {
  if (!delegate) throw Exception{kInvalidArgumentException, "delegate may not be nil."};
  const std::lock_guard lock(engine.pinPadChange);
  if (auto idle = checks::idle(); !idle) return idle;
  return replacePad(engine, {std::make_shared<Properties>(), engine.weak_from_this(), std::move(delegate)}, {});
}

// An open pad is refused before `replacePad` could close it. The whitelist comes last among the
// checks, as a failure there sends an event.
Result<> connect(DeraReviMobileImpl& engine, std::weak_ptr<PinPadConnectionDelegate> delegate) {
  engine.requireApplicationIdentifier();
  const std::lock_guard lock(engine.pinPadChange);
  if (auto idle = checks::idle(); !idle) return idle;
  if (connectedPad(engine)) return failWith(LibraryError::pinPadAlreadyOpen);
  if (DeraReviMobileLocalProperties::sharedInstance().pinPadCheckRequired())
    return failWith(LibraryError::pinPadCheckRequired);
  const auto properties = engine.properties();
  return checks::performTmsChecksError().and_then([&] { return checkWhitelist(*properties); }).and_then([&] {
    return replacePad(engine, {properties, engine.weak_from_this()}, std::move(delegate));
  });
}

// Shared ownership keeps the driver alive for the caller even if it is replaced meanwhile, though
// it may then be closed.
Result<std::shared_ptr<PinPad>> connectedPad(const DeraReviMobileImpl& engine) {
  auto pad = engine.pinpad.get();
  if (!pad || !pad->isConnected()) return failWith(LibraryError::noOpenPinPad);
  return pad;
}

void observeBluetooth(DeraReviMobileImpl& engine, std::weak_ptr<BluetoothStateUpdateDelegate> delegate) {
  // One queue, so that the states arrive in order.
  static auto& reports = *new platform::OperationQueue("DeraRevi Bluetooth state");
  const auto report = [delegate = std::move(delegate)](platform::BluetoothState radio) {
    if (const auto state = reportable(radio)) {
      reports.add(weakCallback(delegate, [state](auto& receiver) { receiver.bluetoothStateUpdate(*state); }));
    }
  };
  std::ignore = engine.bluetoothUpdates.exchange(platform::observeBluetoothState(report));
  // The current state is reported after subscribing, so a change between the two steps is not
  // missed; the same state may arrive twice.
  report(platform::bluetoothState());
}

}  // namespace tessaro::derarevi::pad_connection
