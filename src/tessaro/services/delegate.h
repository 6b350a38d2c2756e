// What the library tells the application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/core/value.h"

namespace tessaro {

/// Callbacks arrive on whichever thread the driver has, with no lock held, and may call the facade.
/// A `result` is a map of texts whose keys depend on the gateway; that of a failure mostly has the one key "error".
class TessaroDelegate {
 public:
  virtual ~TessaroDelegate() = default;

  virtual void initialisCompleted(bool success, const std::optional<Error>& error) = 0;
  virtual void TMSupdateComplete(const std::optional<Error>& error) = 0;
  virtual void PinpadconnectionComplete(const std::optional<Error>& error) = 0;
  virtual void transactionSaleCompleted(const Value& result) = 0;
  virtual void transAuthorizationCompleted(const Value& result) = 0;
  virtual void transactionReturnCompleted(const Value& result) = 0;
  virtual void transactionCaptureCompleted(const Value& result) = 0;
  virtual void transactionVoidCompleted(const Value& result) = 0;
  /// Answer with `signatureVerified`. The flag is the gateway library's own.
  virtual void verifySignature(bool flag) = 0;
  /// Answer with `phoneReferral`. The flag is the gateway library's own.
  virtual void voiceReferral(bool flag, const std::string& phone) = 0;

  virtual void Pinpaddisattached() {}
  virtual void Pinpadattached() {}
  virtual void transactionMessageUpdate(const std::string& /*message*/) {}
};

/// A `TessaroDelegate` that also derives from this is shown each chip card, and must answer with
/// `cardinfoConfirmed`. For any other the driver accepts the card itself.
class CardConfirmationDelegate {
 public:
  virtual ~CardConfirmationDelegate() = default;
  virtual void confirmCardinfo(const Value& card) = 0;
};

/// A `TessaroDelegate` that also derives from this chooses among a card's applications, and must answer with
/// `applicationSelected`. For any other the driver takes the first.
class ApplicationChoiceDelegate {
 public:
  virtual ~ApplicationChoiceDelegate() = default;
  virtual void EMVApplicationList(const std::vector<std::string>& applications) = 0;
};

}  // namespace tessaro
