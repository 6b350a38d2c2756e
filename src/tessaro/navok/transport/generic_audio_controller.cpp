/*
 * Puts one lock around the parts of the transport: the workers, the audio link, the receiver and
 * the Bluetooth side. Public calls reach these parts through `locked()`, which holds the workers'
 * lock while the part is used, and then forward to the link, the receiver or the sending
 * functions. Posting work and handing out references to the Bluetooth objects go without that
 * lock. Settings, profile and history live in the link, so a released controller still has them
 * and can be initialised again. Calls that need the audio engine check for it first or leave that
 * to the link.
 */
#include "tessaro/navok/transport/generic_audio_controller.h"

#include <algorithm>

#include "tessaro/navok/transport/bluetooth_paths.h"
#include "tessaro/navok/transport/checksums.h"
#include "tessaro/navok/transport/sending.h"
#include "tessaro/navok/transport/track_data.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {

// The parts refer to one another, so the order of declaration matters: `workers` is built first
// and destroyed last. The link's callback uses `receiver`, which does not exist yet while the link
// is being built, so the callback must not run before construction is over.
struct GA_GenericAudioController::Members {
  Members(AudioLink::Kind kind, BluetoothLinks links)
      : link(workers, kind, [this] { receiver.dispatchSignals(); }),
        receiver(workers, link),
        bluetoothEvents(workers, link, receiver),
        bluetooth(workers, link, bluetoothEvents, std::move(links)) {}

  // Both sides are reset together, so that neither audio nor Bluetooth carries a half-received
  // answer across an initialisation or release.
  void forgetReceivedPieces() {
    receiver.reset();
    bluetoothEvents.reset();
  }

  Workers workers;
  AudioLink link;
  Receiver receiver;
  BluetoothEvents bluetoothEvents;
  BluetoothPaths bluetooth;
};

// In `locked()->link.stop()` the temporary lives to the end of the full expression, so the lock
// covers the whole call. Keep it in a variable where several statements belong together. A
// reference to a member must not be used after it is gone.
struct GA_GenericAudioController::Locked {
  std::lock_guard<StackLock> guard;
  Members& members;
  Members* operator->() const { return &members; }
};

// Public methods call one another with the lock already held, so the lock has to let the same
// thread in again.
GA_GenericAudioController::Locked GA_GenericAudioController::locked() const {
  return {std::lock_guard(members_->workers.lock()), *members_};
}

const std::shared_ptr<GA_GenericAudioController>& GA_GenericAudioController::sharedController() {
  // The `shared_ptr` itself is on the heap and is never deleted. Its reference keeps the
  // controller alive, so the destructor, which waits for the workers, does not run at program
  // exit.
  static const auto& instance = *new std::shared_ptr(std::make_shared<GA_GenericAudioController>());
  return instance;
}

const std::shared_ptr<GA_GenericBleController>& GA_GenericBleController::sharedController() {
  // A separate static, so audio and Bluetooth LE each have their own members, lock and settings.
  static const auto& instance = *new std::shared_ptr(std::make_shared<GA_GenericBleController>());
  return instance;
}

std::shared_ptr<Transport> sharedTransport() { return GA_GenericAudioController::sharedController(); }

GA_GenericAudioController::GA_GenericAudioController(TransportSettings settings, BluetoothLinks links)
    : GA_GenericAudioController(std::move(settings), std::move(links), /*hasAudio=*/true) {}

GA_GenericAudioController::GA_GenericAudioController(TransportSettings settings, BluetoothLinks links, bool hasAudio)
    : members_(std::make_unique<Members>(hasAudio ? AudioLink::Kind::withAudio : AudioLink::Kind::withoutAudio,
                                         std::move(links))) {
  const auto self = locked();
  // The settings have to be in place before the link initialises itself.
  self->link.settings = std::move(settings);
  self->link.initAllObject();
}

GA_GenericAudioController::~GA_GenericAudioController() {
  const auto self = locked();
  // The delegate goes first, so that nothing released below is reported to it. `self` gives the
  // lock back at the end of this body, before `members_` and the lock inside it are destroyed.
  self->link.delegate.reset();
  self->link.releaseAudioResource();
  self->bluetooth.releaseLinks();
  self->workers.close();
}

StackLock& GA_GenericAudioController::lock() const { return members_->workers.lock(); }

void GA_GenericAudioController::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  const auto self = locked();
  // Has to be read before the move, which leaves `delegate` empty and therefore expired. An
  // expired delegate unbinds and does not wake a released link.
  const bool isBinding = !delegate.expired();
  self->link.delegate = std::move(delegate);
  if (isBinding && self->link.isReleased()) initAllObject();
}

void GA_GenericAudioController::initAllObject() {
  const auto self = locked();
  self->link.initAllObject();
  self->forgetReceivedPieces();
}

