// The one object through which a client uses any CorvaFlint card reader.
#pragma once

#include "tessaro/corvaflint/readers/reader_delegate.h"
#include "tessaro/platform/io/accessory.h"

namespace tessaro::corvaflint {

class CFTAudioJackReader;
class ReaderRelay;

/// It belongs to the main loop. Keep one at a time: there is one jack and one Bluetooth session.
class CFTReader : public std::enable_shared_from_this<CFTReader> {
 public:
  /// A Melvo's code selects Bluetooth mode. Any other asks for the microphone and then probes the jack; that of the
  /// Shuttle has the Shuttle tried before the Element.
  static std::shared_ptr<CFTReader> initWithReader(ReaderCode reader);
  static std::shared_ptr<CFTReader> init() { return initWithReader(ReaderCode::none); }
  ~CFTReader();

  /// Not owned.
  void setDelegate(std::weak_ptr<CFTReaderDelegate> delegate);
  std::shared_ptr<CFTReaderDelegate> delegate() const { return delegate_.get(); }
  /// Cancels what is running and lets go of the reader. The delegate hears nothing more, not even of an approval that
  /// is waiting for its card to come out.
  void destroy();

  /// Calls the completion before it returns.
  static void bluetoothReaderList(const std::function<void(const std::vector<platform::Accessory>&)>& completion);
  void useBluetoothReader(bool isOn);
  void connectBluetoothReader();
  std::optional<std::string> connectedBluetoothReaderName() const;
  /// Has no effect.
  void disconnectBluetoothReader() {}
  void clearTransactionResultAndDisconnectBluetoothReader();

  ReaderCode connectedReader() const;
  /// The older form: 1 Shuttle, 2 Element, 3 Eclipse, 0 for none in the jack, and 100 outside audio-jack mode.
  std::uint64_t readerType() const;
  ReaderState readerState() const { return target()->readerState(); }

  /// Whether a swipe that does not come ends in an error, as it does by default, or is waited for.
  void swipeHasTimeout(bool hasTimeout);
  /// Answered by `readerCardResponse`.
  void beginSwipe();
  /// The amount is in major units. The dictionary may hold "description", "callback_url" and "metadata". It ends in
  /// `emvTransactionResult`, or for a card that is swiped instead in `readerCardResponse`.
  [[nodiscard]] Result<> beginEMVTransactionWithAmount(const Decimal& amount, Value chargeDictionary, bool shouldVault);
  /// The older form, which does not vault.
  [[nodiscard]] Result<> beginEMVTransactionWithAmount(const Decimal& amount, Value chargeDictionary);
  /// A charge that the gateway has granted, or still grants, is voided, unless the sale is approved already.
  void cancelTransaction();

  void emvTransactionAmount(const Decimal& amount) { target()->emvTransactionAmount(amount); }
  void emvSelectApplication(std::int64_t index) { target()->emvSelectApplication(index); }
  void emvProcessTransaction(bool isAccepted) { target()->emvProcessTransaction(isAccepted); }
  void emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure);

  static std::optional<std::string> defaultMessageForCFTEMVMessage(CFTEMVMessage message) {
    return corvaflint::defaultMessageForCFTEMVMessage(message);
  }

 private:
  CFTReader() = default;

  /// Held for the call, since a callback may switch modes meanwhile.
  std::shared_ptr<CardReader> target() const;
  void requestPermission();
  void takePermission(bool isGranted);
  void tellOfMissingPermission() const;
  void openJack();
  void closeJack();

  WeakDelegate<CFTReaderDelegate> delegate_;
  std::shared_ptr<ReaderRelay> jackRelay_;
  std::shared_ptr<ReaderRelay> bluetoothRelay_;
  std::shared_ptr<CFTAudioJackReader> ajReader_;
  ReaderCode defaultReader_ = ReaderCode::none;
  bool bluetoothOn_ = false;
  bool permission_ = false;
  bool isDestroyed_ = false;
};

}  // namespace tessaro::corvaflint
