// The engine's front, less the operations that send a command; those are in the files of their families.

#include "tessaro/navok/engine/emv_device_controller.h"

#include <fmt/format.h>

#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/transport/ciphers.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {

// Ties the stack's lock to the life of one object. In locked()->stopAudio() the temporary lives to
// the end of the statement, so the lock covers the call and is let go right after it. Kept in a
// named variable, as in releaseEmvDeviceController, it covers the rest of the block, which makes
// several steps one unit for other callers of locked().
class EmvDeviceController::LockedEngine {
 public:
  explicit LockedEngine(Engine& engine) : engine_(engine), guard_(engine.transport().lock()) {}
  Engine* operator->() const { return &engine_; }

 private:
  Engine& engine_;
  std::lock_guard<StackLock> guard_;
};

// The holder is built straight in the caller's place; it could not be copied or moved, because the
// lock_guard inside it cannot.
EmvDeviceController::LockedEngine EmvDeviceController::locked() const { return LockedEngine(*engine_); }

EmvDeviceController::EmvDeviceController(std::shared_ptr<Transport> transport, OldFirmwareEngineFactory makeOldEngine)
    : engine_(Engine::create(std::move(transport), std::move(makeOldEngine))) {}

// The lock taken here is released at the end of the statement, before engine_ drops its reference.
// If the resource is already released, the engine's flag makes this call do nothing.
EmvDeviceController::~EmvDeviceController() { releaseAudioResource(); }

void EmvDeviceController::setDelegate(std::weak_ptr<EmvDeviceControllerDelegate> delegate) {
  locked()->setDelegate(std::move(delegate));
}

std::shared_ptr<EmvDeviceControllerDelegate> EmvDeviceController::delegate() const {
  return engine_->delivery.delegate();
}

// This changes the flag in delivery alone; the transport's own detection, which
// updateClientSetting switches on, stays as it was.
void EmvDeviceController::setDetectDeviceChange(bool isOn) { locked()->delivery.detectDeviceChange = isOn; }

bool EmvDeviceController::detectDeviceChange() const { return locked()->delivery.detectDeviceChange; }

void EmvDeviceController::setStateChangeDebugLogEnabled(bool isEnabled) {
  locked()->isStateChangeDebugLogEnabled = isEnabled;
}

void EmvDeviceController::setLogChannelCommand(bool isOn) { locked()->state.product.isLogChannelCommand = isOn; }

bool EmvDeviceController::startAudio() { return locked()->startAudio(); }

void EmvDeviceController::stopAudio() { locked()->stopAudio(); }

// The lock is held while the mode is read and is free again when the link itself is asked. With no
// mode chosen the answer is false, even if a reader is plugged in.
bool EmvDeviceController::isDevicePresent() const {
  switch (getCurrentCommMode()) {
    case CommunicationMode::audio:
      return engine_->transport().isDevicePresent();
    case CommunicationMode::btV2:
      return isConnectedBTv2Device();
    case CommunicationMode::btV4:
      return isConnectedBTv4Device();
    case CommunicationMode::unknown:
      break;
  }
  return false;
}

bool EmvDeviceController::isAllowMicrophoneUsage() const { return engine_->transport().isAllowMicrophoneUsage(); }

CommunicationMode EmvDeviceController::getCurrentCommMode() const { return locked()->modes.getCurrentCommMode(); }

ControllerState EmvDeviceController::getEmvDeviceControllerState() const {
  return locked()->getEmvDeviceControllerState();
}

void EmvDeviceController::resetEmvDeviceControllerState() { locked()->resetEmvDeviceControllerState(); }

void EmvDeviceController::resetEmvDeviceController(bool isFullReset) {
  locked()->resetEmvDeviceController(isFullReset);
}

void EmvDeviceController::stopEmvDevice() { locked()->stopEmvDevice(); }

// One lock spans the four steps, so a command from another thread cannot slip in between.
void EmvDeviceController::releaseEmvDeviceController() {
  const auto engine = locked();
  engine->bluetooth.stopScanBTv4(false);
  engine->bluetooth.disconnectBTv4AndResetState();
  engine->stopAudio();
  // Called on its own because stopAudio returns at once when audio is not a valid mode, and timers
  // and pending data must go in that case too.
  engine->stopEmvDevice();
}

void EmvDeviceController::releaseAudioResource() { locked()->releaseAudioResource(); }

// Three version values come from the transport, followed by a fixed tail: versions 1, 2 and 3
// would give 1.2.3.1100.T1.
std::string EmvDeviceController::getApiBuildNumber() const {
  const Transport& transport = engine_->transport();
  return fmt::format("{}.{}.{}.1100.T1", transport.getAudioEngineVersion(), transport.getAudioDecoderVersion(),
                     transport.getGA_GenericAudioControllerVersion());
}

