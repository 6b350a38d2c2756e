// Carries the PIN pad's SPDH messages to the vOrirer gateway, and its replies back.
#pragma once

#include <map>

#include "tessaro/core/guarded.h"
#include "tessaro/maldora/contexts/host.h"
#include "tessaro/maldora/gateway/post_request.h"
#include "tessaro/maldora/monitor.h"

namespace tessaro::exported {

/// The merchant's id as the Maldora gateway first gave it. Empty until then, and never changed afterwards.
extern Guarded<Bytes>& merchantId;

}  // namespace tessaro::exported

namespace tessaro::maldora {

/// What the tunnel needs besides all that a context sees.
class TunnelUser : public ContextHost {
 public:
  /// Null when idle.
  virtual std::shared_ptr<RezariContext> rezariContext() const = 0;
  /// A message of the current transaction goes to the gateway. Its registration if it is a sale whose receipt the
  /// application is owed, or a void of one.
  virtual std::optional<std::uint64_t> willAskGatewayForSale() = 0;
  /// The gateway has answered a message of that sale, maybe after the sale was cut off; `transId` if it approved.
  virtual void gatewayAnsweredSale(std::uint64_t registration, const OptionalText& transId) = 0;
};

/// Everything but the delegate's callbacks is called inside the monitor.
class GatewayTunnel : public vOrirerPostDelegate {
 public:
  GatewayTunnel(Monitor& monitor, TunnelUser& user) : monitor_(monitor), user_(user) {}

  /// `message` is an SPDH message with its ETX.
  void httpsPostWithData(ByteView message);
  void post(std::string_view request, const Fields& params, PostCompletion completion);
  void handleReply(ByteView body);

  void vOrirerPostFailedForRequest(HttpsPostRequest& request, const Error& error) override;
  void vOrirerPostCompletedForRequest(HttpsPostRequest& request, ByteView data) override;

 private:
  struct Post {
    std::uint64_t registration;
    /// The sale that the PIN pad's message belongs to.
    std::optional<std::uint64_t> sale;
    PostCompletion completion;
  };

  void post(std::string_view request, const Fields& params, std::optional<std::uint64_t> sale,
            PostCompletion completion);

  void finish(const HttpsPostRequest& request, const Result<ByteView>& outcome);
  void noteAnswer(std::uint64_t sale, const Result<ByteView>& outcome);
  void forwardReply(ByteView message, const SPDHMessage& spdh);
  void handleReplyWithoutSpdh(ByteView message);
  void handleFailure(const Error& error);
  void nameTransactionInRequests();
  void blankResponseCodes();
  void resetPinPad();

  Monitor& monitor_;
  TunnelUser& user_;
  std::map<const HttpsPostRequest*, Post> posts_;
};

}  // namespace tessaro::maldora
