// What the requests that move money have in common.
#pragma once

#include <functional>
#include <string_view>

#include "tessaro/corvaflint/rest/charge.h"

namespace tessaro::corvaflint {

/// The members that card and cash charges share. The caller adds "amount", "service_fee" and "fallback".
Value chargeBody(const Value& parameters);

enum class ChargeKind {
  /// A new charge, which any "message" refuses.
  charge,
  /// An authorisation, a refund or a capture, whose success may come with a "message".
  other,
};

/// The charge that a reply with a success status stands for, or why it is none.
[[nodiscard]] Result<CFTCharge> readCharge(const Value& reply, ChargeKind kind);

using ChargeReplyHandler = std::function<void(const CFTCharge& charge, const Value& reply)>;

/// Posts the body and reads the reply. `operation` names the caller in the log and must be a literal.
void postForCharge(std::string_view operation, std::string_view endpoint, const Value& body, ChargeKind kind,
                   ChargeReplyHandler success, FailureHandler failure);
ChargeReplyHandler passingChargeTo(ChargeHandler success);

}  // namespace tessaro::corvaflint
