/*
 * Moves files to and from the reader: thin functions that send one file command each, and on top
 * of them an upload and a download of the log. The upload selects a file, then announces the bytes
 * and writes them unframed. LogDownload is a chain in which each reply starts the next command, so
 * only one of its commands is under way at a time. Downloads on the same manager share its
 * logDownloadTurn_, by which an older one notices that a newer one has taken over.
 */
#include "tessaro/melvo/command_executor.h"
#include "tessaro/melvo/replies.h"
#include "tessaro/melvo/sending.h"

namespace tessaro::melvo {

/// Prepares the log, selects it, reads it piece by piece and tells the reader that it is done. The completion queue
/// owns the download, so closing the session ends it.
class LogDownload : public std::enable_shared_from_this<LogDownload> {
 public:
  LogDownload(MelvoManager& manager, ModelCompletion<Bytes> completion)
      : manager_(manager), completion_(std::move(completion)) {}

  void start() { MPICommandExecutor::systemLog(kSystemLogPrepare, then(&LogDownload::prepared), manager_); }

 private:
  // More than one read can return; readBinaryCommand cuts it to 252, so pieces have at most that
  // size.
  static constexpr std::uint64_t kReadSize = 256;
  using Step = void (LogDownload::*)(const MPIResponseData& reply);

  /// A failed reply ends the download in place of the step.
  RawCompletion then(Step step) {
    // The shared pointer in the lambda keeps the download alive until the reply comes, as nothing
    // else here holds it.
    return [self = shared_from_this(), step](MelvoManager&, const MPIResponseData& reply) {
      if (!reply.isSuccess()) return self->complete(std::nullopt);
      std::invoke(step, *self, reply);
    };
  }

  void prepared(const MPIResponseData& /*reply*/) {
    // The name of the log depends on which node is the target when the preparation has been
    // answered.
    const std::string_view name = manager_.targetDevice() == kRpiNode ? kRpiLogFile : kMpiLogFile;
    MPICommandExecutor::selectFile(kSelectForReading, name, then(&LogDownload::selected), manager_);
  }

  void selected(const MPIResponseData& reply) {
    fileSize_ = readFileSize(reply);
    // Taken once the file is selected. A read names an offset but no file, so after another
    // download has selected its own, the pieces of this one can no longer be relied on.
    turn_ = ++manager_.logDownloadTurn_;
    readPiece();
  }

  // The bytes gathered so far are the next offset. A log of 600 bytes is read at 0, 252 and 504,
  // the last piece having 96.
  void readPiece() {
    MPICommandExecutor::readBinary(fileSize_, log_.size(), kReadSize, then(&LogDownload::pieceRead), manager_);
  }

  void pieceRead(const MPIResponseData& reply) {
    // Checked before the piece is appended, so an overtaken download ends with no log instead of a
    // mixed one.
    if (turn_ != manager_.logDownloadTurn_) return complete(std::nullopt);
    append(log_, reply.body);
    // An empty file gets here after one read, since 0 >= 0.
    if (log_.size() >= fileSize_) {
      MPICommandExecutor::systemLog(kSystemLogFinish, then(&LogDownload::finished), manager_);
    } else if (reply.body.empty()) {
      // An empty piece leaves the offset where it was, so reading on would repeat the same command
      // without end.
      complete(std::nullopt);
    } else {
      readPiece();
    }
  }

  // The log is handed over only after the reader has answered the finishing command. Moving it out
  // is fine as this is the last step.
  void finished(const MPIResponseData& /*reply*/) { complete(std::move(log_)); }

  void complete(std::optional<Bytes> log) const {
    if (completion_) completion_(std::move(log));
  }