// Leaves the Bluetooth links alone; `releaseSharedController` releases those as well.
void GA_GenericAudioController::releaseAudioResource() {
  const auto self = locked();
  self->link.releaseAudioResource();
  self->forgetReceivedPieces();
}

void GA_GenericAudioController::releaseSharedController() {
  const auto self = locked();
  // A second call does nothing, and neither does a call after `releaseAudioResource`, so in that
  // case the Bluetooth links are not released here.
  if (self->link.isReleased()) return;
  releaseAudioResource();
  self->bluetooth.releaseLinks();
}

bool GA_GenericAudioController::isReleasedAudioResource() const { return locked()->link.isReleased(); }

TransportSettings GA_GenericAudioController::settings() const { return locked()->link.settings; }

void GA_GenericAudioController::setSettings(TransportSettings settings) {
  locked()->link.settings = std::move(settings);
}

ClientCode GA_GenericAudioController::objClientCode() const { return locked()->link.clientCode(); }

void GA_GenericAudioController::setClientCode(ClientCode code, const ClientOptions& options) {
  const auto self = locked();
  self->link.setClientCode(code, options);
  // The links are attached after the link has taken the new code, here and in
  // `updateClientSetting`.
  self->bluetooth.attachLinks();
}

void GA_GenericAudioController::updateClientSetting(const ClientOptions& options) {
  const auto self = locked();
  self->link.updateClientSetting(options);
  self->bluetooth.attachLinks();
}

// Changes the profile and then applies it through the overload without arguments. Both steps
// happen under one lock, so no other locked call sees the new value unapplied. Input frequency and
// volume work the same way.
void GA_GenericAudioController::setOutputFrequency(int hertz) {
  const auto self = locked();
  self->link.builder.profile.outputFrequency = hertz;
  updateClientSetting();
}

void GA_GenericAudioController::setInputFrequency(int hertz) {
  const auto self = locked();
  self->link.builder.profile.inputFrequency = hertz;
  updateClientSetting();
}

void GA_GenericAudioController::setOutputVolume(double volume) {
  const auto self = locked();
  self->link.builder.profile.audioVolume = volume;
  updateClientSetting();
}

void GA_GenericAudioController::setSubProtocol(int version) { locked()->link.builder.subProtocolVersion = version; }

void GA_GenericAudioController::setCmdSetDictForValidation(CommandTable commands) {
  locked()->link.validator.cmdSetDict = std::move(commands);
}

bool GA_GenericAudioController::detectDeviceChange() const { return locked()->link.detectDeviceChange(); }

void GA_GenericAudioController::setDetectDeviceChange(bool detect) { locked()->link.setDetectDeviceChange(detect); }

// Without an engine the count is dropped, not kept for a later one.
void GA_GenericAudioController::setBatchMode(int count) {
  const auto self = locked();
  if (const auto engine = self->link.engine()) engine->player.setBatchMode(count);
}

bool GA_GenericAudioController::startGA_GenericAudioController() { return locked()->link.start(); }

void GA_GenericAudioController::stopGA_GenericAudioController() { locked()->link.stop(); }

void GA_GenericAudioController::stopPlayerAndRecorderAndReset() { locked()->link.stopPlayerAndRecorderAndReset(); }

void GA_GenericAudioController::forceResetIsStartedAudioPlayerAndRecorder() { locked()->link.forceResetIsStarted(); }

AudioState GA_GenericAudioController::audioState() const { return locked()->link.audioState(); }

bool GA_GenericAudioController::isDevicePresent() {
  const auto self = locked();
  const auto engine = self->link.engine();
  return engine && engine->session->isDevicePresent();
}

// Without an engine the answer is false, whatever the platform would say about recording.
bool GA_GenericAudioController::isAllowMicrophoneUsage() {
  return locked()->link.engine() && platform::AudioSession::mayRecord();
}

bool GA_GenericAudioController::IsOtherAudioIsPlaying() {
  return locked()->link.engine() && platform::AudioSession::isOtherAudioPlaying();
}

void GA_GenericAudioController::GenerateAudioCommand(const ChannelCommand& command) {
  playCommand(locked()->link, command);
}

void GA_GenericAudioController::GenerateCommand(std::uint8_t cCmdID, bool isResend, ByteView dataOut,
                                                int commandFormat) {
  playCommand(locked()->link, ByteCommand{cCmdID, isResend, dataOut, commandFormat});
}

void GA_GenericAudioController::GenerateTone_FreqAndCommand(Tone leadIn, std::uint8_t cCmdID, bool isResend,
                                                            ByteView dataOut, int commandFormat) {
  playCommandWithLeadIn(locked()->link, leadIn, {cCmdID, isResend, dataOut, commandFormat});
}

