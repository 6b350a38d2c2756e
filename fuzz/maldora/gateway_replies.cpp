// Any reply to a lookup or to a tunnelled message, and any response after it, is taken without harm.
#include "tessaro/maldora/contexts/preauth.h"
#include "tessaro/maldora/gateway/tunnel.h"
#include "tessaro/maldora/wire/frames.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::maldora;

namespace {

/// Runs contexts with neither a link nor a network.
struct Host : TunnelUser {
  TerminalSettings& settings() override { return terminal; }
  Transaction& transaction() override { return current; }
  std::shared_ptr<RezariContext> rezariContext() const override { return context; }
  std::optional<std::uint64_t> willAskGatewayForSale() override { return 1; }
  void gatewayAnsweredSale(std::uint64_t, const OptionalText&) override {}
  // Frames what the contexts write, so that code runs too, and drops the result.
  void writeData(ByteView message) override { frameMessage(message); }
  void registerRezariContext(std::shared_ptr<RezariContext> next) override {
    // Stored before didRegister, because the context may call back into this host from there.
    // setRezariContext only swaps the pointer.
    context = std::move(next);
    context->didRegister();
  }
  void setRezariContext(std::shared_ptr<RezariContext> next) override { context = std::move(next); }
  bool isCurrent(const RezariContext& other) const override { return context.get() == &other; }
  void startContext() override { context->process(); }
  void follow(const Step&) override {}
  // Runs the rest at once, inside the call, so no pause takes time.
  void afterPause(platform::Duration, std::function<void()> rest) override { rest(); }
  void callTerminalBusy() override {}
  void callTerminalReady() override {}
  void callReceiptReady() override {}
  void deliver(const Fields&) override {}
  // Completes before it returns, so whatever follows a lookup runs nested within the call that
  // posted it.
  void post(std::string_view, const Fields&, PostCompletion completion) override { completion(reply); }
  void handleGatewayReply(ByteView body) override { tunnel.handleReply(body); }

  // Only a view: the input has to outlive the host.
  ByteView reply;
  TerminalSettings terminal;
  Transaction current;
  std::shared_ptr<RezariContext> context;
  Monitor monitor;
  // Declared last, so the members that it may reach through the host are built before it and
  // destroyed after it.
  GatewayTunnel tunnel{monitor, *this};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  // A new host for each device type keeps settings and contexts from carrying over.
  for (const DeviceType& type : deviceTypeList) {
    Host host;
    host.terminal.deviceType = type.code;
    // Set before any context is registered, since a post made while registering is answered
    // immediately.
    host.reply = {data, size};
    host.registerRezariContext(std::make_shared<CompletionRezariContext>(host, "100"));

    const auto preauth = std::make_shared<PreauthRezariContext>(host, "100");
    host.registerRezariContext(preauth);
    host.handleGatewayReply(host.reply);
    // Called directly, whatever context the gateway's reply has left current; the local pointer
    // keeps this one alive.
    preauth->process(REZARIResponse(host.reply));
  }
  return 0;
}
