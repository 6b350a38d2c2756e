/*
 * Finds out which firmware the reader runs by sending Init, then lets the operation that waited
 * for the answer go ahead. The form of the answer decides the product ID: a TLV result carries it,
 * while a frame in the old format leads to one of the two old-firmware IDs. An old reader in audio
 * mode is handed to the old-firmware engine, which is made on first need and kept. The ID is
 * stored before the parked request continues, since the reader counts as unknown until then.
 */
#include "tessaro/navok/engine/identification.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok {
namespace {

constexpr int kMaxUnusableAnswers = 5;
constexpr std::size_t kBTv2BlockSize = 95;
constexpr std::size_t kBTv4BlockSize = 100;
/// How old firmware acknowledges Init over Bluetooth LE.
constexpr std::string_view kOldBluetoothInitAck = "AAF150F1";

// A Bluetooth link fixes the size whatever the reader reports. On other links the reader's own
// figure counts, and one below 1 gives way to 256.
std::size_t blockSizeOf(const TlvDict& items, const BluetoothTransport& bluetooth) {
  if (bluetooth.isConnectedBTv2Device()) return kBTv2BlockSize;
  if (bluetooth.isConnectedBTv4Device()) return kBTv4BlockSize;
  const int size = hexStringToInt(items.find(tag::kMaxDeviceReceiveBlockSize).value_or(""));
  return size < 1 ? DeviceProduct::kDefaultBlockSize : size;
}

}  // namespace

bool Identification::init0x50() {
  if (engine_.sender.isAllowToSendCommand(Command::HostCmd_Init_0x50) != Sender::Gate::open) return false;
  sendInit();
  return true;
}

// Doesn't ask the gate, since the answer handlers call it while an exchange is still under way.
void Identification::sendInit() {
  // A mapping byte, and 1000 as the largest block that the reader may send.
  engine_.sender.send(Command::HostCmd_Init_0x50, {0x10, 0x03, 0xE8});
}

void Identification::forgetReader() {
  // This also ends the old engine's service, because `core()` is `current` again. The old engine
  // object itself stays for a later switch.
  engine_.state.product = {};
  engine_.updateClientSetting();
}

// Null is possible even for an old DarEzude reader, when there was no factory to make its engine.
OldFirmwareEngine* Identification::servingOldEngine() const {
  return engine_.state.product.core() == ApiCore::oldFirmware ? oldEngine_.get() : nullptr;
}

void Identification::onInitResult(const TlvDict& items) {
  auto& state = engine_.state;
  state.product.firmwareMaxReceiveBlockSize = blockSizeOf(items, engine_.transport().bluetooth());
  // Even an empty ID counts as known, or Init would repeat without end.
  state.product.productID = items.find(tag::kProductID).value_or("");
  // Reading the flag also clears it. After a Bluetooth start-up, the connection is reported and no
  // parked request is continued.
  if (std::exchange(state.isAwaitingInitAfterStartUp, false)) return raiseBTv4Connected();
  continuePreviousCommandAfterInit();
}

void Identification::onOldFirmwareFrame(ByteView frame) {
  auto& state = engine_.state;
  const bool isAwaitingInit = state.isWaiting0x50Result();
  // The flag is cleared only if Init is unanswered, because `&&` stops before the exchange
  // otherwise.
  if (isAwaitingInit && std::exchange(state.isAwaitingInitAfterStartUp, false)) {
    engine_.timer.stop();
    state.product.productID = kOldVidaVarProductID;
    const bool isClassic = engine_.transport().bluetooth().isConnectedBTv2DeviceWithProtocolOfNAVOK();
    // The ID is stored for any old-format frame that gets here, but the connection is reported
    // only over Bluetooth LE, and only if the frame contains the acknowledgement.
    if (!isClassic && contains(toHexUpper(frame), kOldBluetoothInitAck)) raiseBTv4Connected();
  } else if (engine_.modes.isAudioMode()) {
    if (isAwaitingInit) switchToDarEzude0();
  } else if (engine_.modes.getCurrentCommMode() != CommunicationMode::unknown) {
    engine_.timer.stop();
    state.product.productID = kOldVidaVarProductID;
    // The frame marks the reader as old VidaVar even outside Init, but only an answer to Init
    // releases the parked request.
    if (isAwaitingInit) continuePreviousCommandAfterInit();
  }
}

void Identification::switchToDarEzude0() {
  auto& state = engine_.state;
  engine_.timer.stop();
  engine_.sender.dropQueuedCommand();
  state.product.productID = kOldDarEzudeProductID;
  // The pointer is weak because the engine owns this object and, through it, the old engine. A
  // shared one held there would form a cycle that keeps both alive.
  if (!oldEngine_ && makeOldEngine_) oldEngine_ = makeOldEngine_(engine_.weak_from_this());
  if (oldEngine_) oldEngine_->takeOverTransport();
  continuePreviousCommandAfterInit();
  // The replay waits for the loop's next turn, so the amount gets there first.
  if (const auto preset = std::exchange(state.presetAmount, std::nullopt)) setAmount(engine_, preset->dictionary);
}

// Matters only while the presence tones are the parked request. The full reset then ends that
// request before the negative answer is raised.
void Identification::onSwiperAnswer() {
  if (!engine_.state.product.isParked(Command::HostCmd_IsDeviceHere_Freq_9000and5000)) return;
  engine_.resetEmvDeviceController(true);
  engine_.raise({.name = CallbackName::onReturnDeviceHere, .boolStatus1 = false, .stringData1 = "Swiper"});
}

void Identification::onStartUpAnswer() {
  // Set before Init goes out, so that whichever handler takes the answer treats it as the end of
  // the start-up.
  engine_.state.isAwaitingInitAfterStartUp = true;
  sendInit();
}

void Identification::onUnexpectedAnswer() {
  if (engine_.state.isWaiting0x50Result()) sendInit();
}

void Identification::onUnusableAnswer() {
  if (!engine_.state.isWaiting0x50Result()) return;
  // Counting from 0, the first four unusable answers each repeat Init, and the fifth gives up with
  // a full reset and an error.
  if (++engine_.state.receivedInvalidCommandCounter < kMaxUnusableAnswers) return sendInit();
  engine_.resetEmvDeviceController(true);
  engine_.raiseError(GlobalEmvEnum::commError,
                     "EmvDeviceErrorType_CommError - DeviceNoRespond (Unknown command format)");
}

void Identification::raiseBTv4Connected() {
  Callback connected{.name = CallbackName::onBTv4Connected};
  // The callback goes out even if there is no connected peripheral to name.
  if (const auto peripheral = engine_.transport().bluetooth().getConnectedPeripheral())
    connected.devices = {peripheral};
  engine_.raise(std::move(connected));
}

void Identification::continuePreviousCommandAfterInit() {
  auto& state = engine_.state;
  // Only the replay is taken out. The parked command stays, so `isCheckingPresence()` can still
  // recognise the request, and a second call finds nothing left to run.
  platform::Task replay = state.product.parked ? std::exchange(state.product.parked->replay, nullptr) : nullptr;
  if (!replay) return;
  if (!state.isCheckingPresence()) return engine_.later(0s, std::move(replay));
  // The answer to Init is proof enough.
  state.getDeviceInfoType = DeviceInfoPurpose::none;
  engine_.raise({.name = CallbackName::onReturnDeviceHere, .boolStatus1 = true});
}

}  // namespace tessaro::navok
