/*
 * Forwards the client's calls to a shared core, checking arguments and building command frames on
 * the way. Options are written into the core's settings, while commands become frames that
 * `startTaskSendCmd` takes, and its `UmRet` is handed back. Values out of range are turned down
 * here, before the core is asked to start anything. The constructor and destructor pair `Create`
 * with `Destroy` on that core.
 */
#include "tessaro/uvomag/uvo_mag.h"

#include "tessaro/platform/audio/session.h"
#include "tessaro/uvomag/idt_mag.h"
#include "tessaro/uvomag/log.h"

namespace tessaro::uvomag {
namespace {

constexpr std::int64_t kShortestCommandSeconds = 3;
constexpr std::int64_t kLongestCommandSeconds = 30;
constexpr std::int64_t kFewestPrePanDigits = 4;
constexpr std::int64_t kMostPrePanDigits = 6;

using Settings = IDT_Mag::Settings;

// Takes the field as a pointer to member, so one function serves settings of every type. The value
// is moved in while `with` holds the settings open to the lambda.
template <typename T>
void configure(IDT_Mag& core, T Settings::*setting, T value) {
  core.settings().with([&](Settings& settings) { settings.*setting = std::move(value); });
}

platform::Duration saturated(std::int64_t seconds) { return platform::fromSeconds(static_cast<double>(seconds)); }

// For commands without arguments; those with a digit count or a custom body build their frame
// themselves.
UmRet send(IDT_Mag& core, Command command) { return core.startTaskSendCmd(commandFrame(command)); }

}  // namespace

// The core is obtained from `sharedUvoMag` and not owned, so each object must match its `Create`
// with one `Destroy`.
uvoMag::uvoMag() : core_(IDT_Mag::sharedUvoMag()) { core_.Create(); }
uvoMag::~uvoMag() { core_.Destroy(); }

void uvoMag::enableLogging(bool enabled) { log::setEnabled(enabled); }

void uvoMag::setReaderType(UmReader type) {
  core_.setReaderTp(type);
  // The type is kept here as well as being passed to the core.
  readerType_ = type;
}

void uvoMag::setAutoConnect(bool enabled) { configure(core_, &Settings::autoConnect, enabled); }
void uvoMag::setAutoAdjustVolume(bool enabled) { configure(core_, &Settings::autoAdjustVolume, enabled); }

void uvoMag::setDeferredActivateAudioSession(bool deferred) {
  configure(core_, &Settings::deferredActivation, deferred);
}

// Unlike the command time-out, this has no range and the result is true for every value. Note that
// `recordDecode` takes a limit of zero or less as no limit.
bool uvoMag::setSwipeTimeoutDuration(std::int64_t seconds) {
  configure(core_, &Settings::swipeLimit, saturated(seconds));
  return true;
}

bool uvoMag::setCmdTimeoutDuration(std::int64_t seconds) {
  // Both ends are included: 3 and 30 are taken, while 2 and 31 return false and leave the earlier
  // setting in force.
  if (seconds < kShortestCommandSeconds || seconds > kLongestCommandSeconds) return false;
  configure(core_, &Settings::commandLimit, saturated(seconds));
  return true;
}

bool uvoMag::setWavePath(std::optional<std::filesystem::path> path) { return core_.setWavePath(std::move(path)); }
std::optional<Bytes> uvoMag::getWave() const { return core_.getWave(); }

bool uvoMag::isReaderAttached() const { return core_.isReaderAttached(); }
bool uvoMag::getConnectionStatus() const { return core_.getConnectionStatus(); }
UmTask uvoMag::getRunningTask() const { return core_.getRunningTask(); }
// Read from the audio session directly, without going through the core.
float uvoMag::getVolumeLevel() const { return platform::AudioSession::outputVolume(); }
std::optional<std::uint8_t> uvoMag::getFlagByte() const { return core_.getFlagByte(); }

UmRet uvoMag::startUvoMag(bool start) { return core_.startUvoMag(start); }
UmRet uvoMag::proceedPoweringUp(bool start) { return core_.proceedPoweringUp(start); }
UmRet uvoMag::requestSwipe() { return core_.requestSwipe(); }
void uvoMag::closeConnection() { core_.closeConnection(); }
void uvoMag::cancelSwipe() { core_.cancelSwipe(); }
void uvoMag::cancelTask() { core_.stopTask(); }

UmRet uvoMag::sendCommandGetVersion() {
  log::info("pointer len: {}", sizeof(void*));
  return send(core_, Command::getVersion);
}

UmRet uvoMag::sendCommandGetSettings() { return send(core_, Command::getSettings); }
UmRet uvoMag::sendCommandEnableTDES() { return send(core_, Command::enableTdes); }
UmRet uvoMag::sendCommandEnableAES() { return send(core_, Command::enableAes); }
UmRet uvoMag::sendCommandDefaultGeneralSettings() { return send(core_, Command::defaultGeneralSettings); }
UmRet uvoMag::sendCommandGetSerialNumber() { return send(core_, Command::getSerialNumber); }
UmRet uvoMag::sendCommandGetNextKSN() { return send(core_, Command::getNextKsn); }
UmRet uvoMag::sendCommandEnableErrNotification() { return send(core_, Command::enableErrNotification); }
UmRet uvoMag::sendCommandDisableErrNotification() { return send(core_, Command::disableErrNotification); }
UmRet uvoMag::sendCommandEnableExpDate() { return send(core_, Command::enableExpDate); }
UmRet uvoMag::sendCommandDisableExpDate() { return send(core_, Command::disableExpDate); }
UmRet uvoMag::sendCommandEnableForceEncryption() { return send(core_, Command::enableForceEncryption); }
UmRet uvoMag::sendCommandDisableForceEncryption() { return send(core_, Command::disableForceEncryption); }
// This is the same command that `TaskConnect` sends as its first attempt to reach a reader.
UmRet uvoMag::sendCommandResetBaudRate() { return send(core_, Command::resetBaudRate); }
UmRet uvoMag::getAuthentication() { return send(core_, Command::getAuthentication); }

UmRet uvoMag::sendCommandSetPrePAN(std::int64_t digits) {
  // The range is checked before the cast, which would otherwise turn 260 into 4 and let it
  // through.
  if (digits < kFewestPrePanDigits || digits > kMostPrePanDigits) return UMRET_INVALID_ARG;
  return core_.startTaskSendCmd(prePanFrame(static_cast<std::uint8_t>(digits)));
}

UmRet uvoMag::sendCommandCustom(ByteView body) {
  // The client gives only the body; `commandFrame` builds the frame around it. An empty body is
  // refused before any frame is built.
  return body.empty() ? UMRET_INVALID_ARG : core_.startTaskSendCmd(commandFrame(body));
}

UmRet uvoMag::sendCommandClearBuffer() { return loggingRefusal("StartClearBuffer", core_.startTaskClearBuffer()); }

bool uvoMag::setFirmwareFile(std::filesystem::path file) {
  // The path is only stored, and the file is not opened here, so true says nothing about whether
  // it exists.
  configure(core_, &Settings::firmwareFile, std::move(file));
  return true;
}

UmRet uvoMag::updateFirmware(std::string_view entry) {
  // The path is copied at the time of the call, so `setFirmwareFile` must come first, and changing
  // it later does not affect this update.
  const std::filesystem::path file = core_.settings().get().firmwareFile;
  return loggingRefusal("StartFirmwareUpdate", core_.startTaskUpdateFirmware(Firmware::Kind::plain, entry, file));
}

UmRet uvoMag::updateFirmware2(std::string_view entry, const std::filesystem::path& file) {
  // The file comes from the argument; the path stored by `setFirmwareFile` is neither used nor
  // changed.
  return loggingRefusal("StartFirmwareUpdate2", core_.startTaskUpdateFirmware(Firmware::Kind::encrypted, entry, file));
}

}  // namespace tessaro::uvomag
