// A terminal with a simulated PIN pad and gateway.
#pragma once

#include "sim/kit/fixture.h"
#include "sim/maldora/gateway.h"
#include "sim/maldora/pin_pad.h"
#include "tessaro/core/text.h"
#include "tessaro/maldora/terminal.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::maldora {

using PinPad = sim::RezariPinPad;
using Gateway = sim::VorirerGateway;
using testing::_;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

/// Notes the callbacks, each of which must come on the main thread.
struct Application : VorirerDelegate {
  void receiptReady(const Value& receipt) override {
    note("receipt");
    receipts.push_back(receipt);
  }
  void terminalBecameReady() override { note("ready"); }
  void terminalBecameBusy() override { note("busy"); }
  void rezariDidConnect() override { note("connect"); }
  void rezariDidDisconnect() override { note("disconnect"); }

  void note(std::string event) {
    EXPECT_TRUE(platform::isMainThread()) << event;
    events.push_back(std::move(event));
  }

  std::vector<std::string> events;
  std::vector<Value> receipts;
};

class MaldoraTest : public sim::SimulatedTest {
 protected:
  MaldoraTest() {
    terminal.setStoreId(std::string(Gateway::kStoreId));
    terminal.setApiToken(std::string(Gateway::kApiToken));
    terminal.setVOrirerHost(server.hostAndPort());
  }

  ~MaldoraTest() override {
    for (const std::string_view secret : {PinPad::kPan, PinPad::kEncryptedTrack, Gateway::kApiToken}) {
      EXPECT_FALSE(contains(console.text(), secret)) << secret;
    }
  }

  /// Plugs the PIN pad in and forgets its initialisation.
  void connect(const PinPad::Behaviour& behaviour = {}) {
    pinPad.setBehaviour(behaviour);
    pinPad.plugIn();
    runFor(1s);
    ASSERT_TRUE(terminal.isTerminalReady());
    pinPad.takeHeard();
    takeEvents();
  }

  std::vector<std::string> takeEvents() { return std::exchange(application->events, {}); }

  static Value order(std::string_view amount, Value::Map more = {}) {
    more.insert({{"orderId", "order-1"}, {"amount", amount}});
    return more;
  }

  /// Lets the transaction that was begun run to its end, which must be one receipt and one ready signal.
  Value finish() {
    runFor(20s);
    EXPECT_THAT(takeEvents(), ElementsAre("busy", "receipt", "ready"));
    EXPECT_TRUE(terminal.isTerminalReady());
    return application->receipts.empty() ? Value{} : application->receipts.back();
  }

  Value sell(std::string_view amount = "12.50") {
    terminal.purchase(order(amount));
    return finish();
  }

  /// An element of the latest request of that type.
  OptionalText posted(const std::string& type, std::string_view element) {
    const auto requests = server.requests(sim::bodyContains("<" + type + ">"));
    return requests.empty() ? std::nullopt : Gateway::element(requests.back().body, element);
  }

  static void expectEntries(const Value& receipt, const Fields& entries) {
    for (const auto& [key, value] : entries) EXPECT_EQ(receipt[key].text(), value) << key;
  }

  Gateway gateway;
  sim::HttpsServer& server = gateway.server();
  PinPad pinPad;
  std::shared_ptr<Application> application = std::make_shared<Application>();
  TerminaliOS terminal{application};
};

}  // namespace tessaro::maldora
