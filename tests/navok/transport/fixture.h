// A transport with a simulated reader in the jack, and a delegate that writes down what it hears.
#pragma once

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "sim/navok/modem.h"
#include "sim/navok/wire.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/generic_audio_controller.h"

namespace tessaro::navok {

using Lines = std::vector<std::string>;

// Keeps each kind of callback in its own list, so a test can compare one kind without listing the
// others.
struct RecordingDelegate : GA_GenericAudioControllerDelegate {
  void onEvent(TransportEvent event) override { lines.push_back(fmt::format("event {}", static_cast<int>(event))); }
  void onAudioStateChange(AudioState state) override { states.push_back(static_cast<int>(state)); }
  void onDevicePlugged() override { lines.emplace_back("plugged"); }
  void onDeviceUnplugged() override { lines.emplace_back("unplugged"); }

  void onDataReceivedResendByte(std::uint8_t id, const Bytes& data, std::uint8_t resendByte) override {
    lines.push_back(fmt::format("{:02X} {} {:02X}", id, toHexUpper(data), resendByte));
    thread = platform::currentThreadName();
  }

  // An empty value is not recorded at all, while a channel frame is recorded twice: its data in
  // channelData and the whole in received.
  void onDataReceived(const ReceivedData& data) override {
    if (std::holds_alternative<std::monostate>(data)) return;
    if (const auto* frame = std::get_if<ChannelFrame>(&data)) channelData.push_back(frame->channelData);
    received.push_back(data);
    thread = platform::currentThreadName();
  }

  /// Events, the plug, and one-byte-ID frames as ID, data and resend byte.
  Lines lines;
  std::vector<int> states;
  std::vector<ReceivedData> received;
  std::vector<Bytes> channelData;
  /// Of the last frame.
  std::string thread;
};

// The members are constructed in the order they stand: the modem needs the jack, and the transport
// comes last. The modem is plugged in before a test body runs.
class TransportFixture : public sim::SimulatedTest {
 protected:
  explicit TransportFixture(BluetoothLinks links = {}) : transport({}, std::move(links)) { modem.plug(); }

  // Sets up delegate and client code without starting the audio, which is enough for the Bluetooth
  // tests.
  void bind(ClientCode client) {
    transport.setDelegate(delegate);
    transport.setClientCode(client);
    transport.setDetectDeviceChange(true);
  }

  void start(ClientCode client) {
    bind(client);
    // A failed assertion leaves only this function, and the calling test goes on.
    ASSERT_TRUE(transport.startGA_GenericAudioController());
  }

  /// The lines since the last call.
  Lines takeLines() {
    // Frames can be delivered on another thread, so the list is swapped out under the transport's
    // lock.
    const std::lock_guard guard(transport.lock());
    return std::exchange(delegate->lines, {});
  }

  sim::AudioJack jack;
  sim::NavokModem modem{jack};
  const std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  GA_GenericAudioController transport;
};

}  // namespace tessaro::navok
