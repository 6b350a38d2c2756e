// The reader API, both engines and the transport at one end of the jack, and a reader with old firmware at the other.
#pragma once

#include "sim/kit/fixture.h"
#include "sim/navok/old_reader.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tests/navok/engine/recorders.h"

namespace tessaro::navok {

using sim::hex;
using sim::NavokOldReader;
using Frame = NavokOldReader::Frame;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The reader alone.
class OldReaderFixture : public sim::SimulatedTest {
 protected:
  OldReaderFixture() { reader.plug(); }

  /// The ID and data of each command since the last call.
  Lines sent() {
    const auto commands = reader.commands();
    Lines lines;
    for (; seenCommands_ < commands.size(); ++seenCommands_) {
      lines.push_back(fmt::format("{:02X} {}", commands[seenCommands_].id, toHexUpper(commands[seenCommands_].data)));
    }
    return lines;
  }

  /// The reader acknowledges every command with this status, and follows it with these frames.
  void answerWith(std::vector<Frame> frames, std::uint8_t status = 0) {
    reader.configure([&](auto& settings) {
      settings.intercept = [this, frames, status](const Frame& command) {
        reader.acknowledge(command.id, status);
        for (const Frame& frame : frames) reader.send(frame);
        return true;
      };
    });
  }

  void heal() {
    reader.configure([](auto& settings) {
      settings.intercept = nullptr;
      settings.isSilent = false;
    });
  }

  sim::AudioJack jack;
  NavokOldReader reader{jack};

 private:
  std::size_t seenCommands_ = 0;
};

class OldReaderTest : public OldReaderFixture {
 protected:
  const std::string kKsn = "FFFF9876543210E00001";
  const std::string kNoResponse = "Error 7 ErrorType_CommError - DeviceNoRespond";
  const std::string kLengthError = "Error 7 ErrorType_CommError - DataLengthNotMatch ";

  OldReaderTest() {
    api.setDelegate(app);
    EXPECT_TRUE(api.startAudio());
    runFor(2s);
    app->take();
  }
  ~OldReaderTest() override { api.releaseDarEzudeController(); }

  void identify() {
    api.getKsn();
    ASSERT_TRUE(hears("ReturnKsn"));
    runFor(1s);
    app->take();
    sent();
  }

  [[nodiscard]] bool hears(std::string_view call) {
    return runUntil([&] { return app->has(call); }, 30s);
  }

  /// What the application hears within that time.
  Lines heardWithin(platform::Duration time) {
    runFor(time);
    return app->take();
  }

  void presetAmount() { ASSERT_TRUE(api.setAmount("12.34", "0", "840", TransactionType::sale)); }
  bool isIdle() const { return api.getDarEzudeControllerState() == DarEzudeControllerState::idle; }

  DarEzudeController& api = DarEzudeController::sharedController();
  std::shared_ptr<ApiRecorder> app = std::make_shared<ApiRecorder>();
};

}  // namespace tessaro::navok
