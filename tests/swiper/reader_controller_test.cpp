/*
 * Drives the shared reader controller against a simulated audio jack and card reader, in simulated
 * time. Each test starts a swipe or a KSN request, may disturb it, and compares the exact order of
 * the delegate calls, which Client records as short texts. Since one controller serves all the
 * tests, a run has to be brought to its end, normally with finish(), which also checks that
 * nothing is left playing or recording.
 */
#include "tessaro/swiper/reader_controller.h"

#include "sim/kit/fixture.h"
#include "sim/kit/tones.h"
#include "sim/swiper/reader.h"
#include "tessaro/core/encoding.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::swiper {
namespace {

using Call = sim::AudioJack::Call;
using platform::AudioRoute;
using platform::RouteChangeReason;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

struct Client : ReaderControllerDelegate {
  // The card stays until the next one replaces it, because finish() clears only the list of calls.
  void onDecodeCompleted(const Value& decoded) override {
    card = decoded;
    note("card");
  }
  void onGetKsnCompleted(const std::string& ksn) override { note("ksn " + ksn); }
  // The number of the enumerator becomes part of the text, as in "decode error 1" in the table of
  // faults.
  void onDecodeError(DecodeError error) override { note("decode error " + std::to_string(static_cast<int>(error))); }
  void onDecodingStart() override { note("decoding"); }
  void onError(const std::string& message) override { note(message); }
  void onInterrupted() override { note("interrupted"); }
  void onNoDeviceDetected() override { note("no device"); }
  void onTimeout() override { note("timeout"); }
  void onWaitingForCardSwipe() override { note("waiting"); }
  void onWaitingForDevice() override { note("device?"); }
  void onCardSwipeDetected() override { note("detected"); }
  void onDevicePlugged() override { note("plugged"); }
  void onDeviceUnplugged() override { note("unplugged"); }

  // All callbacks pass through here, so each of them is checked for running on the main thread.
  void note(std::string call) {
    EXPECT_TRUE(platform::isMainThread());
    calls.push_back(std::move(call));
  }

  std::vector<std::string> calls;
  Value card;
};

class SwiperTest : public sim::SimulatedTest {
 protected:
  SwiperTest() { jack.plug(reader); }

  // The controller outlives the test but the client does not, so the current client is set again
  // on each access.
  ReaderController& controller() {
    ReaderController& shared = ReaderController::SharedController();
    shared.setDelegate(client);
    return shared;
  }

  /// Waits for the run to end, and takes the calls so far.
  std::vector<std::string> finish() {
    EXPECT_TRUE(runUntil([this] { return !controller().isStarted(); }));
    // Lets calls that arrive after the end of the run come in, so that a second ending would be
    // seen. If no run was started, this just collects the calls so far.
    settle();
    EXPECT_EQ(controller().getReaderState(), ReaderState::idle);
    EXPECT_EQ(jack.state().playing + jack.state().recording, 0);
    return std::exchange(client->calls, {});
  }

  // Looks only at the latest call, so it misses one that is followed by another before the
  // condition is checked again.
  void awaitCall(const std::string& call) {
    ASSERT_TRUE(runUntil([&] { return !client->calls.empty() && client->calls.back() == call; }));
  }

  void swipeUntilDetected() {
    reader.swipe();
    controller().startReader();
    awaitCall("detected");
  }

  void expectGoodSwipe() {
    reader.swipe();
    controller().startReader();
    EXPECT_THAT(finish(), ElementsAre("device?", "waiting", "detected", "decoding", "card"));
  }

