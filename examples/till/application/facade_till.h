// The till for the three gateways behind `Tessaro`.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/till.h"
#include "tessaro/facade/tessaro.h"

namespace till {

/// Make it with `std::make_shared`. The library may call back on any thread, so each callback moves to the main loop.
class FacadeTill : public Till, public tessaro::TessaroDelegate, public std::enable_shared_from_this<FacadeTill> {
 public:
  FacadeTill(std::string token, std::string serverUrl, Display display);

  [[nodiscard]] tessaro::Result<> open() override;
  [[nodiscard]] tessaro::Result<> connectReader() override;
  [[nodiscard]] tessaro::Result<> beginSale(std::int64_t cents) override;
  void cancelSale() override { facade_->terminateTransaction(); }

  void initialisCompleted(bool success, const std::optional<tessaro::Error>& error) override;
  void TMSupdateComplete(const std::optional<tessaro::Error>& error) override;
  void PinpadconnectionComplete(const std::optional<tessaro::Error>& error) override { finishStep(error); }
  void transactionSaleCompleted(const tessaro::Value& result) override;
  void transactionMessageUpdate(const std::string& message) override;
  void verifySignature(bool flag) override;
  void voiceReferral(bool flag, const std::string& phone) override;

  // This till only sells.
  void transAuthorizationCompleted(const tessaro::Value& /*result*/) override {}
  void transactionReturnCompleted(const tessaro::Value& /*result*/) override {}
  void transactionCaptureCompleted(const tessaro::Value& /*result*/) override {}
  void transactionVoidCompleted(const tessaro::Value& /*result*/) override {}

 private:
  /// Waits for the callback that ends a step of the set-up, if the library took the request.
  [[nodiscard]] tessaro::Result<> awaitStep(const tessaro::Result<bool>& request);
  void finishStep(const std::optional<tessaro::Error>& error);
  void onMainLoop(std::function<void()> work);

  std::string token_;
  std::string serverUrl_;
  Display display_;
  std::shared_ptr<tessaro::Tessaro> facade_;
  std::optional<tessaro::Result<>> stepOutcome_;
  bool stepWasUpdate_ = false;
};

}  // namespace till
