// The reader API, the engine and the transport at one end of the jack, and a simulated reader at the other.
#pragma once

#include "sim/kit/audio_jack.h"
#include "sim/kit/fixture.h"
#include "sim/navok/reader.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tests/navok/engine/recorders.h"

namespace tessaro::navok {

using sim::hex;
using sim::navok_wire::Api;
using sim::navok_wire::Channel;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReaderTest : public sim::SimulatedTest {
 protected:
  static constexpr std::string_view kKsn = "FFFF9876543210E00001";
  static constexpr std::string_view kNoResponse = "Error 7 ErrorType_CommError - DeviceNoRespond";

  ReaderTest() {
    reader.plug();
    api.setDelegate(app);
  }
  ~ReaderTest() override { api.releaseDarEzudeController(); }

  /// Starts the link and lets the plug be noticed.
  void start() {
    ASSERT_TRUE(api.startAudio());
    runFor(2s);
    app->take();
  }

  /// Also shows that a healthy reader is served, whatever went before.
  void identify() {
    api.getKsn();
    ASSERT_TRUE(hears("ReturnKsn"));
    EXPECT_EQ(app->take().size(), 1U);
  }

  void startIdentified() {
    start();
    identify();
  }

  [[nodiscard]] bool hears(std::string_view call, platform::Duration limit = 30s) {
    return runUntil([&] { return app->has(call); }, limit);
  }

  /// The reader answers every command with this, or with nothing.
  void answerWith(std::vector<Api> answers) {
    reader.configure([&](auto& settings) {
      settings.intercept = [this, answers](const Api&) {
        for (const Api& answer : answers) reader.send(answer);
        return true;
      };
    });
  }

  void heal() {
    reader.setFaults({});
    reader.configure([](auto& settings) { settings.intercept = nullptr; });
  }

  /// The application says yes to everything.
  void answerRequests() {
    app->reactions = {{"RequestTerminalTime", [this] { api.sendTerminalTime("231224153000"); }},
                      {"RequestSelectApplication", [this] { api.selectApplication(1); }},
                      {"RequestPinEntry", [this] { api.sendPinEntryResult("918273"); }},
                      {"RequestFinalConfirm", [this] { api.sendFinalConfirmResult(true); }},
                      {"RequestOnlineProcess", [this] { api.sendOnlineProcessResult("8A023030"); }}};
  }

  void startSale() {
    reader.insert();
    ASSERT_TRUE(api.setAmount("25.99", "0.00", "840", TransactionType::sale));
    api.startEmv(0);
  }

  bool isIdle() const { return api.getDarEzudeControllerState() == DarEzudeControllerState::idle; }

  sim::AudioJack jack;
  sim::NavokReader reader{jack};
  EmvDeviceController& engine = EmvDeviceController::sharedController();
  DarEzudeController& api = DarEzudeController::sharedController();
  std::shared_ptr<ApiRecorder> app = std::make_shared<ApiRecorder>();
};

/// The same with a delegate on the engine itself.
class EngineTest : public ReaderTest {
 protected:
  EngineTest() {
    startIdentified();
    engine.setDelegate(owner);
  }

  std::shared_ptr<EngineRecorder> owner = std::make_shared<EngineRecorder>();
};

/// The frame with its last byte, the CRC, spoilt.
inline Bytes damaged(Bytes frame) {
  frame.back() ^= 0x55;
  return frame;
}

inline bool carries(const Channel& frame, std::uint16_t id) {
  return frame.block == 0 && ByteReader(frame.payload).u16be() == id;
}

}  // namespace tessaro::navok
