// A maker's server, and drivers that only write down what they are asked.
#pragma once

#include <fmt/core.h>

#include "sim/kit/fixture.h"
#include "sim/services/maker_server.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/documents/json.h"

namespace tessaro {

// Unwraps the parsed value directly, so it is meant for literals that are known to be valid JSON.
inline Value json(std::string_view text) { return platform::parseJson(text).value(); }

// Operations that return a Result go through take, which can refuse them; the others add their
// line to calls directly. Both kinds share one list, so a test sees the order across them.
struct RecordingDriver : TessaroProtocol {
  RecordingDriver(GatewayMode mode, DriverSetup setup) : mode(mode), setup(std::move(setup)) {}

  // Reports success before start returns, so the application's callback runs inside the start-up
  // of the driver.
  void start() override { application().initialisCompleted(true, std::nullopt); }

  std::optional<std::vector<std::string>> getPinPads() override { return std::vector<std::string>{"A200", "M-10"}; }
  Result<> selectPinPad(const std::string& name) override { return take("select " + name); }
  Result<> connectPinPad() override { return take("connect"); }
  Result<> TMSupdate() override { return take("update"); }
  // The request is stored as JSON text, which lets one string comparison cover the operation and
  // its contents.
  Result<> processSale(const Value& request) override { return take("sale " + platform::toJson(request)); }
  Result<> processReturn(const Value& request) override { return take("return " + platform::toJson(request)); }
  Result<> processVoid(const Value& request) override { return take("void " + platform::toJson(request)); }
  Result<> processAuthorization(const Value& request) override {
    return take("authorise " + platform::toJson(request));
  }
  Result<> processCapture(const Value& request) override { return take("capture " + platform::toJson(request)); }
  void signatureVerified(bool verified) override { calls.push_back(fmt::format("signature {}", verified)); }
  void phoneReferral(bool approved, const std::optional<std::string>& authcode) override {
    calls.push_back(fmt::format("referral {} {}", approved, authcode.value_or("none")));
  }
  void terminateTransaction() override { calls.emplace_back("terminate"); }
  void cardinfoConfirmed(bool confirmed) override { calls.push_back(fmt::format("card {}", confirmed)); }
  void applicationSelected(std::int64_t index) override { calls.push_back(fmt::format("application {}", index)); }

  // The setup does not own the delegate. The application must still be alive here, because the
  // locked pointer is used without a check.
  TessaroDelegate& application() const { return *setup.delegate.lock(); }

  // The call is noted even when answer is a refusal, so tests can tell a refused call from one
  // that never arrived.
  Result<> take(std::string call) {
    calls.push_back(std::move(call));
    return answer;
  }

  GatewayMode mode;
  DriverSetup setup;
  std::vector<std::string> calls;
  // Starts as a success; a test assigns an error to make later operations fail.
  Result<> answer;
};

class FacadeFixture : public sim::SimulatedTest {
 protected:
  FacadeFixture() {
    maker.install();
    maker.setConfiguration(json(R"({"name": "dodivaduda", "sandbox": true, "passkey": "1", "passkey2": "xtruex"})"));
    for (const auto mode : {GatewayMode::deraRevi, GatewayMode::corvaFlint, GatewayMode::ulmePay}) {
      // The factory keeps one reference in drivers and returns another, so a driver stays readable
      // after the facade has dropped it. It captures the fixture, which must outlive any use of
      // the table.
      table[mode] = [this, mode](const DriverSetup& setup) {
        return drivers.emplace_back(std::make_shared<RecordingDriver>(mode, setup));
      };
    }
  }

  sim::MakerServer maker;
  DriverTable table;
  /// In the order in which they were made.
  std::vector<std::shared_ptr<RecordingDriver>> drivers;
};

}  // namespace tessaro
