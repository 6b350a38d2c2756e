/*
 * Runs a task from start to posted result and gives it the means to play and listen. `main` calls
 * the derived `taskMain`, which plays frames with `playCmdBytes` and waits in `recordDecode`. That
 * feeds recorder chunks to a parser until there is a packet, the limit passes or the task is
 * cancelled. Tasks that send while connected bracket their work with `umToneSaveAndStop` and
 * `umToneRestore`.
 */
#include "tessaro/uvomag/task_base.h"

#include <algorithm>
#include <cerrno>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/audio/session.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/uvomag/codes.h"
#include "tessaro/uvomag/log.h"
#include "tessaro/uvomag/replies.h"

namespace tessaro::uvomag {
namespace {

std::string hexLines(ByteView bytes) {
  constexpr std::size_t kBytesPerLine = 16;
  std::vector<std::string> lines;
  // The last line may be short: 100 bytes give six full lines and one of four bytes.
  for (std::size_t at = 0; at < bytes.size(); at += kBytesPerLine) {
    lines.push_back(toHexUpper(bytes.subspan(at, std::min(kBytesPerLine, bytes.size() - at)), " "));
  }
  return join(lines, "\n");
}

void logPacket(ByteView packet) {
  constexpr std::size_t kMostBytesShown = 100;
  // A card can be swiped during any task.
  if (mayHoldCardData(packet)) {
    log::info("RD: read {} bytes", packet.size());
  } else {
    log::info("RD: read {} bytes: \n{}", packet.size(),
              hexLines(packet.first(std::min(packet.size(), kMostBytesShown))));
  }
}

void saveInputLog(const std::filesystem::path& file, ByteView samples) {
  const auto written = platform::writeFile(file, platform::makeWav({.sampleRate = kRecordingRate}, samples));
  if (written) return;
  const int code = written.error().code;
  // These codes come from writing to a file that is already open; the others are logged as a
  // failure to open it.
  if (code == ENOSPC || code == EDQUOT || code == EFBIG || code == EIO) {
    log::warning("write log: write failed. ferror: {}", code);
  } else {
    log::warning("write log: file open failed {}", file.string());
  }
}

}  // namespace

platform::Notification note(std::string_view name, std::any object) { return {std::string(name), std::move(object)}; }

void TaskBase::main(const platform::Operation& operation) {
  // Must be set before `taskMain`, because `isCancelled` dereferences it.
  operation_ = &operation;
  log::info("{}task start. um mode", taskTag_);
  Outcome outcome = taskMain();
  // Cleaning up comes before `taskEnded`, since the next task may then start and use the same tone
  // and recorder.
  taskCleanUp();
  host_.taskEnded();
  log::info("{}task stop", taskTag_);
  if (outcome) host_.postNote(std::move(*outcome));
}

void TaskBase::soundDetected() { log::info("packet detected"); }

void TaskBase::umToneSaveAndStop() {
  if (!host_.getConnectionStatus()) return;
  savedTone_ = host_.tone().type();
  host_.tone().pause();
}

void TaskBase::umToneRestore() {
  if (!host_.getConnectionStatus()) return;
  // If the type is unchanged, `setAs` does nothing and `resume` just continues the paused tone.
  host_.tone().setAs(savedTone_);
  host_.tone().resume();
}

std::unique_ptr<platform::WavPlayer> TaskBase::playCmdBytes(ByteView frame, Trailer trailer) {
  // The other frames hold firmware, or the string that opens the bootloader.
  if (trailer == Trailer::command) log::info("to sendCMD: <{}>", toHexLower(frame));
  auto player = platform::WavPlayer::open(encodeUmCommand(frame, trailer));
  const Result<> playing = player ? (*player)->play() : fail(player.error());
  if (playing) return std::move(*player);
  log::error("PlayCmd: player init failed: {}", playing.error().description);
  return nullptr;
}

TaskBase::Heard TaskBase::recordDecode(platform::Duration limit) {
  // A failed query counts as no input.
  if (!platform::AudioSession::isInputAvailable().value_or(false)) {
    log::error("RD: audio input not available");
    return {Heard::Status::noInput};
  }
  std::optional<Bytes> packet = isCancelled() ? std::nullopt : listen(limit);
  // Asked again after listening, so that a cancellation wins even over a packet that has just
  // arrived.
  if (isCancelled()) {
    log::info("RD: cancelled");
    return {Heard::Status::cancelled};
  }
  if (!packet) {
    log::info("RD: timed out");
    return {Heard::Status::timedOut};
  }
  logPacket(*packet);
  return {Heard::Status::packet, std::move(*packet)};
}

std::optional<Bytes> TaskBase::listen(platform::Duration limit) {
  const auto logFile = host_.inputLogFile();
  Bytes loggedSamples;
  Parser parser(*this);
  std::optional<Bytes> packet;

  host_.recorder().start();
  const platform::Instant deadline = limit > 0s ? platform::deadlineAfter(limit) : platform::kNever;
  // `take` returns within about 0.3 s even without sound, so a cancellation is noticed that soon,
  // and the limit may be overrun by as much.
  while (!packet && !isCancelled() && platform::now() < deadline) {
    const auto chunk = host_.recorder().take();
    if (!chunk) continue;
    if (logFile) append(loggedSamples, *chunk);
    packet = parser.parseWaveData(*chunk);
  }
  host_.recorder().stop();

  if (logFile) saveInputLog(*logFile, loggedSamples);
  return packet;
}

TaskBase::Heard TaskBase::exchange(ByteView frame, Trailer trailer, platform::Duration limit,
                                   platform::Duration linger) {
  // The player is kept so that the sound, trailer included, goes on during the listening and can
  // be cut off afterwards. If it is null, the listening still takes place.
  const auto sound = playCmdBytes(frame, trailer);
  Heard heard = recordDecode(limit);
  if (linger > 0s) platform::sleepFor(linger);
  if (sound) sound->stop();
  return heard;
}

TaskBase::Outcome TaskBase::commandOutcome(const Heard& heard) {
  // No input and cancellation end without a notification.
  if (heard.isAborted()) return std::nullopt;
  if (heard.hasTimedOut()) return note(uvoMagCommandTimeout);
  return note(uvoMagDidReceiveCmdNotification, heard.packet);
}

}  // namespace tessaro::uvomag
