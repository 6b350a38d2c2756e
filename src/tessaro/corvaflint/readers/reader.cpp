/*
 * Puts the audio-jack reader and the shared Bluetooth reader behind one object and sends
 * transaction calls to one of them. The jack reader is created in jack mode once the microphone is
 * permitted; while it exists it is the target, and otherwise Bluetooth is. Events come back
 * through two relays, one for each side, to the same client delegate. A change of mode shuts down
 * one side before it turns to the other.
 */
#include "tessaro/corvaflint/readers/reader.h"

#include <utility>

#include "tessaro/core/weak_callback.h"
#include "tessaro/corvaflint/readers/audio_jack_reader.h"
#include "tessaro/corvaflint/readers/bluetooth_reader.h"
#include "tessaro/corvaflint/readers/reader_relay.h"
#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/platform/audio/session.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::uint64_t kNotAudioJack = 100;

CFTBluetoothReader& bluetooth() { return CFTBluetoothReader::sharedInstance(); }

ReaderCode codeOf(JackReader reader) {
  switch (reader) {
    case JackReader::shuttle:
      return ReaderCode::shuttle;
    case JackReader::element:
      return ReaderCode::element;
    case JackReader::eclipse:
      return ReaderCode::eclipse;
    case JackReader::none:
      break;
  }
  return ReaderCode::none;
}

}  // namespace

std::shared_ptr<CFTReader> CFTReader::initWithReader(ReaderCode reader) {
  std::shared_ptr<CFTReader> facade(new CFTReader);
  // Holds the facade weakly: the facade owns the relays, which keep this function, so a strong
  // pointer would form a cycle.
  const auto connectedReader = [weak = std::weak_ptr(facade)] {
    const auto self = weak.lock();
    return self ? self->connectedReader() : ReaderCode::none;
  };
  facade->jackRelay_ = std::make_shared<ReaderRelay>("audioJack", connectedReader);
  facade->bluetoothRelay_ = std::make_shared<ReaderRelay>("bluetooth", connectedReader);
  CFTBluetoothReader::setUp();
  bluetooth().setDelegate(facade->bluetoothRelay_);

  facade->bluetoothOn_ = reader == ReaderCode::melvo010 || reader == ReaderCode::melvo006;
  if (!facade->bluetoothOn_) {
    // Stays `none` in Bluetooth mode, so a later switch to the jack opens it without a preferred
    // reader.
    facade->defaultReader_ = reader;
    facade->requestPermission();
  }
  return facade;
}

CFTReader::~CFTReader() = default;

void CFTReader::setDelegate(std::weak_ptr<CFTReaderDelegate> delegate) {
  jackRelay_->setDelegate(delegate);
  bluetoothRelay_->setDelegate(delegate);
  delegate_.set(std::move(delegate));
}

// The flag comes first so that a permission answer still on its way cannot reopen the jack, and
// the delegate goes before the cancelling so that the client hears none of it.
void CFTReader::destroy() {
  isDestroyed_ = true;
  setDelegate({});
  cancelTransaction();
  closeJack();
  // Another `CFTReader` may have put its own relay into the shared instance since, and that one is
  // left in place.
  if (bluetooth().delegate() == bluetoothRelay_) bluetooth().setDelegate({});
}

// The Bluetooth result comes from the aliasing constructor: it is not null, but its use count is 0
// and releasing it deletes nothing.
std::shared_ptr<CardReader> CFTReader::target() const {
  if (ajReader_) return ajReader_;
  // The Bluetooth reader needs no owner.
  return {std::shared_ptr<void>(), &bluetooth()};
}

void CFTReader::requestPermission() {
  platform::AudioSession::requestRecordPermission(weakCallback(weak_from_this(), &CFTReader::takePermission));
}

void CFTReader::takePermission(bool isGranted) {
  // Kept so that a later return from Bluetooth mode can open the jack without asking again.
  permission_ = isGranted;
  if (isGranted) return openJack();
  // A refusal can come during creation, before the client has been able to set its delegate.
  platform::RunLoop::main().post(weakCallback(weak_from_this(), &CFTReader::tellOfMissingPermission));
}

// Goes straight to the delegate, past the relays, since no reader raised it.
void CFTReader::tellOfMissingPermission() const {
  delegate_.tell(&CFTReaderDelegate::emvMessage, CFTEMVMessage::noAudioPermission);
}

