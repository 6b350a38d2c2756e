/*
 * Turns jack events and the caller's requests into audio session changes and queued tasks, one at
 * a time. A start checks the state under `startLock_`, claims `runningTask_` and queues the task,
 * which reports back through the `TaskHost` overrides and frees the claim with `taskEnded`.
 * Stopping cancels the latest operation and waits for it, often with `sdkLock_` held, so what
 * tasks report goes into atomics and guarded values instead of members under that lock. Where both
 * locks are needed, `sdkLock_` comes first.
 */
#include "tessaro/uvomag/idt_mag.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/uvomag/firmware_task.h"
#include "tessaro/uvomag/log.h"
#include "tessaro/uvomag/session_control.h"
#include "tessaro/uvomag/tasks.h"

namespace tessaro::uvomag {

using namespace platform;

namespace {

std::filesystem::path withWavExtension(std::filesystem::path base) { return base += ".wav"; }

// Entry text that is not valid hex becomes empty bytes and so fails the same size check as a wrong
// length: 8 bytes are needed for a plain file, 24 for an encrypted one. Empty text is let through,
// as the task needs an entry only if the reader is not yet in its bootloader.
tl::expected<Firmware, UmRet> loadFirmware(Firmware::Kind kind, std::string_view entry,
                                           const std::filesystem::path& file) {
  Firmware firmware{kind};
  if (!entry.empty()) {
    firmware.entry = fromHex(entry).value_or(Bytes{});
    if (firmware.entry.size() != firmware.entrySize()) return tl::unexpected(UMRET_UF_INVALID_STR);
  }
  auto contents = readFile(file);
  if (!contents) return tl::unexpected(UMRET_UF_NO_FILE);
  firmware.file = std::move(*contents);
  if (!firmware.hasValidSize()) return tl::unexpected(UMRET_UF_INVALID_FILE);
  return firmware;
}

}  // namespace

UmRet loggingRefusal(std::string_view operation, UmRet code) {
  if (code != UMRET_SUCCESS) log::warning("{}: {}", operation, UmRet_lookup(code));
  return code;
}

// The `shared_ptr` is itself on the heap and never deleted, so `Destroy` does not run during
// static destruction at exit.
IDT_Mag& IDT_Mag::sharedUvoMag() {
  static auto& instance = *new std::shared_ptr(std::make_shared<IDT_Mag>());
  return *instance;
}

void IDT_Mag::Create() {
  const std::lock_guard lock(sdkLock_);
  if (initialised_.exchange(true)) {
    log::info("--created <<");
    return;
  }
  settings_.set({});
  routeChanges_ =
      AudioSession::observeRouteChanges(weakCallback(weak_from_this(), &IDT_Mag::audioRouteChangeListenerCallback));
  interruptions_ =
      AudioSession::observeInterruptions(weakCallback(weak_from_this(), &IDT_Mag::handleInterruptionNotification));
  // A headset that was plugged in earlier causes no route change, so it is looked for here.
  if (isHeadsetPluggedIn()) attach();
}

void IDT_Mag::Destroy() {
  const std::lock_guard lock(sdkLock_);
  // Clearing the flag first makes `postNote` drop the notes that the teardown below would
  // otherwise send.
  if (!initialised_.exchange(false)) {
    log::info("--destroyed <<");
    return;
  }
  routeChanges_.cancel();
  interruptions_.cancel();
  releaseAudio();
  settings_.set({});
  flagByte_.set({});
}

void IDT_Mag::setReaderTp(UmReader type) {
  const std::lock_guard lock(sdkLock_);
  log::info("SDK: reader type set to {}{}", UmReader_lookup(type), type == readerType_ ? " (no change)" : "");
  // Stops the connection and task while the old type is still set. `startUvoMag` locks `sdkLock_`
  // again, which works because that mutex is recursive.
  if (type != readerType_) startUvoMag(false);
  readerType_ = type;
}

bool IDT_Mag::setWavePath(std::optional<std::filesystem::path> path) {
  if (runningTask_ != UmTask::none) {
    log::warning("setWavePath: failed. Recorder in use");
    return false;
  }
  // `withWavExtension` appends later, so "rec.caf" is kept as "rec" and recorded as "rec.wav".
  if (path) path->replace_extension();
  settings_.with([&](Settings& settings) { settings.wavePath = std::move(path); });
  return true;
}

std::optional<std::filesystem::path> IDT_Mag::inputLogFile() const {
  const auto base = settings_.get().wavePath;
  return base ? std::optional(withWavExtension(*base)) : std::nullopt;
}

std::optional<Bytes> IDT_Mag::getWave() const {
  auto wave = readFile(inputLogFile().value_or(withWavExtension(temporaryFolder() / "audio")));
  return wave ? std::optional(std::move(*wave)) : std::nullopt;
}

void IDT_Mag::postNote(Notification note) {
  log::info("--post, {} >>", note.name);
  if (initialised_) RunLoop::main().post([note = std::move(note)] { NotificationCenter::defaultCenter().post(note); });
}

UmRet IDT_Mag::startUvoMag(bool start) {
  const std::lock_guard lock(sdkLock_);
  log::info("--lock 08 >");
  return connectOrStop(start);
}

UmRet IDT_Mag::proceedPoweringUp(bool start) {
  const std::lock_guard lock(sdkLock_);
  log::info("--lock 09 >");
  return connectOrStop(start);
}

void IDT_Mag::closeConnection() {
  const std::lock_guard lock(sdkLock_);
  log::info("--lock 10 >");
  stopConnectionAndTask();
}

void IDT_Mag::cancelSwipe() {
  const std::lock_guard lock(sdkLock_);
  log::info("--lock 11 >");
  stopTask();
}

UmRet IDT_Mag::requestSwipe() {
  const std::lock_guard lock(sdkLock_);
  log::info("--lock 12 >");
  return loggingRefusal("StartSwipe", startTaskSwipe());
}

UmRet IDT_Mag::connectOrStop(bool start) {
  if (start) return loggingRefusal("StartConnect", startTaskConnect());
  stopConnectionAndTask();
  return UMRET_SUCCESS;
}

// The session hook runs before the volume check and again in `launch`, where it finds its flag
// cleared and does nothing.
UmRet IDT_Mag::startTaskConnect() {
  const std::lock_guard lock(startLock_);
  if (const UmRet code = checkReady(); code != UMRET_SUCCESS) return code;
  if (connected_) return UMRET_ALREADY_CONNECTED;
  // The volume that counts is that of the active session.
  startTask_hook();
  if (!ensureVolume(settings_.get().autoAdjustVolume)) return UMRET_LOW_VOLUME;
  if (const UmRet code = checkStereo(); code != UMRET_SUCCESS) return code;
  return launch(UmTask::connect, std::make_shared<TaskConnect>(*this), uvoMagPoweringNotification);
}

UmRet IDT_Mag::startTaskSwipe() {
  const std::lock_guard lock(startLock_);
  // Comes before the busy check, so a swipe requested while the connect task is still running gets
  // `UMRET_NOT_CONNECTED`, not `UMRET_SDK_BUSY`. With no reader attached, `checkReady` gives the
  // answer.
  if (attached_ && !connected_) return UMRET_NOT_CONNECTED;
  if (const UmRet code = checkReady(); code != UMRET_SUCCESS) return code;
  return launch(UmTask::swipe, std::make_shared<TaskSwipe>(*this, settings_.get().swipeLimit), uvoMagSwipeNotification);
}

UmRet IDT_Mag::startTaskSendCmd(Bytes frame) {
  const std::lock_guard lock(startLock_);
  if (const UmRet code = checkReady(); code != UMRET_SUCCESS) return loggingRefusal("StartCmd", code);
  if (const UmRet code = checkStereo(); code != UMRET_SUCCESS) return code;
  return launch(UmTask::command, std::make_shared<TaskCmd>(*this, std::move(frame), settings_.get().commandLimit),
                uvoMagCmdSendingNotification);
}

UmRet IDT_Mag::startTaskClearBuffer() {
  const std::lock_guard lock(startLock_);
  if (const UmRet code = checkReady(); code != UMRET_SUCCESS) return code;
  return launch(UmTask::command, std::make_shared<TaskClearBuffer>(*this), uvoMagCmdSendingNotification);
}

UmRet IDT_Mag::startTaskUpdateFirmware(Firmware::Kind kind, std::string_view entry, const std::filesystem::path& file) {
  const std::lock_guard lock(startLock_);
  if (const UmRet code = checkReady(); code != UMRET_SUCCESS) return code;
  auto firmware = loadFirmware(kind, entry, file);
  if (!firmware) return firmware.error();
  return launch(UmTask::firmwareUpdate, std::make_shared<TaskUpdateFirmware>(*this, std::move(*firmware)),
                std::nullopt);
}

UmRet IDT_Mag::checkReady() const {
  if (!attached_) return UMRET_NO_READER;
  return runningTask_ == UmTask::none ? UMRET_SUCCESS : UMRET_SDK_BUSY;
}

// The two channels carry opposite signals, so mixed into one they are silence.
UmRet IDT_Mag::checkStereo() {
  if (!AudioSession::isMonoAudioEnabled()) return UMRET_SUCCESS;
  postNote(note(uvoMagMonoAudioErrorNotification));
  return UMRET_MONO_AUDIO;
}

void IDT_Mag::startTask_hook() {
  // Only the first call after an attach can open the session. The flag is cleared even if
  // activation was not deferred.
  if (std::exchange(haveNotStartFirstTask_, false) && settings_.get().deferredActivation) activateAudioSession(true);
}

UmRet IDT_Mag::launch(UmTask kind, std::shared_ptr<TaskBase> task, std::optional<std::string_view> announcement) {
  // Set before the task is queued: a quick task could otherwise call `taskEnded` first, and this
  // line would then leave the core busy for good.
  runningTask_ = kind;
  startTask_hook();
  if (announcement) postNote(note(*announcement));
  lastOperation_ = taskQueue_.addCancellable([task = std::move(task)](const Operation& self) { task->main(self); });
  return UMRET_SUCCESS;
}

void IDT_Mag::stopTask() {
  log::info("SDK: canceling task");
  std::unique_lock lock(startLock_);
  // Taking the lock lets a start in progress finish queueing, so its operation is the one
  // cancelled. The wait works on a copy with the lock released, so other starts are refused as
  // busy instead of blocking.
  const std::optional<Operation> operation = lastOperation_;
  lock.unlock();
  if (operation) {
    operation->cancel();
    operation->waitUntilFinished();
  }
  if (runningTask_ == UmTask::none) log::info("SDK: TASK_NONE");
  log::info("SDK: task cancelled");
}

void IDT_Mag::stopConnection() {
  if (!connected_.exchange(false)) {
    log::info("--stopConnection no <<");
    return;
  }
  // A running task shares this tone player, so the tone is left to it.
  if (runningTask_ == UmTask::none) tone_.pause();
  log::info("SDK: disconnected");
  postNote(note(uvoMagDidDisconnectNotification));
}

void IDT_Mag::stopConnectionAndTask() {
  stopConnection();
  stopTask();
  // A connect task may have succeeded between the two.
  if (connected_) stopConnection();
}

// Tears down even when activating, so the recorder is opened afresh on the new session. It is
// closed before its session goes and opened only once the next one is active.
void IDT_Mag::activateAudioSession(bool active) {
  recorder_.close();
  tone_.setAs(ToneType::none);
  deactivateSession();
  if (!active) return;
  activateSession();
  recorder_.open();
}

void IDT_Mag::attach() {
  if (attached_) return;
  const Settings settings = settings_.get();
  {
    // Keeps a start on another thread from seeing the reader as attached before the session is set
    // up. The block must end before `startTaskConnect`, which takes the same non-recursive lock.
    const std::lock_guard lock(startLock_);
    attached_ = true;
    haveNotStartFirstTask_ = true;
    if (!settings.deferredActivation) activateAudioSession(true);
  }
  remoteControlEventEnable(true);
  if (settings.autoConnect) startTaskConnect();
  postNote(note(uvoMagAttachmentNotification));
}

void IDT_Mag::detach() {
  tone_.pause();
  if (!attached_) return;
  releaseAudio();
  postNote(note(uvoMagDetachmentNotification));
}

// Clearing `attached_` first makes `checkReady` refuse new starts, and a start already past that
// check is caught by `stopTask`. The lock is taken only afterwards, because `stopTask` needs it
// too.
void IDT_Mag::releaseAudio() {
  attached_ = false;
  stopConnectionAndTask();
  const std::lock_guard lock(startLock_);
  activateAudioSession(false);
  remoteControlEventEnable(false);
}

void IDT_Mag::audioRouteChangeListenerCallback(const RouteChange& change) {
  const std::lock_guard lock(sdkLock_);
  // The callback may have been waiting for the lock while `Destroy` ran.
  if (!initialised_) return;
  if (change.reason == RouteChangeReason::newDeviceAvailable) attach();
  if (change.reason == RouteChangeReason::oldDeviceUnavailable) detach();
  if (change.reason == RouteChangeReason::categoryChange && isHeadsetPluggedIn()) attach();
}

// The reader stays attached through an interruption, but nothing reconnects when it ends: that
// takes a new start.
void IDT_Mag::handleInterruptionNotification(Interruption interruption) {
  const std::lock_guard lock(sdkLock_);
  if (interruption == Interruption::began) {
    stopConnectionAndTask();
  } else {
    log::info("SysEvent: audio interruption ends");
  }
}

}  // namespace tessaro::uvomag
