/*
 * One thread plays the part of the sound hardware, in ticks of 20 ms on the platform's clock. In a
 * tick it gives the running streams the buffers that are due, which read from the microphone line
 * and add to the output line, then takes one tick of the mix and hands it to the peer. Device
 * calls that can fail first pass a table that counts them and may refuse them before they touch
 * any state. The jack's own methods change the same state from outside and announce the change
 * once the lock is released.
 */
#include "sim/kit/audio_jack.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "sim/kit/audio_lines.h"
#include "tessaro/platform/audio/audio_device.h"
#include "tessaro/platform/threads/sync.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::sim {

using namespace platform;

namespace {

// 44100 / 50 is exactly 882, so ticks of whole frames do not drift from the clock.
constexpr std::size_t kFramesPerTick = AudioJack::kRate / 50;

// Shared by the map of running streams and the copy that the thread works on, so a stream stopped
// in mid-tick lives until the thread is done with it.
struct Stream {
  bool plays() const { return format.direction != StreamDirection::input; }
  bool records() const { return format.direction != StreamDirection::output; }

  StreamId id = 0;
  StreamFormat format;
  /// Held while the callback is called, and guards the members below it.
  Mutex turn;
  StreamCallback callback;
  // Counted at the stream's own rate from the jack's epoch, not from the start of the stream.
  std::int64_t position = 0;  ///< Where the next buffer begins.
  Samples input;
  std::vector<StereoFrame> output;
};

AudioJack::Call byDirection(const StreamFormat& format, AudioJack::Call output, AudioJack::Call input,
                            AudioJack::Call duplex) {
  if (format.direction == StreamDirection::output) return output;
  return format.direction == StreamDirection::input ? input : duplex;
}

}  // namespace

/// `mutex_` guards everything but the peer and each stream's turn. It is taken last, and never held across a call out.
class AudioJack::Device final : public AudioDevice {
 public:
  // Operations that return a Result go through `attempt` and can be made to fail; the plain
  // getters and setters are neither counted nor refused.
  Result<AudioRoute> route() override { return read(Call::readRoute, route_); }
  Result<bool> isInputAvailable() override { return read(Call::readInputAvailability, inputAvailable_); }
  float outputVolume() override { return get(state_.volume); }
  Result<> setOutputVolume(float volume) override { return write(Call::setOutputVolume, state_.volume, volume); }
  Result<> initialize() override { return attempt(Call::initialize); }
  Result<> setCategory(AudioCategory category) override { return write(Call::setCategory, state_.category, category); }
  Result<> setMode(AudioMode mode) override { return write(Call::setMode, state_.mode, mode); }
  Result<> setActive(bool on) override { return write(on ? Call::activate : Call::deactivate, state_.active, on); }
  Result<> setPreferredSampleRate(int rate) override {
    return write(Call::setPreferredSampleRate, state_.preferredSampleRate, rate);
  }
  bool isInputGainSettable() override { return true; }
  Result<> setInputGain(float gain) override { return write(Call::setInputGain, state_.inputGain, gain); }
  bool isOtherAudioPlaying() override { return get(otherAudioPlaying_); }
  bool isMonoAudioEnabled() override { return get(monoAudio_); }
  void setRemoteControlClaimed(bool claimed) override { set(state_.remoteControlClaimed, claimed); }
  void setVolumeIndicatorHidden(bool hidden) override { set(state_.volumeIndicatorHidden, hidden); }
  RecordPermission recordPermission() override { return get(permission_); }

  // An undecided request is kept until `setRecordPermission` decides it. Otherwise the answer is
  // called here, with the lock released, because it may call the device again.
  void askForRecordPermission(std::function<void(bool)> answer) override {
    std::unique_lock lock(mutex_);
    if (permission_ == RecordPermission::undetermined) {
      permissionRequests_.push_back(std::move(answer));
      return;
    }
    const bool granted = permission_ == RecordPermission::granted;
    lock.unlock();
    answer(granted);
  }

  Result<> prepareStream(const StreamFormat& format) override {
    return attempt(byDirection(format, Call::openOutput, Call::openInput, Call::openDuplex));
  }

