// One reader transaction's state, and its way to the gateway and back.
#pragma once

#include <deque>
#include <memory>

#include "tessaro/platform/threads/thread.h"
#include "tessaro/ulmepay/gateway/service.h"
#include "tessaro/ulmepay/middleware/delegate.h"
#include "tessaro/ulmepay/middleware/tlv_parser.h"

namespace tessaro::ulmepay {

/// Every request and timer holds the transaction that it belongs to, so a late answer cannot reach another.
struct Transaction {
  /// As it was started, and with the card's fields added.
  FormRequest given;
  FormRequest holdTransInfoDict;
  Completion<Outcome> completion;

  StartTransType startTransType = StartTransType::swipe;
  /// Present once a card has been read, even if nothing could be made of it.
  std::optional<Tags> authTagsDict;
  Outcome transResponse;
  /// The card's answer to the finish command, once the reader has given it.
  std::optional<Tags> secondGenACTags;

  /// A void that the application asked for, rather than a payment.
  bool manualVoidTransaction = false;
  bool resultSent = false;
  /// The reader has been given the gateway's answer.
  bool isFinishing = false;
  bool isTransactionCancelled = false;
  /// It has been reported, or replaced by another. Nothing of it reaches the reader or the application any more.
  bool transactionCompleted = false;
  bool isReleased = false;
};
using TransactionPtr = std::shared_ptr<Transaction>;

/// Belongs to the main loop.
class TenderStationCastleHelperMethod {
 public:
  static TenderStationCastleHelperMethod& getInstance();
  void initializeMiddlewareValue();

  /// A service for the host of the moment. The pings that it starts are not waited for.
  static TenderStationUesoapService pingedService();

  /// Sends the sale, and calls `delegateTransactionCompleted` two seconds after the answer. If the transaction is
  /// over by then, it releases an approval instead.
  void processToGateway(const TransactionPtr& transaction, platform::Task delegateTransactionCompleted);
  /// Reports a card's decline, and drops the answer.
  void sendCCDecline(Transaction& transaction) const;
  /// Uploads the card's final chip data.
  static void captureTrans(const Transaction& transaction, const Tags& secondGenACTags);

  /// Takes back the transaction's own payment, at most once. Call it before changing the response's `Status`.
  void sendVoidRelease(Transaction& transaction);
  /// The same, only if the gateway has approved.
  void releaseApproval(Transaction& transaction);
  /// These two are for an earlier transaction.
  void sendVoidRelease(std::string refNum, Completion<TenderStationTransactionResponse> completion);
  void sendRefundTrans(std::string refNum, Completion<TenderStationTransactionResponse> completion);

  static void checkFallbackMode(const Tags& tags);
  /// Whether the gateway declined a contactless card and wants it inserted or swiped.
  static bool checkChangeInterfaceRequire(const Transaction& transaction);
  static bool checkForDoubleTap() { return false; }

  // The application may start or cancel a transaction from any callback, so callbacks wait until a step is over.
  void announce(std::string_view flowMessage);
  void defer(platform::Task callback) { deferred_.push_back(std::move(callback)); }
  void deliverDeferred();

  /// The latest transaction on the reader.
  TransactionPtr current = std::make_shared<Transaction>();
  std::string libraryVersion = "2.3";
  std::string libaryMinorVersion = "6";
  /// Either keeps chip data out of a void-release. Only the application sets them.
  bool isMagSwipe = false;
  bool isManuallyKey = false;
  // Held for the application.
  std::int32_t holdCardPaymentType = 0;
  std::optional<std::string> holdDataSource;

 private:
  std::string software() const { return softwareText(libraryVersion + "." + libaryMinorVersion); }
  void runTransactionComplete(const TransactionPtr& transaction, TenderStationTransactionResponse response,
                              platform::Task next);
  static void finishProcessingPayment(const TransactionPtr& transaction, platform::Task next);
  void release(FormRequest request, Completion<TenderStationTransactionResponse> completion);

  std::deque<platform::Task> deferred_;
};

}  // namespace tessaro::ulmepay
