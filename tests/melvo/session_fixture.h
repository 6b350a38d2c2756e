// A manager in session with a simulated reader.
#pragma once

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "sim/melvo/reader.h"
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/manager.h"

namespace tessaro::melvo {

namespace mpi = sim::mpi;

struct EventRecorder : MelvoManagerDelegate {
  void accessoryDidDisconnect(MelvoManager& manager, const platform::Accessory& accessory) override {
    EXPECT_TRUE(manager.isConnected());
    heard.push_back("gone " + accessory.name);
  }
  void keyPressed(MelvoManager&, std::uint64_t key) override { heard.push_back(fmt::format("key {}", key)); }
  void cardStatusChange(MelvoManager&, const CardData& data) override {
    heard.emplace_back("card");
    card = data;
  }
  void deviceStatusChange(MelvoManager&, std::uint64_t status, const std::optional<std::string>& text) override {
    heard.push_back(fmt::format("status {} {}", status, text.value_or("none")));
  }
  void batteryStatusChange(MelvoManager&, std::uint64_t status) override {
    heard.push_back(fmt::format("battery {}", status));
  }
  void barCodeScan(MelvoManager&, const std::string& code) override { heard.push_back("scan " + code); }

  std::vector<std::string> heard;
  CardData card;
};

class SessionTest : public sim::SimulatedTest {
 protected:
  SessionTest() {
    reader.plugIn();
    manager.setDelegate(events);
    EXPECT_TRUE(open());
  }
  ~SessionTest() override { EXPECT_EQ(reader.badFrames(), 0); }

  bool open() { return manager.openSessionWithAccessorySerialNumber("01000042"); }

  /// Long enough for any exchange, even one byte at a time.
  static void exchange() { runFor(1s); }

  /// Notes the label and the status words among the events, and keeps the reply.
  RawCompletion note(std::string label) {
    return [this, label](MelvoManager&, const MPIResponseData& reply) {
      heard.push_back(label + " " + reply.sw());
      lastReply = reply;
    };
  }

  /// Notes whether a typed completion got a result or its failure value.
  auto noteOutcome(std::string label) {
    return [this, label](const auto& result) { heard.push_back(label + (result ? " ok" : " failed")); };
  }

  sim::MelvoReader reader;
  MelvoManager& manager = MelvoManager::sharedInstance();
  std::shared_ptr<EventRecorder> events = std::make_shared<EventRecorder>();
  std::vector<std::string>& heard = events->heard;
  MPIResponseData lastReply;
};

}  // namespace tessaro::melvo
