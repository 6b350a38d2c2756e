// Sales that the gateway approved and the application was never told of, and the voids that take them back.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

/// A sale of the PIN pad, as the gateway knows it.
struct Sale {
  /// The registration of its transaction.
  std::uint64_t registration = 0;
  OptionalText orderId;
  /// As the PIN pad was asked for it.
  std::string cents;
  /// The gateway's name for it, once it has answered.
  OptionalText transId;
  /// Messages of it that went to the gateway and have not been answered.
  int unanswered = 0;
};

/// Follows the one sale whose receipt the application is owed. A transaction that replaces it, such as a reset or the
/// initialisation of a PIN pad that came back, cuts it off: if the gateway has named it, or names it later in an
/// answer that is no longer awaited, it is to be voided. A sale cut off with no answer to come is forgotten. The
/// manager's lock guards it.
class UntoldSales {
 public:
  /// A transaction begins; `sale` if it is one.
  void didBegin(std::optional<Sale> sale);
  /// The application has had the receipt of that transaction.
  void didTell(std::uint64_t registration);
  /// A message of the current transaction goes to the gateway. Its registration if it is the sale whose receipt is
  /// owed, or a void, for the answer to name.
  std::optional<std::uint64_t> willAskGateway(std::uint64_t current);
  /// `transId` if the gateway approved.
  void gatewayAnswered(std::uint64_t registration, const OptionalText& transId);

  bool hasVoids() const { return !voids_.empty(); }
  std::optional<Sale> takeNextVoid();
  /// The void of `sale` begins as the transaction of that registration.
  void didBeginVoid(std::uint64_t registration, const Sale& sale);
  /// Puts back a void that was itself cut off before its end, unless the gateway has approved it.
  void retry(Sale sale);

 private:
  /// A void, while the gateway may still answer it.
  struct AskedVoid {
    std::uint64_t registration = 0;
    OptionalText transId;
    int unanswered = 0;
    bool isApproved = false;
  };

  void cutOff(Sale sale);

  std::optional<Sale> open_;
  /// Sales cut off while the gateway's answer was still to come.
  std::deque<Sale> unnamed_;
  std::deque<Sale> voids_;
  std::deque<AskedVoid> askedVoids_;
};

}  // namespace tessaro::maldora
