// One card transaction on the reader, from the start command through the gateway to its one completion.
//
// A sale is charged at most once and completed at most once. An approval that is cancelled, refused or left without
// its transaction is released once, under its own reference number.
#pragma once

#include "tessaro/ulmepay/middleware/helper.h"
#include "tessaro/ulmepay/middleware/link.h"

namespace tessaro::ulmepay {

/// Made with `std::make_shared`; belongs to the main loop. It defers its callbacks with the helper, so whoever calls
/// it calls `deliverDeferred` afterwards.
class TransactionFlow : public std::enable_shared_from_this<TransactionFlow> {
 public:
  TransactionFlow(std::shared_ptr<CastleLink> link, std::function<bool()> isUpdating)
      : link_(std::move(link)), isUpdating_(std::move(isUpdating)) {}

  /// A start that is refused leaves a running transaction alone. One that is taken replaces it.
  void startTransaction(FormRequest request, Completion<Outcome> completion, bool changeInterfaceRequire = false);
  void voidTransaction(std::string refNum, FormRequest request, Completion<Outcome> completion);
  void cancelTransaction();
  /// Whether a transaction has been started and has not ended.
  bool isOpen() const;

  // The reader's replies, as whole frames.
  void parseStartTransInfo(ByteView frame);
  void takeFinishReply(ByteView frame);
  void takeCancelReply();
  void linkDidClose();

 private:
  using Response = TenderStationTransactionResponse;

  TransactionPtr makeTransaction(FormRequest request, Completion<Outcome> completion) const;
  void replaceCurrent(TransactionPtr transaction);

  void takeCard(int code, const std::optional<Tags>& tags);
  void takeCardDecline(StartTransType type, const std::optional<Tags>& tags, std::string_view image);
  void readCard(StartTransType type, const std::optional<Tags>& tags);
  void goToGateway(StartTransType type, const std::optional<Tags>& tags);

  void delegateTransactionCompleted();
  void showOutcome();
  void sendFinishCommand();
  void takeSecondCryptogram(ByteView payload);
  void changeContactlessInterface();
  void declineAfterAll(std::string_view error);

  void endOnReader(std::string_view image);
  void endCancelled();
  /// Ends the current transaction with something other than the gateway's answer.
  void abort(Outcome outcome);
  void end(Transaction& transaction, Outcome outcome);

  Transaction& current() const { return *helper_.current; }

  const std::shared_ptr<CastleLink> link_;
  const std::function<bool()> isUpdating_;
  TenderStationCastleHelperMethod& helper_ = TenderStationCastleHelperMethod::getInstance();
};

}  // namespace tessaro::ulmepay