  Result<StreamId> startStream(const StreamFormat& format, StreamCallback callback) override {
    // A refused start returns before a stream exists, so there is nothing to undo.
    const auto allowed = attempt(byDirection(format, Call::startOutput, Call::startInput, Call::startDuplex));
    if (!allowed) return tessaro::fail(allowed.error());
    const auto stream = std::make_shared<Stream>();
    stream->format = format;
    stream->callback = std::move(callback);

    const std::lock_guard lock(mutex_);
    stream->id = ++lastStreamId_;
    // The stream begins at the present moment, so it is not owed buffers for the time before it
    // started.
    stream->position = positionAt(age(), format.sampleRate);
    streams_.emplace(stream->id, stream);
    // While the thread sleeps the output line stands still. Without the skip, the thread would
    // wake to a backlog of ticks for the whole pause. The line is empty here, because `run` only
    // goes to sleep after a tick that began without streams or sound.
    if (!std::exchange(ticking_, true)) {
      outputLine_.skipTo(positionAt(age(), kRate));
      changed_.notifyAll();
    }
    return stream->id;
  }

  Result<> stopStream(StreamId id) override {
    // Leaving the map comes first, so the thread finds no further turn due. Taking the turn then
    // waits for a callback in progress on another thread, and after that the callback can be
    // dropped.
    if (const auto stream = remove(id)) {
      const std::lock_guard turn(stream->turn);
      stream->callback = nullptr;
    }
    // Counted last and for unknown ids too; even when this call is made to fail, the stream has
    // already stopped.
    return attempt(Call::stopStream);
  }

 private:
  friend class AudioJack;

  struct CallRecord {
    int count = 0;
    int failuresLeft = 0;
    AudioStatus status = AudioStatus::ok;
  };

  Duration age() const { return now() - epoch_; }

  template <typename T>
  T get(const T& member) const {
    const std::lock_guard lock(mutex_);
    return member;
  }

  template <typename T>
  T set(T& member, T value) {
    const std::lock_guard lock(mutex_);
    return std::exchange(member, std::move(value));
  }

  template <typename T>
  Result<T> read(Call call, const T& member) {
    return attempt(call).map([&] { return get(member); });
  }

  // A refused call leaves the member as it was, since `map` runs its function only on success.
  template <typename T>
  Result<> write(Call call, T& member, T value) {
    return attempt(call).map([&] { set(member, value); });
  }

  // After `fail(call, 2)` the next two calls return the chosen status and the third is ok.
  // `kAlways` is never counted down, so it lasts until it is replaced.
  AudioStatus statusOf(Call call) {
    const std::lock_guard lock(mutex_);
    CallRecord& record = calls_[call];
    ++record.count;
    if (record.failuresLeft == 0) return AudioStatus::ok;
    if (record.failuresLeft != kAlways) --record.failuresLeft;
    return record.status;
  }

  Result<> attempt(Call call) {
    const AudioStatus status = statusOf(call);
    return status == AudioStatus::ok ? Result<>{} : audioFailure(status);
  }