// Permission answers can come late or twice: a reader made for the jack, then switched to
// Bluetooth and back before the first answer, has asked two times. The second grant finds
// `ajReader_` set and does nothing, and a grant that comes in Bluetooth mode opens nothing.
void CFTReader::openJack() {
  if (bluetoothOn_ || isDestroyed_ || ajReader_) return;
  ajReader_ = CFTAudioJackReader::initWithReader(defaultReader_);
  ajReader_->setDelegate(jackRelay_);
}

void CFTReader::closeJack() {
  // Emptied before `destroy`, so that code called from there finds no jack reader, while the local
  // pointer keeps the object alive to the end.
  const auto arbiter = std::exchange(ajReader_, nullptr);
  if (!arbiter) return;
  arbiter->destroy();
  arbiter->setDelegate({});
}

void CFTReader::bluetoothReaderList(const std::function<void(const std::vector<platform::Accessory>&)>& completion) {
  callIfGiven(completion, attachedBluetoothReaders());
}

void CFTReader::useBluetoothReader(bool isOn) {
  // `exchange` stores the new mode and returns the old one, so setting the same mode again stops
  // here and leaves a running transaction alone.
  if (std::exchange(bluetoothOn_, isOn) == isOn) return;
  if (isOn) {
    closeJack();
    return bluetooth().setDelegate(bluetoothRelay_);
  }
  // Taken away before the cancelling, so that the client is not told of a transaction that ends
  // because of the switch.
  bluetooth().setDelegate({});
  bluetooth().cancelTransaction();
  if (permission_) return openJack();
  requestPermission();
}

void CFTReader::connectBluetoothReader() {
  if (bluetoothOn_) return bluetooth().connectReader();
  printLog({"-[CFTReader connectBluetoothReader]", " - Bluetooth mode turned off"});
}

std::optional<std::string> CFTReader::connectedBluetoothReaderName() const {
  return bluetoothOn_ ? bluetooth().connectedReaderName() : std::nullopt;
}

void CFTReader::clearTransactionResultAndDisconnectBluetoothReader() {
  if (bluetoothOn_) bluetooth().clearTransactionResultAndDisconnect();
}

// The relays ask this as well, at the moment a connection event arrives.
ReaderCode CFTReader::connectedReader() const {
  return ajReader_ ? codeOf(ajReader_->readerType()) : bluetooth().readerType();
}

std::uint64_t CFTReader::readerType() const {
  logDeprecation("-[CFTReader readerType]", "connectedReader");
  // The cast relies on the numbers of `JackReader`, so renumbering that enum would change what
  // clients receive.
  return ajReader_ ? static_cast<std::uint64_t>(ajReader_->readerType()) : kNotAudioJack;
}

void CFTReader::swipeHasTimeout(bool hasTimeout) {
  printLog({"swipeHasTimeout:", yesOrNo(hasTimeout)});
  target()->swipeHasTimeout(hasTimeout);
}

void CFTReader::beginSwipe() {
  // Bluetooth needs no microphone, so a missing permission matters just in jack mode.
  if (!permission_ && !bluetoothOn_) return tellOfMissingPermission();
  target()->beginSwipe();
}

Result<> CFTReader::beginEMVTransactionWithAmount(const Decimal& amount, Value chargeDictionary, bool shouldVault) {
  printLog({"beginEMVTransactionWithAmount:", amount.text()});
  // The client learns of the missing permission in two ways, by a message to its delegate and by
  // the returned error.
  if (!permission_ && !bluetoothOn_) {
    tellOfMissingPermission();
    return fail(kNoAudioPermission.error());
  }
  chargeDictionary.set("vault_card", shouldVault);
  return target()->beginEMVTransactionWithAmount(amount, chargeDictionary);
}

Result<> CFTReader::beginEMVTransactionWithAmount(const Decimal& amount, Value chargeDictionary) {
  logDeprecation("-[CFTReader beginEMVTransactionWithAmount:andChargeDictionary:]",
                 "beginEMVTransactionWithAmount:andChargeDictionary:shouldVault:");
  return beginEMVTransactionWithAmount(amount, std::move(chargeDictionary), false);
}

void CFTReader::cancelTransaction() {
  printLog({"-[CFTReader cancelTransaction]"});
  target()->cancelTransaction();
}

void CFTReader::emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) {
  target()->emvTransactionSignature(signature, std::move(success), std::move(failure));
}

}  // namespace tessaro::corvaflint