  // Held by reference, so the manager must outlive the download.
  MelvoManager& manager_;
  ModelCompletion<Bytes> completion_;
  std::uint64_t fileSize_ = 0;
  std::uint64_t turn_ = 0;
  Bytes log_;
};

namespace MPICommandExecutor {

constexpr std::uint64_t kUploadTimeout = 100;

CommandFrame systemLog(std::uint64_t mode, RawCompletion completion, MelvoManager& manager) {
  return send(manager, systemLogCommand(mode, manager.targetDevice()), std::move(completion));
}

CommandFrame selectFile(std::uint64_t mode, std::string_view fileName, RawCompletion completion,
                        MelvoManager& manager) {
  return send(manager, selectFileCommand(mode, fileName, manager.targetDevice()), std::move(completion));
}

CommandFrame selectFile(Delegate delegate, std::uint64_t mode, std::string_view fileName, MelvoManager& manager) {
  return sendForDelegate(manager, selectFileCommand(mode, fileName, manager.targetDevice()), std::move(delegate));
}

CommandFrame readBinary(std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size, RawCompletion completion,
                        MelvoManager& manager) {
  return send(manager, readBinaryCommand(fileSize, offset, size, manager.targetDevice()), std::move(completion));
}

CommandFrame readBinary(Delegate delegate, std::uint64_t fileSize, std::uint64_t offset, std::uint64_t size,
                        MelvoManager& manager) {
  return sendForDelegate(manager, readBinaryCommand(fileSize, offset, size, manager.targetDevice()),
                         std::move(delegate));
}

// Sends the announcement only; a caller of this overload has to write `binary` itself afterwards.
CommandFrame streamBinary(bool needMd5sum, ByteView binary, std::uint64_t offset, std::uint64_t size,
                          std::uint64_t timeout, RawCompletion completion, MelvoManager& manager) {
  return send(manager, streamBinaryCommand(needMd5sum, binary, offset, size, timeout, manager.targetDevice()),
              std::move(completion));
}

void streamBinary(ByteView binary, std::uint64_t timeout, RawCompletion completion, MelvoManager& manager) {
  // The bytes may follow only an announcement that was sent. Without a frame, say for more than
  // 0xFFFFFF bytes, nothing is written.
  if (streamBinary(false, binary, 0, binary.size(), timeout, std::move(completion), manager)) manager.writeData(binary);
}

CommandFrame streamBinary(Delegate delegate, bool needMd5sum, ByteView binary, std::uint64_t offset, std::uint64_t size,
                          std::uint64_t timeout, MelvoManager& manager) {
  auto frame = streamBinaryCommand(needMd5sum, binary, offset, size, timeout, manager.targetDevice());
  // The same order as above: first the frame, then the bytes, and no bytes if sending gave no
  // frame.
  if (sendForDelegate(manager, frame, std::move(delegate))) manager.writeData(binary);
  return frame;
}

void uploadBinary(Bytes binary, std::string_view name, RawCompletion completion, MelvoManager& manager) {
  // Selecting a file for upload may empty it, so bytes that could not follow are refused first.
  const bool fits = streamBinaryCommand(false, binary, 0, binary.size(), kUploadTimeout).has_value();
  // Both this and the check above need `binary` or its size before the capture below moves it
  // away.
  const auto select = fits ? selectFileCommand(kSelectForUpload, name, manager.targetDevice()) : std::nullopt;
  // The lambda owns the bytes while the selection is under way. The caller's completion gets the
  // reply to the streaming, or the reply to the selection if that failed.
  send(manager, select,
       [binary = std::move(binary), completion = std::move(completion)](MelvoManager& session,
                                                                        const MPIResponseData& selected) {
         if (selected.isSuccess()) {
           streamBinary(binary, kUploadTimeout, completion, session);
         } else if (completion) {
           completion(session, selected);
         }
       });
}

void downloadSystemLogWithCompletion(ModelCompletion<Bytes> completion, MelvoManager& manager) {
  // The object must belong to a shared_ptr before start() runs, because then() calls
  // shared_from_this(). The pointer made here is gone after this line, and the pending completion
  // holds the download from then on.
  std::make_shared<LogDownload>(manager, std::move(completion))->start();
}

}  // namespace MPICommandExecutor

}  // namespace tessaro::melvo
