#include "tessaro/swiper/reader_controller.h"

#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/swiper/device_hardware.h"
#include "tessaro/swiper/mag_recorder.h"
#include "tessaro/swiper/power_generator.h"

namespace tessaro::swiper {

using namespace platform;
using Delegate = ReaderControllerDelegate;

namespace {

constexpr Duration kLongAgo = 60s;
constexpr Duration kStartRetry = 500ms;
/// By then the command burst has been played and the reader is listening.
constexpr Duration kReaderWakeUp = 300ms;
constexpr Duration kKsnLimit = 1500ms;
constexpr Duration kOffToneStep = 50ms;
/// An interrupted output asks for no buffers, so its off tone would never end.
constexpr Duration kLongestOffTone = 1s;

std::atomic<bool> controllerExists{false};

Duration restBefore(ReaderMode mode, bool afterPlugIn) {
  using namespace Reader_UIDeviceHardware;
  if (mode == ReaderMode::ksn) return afterPlugIn ? getWaitTimeAfterOnPlugForKsn() : getWaitTimeNormalForKsn();
  return afterPlugIn ? getWaitTimeAfterOnPlugForSwipe() : getWaitTimeNormalForSwipe();
}

enum class JackEvent { none, plugged, unplugged };

JackEvent jackEventOf(const RouteChange& change) {
  const auto route = AudioSession::route();
  if (!route || route->name.empty()) return JackEvent::none;
  const std::string& before = change.oldRoute.name;
  switch (change.reason) {
    case RouteChangeReason::newDeviceAvailable:
      return route->isHeadset() ? JackEvent::plugged : JackEvent::none;
    case RouteChangeReason::oldDeviceUnavailable:
    case RouteChangeReason::noSuitableRoute:
      return before == AudioRoute::kHeadsetName || before == AudioRoute::kHeadphoneName ? JackEvent::unplugged
                                                                                        : JackEvent::none;
    case RouteChangeReason::categoryChange:
      return before == AudioRoute::kSpeakerName && Reader_MagRecorder::IsHeadSetPluggedIn() ? JackEvent::plugged
                                                                                            : JackEvent::none;
    default:
      return JackEvent::none;
  }
}

}  // namespace

template <typename Method, typename... Arguments>
void ReaderController::announce(Method method, Arguments... arguments) {
  RunLoop::main().post(
      weakCallback(delegate_.get(), [method, arguments...](Delegate& delegate) { (delegate.*method)(arguments...); }));
}

template <typename Method, typename... Arguments>
void ReaderController::endWith(Method method, Arguments... arguments) {
  stopReaderBySystem();
  announce(method, arguments...);
}

ReaderController& ReaderController::SharedController() {
  static auto& instance = *new ReaderController;
  return instance;
}

ReaderController& ReaderController::init() {
  const bool existed = controllerExists;
  ReaderController& controller = SharedController();
  if (const auto delegate = controller.delegate(); existed && delegate) {
    delegate->onError("Only one ReaderController instance is allowed at the same time");
  }
  return controller;
}

ReaderController::ReaderController()
    : lastSuccessDate_(now() - kLongAgo),
      playerAq_(std::make_unique<ReaderPowerGenerator>()),
      magRecorder_(std::make_unique<Reader_MagRecorder>([this](RecorderState state) { onRecorderState(state); })) {
  controllerExists = true;
}

ReaderController::~ReaderController() = default;

void ReaderController::setDetectDeviceChange(bool detect) {
  const auto onRouteChange = [this](const RouteChange& change) {
    const JackEvent event = jackEventOf(change);
    if (event == JackEvent::plugged) onPlugged();
    if (event == JackEvent::unplugged) announce(&Delegate::onDeviceUnplugged);
  };
  routeChanges_.with([&](Subscription& subscription) {
    if (detect == static_cast<bool>(subscription)) return;
    subscription = detect ? AudioSession::observeRouteChanges(onRouteChange) : Subscription();
  });
}

bool ReaderController::detectDeviceChange() const {
  return routeChanges_.with([](const Subscription& subscription) { return static_cast<bool>(subscription); });
}

void ReaderController::onPlugged() {
  isFirstGetKsnAfterPlugIn_ = true;
  lastSuccessDate_ = now();
  announce(&Delegate::onDevicePlugged);
}

void ReaderController::startReader() {
  RunLoop::main().postAndWait([this] { start(ReaderMode::swipe); });
}

void ReaderController::getReaderKsn() {
  RunLoop::main().postAndWait([this] { start(ReaderMode::ksn); });
}

void ReaderController::stopReader() {
  RunLoop::main().postAndWait([this] { stopByUser(); });
}

bool ReaderController::isDevicePresent() const {
  const auto route = AudioSession::route();
  return route && route->isHeadset();
}

ReaderState ReaderController::getReaderState() const {
  const ReaderState state = readerState_;
  return state == ReaderState::idle && isStarted_ ? ReaderState::starting : state;
}

void ReaderController::start(ReaderMode mode) {
  if (!isStarted_.exchange(true)) announce(&Delegate::onWaitingForDevice);
  if (isRunning_) return;
  stoppedByUser_ = false;
  playerAq_->StopQueue();

  if (now() - lastSuccessDate_.load() < restBefore(mode, isFirstGetKsnAfterPlugIn_)) {
    const TimerTag retry{this, mode == ReaderMode::ksn ? "getReaderKsn" : "startReader"};
    RunLoop::main().cancel(retry.owner, retry.key);
    RunLoop::main().postAfter(
        kStartRetry, [this, mode] { start(mode); }, retry);
    return;
  }
  isFirstGetKsnAfterPlugIn_ = false;
  if (Reader_MagRecorder::IsHeadSetPluggedIn()) return powerAndRecord(mode);
  isStarted_ = false;
  announce(&Delegate::onNoDeviceDetected);
}

void ReaderController::powerAndRecord(ReaderMode mode) {
  const bool forKsn = mode == ReaderMode::ksn;
  playerAq_->StartQueue(forKsn ? ReaderPowerGenerator::kKsnFrequency : ReaderPowerGenerator::kSwipeFrequency);
  isRunning_ = true;
  readerState_ = ReaderState::starting;
  magRecorder_->Track2Decoding(mode);
  if (forKsn) magRecorder_->SetDecodeMagControllerTimeout(kKsnLimit);
}

void ReaderController::stopByUser() {
  stoppedByUser_ = true;
  RunLoop::main().cancel(this);
  // Also while a packet is decoded: a result that came during the off tone would end the run without a word.
  if (isRunning_) magRecorder_->StopRecord();
  playOffTone();

  const bool wasStarted = isStarted_.exchange(false);
  const bool wasRunning = isRunning_.exchange(false);
  readerState_ = ReaderState::idle;
  if (wasStarted || wasRunning) announce(&Delegate::onInterrupted);
  lastSuccessDate_ = now();
}

void ReaderController::playOffTone() {
  playerAq_->switchOff();
  const Instant deadline = deadlineAfter(kLongestOffTone);
  while (playerAq_->isRunning() && now() < deadline) RunLoop::runFor(kOffToneStep);
  playerAq_->StopQueue();
}

void ReaderController::stopReaderBySystem() {
  isStarted_ = false;
  RunLoop::main().cancel(this);
  if (magRecorder_->isListening()) magRecorder_->StopRecord();
  playerAq_->StopQueue();
  isRunning_ = false;
  readerState_ = ReaderState::idle;
  lastSuccessDate_ = now();
}

void ReaderController::onRecorderState(RecorderState state) {
  const bool forSwipe = magRecorder_->readerMode() == ReaderMode::swipe;
  switch (state) {
    case RecorderState::idle:
      return;
    case RecorderState::recording:
      return onRecordingStarted();
    case RecorderState::swipeDetected:
      if (forSwipe) announce(&Delegate::onCardSwipeDetected);
      return;
    case RecorderState::decoding:
      if (forSwipe) announce(&Delegate::onDecodingStart);
      return;
    case RecorderState::decoded:
      return deliverPackage();
    case RecorderState::timedOut:
      return endWith(&Delegate::onTimeout);
    case RecorderState::ksnTimedOut:
      return endWith(&Delegate::onGetKsnCompleted, "");
    case RecorderState::interrupted:
      return endWith(&Delegate::onInterrupted);
    case RecorderState::activationFailed:
    case RecorderState::wrongRoute:
    case RecorderState::noRoute:
      return endWith(&Delegate::onNoDeviceDetected);
    case RecorderState::setUpFailed:
      return endWith(&Delegate::onError, "Initialization fail");
    case RecorderState::activationFailedAtSetUp:
      return endWith(&Delegate::onError, "Cannot set audio session");
    case RecorderState::microphoneDenied:
      return endWith(&Delegate::onError, "Microphone disabled");
    case RecorderState::nothingDecoded:
      return endWithDecodeError(DecodeError::nothingFound);
    case RecorderState::crcMismatch:
      return endWithDecodeError(DecodeError::crc);
    case RecorderState::malformed:
      return endWithDecodeError(DecodeError::format);
    case RecorderState::swipeFailed:
      return endWithDecodeError(DecodeError::swipeFailed);
  }
}

void ReaderController::onRecordingStarted() {
  if (magRecorder_->readerMode() == ReaderMode::swipe) {
    RunLoop::main().postAfter(kReaderWakeUp, weakCallback(delegate_.get(), &Delegate::onWaitingForCardSwipe));
  }
  RunLoop::main().postAfter(
      kReaderWakeUp, [this] { readerState_ = ReaderState::recording; }, TimerTag{this});
}

void ReaderController::deliverPackage() {
  stopReaderBySystem();
  if (stoppedByUser_) return;
  readerState_ = ReaderState::delivering;
  const Package& package = magRecorder_->package();
  if (package.isKsnPackage()) {
    announce(&Delegate::onGetKsnCompleted, package.GetKSN());
  } else {
    announce(&Delegate::onDecodeCompleted, package.dictionary());
  }
  readerState_ = ReaderState::idle;
}

void ReaderController::endWithDecodeError(DecodeError error) {
  stopReaderBySystem();
  if (!stoppedByUser_) announce(&Delegate::onDecodeError, error);
}

}  // namespace tessaro::swiper
