// What all tasks share: playing a command, listening for a packet, and giving way to a cancellation.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/uvomag/parser.h"
#include "tessaro/uvomag/recorder.h"
#include "tessaro/uvomag/tone_player.h"

namespace tessaro::uvomag {

/// What a task may ask of the core. None of it takes the SDK lock or waits for the main thread, either of which
/// may be waiting for the task.
class TaskHost {
 public:
  virtual ~TaskHost() = default;

  virtual TonePlayer& tone() = 0;
  virtual Recorder& recorder() = 0;
  virtual bool getConnectionStatus() const = 0;
  virtual void markConnected() = 0;
  virtual void setFlagByte(std::uint8_t status) = 0;
  /// Where each listening period is saved, if anywhere.
  virtual std::optional<std::filesystem::path> inputLogFile() const = 0;
  virtual void postNote(platform::Notification note) = 0;
  virtual void taskEnded() = 0;
};

platform::Notification note(std::string_view name, std::any object = {});

/// Runs once, on the core's task queue.
class TaskBase : private ParserClient {
 public:
  /// Ends by freeing the core for the next task, and only then posts its result.
  void main(const platform::Operation& operation);
  ~TaskBase() override = default;

 protected:
  using Outcome = std::optional<platform::Notification>;

  struct Heard {
    enum class Status { timedOut, packet, noInput, cancelled };

    /// Whether the task must end at once.
    bool isAborted() const { return status == Status::noInput || status == Status::cancelled; }
    bool hasTimedOut() const { return status == Status::timedOut; }

    Status status = Status::timedOut;
    Bytes packet;
  };

  using ParserClient::Verdict;

  TaskBase(TaskHost& host, std::string_view taskTag) : host_(host), taskTag_(taskTag) {}

  virtual Outcome taskMain() = 0;
  virtual void taskCleanUp() {}
  Verdict processParsedData(ByteView /*packet*/) override { return Verdict::accept; }
  void soundDetected() override;

  TaskHost& host() const { return host_; }
  bool isCancelled() const { return operation_->isCancelled(); }

  /// The power tone would drown a command. Both do nothing unless the reader is connected.
  void umToneSaveAndStop();
  void umToneRestore();

  /// Null if the sound cannot be played. Dropping the player lets it play to its end.
  static std::unique_ptr<platform::WavPlayer> playCmdBytes(ByteView frame, Trailer trailer = Trailer::command);
  /// Listens for one packet. A limit of zero or less is none.
  Heard recordDecode(platform::Duration limit);
  /// Plays a frame and listens; the sound is cut off `linger` after the listening ends.
  Heard exchange(ByteView frame, Trailer trailer, platform::Duration limit, platform::Duration linger = {});
  /// The reply or the time-out as the client hears of it.
  static Outcome commandOutcome(const Heard& heard);

 private:
  std::optional<Bytes> listen(platform::Duration limit);

  TaskHost& host_;
  std::string_view taskTag_;
  const platform::Operation* operation_ = nullptr;
  ToneType savedTone_ = ToneType::none;
};

}  // namespace tessaro::uvomag