  // The reader refers to the jack, so the jack must be declared first and destroyed last.
  sim::AudioJack jack;
  sim::SwiperReader reader{jack};
  std::shared_ptr<Client> client = std::make_shared<Client>();
};

TEST_F(SwiperTest, ReadsTheKsnAndThenACard) {
  jack.setVolume(0.4F);
  jack.setNoise(100);
  controller().getReaderKsn();
  // The request returns before any callback is made; even "device?" comes later.
  EXPECT_THAT(client->calls, IsEmpty());
  EXPECT_THAT(finish(), ElementsAre("device?", "ksn FFFF9876543210E00001"));
  // The run raised the volume from 0.4 to full.
  EXPECT_EQ(jack.state().volume, 1);

  expectGoodSwipe();
  // The KSN request sounded the 500 Hz tone and the swipe the 5000 Hz one.
  EXPECT_THAT(reader.tones(), ElementsAre(500, 5000));
  EXPECT_EQ(client->card, Value(Value::Map{
                              {"formatID", "38"},
                              {"ksn", "FFFF9876543210E00001"},
                              {"encTracks", toHexUpper(sim::SwiperCard{}.encryptedBlock())},
                              {"maskedPAN", "411111XXXXXX1111"},
                              {"cardHolderName", "DOE/JOHN                  "},
                              {"expiryDate", "2912"},
                              {"track1Length", "63"},
                              {"track2Length", "37"},
                              {"serviceCode", ""},
                          }));
}

TEST_F(SwiperTest, EachFaultEndsTheRunOnceAndAGoodSwipeFollows) {
  const Bytes good = sim::SwiperCard{}.package();
  Bytes flipped = good;
  // One flipped bit leaves the length intact but breaks the checksum.
  flipped[100] ^= 0x10;
  const auto sending = [&](Bytes package) {
    // The package is captured by value because the parameter is gone by the time the returned
    // function runs. The two helpers below copy their arguments for the same reason.
    return [&, package] {
      reader.swipe(package);
      controller().startReader();
    };
  };
  const auto failing = [&](Call call) {
    return [&, call] {
      jack.fail(call, 1);
      controller().startReader();
    };
  };
  const auto midSwipe = [&](std::function<void()> fault, std::function<void()> cure) {
    return [&, fault, cure] {
      swipeUntilDetected();
      fault();
      // The fault lasts a second before it is cured, so the run has to end because of it and not
      // simply carry on afterwards.
      runFor(1s);
      cure();
    };
  };
  const std::pair<std::string, std::function<void()>> faults[] = {
      {"decode error 1", sending(flipped)},
      {"decode error 0", sending(sim::hex("FF00"))},
      {"decode error 2", sending(Bytes(good.begin(), good.begin() + 100))},
      {"decode error 3", sending(sim::hex("FA00"))},
      {"timeout", sending(sim::hex("F000"))},
      {"timeout", [&] { controller().startReader(); }},
      {"interrupted", midSwipe([&] { jack.beginInterruption(); }, [&] { jack.endInterruption(); })},
      {"interrupted", midSwipe([&] { jack.unplug(); }, [&] { jack.plug(reader); })},
      {"interrupted", midSwipe([&] { jack.setInputAvailable(false); }, [&] { jack.setInputAvailable(true); })},
      {"interrupted", midSwipe([&] { controller().stopReader(); }, [] {})},
      {"Initialization fail", failing(Call::openInput)},
      {"Initialization fail", failing(Call::startInput)},
      {"no device", failing(Call::activate)},
      {"no device", failing(Call::readRoute)},
  };
  controller();
  for (const auto& fault : faults) {
    SCOPED_TRACE(&fault - faults);
    fault.second();
    auto calls = finish();
    // How far a run gets depends on the fault, so the progress calls are removed. What remains
    // must be one ending, and a doubled one would fail.
    for (const char* progress : {"device?", "waiting", "detected", "decoding"}) std::erase(calls, progress);
    EXPECT_THAT(calls, ElementsAre(fault.first));
    // Shows that the fault left nothing behind that blocks the next run.
    expectGoodSwipe();
  }
  EXPECT_THAT(console.lines(), Contains("Error: AudioQueueNewInput failed (1)"));
}

TEST_F(SwiperTest, SilenceEndsASwipeAfter32SecondsAndAKsnRequestAfterOneAndAHalf) {
  reader.setSilent(true);
  controller().startReader();
  // A second start during a run is ignored: "device?" is expected only once below.
  controller().startReader();
  EXPECT_EQ(controller().getReaderState(), ReaderState::starting);
  runFor(1s);
  EXPECT_EQ(controller().getReaderState(), ReaderState::recording);
  EXPECT_THAT(finish(), ElementsAre("device?", "waiting", "timeout"));
  EXPECT_NEAR(platform::toSeconds(elapsed()), 32, 0.1);

  // The reader first rests for half a second.
  controller().getReaderKsn();
  // Silence ends a KSN request with an empty KSN, not with a timeout.
  EXPECT_THAT(finish(), ElementsAre("device?", "ksn "));
  // The time counts from the start of the test: 32 s for the swipe, 0.5 s of rest and 1.5 s for
  // the request.
  EXPECT_NEAR(platform::toSeconds(elapsed()), 34, 0.15);
}

TEST_F(SwiperTest, PlaysItsBurstAndOnAStopItsOffTone) {
  platform::setDeviceInfo({.machine = "iPhone3,3"});
  sim::JackRecorder heard;
  jack.plug(heard);
  controller().getReaderKsn();
  runFor(1s);
  // Taking the frames out leaves the recorder empty, so that the second measurement sees the off
  // tone alone.
  const sim::Tone burst = sim::measureTone(sim::leftChannel(std::exchange(heard.frames, {})));
  EXPECT_NEAR(burst.frequency, 500, 1);
  EXPECT_DOUBLE_EQ(burst.seconds, 0.2);
  EXPECT_NEAR(burst.peak, 0.35 * 32767, 1);

  // The recorder never answers, and one second is less than the limit for a KSN request, so the
  // request is still open here.
  controller().stopReader();
  EXPECT_THAT(finish(), ElementsAre("device?", "interrupted"));
  const sim::Tone off = sim::measureTone(sim::leftChannel(heard.frames));
  EXPECT_NEAR(off.frequency, 1000, 2);
  EXPECT_DOUBLE_EQ(off.seconds, 0.04);
  // The recorder is local to this test and is destroyed before the jack, so it has to be detached
  // first.
  jack.detach(heard);
}

TEST_F(SwiperTest, StoppingWorksInEveryPhase) {
  // Stopping without a run makes no call at all.
  controller().stopReader();
  EXPECT_THAT(finish(), IsEmpty());

  controller().startReader();
  EXPECT_FALSE(controller().isRunning());
  controller().stopReader();
  // Gives the stopped start time to act if it were still pending; no tone may reach the reader.
  runFor(2s);
  EXPECT_THAT(finish(), ElementsAre("device?", "interrupted"));
  EXPECT_THAT(reader.tones(), IsEmpty());

  swipeUntilDetected();
  awaitCall("decoding");
  // The decoding has already begun, but its card must not be delivered after the stop.
  controller().stopReader();
  runFor(2s);
  EXPECT_THAT(finish(), ElementsAre("device?", "waiting", "detected", "decoding", "interrupted"));

  // The off tone cannot be played during an interruption.
  controller().startReader();
  awaitCall("waiting");
  jack.beginInterruption();
  controller().stopReader();
  EXPECT_THAT(finish(), ElementsAre("device?", "waiting", "interrupted"));
}

TEST_F(SwiperTest, ReportsPlugsAndLetsAFreshReaderSettle) {
  controller().setDetectDeviceChange(true);
  jack.unplug();
  controller().startReader();
  EXPECT_FALSE(controller().isDevicePresent());
  settle();
  // The jack was unplugged before the start, yet its report comes after the calls of the run.
  EXPECT_THAT(finish(), ElementsAre("device?", "no device", "unplugged"));

  jack.changeRoute(AudioRoute::headphones(), RouteChangeReason::newDeviceAvailable);
  settle();
  jack.changeRoute(AudioRoute::speaker(), RouteChangeReason::noSuitableRoute);
  jack.changeRoute(AudioRoute::headset(), RouteChangeReason::categoryChange);
  // The three route changes above give only two reports.
  EXPECT_THAT(finish(), ElementsAre("unplugged", "plugged"));

  jack.plug(reader);
  settle();
  // A request may come from another thread, while the callbacks still have to arrive on the main
  // one.
  const platform::Thread caller("caller", [this] { controller().getReaderKsn(); });
  ASSERT_TRUE(runUntil([this] { return controller().isRunning(); }));
  // A reader that was just plugged in gets a full second before the run begins. The steps before
  // this take no simulated time, so the sum is exact.
  EXPECT_EQ(elapsed(), 1s);
  finish();

  controller().setDetectDeviceChange(false);
  jack.unplug();
  EXPECT_THAT(finish(), IsEmpty());
}

TEST_F(SwiperTest, AKsnRequestEndsOnceWheneverItIsStopped) {
  bool answered = false;
  // Moves the stop 30 ms later on each round, through the phases of a request, until the answer
  // comes first. Each round must end in exactly one way, interrupted or answered.
  for (auto delay = 0ms; !answered && delay < 2s; delay += 30ms) {
    runFor(1s);
    controller().getReaderKsn();
    runFor(delay);
    controller().stopReader();
    const auto calls = finish();
    ASSERT_THAT(calls, ElementsAre("device?", testing::AnyOf("interrupted", "ksn FFFF9876543210E00001")))
        << delay.count() << " ms";
    answered = calls.back() != "interrupted";
  }
  // Without this, the test would pass even if each round were interrupted.
  EXPECT_TRUE(answered);
}

TEST_F(SwiperTest, ASetUpFaultDoesNotStopARecordingButADeniedMicrophoneDoes) {
  jack.fail(Call::setCategory, 1);
  reader.swipe();
  controller().startReader();
  // The failed set-up shows only as a second "waiting"; the swipe is still read.
  EXPECT_THAT(finish(), ElementsAre("device?", "waiting", "waiting", "detected", "decoding", "card"));

  jack.setRecordPermission(platform::RecordPermission::denied);
  controller().startReader();
  EXPECT_THAT(finish(), ElementsAre("device?", "Microphone disabled"));
}

TEST_F(SwiperTest, ThereIsOnlyOneController) {
  // The client is set after the first init(), so the list holds only the complaint of the second
  // one, which is delivered at once.
  ReaderController::init().setDelegate(client);
  EXPECT_EQ(&ReaderController::init(), &ReaderController::SharedController());
  EXPECT_THAT(client->calls, ElementsAre("Only one ReaderController instance is allowed at the same time"));
}

}  // namespace
}  // namespace tessaro::swiper
