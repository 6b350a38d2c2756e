// A charge as the gateway reports it, and the requests that concern one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/corvaflint/rest/errors.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::corvaflint {

struct CFTCharge;
using ChargeHandler = std::function<void(const CFTCharge& charge)>;

/// Amounts are in major units. The requests belong to the main loop; one that is refused before it is sent calls its
/// failure handler at once.
struct CFTCharge {
  /// Never fails: what the reply lacks is zero or absent.
  static CFTCharge initWithServerResponse(const Value& reply);
  /// Nothing for bytes that are no archive.
  static std::optional<CFTCharge> initWithCoder(ByteView archive);
  Bytes encodeWithCoder() const;
  /// Like the archive, it leaves `identification` out.
  CFTCharge copyWithZone() const;

  /// The parameters are those of `CFTCard::chargeCardWithParameters`.
  static void cashChargeWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure);
  static void refundChargeWithToken(std::string_view token, const std::optional<Decimal>& amount,
                                    const std::optional<std::string>& callbackURL, ChargeHandler success,
                                    FailureHandler failure);
  static void captureChargeWithToken(std::string_view token, const std::optional<Decimal>& amount,
                                     ChargeHandler success, FailureHandler failure);
  static void voidChargeWithToken(std::string_view token, const std::optional<std::string>& callbackURL,
                                  SuccessHandler success, FailureHandler failure);
  static void attachSignatureWithToken(std::string_view token, ByteView signatureData, SuccessHandler success,
                                       FailureHandler failure);
  static void receiptDataWithToken(std::string_view token, ReplyHandler success, FailureHandler failure);

  // Older forms, which log that they are.
  static void refundChargeWithToken(std::string_view token, const std::optional<Decimal>& amount, ChargeHandler success,
                                    FailureHandler failure);
  static void voidChargeWithWithToken(std::string_view token, SuccessHandler success, FailureHandler failure);

  /// For the application's own use.
  std::optional<std::string> identification;
  std::optional<Decimal> amount;
  std::optional<std::string> token;
  std::optional<std::string> referenceID;
  /// Never taken from a reply.
  bool isRefunded = false;
  bool isVoided = false;
  std::optional<Decimal> amountRefunded;
  /// When the reply arrived.
  std::optional<platform::WallTime> created;
  std::optional<Value::Map> metadata;
};

}  // namespace tessaro::corvaflint
