// Runs the current context: joins it to the link, the gateway tunnel and the application.
#pragma once

#include <memory>

#include "tessaro/maldora/contexts/group.h"
#include "tessaro/maldora/gateway/tunnel.h"
#include "tessaro/maldora/link.h"

namespace tessaro::maldora {

/// Called inside the monitor.
class ContextRunner final : public TunnelUser, public LinkUser {
 public:
  explicit ContextRunner(Monitor& monitor) : monitor_(monitor) {}

  RezariLink& link() { return link_; }
  GatewayTunnel& tunnel() { return tunnel_; }
  void registerGroup(std::shared_ptr<RezariContextGroup> group);
  /// Posts the call to the main loop.
  void tellDelegate(std::function<void(VorirerDelegate&)> call) const;

  TerminalSettings& settings() override { return settings_; }
  Transaction& transaction() override { return transaction_; }
  std::shared_ptr<RezariContext> rezariContext() const override { return context_; }
  std::optional<std::uint64_t> willAskGatewayForSale() override {
    return sales_.willAskGateway(transaction_.registration);
  }
  void gatewayAnsweredSale(std::uint64_t registration, const OptionalText& transId) override;
  void writeData(ByteView message) override;
  void registerRezariContext(std::shared_ptr<RezariContext> context) override;
  void setRezariContext(std::shared_ptr<RezariContext> context) override { context_ = std::move(context); }
  bool isCurrent(const RezariContext& context) const override { return context_.get() == &context; }
  void startContext() override;
  void follow(const Step& step) override;
  void afterPause(platform::Duration pause, std::function<void()> rest) override;
  void callTerminalBusy() override;
  void callTerminalReady() override;
  void callReceiptReady() override;
  void deliver(const Fields& receipt) override;
  void post(std::string_view request, const Fields& params, PostCompletion completion) override;
  void handleGatewayReply(ByteView reply) override { tunnel_.handleReply(reply); }

  bool hasContext() const override { return context_ != nullptr; }
  std::optional<Bytes> currentRequest() const override;
  void didReceive(const REZARIResponse& message) override;
  void keepAliveDidEnd() override;

 private:
  void beginTransaction();
  void carryToGateway(const REZARIResponse& message);
  void contextDidEnd();
  /// Once the PIN pad is free, voids a sale that the application was not told of. False if there is none to void now.
  bool startNextVoid();
  void signal(void (VorirerDelegate::*callback)(), bool isBusy);

  Monitor& monitor_;
  TerminalSettings settings_;
  Transaction transaction_;
  std::shared_ptr<RezariContext> context_;
  /// The group that was registered last, kept alive for its members.
  std::shared_ptr<RezariContextGroup> group_;
  UntoldSales sales_;
  /// The reset request waits out its pause, and the PIN pad is not free until it has been sent.
  bool isResetPending_ = false;
  RezariLink link_{monitor_, settings_, *this};
  GatewayTunnel tunnel_{monitor_, *this};
};

}  // namespace tessaro::maldora