void EmvDeviceController::init0x50() { locked()->identification.init0x50(); }

bool EmvDeviceController::isPrintingMode() const { return locked()->state.isPrintingMode(); }

void EmvDeviceController::startPrintModeTimeoutTimer() {
  const auto engine = locked();
  // A recorded print time-out of 60 makes the wait 63 s; with none recorded, as after
  // ResetTimerAndResetTempData, it is 3 s. Reading the value and starting the timer share one
  // lock, so a reset cannot fall between them.
  engine->timer.awaitAnswer(std::chrono::seconds(engine->state.printNextDataTimeout.value_or(0)) + 3s, 0);
}

// The caller gets its own reference, copied under the lock, so the controller stays alive for it
// even after setOTAController puts another in place.
std::shared_ptr<OTAController> EmvDeviceController::getOTAController() const { return locked()->state.otaController; }

void EmvDeviceController::setOTAController(std::shared_ptr<OTAController> controller) {
  // The one that this replaces is destroyed outside the lock.
  locked()->state.otaController.swap(controller);
}

// Bluetooth.

void EmvDeviceController::scanBTv2(const std::vector<std::string>& names,
                                   const std::vector<std::string>& protocolStrings, int scanTimeout) {
  locked()->bluetooth.scanBTv2(names, protocolStrings, scanTimeout);
}

void EmvDeviceController::stopScanBTv2() { locked()->bluetooth.stopScanBTv2(); }

void EmvDeviceController::connectBTv2(const BluetoothDevice& accessory) { locked()->bluetooth.connectBTv2(accessory); }

void EmvDeviceController::disconnectBTv2() { locked()->bluetooth.disconnectBTv2(); }

bool EmvDeviceController::isConnectedBTv2Device() const {
  return engine_->transport().bluetooth().isConnectedBTv2Device();
}

void EmvDeviceController::scanBTv4(const std::vector<std::string>& namePrefixes, int scanTimeout) {
  locked()->bluetooth.scanBTv4(namePrefixes, scanTimeout);
}

void EmvDeviceController::stopScanBTv4(bool checksMode) { locked()->bluetooth.stopScanBTv4(checksMode); }

std::string EmvDeviceController::getPeripheralUUID(const BluetoothDevice& peripheral) const {
  return engine_->transport().bluetooth().convertPeripheralUUIDToNSString(peripheral);
}

void EmvDeviceController::connectBTv4withUUID(const Value& uuid, int connectTimeout) {
  locked()->bluetooth.connectBTv4withUUID(uuid, connectTimeout);
}

void EmvDeviceController::connectBTv4(const BluetoothDevice& peripheral, int connectTimeout) {
  locked()->bluetooth.connectBTv4(peripheral, connectTimeout);
}

void EmvDeviceController::disconnectBTv4() { locked()->bluetooth.disconnectBTv4(); }

bool EmvDeviceController::isConnectedBTv4Device() const {
  return engine_->transport().bluetooth().isConnectedBTv4Device();
}

void EmvDeviceController::forceDisconnectBT() { locked()->bluetooth.forceDisconnectBT(); }

// Helpers.

Value EmvDeviceController::decodeTlv(std::string_view tlv) { return navok::decodeTlv(tlv).toMap(); }

std::string EmvDeviceController::zoderGetIccData(std::string_view tlv) {
  // Tags are hexadecimal: two digits make a one-byte tag such as 95, four a two-byte tag such as
  // 9F26.
  return filterTlv(
      tlv, {"9F26", "9F27", "9F10", "9F37", "9F36", "95",   "9A",   "9C", "9F02", "5F2A", "82",   "9F1A", "9F03",
            "9F33", "9F34", "9F35", "9F1E", "84",   "9F09", "9F41", "91", "71",   "72",   "DF31", "9F74", "9F63"});
}

// The four cipher helpers are static and take no lock. They pass their arguments on unchanged, so
// the treatment of malformed text or a key of the wrong length is left to GA_UtilityController.
std::string EmvDeviceController::encrypt_TDES(std::string_view data, std::string_view key, bool isCBC) {
  return GA_UtilityController::encrypt_TDES(data, key, isCBC);
}

std::string EmvDeviceController::decrypt_TDES(std::string_view data, std::string_view key, bool isCBC) {
  return GA_UtilityController::decrypt_TDES(data, key, isCBC);
}

std::string EmvDeviceController::encrypt_AES(std::string_view data, std::string_view key, bool isCBC) {
  return GA_UtilityController::encrypt_AES(data, key, isCBC);
}

std::string EmvDeviceController::decrypt_AES(std::string_view data, std::string_view key, bool isCBC) {
  return GA_UtilityController::decrypt_AES(data, key, isCBC);
}

}  // namespace tessaro::navok