  // Null if the stream is already gone, as when it is stopped from outside while its callback is
  // ending it.
  std::shared_ptr<Stream> remove(StreamId id) {
    const std::lock_guard lock(mutex_);
    const auto node = streams_.extract(id);
    return node ? node.mapped() : nullptr;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return ticking_ || closed_; });
      // The deadline follows from the frames already taken, not from the time of waking. A thread
      // that wakes late therefore runs the missed ticks one after another, each with its own end:
      // 882 frames for the first, 1764 for the second.
      const Duration tickEnd = timeAt(outputLine_.position() + kFramesPerTick, kRate);
      if (changed_.waitUntil(lock, epoch_ + tickEnd, [this] { return closed_; })) return;

      const bool silent = streams_.empty() && outputLine_.isEmpty();
      // Callbacks run without the lock and may start or stop streams, so the loop walks a copy.
      const auto streams = streams_;
      lock.unlock();
      for (const auto& [id, stream] : streams) advance(*stream, positionAt(tickEnd, stream->format.sampleRate));
      deliver();
      lock.lock();
      // Streams are checked again because one may have started during the tick. It found
      // `ticking_` still true and woke nobody, so sleeping now would leave it without buffers.
      if (silent && streams_.empty()) ticking_ = false;
    }
  }

  /// Gives the stream every turn that is due by that position.
  void advance(Stream& stream, std::int64_t limit) {
    const std::lock_guard turn(stream.turn);
    while (const std::size_t frames = dueFrames(stream, limit)) {
      if (takeTurn(stream, frames)) continue;
      // The callback returned false, so the stream ends itself. The next `dueFrames` finds it gone
      // from the map and ends the loop.
      remove(stream.id);
      stream.callback = nullptr;
    }
  }

  /// Sound is asked for before it is played, and handed over after it was recorded.
  std::size_t dueFrames(Stream& stream, std::int64_t limit) {
    const std::lock_guard lock(mutex_);
    if (!streams_.contains(stream.id)) return 0;
    // An interrupted stream is moved along with the clock, so that the lost time is skipped and
    // not made up in a burst afterwards. `max` keeps an output that is already ahead from playing
    // a stretch twice.
    if (interrupted_) stream.position = std::max(stream.position, limit);
    const std::size_t frames = stream.format.framesPerBuffer != 0 ? stream.format.framesPerBuffer : framesPerBuffer_;
    const auto needed = static_cast<std::int64_t>(stream.records() ? frames : 1);
    // With 512 frames at 44100 and a limit of 882, an output starting at 0 gets turns at 0 and
    // 512, since each begins before the limit. An input gets only the first, because its second
    // buffer is not complete until 1024.
    return stream.position + needed <= limit ? frames : 0;
  }

  bool takeTurn(Stream& stream, std::size_t frames) {
    const int rate = stream.format.sampleRate;
    stream.input.resize(stream.records() ? frames : 0);
    stream.output.assign(stream.plays() ? frames : 0, {});
    // A failure that was asked for reaches the callback as a status; the buffer is still filled
    // and the stream goes on if the callback wants it to.
    const AudioStatus status = stream.records() ? statusOf(Call::readInput) : AudioStatus::ok;
    if (stream.records()) {
      const std::lock_guard lock(mutex_);
      microphoneLine_.read(stream.input, stream.position, rate);
    }

    // Only the stream's turn is held here, so the callback can use the device without meeting
    // `mutex_`.
    const bool goesOn = stream.callback({stream.input, stream.output, status});

    const std::int64_t start = std::exchange(stream.position, stream.position + static_cast<std::int64_t>(frames));
    if (stream.plays()) {
      const std::lock_guard lock(mutex_);
      // A duplex stream plays its buffer after the one that it has just recorded.
      outputLine_.add(stream.output, stream.records() ? stream.position : start, rate);
    }
    return goesOn;
  }

  void deliver() {
    {
      // The lock ends with this block, before the peer is called, so that `hear` can call `send`.
      const std::lock_guard lock(mutex_);
      outputLine_.take(heard_);
    }
    const std::lock_guard hearing(peerMutex_);
    if (peer_ != nullptr) peer_->hear(heard_);
  }

  void setPeer(JackPeer* peer) {
    const std::lock_guard hearing(peerMutex_);
    peer_ = peer;
  }

  const Instant epoch_ = now();
  Thread thread_;
  std::array<StereoFrame, kFramesPerTick> heard_;  ///< The thread's own.

  // Held during `hear`, which makes unplugging from another thread wait for it. It is recursive
  // because `hear` may itself plug, unplug or detach on the jack's thread.
  RecursiveMutex peerMutex_;
  JackPeer* peer_ = nullptr;

  mutable std::mutex mutex_;
  Condition changed_;
  bool ticking_ = false;
  bool closed_ = false;
  std::map<StreamId, std::shared_ptr<Stream>> streams_;
  StreamId lastStreamId_ = 0;
  std::size_t framesPerBuffer_ = 512;
  OutputLine outputLine_;
  MicrophoneLine microphoneLine_;

  std::map<Call, CallRecord> calls_;
  State state_;
  AudioRoute route_ = AudioRoute::speaker();
  bool inputAvailable_ = true;
  bool interrupted_ = false;
  bool otherAudioPlaying_ = false;
  bool monoAudio_ = false;
  RecordPermission permission_ = RecordPermission::granted;
  std::vector<std::function<void(bool)>> permissionRequests_;
};

AudioJack::AudioJack() : device_(std::make_shared<Device>()) {
  // A plain pointer is enough, since the destructor joins the thread before it gives up its share
  // of the device.
  device_->thread_ = Thread("audio jack", [device = device_.get()] { device->run(); });
  setAudioDevice(device_);
}

AudioJack::~AudioJack() {
  // Another device may have been installed since; that one stays.
  if (audioDevice() == device_) setAudioDevice(nullptr);
  // Set under the lock before the notification, so the thread cannot miss it between testing
  // `closed_` and going to sleep.
  device_->set(device_->closed_, true);
  device_->changed_.notifyAll();
  device_->thread_.join();
}

