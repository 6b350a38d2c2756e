// What `CFTReader` asks of the audio-jack and the Bluetooth side, and what it hears from them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/corvaflint/rest/card.h"
#include "tessaro/corvaflint/rest/emv_transaction.h"

namespace tessaro::corvaflint {

enum class ReaderState : std::uint64_t {
  unused = 0,
  probing = 1,
  attached = 2,
  idle = 3,
  waitingForTap = 4,
  waitingForDip = 5,
  waitingForSwipe = 6,
  swipeDetected = 7,
  cardInserted = 8,
  removeCard = 9,
  disconnected = 10,
  notFound = 11,
};

/// Null where a swipe failed.
using CardPointer = std::shared_ptr<CFTCard>;

/// Called on the main loop.
class CardReaderEvents {
 public:
  virtual ~CardReaderEvents() = default;

  virtual void readerIsAttached() = 0;
  virtual void readerIsUpdating() = 0;
  virtual void readerConnected(bool isConnected, const std::optional<Error>& error) = 0;
  virtual void readerNotDetected() = 0;
  virtual void readerIsDisconnected() = 0;
  virtual void readerBatteryLow() = 0;
  virtual void readerSwipeDetected() = 0;
  virtual void readerCardResponse(const CardPointer& card, const std::optional<Error>& error) = 0;

  virtual void emvCardDipped() = 0;
  virtual void emvCardRemoved() = 0;
  virtual void emvAmountRequested() = 0;
  virtual void emvApplicationSelection(const std::vector<std::string>& applications) = 0;
  virtual void emvCardResponse(const Value& card) = 0;
  virtual void emvErrorResponse(const Error& error) = 0;
  virtual void emvMessage(CFTEMVMessage message) = 0;
  virtual void emvTransactionVaultID(const std::string& vaultID) = 0;
  virtual void emvTransactionResult(const CFTEMVTransaction& transaction) = 0;
};
using CFTAudioJackDelegate = CardReaderEvents;
using CFTBluetoothDelegate = CardReaderEvents;

/// It belongs to the main loop. `CFTReader` describes the operations.
class CardReader {
 public:
  virtual ~CardReader() = default;

  virtual ReaderState readerState() const = 0;
  virtual void swipeHasTimeout(bool hasTimeout) = 0;
  virtual void beginSwipe() = 0;
  [[nodiscard]] virtual Result<> beginEMVTransactionWithAmount(const Decimal& amount,
                                                               const Value& chargeDictionary) = 0;
  virtual void cancelTransaction() = 0;
  virtual void emvTransactionAmount(const Decimal& amount) = 0;
  virtual void emvSelectApplication(std::int64_t index) = 0;
  virtual void emvProcessTransaction(bool isAccepted) = 0;
  virtual void emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) = 0;
};

/// A delegate that is not owned. One that has gone is skipped, and one that is there is held for the call.
template <typename Delegate>
class WeakDelegate {
 public:
  void set(std::weak_ptr<Delegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<Delegate> get() const { return delegate_.lock(); }

  template <typename Method, typename... Arguments>
  void tell(Method method, const Arguments&... arguments) const {
    if (const auto delegate = get()) std::invoke(method, *delegate, arguments...);
  }

 private:
  std::weak_ptr<Delegate> delegate_;
};

}  // namespace tessaro::corvaflint
