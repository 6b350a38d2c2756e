// The facade's driver for UlmePay. Sales and authorisations run on the Castles reader; returns, voids and captures
// go to the maker's default server.
#pragma once

#include <atomic>
#include <memory>

#include "tessaro/drivers/ulmepay/results.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/services/protocol.h"

namespace tessaro::ulmepay {

/// Any thread may call it. Its work is done, and its callbacks are made, on the main loop.
class UlmepayDriver final : public TessaroProtocol,
                            public TenderStationMiddlewareDelegate,
                            public std::enable_shared_from_this<UlmepayDriver> {
 public:
  static constexpr int kNoAmount = 5007;
  static constexpr int kNoReference = 5013;

  static std::shared_ptr<TessaroProtocol> initwith(const DriverSetup& setup) {
    return std::make_shared<UlmepayDriver>(setup);
  }
  explicit UlmepayDriver(DriverSetup setup) : setup_(std::move(setup)) {}

  void start() override;
  /// Nothing until the reader is connected, which it does by itself.
  std::optional<std::vector<std::string>> getPinPads() override;
  [[nodiscard]] Result<> selectPinPad(const std::string& name) override;
  [[nodiscard]] Result<> connectPinPad() override;
  /// No completion follows.
  [[nodiscard]] Result<> TMSupdate() override { return {}; }
  [[nodiscard]] Result<> processSale(const Value& transaction) override {
    return runOnReader(TransType::sale, transaction);
  }
  [[nodiscard]] Result<> processAuthorization(const Value& transaction) override {
    return runOnReader(TransType::authorization, transaction);
  }
  [[nodiscard]] Result<> processReturn(const Value& transaction) override {
    return runOnServer(TransType::returning, transaction);
  }
  [[nodiscard]] Result<> processVoid(const Value& transaction) override {
    return runOnServer(TransType::voiding, transaction);
  }
  [[nodiscard]] Result<> processCapture(const Value& transaction) override {
    return runOnServer(TransType::capture, transaction);
  }
  void terminateTransaction() override;

  // The reader asks no questions.
  void signatureVerified(bool /*verified*/) override {}
  void phoneReferral(bool /*approved*/, const std::optional<std::string>& /*authcode*/) override {}
  void cardinfoConfirmed(bool /*confirmed*/) override {}
  void applicationSelected(std::int64_t /*index*/) override {}

  void deviceConnected() override;
  void deviceDisconnected() override;
  void startUpdatingTerminal() override;
  void updateTerminalConfigComplete() override;

 private:
  void initialise();
  [[nodiscard]] Result<> runOnReader(TransType kind, const Value& transaction);
  [[nodiscard]] Result<> runOnServer(TransType kind, const Value& transaction);
  void finishOnReader(TransType kind, std::string_view amount, const Outcome& outcome) const;
  void deliver(TransType kind, const Value& result) const;
  void showMessage(const std::string& message) const;

  const DriverSetup setup_;
  std::atomic<bool> isReaderConnected_{false};
  platform::Subscription logLines_;
  platform::Subscription flowMessages_;
};

}  // namespace tessaro::ulmepay
