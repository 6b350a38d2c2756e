// Carries frames to the scanner one at a time, paced by its answers, and sorts out what comes back.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tessaro/ikor/barcode/iscp.h"
#include "tessaro/ikor/link/device.h"
#include "tessaro/ikor/link/mailbox.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::ikor {

/// Any thread may use it, but the communication thread nothing that waits.
class ScannerLink {
 public:
  /// Gets, on the communication thread, the frames that answer nothing: events, bar codes and pictures.
  using Listener = std::function<void(ByteView frame)>;

  ScannerLink(ICIKORDevice& channel, Messenger& messenger, Listener listener);
  ~ScannerLink();

  ICIKORDevice& channel() const { return channel_; }
  Messenger& messenger() const { return messenger_; }

  /// Queues the frame, unless the channel is closed.
  void send(Bytes frame) { enqueue(std::move(frame), nullptr); }
  /// Sends ahead of the queue and waits, for at most 4 s, until the scanner has dealt with the frame.
  void sendAndWait(ByteView frame) { transmit(frame, nullptr); }
  /// Queues the frame and waits for the reply to it. Empty if the channel is closed; nothing after a time-out, for
  /// which the time in the queue counts too.
  std::optional<Bytes> ask(Bytes frame, platform::Duration timeout);

  /// -1 if it cannot be read.
  int readParameter(iscp::Address parameter);
  /// Sent at once, or at the end of the outermost bracket.
  void write(Bytes entry);
  void writeParameter(iscp::Address parameter, int value) { write(iscp::entry(parameter, value)); }
  void bufferWriteCommands();
  void unbufferSetupCommands();
  std::vector<Bytes> bufferedWrites() const { return buffer_.get().entries; }

  /// Gives `request` its turn among the frames. If it is cancelled first, `cancelled` is called in its place.
  void queueRequest(platform::Task request, platform::Task cancelled);
  void cancelQueued() { queue_.cancelAll(); }
  void waitUntilIdle() { queue_.waitUntilEmpty(); }
  void setSuspended(bool suspended) { queue_.setSuspended(suspended); }

 private:
  using Reader = std::shared_ptr<Mailbox<Bytes>>;
  struct WriteBuffer {
    /// Goes below 0 if more brackets are closed than were opened.
    int depth = 0;
    std::vector<Bytes> entries;
  };

  bool enqueue(Bytes frame, Reader reader);
  void transmit(ByteView frame, const Reader& reader);
  void processHighLevelFrame(const ICTLVTreeElement& message);
  void passReply(ByteView frame, const Log& log);
  void signalResult(const Log& log);

  ICIKORDevice& channel_;
  Messenger& messenger_;
  const Listener listener_;
  Guarded<WriteBuffer> buffer_;
  /// Who waits for the reply to the question that was sent last.
  Guarded<Reader> reader_;

  std::mutex mutex_;
  platform::Condition resultReceived_;
  std::uint64_t resultCount_ = 0;

  platform::OperationQueue queue_{"BarCodeReader operationQueue"};
};

}  // namespace tessaro::ikor
