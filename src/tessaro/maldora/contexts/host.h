// What a context sees of the manager.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/maldora/state.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::maldora {

class RezariContext;

/// What a context makes of a response.
struct Step {
  enum class Kind { done, wait, request };

  static Step done() { return {Kind::done, {}}; }
  static Step wait() { return {Kind::wait, {}}; }
  static Step send(std::string_view request) { return {Kind::request, toBytes(request)}; }
  bool isDone() const { return kind == Kind::done; }

  Kind kind;
  Bytes request;
};

using PostCompletion = std::function<void(const Result<ByteView>& reply)>;

/// Contexts are entered, and call this, under the manager's lock only. So are the closures that they hand in.
class ContextHost {
 public:
  virtual ~ContextHost() = default;

  virtual TerminalSettings& settings() = 0;
  virtual Transaction& transaction() = 0;

  virtual void writeData(ByteView message) = 0;
  /// Begins a transaction with that context.
  virtual void registerRezariContext(std::shared_ptr<RezariContext> context) = 0;
  /// Goes on with another context inside the same transaction.
  virtual void setRezariContext(std::shared_ptr<RezariContext> context) = 0;
  virtual bool isCurrent(const RezariContext& context) const = 0;
  /// Has the current context write its request: now, or when a keep-alive in flight has ended.
  virtual void startContext() = 0;
  /// Acts on a step that the current context took outside `process`.
  virtual void follow(const Step& step) = 0;
  /// Blocks the thread, without the lock, once the context has returned.
  virtual void afterPause(platform::Duration pause, std::function<void()> rest) = 0;

  virtual void callTerminalBusy() = 0;
  virtual void callTerminalReady() = 0;
  /// Hands the application a copy of the transaction's receipt.
  virtual void callReceiptReady() = 0;
  /// The same for a receipt that is not the current transaction's.
  virtual void deliver(const Fields& receipt) = 0;

  /// The completion is not called if another transaction has begun meanwhile.
  virtual void post(std::string_view request, const Fields& params, PostCompletion completion) = 0;
  /// Treats a reply as that to a message of the PIN pad.
  virtual void handleGatewayReply(ByteView reply) = 0;
};

}  // namespace tessaro::maldora
