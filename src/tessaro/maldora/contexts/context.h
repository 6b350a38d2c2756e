// A context runs one exchange with the PIN pad: it knows the request to send and what to do with each response.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/maldora/contexts/host.h"
#include "tessaro/maldora/contexts/receipt.h"
#include "tessaro/maldora/wire/response.h"

namespace tessaro::maldora {

class RezariContextGroup;

/// The PIN pad's response codes that more than one context acts on.
namespace codes {
inline constexpr std::string_view kSynchronize = "001";
inline constexpr std::string_view kApproved = "099";
inline constexpr std::string_view kWantsReset = "163";
}  // namespace codes

/// Make contexts with `std::make_shared`.
class RezariContext : public std::enable_shared_from_this<RezariContext> {
 public:
  /// `name` is for the log, and must outlive the context.
  RezariContext(ContextHost& host, std::string_view name, std::string_view transactionType,
                std::weak_ptr<RezariContextGroup> parent = {});
  virtual ~RezariContext() = default;

  std::string_view name() const { return name_; }

  /// The context has become current, and may have to wait for its start.
  virtual void didRegister() {}
  /// Writes the request.
  virtual void process();
  virtual Step process(const REZARIResponse& /*response*/) { return Step::done(); }
  /// Whether the PIN pad gets its message back when the gateway cannot be reached. Otherwise the context is given up.
  virtual bool echoesOnGatewayFailure() const { return true; }
  /// The amount in cents of a transaction that takes money from the card.
  virtual OptionalText chargedCents() const { return std::nullopt; }

  Bytes getRezariRequest() const;
  void appendRequestOption(const OptionalText& option);
  /// Puts the option in that field, counted from 1, with empty ones before it as needed.
  void appendRequestOption(const OptionalText& option, std::size_t atIndex);
  bool isRetryCode(std::string_view code) const;

  /// Hands over for good, and gives the other context's step.
  Step goToRezariContext(const std::shared_ptr<RezariContext>& next, const REZARIResponse& response);
  /// Calls a context that comes back through `backToCallerRezariContext`. Without a response it sends its request.
  Step goSubRezariContext(const std::shared_ptr<RezariContext>& next, const REZARIResponse* response = nullptr);
  Step backToCallerRezariContext(const REZARIResponse& response);
  void endContext(const REZARIResponse& response);

  std::string transactionType;
  std::vector<std::string> requestOptions;
  /// The last message written while this context was current.
  std::optional<Bytes> rezariRequest;
  std::weak_ptr<RezariContextGroup> parent;
  std::shared_ptr<RezariContext> caller;
  /// The card was read by chip.
  bool isEmv = false;
  std::optional<IndexLayout> responseIndexDictionary;
  std::optional<ReceiptKeys> responseKeys;
  // A hand-over shares these two.
  std::shared_ptr<Fields> extraReceiptData = std::make_shared<Fields>();
  std::shared_ptr<ReceiptModifiers> responseModifier = std::make_shared<ReceiptModifiers>(baseModifiers());

 protected:
  /// The course of a card transaction: retry, synchronise, deliver the receipt, or fail.
  Step processFinancialTransaction(const REZARIResponse& response,
                                   std::string_view synchronizationResponse = codes::kSynchronize);
  /// Stores an approved transaction's chip data, and `emvDataParams`, with the gateway. Nothing waits for the answer.
  virtual void postEmvData();

  void fillReceipt(const REZARIResponse& response);
  void fillAndCallReceiptReady(const REZARIResponse& response);
  void applyReceiptModifiers();
  /// Hands over to a context that reports with this one's layout and keys.
  Step goToWithLayout(const std::shared_ptr<RezariContext>& next, const REZARIResponse& response);
  /// Gives the step back, after the ready signal if it is the last.
  Step readyIfDone(Step step);

  Fields& params() const { return host.transaction().vOrirerTxnParams; }
  Fields& receipt() const { return host.transaction().vOrirerReceipt; }
  bool isIkom() const { return host.settings().isIkom(); }

  ContextHost& host;
  Fields emvDataParams;

 private:
  void branchTo(const std::shared_ptr<RezariContext>& next);
  /// Nothing for a response that fails the transaction.
  std::optional<Step> financialStep(const REZARIResponse& response, std::string_view synchronizationResponse);
  Step deliverApproval(const REZARIResponse& response);

  std::string_view name_;
};

}  // namespace tessaro::maldora
