// An application that only writes down what it is told.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/services/delegate.h"

namespace tessaro::sim {

struct Callback {
  /// As the operation of `TessaroDelegate` is spelt.
  std::string name;
  /// The result, the message, the flag, or for `voiceReferral` a list of the flag and the number.
  Value argument;
  std::optional<Error> error;

  bool operator==(const Callback&) const = default;
};

/// Lets GoogleTest show a callback.
void PrintTo(const Callback& callback, std::ostream* stream);

/// Any thread may use it.
class RecordingDelegate : public TessaroDelegate {
 public:
  /// All callbacks so far, or those with that name.
  std::vector<Callback> callbacks(std::string_view name = {}) const;
  std::size_t count(std::string_view name = {}) const { return callbacks(name).size(); }
  /// Runs inside each callback, after it has been recorded.
  void setReaction(std::function<void(const Callback&)> reaction) { reaction_.set(std::move(reaction)); }

  void initialisCompleted(bool success, const std::optional<Error>& error) override {
    record({"initialisCompleted", success, error});
  }
  void TMSupdateComplete(const std::optional<Error>& error) override { record({"TMSupdateComplete", {}, error}); }
  void PinpadconnectionComplete(const std::optional<Error>& error) override {
    record({"PinpadconnectionComplete", {}, error});
  }
  void transactionSaleCompleted(const Value& result) override { record({"transactionSaleCompleted", result}); }
  void transAuthorizationCompleted(const Value& result) override { record({"transAuthorizationCompleted", result}); }
  void transactionReturnCompleted(const Value& result) override { record({"transactionReturnCompleted", result}); }
  void transactionCaptureCompleted(const Value& result) override { record({"transactionCaptureCompleted", result}); }
  void transactionVoidCompleted(const Value& result) override { record({"transactionVoidCompleted", result}); }
  void verifySignature(bool flag) override { record({"verifySignature", flag}); }
  void voiceReferral(bool flag, const std::string& phone) override {
    record({"voiceReferral", Value::List{flag, phone}});
  }
  void Pinpaddisattached() override { record({"Pinpaddisattached"}); }
  void Pinpadattached() override { record({"Pinpadattached"}); }
  void transactionMessageUpdate(const std::string& message) override { record({"transactionMessageUpdate", message}); }

 protected:
  /// For a subclass that also takes the optional questions.
  void record(const Callback& callback);

 private:
  Guarded<std::vector<Callback>> callbacks_;
  Guarded<std::function<void(const Callback&)>> reaction_;
};

}  // namespace tessaro::sim