void GA_GenericAudioController::GenerateTone_Frequency(double hertz, double seconds) {
  playTone(locked()->link, {hertz, seconds});
}

void GA_GenericAudioController::GenerateTone_Frequency(double hertz1, double seconds1, double hertz2, double seconds2) {
  playTones(locked()->link, {hertz1, seconds1}, {hertz2, seconds2});
}

void GA_GenericAudioController::startPowerSignal() {
  const auto self = locked();
  if (const auto engine = self->link.engineForSending()) engine->generator.GenerateTone_PlayNonStopPowerFreq();
}

// Takes the engine as it is, not through `engineForSending`, and does nothing if there is none.
void GA_GenericAudioController::stopPowerSignal() {
  const auto self = locked();
  if (const auto engine = self->link.engine()) engine->generator.GenerateTone_PlayZero();
}

double GA_GenericAudioController::getSignalPlayingTime() const { return locked()->link.builder.signalPlayingTime(); }

double GA_GenericAudioController::receivedFrequency() const { return locked()->receiver.receivedFrequency(); }

// The lock is held throughout, so whatever the receiver calls on this thread runs under it too.
void GA_GenericAudioController::validateSignalResult(ByteView frame, bool isBTv2Data) {
  locked()->receiver.validateSignalResult(frame, isBTv2Data);
}

// The copy is made before the lock is released, so the caller can read it freely while commands go
// on.
std::vector<CommandHistoryEntry> GA_GenericAudioController::commandHistory() const {
  return locked()->link.history.entries;
}

void GA_GenericAudioController::setCommandHistory(std::vector<CommandHistoryEntry> entries) {
  locked()->link.history.entries = std::move(entries);
}

// Empties the entries but leaves recording switched on or off as it was.
void GA_GenericAudioController::clearCommandHistory() { setCommandHistory({}); }

bool GA_GenericAudioController::isEnableCommandHistory() const { return locked()->link.history.isEnabled; }

void GA_GenericAudioController::setIsEnableCommandHistory(bool enable) { locked()->link.history.isEnabled = enable; }

// Does not take the controller's lock, so a thread can post work while another holds it.
void GA_GenericAudioController::addToThread(Worker worker, platform::Task task) {
  members_->workers.post(worker, std::move(task));
}

void GA_GenericAudioController::addToThread(std::string_view threadName, platform::Task task) {
  // The position of a name is taken as the value of its `Worker`, so `kWorkerNames` must stay in
  // the order of that enumeration: a match at index 1 posts to the worker with value 1.
  const auto* found = std::ranges::find(kWorkerNames, threadName);
  if (found == kWorkerNames.end()) return platform::console::write("GALog_Err_Th");
  addToThread(static_cast<Worker>(found - kWorkerNames.begin()), std::move(task));
}

platform::RunLoop GA_GenericAudioController::loop(Worker worker) const { return members_->workers.loop(worker); }

// The client code and the settings are each copied under the lock, and the decoding then runs
// without it. The copy of the settings lasts until the decoding returns.
std::optional<Value::Map> GA_GenericAudioController::decodeTrackDataPacketFormat(ByteView packet) const {
  return navok::decodeTrackDataPacketFormat(packet, objClientCode(), settings().cardDataKey);
}

bool GA_GenericAudioController::validateSpCrc(ByteView data) const {
  return navok::validateSpCrc(data, settings().specialCheck);
}

// The reference is good only as long as the controller lives.
BluetoothTransport& GA_GenericAudioController::bluetooth() { return members_->bluetooth; }

// The same object as `lowEnergyEvents` returns, seen through another interface, so both kinds of
// link share its state.
GA_GenericBTv2ControllerDelegate& GA_GenericAudioController::classicEvents() { return members_->bluetoothEvents; }

GA_GenericBTv4ControllerDelegate& GA_GenericAudioController::lowEnergyEvents() { return members_->bluetoothEvents; }

std::string GA_GenericAudioController::getAudioEngineVersion() const {
  return std::string(locked()->link.engine() ? AE1_AudioController::kVersion : "");
}

std::string GA_GenericAudioController::getAudioDecoderVersion() const {
  return std::string(locked()->link.engine() ? AE1_ManchesterRealTimeDecoder::kVersion : "");
}

std::string GA_GenericAudioController::getGA_GenericAudioControllerVersion() const { return "277.A1B0B0"; }

std::string GA_GenericAudioController::getDebugHexString_SendByte() const {
  return locked()->link.builder.Debug_SendHexString;
}

std::string GA_GenericAudioController::getDebugHexString_ReceivedByte() const {
  return locked()->link.validator.Debug_ReceivedHexString;
}

}  // namespace tessaro::navok
