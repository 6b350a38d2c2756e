// Passes one side's reader events on to the client's delegate, and logs each.
#pragma once

#include "tessaro/corvaflint/readers/reader_delegate.h"

namespace tessaro::corvaflint {

// `CFTReader` makes one for each side and gives both the same client delegate. The delegate is
// held weakly, so once the client has gone, events are still logged, as unhandled.
class ReaderRelay final : public CardReaderEvents {
 public:
  /// `side` begins the events' names in the log, and must be a literal.
  ReaderRelay(std::string_view side, std::function<ReaderCode()> connectedReader)
      : side_(side), connectedReader_(std::move(connectedReader)) {}

  void setDelegate(std::weak_ptr<CFTReaderDelegate> delegate) { delegate_ = std::move(delegate); }

  void readerIsAttached() override;
  void readerIsUpdating() override;
  void readerConnected(bool isConnected, const std::optional<Error>& error) override;
  void readerNotDetected() override;
  void readerIsDisconnected() override;
  void readerBatteryLow() override;
  void readerSwipeDetected() override;
  void readerCardResponse(const CardPointer& card, const std::optional<Error>& error) override;
  void emvCardDipped() override;
  void emvCardRemoved() override;
  void emvAmountRequested() override;
  void emvApplicationSelection(const std::vector<std::string>& applications) override;
  void emvCardResponse(const Value& card) override;
  void emvErrorResponse(const Error& error) override;
  void emvMessage(CFTEMVMessage message) override;
  void emvTransactionVaultID(const std::string& vaultID) override;
  void emvTransactionResult(const CFTEMVTransaction& transaction) override;

 private:
  // Defined in the source file, which is enough for a private template called from there alone.
  template <typename Method, typename... Arguments>
  void pass(std::string_view function, std::string_view call, Method method, const Arguments&... arguments);
  // The caller gives `function`, because a finished transaction logs its message under another
  // name than `emvMessage` does.
  void passMessage(std::string_view function, CFTEMVMessage message);
  // "audioJack" and "ReaderIsAttached" give "audioJackReaderIsAttached". The temporary string
  // outlives the call to `pass` that takes a view of it.
  std::string named(std::string_view event) const { return std::string(side_).append(event); }

  std::string_view side_;
  // Called at each connection event, as the connected reader can change during the relay's life.
  std::function<ReaderCode()> connectedReader_;
  std::weak_ptr<CFTReaderDelegate> delegate_;
};

}  // namespace tessaro::corvaflint
