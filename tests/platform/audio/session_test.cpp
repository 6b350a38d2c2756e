/*
 * Checks what the audio session reports about the jack: its route, its events and the permission
 * to record. A simulated jack is changed by the test, sometimes from another thread, and the
 * session's observers and callbacks note what reaches them. Notifications wait for the main loop,
 * so the expected lists are complete only after settle().
 */
#include "tessaro/platform/audio/session.h"

#include "sim/kit/audio_jack.h"
#include "sim/kit/fixture.h"
#include "tessaro/platform/audio/streams.h"

namespace tessaro::platform {
namespace {

using testing::ElementsAre;
using AudioSessionTest = sim::SimulatedTest;

// No AudioJack is created here, and its absence is what stands for a machine without a device.
TEST_F(AudioSessionTest, WithoutADeviceTheJackIsEmptyAndNothingOpens) {
  EXPECT_FALSE(AudioSession::route().value().isHeadset());
  EXPECT_EQ(AudioSession::isInputAvailable(), false);
  EXPECT_EQ(audioStatus(OutputQueue::open(44100, 512, [](auto) {}).error()), AudioStatus::noHardware);
}

TEST_F(AudioSessionTest, EventsArriveInOrderOnTheMainLoopButNotThoseFromBeforeObserving) {
  sim::AudioJack jack;
  // Happens before anything observes, so this change must be missing from the events below.
  jack.plug();
  EXPECT_TRUE(AudioSession::route().value().hasOutput(AudioPort::headphones));

  std::vector<std::string> events;
  const auto note = [&](const std::string& event) { events.push_back(isMainThread() ? event : "wrong thread"); };
  // The subscriptions are held to the end of the test, so that the observers stay registered while
  // the events arrive.
  const Subscription observers[] = {
      AudioSession::observeRouteChanges([&](const RouteChange& change) {
        note(std::to_string(static_cast<int>(change.reason)) + " from " + change.oldRoute.name);
      }),
      AudioSession::observeInterruptions(
          [&](Interruption now) { note(now == Interruption::began ? "began" : "ended"); }),
      AudioSession::observeInputAvailability([&] { note("input"); }),
      AudioSession::observeMediaServerDeath([&] { note("died"); }),
  };
  // The changes come from another thread, yet each must be noted on the main one.
  Thread("host", [&] {
    jack.beginInterruption();
    jack.unplug();
    jack.setInputAvailable(false);
    jack.endInterruption();
    jack.killMediaServer();
    jack.plug();
  }).join();
  settle();
  EXPECT_THAT(events, ElementsAre("began", "2 from HeadsetInOut", "input", "ended", "died", "1 from Speaker"));
}

TEST_F(AudioSessionTest, PermissionIsAnsweredAtOnceOnlyWhenDecided) {
  sim::AudioJack jack;
  std::vector<bool> answers;
  const auto request = [&] {
    AudioSession::requestRecordPermission([&](bool granted) { answers.push_back(granted); });
  };
  request();
  EXPECT_THAT(answers, ElementsAre(true));

  jack.setRecordPermission(RecordPermission::undetermined);
  request();
  // An undecided permission does not count as a refusal.
  EXPECT_TRUE(AudioSession::mayRecord());
  jack.setRecordPermission(RecordPermission::denied);
  // The decision alone does not call back; the answer waits for the main loop.
  EXPECT_THAT(answers, ElementsAre(true));
  settle();
  EXPECT_THAT(answers, ElementsAre(true, false));
  EXPECT_FALSE(AudioSession::mayRecord());
}

}  // namespace
}  // namespace tessaro::platform