void AudioJack::plug(JackPeer& peer) {
  device_->setPeer(&peer);
  changeRoute(AudioRoute::headset(), RouteChangeReason::newDeviceAvailable);
}

void AudioJack::plug() {
  device_->setPeer(nullptr);
  changeRoute(AudioRoute::headset(), RouteChangeReason::newDeviceAvailable);
}

void AudioJack::unplug() {
  device_->setPeer(nullptr);
  {
    const std::lock_guard lock(device_->mutex_);
    // The peer is gone by now, so what its last `hear` sent is cut as well.
    device_->microphoneLine_.cut(device_->age());
  }
  changeRoute(AudioRoute::speaker(), RouteChangeReason::oldDeviceUnavailable);
}

void AudioJack::detach(const JackPeer& peer) {
  const std::lock_guard hearing(device_->peerMutex_);
  // Compared and cleared under one lock, so a peer that was plugged in meanwhile is not taken out.
  if (device_->peer_ == &peer) device_->peer_ = nullptr;
}

void AudioJack::changeRoute(AudioRoute route, RouteChangeReason reason) {
  // The event carries the route that was replaced; listeners can read the new one from the device.
  AudioEvents::routeChanged({reason, device_->set(device_->route_, std::move(route))});
}

void AudioJack::send(Samples samples, int sampleRate, Duration delay) {
  const std::lock_guard lock(device_->mutex_);
  device_->microphoneLine_.send(std::move(samples), sampleRate, device_->age(), delay);
}

bool AudioJack::isSending() const {
  const std::lock_guard lock(device_->mutex_);
  // A signal still waiting out its delay counts as being sent. With no signals the end is zero,
  // which is never after the present age.
  return device_->microphoneLine_.end() > device_->age();
}

void AudioJack::setNoise(double deviation, unsigned seed) {
  const std::lock_guard lock(device_->mutex_);
  device_->microphoneLine_.setNoise(deviation, seed);
}

void AudioJack::beginInterruption() {
  device_->set(device_->interrupted_, true);
  AudioEvents::interrupted(Interruption::began);
}

void AudioJack::endInterruption() {
  device_->set(device_->interrupted_, false);
  AudioEvents::interrupted(Interruption::ended);
}

void AudioJack::setInputAvailable(bool available) {
  // Setting the value it already has announces nothing.
  if (device_->set(device_->inputAvailable_, available) != available) AudioEvents::inputAvailabilityChanged();
}

void AudioJack::killMediaServer() { AudioEvents::mediaServerDied(); }
void AudioJack::setVolume(float volume) { device_->set(device_->state_.volume, volume); }
void AudioJack::setOtherAudioPlaying(bool playing) { device_->set(device_->otherAudioPlaying_, playing); }
void AudioJack::setMonoAudio(bool enabled) { device_->set(device_->monoAudio_, enabled); }

void AudioJack::setRecordPermission(RecordPermission permission) {
  device_->set(device_->permission_, permission);
  if (permission == RecordPermission::undetermined) return;
  // The permission is stored before the requests are taken, so one that arrives in between is
  // answered at once and not left in the list. Swapping the list out calls each answer once,
  // without the lock.
  for (const auto& answer : device_->set(device_->permissionRequests_, {})) {
    answer(permission == RecordPermission::granted);
  }
}

void AudioJack::setFramesPerBuffer(std::size_t frames) {
  // With 0 frames no turn would ever be due, and streams that leave the size to the device would
  // stall.
  device_->set(device_->framesPerBuffer_, std::max<std::size_t>(frames, 1));
}

void AudioJack::fail(Call call, int times, AudioStatus status) {
  const std::lock_guard lock(device_->mutex_);
  // Replaces whatever was left of an earlier order, and 0 ends it. The count of calls is kept.
  device_->calls_[call].failuresLeft = times;
  device_->calls_[call].status = status;
}

int AudioJack::count(Call call) const {
  const std::lock_guard lock(device_->mutex_);
  return device_->calls_[call].count;
}

AudioJack::State AudioJack::state() const {
  const std::lock_guard lock(device_->mutex_);
  // The stored state leaves both counters at zero; they are worked out on the copy from the
  // streams running now.
  State state = device_->state_;
  for (const auto& [id, stream] : device_->streams_) {
    if (stream->plays()) ++state.playing;
    if (stream->records()) ++state.recording;
  }
  return state;
}

}  // namespace tessaro::sim
