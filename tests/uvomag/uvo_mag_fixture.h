// A client of the UvoMag library, with a simulated reader at hand.
#pragma once

#include <algorithm>

#include "sim/kit/fixture.h"
#include "sim/uvomag/reader.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/uvomag/uvo_mag.h"

namespace tessaro::uvomag {

class UvoMagTest : public sim::SimulatedTest {
 protected:
  using Call = sim::AudioJack::Call;

  UvoMagTest() {
    for (const std::string_view name :
         {uvoMagAttachmentNotification, uvoMagDetachmentNotification, uvoMagMonoAudioErrorNotification,
          uvoMagPoweringNotification, uvoMagDidConnectNotification, uvoMagTimeoutNotification,
          uvoMagDidDisconnectNotification, uvoMagCmdSendingNotification, uvoMagDidReceiveCmdNotification,
          uvoMagCommandTimeout, uvoMagSwipeNotification, uvoMagDataProcessingNotification,
          uvoMagDidReceiveDataNotification, uvoMagTimeoutSwipe, uvoMagSystemMessageNotification}) {
      observers_.push_back(platform::NotificationCenter::defaultCenter().observe(
          name, [this](const platform::Notification& note) { record(note); }));
    }
    uvoMag::enableLogging(true);
  }

  void attach() {
    jack.plug(reader);
    settle();
    notes.clear();
  }

  void connect() {
    attach();
    ASSERT_EQ(mag->startUvoMag(true), UMRET_SUCCESS);
    ASSERT_THAT(finish(), testing::Contains(uvoMagDidConnectNotification));
  }

  /// Waits for the running task, and takes what has been posted.
  std::vector<std::string> finish() {
    EXPECT_TRUE(runUntil([this] { return mag->getRunningTask() == UmTask::none; }, 10min));
    settle();
    return std::exchange(notes, {});
  }

  /// The power tone, once the reader has had time to notice it.
  int steadyTone() {
    runFor(1s);
    return reader.tone();
  }

  sim::AudioJack jack;
  sim::UvoMagReader reader{jack};
  std::optional<uvoMag> mag{std::in_place};

  /// Names; for a system message, its code.
  std::vector<std::string> notes;
  Bytes lastBytes;
  std::vector<Error> messages;

 private:
  void record(const platform::Notification& note) {
    EXPECT_TRUE(platform::isMainThread());
    const auto* message = std::any_cast<Error>(&note.object);
    notes.push_back(message != nullptr ? std::to_string(message->code) : note.name);
    if (message != nullptr) messages.push_back(*message);
    if (const auto* bytes = std::any_cast<Bytes>(&note.object)) lastBytes = *bytes;
  }

  std::vector<platform::Subscription> observers_;
};

/// Bytes without a short pattern.
inline Bytes variedBytes(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
  return bytes;
}

}  // namespace tessaro::uvomag
